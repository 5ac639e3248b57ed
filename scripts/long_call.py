#!/usr/bin/env python3
"""A long two-host call on the local test service, its memory and CPU sampled.

    python3 scripts/long_call.py [--build DIR] [--minutes 10] [--sample-s 10]
                                 [--out DIR] [--json]

Starts the test service of the build tree and two kolvane_host processes
embedding its libKolvane.so in channel "demo" (users a, uid 11, and b, uid
22, with the virtual microphone, speaker and camera, recording as the demo
does), every address on loopback. Every --sample-s seconds it reads each
host's resident set (VmRSS) and CPU time (utime + stime) from /proc. It
prints one row per sample and the figures held:

  growth after the first minute: the most RSS after 60 s minus RSS at 60 s,
    below 5 MB for each host;
  CPU per call-second: the CPU seconds a second of call costs in the last
    minute against the second minute, within 25 % (or 0.05 CPU-seconds) for
    each host.

Exit status 0 when both hold and both hosts ran the whole call, 1 when a
figure does not hold, 2 when the call could not be held, 77 without the
test speech. The samples are
written to DIR/long_call_samples.csv (DIR: --out, else a temporary folder,
removed unless --keep).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

GROWTH_LIMIT_MB = 5.0
CPU_TOLERANCE = 0.25
CPU_SLACK = 0.05


def speech_dir(source):
    shared = os.path.join(os.path.dirname(source), "shared", "data", "speech")
    if os.path.isfile(os.path.join(shared, "en_male_16k.wav")):
        return shared
    return os.path.join(source, "build", "test-data", "speech")


def read_rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def read_cpu_s(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime and stime are fields 14 and 15; after the name, 12 and 13.
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


class Service:
    """The test service with every port chosen by the system; its lines go to a file."""

    def __init__(self, build, folder):
        self.proc = subprocess.Popen(
            [os.path.join(build, "tests", "service", "test_service"), "--lookup-port", "0", "--media-port", "0",
             "--ice-port", "0", "--http-port", "0", "--report-port", "0"],
            stdin=subprocess.PIPE, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        self.ports = {}
        self.log = open(os.path.join(folder, "service.log"), "w")
        for _ in range(5):
            line = self.proc.stderr.readline()
            self.log.write(line)
            m = re.match(r"\[([a-z]+)\] listening on (\d+)", line)
            if not m:
                break
            self.ports[m.group(1)] = int(m.group(2))
        # It writes a line a message: read the whole call long, or its pipe
        # fills and it stops relaying.
        self.drainer = threading.Thread(target=self._drain, daemon=True)
        self.drainer.start()

    def _drain(self):
        for line in self.proc.stderr:
            self.log.write(line)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.drainer.join(5)
        self.log.close()


def start_host(build, source, folder, ports, name, uid, speech, run_ms):
    home = os.path.join(folder, "home_" + name)
    os.makedirs(os.path.join(home, "Documents"), exist_ok=True)
    with open(os.path.join(home, "Documents", "tavixsdk.json"), "w") as f:
        json.dump({"rtc.vocs_list": ["127.0.0.1"], "rtc.vocs_port": ports["lookup"]}, f)
    http = "127.0.0.1:%d" % ports["http"]
    report = "127.0.0.1:%d" % ports["report"]
    env = dict(os.environ)
    env.update({
        "HOME": home, "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "KOLVANE_POLICY_SERVER": http, "KOLVANE_RECORDING_SERVER": http,
        "KOLVANE_REPORT_SERVER": report, "KOLVANE_REPORT_DISCOVERY_SERVER": report,
        "KOLVANE_AUDIO_BACKEND": "virtual",
        "KOLVANE_VIRTUAL_MIC": os.path.join(speech_dir(source), speech),
        "KOLVANE_VIRTUAL_SPEAKER": os.path.join(folder, name + "_speaker.wav"),
        "KOLVANE_CAMERA_SIZE": "640x360", "KOLVANE_CAMERA_TEXTURE": "0",
    })
    env.pop("KOLVANE_CAMERA_MARK", None)
    args = [os.path.join(build, "bin", "kolvane_host"), os.path.join(build, "lib", "libKolvane.so"),
            "--attr", "channel=demo", "--attr", "uid=%d" % uid, "--attr", "profile=30", "--attr", "logging=on",
            "--view", "640x720", "--run-ms", str(run_ms), "--call-out", folder, "--user", name]
    out = open(os.path.join(folder, name + "_host.log"), "w")
    return subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)


def figures(samples, name, sample_s):
    """Growth after the first minute (MB) and CPU per call-second early and late."""
    rows = [s for s in samples if s["host"] == name and s["rss_kb"] is not None]
    after = [r for r in rows if r["t_s"] >= 60]
    if len(after) < 2:
        return None
    base = after[0]["rss_kb"]
    growth_mb = (max(r["rss_kb"] for r in after) - base) / 1024.0
    end = rows[-1]["t_s"]

    def rate(start, stop):
        window = [r for r in rows if start <= r["t_s"] <= stop and r["cpu_s"] is not None]
        if len(window) < 2 or window[-1]["t_s"] <= window[0]["t_s"]:
            return None
        return (window[-1]["cpu_s"] - window[0]["cpu_s"]) / (window[-1]["t_s"] - window[0]["t_s"])

    early = rate(60, 120)
    late = rate(max(60, end - 60), end)
    return {"rss_at_60s_mb": base / 1024.0, "rss_end_mb": rows[-1]["rss_kb"] / 1024.0, "growth_mb": growth_mb,
            "cpu_per_call_s_second_minute": early, "cpu_per_call_s_last_minute": late}


def main():
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(source, "build"))
    p.add_argument("--minutes", type=float, default=10)
    p.add_argument("--sample-s", type=float, default=10)
    p.add_argument("--out")
    p.add_argument("--keep", action="store_true")
    p.add_argument("--json", action="store_true", help="print the figures as one JSON text at the end")
    a = p.parse_args()
    if not os.path.isfile(os.path.join(speech_dir(source), "en_male_16k.wav")):
        print("long_call: no test speech (./run setup makes it)", file=sys.stderr)
        return 77
    folder = a.out or tempfile.mkdtemp(prefix="long-call.")
    os.makedirs(folder, exist_ok=True)
    run_ms = int(a.minutes * 60000)
    service = Service(a.build, folder)
    hosts = {}
    samples = []
    try:
        if not all(k in service.ports for k in ("lookup", "http", "report")):
            print("long_call: the test service did not start", file=sys.stderr)
            return 2
        hosts["a"] = start_host(a.build, source, folder, service.ports, "a", 11, "en_male_16k.wav", run_ms)
        hosts["b"] = start_host(a.build, source, folder, service.ports, "b", 22, "en_female_16k.wav", run_ms)
        start = time.monotonic()
        print("t_s,host,rss_mb,cpu_s")
        next_sample = start
        while any(h.poll() is None for h in hosts.values()):
            now = time.monotonic()
            if now >= next_sample:
                t = round(now - start, 1)
                for name, h in hosts.items():
                    if h.poll() is not None:
                        continue
                    s = {"t_s": t, "host": name, "rss_kb": read_rss_kb(h.pid), "cpu_s": read_cpu_s(h.pid)}
                    samples.append(s)
                    if s["rss_kb"] is not None:
                        print("%.1f,%s,%.1f,%.2f" % (t, name, s["rss_kb"] / 1024.0, s["cpu_s"] or 0), flush=True)
                next_sample += a.sample_s
            time.sleep(max(0.05, min(1.0, next_sample - time.monotonic())))
        # A host that overran its --run-ms by much is a failure of its own.
        elapsed = time.monotonic() - start
        statuses = {name: h.wait() for name, h in hosts.items()}
    finally:
        for h in hosts.values():
            if h.poll() is None:
                h.kill()
                h.wait()
        service.stop()
    with open(os.path.join(folder, "long_call_samples.csv"), "w") as f:
        f.write("t_s,host,rss_kb,cpu_s\n")
        for s in samples:
            f.write("%s,%s,%s,%s\n" % (s["t_s"], s["host"], s["rss_kb"], s["cpu_s"]))
    result = {"minutes": a.minutes, "elapsed_s": round(elapsed, 1), "exit": statuses, "hosts": {}}
    ok = all(v == 0 for v in statuses.values()) and elapsed < run_ms / 1000.0 + 120
    held = ok
    for name in hosts:
        f = figures(samples, name, a.sample_s)
        result["hosts"][name] = f
        if f is None:
            held = False
            continue
        early, late = f["cpu_per_call_s_second_minute"], f["cpu_per_call_s_last_minute"]
        cpu_flat = early is not None and late is not None and late <= early * (1 + CPU_TOLERANCE) + CPU_SLACK
        f["growth_held"] = f["growth_mb"] < GROWTH_LIMIT_MB
        f["cpu_flat"] = cpu_flat
        held = held and f["growth_held"] and cpu_flat
        print("host %s: RSS %.1f MB at 60 s, %.1f MB at the end, grew %.1f MB after the first minute (goal < %.0f); "
              "CPU per call-second %.3f in the second minute, %.3f in the last" %
              (name, f["rss_at_60s_mb"], f["rss_end_mb"], f["growth_mb"], GROWTH_LIMIT_MB, early or -1, late or -1))
    print("hosts ended with %s after %.0f s (call %.0f s)" % (statuses, elapsed, run_ms / 1000.0))
    if a.json:
        print(json.dumps(result))
    if not a.out and not a.keep:
        shutil.rmtree(folder, ignore_errors=True)
    elif a.keep:
        print("call folder: %s" % folder)
    if not ok:
        return 2
    return 0 if held else 1


if __name__ == "__main__":
    sys.exit(main())
