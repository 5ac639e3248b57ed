#!/usr/bin/python3
"""Quantises raw mono 32-bit PCM to a 16-bit WAV with triangular dither of its own.

    dither_to_16bit.py IN.s32 RATE OUT.wav SEED_NAME

sox's repeatable mode seeds its dither the same way in every run, so every file
it made held the same dither, sample for sample: two talkers' files then shared
a noise floor, which an echo canceller rightly takes for the far end heard at the
microphone. Here each file's dither comes from a generator seeded by its name:
the same bytes every time, and no two files alike."""

import hashlib
import sys
import wave

import numpy as np


def main(argv):
    if len(argv) != 5 or not argv[2].isdigit():
        sys.stderr.write("usage: " + __doc__.split("\n\n")[1].strip() + "\n")
        return 2
    src, rate, dst, name = argv[1], int(argv[2]), argv[3], argv[4]
    with open(src, "rb") as f:
        data = f.read()
    if len(data) % 4:
        sys.stderr.write("%s: %s is not whole 32-bit samples\n" % (argv[0], src))
        return 1
    x = np.frombuffer(data, dtype="<i4").astype(np.float64) / 65536.0
    seed = int.from_bytes(hashlib.sha256(name.encode()).digest()[:8], "little")
    rng = np.random.Generator(np.random.PCG64(seed))
    dither = rng.random(x.shape) - rng.random(x.shape)  # triangular, +-1 LSB
    y = np.clip(np.round(x + dither), -32768, 32767).astype("<i2")
    with wave.open(dst, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(y.tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
