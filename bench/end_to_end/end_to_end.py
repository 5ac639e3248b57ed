#!/usr/bin/python3
"""The call end to end beside two peers doing the nearest same job, each measured by the
demo's own analysis (scripts/demo/analyse_call.py) in both directions: mouth-to-ear and
glass-to-glass delay and CPU seconds per call-second, the median of several calls.

    end_to_end.py [--side all|call|anchor|baresip] [--runs 5] [--seconds 20] [--codec vp8|h264]
                  [--audio-kbps 32] [--video-kbps 400] [--jitter-ms 50] [--work DIR] [--json]

The call: scripts/demo.sh --seconds N --out DIR; its CPU is user a's host process.

The GStreamer pair (the anchor): gst_peer.py's senders and receivers (four processes on
127.0.0.1, one sender and one receiver per user: opusenc ! rtpopuspay ! udpsink / udpsrc !
rtpjitterbuffer ! rtpopusdepay ! opusdec, and vp8enc or x264enc with their payloaders at
640x360 and 15 fps), A's and B's speech files as the microphones, a frame-numbered
synthetic camera, appsinks as speakers and screens. Its CPU is user a's sender and
receiver together, the job one call host does (send one user's media, receive the
other's): their GStreamer threads for the media threads.

baresip: two instances of Debian's baresip in a call on loopback (SIP without a server,
Opus at the same rate, VP8 from its fake camera at 640x360 and 15 fps), each with a sink
and a source of its own on a private PulseAudio server through ALSA; each user's talker
is played into its source and what each sink played is recorded (as the demo records a
PulseAudio user). Its CPU is user a's process. Its fake camera draws no frame number, so
its glass-to-glass is not measured. Without the package (./run bench installs it) the
side says why it did not run.

CPU is compared like with like from the tenth second of a call on (calls of at least
20 s; the first seconds hold the start-up): whole processes, and media threads (the
host's engine threads, leaving out its main thread, which hosts the plug-in and records
the call, and the software rasteriser's drawing the plug-in's area; the pair's GStreamer
threads, leaving out Python's; all of baresip's). Delays are compared for the whole call
and from the tenth second on (the steady mouth-to-ear once the tactics have set the
buffer, the glass-to-glass of frames captured from then on).

Goals, each judged on its own line beside the peers' same figure from the same run:
mouth-to-ear at most 80 ms in each direction; glass-to-glass at most the GStreamer
pair's in each direction (both delays judged from the tenth second on, the whole-call
figure printed beside; a last line names the tactics' rows each call ended on); user a's host process at most 0.15 CPU s per call-second and at
most 1.0 times the pair's; its engine threads at most 0.077.

Prints a line as each call ends, then one "name=value" line per figure (what the
benchmark binary reads: SIDE_FIGURE, with the measured call time SIDE_call_seconds), a
table and the judged goals; --json prints the JSON instead of the table. Exits 0 when the
anchor ran.
"""

import argparse
import csv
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
import private_pulse  # noqa: E402

GOAL_MOUTH_TO_EAR_MS = 80.0
GOAL_CPU_RATIO = 1.0
GOAL_HOST_WHOLE_CPU = 0.15
GOAL_ENGINE_CPU = 0.077
# CPU is measured from this second of a call on, for calls at least MIN_CPU_CALL_S long.
CPU_FROM_S = 10.0
MIN_CPU_CALL_S = 20.0
TICK = os.sysconf("SC_CLK_TCK")


