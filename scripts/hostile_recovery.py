#!/usr/bin/python3
"""How fast a call comes back from a hostile member's attack.

    /usr/bin/python3 scripts/hostile_recovery.py [--build DIR] [--kinds K,...] [--attack-ms MS] [--flood-ms MS]
    /usr/bin/python3 scripts/hostile_recovery.py measure CALL_DIR --attack START_MS END_MS [--speech-dir DIR]

Without "measure" it runs the whole-call tests of plugin/end_to_end/tests/hostile_call_test.cc
(end_to_end_tests --gtest_filter=Attacks/HostileCall.*) with the long programme: every kind for
--attack-ms (default 15000) at 200 packets a second, the flood for --flood-ms (default 10000) at
10 000, and prints each kind's recovery time per direction.

"measure" reads a kept call's folder (the files the demo's analysis reads: each user's frames
files, events and received WAV) and the attack's start and end on the monotonic clock, and
prints JSON: per direction (a_to_b: what b received of a), the figures of every WINDOW_MS
window after the attack (frames rendered a second, glass-to-glass median, audio mouth-to-ear
median, share of the captured frames rendered) and those of the honest call over the BEFORE_MS
before it (see before_figures), speech_before and speech_after: the received speech over the BEFORE_MS before the attack and over
the attack and the SPEECH_AFTER_MS after it (the longest silence inside the sender's speech, the
received level against the sent one in dB, the samples at full scale; see speech_figures); and
recovery_ms: the first time after the attack's end whose window holds the goals (frame rate at least 90 % of
before, glass-to-glass and audio delay no more than 20 % (and 60 ms) over before, or the
glass-to-glass no more than 60 ms over the window's audio delay (lip sync), the share
within 10 points of before) and from which the rest of the call taken together holds them too; "recovered" false when no such time came before the call's end.

A window whose audio ran another codec than the call before the attack (the tactics move both
users to ZUBE and the poor-device rows when the system monitor grades the CPU poor, on a busy
machine, and a poor grade stays for the rest of the call) is held against the figures before
raised by what the new rows add to the delay floor (the analysis' delay budget): the call's own
rules moved it, not the attack.
"""

import argparse
import json
import os
import re
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "demo"))
import analyse_call as ac  # noqa: E402

BEFORE_MS = 12000
WINDOW_MS = 3000
STEP_MS = 500
# The goals against the figures before the attack.
RATE_SHARE = 0.9
DELAY_SHARE = 0.2
# Delays are read to a frame's or a window's grain: a delay within this of
# its figure before holds whatever the share says.
DELAY_FLOOR_MS = 60.0
SHARE_POINTS = 0.10
LEAVE_MS = 4000
# The received speech is measured over the attack and this long after it (the
# level a forged datagram raised stayed up for 13 s after the attack).
SPEECH_AFTER_MS = 13000
# The reported delay against the mouth-to-ear it stands for (reported_truth).
REPORT_MS = 2000
# A statistics row (one a second) shows the newest report, which comes every
# REPORT_MS: the row between two reports repeats the last, so it can be up to
# REPORT_MS old. The measured pieces come every PIECE_MS.
REPORT_AGE_MS = REPORT_MS
PIECE_MS = 250
STEADY_MS = 4000
STEADY_SHARE = 1.3


def events(folder, user):
    out = {}
    for row in ac.read_csv_rows(os.path.join(folder, user + "_events.csv")):
        try:
            out.setdefault(row.get("event", ""), float(row.get("monotonic_ms", "")))
        except ValueError:
            continue
    return out


def codec_times(folder, receiver):
    """[(monotonic ms, codec)] of the audio the receiver got, one per row of its statistics
    (the analysis tells the codecs apart by the rate)."""
    start = events(folder, receiver).get("record_start")
    path = os.path.join(folder, receiver + "_stats.csv")
    if start is None or not os.path.isfile(path):
        return []
    out = []
    for s in ac.codec_stretches(ac.read_stats_rows(path), "", receiver):
        for i in range(s["rows"]):
            # A stretch's rows come once a second from its first.
            out.append((start + (s["from_s"] + i) * 1000.0, s["codec"]))
    return out


