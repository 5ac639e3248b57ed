#!/usr/bin/env python3
"""Writes the video side's own constant tables as C++ sources.

  modules/video_coding/fec_rate_table.cc   kFecRateTable (50 x 129)
  video_engine/processing/color_table.cc   colorTable (256 x 256)
  common_video/glyphs.cc      the 4 x 6 cell font of the text overlay

Run from anywhere: python3 video_engine/tools/make_tables.py
"""
import math
import os

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def rnd(x):
    return int(math.floor(x + 0.5))


def line(row, x0, y0, x1, y1):
    for x in range(x0 + 1, x1 + 1):
        row[x] = rnd(y0 + (y1 - y0) * (x - x0) / (x1 - x0))


def fec_rows():
    cols = 129
    named = {}
    r0 = [0] * cols
    line(r0, 19, 0, 128, 51)
    named[0] = r0
    r1 = [0] * cols
    r1[18] = 8
    line(r1, 18, 8, 128, 78)
    named[1] = r1
    r10 = [0, 0, 0, 18, 43, 43, 43, 53] + [0] * (cols - 8)
    line(r10, 7, 53, 128, 127)
    named[10] = r10
    r49 = [0, 13, 27, 40, 54, 54, 67, 76] + [0] * (cols - 8)
    line(r49, 7, 76, 128, 127)
    named[49] = r49
    keys = sorted(named)
    rows = []
    for r in range(50):
        if r in named:
            rows.append(named[r])
            continue
        lo = max(k for k in keys if k < r)
        hi = min(k for k in keys if k > r)
        t = (r - lo) / (hi - lo)
        rows.append([rnd(a + (b - a) * t) for a, b in zip(named[lo], named[hi])])
    return [[min(127, v) for v in row] for row in rows]


def gain(r):
    pts = [(0.0, 0.9), (27.5, 1.28), (127.5, 1.0)]
    if r >= pts[-1][0]:
        return 1.0
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        if r <= x1:
            return y0 + (y1 - y0) * (r - x0) / (x1 - x0)
    return 1.0


def color_table():
    table = []
    for u in range(256):
        row = []
        for v in range(256):
            r = math.hypot(u - 127.5, v - 127.5)
            val = math.floor(127.5 + (u - 127.5) * gain(r))
            row.append(max(0, min(255, val)))
        table.append(row)
    return table


# 4 cells wide, 6 rows high; '#' is ink.
GLYPHS = {
    '!': [".#..", ".#..", ".#..", ".#..", "....", ".#.."],
    '"': ["#.#.", "#.#.", "....", "....", "....", "...."],
    '#': ["#.#.", "####", "#.#.", "####", "#.#.", "...."],
    '$': [".###", "#.#.", ".##.", ".#.#", "###.", "...."],
    '%': ["#..#", "...#", "..#.", ".#..", "#..#", "...."],
    '&': [".#..", "#.#.", ".#..", "#.##", ".##.", "...."],
    "'": [".#..", ".#..", "....", "....", "....", "...."],
    '(': ["..#.", ".#..", ".#..", ".#..", "..#.", "...."],
    ')': [".#..", "..#.", "..#.", "..#.", ".#..", "...."],
    '*': ["....", "#.#.", ".#..", "#.#.", "....", "...."],
    '+': ["....", ".#..", "###.", ".#..", "....", "...."],
    ',': ["....", "....", "....", ".#..", ".#..", "#..."],
    '-': ["....", "....", "###.", "....", "....", "...."],
    '.': ["....", "....", "....", "....", "....", ".#.."],
    '/': ["...#", "..#.", ".#..", "#...", "....", "...."],
    '0': [".##.", "#..#", "#.##", "##.#", "#..#", ".##."],
    '1': [".#..", "##..", ".#..", ".#..", ".#..", "###."],
    '2': [".##.", "#..#", "..#.", ".#..", "#...", "####"],
    '3': ["###.", "...#", ".##.", "...#", "...#", "###."],
    '4': ["#..#", "#..#", "####", "...#", "...#", "...#"],
    '5': ["####", "#...", "###.", "...#", "...#", "###."],
    '6': [".##.", "#...", "###.", "#..#", "#..#", ".##."],
    '7': ["####", "...#", "..#.", ".#..", ".#..", ".#.."],
    '8': [".##.", "#..#", ".##.", "#..#", "#..#", ".##."],
    '9': [".##.", "#..#", "#..#", ".###", "...#", ".##."],
    ':': ["....", ".#..", "....", "....", ".#..", "...."],
    ';': ["....", ".#..", "....", ".#..", ".#..", "#..."],
    '<': ["..#.", ".#..", "#...", ".#..", "..#.", "...."],
    '=': ["....", "###.", "....", "###.", "....", "...."],
    '>': ["#...", ".#..", "..#.", ".#..", "#...", "...."],
    '?': [".##.", "#..#", "..#.", ".#..", "....", ".#.."],
    '@': [".##.", "#..#", "#.##", "#.##", "#...", ".###"],
    'A': [".##.", "#..#", "#..#", "####", "#..#", "#..#"],
    'B': ["###.", "#..#", "###.", "#..#", "#..#", "###."],
    'C': [".###", "#...", "#...", "#...", "#...", ".###"],
    'D': ["###.", "#..#", "#..#", "#..#", "#..#", "###."],
    'E': ["####", "#...", "###.", "#...", "#...", "####"],
    'F': ["####", "#...", "###.", "#...", "#...", "#..."],
    'G': [".###", "#...", "#.##", "#..#", "#..#", ".###"],
    'H': ["#..#", "#..#", "####", "#..#", "#..#", "#..#"],
    'I': ["###.", ".#..", ".#..", ".#..", ".#..", "###."],
    'J': ["...#", "...#", "...#", "...#", "#..#", ".##."],
    'K': ["#..#", "#.#.", "##..", "#.#.", "#..#", "#..#"],
    'L': ["#...", "#...", "#...", "#...", "#...", "####"],
    'M': ["#..#", "####", "####", "#..#", "#..#", "#..#"],
    'N': ["#..#", "##.#", "##.#", "#.##", "#.##", "#..#"],
    'O': [".##.", "#..#", "#..#", "#..#", "#..#", ".##."],
    'P': ["###.", "#..#", "#..#", "###.", "#...", "#..."],
    'Q': [".##.", "#..#", "#..#", "#..#", "#.#.", ".#.#"],
    'R': ["###.", "#..#", "#..#", "###.", "#.#.", "#..#"],
    'S': [".###", "#...", ".##.", "...#", "...#", "###."],
    'T': ["###.", ".#..", ".#..", ".#..", ".#..", ".#.."],
    'U': ["#..#", "#..#", "#..#", "#..#", "#..#", ".##."],
    'V': ["#..#", "#..#", "#..#", "#..#", ".##.", ".##."],
    'W': ["#..#", "#..#", "#..#", "####", "####", "#..#"],
    'X': ["#..#", "#..#", ".##.", ".##.", "#..#", "#..#"],
    'Y': ["#.#.", "#.#.", "#.#.", ".#..", ".#..", ".#.."],
    'Z': ["####", "...#", "..#.", ".#..", "#...", "####"],
    '[': [".##.", ".#..", ".#..", ".#..", ".#..", ".##."],
    '\\': ["#...", ".#..", "..#.", "...#", "....", "...."],
    ']': [".##.", "..#.", "..#.", "..#.", "..#.", ".##."],
    '^': [".#..", "#.#.", "....", "....", "....", "...."],
    '_': ["....", "....", "....", "....", "....", "####"],
    '`': [".#..", "..#.", "....", "....", "....", "...."],
}