def free_udp_ports(n):
    """n different free UDP ports on 127.0.0.1 (all held open while chosen, so none repeats)."""
    socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(n)]
    try:
        for s in socks:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def merge_timelines(folder):
    """timeline.csv from the peers' own timeline files (user,event,monotonic_ms rows) and
    PulseAudio recorders' event files (event,monotonic_ms,detail)."""
    rows = ["user,event,monotonic_ms"]
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith("_timeline.csv") and name[0] in "ab" and name != "timeline.csv":
            with open(path) as f:
                rows += [line.strip() for line in f if line.strip()]
        elif name.endswith("_pulse_events.csv") and name[0] in "ab":
            with open(path) as f:
                rows += ["%s,%s" % (name[0], ",".join(line.strip().split(",")[:2]))
                         for line in f.readlines()[1:] if line.strip()]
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
        self.found = self.latest = None  # when all had started; the latest sample
        self.seen = {}  # (pid, tid): (name, CPU s) at the thread's latest sample

    def run(self):
        pids, started = [], None
        while not self.done.wait(0.25):
            if len(pids) < self.count:
                pids = self.find_pids()
                if len(pids) < self.count:
                    continue
                started = self.found = time.monotonic()
            sample = {pid: process_times(pid) for pid in pids}
            if any(v is None for v in sample.values()):
                break  # one has ended: its last sample stands
            now = time.monotonic()
            self.latest = (now, sample)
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

    def whole_call(self):
        """The processes' CPU seconds per second from their start to the latest sample
        (start-up included), or None."""
        if self.latest is None or self.found is None or self.latest[0] <= self.found:
            return None
        return sum(v[0] for v in self.latest[1].values()) / (self.latest[0] - self.found)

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


DIRECTIONS = (("a", "b"), ("b", "a"))


def direction_figures(folder, result):
    """Each direction's delays, as analyse_call measured them: {a_to_b_mouth_to_ear_ms, ...}."""
    out = {}
    for sender, receiver in DIRECTIONS:
        key = "%s_to_%s" % (sender, receiver)
        speech_m = result["speech"].get(key, {})
        video = result["video"].get(key, {})
        out[key + "_mouth_to_ear_ms"] = speech_m.get("mouth_to_ear_ms")
        out[key + "_mouth_to_ear_steady_ms"] = speech_m.get("delay_steady_ms")
        out[key + "_envelope_correlation"] = analyse_call.windowed_correlation(speech_m) if speech_m else None
        out[key + "_glass_to_glass_ms"] = video.get("glass_to_glass_median_ms")
        out[key + "_glass_to_glass_steady_ms"] = steady_glass_to_glass(folder, sender, receiver)
        out[key + "_frames_rendered_share"] = video.get("share")
    return out


def baresip_side():
    """None when the baresip side can run, else why not."""
    missing = [p for p in ("baresip", "pulseaudio", "pactl", "parec", "paplay") if shutil.which(p) is None]
    if "baresip" in missing:
        return "Debian's baresip is not installed here (./run bench installs it: apt-get install baresip-core)"
    if missing:
        return "baresip's audio goes through a private PulseAudio server: %s missing" % ", ".join(missing)
    if not os.path.isfile("/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so") and not any(
            os.path.isfile(os.path.join(d, "libasound_module_pcm_pulse.so"))
            for d in ("/usr/lib/alsa-lib", "/usr/lib64/alsa-lib")):
        return "ALSA's PulseAudio plug-in is missing (apt-get install libasound2-plugins)"
    if shutil.which("unshare") is None:
        return "unshare is missing: baresip's call runs in a network of its own"
    return None