def codec_over(times, lo, hi):
    """The codec of most rows in [lo, hi) (one row's rate can dip below the split, a
    second's audio short of its packets); None without rows there."""
    counts = {}
    for at, c in times:
        if lo <= at < hi:
            counts[c] = counts.get(c, 0) + 1
    return max(counts, key=counts.get) if counts else None


def raised(before, codec_then, codec_now):
    """|before| for a window run on codec_now by a call that ran codec_then before the
    attack: its delays raised by what the new rows add to the floor. Only a rise: the
    poor-device grade stays once given, so a lower floor later is a misread rate."""
    if codec_then is None or codec_now is None or codec_now == codec_then:
        return before
    step = ac.delay_floor(codec=codec_now)["floor_ms"] - ac.delay_floor(codec=codec_then)["floor_ms"]
    if step <= 0:
        return before
    out = dict(before, codec=codec_now, codec_before=codec_then, floor_step_ms=step)
    for key in ("g2g_ms", "audio_ms"):
        if out[key] is not None:
            out[key] += step
    return out


def video_points(folder, sender, receiver):
    """(render times, glass-to-glass of each first render, capture times of the sent frames,
    numbers sent, numbers rendered by their first render) of one direction."""
    st, sn, _ = ac.read_frames(os.path.join(folder, sender + "_sent_frames.csv"))
    rt, rn, _ = ac.read_frames(os.path.join(folder, receiver + "_rendered_frames.csv"))
    capture = {}
    for t, n in zip(st, sn):
        capture.setdefault(int(n), float(t))
    first = {}
    for t, n in zip(rt, rn):
        if int(n) in capture:
            first.setdefault(int(n), float(t))
    times = np.array(sorted(first.values()))
    g2g = np.array([first[n] - capture[n] for n in sorted(first, key=first.get)])
    return times, g2g, capture, first


def speech_of(folder, sender, receiver, speech_dir):
    """What the sender's microphone played and what the receiver's speaker played, at
    the microphone's rate, with the delay track between them: (rate, sent, received,
    base, track, mic_start ms); None without the files. received[n + lag] ~ sent[n], lag
    a piece's; base the lag of no delay (the two devices' starts)."""
    sev, rev = events(folder, sender), events(folder, receiver)
    wav = os.path.join(folder, receiver + "_speaker.wav")
    if not os.path.isfile(wav):
        wav = os.path.join(folder, receiver + "_received.wav")
    mic = os.path.join(speech_dir, ac.MIC_FILES[sender])
    if "mic_start" not in sev or "speaker_start" not in rev or not os.path.isfile(wav):
        return None
    rate, sent = ac.read_wav(mic)
    rrate, received = ac.read_wav(wav)
    received = ac.to_rate(received, rrate, rate)
    base = (sev["mic_start"] - rev["speaker_start"]) * rate / 1000.0
    lo = int(base - ac.SEARCH_BEFORE_MS * rate / 1000)
    hi = int(base + 4000 * rate / 1000)
    sent = ac.virtual_mic_played(sent, rate, sev["mic_start"], sev.get("leave"), len(received) / rate)
    track = ac.delay_track(sent, received, rate, lo, hi)
    return rate, sent, received, base, track, sev["mic_start"]


def audio_points(folder, sender, receiver, speech_dir):
    """(mouth times on the monotonic clock, mouth-to-ear ms) of each measured piece of one direction."""
    return audio_points_of(speech_of(folder, sender, receiver, speech_dir))


def audio_points_of(speech):
    """audio_points of speech_of's answer."""
    if speech is None:
        return np.array([]), np.array([])
    rate, _, _, base, track, mic_start = speech
    times, delays = [], []
    for p in track:
        if not p["measured"]:
            continue
        times.append(mic_start + (p["start"] + p["end"]) / 2.0 * 1000.0 / rate)
        delays.append((p["lag"] - base) * 1000.0 / rate)
    return np.array(times), np.array(delays)


