#!/usr/bin/python3
"""A speech intelligibility index in the manner of the SII: 18 one-third-octave
bands from 160 to 8000 Hz of equal importance, each band's audibility
clamp((SNR + 15) / 30, 0, 1) from the long-term band levels of speech and noise.

Usage: sii.py RATE SPEECH NOISE [SPEECH NOISE ...]
Each file holds float32 samples; one index is printed per pair.
"""
import sys

import numpy as np
from scipy.signal import welch

CENTRES = [160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500,
           3150, 4000, 5000, 6300, 8000]


def band_levels(x, rate):
    f, p = welch(x, fs=rate, nperseg=1024)
    levels = []
    for c in CENTRES:
        lo, hi = c / 2 ** (1 / 6), min(c * 2 ** (1 / 6), rate / 2)
        sel = (f >= lo) & (f < hi) if hi < rate / 2 else (f >= lo) & (f <= hi)
        levels.append(max(np.sum(p[sel]), 1e-30))
    return np.array(levels)


def index(speech, noise, rate):
    snr = 10 * np.log10(band_levels(speech, rate) / band_levels(noise, rate))
    return float(np.mean(np.clip((snr + 15) / 30, 0, 1)))


def main():
    rate = int(sys.argv[1])
    files = sys.argv[2:]
    for s, n in zip(files[0::2], files[1::2]):
        print("%.6f" % index(np.fromfile(s, dtype=np.float32), np.fromfile(n, dtype=np.float32), rate))


if __name__ == "__main__":
    main()
