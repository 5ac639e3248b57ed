#!/usr/bin/python3
"""The call end to end beside a GStreamer pipeline pair doing the nearest same job, each
measured by the demo's own analysis (scripts/demo/analyse_call.py): mouth-to-ear and
glass-to-glass delay and CPU seconds per call-second, the median of several calls.

    end_to_end.py [--side anchor|call|both|baresip] [--runs 5] [--seconds 20] [--codec vp8|h264]
                  [--audio-kbps 32] [--video-kbps 400] [--jitter-ms 50] [--work DIR] [--json]

The anchor: gst_peer.py's receiver and sender (two processes on 127.0.0.1: opusenc !
rtpopuspay ! udpsink / udpsrc ! rtpjitterbuffer ! rtpopusdepay ! opusdec, and vp8enc or
x264enc with their payloaders at 640x360 and 15 fps), A's speech file as the microphone,
a frame-numbered synthetic camera, an appsink as speaker and as screen. Its CPU is the
two processes' GStreamer threads together, the job one call host does (send one user's
media, receive the other's).

The call: scripts/demo.sh --seconds N --out DIR, analysed the same way; its CPU is one
host process's. When the demo cannot run yet, or writes no figures, the call side says
so and why, and the anchor's figures still stand.

CPU is compared like with like, twice, from the tenth second of a call on (calls of at
least 20 s; the first seconds hold the start-up, which a long call does not repeat):
whole processes (user a's kolvane_host with all its threads, the pair's two processes
with all theirs), and media threads (the host's engine threads, leaving out its main
thread, which hosts the plug-in and records the call, and the software rasteriser's
threads drawing the plug-in's area; the pair's GStreamer threads, leaving out Python's).
Goals: the host's whole process at most 0.15 CPU s per call-second, its engine threads
at most 0.077.

Delays are compared from the tenth second on as well: the steady mouth-to-ear (the
median of the delay track from the tenth second, once the tactics have set the buffer)
and the glass-to-glass of the frames captured from the tenth second on; the whole-call
figures stay beside them.

baresip: where Debian's baresip is installed, it would be the third side; when it is not
(apt-get install baresip), the figures say so and that side is left out.

Prints one "name=value" line per figure (what the benchmark binary reads) and a table;
--json prints the JSON instead of the table. Exits 0 when the anchor ran.
"""

import argparse
import json
import math
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "scripts", "demo"))
import analyse_call  # noqa: E402

GOAL_MOUTH_TO_EAR_MS = 80.0
GOAL_CPU_RATIO = 1.0
GOAL_HOST_WHOLE_CPU = 0.15
GOAL_ENGINE_CPU = 0.077
# CPU is measured from this second of a call on, for calls at least MIN_CPU_CALL_S long.
CPU_FROM_S = 10.0
MIN_CPU_CALL_S = 20.0
TICK = os.sysconf("SC_CLK_TCK")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def merge_timelines(folder):
    rows = ["user,event,monotonic_ms"]
    for user in ("a", "b"):
        path = os.path.join(folder, "%s_timeline.csv" % user)
        if os.path.isfile(path):
            with open(path) as f:
                rows += [line.strip() for line in f if line.strip()]
    with open(os.path.join(folder, "timeline.csv"), "w") as f:
        f.write("\n".join(rows) + "\n")


def process_times(pid):
    """(the process's CPU seconds, all its threads, ended ones too; {tid: (name, CPU s)}),
    or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total = (int(fields[11]) + int(fields[12])) / TICK
        threads = {}
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                    text = f.read()
            except OSError:
                continue  # the thread ended meanwhile
            name = text[text.index("(") + 1:text.rindex(")")]
            t = text.rsplit(")", 1)[1].split()
            threads[int(tid)] = (name, (int(t[11]) + int(t[12])) / TICK)
        return total, threads
    except (OSError, ValueError, IndexError):
        return None


def host_media_thread(pid, tid, name):
    """The engine's threads of a kolvane_host: not its main thread (the plug-in's host
    loop and the call recorder) nor the software rasteriser's (llvmpipe-N)."""
    return tid != pid and not name.startswith("llvmpipe")


def gst_media_thread(pid, tid, name):
    """GStreamer's threads of a gst_peer.py process: Python's keep the interpreter's name."""
    return not name.startswith("python")