def speech_figures(speech, lo, hi):
    """Over the sender's mouth times [lo, hi): the longest silence the receiver played
    inside the sender's speech (ms; the analysis' gap measure), the received level
    against the sent one over the frames the sender spoke (dB), and the received
    samples at full scale. Each sent sample is set beside the received one at the lag
    of the track's piece it lies in (a replay moves the delay by seconds)."""
    rate, sent, received, _, track, mic_start = speech
    a = max(0, int((lo - mic_start) * rate / 1000.0))
    b = min(len(sent), int((hi - mic_start) * rate / 1000.0))
    if not track or b - a < rate // 10:
        return None
    centres = np.array([(p["start"] + p["end"]) / 2.0 for p in track])
    lags = np.array([float(p["lag"]) for p in track])
    at = np.arange(a, b)
    where = at + np.round(np.interp(at, centres, lags)).astype(int)
    keep = (where >= 0) & (where < len(received))
    if np.count_nonzero(keep) < rate // 10:
        return None
    x, y = sent[at[keep]], received[where[keep]]
    gap = ac.gap_figures(x, y, 0, rate)["longest_gap_ms"]
    frame = int(rate * ac.ENVELOPE_FRAME_MS / 1000)
    ex, ey = ac.frame_rms(x, frame), ac.frame_rms(y, frame)
    spoke = ex >= ex.max() * 10 ** (-ac.SPEECH_DB / 20) if len(ex) and ex.max() > 0 else np.zeros(len(ex), bool)
    if not np.any(spoke):
        return {"silence_in_speech_ms": gap, "level_db": None, "clipped": int(np.count_nonzero(np.abs(y) >= 32767))}
    level = 10 * np.log10(max(np.sum(ey[spoke] ** 2), 1e-9) / np.sum(ex[spoke] ** 2))
    return {"silence_in_speech_ms": gap, "level_db": round(float(level), 2),
            "clipped": int(np.count_nonzero(np.abs(y) >= 32767))}


def reported_points(folder, receiver):
    """(times on the monotonic clock, ms) of the network and jitter-buffer delay the
    receiver's engine reported, one per statistics row that carries it."""
    start = events(folder, receiver).get("record_start")
    path = os.path.join(folder, receiver + "_stats.csv")
    times, values = [], []
    if start is not None and os.path.isfile(path):
        for row in ac.read_stats_rows(path):
            try:
                t, v = float(row.get("t_s", "")), float(row.get("jb_delay_ms", ""))
            except ValueError:
                continue
            times.append(start + t * 1000.0)
            values.append(v)
    return np.array(times), np.array(values)


def reported_truth(reported, audio, lo, hi):
    """The reports of [lo, hi) beside the mouth-to-ear they stand for: each row shows the
    newest report, which covers the 2 s before it and may be 2 s old, so it is held
    against the median of the pieces measured in the REPORT_MS span, ending up to
    REPORT_AGE_MS before the row, that it fits best, where the delay held steady over the
    STEADY_MS before the row (a buffer stepping between targets inside a report's span has
    no one figure). {compared, misses: [[ms, reported, truth]], worst: the largest
    |reported - truth| / truth}."""
    rt, rv = reported
    at, ad = audio
    compared, misses, worst = 0, [], 0.0
    for t, v in zip(rt, rv):
        if not lo <= t < hi:
            continue
        # The report is of the audio that arrived in its span, which left the
        # sender's mouth a network's transit earlier (tens of ms here): the
        # pieces' times are the mouth's.
        span = ad[(at >= t - STEADY_MS) & (at < t)]
        if len(span) == 0 or span.max() > STEADY_SHARE * span.min():
            continue
        # The report's own span ends somewhere in the REPORT_AGE_MS before the row:
        # it is held against the one of those spans it fits best (beside a fall of the
        # delay, a flush at a codec change, the spans' medians differ by a fifth).
        truths = []
        for age in np.arange(0.0, REPORT_AGE_MS + 1.0, PIECE_MS):
            near = ad[(at >= t - age - REPORT_MS) & (at < t - age)]
            median = float(np.median(near)) if len(near) else 0.0
            if median > 0:
                truths.append(median)
        if not truths:
            continue  # no delay measured (the track reads 0 where it lost the speech)
        truth = min(truths, key=lambda x: abs(v - x) / x)
        compared += 1
        off = abs(v - truth) / truth
        worst = max(worst, off)
        if off > DELAY_SHARE:
            misses.append([round(t - lo), round(float(v)), round(truth)])
    return {"compared": compared, "misses": misses, "worst": round(worst, 3)}


