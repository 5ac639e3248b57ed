#!/usr/bin/python3
"""Writes md_tables.c: the detector's fixed tables, each from its formula.

  tansig_table[i]   = tanh(0.04 i), i = 0..200
  dct_table[i][j]   = 0.25 in row 0, else cos((j + 0.5) i pi / 16) sqrt(2 / 16)
  window_N2[i]      = sin^2(pi (i + 1) / (2 N2)), N2 = 240, 160, 80

every value rounded to six decimal places. Usage: gen_tables.py [OUT.c]
(standard output without an argument), or gen_tables.py --check md_tables.c."""
import math
import sys


def fmt(values, per_line=8):
    lines = []
    for at in range(0, len(values), per_line):
        lines.append("    " + ", ".join("%.6ff" % v for v in values[at:at + per_line]) + ",")
    return "\n".join(lines)


def r6(v):
    # Rounded once to six decimals, as the table is written; -0.0 as 0.
    v = round(v, 6)
    return 0.0 if v == 0 else v


def tables():
    out = ["/* Written by tools/gen_tables.py; do not edit. */",
           '#include "modules/audio_processing/music_detection/md_tables.h"', ""]
    tansig = [r6(math.tanh(0.04 * i)) for i in range(201)]
    out += ["const float md_tansig_table[201] = {", fmt(tansig), "};", ""]
    dct = []
    for i in range(8):
        for j in range(16):
            dct.append(0.25 if i == 0 else r6(math.cos((j + 0.5) * i * math.pi / 16) * math.sqrt(2.0 / 16)))
    out += ["const float md_dct_table[128] = {", fmt(dct), "};", ""]
    for rate, n2 in ((48, 240), (32, 160), (16, 80)):
        w = [r6(math.sin(math.pi * (i + 1) / (2 * n2)) ** 2) for i in range(n2)]
        out += ["const float md_analysis_window%dk[%d] = {" % (rate, n2), fmt(w), "};", ""]
    return "\n".join(out)


if __name__ == "__main__":
    text = tables()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2]) as f:
            same = f.read() == text
        print("md_tables.c is what the formulas give" if same else "md_tables.c differs from the formulas")
        sys.exit(0 if same else 1)
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
