#!/usr/bin/python3
"""Writes modules/audio_processing/tests/intelligibility_golden.h: for chosen
clear and noise powers and lambdas, the root of the enhancer's quadratic in
the gain (alpha g^2 + beta g + gamma) that numpy's roots give, the larger one
(alpha is negative), floored at 0.

Run from the repository root:
  /usr/bin/python3 modules/audio_processing/intelligibility/tools/roots_golden.py
"""
import os

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__))))))
RHO = 0.0004


def main():
    cases = []
    # A positive gain needs |lambda| below 0.5 rho / v; beyond it both roots
    # are negative and the gain is 0.
    for x, v, lam in [(1.0, 1.0, -1e-5), (5.0, 0.5, -1e-4), (0.2, 0.1, -1e-3), (10.0, 2.0, -5e-5),
                      (3.0, 1.5, -1.2e-4), (1.0, 2.0, -0.3)]:
        gamma = 0.5 * RHO * x * v + lam * x * v * v
        beta = lam * x * (2 - RHO) * x * v
        alpha = lam * x * (1 - RHO) * x * x
        r = np.roots([alpha, beta, gamma])
        r = np.real(r[np.isreal(r)]) if np.any(np.isreal(r)) else np.real(r)
        cases.append((x, v, lam, max(0.0, float(np.max(r)))))
    out = os.path.join(ROOT, "modules", "audio_processing", "tests", "intelligibility_golden.h")
    with open(out, "w") as f:
        f.write("// Written by modules/audio_processing/intelligibility/tools/roots_golden.py "
                "(numpy): do not edit.\n#pragma once\n\nnamespace intelligibility_golden {\n\n")
        f.write("struct RootCase {\n  float x, v, lambda, root;\n};\n\n")
        f.write("constexpr RootCase kRootCases[] = {\n")
        for c in cases:
            f.write("    {%.9ef, %.9ef, %.9ef, %.9ef},\n" % c)
        f.write("};\n\n}  // namespace intelligibility_golden\n")


if __name__ == "__main__":
    main()