def reported_most(reported, lo, hi):
    """The largest delay the receiver's engine reported in [lo, hi) (ms), or None."""
    rt, rv = reported
    inside = rv[(rt >= lo) & (rt < hi)]
    return round(float(inside.max())) if len(inside) else None


def figures(video, audio, lo, hi):
    times, g2g, capture, first = video
    at, ad = audio
    inside = (times >= lo) & (times < hi)
    captured = [n for n, t in capture.items() if lo - 1000 <= t < hi - 1000]
    rendered = [n for n in captured if n in first]
    a = (at >= lo) & (at < hi)
    return {
        "fps": float(np.count_nonzero(inside)) * 1000.0 / (hi - lo),
        "g2g_ms": float(np.median(g2g[inside])) if np.any(inside) else None,
        "audio_ms": float(np.median(ad[a])) if np.any(a) else None,
        "share": len(rendered) / len(captured) if captured else None,
    }


def before_figures(video, audio, start):
    """The honest call's figures before the attack, from its WINDOW_MS windows over the
    BEFORE_MS before it: the median frame rate and share, and the highest delays (a call's
    audio delay moves by itself, its jitter buffer stepping between targets, and the
    video's follows it: the attack must leave them where the honest call had them)."""
    windows = [figures(video, audio, t, t + WINDOW_MS)
               for t in range(int(start - BEFORE_MS), int(start - WINDOW_MS) + 1, STEP_MS)]
    out = {}
    for key, pick in (("fps", np.median), ("share", np.median), ("g2g_ms", np.max), ("audio_ms", np.max)):
        values = [w[key] for w in windows if w[key] is not None]
        out[key] = float(pick(values)) if values else None
    return out


def settled(before, other):
    """|before| of a direction whose audio was still below the floor the call's own rules
    set (the video-mode tactic's minimum playout delay not yet in force there: the
    analysis' delay budget says so of such a direction). It rises to the call's settled
    level whenever its jitter buffer next moves, attack or not: that of the other
    direction (the same rules on the same machine) when that one is above the floor,
    else the floor; the video, kept in step with the audio, rises with it."""
    floor = ac.delay_floor()["floor_ms"]
    out = dict(before, audio_floor_ms=floor)
    if before["audio_ms"] is None or before["audio_ms"] >= floor:
        return out
    level = other["audio_ms"] if other["audio_ms"] is not None and other["audio_ms"] >= floor else floor
    if out["g2g_ms"] is not None:
        out["g2g_ms"] += level - before["audio_ms"]
    out["audio_ms"] = level
    out["unsettled_audio_ms"] = before["audio_ms"]
    return out


def holds(before, now):
    """Why a window misses the goals against the figures before; None when it holds them."""
    if now["fps"] < RATE_SHARE * before["fps"]:
        return "frame rate %.1f against %.1f before" % (now["fps"], before["fps"])
    for key, what in (("g2g_ms", "glass-to-glass"), ("audio_ms", "audio delay")):
        if before[key] is None:
            continue
        if now[key] is None:
            if key == "audio_ms":
                continue  # the sender was silent in the window: nothing to hold
            return "no %s" % what
        # Lower than before is no harm: a call still settling at the attack
        # (the video's delay following the audio's) only rises.
        limit = before[key] + max(DELAY_SHARE * before[key], DELAY_FLOOR_MS)
        if key == "g2g_ms" and now["audio_ms"] is not None:
            # Video drawn no later than the audio it goes with is what lip sync
            # asks: a video still behind the audio before the attack (the sync
            # module lifts it over 20-30 s, longer on a busy machine) may rise
            # up to the audio's delay, which holds its own goal.
            limit = max(limit, now["audio_ms"] + DELAY_FLOOR_MS)
        if now[key] > limit:
            return "%s %.0f ms against %.0f before" % (what, now[key], before[key])
    if before["share"] is not None and (now["share"] is None or now["share"] < before["share"] - SHARE_POINTS):
        return "rendered share %s against %.2f before" % (
            "none" if now["share"] is None else "%.2f" % now["share"], before["share"])
    return None


