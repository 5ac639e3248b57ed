#!/usr/bin/python3
"""Measures of one demo call, from the files the demo writes to its folder.

    /usr/bin/python3 scripts/demo/analyse_call.py OUT_DIR [--speech-dir DIR] [--json] [--no-plot]

Reads, in OUT_DIR:
  a_received.wav, b_received.wav   what each user's speaker played (16-bit PCM)
  timeline.csv                     user,event,monotonic_ms (join, joined, mic_start,
                                   speaker_start, first_audio_decoded,
                                   first_video_decoded, leave)
  a_sent_frames.csv, b_sent_frames.csv           monotonic_ms,frame_number
  a_rendered_frames.csv, b_rendered_frames.csv   monotonic_ms,frame_number,psnr_db
  stats.csv                        t_s,user,state,audio_send_kbps,audio_recv_kbps,
                                   video_send_kbps,video_recv_kbps,loss_pct,jb_delay_ms,
                                   recv_fps,recv_width,recv_height,quality
  a_cpu.txt, b_cpu.txt             utime_s stime_s call_seconds

User A's microphone plays en_male_16k.wav, B's en_female_16k.wav, from --speech-dir,
else $KOLVANE_SPEECH_DIR, the shared folder beside the clone, or build/test-data/speech
(the set `./run setup` makes). Writes call.png (bitrates, loss and jitter-buffer delay
over time), summary.txt and summary.json to OUT_DIR and prints the summary (the JSON with
--json). Exits 1 when a file is missing (what the others allow is still measured), 2
when OUT_DIR is not a folder.

Every measure is a function of arrays, so tests and other scripts import them.
"""

import argparse
import csv
import json
import math
import os
import sys
import wave

import numpy as np
from scipy import signal

USERS = ("a", "b")
MIC_FILES = {"a": "en_male_16k.wav", "b": "en_female_16k.wav"}
OTHER = {"a": "b", "b": "a"}

# Delays searched beyond the timeline's own offset: a little before it (clocks read
# a few milliseconds apart) up to two seconds after.
SEARCH_BEFORE_MS = 50
SEARCH_AFTER_MS = 2000
ENVELOPE_FRAME_MS = 20
LSD_FRAME_MS = 20
GAP_FRAME_MS = 10
# A sender's frame counts as speech within this many dB of its loudest frame; a
# received frame counts as silent this many dB below the loudest received frame.
SPEECH_DB = 25.0
SILENCE_DB = 45.0


# ---------------------------------------------------------------------------
# Files


def find_speech_dir(chosen=None):
    """The folder holding en_male_16k.wav, looked up as the C++ tests do; None if none."""
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.normpath(os.path.join(here, "..", ".."))
    candidates = [chosen, os.environ.get("KOLVANE_SPEECH_DIR"),
                  os.path.normpath(os.path.join(source, "..", "shared", "data", "speech")),
                  os.path.join(source, "build", "test-data", "speech")]
    if chosen:
        candidates = [chosen]
    for folder in candidates:
        if folder and os.path.isfile(os.path.join(folder, "en_male_16k.wav")):
            return folder
    return None


