#!/usr/bin/python3
"""Checks that a demo call's files are there and say something.

    /usr/bin/python3 scripts/demo/check_demo_outputs.py OUT_DIR

Each received WAV holds speech above -40 dBFS (RMS), each area PNG is more
than one colour, the statistics have rows of both users, the timeline both
users' joins, each user rendered some of the other's numbered frames. Prints
every figure; exits 1 naming what failed.
"""

import csv
import os
import sys
import wave

import numpy as np
from matplotlib import image


def wav_rms_db(path):
    with wave.open(path, "rb") as w:
        frames = w.readframes(w.getnframes())
        if w.getsampwidth() != 2 or not frames:
            return -200.0
        x = np.frombuffer(frames, dtype="<i2").astype(np.float64)[:: w.getnchannels()]
    rms = np.sqrt(np.mean(x * x)) / 32768.0
    return 20 * np.log10(rms) if rms > 0 else -200.0


def png_colours(path):
    pixels = image.imread(path)
    flat = pixels.reshape(-1, pixels.shape[-1]) if pixels.ndim == 3 else pixels.reshape(-1, 1)
    return len(np.unique(flat, axis=0))


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def main():
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = sys.argv[1]
    failures = []

    def need(ok, what):
        print(("ok: " if ok else "FAILED: ") + what)
        if not ok:
            failures.append(what)

    for name in ("a_received.wav", "b_received.wav", "a_area.png", "b_area.png", "stats.csv", "timeline.csv",
                 "a_cpu.txt", "b_cpu.txt", "a_sent_frames.csv", "b_sent_frames.csv", "a_rendered_frames.csv",
                 "b_rendered_frames.csv"):
        need(os.path.isfile(os.path.join(out, name)), name + " exists")
    if failures:
        return 1
    for user in ("a", "b"):
        level = wav_rms_db(os.path.join(out, user + "_received.wav"))
        need(level > -40, "%s_received.wav RMS %.1f dBFS (above -40)" % (user, level))
        colours = png_colours(os.path.join(out, user + "_area.png"))
        need(colours > 1, "%s_area.png has %d colours (more than one)" % (user, colours))
        stat_rows = [r for r in rows(os.path.join(out, "stats.csv")) if r["user"] == user]
        need(len(stat_rows) >= 2, "stats.csv has %d rows of user %s (at least 2)" % (len(stat_rows), user))
        events = [r["event"] for r in rows(os.path.join(out, "timeline.csv")) if r["user"] == user]
        need("joined" in events and "leave" in events, "timeline.csv has %s's join and leave" % user)
        rendered = rows(os.path.join(out, user + "_rendered_frames.csv"))
        need(len(rendered) > 0, "%s rendered %d numbered frames of the other user" % (user, len(rendered)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
