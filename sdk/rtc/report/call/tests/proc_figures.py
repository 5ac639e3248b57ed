#!/usr/bin/python3
"""The machine's own figures for the system monitor's tests, read apart from
the engine's code.

  proc_figures.py PID

Prints one JSON line: the processor counts Python sees, the machine's busy and
total ticks summed over its processors (/proc/stat), the process's user and
system ticks (/proc/PID/stat) and its resident bytes (/proc/PID/statm), with
the clock-tick rate and the page size.
"""
import json
import os
import sys


def machine_ticks():
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    # user nice system idle iowait irq softirq steal ...: idle and iowait idle.
    idle = fields[3] + (fields[4] if len(fields) > 4 else 0)
    total = sum(fields[:8])
    return total - idle, total


def process_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    # The command name may hold spaces: the fields start after its ")".
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def resident_bytes(pid):
    with open("/proc/%d/statm" % pid) as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def main():
    pid = int(sys.argv[1])
    busy, total = machine_ticks()
    print(json.dumps({
        "cpu_count": os.cpu_count(),
        "configured": os.sysconf("SC_NPROCESSORS_CONF"),
        "online": os.sysconf("SC_NPROCESSORS_ONLN"),
        "busy": busy,
        "total": total,
        "process": process_ticks(pid),
        "tick_hz": os.sysconf("SC_CLK_TCK"),
        "resident": resident_bytes(pid),
    }))


if __name__ == "__main__":
    main()