class CpuSampler(threading.Thread):
    """Samples the CPU of the processes find_pids() names (all of them, once each has
    started) four times a second, from CPU_FROM_S seconds after they all run to their
    last sample: CPU seconds per call-second of the whole processes and of the threads
    media(pid, tid, name) picks. A thread counts up to its last sample: the engine's
    end before their process does."""

    def __init__(self, find_pids, count, media):
        super().__init__(daemon=True)
        self.find_pids, self.count, self.media = find_pids, count, media
        self.done = threading.Event()
        self.first = self.last = None  # (time, {pid: times})
        self.seen = {}  # (pid, tid): (name, CPU s) at the thread's latest sample

    def run(self):
        pids, started = [], None
        while not self.done.wait(0.25):
            if len(pids) < self.count:
                pids = self.find_pids()
                if len(pids) < self.count:
                    continue
                started = time.monotonic()
            sample = {pid: process_times(pid) for pid in pids}
            if any(v is None for v in sample.values()):
                break  # one has ended: its last sample stands
            now = time.monotonic()
            if self.first is None:
                if now - started >= CPU_FROM_S:
                    self.first = (now, sample)
                continue
            self.last = (now, sample)
            for pid, (_, threads) in sample.items():
                for tid, times in threads.items():
                    self.seen[(pid, tid)] = times

    def stop(self):
        self.done.set()
        self.join(timeout=5)

    def figures(self):
        """{cpu_whole, cpu_media, cpu_seconds}, or {} when the call was too short."""
        if self.first is None or self.last is None:
            return {}
        (t0, a), (t1, b) = self.first, self.last
        seconds = t1 - t0
        if seconds <= 0:
            return {}
        whole = sum(b[pid][0] - a[pid][0] for pid in b)
        media = 0.0
        for (pid, tid), (name, cpu) in self.seen.items():
            before = a[pid][1]
            if self.media(pid, tid, name):
                media += cpu - (before[tid][1] if tid in before else 0.0)
        return {"cpu_whole": whole / seconds, "cpu_media": media / seconds, "cpu_seconds": seconds}


def descendants(root):
    """The process ids below root, from /proc's parent links."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
    below, grew = set(), True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if pid not in below and (parent == root or parent in below):
                below.add(pid)
                grew = True
    return below


def find_host(root, user):
    """The kolvane_host below root that holds user's side of the call, as a list."""
    for pid in sorted(descendants(root)):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) == b"kolvane_host":
            for i in range(len(argv) - 1):
                if argv[i] == b"--user" and argv[i + 1] == user.encode():
                    return [pid]
    return []


def steady_glass_to_glass(folder, sender="a", receiver="b"):
    """The glass-to-glass median of the frames sender captured from CPU_FROM_S seconds
    after its first capture on, as drawn by receiver; None when not measured."""
    sent, rendered = (os.path.join(folder, "%s_%s_frames.csv" % pair)
                      for pair in ((sender, "sent"), (receiver, "rendered")))
    if not (os.path.isfile(sent) and os.path.isfile(rendered)):
        return None
    st, sn, _ = analyse_call.read_frames(sent)
    rt, rn, rp = analyse_call.read_frames(rendered)
    if not len(st):
        return None
    keep = st >= st.min() + CPU_FROM_S * 1000
    v = analyse_call.video_direction(st[keep], sn[keep], rt, rn, rp)
    return v.get("glass_to_glass_median_ms")


def baresip_side():
    """Why the baresip side did not run (it is never run without its package)."""
    if shutil.which("baresip") is None:
        return "Debian's baresip is not installed here (apt-get install baresip)"
    return "baresip is installed, but this benchmark holds no call of it yet"