def glyph_bytes(ch):
    rows = GLYPHS[ch]
    assert len(rows) == 6 and all(len(r) == 4 for r in rows), ch
    return [1 if c == '#' else 0 for r in rows for c in r]


HEADER = "// Written by video_engine/tools/make_tables.py; edit the script, not this file.\n"


def emit_bytes(values, per_line):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


def emit_rows(rows, per_line):
    # One brace pair per row, so the nesting of a two-dimensional table is explicit.
    out = []
    for row in rows:
        lines = emit_bytes(row, per_line).split("\n")
        lines[0] = "    {" + lines[0][4:]
        lines[-1] = lines[-1][:-1] + "},"
        out.append("\n     ".join(l if i == 0 else l[4:] for i, l in enumerate(lines)))
    return "\n".join(out)


def write(path, text):
    with open(os.path.join(ROOT, path), "w") as f:
        f.write(text)


def main():
    fec = fec_rows()
    flat = [v for row in fec for v in row]
    write("modules/video_coding/fec_rate_table.cc",
          HEADER + "// FEC protection factor (0-255 scale) by effective-rate class (row)\n"
          "// and loss byte (column 0-128).\n"
          '#include "modules/video_coding/fec_rate_table.h"\n\n'
          "namespace TavixRTC {\n\nconst uint8_t kFecRateTable[kFecRateTableSize] = {\n"
          + emit_bytes(flat, 20) + "\n};\n\n}  // namespace TavixRTC\n")
    ct = color_table()
    write("video_engine/processing/color_table.cc",
          HEADER + "// Chroma saturation boost around neutral: colorTable[u][v] is the new u.\n"
          '#include "video_engine/processing/color_table.h"\n\n'
          "namespace TavixRTC {\n\nconst uint8_t colorTable[256][256] = {\n"
          + emit_rows(ct, 32) + "\n};\n\n}  // namespace TavixRTC\n")

    def table(name, first, last):
        rows = [glyph_bytes(chr(c)) for c in range(first, last + 1)]
        return ("const uint8_t %s[%d][24] = {\n" % (name, last - first + 1)
                + emit_rows(rows, 24) + "\n};\n")
    write("common_video/glyphs.cc",
          HEADER + "// Glyphs of 6 rows by 4 cells, row by row; non-zero cells are ink.\n"
          '#include "common_video/glyphs.h"\n\nnamespace TavixRTC {\n\n'
          + table("kGlyphsPunctuation", 33, 64) + "\n"
          + table("kGlyphsLetters", 65, 90) + "\n"
          + table("kGlyphsBrackets", 91, 96) + "\n}  // namespace TavixRTC\n")


if __name__ == "__main__":
    main()