def read_wav(path):
    """(rate, samples as float64 in int16 units, first channel)."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise ValueError("%s: not 16-bit PCM" % path)
        rate, channels = w.getframerate(), w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return rate, data.reshape(-1, channels)[:, 0].astype(np.float64)


def to_rate(x, rate, want):
    if rate == want:
        return x
    g = math.gcd(rate, want)
    return signal.resample_poly(x, want // g, rate // g)


def read_csv_rows(path):
    with open(path, newline="") as f:
        return [{k.strip(): (v or "").strip() for k, v in row.items() if k is not None}
                for row in csv.DictReader(f)]


def read_timeline(path):
    """{user: {event: monotonic_ms}}; the first of repeated events counts."""
    out = {}
    for row in read_csv_rows(path):
        user = row.get("user", "").lower()
        try:
            ms = float(row.get("monotonic_ms", ""))
        except ValueError:
            continue
        out.setdefault(user, {}).setdefault(row.get("event", ""), ms)
    return out


def read_frames(path):
    """(times_ms, frame numbers, psnr or nan) as arrays, in file order."""
    times, numbers, psnr = [], [], []
    for row in read_csv_rows(path):
        try:
            t, n = float(row["monotonic_ms"]), int(float(row["frame_number"]))
        except (KeyError, ValueError):
            continue
        times.append(t)
        numbers.append(n)
        p = row.get("psnr_db", "")
        try:
            psnr.append(float(p) if p else math.nan)
        except ValueError:
            psnr.append(math.nan)
    return np.array(times, dtype=float), np.array(numbers, dtype=np.int64), np.array(psnr, dtype=float)


def read_cpu(path):
    with open(path) as f:
        fields = f.read().split()
    utime, stime, seconds = (float(v) for v in fields[:3])
    return utime, stime, seconds


# ---------------------------------------------------------------------------
# Speech measures


def find_lag(sent, received, lo, hi):
    """The lag in samples, lo <= lag <= hi, at which received[n + lag] best matches
    sent[n] (normalised cross-correlation); (lag, its correlation)."""
    lo, hi = int(lo), int(hi)
    if hi < lo or len(sent) == 0 or len(received) == 0:
        return None, 0.0
    full = signal.correlate(received, sent, mode="full", method="fft")
    lags = np.arange(-(len(sent) - 1), len(received))
    keep = (lags >= lo) & (lags <= hi)
    if not keep.any():
        return None, 0.0
    lags, full = lags[keep], full[keep]
    best = int(np.argmax(full))
    lag = int(lags[best])
    a, b = aligned(sent, received, lag)
    norm = math.sqrt(float(np.dot(a, a)) * float(np.dot(b, b)))
    return lag, (float(np.dot(a, b)) / norm if norm > 0 else 0.0)


def aligned(sent, received, lag):
    """The overlapping parts of sent and received once received is shifted by lag."""
    start = max(0, -lag)
    end = min(len(sent), len(received) - lag)
    if end <= start:
        return np.zeros(0), np.zeros(0)
    return sent[start:end], received[start + lag:end + lag]


def frame_rms(x, frame):
    n = len(x) // frame
    if n == 0:
        return np.zeros(0)
    return np.sqrt(np.mean(x[:n * frame].reshape(n, frame) ** 2, axis=1))


def envelope_correlation(sent, received, lag, rate, frame_ms=ENVELOPE_FRAME_MS):
    """Pearson correlation of the frame RMS envelopes once aligned."""
    a, b = aligned(sent, received, lag)
    frame = int(rate * frame_ms / 1000)
    ea, eb = frame_rms(a, frame), frame_rms(b, frame)
    if len(ea) < 3 or np.std(ea) == 0 or np.std(eb) == 0:
        return 0.0
    return float(np.corrcoef(ea, eb)[0, 1])


def active_lsd(ref, out, delay, frame):
    """Log-spectral distance in dB over the active frames of ref, out shifted by delay
    samples: Hann-windowed power spectra of frames of `frame` samples, floored 60 dB
    below the loudest bin of ref, frames more than 40 dB below ref's loudest frame left
    out, the per-frame RMS of the dB difference averaged. As the speech tests measure it."""
    n = frame
    win = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)
    starts = []
    at = 0
    if delay < 0:
        at = ((-delay + n - 1) // n) * n
    while at + n + delay <= len(out) and at + n <= len(ref):
        starts.append(at)
        at += n
    if not starts:
        return math.inf
    R = np.array([np.abs(np.fft.rfft(win * ref[s:s + n])) ** 2 for s in starts])
    O = np.array([np.abs(np.fft.rfft(win * out[s + delay:s + delay + n])) ** 2 for s in starts])
    energy = np.array([float(np.dot(ref[s:s + n], ref[s:s + n])) for s in starts])
    floor = R.max() * 1e-6
    active = energy >= energy.max() * 1e-4
    if not active.any():
        return math.inf
    d = 10 * np.log10(np.maximum(R[active], floor)) - 10 * np.log10(np.maximum(O[active], floor))
    return float(np.mean(np.sqrt(np.mean(d * d, axis=1))))


def longest_gap_ms(sent, received, lag, rate, frame_ms=GAP_FRAME_MS, speech_db=SPEECH_DB,
                   silence_db=SILENCE_DB):
    """The longest stretch of silence in the received speech while the sender spoke: runs
    of silent received frames, each measured from its first to its last frame in which
    the sender spoke (a pause of the sender inside a dropout still counts)."""
    a, b = aligned(sent, received, lag)
    frame = int(rate * frame_ms / 1000)
    ea, eb = frame_rms(a, frame), frame_rms(b, frame)
    if len(ea) == 0 or ea.max() <= 0:
        return 0.0
    spoke = ea >= ea.max() * 10 ** (-speech_db / 20)
    silent = eb < max(eb.max(), 1.0) * 10 ** (-silence_db / 20)
    longest, i = 0, 0
    while i < len(silent):
        if not silent[i]:
            i += 1
            continue
        j = i
        while j < len(silent) and silent[j]:
            j += 1
        where = np.nonzero(spoke[i:j])[0]
        if len(where):
            longest = max(longest, int(where[-1] - where[0] + 1))
        i = j
    return float(longest * frame_ms)


def speech_direction(sent, sent_rate, received, received_rate, mic_start_ms=None, speaker_start_ms=None):
    """Every speech measure of one direction. The mouth-to-ear delay is the time from the
    sender's microphone taking a sound to the receiver's speaker playing it: with both
    start times the search runs over lags from the timeline's offset on; without them the
    delay is the files' own offset."""
    received = to_rate(received, received_rate, sent_rate)
    rate = sent_rate
    if mic_start_ms is not None and speaker_start_ms is not None:
        base = (mic_start_ms - speaker_start_ms) * rate / 1000.0
        on_timeline = True
    else:
        base = 0.0
        on_timeline = False
    lo = math.floor(base - SEARCH_BEFORE_MS * rate / 1000)
    hi = math.ceil(base + SEARCH_AFTER_MS * rate / 1000)
    lag, peak = find_lag(sent, received, lo, hi)
    anywhere, best = find_lag(sent, received, -(len(sent) - 1), len(received) - 1)
    outside = lag is not None and (lag <= lo or lag >= hi or (
        anywhere is not None and not lo <= anywhere <= hi and peak < 0.5 * best))
    out = {"on_timeline": on_timeline, "rate": rate}
    if lag is None:
        out.update({"error": "the received speech does not overlap the sent speech"})
        return out
    out.update({
        "lag_samples": lag,
        # The files match far better at an offset outside the search (or at its
        # bound): the start times on the timeline are wrong or the delay is beyond
        # the search, and these figures are not the call's.
        "outside_search": outside,
        "mouth_to_ear_ms": (lag - base) * 1000.0 / rate,
        "xcorr_peak": peak,
        "envelope_correlation": envelope_correlation(sent, received, lag, rate),
        "lsd_db": active_lsd(sent, received, lag, int(rate * LSD_FRAME_MS / 1000)),
        "longest_gap_ms": longest_gap_ms(sent, received, lag, rate),
    })
    return out