def run_anchor_once(folder, args, speech_dir):
    """One call of the GStreamer pair into folder, both directions at once; its figures."""
    os.makedirs(folder, exist_ok=True)
    peer = [sys.executable, os.path.join(HERE, "gst_peer.py")]
    log = open(os.path.join(folder, "peers.log"), "w")
    procs = {}
    started = time.monotonic()
    ports = free_udp_ports(4)
    for i, (sender, receiver) in enumerate(DIRECTIONS):
        common = ["--out", folder, "--audio-port", str(ports[2 * i]), "--video-port", str(ports[2 * i + 1]),
                  "--codec", args.codec, "--audio-kbps", str(args.audio_kbps), "--video-kbps",
                  str(args.video_kbps), "--jitter-ms", str(args.jitter_ms)]
        procs[(receiver, "receive")] = subprocess.Popen(
            peer + ["receive", "--user", receiver, "--seconds", str(args.seconds + 1.5)] + common,
            stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        procs[(sender, "send")] = (common, sender)
    # The receivers' sockets are open once their pipelines play; a second is ample and
    # only the first packets would be lost otherwise.
    time.sleep(1.0)
    for key in [k for k in procs if k[1] == "send"]:
        common, sender = procs[key]
        procs[key] = subprocess.Popen(
            peer + ["send", "--user", sender, "--seconds", str(args.seconds),
                    "--speech", os.path.join(speech_dir, analyse_call.MIC_FILES[sender])] + common,
            stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
    # User a's side: its sender and its receiver, one host's job.
    sampler = CpuSampler(lambda: [procs[("a", "send")].pid, procs[("a", "receive")].pid], 2, gst_media_thread)
    sampler.start()
    try:
        for key in (("a", "send"), ("b", "send"), ("a", "receive"), ("b", "receive")):
            procs[key].wait(timeout=args.seconds + 30)
    finally:
        sampler.stop()
        for p in procs.values():
            if p.poll() is None:
                p.kill()
                p.wait()
        log.close()
    wall = time.monotonic() - started
    merge_timelines(folder)
    result = analyse_call.analyse(folder, speech_dir, plot=False)
    figures = {"returncodes": [p.returncode for p in procs.values()], "call_seconds": wall}
    figures.update(direction_figures(folder, result))
    total, seconds = 0.0, None
    for role in ("send", "receive"):
        try:
            utime, stime, seconds = analyse_call.read_cpu(os.path.join(folder, "a_%s_cpu.txt" % role))
        except (OSError, ValueError):
            total = None
            break
        total += utime + stime
    if total is not None and seconds:
        figures["cpu_per_call_second"] = total / seconds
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
    if getattr(args, "build_dir", None):
        env["KOLVANE_BUILD_DIR"] = args.build_dir
    usage = subprocess.run(["bash", script, "--help"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=60, cwd=SOURCE, env=env)
    if "--out" not in usage.stdout + usage.stderr:
        return None, ("scripts/demo.sh takes no --out DIR yet: each call's files must go to a folder of "
                      "their own to be measured")
    os.makedirs(folder, exist_ok=True)
    started = time.monotonic()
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
    wall = time.monotonic() - started
    result = analyse_call.analyse(folder, None, plot=False)
    speech_m = result["speech"].get("a_to_b", {})
    cpu = result["cpu"].get("a", {})
    if done.returncode != 0 and not speech_m:
        return None, "scripts/demo.sh --seconds %d --out DIR exited %d without the call's files (%s)" % (
            int(args.seconds), done.returncode, ", ".join(result["missing"]) or "see its log")
    if not speech_m or "mouth_to_ear_ms" not in speech_m:
        return None, "the demo wrote no received speech to measure (missing: %s)" % (
            ", ".join(result["missing"]) or "none")
    figures = {"video_send_kbps": mean_video_send_kbps(folder, "a"), "call_seconds": wall,
               "cpu_per_call_second": cpu.get("cpu_per_call_second")}
    figures.update(direction_figures(folder, result))
    figures.update(sampler.figures())
    figures["rows"] = ended_rows(folder)
    return figures, None


def ended_rows(folder):
    """{user: "SET (TAG)"}: the network tactics' rows each user's call ended on, from the
    last row of stats.csv that names them; {} when none does."""
    path = os.path.join(folder, "stats.csv")
    out = {}
    if not os.path.isfile(path):
        return out
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            if row.get("rows"):
                out[row.get("user", "?")] = "%s (%s)" % (row["rows"], row.get("rows_tag", ""))
    return out


def rows_text(rows):
    return ", ".join("%s on the %s rows" % (u, rows[u]) for u in sorted(rows)) if rows else "rows not named"


BARESIP_PORTS = {"a": 25060, "b": 25070}  # each instance's SIP port (its TLS one is next to it)


def baresip_config(folder, user, args):
    """The instance's configuration folder: SIP on 127.0.0.1 without a server, audio through
    ALSA's PulseAudio device, video from the fake camera to the fake display, auto answer."""
    conf = os.path.join(folder, "baresip_%s" % user)
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "config"), "w") as f:
        f.write("\n".join([
            "module_path /usr/lib/baresip/modules",
            "poll_method epoll",
            "sip_listen 127.0.0.1:%d" % BARESIP_PORTS[user],
            "audio_player alsa,pulse",
            "audio_source alsa,pulse",
            "audio_alert alsa,null",
            "video_source fakevideo,nil",
            "video_display fakevideo,nil",
            "video_size 640x360",
            "video_fps 15.00",
            "video_bitrate %d" % (args.video_kbps * 1000),
            "opus_bitrate %d" % (args.audio_kbps * 1000),
            "module stdio.so", "module opus.so", "module alsa.so", "module vp8.so", "module fakevideo.so",
            "module_tmp account.so", "module_app menu.so", ""]))
    with open(os.path.join(conf, "accounts"), "w") as f:
        f.write("<sip:%s@127.0.0.1:%d>;regint=0;answermode=auto;audio_codecs=opus/48000/2;video_codecs=vp8\n"
                % (user, BARESIP_PORTS[user]))
    return conf


def run_baresip_once(folder, args, speech_dir):
    """One call between two baresip instances into folder: (figures, None) or (None, why)."""
    os.makedirs(folder, exist_ok=True)
    pulse = private_pulse.PrivatePulse(folder, ["bs_%s_%s" % (u, what) for u in ("a", "b")
                                                for what in ("speaker", "mic")])
    why = pulse.start()
    if why:
        pulse.stop()
        return None, why
    env = dict(os.environ, **pulse.environment())
    helpers, started = [], time.monotonic()
    try:
        for user in ("a", "b"):
            # What each user's microphone heard and its speaker played, as the demo
            # records a PulseAudio user; then its talker, looped over the call.
            helpers.append(subprocess.Popen(
                [sys.executable, os.path.join(SOURCE, "scripts", "demo", "record_pulse.py"),
                 os.path.join(folder, "%s_sent.wav" % user), os.path.join(folder, "%s_received.wav" % user),
                 os.path.join(folder, "%s_pulse_events.csv" % user), "--source", "bs_%s_mic.monitor" % user,
                 "--sink", "bs_%s_speaker.monitor" % user], env=env, stdin=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))
            looped = os.path.join(folder, "%s_talker.wav" % user)
            subprocess.run(["sox", "-q", os.path.join(speech_dir, analyse_call.MIC_FILES[user]), looped, "repeat",
                            str(int(args.seconds) // 5 + 4)], check=False, timeout=60)
            helpers.append(subprocess.Popen(["paplay", "--device=bs_%s_mic" % user, looped], env=env,
                                            stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        conf = {u: baresip_config(folder, u, args) for u in ("a", "b")}
        # Both instances in a network of their own with only loopback up: nothing they
        # send leaves this machine. b listens first; a calls it once its port is bound.
        script = (
            'ip link set lo up || exit 1\n'
            'PULSE_SINK=bs_b_speaker PULSE_SOURCE=bs_b_mic.monitor baresip -n 127.0.0.1 -f "$1" -t "$4" '
            '</dev/null >"$3/baresip_b.log" 2>&1 &\n'
            'for i in $(seq 100); do grep -qi ":%04X " /proc/net/udp && break; sleep 0.05; done\n'
            'PULSE_SINK=bs_a_speaker PULSE_SOURCE=bs_a_mic.monitor baresip -n 127.0.0.1 -f "$2" -t "$5" '
            '-e "/dial sip:b@127.0.0.1:%d" </dev/null >"$3/baresip_a.log" 2>&1 &\n'
            'wait\n' % (BARESIP_PORTS["b"], BARESIP_PORTS["b"]))
        call = subprocess.Popen(["unshare", "-n", "--", "bash", "-c", script, "baresip-call", conf["b"], conf["a"],
                                 folder, str(int(args.seconds) + 2), str(int(args.seconds))], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)

        def instance(user):
            for pid in sorted(descendants(call.pid)):
                try:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        argv = f.read().split(b"\0")
                except OSError:
                    continue
                if argv and os.path.basename(argv[0]) == b"baresip" and conf[user].encode() in argv:
                    return [pid]
            return []
        sampler = CpuSampler(lambda: instance("a"), 1, lambda pid, tid, name: True)
        sampler.start()
        try:
            call.wait(timeout=args.seconds + 60)
        except subprocess.TimeoutExpired:
            call.kill()
            call.wait()
        finally:
            sampler.stop()
    finally:
        for p in helpers:
            if p.poll() is None:
                p.terminate()
        for p in helpers:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        pulse.stop()
    wall = time.monotonic() - started
    with open(os.path.join(folder, "baresip_a.log"), errors="replace") as f:
        log = f.read()
    if "Call established" not in log:
        return None, "the baresip instances made no call (see %s)" % os.path.join(folder, "baresip_a.log")
    merge_timelines(folder)
    result = analyse_call.analyse(folder, speech_dir, plot=False)
    figures = {"call_seconds": wall}
    figures.update(direction_figures(folder, result))
    figures.update(sampler.figures())
    figures["cpu_per_call_second"] = sampler.whole_call()
    return figures, None


def mean_video_send_kbps(folder, user):
    """The mean video rate a user sent, from the call's statistics rows that carry one."""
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


FIGURES = tuple("%s_to_%s_%s" % (s, r, k) for s, r in DIRECTIONS
                for k in ("mouth_to_ear_ms", "mouth_to_ear_steady_ms", "glass_to_glass_ms",
                          "glass_to_glass_steady_ms", "envelope_correlation", "frames_rendered_share")) + (
    "cpu_per_call_second", "cpu_whole", "cpu_media", "cpu_seconds", "video_send_kbps", "call_seconds")


def summarise(runs):
    return {k: median_of(runs, k) for k in FIGURES}


def ratio(a, b):
    return a / b if isinstance(a, (int, float)) and isinstance(b, (int, float)) and b else None


def _f(v, fmt="%.1f"):
    return fmt % v if isinstance(v, (int, float)) else "-"


def judged_lines(out):
    """One line per goal: the call's figure, the goal, met or missed, and the peers' same
    figure from the same run beside it."""
    call = (out.get("call") or {}).get("median") or {}
    peers = [("gstreamer", (out.get("anchor") or {})), ("baresip", (out.get("baresip") or {}))]

    def beside(key, fmt, unit):
        parts = []
        for name, side in peers:
            m = side.get("median") or {}
            if side.get("not_run"):
                parts.append("%s not run" % name)
            elif isinstance(m.get(key), (int, float)):
                parts.append("%s %s%s" % (name, fmt % m[key], unit))
            else:
                parts.append("%s not measured%s" % (name, side.get("why_not", {}).get(key, "")))
        return "; beside it: " + ", ".join(parts)

    def verdict(value, goal):
        if not isinstance(value, (int, float)) or not isinstance(goal, (int, float)):
            return "not judged (no figure)"
        return "met" if value <= goal else "missed"

    lines = []
    anchor = (out.get("anchor") or {}).get("median") or {}
    # The delays are judged from the tenth second on, once the tactics have set the
    # call's rows: a whole-call median holds the seconds before a move to other rows
    # and swings with when the move came. The whole-call figure stands beside it.
    for sender, receiver in DIRECTIONS:
        d = "%s_to_%s" % (sender, receiver)
        who = "%s -> %s" % (sender.upper(), receiver.upper())
        v = call.get(d + "_mouth_to_ear_steady_ms")
        lines.append("goal mouth-to-ear %s from 10 s: call %s ms (goal <= %.0f ms): %s (whole call %s ms)%s" % (
            who, _f(v), GOAL_MOUTH_TO_EAR_MS, verdict(v, GOAL_MOUTH_TO_EAR_MS), _f(call.get(d + "_mouth_to_ear_ms")),
            beside(d + "_mouth_to_ear_steady_ms", "%.1f", " ms")))
        v, goal = call.get(d + "_glass_to_glass_steady_ms"), anchor.get(d + "_glass_to_glass_steady_ms")
        lines.append("goal glass-to-glass %s from 10 s: call %s ms (goal <= the GStreamer pair's, %s ms): %s "
                     "(whole call %s ms)%s" % (
                         who, _f(v), _f(goal), verdict(v, goal), _f(call.get(d + "_glass_to_glass_ms")),
                         beside(d + "_glass_to_glass_steady_ms", "%.1f", " ms")))
    v = call.get("cpu_whole")
    lines.append("goal CPU, user a's host process: call %s CPU s per call-s (goal <= %.3f): %s%s" % (
        _f(v, "%.3f"), GOAL_HOST_WHOLE_CPU, verdict(v, GOAL_HOST_WHOLE_CPU), beside("cpu_whole", "%.3f", "")))
    goal = anchor.get("cpu_whole") * GOAL_CPU_RATIO if isinstance(anchor.get("cpu_whole"), (int, float)) else None
    lines.append("goal CPU against the GStreamer pair: call %s, pair %s CPU s per call-s, ratio %s (goal <= %.1f): %s" % (
        _f(v, "%.3f"), _f(anchor.get("cpu_whole"), "%.3f"), _f(ratio(v, anchor.get("cpu_whole")), "%.2f"),
        GOAL_CPU_RATIO, verdict(v, goal)))
    v = call.get("cpu_media")
    lines.append("goal CPU, user a's engine threads: call %s CPU s per call-s (goal <= %.3f): %s%s" % (
        _f(v, "%.3f"), GOAL_ENGINE_CPU, verdict(v, GOAL_ENGINE_CPU), beside("cpu_media", "%.3f", "")))
    runs = (out.get("call") or {}).get("runs") or []
    if runs:
        lines.append("the calls ended on: " + "; ".join(
            "call %d: %s" % (i + 1, rows_text(r.get("rows") or {})) for i, r in enumerate(runs)))
    return lines


def say(text):
    """A progress line, out at once (the benchmark binary passes them on as they come)."""
    print(text, flush=True)


# How the progress lines name each side.
SIDE_NAMES = {"call": "the call", "anchor": "the GStreamer pair", "baresip": "baresip"}


def call_line(side, i, runs, figures):
    line = "%s: call %d/%d done in %.1f s: mouth-to-ear A -> B %s ms (from 10 s %s), B -> A %s ms (from 10 s %s); " \
        "glass-to-glass A -> B %s ms, B -> A %s ms; CPU %s" % (
            SIDE_NAMES[side], i + 1, runs, figures.get("call_seconds") or 0,
            _f(figures.get("a_to_b_mouth_to_ear_ms")), _f(figures.get("a_to_b_mouth_to_ear_steady_ms")),
            _f(figures.get("b_to_a_mouth_to_ear_ms")), _f(figures.get("b_to_a_mouth_to_ear_steady_ms")),
            _f(figures.get("a_to_b_glass_to_glass_ms")), _f(figures.get("b_to_a_glass_to_glass_ms")),
            _f(figures.get("cpu_whole"), "%.3f"))
    if "rows" in figures:
        line += "; " + rows_text(figures["rows"])
    return line


def run_side(side, runs, what, once):
    """runs calls of one side, once(i) -> (figures, None) or (None, why), a line as each
    starts and ends; {runs, median, not_run}. The first call that cannot run ends the side."""
    done, why = [], None
    for i in range(runs):
        say("%s: call %d/%d: %s ..." % (SIDE_NAMES[side], i + 1, runs, what))
        figures, why = once(i)
        if figures is None:
            say("%s: not run: %s" % (SIDE_NAMES[side], why))
            break
        done.append(figures)
        say(call_line(side, i, runs, figures))
    return {"runs": done, "median": summarise(done) if done else None, "not_run": None if done else why}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--side", choices=("all", "call", "anchor", "baresip", "both"), default="all",
                        help="both: the call and the GStreamer pair")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=20,
                        help="each call's length (CPU from the tenth second on needs at least 20)")
    parser.add_argument("--codec", choices=("vp8", "h264"), default="vp8")
    parser.add_argument("--audio-kbps", type=int, default=32)
    parser.add_argument("--video-kbps", type=int,
                        help="the peers' video rate (default: what the call sent, else 400)")
    parser.add_argument("--jitter-ms", type=int, default=50)
    parser.add_argument("--work", help="keep each call's folder here (default: a temporary folder)")
    parser.add_argument("--speech-dir")
    parser.add_argument("--build-dir", help="the build folder the demo runs from (KOLVANE_BUILD_DIR)")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args(argv)
    sides = {"all": ("call", "anchor", "baresip"), "both": ("call", "anchor")}.get(args.side, (args.side,))

    # Everything the calls and the peers write stays in the build folder: the work
    # folder, and a home, caches and temporary folder of the run's own for every
    # process started (GStreamer's registry, Python's and the tools' temporary
    # files); the user's home and /tmp are left as they were.
    build_dir = os.path.abspath(args.build_dir or os.path.join(SOURCE, "build"))
    scratch = os.path.join(build_dir, "tmp")
    os.makedirs(scratch, exist_ok=True)
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="end_to_end_", dir=scratch))
    os.makedirs(work, exist_ok=True)
    own = tempfile.mkdtemp(prefix="end_to_end_home_", dir=scratch)
    home = os.path.join(own, "home")
    for sub in ("tmp", "home/.cache", "home/.config", "home/.local/share", "home/.local/state"):
        os.makedirs(os.path.join(own, sub), exist_ok=True)
    os.environ.update({"TMPDIR": os.path.join(own, "tmp"), "HOME": home,
                       "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                       "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                       "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                       "XDG_STATE_HOME": os.path.join(home, ".local", "state")})
    tempfile.tempdir = None
    out = {"settings": {"runs": args.runs, "seconds": args.seconds, "codec": args.codec,
                        "audio_kbps": args.audio_kbps, "video_kbps": args.video_kbps,
                        "jitter_ms": args.jitter_ms, "work": work}}
    status = 0
    speech_dir = analyse_call.find_speech_dir(args.speech_dir)
    try:
        if "call" in sides:
            out["call"] = run_side("call", args.runs, "scripts/demo.sh --seconds %d --out DIR" % int(args.seconds),
                                   lambda i: run_call_once(os.path.join(work, "call_%d" % i), args))
        if args.video_kbps is None:
            # The peers' video at the rate the call's own video ran, when it ran.
            sent = ((out.get("call") or {}).get("median") or {}).get("video_send_kbps")
            args.video_kbps = int(round(sent)) if sent else 400
        out["settings"]["video_kbps"] = args.video_kbps
        if "anchor" in sides:
            if speech_dir is None:
                out["anchor"] = {"runs": [], "median": None, "not_run": "no speech folder (give --speech-dir)"}
                status = 1
            else:
                out["anchor"] = run_side("anchor", args.runs, "%g s" % args.seconds,
                                         lambda i: (run_anchor_once(os.path.join(work, "anchor_%d" % i), args,
                                                                    speech_dir), None))
                if out["anchor"]["median"]["a_to_b_mouth_to_ear_ms"] is None:
                    status = 1
        if "baresip" in sides:
            why = baresip_side() or (None if speech_dir else "no speech folder (give --speech-dir)")
            if why is None:
                out["baresip"] = run_side("baresip", args.runs, "two instances for %g s" % args.seconds,
                                          lambda i: run_baresip_once(os.path.join(work, "baresip_%d" % i), args,
                                                                     speech_dir))
            else:
                say("baresip: not run: %s" % why)
                out["baresip"] = {"runs": [], "median": None, "not_run": why}
            out["baresip"]["why_not"] = {"%s_to_%s_glass_to_glass_ms" % d: " (its fake camera draws no frame number)"
                                         for d in DIRECTIONS}
        call = (out.get("call") or {}).get("median") or {}
        anchor = (out.get("anchor") or {}).get("median") or {}
        out["ratio"] = {k: ratio(call.get(k), anchor.get(k)) for k in FIGURES
                        if k not in ("video_send_kbps", "call_seconds", "cpu_seconds")}
        out["goals"] = {"mouth_to_ear_ms": GOAL_MOUTH_TO_EAR_MS, "cpu_ratio": GOAL_CPU_RATIO,
                        "host_whole_cpu": GOAL_HOST_WHOLE_CPU, "engine_cpu": GOAL_ENGINE_CPU}
        out["judged"] = judged_lines(out)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(own, ignore_errors=True)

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
        return status
    medians = {side: ((out.get(side) or {}).get("median") or {}) for side in ("call", "anchor", "baresip")}
    print("%-26s %10s %10s %10s %8s" % ("median of %d x %g s" % (args.runs, args.seconds), "call", "gstreamer",
                                        "baresip", "ratio"))
    rows = []
    for sender, receiver in DIRECTIONS:
        d, who = "%s_to_%s" % (sender, receiver), "%s->%s" % (sender.upper(), receiver.upper())
        rows += [(d + "_mouth_to_ear_ms", "mouth-to-ear %s ms" % who, "%.1f"),
                 (d + "_mouth_to_ear_steady_ms", "  from 10 s", "%.1f"),
                 (d + "_glass_to_glass_ms", "glass-to-glass %s ms" % who, "%.1f"),
                 (d + "_glass_to_glass_steady_ms", "  from 10 s", "%.1f")]
    rows += [("cpu_per_call_second", "CPU s per call-s", "%.3f"), ("cpu_whole", "  from 10 s, processes", "%.3f"),
             ("cpu_media", "  from 10 s, media thr.", "%.3f"), ("call_seconds", "measured call time s", "%.1f")]
    for k, label, fmt in rows:
        print("%-26s %10s %10s %10s %8s" % (label, _f(medians["call"].get(k), fmt), _f(medians["anchor"].get(k), fmt),
                                            _f(medians["baresip"].get(k), fmt), _f(out["ratio"].get(k), "%.2f")))
    if args.seconds < MIN_CPU_CALL_S:
        print("CPU from the tenth second: calls of at least %.0f s are compared (these are %g s)" % (
            MIN_CPU_CALL_S, args.seconds))
    print("CPU compared like with like, from the tenth second on, user a's side of each: processes = its "
          "kolvane_host (all threads), the pair's sender and receiver of a (all threads), its baresip; media "
          "threads = the host's engine threads (not its main thread nor the rasteriser's), the pair's GStreamer "
          "threads, all of baresip's")
    for side in ("call", "anchor", "baresip"):
        if (out.get(side) or {}).get("not_run"):
            print("%s side not run: %s" % (side, out[side]["not_run"]))
    st = out["settings"]
    print("peers: opus %d kbit/s, %s %s kbit/s at 640x360 15 fps (baresip: vp8 from its fake camera); the pair's "
          "jitter buffers %d ms, baresip's its own" % (st["audio_kbps"], st["codec"], st["video_kbps"],
                                                        st["jitter_ms"]))
    for line in out["judged"]:
        print(line)
    return status


if __name__ == "__main__":
    sys.exit(main())
