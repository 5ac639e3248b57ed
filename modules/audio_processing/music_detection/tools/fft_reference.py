#!/usr/bin/python3
"""Writes tests/md_fft_golden.h: numpy's FFT, scaled by 1/N, of the test
input x[n] = cos(0.37 n + 0.001 n^2) + 0.5j sin(0.23 n) (each part rounded to
float32 first, as the detector's FFT sees it) for N = 160, 320 and 480.
Usage: fft_reference.py OUT.h, or fft_reference.py --check OUT.h"""
import sys

import numpy as np


def golden(n):
    k = np.arange(n, dtype=np.float64)
    re = np.cos(0.37 * k + 0.001 * k * k).astype(np.float32).astype(np.float64)
    im = (0.5 * np.sin(0.23 * k)).astype(np.float32).astype(np.float64)
    return np.fft.fft(re + 1j * im) / n


def main(path, check=False):
    lines = ["// numpy.fft.fft(x) / N of the input in tools/fft_reference.py; written by", "// that script.",
             "#pragma once", ""]
    for n in (160, 320, 480):
        y = golden(n)
        lines.append("static const float kFftGolden%d[%d] = {  // re, im" % (n, 2 * n))
        vals = np.stack([y.real, y.imag], axis=1).reshape(-1)
        for at in range(0, len(vals), 6):
            lines.append("    " + ", ".join("%.9ef" % v for v in vals[at:at + 6]) + ",")
        lines += ["};", ""]
    text = "\n".join(lines)
    if check:
        with open(path) as f:
            same = f.read() == text
        print("golden values reproduce" if same else "golden values differ")
        return 0 if same else 1
    with open(path, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(main(sys.argv[2], True))
    sys.exit(main(sys.argv[1]))
