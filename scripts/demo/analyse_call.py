#!/usr/bin/python3
"""Measures of one demo call, from the files the demo writes to its folder.

    /usr/bin/python3 scripts/demo/analyse_call.py OUT_DIR [--speech-dir DIR] [--json] [--no-plot] [--verdict]

Reads, in OUT_DIR:
  a_received.wav, b_received.wav   what each user's speaker played (16-bit PCM)
  a_sent.wav, b_sent.wav           (optional) what a user's real microphone heard; without
                                   it the file its virtual microphone played is the sent speech
  timeline.csv                     user,event,monotonic_ms (join, joined, mic_start,
                                   speaker_start, first_audio_decoded,
                                   first_video_decoded, leave)
  a_sent_frames.csv, b_sent_frames.csv           monotonic_ms,frame_number
  a_rendered_frames.csv, b_rendered_frames.csv   monotonic_ms,frame_number,psnr_db
  stats.csv                        t_s,user,state,audio_send_kbps,audio_recv_kbps,
                                   video_send_kbps,video_recv_kbps,loss_pct,jb_delay_ms,
                                   recv_fps,recv_width,recv_height,quality
  a_cpu.txt, b_cpu.txt             utime_s stime_s call_seconds
  a_cpu_threads.txt, b_cpu_threads.txt  (optional) host_main_s rasteriser_s engine_s
                                   call_seconds: the host's CPU apart from its engine's
  settings.json                    the call's settings and impairments, as the demo ran it
                                   (optional: the summary opens with them)

User A's microphone plays en_male_16k.wav, B's en_female_16k.wav, from --speech-dir,
else $KOLVANE_SPEECH_DIR, the shared folder beside the clone, or build/test-data/speech
(the set `./run setup` makes). Writes call.png (bitrates, loss and jitter-buffer delay
over time), summary.txt and summary.json to OUT_DIR and prints the summary (the JSON with
--json). Exits 1 when a file is missing (what the others allow is still measured), 2
when OUT_DIR is not a folder. With --verdict it ends with the verdict line (see
verdict()) and exits 3 when a direction fell short.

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
# The summary says where each silence inside speech of at least this is (the
# longest a call may play without one being heard as a dropout).
GAP_LIST_MS = 60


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


# The columns of the statistics rows: kolvane_host writes NAME_stats.csv without
# a header, the demo's stats.csv carries this one.
STATS_COLUMNS = ["t_s", "user", "state", "audio_send_kbps", "audio_recv_kbps", "video_send_kbps",
                 "video_recv_kbps", "loss_pct", "jb_delay_ms", "recv_fps", "recv_width", "recv_height", "quality"]


def read_stats_rows(path):
    """The statistics rows of a stats.csv (its header first) or of a host's NAME_stats.csv
    (no header), as dicts by STATS_COLUMNS."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    if rows and rows[0] and rows[0][0].strip() == "t_s":
        rows = rows[1:]
    return [{k: v.strip() for k, v in zip(STATS_COLUMNS, row)} for row in rows]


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
    floor = max(R.max() * 1e-6, 1e-12)
    active = energy >= energy.max() * 1e-4
    if not active.any():
        return math.inf
    d = 10 * np.log10(np.maximum(R[active], floor)) - 10 * np.log10(np.maximum(O[active], floor))
    return float(np.mean(np.sqrt(np.mean(d * d, axis=1))))