def run_anchor_once(folder, args, speech):
    """One call of the GStreamer pair into folder; its measures (analyse_call's dict)."""
    os.makedirs(folder, exist_ok=True)
    common = ["--out", folder, "--audio-port", str(free_udp_port()), "--video-port", str(free_udp_port()),
              "--codec", args.codec, "--audio-kbps", str(args.audio_kbps), "--video-kbps", str(args.video_kbps),
              "--jitter-ms", str(args.jitter_ms)]
    peer = [sys.executable, os.path.join(HERE, "gst_peer.py")]
    log = open(os.path.join(folder, "peers.log"), "w")
    receiver = subprocess.Popen(peer + ["receive", "--seconds", str(args.seconds + 1.5)] + common,
                                stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
    # The receiver's sockets are open once its pipeline plays; a second is ample and
    # only the first packets would be lost otherwise.
    time.sleep(1.0)
    sender = subprocess.Popen(peer + ["send", "--seconds", str(args.seconds), "--speech", speech] + common,
                              stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
    sampler = CpuSampler(lambda: [sender.pid, receiver.pid], 2, gst_media_thread)
    sampler.start()
    try:
        sender.wait(timeout=args.seconds + 30)
        receiver.wait(timeout=30)
    finally:
        sampler.stop()
        for p in (sender, receiver):
            if p.poll() is None:
                p.kill()
                p.wait()
        log.close()
    merge_timelines(folder)
    result = analyse_call.analyse(folder, os.path.dirname(speech), plot=False)
    cpu = result["cpu"]
    figures = {"returncodes": [sender.returncode, receiver.returncode]}
    speech_m = result["speech"].get("a_to_b", {})
    video = result["video"].get("a_to_b", {})
    figures["mouth_to_ear_ms"] = speech_m.get("mouth_to_ear_ms")
    figures["envelope_correlation"] = speech_m.get("envelope_correlation")
    figures["glass_to_glass_ms"] = video.get("glass_to_glass_median_ms")
    figures["mouth_to_ear_steady_ms"] = speech_m.get("delay_steady_ms")
    figures["glass_to_glass_steady_ms"] = steady_glass_to_glass(folder)
    figures["frames_rendered_share"] = video.get("share")
    if "a" in cpu and "b" in cpu:
        seconds = cpu["a"]["call_seconds"]
        total = sum(cpu[u]["utime_s"] + cpu[u]["stime_s"] for u in ("a", "b"))
        figures["cpu_per_call_second"] = total / seconds if seconds > 0 else None
    figures.update(sampler.figures())
    return figures


def demo_script():
    return os.path.join(SOURCE, "scripts", "demo.sh")


def run_call_once(folder, args):
    """One call of the demo into folder: (figures, None) or (None, why it could not run)."""
    script = demo_script()
    if not os.path.isfile(script):
        return None, "%s is not there" % script
    env = dict(os.environ)
    if args.build_dir:
        env["KOLVANE_BUILD_DIR"] = args.build_dir
    usage = subprocess.run(["bash", script, "--help"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=60, cwd=SOURCE, env=env)
    if "--out" not in usage.stdout + usage.stderr:
        return None, ("scripts/demo.sh takes no --out DIR yet: each call's files must go to a folder of "
                      "their own to be measured")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "..", os.path.basename(folder) + ".log"), "w") as log:
        demo = subprocess.Popen(["bash", script, "--seconds", str(int(args.seconds)), "--out", folder],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, cwd=SOURCE, env=env)
        # User a's host: one host's send and receive, as the pair's two processes do.
        sampler = CpuSampler(lambda: find_host(demo.pid, "a"), 1, host_media_thread)
        sampler.start()
        try:
            demo.wait(timeout=args.seconds + 240)
        except subprocess.TimeoutExpired:
            demo.kill()
            demo.wait()
            return None, "the demo did not end within %d s" % (args.seconds + 240)
        finally:
            sampler.stop()
        done = demo
    result = analyse_call.analyse(folder, None, plot=False)
    speech_m = result["speech"].get("a_to_b", {})
    video = result["video"].get("a_to_b", {})
    cpu = result["cpu"].get("a", {})
    if done.returncode != 0 and not speech_m:
        return None, "scripts/demo.sh --seconds %d --out DIR exited %d without the call's files (%s)" % (
            int(args.seconds), done.returncode, ", ".join(result["missing"]) or "see its log")
    if not speech_m or "mouth_to_ear_ms" not in speech_m:
        return None, "the demo wrote no received speech to measure (missing: %s)" % (
            ", ".join(result["missing"]) or "none")
    figures = {
        "video_send_kbps": mean_video_send_kbps(folder, "a"),
        "mouth_to_ear_ms": speech_m.get("mouth_to_ear_ms"),
        "envelope_correlation": speech_m.get("envelope_correlation"),
        "glass_to_glass_ms": video.get("glass_to_glass_median_ms"),
        "mouth_to_ear_steady_ms": speech_m.get("delay_steady_ms"),
        "glass_to_glass_steady_ms": steady_glass_to_glass(folder),
        "frames_rendered_share": video.get("share"),
        "cpu_per_call_second": cpu.get("cpu_per_call_second"),
    }
    figures.update(sampler.figures())
    return figures, None


def mean_video_send_kbps(folder, user):
    """The mean video rate a user sent, from the call's once-a-second statistics."""
    path = os.path.join(folder, "stats.csv")
    if not os.path.isfile(path):
        return None
    rates = []
    for row in analyse_call.read_csv_rows(path):
        if row.get("user", "").lower() == user:
            try:
                rates.append(float(row.get("video_send_kbps") or "nan"))
            except ValueError:
                pass
    rates = [r for r in rates if math.isfinite(r) and r > 0]
    return statistics.mean(rates) if rates else None


def median_of(runs, key):
    values = [r[key] for r in runs if isinstance(r.get(key), (int, float)) and math.isfinite(r[key])]
    return statistics.median(values) if values else None


def summarise(runs):
    keys = ("mouth_to_ear_ms", "glass_to_glass_ms", "mouth_to_ear_steady_ms", "glass_to_glass_steady_ms",
            "cpu_per_call_second", "envelope_correlation",
            "frames_rendered_share", "video_send_kbps", "cpu_whole", "cpu_media", "cpu_seconds")
    return {k: median_of(runs, k) for k in keys}


def ratio(a, b):
    return a / b if isinstance(a, (int, float)) and isinstance(b, (int, float)) and b else None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--side", choices=("anchor", "call", "both", "baresip"), default="both",
                        help="baresip: only whether the baresip side can run")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=20,
                        help="each call's length (CPU from the tenth second on needs at least 20)")
    parser.add_argument("--codec", choices=("vp8", "h264"), default="vp8")
    parser.add_argument("--audio-kbps", type=int, default=32)
    parser.add_argument("--video-kbps", type=int,
                        help="the pair's video rate (default: what the call sent, else 400)")
    parser.add_argument("--jitter-ms", type=int, default=50)
    parser.add_argument("--work", help="keep each call's folder here (default: a temporary folder)")
    parser.add_argument("--speech-dir")
    parser.add_argument("--build-dir", help="the build folder the demo runs from (KOLVANE_BUILD_DIR)")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args(argv)

    work = args.work or tempfile.mkdtemp(prefix="end_to_end_")
    os.makedirs(work, exist_ok=True)
    out = {"settings": {"runs": args.runs, "seconds": args.seconds, "codec": args.codec,
                        "audio_kbps": args.audio_kbps, "video_kbps": args.video_kbps,
                        "jitter_ms": args.jitter_ms, "work": work}}
    status = 0
    try:
        if args.side in ("call", "both"):
            runs, why = [], None
            for i in range(args.runs):
                figures, why = run_call_once(os.path.join(work, "call_%d" % i), args)
                if figures is None:
                    break
                runs.append(figures)
            out["call"] = {"runs": runs, "median": summarise(runs) if runs else None,
                           "not_run": None if runs else why}
        if args.side in ("anchor", "both"):
            if args.video_kbps is None:
                # The same rate as the call's own video when it ran.
                sent = ((out.get("call") or {}).get("median") or {}).get("video_send_kbps")
                args.video_kbps = int(round(sent)) if sent else 400
            out["settings"]["video_kbps"] = args.video_kbps
            speech_dir = analyse_call.find_speech_dir(args.speech_dir)
            if speech_dir is None:
                out["anchor"] = {"runs": [], "median": None, "not_run": "no speech folder (give --speech-dir)"}
                status = 1
            else:
                runs = [run_anchor_once(os.path.join(work, "anchor_%d" % i), args,
                                        os.path.join(speech_dir, analyse_call.MIC_FILES["a"]))
                        for i in range(args.runs)]
                out["anchor"] = {"runs": runs, "median": summarise(runs), "not_run": None}
                if summarise(runs)["mouth_to_ear_ms"] is None:
                    status = 1
        out["baresip"] = {"runs": [], "median": None, "not_run": baresip_side()}
        call = (out.get("call") or {}).get("median") or {}
        anchor = (out.get("anchor") or {}).get("median") or {}
        out["ratio"] = {k: ratio(call.get(k), anchor.get(k))
                        for k in ("mouth_to_ear_ms", "glass_to_glass_ms", "mouth_to_ear_steady_ms",
                                  "glass_to_glass_steady_ms", "cpu_per_call_second", "cpu_whole", "cpu_media")}
        out["goals"] = {"mouth_to_ear_ms": GOAL_MOUTH_TO_EAR_MS, "cpu_ratio": GOAL_CPU_RATIO,
                        "host_whole_cpu": GOAL_HOST_WHOLE_CPU, "engine_cpu": GOAL_ENGINE_CPU}
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)

    for side in ("call", "anchor", "baresip"):
        s = out.get(side)
        if not s:
            continue
        if s.get("not_run"):
            print("%s_not_run=%s" % (side, s["not_run"]))
            continue
        for k, v in s["median"].items():
            if v is not None:
                print("%s_%s=%.4f" % (side, k, v))
    for k, v in out["ratio"].items():
        if v is not None:
            print("ratio_%s=%.4f" % (k, v))
    if args.json:
        print(json.dumps(out, indent=1, sort_keys=True))
    elif args.side != "baresip":
        def f(v, fmt="%.1f"):
            return fmt % v if isinstance(v, (int, float)) else "-"
        call = (out.get("call") or {}).get("median") or {}
        anchor = (out.get("anchor") or {}).get("median") or {}
        print("%-22s %12s %12s %8s" % ("median of %d x %g s" % (args.runs, args.seconds), "call", "gstreamer", "ratio"))
        for k, label, fmt in (("mouth_to_ear_ms", "mouth-to-ear ms", "%.1f"),
                              ("glass_to_glass_ms", "glass-to-glass ms", "%.1f"),
                              ("mouth_to_ear_steady_ms", "  from 10 s, m-to-e", "%.1f"),
                              ("glass_to_glass_steady_ms", "  from 10 s, g-to-g", "%.1f"),
                              ("cpu_per_call_second", "CPU s per call-s", "%.3f"),
                              ("cpu_whole", "  from 10 s, processes", "%.3f"),
                              ("cpu_media", "  from 10 s, media thr.", "%.3f")):
            print("%-22s %12s %12s %8s" % (label, f(call.get(k), fmt), f(anchor.get(k), fmt),
                                          f(out["ratio"].get(k), "%.2f")))
        if args.seconds < MIN_CPU_CALL_S:
            print("CPU from the tenth second: calls of at least %.0f s are compared (these are %g s)" % (
                MIN_CPU_CALL_S, args.seconds))
        print("CPU compared like with like, from the tenth second on: processes = user a's kolvane_host "
              "(all threads) beside the pair's two processes (all threads); media threads = the host's "
              "engine threads (not its main thread nor the rasteriser's) beside the pair's GStreamer threads")
        for k, label, goal in (("cpu_whole", "kolvane_host whole process", GOAL_HOST_WHOLE_CPU),
                               ("cpu_media", "kolvane_host engine threads", GOAL_ENGINE_CPU)):
            v = call.get(k)
            if isinstance(v, (int, float)):
                print("%s %.3f CPU s per call-s (goal <= %.3f): %s" % (label, v, goal,
                                                                       "met" if v <= goal else "missed"))
        if (out.get("call") or {}).get("not_run"):
            print("call side not run: %s" % out["call"]["not_run"])
        if (out.get("baresip") or {}).get("not_run"):
            print("baresip side not run: %s" % out["baresip"]["not_run"])
        st = out["settings"]
        print("pair: opus %d kbit/s, %s %s kbit/s at 640x360 15 fps, jitter buffers %d ms" % (
            st["audio_kbps"], st["codec"], st["video_kbps"], st["jitter_ms"]))
        print("goals: mouth-to-ear <= %.0f ms, CPU <= %.1f x the GStreamer pair" % (GOAL_MOUTH_TO_EAR_MS,
                                                                                   GOAL_CPU_RATIO))
    return status


if __name__ == "__main__":
    sys.exit(main())
