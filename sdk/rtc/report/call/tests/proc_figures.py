#!/usr/bin/python3
"""The machine's own figures for the system monitor's tests, read by psutil
(python3-psutil) apart from the engine's code.

  proc_figures.py PID

Prints one JSON line: the processor counts Python and psutil see, the
machine's busy and total processor seconds as psutil's cpu_percent() weighs
them, the process's user and system seconds (psutil's Process.cpu_times())
and its resident bytes (psutil and /proc/PID/statm).
"""
import json
import os
import sys

import psutil


def machine_seconds():
    """Busy and total seconds summed over the processors, as cpu_percent()
    takes them: guest time is inside user time, idle and iowait are idle."""
    t = psutil.cpu_times()
    total = sum(t) - getattr(t, "guest", 0) - getattr(t, "guest_nice", 0)
    idle = t.idle + getattr(t, "iowait", 0)
    return total - idle, total


def statm_resident(pid):
    with open("/proc/%d/statm" % pid) as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def main():
    pid = int(sys.argv[1])
    process = psutil.Process(pid)
    busy, total = machine_seconds()
    times = process.cpu_times()
    print(json.dumps({
        "cpu_count": os.cpu_count(),
        "psutil_count": psutil.cpu_count(),
        "configured": os.sysconf("SC_NPROCESSORS_CONF"),
        "online": os.sysconf("SC_NPROCESSORS_ONLN"),
        "busy": busy,
        "total": total,
        "process": times.user + times.system,
        "rss": process.memory_info().rss,
        "resident": statm_resident(pid),
    }))


if __name__ == "__main__":
    main()