def gap_figures(sent, received, lag, rate, frame_ms=GAP_FRAME_MS, speech_db=SPEECH_DB,
                silence_db=SILENCE_DB, skip_at=()):
    """The silences in the received speech while the sender spoke, over runs of silent
    received frames: longest_gap_ms, the longest run measured from its first to its last
    frame in which the sender spoke (a pause of the sender inside a dropout still
    counts), and longest_missing_speech_ms, the most of the sender's speech frames that
    one run swallowed (a run that only clips the quiet end of one word and the start of
    the next after a pause is long by the first and short by the second). Runs that
    reach a sample of skip_at (of the aligned parts) are left out: they are measured
    apart. gaps lists every such run: {at_ms (where its first spoken frame is, in ms
    of sent from its start, or of the aligned parts), ms, speech_ms}."""
    a, b = aligned(sent, received, lag)
    frame = int(rate * frame_ms / 1000)
    ea, eb = frame_rms(a, frame), frame_rms(b, frame)
    out = {"longest_gap_ms": 0.0, "longest_missing_speech_ms": 0.0, "gaps": []}
    if len(ea) == 0 or ea.max() <= 0:
        return out
    # Where the aligned parts begin in sent (a received file that starts late leaves
    # out the head of sent).
    first_ms = max(0, -lag) * 1000.0 / rate
    spoke = ea >= ea.max() * 10 ** (-speech_db / 20)
    silent = eb < max(eb.max(), 1.0) * 10 ** (-silence_db / 20)
    longest, missing, i = 0, 0, 0
    while i < len(silent):
        if not silent[i]:
            i += 1
            continue
        j = i
        while j < len(silent) and silent[j]:
            j += 1
        where = np.nonzero(spoke[i:j])[0]
        skipped = any(i - 1 <= at // frame <= j for at in skip_at)
        if len(where) and not skipped:
            longest = max(longest, int(where[-1] - where[0] + 1))
            missing = max(missing, len(where))
            out["gaps"].append({"at_ms": first_ms + float((i + where[0]) * frame_ms),
                                "ms": float((where[-1] - where[0] + 1) * frame_ms),
                                "speech_ms": float(len(where) * frame_ms)})
        i = j
    out["longest_gap_ms"] = float(longest * frame_ms)
    out["longest_missing_speech_ms"] = float(missing * frame_ms)
    return out


def longest_gap_ms(sent, received, lag, rate, frame_ms=GAP_FRAME_MS, speech_db=SPEECH_DB,
                   silence_db=SILENCE_DB, skip_at=()):
    """gap_figures' longest_gap_ms."""
    return gap_figures(sent, received, lag, rate, frame_ms, speech_db, silence_db, skip_at)["longest_gap_ms"]


def level_figures(sent, received, rate, frame_ms=ENVELOPE_FRAME_MS, piece_s=1.0):
    """How the received level follows the sent one second by second, aligned parts:
    the median of the per-second envelope correlations and the range of the per-second
    gain in dB (over seconds where the sender spoke). A sender's gain control that
    raises its level mid-call lowers the whole call's envelope correlation while each
    second still matches."""
    frame = int(rate * frame_ms / 1000)
    ea, eb = frame_rms(sent, frame), frame_rms(received, frame)
    per = int(piece_s * 1000 / frame_ms)
    corr, gain = [], []
    for k in range(0, len(ea) - per + 1, per):
        x, y = ea[k:k + per], eb[k:k + per]
        if np.std(x) == 0 or np.std(y) == 0 or x.max() < ea.max() * 10 ** (-SPEECH_DB / 20):
            continue
        corr.append(float(np.corrcoef(x, y)[0, 1]))
        gain.append(20 * math.log10(max(float(np.sqrt(np.mean(y * y))), 1e-9) /
                                    max(float(np.sqrt(np.mean(x * x))), 1e-9)))
    if not corr:
        return {}
    return {"envelope_correlation_per_second_median": float(np.median(corr)),
            "gain_min_db": float(min(gain)), "gain_max_db": float(max(gain))}


# ---------------------------------------------------------------------------
# The delay over the call
#
# A receiver's playout delay is not one figure for the whole call: its jitter
# buffer starts at one minimum and steps to another when the peer's packing
# arrives, and it stretches or shortens its output as it goes. So the delay is
# tracked window by window (envelope cross-correlation, chained so that the
# delay only steps where the speech says so), and the speech is measured with
# each stretch at its own delay. What the receiver played around a step (the
# buffer filling up or draining) belongs to no stretch: it is measured apart.

TRACK_WINDOW_MS = 1000
TRACK_HOP_MS = 250
TRACK_CANDIDATES = 5
# A delay change beyond this between two windows is a step; below it the
# buffer's own stretching, followed as it goes.
STEP_MS = 20
# What a change of delay costs the chained search, in correlation: a step of
# FULL_STEP_MS or more must buy more than STEP_PENALTY over its windows to be
# taken, a smaller one (the buffer stretching its output) its share of it.
STEP_PENALTY = 0.5
FULL_STEP_MS = 100
# A window counts when the sender spoke in this share of its 10 ms frames.
TRACK_SPEECH_SHARE = 0.2
# A window's lag is taken only where its envelopes match at least this well (the
# received file ending inside the window, a stretch of concealment).
TRACK_MIN_CORR = 0.5
SHORTEST_STRETCH = 4
REFINE_MS = 3


def fine_envelope(x, rate):
    """The amplitude envelope at 1 kHz: RMS over 8 ms, one value a millisecond."""
    block = rate // 1000
    n = len(x) // block
    if n == 0:
        return np.zeros(0)
    p = np.mean(x[:n * block].reshape(n, block) ** 2, axis=1)
    p = np.convolve(p, np.ones(8) / 8, mode="same")
    return np.sqrt(np.maximum(p, 0))


def normalised_xcorr(piece, longer):
    """Pearson correlation of piece with every window of len(piece) in longer."""
    w = len(piece)
    if w < 2 or len(longer) < w:
        return np.zeros(0)
    p = piece - piece.mean()
    pn = math.sqrt(float(np.dot(p, p)))
    num = signal.correlate(longer, p, mode="valid", method="fft")
    c1 = np.concatenate([[0.0], np.cumsum(longer)])
    c2 = np.concatenate([[0.0], np.cumsum(longer * longer)])
    s1 = c1[w:] - c1[:-w]
    s2 = c2[w:] - c2[:-w]
    var = np.maximum(s2 - s1 * s1 / w, 0)
    den = np.sqrt(var) * pn
    out = np.zeros(len(num))
    ok = den > 1e-9 * max(pn, 1e-9)
    out[ok] = num[ok] / den[ok]
    return out


def _spoke_frames(sent, rate, frame_ms=GAP_FRAME_MS, speech_db=SPEECH_DB):
    e = frame_rms(sent, int(rate * frame_ms / 1000))
    if len(e) == 0 or e.max() <= 0:
        return np.zeros(len(e), dtype=bool)
    return e >= e.max() * 10 ** (-speech_db / 20)


# A rise is checked in pieces of this length of what the receiver played in its span,
# against the sender from this much before the old delay (not below the search) to
# a little after it.
RISE_PIECE_MS = 300
RISE_SEARCH_BEFORE_MS = 600
RISE_SEARCH_AFTER_MS = 50


def _rise_was_played_by_the_sender(es, er, start_ms, before, after, lowest):
    """Whether the receiver, in the span a rise of the delay from before to after (ms) at
    sent millisecond start_ms puts in, played the sender's speech at the old delay or
    below it, down to lowest (envelopes es, er at 1 kHz): most of its pieces that are not
    silent match it. A flushed buffer growing back plays so; a backlog played after a
    stall is further behind."""
    if len(er) == 0 or er.max() <= 0:
        return False
    quiet = er.max() * 10 ** (-SILENCE_DB / 20)
    loud = matched = 0
    lag_lo, lag_hi = max(lowest, before - RISE_SEARCH_BEFORE_MS), before + RISE_SEARCH_AFTER_MS
    for r0 in range(start_ms + before, start_ms + after - RISE_PIECE_MS + 1, RISE_PIECE_MS):
        piece = er[r0:r0 + RISE_PIECE_MS]
        if len(piece) < RISE_PIECE_MS or piece.mean() < quiet:
            continue
        loud += 1
        s0, s1 = max(0, r0 - lag_hi), min(len(es), r0 - lag_lo + RISE_PIECE_MS)
        c = normalised_xcorr(piece, es[s0:s1])
        if len(c) and c.max() >= TRACK_MIN_CORR:
            matched += 1
    return loud >= 2 and matched * 2 >= loud


def delay_track(sent, received, rate, lo, hi):
    """The lag (in samples, received[n + lag] ~ sent[n]) of every TRACK_HOP_MS piece of
    sent, lo <= lag <= hi, as a list of dicts {start, end (samples of sent), lag, corr,
    measured}: each piece's window (TRACK_WINDOW_MS about its middle) gives its best
    envelope lags, and one chain through them is taken, the one of the highest summed
    correlation less STEP_PENALTY a step. Pieces where the sender was silent, or whose
    window the received file does not cover, take the lag of the piece before (the first
    ones that of the first measured piece)."""
    es, er = fine_envelope(sent, rate), fine_envelope(received, rate)
    spoke = _spoke_frames(sent, rate)
    spr = rate // 1000  # samples a millisecond
    lo_ms, hi_ms = int(math.floor(lo / spr)), int(math.ceil(hi / spr))
    hop, win = TRACK_HOP_MS, TRACK_WINDOW_MS
    n_ms = min(len(es), len(er) - lo_ms) if len(er) > lo_ms else 0
    n_ms = min(len(es), max(n_ms, 0))
    pieces = []
    for start in range(0, max(n_ms - hop // 2, 0), hop):
        end = min(start + hop, len(es))
        # The window starts where the received file covers it at every lag searched.
        w0 = max(0, (start + end) // 2 - win // 2, -lo_ms)
        w1 = min(len(es), (start + end) // 2 + win // 2)
        cand = []
        f0, f1 = w0 // GAP_FRAME_MS, w1 // GAP_FRAME_MS
        speaks = f1 > f0 and spoke[f0:f1].mean() >= TRACK_SPEECH_SHARE if f1 <= len(spoke) else False
        if speaks and w1 - w0 >= win // 2:
            r0 = max(0, w0 + lo_ms)
            r1 = min(len(er), w1 + hi_ms)
            c = normalised_xcorr(es[w0:w1], er[r0:r1])
            if len(c):
                lags = r0 - w0 + np.arange(len(c))
                peaks, _ = signal.find_peaks(np.concatenate([[-2.0], c, [-2.0]]), distance=10)
                peaks = peaks - 1
                peaks = peaks[(peaks >= 0) & (peaks < len(c))]
                best = peaks[np.argsort(c[peaks])[::-1][:TRACK_CANDIDATES]]
                cand = [(int(lags[i]), float(c[i])) for i in best if c[i] >= TRACK_MIN_CORR]
                curve = (lambda c, first: lambda lag: float(c[lag - first]) if 0 <= lag - first < len(c) else -1.0)(
                    c, int(lags[0]))
        pieces.append({"start": start * spr, "end": end * spr, "cand": cand, "curve": curve if cand else None})
    # The chain: over every lag that is a best one somewhere, each window at its own
    # correlation there; the highest sum less what the changes cost wins.
    measured = [i for i, p in enumerate(pieces) if p["cand"]]
    if not measured:
        return []
    states = sorted({lag for i in measured for lag, _ in pieces[i]["cand"]})
    keep = []
    for lag in states:  # one state within 2 ms
        if not keep or lag - keep[-1] > 2:
            keep.append(lag)
    states = np.array(keep)
    cost = STEP_PENALTY * np.minimum(1.0, np.abs(states[:, None] - states[None, :]) / FULL_STEP_MS)
    corr = np.array([[pieces[i]["curve"](lag) for lag in states] for i in measured])
    score, back = corr[0].copy(), []
    for k in range(1, len(measured)):
        options = score[:, None] - cost  # from state j (rows) to state i (columns)
        j = np.argmax(options, axis=0)
        back.append(j)
        score = options[j, np.arange(len(states))] + corr[k]
    path = [int(np.argmax(score))]
    for j in reversed(back):
        path.append(int(j[path[-1]]))
    path.reverse()
    chosen = {i: (int(states[path[k]]), float(corr[k, path[k]])) for k, i in enumerate(measured)}
    # A window that straddles a step fits neither delay, and speech may match itself
    # elsewhere: a stretch of at most SHORTEST_STRETCH windows between two others
    # whose delays both differ from it by a full step is such a window (or two); its windows take whichever
    # neighbour's delay fits them better (realign then finds the step's place).
    def stretches():  # (first, last) of each run of windows within a full step of each other
        runs, k = [], 0
        while k < len(measured):
            j = k
            while j + 1 < len(measured) and abs(chosen[measured[j + 1]][0] - chosen[measured[j]][0]) < FULL_STEP_MS:
                j += 1
            runs.append((k, j))
            k = j + 1
        return runs

    def take_neighbours(k, j, before, after):
        for q in range(k, j + 1):
            i = measured[q]
            curve = pieces[i]["curve"]
            lag = before if curve(before) >= curve(after) else after
            chosen[i] = (lag, curve(lag))

    # At either end of the call one neighbour stands for both (a step in its last
    # second cannot be told from a window the received file no longer covers).
    runs = stretches()
    for r in range(len(runs)):
        k, j = runs[r]
        if j - k + 1 > SHORTEST_STRETCH or len(runs) < 2:
            continue
        before = chosen[measured[runs[r - 1][1]]][0] if r > 0 else chosen[measured[runs[r + 1][0]]][0]
        after = chosen[measured[runs[r + 1][0]]][0] if r + 1 < len(runs) else before
        take_neighbours(k, j, before, after)
    # A rise of the delay is audio the receiver put in: silence, concealment or its
    # buffer's stretching. Where what it played in that span is the sender's speech at
    # the old delay or below it, the delay did not rise so far there: while the buffer grows
    # by stretching (after a flush at a codec change), no one delay fits a window and
    # speech may match itself far off. Such a stretch, where the delay falls back
    # after it, takes its neighbours' delays.
    for _ in range(8):
        runs = stretches()
        for r in range(1, len(runs) - 1):
            k, j = runs[r]
            before, after = chosen[measured[runs[r - 1][1]]][0], chosen[measured[runs[r + 1][0]]][0]
            lag = chosen[measured[k]][0]
            start_ms = pieces[measured[k]]["start"] // spr
            # Only a stretch the delay falls back from: a real rise (a stall's
            # backlog) drains by stretching, in no step.
            if (lag - before >= FULL_STEP_MS and chosen[measured[j]][0] - after >= FULL_STEP_MS and
                    _rise_was_played_by_the_sender(es, er, start_ms, before, lag, lo_ms)):
                take_neighbours(k, j, before, after)
                break
        else:
            break
    out, last = [], chosen[measured[0]]
    for i, p in enumerate(pieces):
        lag, c = chosen.get(i, (last[0], math.nan))
        if i in chosen:
            last = chosen[i]
        out.append({"start": p["start"], "end": p["end"], "lag": lag * spr, "corr": c, "measured": i in chosen})
    # To the sample, by the waveform, near each envelope lag.
    for p in out:
        if not p["measured"]:
            continue
        mid = (p["start"] + p["end"]) // 2
        r = REFINE_MS * spr
        a0 = max(0, mid - win * spr // 2, r - p["lag"])
        a1 = min(len(sent), mid + win * spr // 2, len(received) - p["lag"] - r)
        b0, b1 = a0 + p["lag"] - r, a1 + p["lag"] + r
        if a1 - a0 < win * spr // 4:
            continue
        c = normalised_xcorr(sent[a0:a1], received[b0:b1])
        if len(c) and c.max() > 0.2:
            p["lag"] = p["lag"] - r + int(np.argmax(c))
    for i, p in enumerate(out):  # unmeasured pieces follow the refined lag before them
        if not p["measured"]:
            before = [q for q in out[:i] if q["measured"]]
            p["lag"] = before[-1]["lag"] if before else next(q["lag"] for q in out if q["measured"])
    return out


def _frame_db(x, frame):
    e = frame_rms(x, frame)
    return 20 * np.log10(np.maximum(e, 1e-3))


def _split_at_step(sent, received, a_start, b_end, lag_a, lag_b, rate):
    """Where in sent[a_start:b_end] the delay went from lag_a to lag_b: the 10 ms frame
    boundary that best fits the received level on both sides."""
    frame = int(rate * GAP_FRAME_MS / 1000)
    n = (b_end - a_start) // frame
    if n < 2:
        return a_start

    def mismatch(lag):
        d = np.full(n, 60.0)
        for f in range(n):
            s = a_start + f * frame
            if s + lag < 0 or s + lag + frame > len(received):
                continue
            x = sent[s:s + frame]
            y = received[s + lag:s + lag + frame]
            d[f] = abs(_frame_db(x, frame)[0] - _frame_db(y, frame)[0])
        return d

    da, db = mismatch(lag_a), mismatch(lag_b)
    cost = [float(da[:k].sum() + db[k:].sum()) for k in range(n + 1)]
    return a_start + int(np.argmin(cost)) * frame


def realign(sent, received, track, rate, where=None):
    """received with each stretch of sent at its own delay: (sent part, received part,
    the lag of each of its samples, steps: {at (sample of sent), at_part (of the parts),
    from_lag, to_lag}). A step's place is found to the 10 ms frame;
    the samples around it that the receiver played twice (the delay fell) or between
    (the delay rose) go to no stretch. The parts are the longest run of sent that the
    received file covers; with a dict `where`, where["start"] is the sample of sent the
    parts begin at."""
    lagmap = np.zeros(len(sent), dtype=np.int64)
    steps = []
    if not track:
        return np.zeros(0), np.zeros(0), lagmap[:0], steps
    end = track[-1]["end"]
    for k, p in enumerate(track):
        lagmap[p["start"]:p["end"]] = p["lag"]
        if k and abs(p["lag"] - track[k - 1]["lag"]) > STEP_MS * rate // 1000:
            a, b = track[k - 1], p
            split = _split_at_step(sent, received, a["start"], b["end"], a["lag"], b["lag"], rate)
            lagmap[a["start"]:split] = a["lag"]
            lagmap[split:b["end"]] = b["lag"]
            steps.append({"at": split, "from_lag": a["lag"], "to_lag": b["lag"]})
    lagmap = lagmap[:end]
    idx = np.arange(end) + lagmap
    ok = (idx >= 0) & (idx < len(received))
    if not ok.any():
        return np.zeros(0), np.zeros(0), lagmap[:0], steps
    # The longest covered run.
    edges = np.diff(np.concatenate([[0], ok.astype(np.int8), [0]]))
    starts, stops = np.nonzero(edges == 1)[0], np.nonzero(edges == -1)[0]
    longest = int(np.argmax(stops - starts))
    s0, s1 = int(starts[longest]), int(stops[longest])
    if where is not None:
        where["start"] = s0
    for step in steps:
        step["at_part"] = step["at"] - s0
    return sent[s0:s1], received[idx[s0:s1]], lagmap[s0:s1], steps


def step_gap_ms(sent, received, step, rate, frame_ms=GAP_FRAME_MS, speech_db=SPEECH_DB,
                silence_db=SILENCE_DB):
    """The silence the receiver played at a step while the sender spoke: the run of silent
    received frames about the step, measured from its first to its last frame in which
    the sender spoke, as longest_gap_ms does. Received frames before the step map to
    sent at the old delay, those after at the new one; those the receiver put in between
    (the delay rose) count as spoken when the sender spoke on both sides of the step."""
    frame = int(rate * frame_ms / 1000)
    eb = frame_rms(received, frame)
    spoke = _spoke_frames(sent, rate, frame_ms, speech_db)
    if len(eb) == 0 or len(spoke) == 0:
        return 0.0
    silent = eb < max(eb.max(), 1.0) * 10 ** (-silence_db / 20)
    split, lag_a, lag_b = step["at"], step["from_lag"], step["to_lag"]
    a_end, b_start = split + lag_a, split + lag_b

    def said(t_sent):
        f = t_sent // frame
        return 0 <= f < len(spoke) and bool(spoke[f])

    def spoke_at(f):
        t = f * frame
        if t < a_end and t < b_start:
            return said(t - lag_a)
        if t >= a_end and t >= b_start:
            return said(t - lag_b)
        if a_end <= t < b_start:  # put in by the receiver
            return said(split - frame) and said(split)
        return said(t - lag_a) or said(t - lag_b)

    lo_f, hi_f = min(a_end, b_start) // frame, max(a_end, b_start) // frame
    hits = [f for f in range(max(lo_f - 1, 0), min(hi_f + 2, len(silent))) if silent[f]]
    if not hits:
        return 0.0
    i, j = hits[0], hits[-1]
    while i > 0 and silent[i - 1]:
        i -= 1
    while j + 1 < len(silent) and silent[j + 1]:
        j += 1
    where = [f for f in range(i, j + 1) if silent[f] and spoke_at(f)]
    return float((where[-1] - where[0] + 1) * frame_ms) if where else 0.0


def tracked_measures(sent, received, rate, lo, hi, base, heard=None):
    """The speech measures with each stretch of the call at its own delay (see
    delay_track and realign), the delay track and the steps with the silence played at
    each. heard: the part of received the measures take (the track follows all of it)."""
    track = delay_track(sent, received, rate, lo, hi)
    if not track:
        return {"delay_track": [], "steps": []}
    if heard is not None:
        received = heard
    where = {}
    a, b, lagmap, steps = realign(sent, received, track, rate, where)
    ms = lambda lag: (lag - base) * 1000.0 / rate  # noqa: E731
    out = {"delay_track": [{"from_ms": p["start"] * 1000.0 / rate, "to_ms": p["end"] * 1000.0 / rate,
                            "delay_ms": ms(p["lag"]), "corr": p["corr"], "measured": p["measured"]}
                           for p in track]}
    delays = [ms(p["lag"]) for p in track if p["measured"]]
    out["delay_first_ms"] = delays[0]
    out["delay_median_ms"] = float(np.median(delays))
    out["delay_min_ms"] = float(min(delays))
    out["delay_max_ms"] = float(max(delays))
    # The steady state: the delay once the tactics have set the buffer (its steps come
    # in the first seconds), from the tenth second of the call on.
    steady = [ms(p["lag"]) for p in track if p["measured"] and p["start"] >= STEADY_FROM_MS * rate // 1000]
    if steady:
        out["delay_steady_ms"] = float(np.median(steady))
    out["steps"] = []
    for s in steps:
        out["steps"].append({"at_ms": s["at"] * 1000.0 / rate, "from_delay_ms": ms(s["from_lag"]),
                             "to_delay_ms": ms(s["to_lag"]),
                             "gap_ms": step_gap_ms(sent, received, s, rate)})
    out["longest_step_gap_ms"] = max([s["gap_ms"] for s in out["steps"]], default=0.0)
    out["envelope_correlation"] = envelope_correlation(a, b, 0, rate)
    out["lsd_db"] = active_lsd(a, b, 0, int(rate * LSD_FRAME_MS / 1000))
    out.update(gap_figures(a, b, 0, rate, skip_at=[st["at_part"] for st in steps]))
    # The silences inside speech wherever they fall: those inside the stretches (at
    # their place in sent) and those the receiver played at the steps, one list.
    offset_ms = where.get("start", 0) * 1000.0 / rate
    gaps = [dict(g, at_ms=g["at_ms"] + offset_ms, at_step=False) for g in out["gaps"]]
    gaps += [{"at_ms": st["at_ms"], "ms": st["gap_ms"], "speech_ms": st["gap_ms"], "at_step": True}
             for st in out["steps"] if st["gap_ms"] > 0]
    out["gaps"] = sorted(gaps, key=lambda g: g["at_ms"])
    out["longest_stretch_gap_ms"] = out["longest_gap_ms"]
    if out["gaps"]:
        longest = max(out["gaps"], key=lambda g: g["ms"])
        out["longest_gap_ms"] = longest["ms"]
        out["longest_gap_at_ms"] = longest["at_ms"]
        out["longest_missing_speech_ms"] = max(out["longest_missing_speech_ms"],
                                               max(g["speech_ms"] for g in out["gaps"]))
    out.update(level_figures(a, b, rate))
    out["measured_ms"] = len(a) * 1000.0 / rate
    return out


def virtual_mic_played(sent, rate, mic_start_ms, leave_ms, received_seconds):
    """What the virtual microphone played in the call: it plays its file again and again,
    from mic_start_ms to the sender's leave (else for as long as the received file)."""
    if len(sent) == 0:
        return sent
    if mic_start_ms is not None and leave_ms is not None and leave_ms > mic_start_ms:
        call_ms = leave_ms - mic_start_ms
    else:
        call_ms = received_seconds * 1000.0
    n = int(call_ms * rate / 1000)
    return np.tile(sent, n // len(sent) + 1)[:n] if n > 0 else sent


def speech_direction(sent, sent_rate, received, received_rate, mic_start_ms=None, speaker_start_ms=None,
                     mic_stop_ms=None, speaker_stop_ms=None):
    """Every speech measure of one direction. The mouth-to-ear delay is the time from the
    sender's microphone taking a sound to the receiver's speaker playing it: with both
    start times the search runs over lags from the timeline's offset on; without them the
    delay is the files' own offset. mouth_to_ear_ms is the one delay that best fits the
    whole call; delay_track follows it window by window (delay_first_ms, _median_ms,
    _max_ms), and envelope_correlation, lsd_db and longest_gap_ms are measured with each
    stretch at its own delay, the silence played at each step in steps (one_delay holds
    the same measures at the one delay). With mic_stop_ms (the sender's leave) only what
    the microphone played until then counts: the file goes on, the call does not. With
    speaker_stop_ms (the receiver's leave) only what the speaker played until then counts:
    a receiver that leaves first hears nothing of what was still on its way."""
    received = to_rate(received, received_rate, sent_rate)
    rate = sent_rate
    if mic_start_ms is not None and mic_stop_ms is not None and mic_stop_ms > mic_start_ms:
        sent = sent[:int((mic_stop_ms - mic_start_ms) * rate / 1000)]
    # The delay is found over the whole received file (a file cut short leaves its last
    # windows without their match); the measures take only what the speaker played.
    heard = received
    if speaker_start_ms is not None and speaker_stop_ms is not None and speaker_stop_ms > speaker_start_ms:
        heard = received[:int((speaker_stop_ms - speaker_start_ms) * rate / 1000)]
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
        # The whole call at its one best delay, for comparison: where the delay
        # steps mid-call, one delay fits only part of it.
        "one_delay": {
            "envelope_correlation": envelope_correlation(sent, heard, lag, rate),
            "lsd_db": active_lsd(sent, heard, lag, int(rate * LSD_FRAME_MS / 1000)),
            "longest_gap_ms": longest_gap_ms(sent, heard, lag, rate),
        },
    })
    tracked = tracked_measures(sent, received, rate, lo, hi, base, heard)
    if "envelope_correlation" not in tracked:  # no window to track: the one delay stands
        tracked.update(out["one_delay"])
    out.update(tracked)
    return out


# ---------------------------------------------------------------------------
# The delay budget
#
# What the call's own rules make the mouth-to-ear delay at least, per direction: the
# demo sends video, so both users' tactics come from the built-in video-mode rows for
# a WIFI/LAN peer (the loss band picks the frames per packet and interleave; every
# row asks a minimum playout delay of 300 ms); a packet carries frames - interleave
# new 20 ms frames, so the oldest new frame waits that many frames for its packet to
# leave; the devices: the capture block and the three render blocks the platform
# device keeps queued ahead of the hardware (its loop test measures 80 ms round
# trip: these 40 ms and its two 20 ms hardware buffers, which the virtual devices'
# time stamps leave out: the microphone's first sample is stamped when its buffer
# is handed over, the speaker's when its buffer is taken); the capture processing's
# own delay (noise suppression's 256-sample window over 160-sample blocks of the
# 16 kHz band, 6 ms, and the echo canceller's 64-sample partitions over 80-sample
# frames, 7 ms: 13 ms through kolvane_fidelity_stages at 32 and at 16 kHz); the
# codec's own delay is the codec-alone figure where it was measured; the path's
# delay is the media role's.

STEADY_FROM_MS = 10000
FRAME_MS = 20
DEVICE_BLOCK_MS = 10
CAPTURE_BLOCKS = 1
RENDER_BLOCKS_QUEUED = 3
PROCESSING_MS = 13
# (loss from, loss to in per cent, frames per packet, interleave, minimum playout delay ms)
VIDEO_LAN_TACTICS = ((0, 15, 4, 2, 300), (15, 30, 6, 3, 300), (30, 99, 8, 5, 300))
# A poor device (an endpoint whose own process cannot keep up) takes the poor-device rows: ZUBE,
# a minimum of 400 ms, and so the floor follows the codec the call ran.
POOR_DEVICE_TACTICS = ((0, 15, 6, 2, 400), (15, 30, 8, 4, 400), (30, 50, 8, 2, 400), (50, 99, 8, 0, 400))
# A user whose first choice came before its video ran takes the audio-mode rows for a
# WIFI/LAN peer: the same packing, no minimum playout delay of their own.
AUDIO_LAN_TACTICS = ((0, 15, 4, 2, 0), (15, 30, 6, 3, 0), (30, 99, 8, 5, 0))
# A row's minimum playout delay is applied as at least this.
LEAST_MINIMUM_PLAYOUT_MS = 100
# The row sets the hosts name (stats.csv's rows column) and their built-in rows.
ROW_SETS = {"video": VIDEO_LAN_TACTICS, "audio": AUDIO_LAN_TACTICS, "poor-device": POOR_DEVICE_TACTICS}


def ended_rows(folder):
    """{user: row set}: the network tactics' rows each user's engine was on at the end,
    from the last row of stats.csv that names them; {} where no row does."""
    out = {}
    path = os.path.join(folder, "stats.csv")
    if not os.path.isfile(path):
        return out
    for row in read_csv_rows(path):
        if row.get("rows"):
            out[row.get("user", "").lower()] = row["rows"]
    return out


def delay_floor(loss_pct=0.0, path_delay_ms=0.0, codec_delay_ms=None, codec="QELT", sender_rows=None,
                receiver_rows=None):
    """The floor of one direction's mouth-to-ear delay that the call's rules set, as a dict
    of its terms (ms) and floor_ms, their sum; codec_delay_ms None: not measured, left
    out of the sum (codec_measured False). The sender's rows set the packing, the
    receiver's the minimum playout delay; rows not named (or not built in): a ZUBE call
    ran the poor-device rows, any other the video-mode rows."""
    loss = max(0.0, float(loss_pct or 0.0))
    guess = "poor-device" if codec == "ZUBE" else "video"
    send_set = sender_rows if sender_rows in ROW_SETS else guess
    receive_set = receiver_rows if receiver_rows in ROW_SETS else guess

    def row_of(name):
        rows = ROW_SETS[name]
        return next((r for r in rows if r[0] <= loss < r[1]), rows[-1])
    _, _, frames, interleave, _ = row_of(send_set)
    minimum = row_of(receive_set)[4]
    out = {"codec": codec, "frames": frames, "interleave": interleave, "packet_ms": frames * FRAME_MS,
           "rows": (send_set, receive_set) if sender_rows in ROW_SETS or receiver_rows in ROW_SETS else None,
           "minimum_playout_ms": max(minimum, LEAST_MINIMUM_PLAYOUT_MS),
           "packing_ms": (frames - interleave) * FRAME_MS,
           "device_ms": (CAPTURE_BLOCKS + RENDER_BLOCKS_QUEUED) * DEVICE_BLOCK_MS,
           "processing_ms": PROCESSING_MS,
           "path_ms": max(0.0, float(path_delay_ms or 0.0)),
           "codec_measured": isinstance(codec_delay_ms, (int, float)) and math.isfinite(codec_delay_ms)}
    out["codec_ms"] = float(codec_delay_ms) if out["codec_measured"] else 0.0
    out["floor_ms"] = float(out["minimum_playout_ms"] + out["packing_ms"] + out["device_ms"] +
                            out["processing_ms"] + out["path_ms"] + out["codec_ms"])
    return out


def budget_line(m):
    """The summary's line of a direction's delay budget beside its measured delay."""
    b = m.get("delay_floor")
    if not b:
        return None
    steady = m.get("delay_steady_ms")
    poor = b.get("codec") == "ZUBE"
    rows = b.get("rows")
    if rows:
        named = "the sender on the %s rows, the receiver on the %s rows" % rows if rows[0] != rows[1] else \
            "both on the %s rows" % rows[0]
        heading = " (%s%s)" % ("ZUBE; " if poor else "", named)
        tactic = "%s tactics'" % " and ".join(sorted(set(rows)))
    else:
        heading = " (ZUBE: the poor-device rows)" if poor else ""
        tactic = "poor-device tactic's" if poor else "video-mode tactic's"
    if not (isinstance(steady, (int, float)) and steady > 0):
        above = ""
    elif steady >= b["floor_ms"]:
        above = "; %s ms above the floor" % _f(steady - b["floor_ms"], "%.0f")
    else:  # a floor is a floor: what it assumed did not hold for this direction
        above = ("; %s ms below it: the %s terms were not all in force in this direction"
                 % (_f(b["floor_ms"] - steady, "%.0f"), tactic))
    return ("  delay budget%s: minimum playout delay %d ms, packets of %d frames (%d ms) with interleave %d "
            "(a frame waits %d ms for its packet), devices %d ms (capture block, 3 render blocks queued), "
            "capture processing %d ms, codec %s, path %s ms: floor %s ms; "
            "measured mouth-to-ear %s, from the %dth second %s%s" % (
                heading, b["minimum_playout_ms"], b["frames"], b["packet_ms"], b["interleave"], b["packing_ms"],
                b["device_ms"], b["processing_ms"], (_f(b["codec_ms"], "%.0f") + " ms") if b["codec_measured"] else "not measured",
                _f(b["path_ms"], "%.0f"), _f(b["floor_ms"], "%.0f"), _delay(m.get("mouth_to_ear_ms")),
                STEADY_FROM_MS // 1000, _delay(steady), above))


# ---------------------------------------------------------------------------
# The call's codec alone
#
# The received speech's spectral distance is held against that of the same file
# through the call's audio codec and nothing else. A demo call sends QELT (the
# default codec): 32000 Hz, 18000 bit/s, 20 ms frames; where the tactics take the
# poor-device rows (an endpoint whose own process cannot keep up) both users move to ZUBE
# at 16000 Hz and 9600 bit/s. The frames per packet change no frame's bytes.

CALL_CODEC = "QELT"
CALL_CODEC_RATE = 32000
CALL_CODEC_BITRATE = 18000
# The codecs a demo call runs: name -> (rate, bit/s).
CALL_CODECS = {"QELT": (CALL_CODEC_RATE, CALL_CODEC_BITRATE), "ZUBE": (16000, 9600)}
# Neither the engine's statistics nor the host's files name the codec; the audio
# bit rate they carry each second tells the two apart: QELT reads 29-40 kbit/s with
# its packets' overhead, ZUBE about 13 (its 120 ms packets).
CODEC_SPLIT_KBPS = 22.0
# The codec's own delay is searched up to this.
CODEC_DELAY_MS = 100


def find_codec_alone(chosen=None):
    """kolvane_codec_alone: chosen, else $KOLVANE_CODEC_ALONE, else in $KOLVANE_BUILD_DIR/bin
    or the clone's build/bin; None if none."""
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.normpath(os.path.join(here, "..", ".."))
    candidates = [chosen] if chosen else [
        os.environ.get("KOLVANE_CODEC_ALONE"),
        os.path.join(os.environ["KOLVANE_BUILD_DIR"], "bin", "kolvane_codec_alone")
        if os.environ.get("KOLVANE_BUILD_DIR") else None,
        os.path.join(source, "build", "bin", "kolvane_codec_alone")]
    for path in candidates:
        if path and os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def write_wav(path, x, rate):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.clip(np.round(x), -32768, 32767).astype("<i2").tobytes())


def through_codec_alone(sent, rate, tool, codec=CALL_CODEC, codec_rate=CALL_CODEC_RATE, bitrate=CALL_CODEC_BITRATE):
    """sent (at rate) coded and decoded by the tool at the codec's rate, back at rate."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "in.wav"), os.path.join(d, "out.wav")
        write_wav(src, to_rate(sent, rate, codec_rate), codec_rate)
        done = subprocess.run([tool, src, out, "--codec", codec, "--bitrate", str(bitrate)],
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("%s: %s" % (os.path.basename(tool), done.stderr.strip()))
        got_rate, decoded = read_wav(out)
    return to_rate(decoded, got_rate, rate)


def codec_stretches(stats_rows, sender, receiver):
    """The audio codec from sender to receiver over the call, as its statistics rows give
    it once a second (the receiver's received audio rate, else the sender's sent rate;
    rows without audio left out): [{codec, from_s, to_s, rows}], one per stretch of one
    codec, in call order."""
    def rows_of(user, column):
        out = []
        for row in stats_rows:
            if row.get("user", "").lower() != user:
                continue
            try:
                t, kbps = float(row.get("t_s") or "nan"), float(row.get(column) or "nan")
            except ValueError:
                continue
            if math.isfinite(t) and math.isfinite(kbps) and kbps > 0:
                out.append((t, "QELT" if kbps >= CODEC_SPLIT_KBPS else "ZUBE"))
        return sorted(out)

    seconds = rows_of(receiver, "audio_recv_kbps") or rows_of(sender, "audio_send_kbps")
    stretches = []
    for t, codec in seconds:
        if stretches and stretches[-1]["codec"] == codec:
            stretches[-1]["to_s"] = t
            stretches[-1]["rows"] += 1
        else:
            stretches.append({"codec": codec, "from_s": t, "to_s": t, "rows": 1})
    return stretches


def call_codec(stats_rows, sender, receiver):
    """The codec the call ran from sender to receiver: {codec, codec_rate, bit_rate,
    stretches, changed, from_rows}; where it changed, the codec of the longest stretch;
    without any audio rate in the rows, QELT (from_rows False)."""
    stretches = codec_stretches(stats_rows, sender, receiver)
    codec = max(stretches, key=lambda s: s["rows"])["codec"] if stretches else CALL_CODEC
    rate, bit_rate = CALL_CODECS[codec]
    return {"codec": codec, "codec_rate": rate, "bit_rate": bit_rate, "stretches": stretches,
            "changed": len(stretches) > 1, "from_rows": bool(stretches)}


def codec_alone_measures(sent, rate, tool, codec=CALL_CODEC):
    """The speech measures of sent through the codec alone (a name of CALL_CODECS), at
    the codec's own delay."""
    codec_rate, bit_rate = CALL_CODECS[codec]
    decoded = through_codec_alone(sent, rate, tool, codec, codec_rate, bit_rate)
    lag, _ = find_lag(sent, decoded, 0, CODEC_DELAY_MS * rate // 1000)
    if lag is None:
        return {"error": "the codec's output does not overlap the file"}
    return {"codec": codec, "codec_rate": codec_rate, "bit_rate": bit_rate,
            "delay_ms": lag * 1000.0 / rate,
            "envelope_correlation": envelope_correlation(sent, decoded, lag, rate),
            "lsd_db": active_lsd(sent, decoded, lag, int(rate * LSD_FRAME_MS / 1000))}


# ---------------------------------------------------------------------------
# Video measures


def video_direction(sent_times, sent_numbers, rendered_times, rendered_numbers, rendered_psnr=None):
    """Frames sent and rendered of one direction: rendered numbers must be ones sent; the
    share rendered is over the frames sent between the first and the last frame rendered
    (share_all over every frame sent); glass-to-glass is each number's first render time
    less its capture time. A frame cannot be drawn before it was taken: those that seem
    to be (rendered_before_capture; a misread number, or the two files' clocks apart)
    are left out of glass-to-glass, and when they are more than half, glass-to-glass is
    not measured (glass_to_glass_not_measured says why)."""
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
        before = int(np.count_nonzero(g2g < 0))
        out["rendered_before_capture"] = before
        if 2 * before > len(g2g):
            out["glass_to_glass_not_measured"] = (
                "%d of %d frames rendered before their capture (by %.0f ms at the median): the clocks of "
                "the capture and render files do not agree" % (before, len(g2g), -float(np.median(g2g))))
        else:
            g2g = g2g[g2g >= 0]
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


# Two users who heard two talkers hold two different sounds; two received files that
# match sample for sample this well are one sound (two speakers playing into one sink).
RECEIVED_ALIKE_CORRELATION = 0.9
RECEIVED_ALIKE_SEARCH_MS = 250


def received_alike(a, b, a_start_ms=None, b_start_ms=None):
    """How alike the two received files are where they overlap on the timeline: the
    normalised cross-correlation of their samples at the best offset within
    RECEIVED_ALIKE_SEARCH_MS of the timeline's (of the files' starts without it). a and
    b are (rate, samples). {correlation, offset_ms, seconds}; None when they do not
    overlap or one is silent."""
    (ra, xa), (rb, xb) = a, b
    rate = 16000
    xa, xb = to_rate(xa, ra, rate), to_rate(xb, rb, rate)
    base = 0.0
    if a_start_ms is not None and b_start_ms is not None:
        base = (a_start_ms - b_start_ms) * rate / 1000.0
    span = RECEIVED_ALIKE_SEARCH_MS * rate / 1000.0
    if not (np.any(xa) and np.any(xb)):
        return None
    lag, corr = find_lag(xa, xb, math.floor(base - span), math.ceil(base + span))
    if lag is None:
        return None
    overlap = len(aligned(xa, xb, lag)[0])
    if overlap == 0:
        return None
    return {"correlation": corr, "offset_ms": (lag - base) * 1000.0 / rate, "seconds": overlap / rate}


def user_column(stats_rows, user, column):
    """The figures of one column in a user's statistics rows, the rows without one (an
    empty field: the event had not come yet) left out."""
    values = []
    for row in stats_rows:
        if row.get("user", "").lower() != user:
            continue
        try:
            v = float(row.get(column) or "nan")
        except ValueError:
            continue
        if math.isfinite(v):
            values.append(v)
    return values


def frames_by_rate_statistics(stats_rows, user):
    """What a user's received frame rate adds up to: {frames, seconds}, each rate times
    the time it covers, and those times together. The engine
    reports no count of frames received, only this rate, and only once its first remote
    video statistics are out (a few seconds into the call, every two seconds after), so
    the sum is an estimate that leaves out the seconds before and is not a count."""
    t, fps = stats_series(stats_rows, user, "recv_fps")
    if not t:
        return {"frames": 0, "seconds": 0}
    # Each rate covers the time since the one before it (the rows may carry it each
    # second or only in the second it came); the first covers as long as the others.
    gaps = np.diff(t)
    first = float(np.median(gaps)) if len(gaps) else 1.0
    spans = np.concatenate([[first], gaps])
    return {"frames": int(round(float(np.dot(fps, spans)))), "seconds": int(round(float(spans.sum())))}


def reported_delay_figures(stats_rows, user):
    """The delay a receiving user's engine reports for the speech it gets (its audio
    quality events' network plus jitter-buffer delay, the jb_delay_ms column), over the
    rows that carry it: {min_ms, median_ms, max_ms, rows}; empty without any. Beside the
    measured mouth-to-ear delay it tells a buffer that really grew from a delay the
    tracking mistook."""
    values = user_column(stats_rows, user, "jb_delay_ms")
    if not values:
        return {}
    return {"min_ms": min(values), "median_ms": float(np.median(values)), "max_ms": max(values), "rows": len(values)}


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


# The loss panel reads at least 0 to LOSS_AXIS_MIN_PCT: a clean call's zeros lie on
# its floor instead of in the middle of an axis of hundredths.
LOSS_AXIS_MIN_PCT = 5.0


def stats_series(rows, user, column):
    """(times, values) of a column in a user's rows, the rows without a figure (an empty
    field: none came in that second) left out."""
    t, v = [], []
    for row in rows:
        if row.get("user", "").lower() != user:
            continue
        try:
            x, y = float(row.get("t_s") or "nan"), float(row.get(column) or "nan")
        except ValueError:
            continue
        if math.isfinite(x) and math.isfinite(y):
            t.append(x)
            v.append(y)
    return t, v


def plot_stats(rows, path):
    """call.png: bitrates, the loss on the wire beside the loss after repair, and the
    jitter buffer's delay of both users, each figure where it came (a point per figure,
    joined by lines); seconds without one (the statistics come every 2 s, bitrates only
    once measured) draw nothing. Returns what it drew: {"series": {label: points},
    "loss_axis": (bottom, top)}."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(3, 1, figsize=(10, 9), sharex=True)
    losses = []
    drawn = {}
    for user, style in (("a", "-"), ("b", "--")):
        for column, colour in (("audio_send_kbps", "tab:blue"), ("audio_recv_kbps", "tab:cyan"),
                               ("video_send_kbps", "tab:red"), ("video_recv_kbps", "tab:orange")):
            t, v = stats_series(rows, user, column)
            if t:
                label = "%s %s" % (user.upper(), column.replace("_kbps", ""))
                axes[0].plot(t, v, style, marker=".", color=colour, label=label)
                drawn[label] = len(t)
        for column, colour, what in (("wire_loss_pct", "tab:red", "on the wire"),
                                     ("loss_pct", "tab:purple", "after repair")):
            t, v = stats_series(rows, user, column)
            if t:
                label = "%s loss %s" % (user.upper(), what)
                axes[1].plot(t, v, style, marker="o", markersize=3, color=colour, label=label)
                drawn[label] = len(t)
                losses += v
        t, v = stats_series(rows, user, "jb_delay_ms")
        if t:
            label = "%s jitter buffer" % user.upper()
            axes[2].plot(t, v, style, marker=".", color="tab:green", label=label)
            drawn[label] = len(t)
    axes[1].set_ylim(0, max([LOSS_AXIS_MIN_PCT] + [1.15 * x for x in losses]))
    axes[0].set_ylim(bottom=0)
    axes[2].set_ylim(bottom=0)
    axes[0].set_ylabel("kbit/s")
    axes[1].set_ylabel("loss %")
    axes[2].set_ylabel("delay ms")
    axes[2].set_xlabel("call time s")
    for ax in axes:
        ax.grid(True, alpha=0.3)
        if ax.get_legend_handles_labels()[0]:
            ax.legend(loc="best", fontsize=7, ncol=2)
    axes[0].set_title("Bitrate (once measured), loss on the wire and after repair, jitter-buffer delay")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    loss_axis = axes[1].get_ylim()
    plt.close(fig)
    return {"series": drawn, "loss_axis": loss_axis}


# ---------------------------------------------------------------------------
# The whole folder


def analyse(folder, speech_dir=None, plot=True, codec_alone=None):
    """Every measure of the call in `folder`, as a dict; files that are missing are
    listed under "missing" and the measures that need them left out. With the codec-alone
    tool (find_codec_alone) each direction also has codec_alone (the sent file through
    the call's codec alone, over what the microphone played) and lsd_ratio."""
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

    if os.path.isfile(path("settings.json")):
        try:
            with open(path("settings.json")) as f:
                result["settings"] = json.load(f)
        except (OSError, ValueError) as e:
            result["errors"].append("settings.json: %s" % e)

    timeline = {}
    if have("timeline.csv"):
        timeline = read_timeline(path("timeline.csv"))
    for user in USERS:
        result["timeline"][user] = timeline_figures(timeline, user)

    stats = []
    if have("stats.csv"):
        stats = read_csv_rows(path("stats.csv"))

    speech_dir = find_speech_dir(speech_dir)
    if speech_dir is None:
        result["errors"].append("no speech folder holds en_male_16k.wav (give --speech-dir)")
    for sender in USERS:
        receiver = OTHER[sender]
        key = "%s_to_%s" % (sender, receiver)
        received_name = "%s_received.wav" % receiver
        if speech_dir is None or not have(received_name):
            continue
        # What a real microphone heard, where the demo recorded it; else the
        # file the virtual microphone played.
        mic = path("%s_sent.wav" % sender)
        virtual = not os.path.isfile(mic)
        if virtual:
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
        if virtual:  # a call longer than the file hears it again
            sent = virtual_mic_played(sent, sent_rate, timeline.get(sender, {}).get("mic_start"),
                                      timeline.get(sender, {}).get("leave"), len(received) / max(received_rate, 1))
        try:
            m = speech_direction(sent, sent_rate, received, received_rate,
                                 timeline.get(sender, {}).get("mic_start"),
                                 timeline.get(receiver, {}).get("speaker_start"),
                                 timeline.get(sender, {}).get("leave"),
                                 timeline.get(receiver, {}).get("leave"))
        except Exception as e:  # the other figures stand; this one says what broke
            result["errors"].append("speech %s: %s: %s" % (key, type(e).__name__, e))
            continue
        reported = reported_delay_figures(stats, receiver)
        if reported:
            m["receiver_reported_delay"] = reported
        m["received_rms_dbfs"] = (20 * math.log10(max(float(np.sqrt(np.mean(received ** 2))), 1e-9) / 32768)
                                  if len(received) else -math.inf)
        tool = find_codec_alone(codec_alone)
        if tool and "error" not in m:
            played = sent
            start, stop = timeline.get(sender, {}).get("mic_start"), timeline.get(sender, {}).get("leave")
            if start is not None and stop is not None and stop > start:
                played = sent[:int((stop - start) * sent_rate / 1000)]
            in_use = call_codec(stats, sender, receiver)
            m["call_codec"] = in_use
            try:
                ref = codec_alone_measures(played, sent_rate, tool, in_use["codec"])
                m["codec_alone"] = ref
                if ref.get("lsd_db", 0) > 0:
                    m["lsd_ratio"] = m["lsd_db"] / ref["lsd_db"]
            except (RuntimeError, OSError, ValueError, EOFError, wave.Error) as e:
                result["errors"].append("codec alone: %s" % e)
        settings = result.get("settings") if isinstance(result.get("settings"), dict) else {}
        wire = settings.get("wire_audio_loss_pct")
        loss = wire.get(key) if isinstance(wire, dict) and isinstance(wire.get(key), (int, float)) else \
            settings.get("loss_pct")
        rows = ended_rows(folder)
        m["delay_floor"] = delay_floor(loss if isinstance(loss, (int, float)) else 0.0, settings.get("delay_ms"),
                                       m.get("codec_alone", {}).get("delay_ms"),
                                       m.get("call_codec", {}).get("codec", "QELT"), rows.get(sender),
                                       rows.get(receiver))
        result["speech"][key] = m

    if os.path.isfile(path("a_received.wav")) and os.path.isfile(path("b_received.wav")):
        try:
            alike = received_alike(read_wav(path("a_received.wav")), read_wav(path("b_received.wav")),
                                   timeline.get("a", {}).get("speaker_start"),
                                   timeline.get("b", {}).get("speaker_start"))
            if alike:
                result["received_alike"] = alike
        except (ValueError, EOFError, wave.Error) as e:
            result["errors"].append("received files compared: %s" % e)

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
            by_rate = frames_by_rate_statistics(stats, receiver)
            v["received_by_rate_stats"] = by_rate["frames"]
            v["rate_stats_seconds"] = by_rate["seconds"]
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
        # The host's own threads (its loop and recorder, the software rasteriser drawing
        # the plug-in's area) apart from the engine's; older folders lack the file.
        parts = path("%s_cpu_threads.txt" % user)
        if os.path.isfile(parts):
            try:
                with open(parts) as f:
                    main_s, rasteriser_s, engine_s, part_seconds = (float(v) for v in f.read().split()[:4])
            except (ValueError, OSError) as e:
                result["errors"].append("%s_cpu_threads.txt: %s" % (user, e))
            else:
                if part_seconds > 0:
                    result["cpu"][user].update({
                        "host_main_per_call_second": main_s / part_seconds,
                        "rasteriser_per_call_second": rasteriser_s / part_seconds,
                        "host_per_call_second": (main_s + rasteriser_s) / part_seconds,
                        "engine_per_call_second": engine_s / part_seconds})

    if plot and stats:
        try:
            plot_stats(stats, path("call.png"))
            result["plot"] = path("call.png")
        except Exception as e:  # the figures stand without the picture
            result["errors"].append("call.png: %s" % e)
    return result


def _f(value, fmt="%.1f"):
    return fmt % value if isinstance(value, (int, float)) and math.isfinite(value) else "-"


def _delay(value, fmt="%.1f"):
    """A delay for the summary: "N ms" when it is one (above nothing), else marked as not
    measured (a sound cannot be heard, nor a frame drawn, before it was made: a delay of
    nothing or less is a failed measure, not a fast path)."""
    if isinstance(value, (int, float)) and math.isfinite(value) and value > 0:
        return (fmt % value) + " ms"
    if isinstance(value, (int, float)) and math.isfinite(value):
        return "not measured (" + (fmt % value) + " ms found)"
    return "not measured"


def _gap_places(m, at_least_ms=GAP_LIST_MS):
    """Where the silences inside speech of at least at_least_ms are, for the summary."""
    gaps = [g for g in m.get("gaps", []) if g["ms"] >= at_least_ms]
    if not gaps:
        return ""
    return "; silences of %d ms or more inside speech: %s" % (at_least_ms, ", ".join(
        "%s ms at %s s%s" % (_f(g["ms"], "%.0f"), _f(g["at_ms"] / 1000, "%.2f"),
                             " (a delay step)" if g.get("at_step") else "") for g in gaps))


def settings_lines(settings):
    """The call's settings and impairments, as the summary opens with them."""
    if not isinstance(settings, dict):
        return []
    audio = settings.get("audio", {})
    line = "settings: %s s call, audio devices a %s, b %s" % (
        settings.get("seconds", "?"), audio.get("a", "virtual"), audio.get("b", "virtual"))
    if settings.get("params"):
        line += ", engine parameters %s" % " ".join(settings["params"])
    impairments = []
    if settings.get("loss_pct") not in (None, ""):
        impairments.append("%s %% of relayed packets dropped at random" % settings["loss_pct"])
    if settings.get("delay_ms") not in (None, ""):
        impairments.append("%s ms delay" % settings["delay_ms"])
    if settings.get("jitter_ms") not in (None, ""):
        impairments.append("+-%s ms jitter" % settings["jitter_ms"])
    if settings.get("cap_kbps") not in (None, ""):
        impairments.append("%s kbit/s cap to each user" % settings["cap_kbps"])
    text = "impairments: " + (", ".join(impairments) if impairments else "none (a clean loopback path)")
    wire = settings.get("wire_audio_loss_pct")
    if isinstance(wire, dict) and wire:
        text += "; audio lost on the wire over the call: " + ", ".join(
            "%s %s %%" % (key.replace("_to_", " -> ").upper(), _f(wire[key])) for key in sorted(wire))
    return [line, text]


def summary_text(result):
    lines = settings_lines(result.get("settings")) + ["call in %s" % result["folder"]]
    for name in result["missing"]:
        lines.append("missing: %s" % name)
    for error in result["errors"]:
        lines.append("error: %s" % error)
    for key, m in sorted(result["speech"].items()):
        who = key.replace("_to_", " -> ").upper()
        if "error" in m:
            lines.append("speech %s: %s" % (who, m["error"]))
            continue
        longest_at = ("" if not isinstance(m.get("longest_gap_at_ms"), (int, float)) else
                      " at %s s" % _f(m["longest_gap_at_ms"] / 1000, "%.2f"))
        lines.append("speech %s: mouth-to-ear %s%s, envelope correlation %s, LSD %s dB, "
                     "longest gap %s ms%s (%s ms of speech), received %s dBFS%s" % (
                         who, _delay(m["mouth_to_ear_ms"]),
                         (" (files' offset)" if not m["on_timeline"] else "") +
                         (" (the files match far better outside the search: check the timeline)"
                          if m["outside_search"] else ""),
                         _f(m["envelope_correlation"], "%.3f"), _f(m["lsd_db"], "%.2f"),
                         _f(m["longest_gap_ms"], "%.0f"), longest_at,
                         _f(m.get("longest_missing_speech_ms", math.nan), "%.0f"),
                         _f(m["received_rms_dbfs"]), _gap_places(m)))
        if "envelope_correlation_per_second_median" in m:
            lines.append("  second by second: envelope correlation median %s, gain %s to %s dB" % (
                _f(m["envelope_correlation_per_second_median"], "%.3f"), _f(m["gain_min_db"]),
                _f(m["gain_max_db"])))
        if m.get("delay_track"):
            steps = m.get("steps", [])
            lines.append("  delay over the call (each stretch measured at its own): first %s, median %s, "
                         "lowest %s, highest %s, %d step%s%s; at one delay: envelope correlation %s, LSD %s dB, "
                         "longest gap %s ms"
                         % (_delay(m["delay_first_ms"]), _delay(m["delay_median_ms"]), _delay(m["delay_min_ms"]),
                            _delay(m["delay_max_ms"]), len(steps), "" if len(steps) == 1 else "s",
                            "".join(" (at %s s: %s -> %s, %s ms of silence where the sender spoke)" % (
                                _f(st["at_ms"] / 1000, "%.2f"), _delay(st["from_delay_ms"]), _delay(st["to_delay_ms"]),
                                _f(st["gap_ms"], "%.0f")) for st in steps),
                            _f(m["one_delay"]["envelope_correlation"], "%.3f"), _f(m["one_delay"]["lsd_db"], "%.2f"),
                            _f(m["one_delay"]["longest_gap_ms"], "%.0f")))
        if budget_line(m):
            lines.append(budget_line(m))
        if "receiver_reported_delay" in m:
            rd = m["receiver_reported_delay"]
            if rd["min_ms"] > 0:
                lines.append("  the receiver's engine reports a network and jitter-buffer delay of %s to %s ms "
                             "(median %s) over %d rows" % (_f(rd["min_ms"], "%.0f"), _f(rd["max_ms"], "%.0f"),
                                                           _f(rd["median_ms"], "%.0f"), rd["rows"]))
            else:
                lines.append("  the receiver's engine reports a network and jitter-buffer delay not measured "
                             "(%s to %s ms over %d rows)" % (_f(rd["min_ms"], "%.0f"), _f(rd["max_ms"], "%.0f"),
                                                             rd["rows"]))
        if "codec_alone" in m and "lsd_db" in m["codec_alone"]:
            c = m["codec_alone"]
            used = m.get("call_codec", {})
            if used.get("changed"):
                lines.append("  the call's codec changed (by its audio rate): %s; the reference is %s, the longest" % (
                    ", ".join("%s %.0f-%.0f s" % (s["codec"], s["from_s"], s["to_s"]) for s in used["stretches"]),
                    c["codec"]))
            elif used and not used.get("from_rows"):
                lines.append("  no statistics row gives the call's audio rate: the reference takes %s" % c["codec"])
            lines.append("  the file through %s alone at %d bit/s: LSD %s dB, envelope correlation %s; the call's LSD "
                         "is %s times that" % (c["codec"], c["bit_rate"], _f(c["lsd_db"], "%.2f"),
                                               _f(c["envelope_correlation"], "%.3f"),
                                               _f(m.get("lsd_ratio", math.nan), "%.2f")))
    alike = result.get("received_alike")
    if alike:
        lines.append("received files: A's and B's sample correlation %.2f over %.1f s (%s)" % (
            alike["correlation"], alike["seconds"],
            "one sound: both speakers played into one sink" if alike["correlation"] >= RECEIVED_ALIKE_CORRELATION
            else "two different sounds, as two talkers give"))
    for key, v in sorted(result["video"].items()):
        who = key.replace("_to_", " -> ").upper()
        by_rate = ("" if "received_by_rate_stats" not in v else
                   ", about %d received by the receiver's frame-rate statistics over the %d s they cover" % (
                       v["received_by_rate_stats"], v["rate_stats_seconds"]))
        lines.append("video %s: %d sent, %d rendered (%s %% of those sent while it ran, %s %% of all)%s, "
                     "%d backwards, %d unreadable, %s%s" % (
                         who, v["sent"], v["rendered"], _f(100 * v["share"]),
                         _f(100 * v["share_all"]), by_rate, v["backwards"], v["unreadable"],
                         ("glass-to-glass not measured: " + v["glass_to_glass_not_measured"])
                         if "glass_to_glass_not_measured" in v else
                         "glass-to-glass median %s, p95 %s" % (_delay(v.get("glass_to_glass_median_ms", math.nan)),
                                                              _delay(v.get("glass_to_glass_p95_ms", math.nan))),
                         (", PSNR mean %s dB min %s dB" % (_f(v["psnr_mean_db"]), _f(v["psnr_min_db"])))
                         if "psnr_mean_db" in v else ""))
    for user, c in sorted(result["cpu"].items()):
        apart = ""
        if "engine_per_call_second" in c:
            apart = "; the host %s (main thread %s, rasteriser %s), the engine's threads %s" % (
                _f(c["host_per_call_second"], "%.3f"), _f(c["host_main_per_call_second"], "%.3f"),
                _f(c["rasteriser_per_call_second"], "%.3f"), _f(c["engine_per_call_second"], "%.3f"))
        lines.append("cpu %s: %s s user + %s s system over %s s: %s CPU seconds per call-second%s" % (
            user.upper(), _f(c["utime_s"], "%.2f"), _f(c["stime_s"], "%.2f"), _f(c["call_seconds"], "%.2f"),
            _f(c["cpu_per_call_second"], "%.3f"), apart))
    for user, t in sorted(result["timeline"].items()):
        if t:
            lines.append("timeline %s: joined after %s ms, the other's first audio packet after %s ms, first video decoded after %s ms" % (
                user.upper(), _f(t.get("join_ms", math.nan), "%.0f"), _f(t.get("first_audio_ms", math.nan), "%.0f"),
                _f(t.get("first_video_ms", math.nan), "%.0f")))
    return "\n".join(lines) + "\n"


# What the verdict asks of each direction: the received speech follows the sent
# speech second by second (the median of the per-second envelope correlations,
# so one stretch at a delay step does not sink a whole call), and the receiver
# drew most of the frames sent while its rendering ran.
VERDICT_MIN_CORRELATION = 0.7
VERDICT_MIN_FRAME_SHARE = 0.8


def windowed_correlation(m):
    """A direction's windowed envelope correlation: the per-second median, else (a call
    too short for whole seconds) the tracked whole-call figure; None when not measured."""
    for key in ("envelope_correlation_per_second_median", "envelope_correlation"):
        v = m.get(key)
        if isinstance(v, (int, float)) and math.isfinite(v):
            return float(v)
    return None


def verdict(result):
    """(ok, lines): whether in both directions the speech was heard and the video seen,
    and for each direction that fell short, by how much."""
    shortfalls = []
    for sender in USERS:
        receiver = OTHER[sender]
        key = "%s_to_%s" % (sender, receiver)
        who = "%s -> %s" % (sender.upper(), receiver.upper())
        short = []
        m = result["speech"].get(key)
        corr = windowed_correlation(m) if m and "error" not in m else None
        if corr is None:
            short.append("no speech measured (%s)" % (m["error"] if m and "error" in m else
                                                        "%s_received.wav missing or unreadable" % receiver))
        elif corr < VERDICT_MIN_CORRELATION:
            short.append("speech windowed correlation %.2f, %.2f below the %.2f needed" % (
                corr, VERDICT_MIN_CORRELATION - corr, VERDICT_MIN_CORRELATION))
        v = result["video"].get(key)
        if v is None:
            short.append("no video measured (frame files missing)")
        elif v.get("rendered", 0) == 0:
            short.append("no frame of the %d sent was drawn" % v.get("sent", 0))
        elif v["share"] < VERDICT_MIN_FRAME_SHARE:
            short.append("%.1f %% of the frames sent while rendering ran were drawn, %.1f points below the %.0f %% "
                         "needed" % (100 * v["share"], 100 * (VERDICT_MIN_FRAME_SHARE - v["share"]),
                                     100 * VERDICT_MIN_FRAME_SHARE))
        if short:
            shortfalls.append("%s fell short: %s" % (who, "; ".join(short)))
    alike = result.get("received_alike")
    if alike and alike["correlation"] >= RECEIVED_ALIKE_CORRELATION:
        shortfalls.append("A and B received the same sound (sample correlation %.2f over %.1f s) although two "
                          "talkers spoke: their speakers played into one sink, so neither file holds what its "
                          "user alone heard" % (alike["correlation"], alike["seconds"]))
    if not shortfalls:
        return True, ["verdict: the two users heard and saw each other (in both directions speech correlation >= "
                      "%.2f and >= %.0f %% of the frames drawn)" % (VERDICT_MIN_CORRELATION,
                                                                   100 * VERDICT_MIN_FRAME_SHARE)]
    return False, ["verdict: " + s for s in shortfalls]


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
    parser.add_argument("--codec-alone", help="kolvane_codec_alone, for the LSD of the call's codec alone")
    parser.add_argument("--verdict", action="store_true",
                        help="end with the verdict line; exit 3 when a direction fell short")
    args = parser.parse_args(argv)
    # The figures go out as JSON on stdout, which callers may read with stderr
    # joined: numpy's warnings on silent stretches must not break it.
    import warnings
    warnings.simplefilter("ignore")
    np.seterr(all="ignore")
    if not os.path.isdir(args.folder):
        print("analyse_call: %s is not a folder" % args.folder, file=sys.stderr)
        return 2
    result = analyse(args.folder, args.speech_dir, plot=not args.no_plot, codec_alone=args.codec_alone)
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
    if args.verdict:
        ok, lines = verdict(result)
        sys.stdout.write("\n".join(lines) + "\n")
        sys.stdout.flush()
        if not ok:
            return 3
    return 1 if result["missing"] else 0


if __name__ == "__main__":
    sys.exit(main())
