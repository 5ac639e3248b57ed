#!/usr/bin/python3
"""Writes the references of the lapped transform's tests: the Kaiser-Bessel-
derived window of scipy (length 256, beta 1.5 pi) and numpy's rfft of a seeded
256-sample block, both to common_audio/tests/lapped_golden.h.

Run from the repository root:  /usr/bin/python3 common_audio/tools/lapped_golden.py
"""
import os

import numpy as np
from scipy.signal.windows import kaiser_bessel_derived

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def floats(values):
    return ",\n    ".join(", ".join("%.9e" % v for v in values[i:i + 4])
                          for i in range(0, len(values), 4))


def main():
    kbd = kaiser_bessel_derived(256, 1.5 * np.pi)
    rng = np.random.default_rng(20261227)
    block = rng.uniform(-1.0, 1.0, 256).astype(np.float32)
    spectrum = np.fft.rfft(block.astype(np.float64))
    interleaved = np.empty(2 * len(spectrum))
    interleaved[0::2] = spectrum.real
    interleaved[1::2] = spectrum.imag
    out = os.path.join(ROOT, "common_audio", "tests", "lapped_golden.h")
    with open(out, "w") as f:
        f.write("// Written by common_audio/tools/lapped_golden.py (scipy and numpy): do not edit.\n")
        f.write("#pragma once\n\nnamespace lapped_golden {\n\n")
        f.write("// scipy.signal.windows.kaiser_bessel_derived(256, 1.5 * pi)\n")
        f.write("constexpr float kKbd256[256] = {\n    %s};\n\n" % floats(kbd))
        f.write("// A seeded block uniform in [-1, 1) and numpy.fft.rfft of it (re, im pairs).\n")
        f.write("constexpr float kBlock[256] = {\n    %s};\n\n" % floats(block))
        f.write("constexpr double kSpectrum[258] = {\n    %s};\n\n" % floats(interleaved))
        f.write("}  // namespace lapped_golden\n")


if __name__ == "__main__":
    main()
