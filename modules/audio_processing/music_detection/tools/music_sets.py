#!/usr/bin/python3
"""Synthetic music for the music detector, made by sox `synth` alone (no
recorded audio). Set A trains the perceptron; set B tests it, with other
seeds and other notes (set A plays even MIDI notes, set B odd ones).

  set A: pluck chords, triangle chords with tremolo, sine and square
         melodies, decaying sine bells
  set B: pluck and triangle chords, piano-like decaying notes, arpeggios

Usage: music_sets.py A|B RATE SECONDS OUT.raw  (mono 16-bit little-endian)
Everything is synthesised at 48 kHz (sox plucks only there) and resampled."""
import random
import subprocess
import sys


def freq(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def sox(rate, channels, seconds, synth, effects, level):
    """One segment as raw 16-bit bytes: `channels` tones mixed to mono."""
    cmd = ["sox", "-R", "-D", "-r", "48000", "-c", str(channels), "-n",
           "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r", str(rate), "-",
           "synth", "%.3f" % seconds] + synth + effects + ["remix", "-", "gain", "-n", "%.1f" % level]
    if rate != 48000:
        cmd += ["rate", str(rate)]
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def tones(kind, notes):
    out = []
    for n in notes:
        out += [kind, "%.3f" % freq(n)]
    return out


def chord(rng, pool, size):
    root = rng.choice(pool[:-8])
    steps = [p for p in pool if root < p <= root + 14]
    return [root] + sorted(rng.sample(steps, min(size - 1, len(steps))))


def set_a_segment(rng, rate, pool):
    kind = rng.randrange(4)
    level = rng.uniform(-26.0, -6.0)
    if kind == 0:  # pluck chord
        notes = chord(rng, pool, rng.choice([3, 4]))
        dur = rng.uniform(1.0, 2.0)
        return sox(rate, len(notes), dur, tones("pluck", notes), ["fade", "0", "%.3f" % dur, "0.3"], level)
    if kind == 1:  # triangle chord with tremolo
        notes = chord(rng, pool, 3)
        dur = rng.uniform(1.0, 2.5)
        return sox(rate, 3, dur, tones("triangle", notes),
                   ["tremolo", "%.1f" % rng.uniform(3, 7), "30", "fade", "q", "0.05", "%.3f" % dur, "0.2"], level)
    if kind == 2:  # melody of sine or square notes
        wave = rng.choice(["sine", "square"])
        out = b""
        for _ in range(rng.randrange(6, 11)):
            dur = rng.uniform(0.15, 0.4)
            out += sox(rate, 1, dur, [wave, "%.3f" % freq(rng.choice(pool))],
                       ["fade", "q", "0.01", "%.3f" % dur, "0.05"], level)
        return out
    out = b""  # decaying bells
    for _ in range(rng.randrange(3, 6)):
        dur = rng.uniform(0.5, 1.2)
        n = rng.choice(pool)
        out += sox(rate, 2, dur, ["sine", "%.3f" % freq(n), "sine", "%.3f" % freq(n + 12)],
                   ["fade", "l", "0.005", "%.3f" % dur, "%.3f" % (dur - 0.01)], level)
    return out


def set_b_segment(rng, rate, pool):
    kind = rng.randrange(3)
    level = rng.uniform(-26.0, -6.0)
    if kind == 0:  # pluck or triangle chord
        wave = rng.choice(["pluck", "triangle"])
        notes = chord(rng, pool, rng.choice([3, 4]))
        dur = rng.uniform(1.0, 2.0)
        return sox(rate, len(notes), dur, tones(wave, notes), ["fade", "q", "0.01", "%.3f" % dur, "0.4"], level)
    if kind == 1:  # piano-like: a struck tone and its octave dying away
        out = b""
        for _ in range(rng.randrange(3, 6)):
            dur = rng.uniform(0.4, 1.0)
            n = rng.choice(pool)
            out += sox(rate, 3, dur, ["triangle", "%.3f" % freq(n), "sine", "%.3f" % freq(n), "sine",
                                      "%.3f" % (2 * freq(n))],
                       ["fade", "l", "0.003", "%.3f" % dur, "%.3f" % (dur - 0.005)], level)
        return out
    out = b""  # arpeggio over a chord
    notes = chord(rng, pool, 4)
    wave = rng.choice(["pluck", "triangle"])
    for _ in range(rng.randrange(2, 4)):
        for n in notes + notes[-2:0:-1]:
            dur = rng.uniform(0.12, 0.2)
            out += sox(rate, 1, dur, [wave, "%.3f" % freq(n)], ["fade", "q", "0.005", "%.3f" % dur, "0.05"],
                       level)
    return out


def make(which, rate, seconds):
    """Deterministic: the same set, rate and length give the same bytes."""
    if which == "A":
        rng, pool, segment = random.Random(4101), list(range(48, 85, 2)), set_a_segment
    else:
        rng, pool, segment = random.Random(7919), list(range(49, 86, 2)), set_b_segment
    out = b""
    while len(out) < seconds * rate * 2:
        out += segment(rng, rate, pool)
    return out[: int(seconds * rate) * 2]


if __name__ == "__main__":
    which, rate, seconds, path = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    if which not in ("A", "B") or rate not in (16000, 32000, 48000):
        sys.exit("usage: music_sets.py A|B 16000|32000|48000 SECONDS OUT.raw")
    with open(path, "wb") as f:
        f.write(make(which, rate, seconds))