def measure(folder, start, end, speech_dir=None):
    speech_dir = ac.find_speech_dir(speech_dir)
    out = {"attack_ms": end - start}
    points, befores, speeches = {}, {}, {}
    for sender, receiver in (("a", "b"), ("b", "a")):
        video = video_points(folder, sender, receiver)
        speech = speech_of(folder, sender, receiver, speech_dir) if speech_dir else None
        speeches[sender] = speech
        audio = audio_points_of(speech)
        points[sender] = (video, audio)
        befores[sender] = before_figures(video, audio, start)
    for sender, receiver in (("a", "b"), ("b", "a")):
        video, audio = points[sender]
        before = settled(befores[sender], befores[receiver])
        codecs = codec_times(folder, receiver)
        then = codec_over(codecs, start - BEFORE_MS, start)
        # Frames captured in the last seconds before a leave are never drawn:
        # the windows stop short of the first leave by more than a frame's delay.
        last = min(events(folder, receiver).get("leave", end), events(folder, sender).get("leave", end)) - LEAVE_MS
        # Back at t: the window from t holds the goals and so does the whole rest of
        # the call taken together (a loaded machine drops a frame here and there in an
        # honest call too: one short window later on is no relapse).
        windows, recovery, why = [], None, "the call ended before a window after the attack"
        t = end
        while t + WINDOW_MS <= last:
            f = figures(video, audio, t, t + WINDOW_MS)
            held = raised(before, then, codec_over(codecs, t, t + WINDOW_MS))
            miss = holds(held, f)
            f["from_ms"] = t - end
            f["miss"] = miss
            if held is not before:
                f["codec"] = held["codec"]
            windows.append(f)
            rest = holds(raised(before, then, codec_over(codecs, t, last)), figures(video, audio, t, last)) if miss is None else miss
            if rest is None and recovery is None:
                recovery = t - end
            elif rest is not None and recovery is None:
                why = rest
            t += STEP_MS
        during = figures(video, audio, start, end)
        reported = reported_points(folder, receiver)
        speech = speeches[sender]
        speech_before = speech_after = None
        if speech is not None:
            # The level, the silences inside speech and the clipping before
            # against the attack and after it.
            speech_before = speech_figures(speech, start - BEFORE_MS, start)
            speech_after = speech_figures(speech, start, min(end + SPEECH_AFTER_MS, last))
        out[sender + "_to_" + receiver] = {
            "before": before, "during": during, "windows": windows, "recovered": recovery is not None,
            "recovery_ms": recovery, "why": None if recovery is not None else why,
            "codec_before": then, "codec_after": codec_over(codecs, end, last),
            "reported_before": reported_truth(reported, audio, start - BEFORE_MS, start),
            "reported_during": reported_truth(reported, audio, start, end),
            "reported_after": reported_truth(reported, audio, end, last + LEAVE_MS),
            "reported_most_before_ms": reported_most(reported, start - BEFORE_MS, start),
            "reported_most_ms": reported_most(reported, start, last + LEAVE_MS),
            "speech_before": speech_before, "speech_after": speech_after}
    return out


