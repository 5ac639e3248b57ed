#!/usr/bin/python3
"""Reference pitch track for the HVXC pitch tests: YIN (threshold 0.2, parabolic
refinement) on 40 ms windows, 54..400 Hz, at given centres of 8 kHz 16-bit PCM. A
centre is voiced when YIN finds a period below the threshold and its window is within
40 dB of the loudest window.

Usage: /usr/bin/python3 pitch_reference.py in.pcm centre...   (prints one f0 per
centre, 0 when unvoiced)
"""
import sys

import numpy as np

FS = 8000
WIN = 320
TMIN, TMAX = FS // 400, FS // 54 + 1


def yin(frame):
    n = len(frame) - TMAX
    x = frame.astype(np.float64)
    d = np.zeros(TMAX + 1)
    for tau in range(1, TMAX + 1):
        diff = x[:n] - x[tau:tau + n]
        d[tau] = np.dot(diff, diff)
    cmnd = np.ones(TMAX + 1)
    acc = np.cumsum(d[1:])
    cmnd[1:] = d[1:] * np.arange(1, TMAX + 1) / np.maximum(acc, 1e-12)
    for tau in range(TMIN, TMAX):
        if cmnd[tau] < 0.2:
            while tau + 1 < TMAX and cmnd[tau + 1] < cmnd[tau]:
                tau += 1
            a, b, c = cmnd[tau - 1], cmnd[tau], cmnd[tau + 1]
            den = a - 2 * b + c
            shift = 0.5 * (a - c) / den if den != 0 else 0.0
            return FS / (tau + max(-0.5, min(0.5, shift)))
    return 0.0


def main():
    x = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64)
    centres = [int(v) for v in sys.argv[2:]]
    span = WIN + TMAX
    frames, energies = [], []
    for c in centres:
        lo = c - span // 2
        seg = np.zeros(span)
        a, b = max(lo, 0), min(lo + span, len(x))
        if b > a:
            seg[a - lo:b - lo] = x[a:b]
        frames.append(seg)
        energies.append(10 * np.log10(np.mean(seg[:WIN] ** 2) + 1e-9))
    loudest = max(energies) if energies else 0.0
    for seg, e in zip(frames, energies):
        f0 = yin(seg) if e > loudest - 40 else 0.0
        print('%.4f' % f0)


if __name__ == '__main__':
    main()