# ---------------------------------------------------------------------------
# Video measures


def video_direction(sent_times, sent_numbers, rendered_times, rendered_numbers, rendered_psnr=None):
    """Frames sent and rendered of one direction: rendered numbers must be ones sent; the
    share rendered is over the frames sent between the first and the last frame rendered
    (share_all over every frame sent); glass-to-glass is each number's first render time
    less its capture time."""
    out = {"sent": int(len(np.unique(sent_numbers)))}
    capture = {}
    for t, n in zip(sent_times, sent_numbers):
        capture.setdefault(int(n), float(t))
    valid = [(float(t), int(n)) for t, n in zip(rendered_times, rendered_numbers) if int(n) >= 0]
    out["rendered_rows"] = int(len(rendered_numbers))
    out["unreadable"] = int(len(rendered_numbers) - len(valid))
    known = [(t, n) for t, n in valid if n in capture]
    out["not_sent"] = len(valid) - len(known)
    first_render = {}
    for t, n in known:
        first_render.setdefault(n, t)
    out["rendered"] = len(first_render)
    # Numbers never sent are misreads, not steps back.
    backwards, last = 0, None
    for _, n in known:
        if last is not None and n < last:
            backwards += 1
        last = n
    out["backwards"] = backwards
    out["share_all"] = out["rendered"] / out["sent"] if out["sent"] else 0.0
    if first_render:
        lo, hi = min(first_render), max(first_render)
        window = [n for n in capture if lo <= n <= hi]
        out["share"] = len(first_render) / len(window) if window else 0.0
        g2g = np.array([first_render[n] - capture[n] for n in first_render])
        out["glass_to_glass_median_ms"] = float(np.median(g2g))
        out["glass_to_glass_p95_ms"] = float(np.percentile(g2g, 95))
    else:
        out["share"] = 0.0
    if rendered_psnr is not None and len(rendered_psnr):
        p = np.asarray(rendered_psnr, dtype=float)
        p = p[np.isfinite(p)]
        if len(p):
            out["psnr_mean_db"] = float(np.mean(p))
            out["psnr_min_db"] = float(np.min(p))
    return out


def received_frames_estimate(stats_rows, user):
    """Frames a user decoded, from its once-a-second received frame rate."""
    total = 0.0
    for row in stats_rows:
        if row.get("user", "").lower() != user:
            continue
        try:
            total += float(row.get("recv_fps") or 0)
        except ValueError:
            pass
    return int(round(total))