def run_all(args):
    binary = os.path.join(args.build, "plugin", "end_to_end", "end_to_end_tests")
    if not os.path.isfile(binary):
        print("no %s: build end_to_end_tests first" % binary)
        return 2
    kinds = args.kinds.split(",")
    rows, truth = [], []
    for kind in kinds:
        env = dict(os.environ, KOLVANE_HOSTILE_ATTACK_MS=str(args.flood_ms if kind == "Flood" else args.attack_ms))
        p = subprocess.run([binary, "--gtest_filter=Attacks/HostileCall.CallRecoversWithinFiveSeconds/" + kind],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        text = p.stdout
        start = text.find("{\n")
        result = None
        if start >= 0:
            depth, stop = 0, start
            for i in range(start, len(text)):
                depth += {"{": 1, "}": -1}.get(text[i], 0)
                if depth == 0:
                    stop = i + 1
                    break
            try:
                result = json.loads(text[start:stop])
            except ValueError:
                result = None
        if result is None:
            tail = "\n".join(text.splitlines()[-15:])
            rows.append((kind, None, None, "no measure:\n" + tail))
            continue
        for d in ("a_to_b", "b_to_a"):
            r = result[d]
            rows.append((kind, d, r["recovery_ms"], r["why"] or "", r["before"], r["during"]))
            truth.append((kind, d) + tuple(r.get("reported_" + k) for k in ("before", "during", "after")))
        sent = re.findall(r"hostile: sent .*", text)
        if sent:
            print("%s: %s" % (kind, sent[-1]))
        # Each miss with its figures, and the test's own verdict (it holds
        # only reports over the measured, and its recovery bound).
        for line in re.findall(r".*\[ms after the span's start, reported, measured\].*", text):
            print(line)
        print("%s: the test %s" % (kind, "passed" if p.returncode == 0 else "failed (exit %d)" % p.returncode))
    print("%-18s %-7s %12s  %s" % ("attack", "dir", "recovery", "before -> during (fps, g2g ms, audio ms, share)"))
    for row in rows:
        if row[1] is None:
            print("%-18s %s" % (row[0], row[3]))
            continue
        kind, d, ms, why, before, during = row

        def f(x):
            return "%s/%s/%s/%s" % tuple("-" if x[k] is None else "%.2f" % x[k] if k == "share" else "%.0f" % x[k]
                                         for k in ("fps", "g2g_ms", "audio_ms", "share"))

        print("%-18s %-7s %12s  %s -> %s %s" % (kind, d, "never" if ms is None else "%.1f s" % (ms / 1000.0),
                                                f(before), f(during), why))
    print()
    print("the reported delay beside the mouth-to-ear it stands for (reports compared, "
          "the worst |reported - measured| / measured, misses over %d %%)" % round(DELAY_SHARE * 100))
    print("%-18s %-7s %-22s %-22s %-22s" % ("attack", "dir", "before", "during", "after"))
    for row in truth:
        cells = ["-" if c is None else "%d, %.0f %%, %d" % (c["compared"], 100 * c["worst"], len(c["misses"]))
                 for c in row[2:]]
        print("%-18s %-7s %-22s %-22s %-22s" % ((row[0], row[1]) + tuple(cells)))
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] == "measure":
        ap = argparse.ArgumentParser(prog="hostile_recovery.py measure")
        ap.add_argument("folder")
        ap.add_argument("--attack", nargs=2, type=float, required=True, metavar=("START_MS", "END_MS"))
        ap.add_argument("--speech-dir")
        a = ap.parse_args(argv[1:])
        print(json.dumps(measure(a.folder, a.attack[0], a.attack[1], a.speech_dir), indent=1))
        return 0
    ap = argparse.ArgumentParser(prog="hostile_recovery.py")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--kinds", default="AudioGarbage,VideoGarbage,RtcpGarbage,Mix,Flood,SpoofedDatagrams,SpoofedFlood,"
                                       "Replay50x,Replay1x,Phantoms,PongsNamingPhantoms,PongsHoldingABlock,"
                                       "PongsFillingTheNames,PongsOfZeroPingTime,ReplayDuringCuts,ForgedCopies")
    ap.add_argument("--attack-ms", type=int, default=15000)
    ap.add_argument("--flood-ms", type=int, default=10000)
    return run_all(ap.parse_args(argv))


if __name__ == "__main__":
    sys.exit(main())
