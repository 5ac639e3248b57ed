#!/usr/bin/python3
"""Reference for the FEC method's protection factors, written from the rules:
prints the (delta, key) factors after the FEC-packets conversion for the
cases that protection_test.cc pins. Float steps use float32 as the C++ does."""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "video_engine", "tools"))
from make_tables import fec_rows  # noqa: E402

TABLE = [v for row in fec_rows() for v in row]
SHARE = [1.0, 0.6, 0.4, 0.25]
f32 = np.float32


def factors(loss_pr, kbps, w, h, layers, ppf, ppf_key, fps=30.0):
    loss = int(f32(loss_pr) * f32(255))
    if loss == 0 or w == 0 or h == 0:
        return 0, 0
    res = 1.0 / math.pow(w * h / 405504.0, 0.3)
    layers_c = min(4, max(1, layers))
    base = max(f32(1.0), f32(math.pow(0.5, layers_c - 1)) * f32(fps))
    bits = int(f32(SHARE[layers_c - 1]) * f32(kbps) / f32(base))
    packets = int(min(255.0, 1000.0 * bits / (8.0 * 1460) + 1.5))
    eff = res * bits
    eff = 65535 if eff >= 65535 else int(eff)
    row = min(49, max(0, int((eff - 5) / 5)))
    col = min(loss, 128)
    delta = TABLE[row * 129 + col]
    if packets > 1:
        delta = max(delta, 51)
    delta = min(delta, 128)
    boost = 2
    pd = int(f32(ppf) + f32(0.5))
    pk = int(f32(ppf_key) + f32(0.5))
    if pd > 0:
        boost = max(2, pk // pd)
    boosted = boost * eff
    key_row = 0 if boosted == 0 else min(49, max(0, 1 + int((boosted - 5) / 5)))
    key_table = TABLE[key_row * 129 + col]
    key = min(128, max(col, min(128, int(2.0 * delta)), key_table))

    def conv(f):
        return int(min(255.0, f * 255.0 / (255.0 - f) + 0.5))
    return conv(delta), conv(key)


CASES = [
    (0.1, 500, 640, 360, 1, 2, 8),
    (0.05, 300, 320, 240, 1, 1, 4),
    (0.3, 1200, 1280, 720, 1, 3, 12),
    (0.02, 100, 176, 144, 1, 0, 0),
    (0.5, 2000, 640, 480, 2, 2, 10),
    (0.15, 800, 640, 360, 3, 2, 6),
]

if __name__ == "__main__":
    for c in CASES:
        print(c, factors(*c))