def timeline_figures(timeline, user):
    events = timeline.get(user, {})
    join = events.get("join")
    out = {}
    for name, event in (("join_ms", "joined"), ("first_audio_ms", "first_audio_decoded"),
                        ("first_video_ms", "first_video_decoded")):
        if join is not None and event in events:
            out[name] = events[event] - join
    return out


# ---------------------------------------------------------------------------
# The plot


def plot_stats(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    def series(user, column):
        t, v = [], []
        for row in rows:
            if row.get("user", "").lower() != user:
                continue
            try:
                t.append(float(row["t_s"]))
                v.append(float(row.get(column) or "nan"))
            except (KeyError, ValueError):
                continue
        return t, v

    fig, axes = plt.subplots(3, 1, figsize=(10, 9), sharex=True)
    for user, style in (("a", "-"), ("b", "--")):
        for column, colour in (("audio_send_kbps", "tab:blue"), ("audio_recv_kbps", "tab:cyan"),
                               ("video_send_kbps", "tab:red"), ("video_recv_kbps", "tab:orange")):
            t, v = series(user, column)
            axes[0].plot(t, v, style, color=colour, label="%s %s" % (user.upper(), column.replace("_kbps", "")))
        t, v = series(user, "loss_pct")
        axes[1].plot(t, v, style, color="tab:purple", label="%s loss" % user.upper())
        t, v = series(user, "jb_delay_ms")
        axes[2].plot(t, v, style, color="tab:green", label="%s jitter buffer" % user.upper())
    axes[0].set_ylabel("kbit/s")
    axes[1].set_ylabel("loss %")
    axes[2].set_ylabel("delay ms")
    axes[2].set_xlabel("call time s")
    for ax in axes:
        ax.grid(True, alpha=0.3)
        ax.legend(loc="upper right", fontsize=7, ncol=2)
    axes[0].set_title("Bitrate, loss and jitter-buffer delay of both users")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


# ---------------------------------------------------------------------------
# The whole folder


def analyse(folder, speech_dir=None, plot=True):
    """Every measure of the call in `folder`, as a dict; files that are missing are
    listed under "missing" and the measures that need them left out."""
    result = {"folder": os.path.abspath(folder), "missing": [], "errors": [],
              "speech": {}, "video": {}, "cpu": {}, "timeline": {}}
    missing = result["missing"]

    def have(name):
        if os.path.isfile(os.path.join(folder, name)):
            return True
        if name not in missing:
            missing.append(name)
        return False

    def path(name):
        return os.path.join(folder, name)

    timeline = {}
    if have("timeline.csv"):
        timeline = read_timeline(path("timeline.csv"))
    for user in USERS:
        result["timeline"][user] = timeline_figures(timeline, user)

    speech_dir = find_speech_dir(speech_dir)
    if speech_dir is None:
        result["errors"].append("no speech folder holds en_male_16k.wav (give --speech-dir)")
    for sender in USERS:
        receiver = OTHER[sender]
        key = "%s_to_%s" % (sender, receiver)
        received_name = "%s_received.wav" % receiver
        if speech_dir is None or not have(received_name):
            continue
        mic = os.path.join(speech_dir, MIC_FILES[sender])
        if not os.path.isfile(mic):
            result["errors"].append("%s: missing" % mic)
            continue
        try:
            sent_rate, sent = read_wav(mic)
            received_rate, received = read_wav(path(received_name))
        except (ValueError, EOFError, wave.Error) as e:
            result["errors"].append(str(e))
            continue
        m = speech_direction(sent, sent_rate, received, received_rate,
                             timeline.get(sender, {}).get("mic_start"),
                             timeline.get(receiver, {}).get("speaker_start"))
        m["received_rms_dbfs"] = (20 * math.log10(max(float(np.sqrt(np.mean(received ** 2))), 1e-9) / 32768)
                                  if len(received) else -math.inf)
        result["speech"][key] = m

    stats = []
    if have("stats.csv"):
        stats = read_csv_rows(path("stats.csv"))
    for sender in USERS:
        receiver = OTHER[sender]
        key = "%s_to_%s" % (sender, receiver)
        sent_name, rendered_name = "%s_sent_frames.csv" % sender, "%s_rendered_frames.csv" % receiver
        if not have(sent_name) or not have(rendered_name):
            continue
        st, sn, _ = read_frames(path(sent_name))
        rt, rn, rp = read_frames(path(rendered_name))
        v = video_direction(st, sn, rt, rn, rp)
        if stats:
            v["received"] = received_frames_estimate(stats, receiver)
        result["video"][key] = v

    for user in USERS:
        name = "%s_cpu.txt" % user
        if not have(name):
            continue
        try:
            utime, stime, seconds = read_cpu(path(name))
        except (ValueError, OSError) as e:
            result["errors"].append("%s: %s" % (name, e))
            continue
        result["cpu"][user] = {"utime_s": utime, "stime_s": stime, "call_seconds": seconds,
                               "cpu_per_call_second": (utime + stime) / seconds if seconds > 0 else math.nan}

    if plot and stats:
        try:
            plot_stats(stats, path("call.png"))
            result["plot"] = path("call.png")
        except Exception as e:  # the figures stand without the picture
            result["errors"].append("call.png: %s" % e)
    return result


def _f(value, fmt="%.1f"):
    return fmt % value if isinstance(value, (int, float)) and math.isfinite(value) else "-"


def summary_text(result):
    lines = ["call in %s" % result["folder"]]
    for name in result["missing"]:
        lines.append("missing: %s" % name)
    for error in result["errors"]:
        lines.append("error: %s" % error)
    for key, m in sorted(result["speech"].items()):
        who = key.replace("_to_", " -> ").upper()
        if "error" in m:
            lines.append("speech %s: %s" % (who, m["error"]))
            continue
        lines.append("speech %s: mouth-to-ear %s ms%s, envelope correlation %s, LSD %s dB, "
                     "longest gap %s ms, received %s dBFS" % (
                         who, _f(m["mouth_to_ear_ms"]),
                         (" (files' offset)" if not m["on_timeline"] else "") +
                         (" (the files match far better outside the search: check the timeline)"
                          if m["outside_search"] else ""),
                         _f(m["envelope_correlation"], "%.3f"), _f(m["lsd_db"], "%.2f"),
                         _f(m["longest_gap_ms"], "%.0f"), _f(m["received_rms_dbfs"])))
    for key, v in sorted(result["video"].items()):
        who = key.replace("_to_", " -> ").upper()
        lines.append("video %s: %d sent, %s received, %d rendered (%s %% of those sent while it ran, %s %% of all), "
                     "%d backwards, %d unreadable, glass-to-glass median %s ms, p95 %s ms%s" % (
                         who, v["sent"], v.get("received", "-"), v["rendered"], _f(100 * v["share"]),
                         _f(100 * v["share_all"]), v["backwards"], v["unreadable"],
                         _f(v.get("glass_to_glass_median_ms", math.nan)),
                         _f(v.get("glass_to_glass_p95_ms", math.nan)),
                         (", PSNR mean %s dB min %s dB" % (_f(v["psnr_mean_db"]), _f(v["psnr_min_db"])))
                         if "psnr_mean_db" in v else ""))
    for user, c in sorted(result["cpu"].items()):
        lines.append("cpu %s: %s s user + %s s system over %s s: %s CPU seconds per call-second" % (
            user.upper(), _f(c["utime_s"], "%.2f"), _f(c["stime_s"], "%.2f"), _f(c["call_seconds"], "%.2f"),
            _f(c["cpu_per_call_second"], "%.3f")))
    for user, t in sorted(result["timeline"].items()):
        if t:
            lines.append("timeline %s: joined after %s ms, first audio decoded after %s ms, first video after %s ms" % (
                user.upper(), _f(t.get("join_ms", math.nan), "%.0f"), _f(t.get("first_audio_ms", math.nan), "%.0f"),
                _f(t.get("first_video_ms", math.nan), "%.0f")))
    return "\n".join(lines) + "\n"


def _json_safe(value):
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {k: _json_safe(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_json_safe(v) for v in value]
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(description="Measures of one demo call from its output folder.")
    parser.add_argument("folder")
    parser.add_argument("--speech-dir", help="the folder of en_male_16k.wav and en_female_16k.wav")
    parser.add_argument("--json", action="store_true", help="print the measures as JSON")
    parser.add_argument("--no-plot", action="store_true", help="write no call.png")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.folder):
        print("analyse_call: %s is not a folder" % args.folder, file=sys.stderr)
        return 2
    result = analyse(args.folder, args.speech_dir, plot=not args.no_plot)
    text = summary_text(result)
    with open(os.path.join(args.folder, "summary.txt"), "w") as f:
        f.write(text)
    safe = _json_safe(result)
    with open(os.path.join(args.folder, "summary.json"), "w") as f:
        json.dump(safe, f, indent=1, sort_keys=True)
    if args.json:
        print(json.dumps(safe, indent=1, sort_keys=True))
    else:
        sys.stdout.write(text)
    for name in result["missing"]:
        print("analyse_call: %s missing in %s" % (name, args.folder), file=sys.stderr)
    return 1 if result["missing"] else 0


if __name__ == "__main__":
    sys.exit(main())
