#!/usr/bin/python3
"""Independent reference of the video denoiser, written from its description:
prints, per case, a 64-bit FNV-1a digest of every output plane of three
frames, for the golden values in denoiser_test.cc."""
import math


def table(s):
    s = min(s, 252.0)
    gamma = math.log(0.25) / math.log(1.0 - s / 255.0 - 0.00001)
    t = [0] * 8192
    for j in range(-4080, 4081):
        f = (32.0 * j + 15.0) / 512.0
        # The last bin's midpoint lies past 255: its base is taken as 0.
        c = math.pow(max(0.0, 1.0 - abs(f) / 255.0), gamma) * 256.0 * f
        t[4096 + j] = int(round(c))
    t[0] = 1 if s != 0 else 0
    return t


def load(v):
    return v * 256 + 127


def lowpass(prev, cur, t):
    return cur + t[4096 + ((prev - cur) >> 4)]


class Denoiser:
    def __init__(self, w, h, strengths):
        self.w, self.h = w, h
        self.tables = [table(s) for s in strengths]
        self.hist = [None, None, None]

    def filter(self, plane, src):
        w = self.w if plane == 0 else self.w // 2
        h = self.h if plane == 0 else self.h // 2
        sp = self.tables[0 if plane == 0 else 2]
        tp = self.tables[1 if plane == 0 else 3]
        if self.hist[plane] is None:
            self.hist[plane] = [load(src[y][x]) for y in range(h) for x in range(w)]
        hist = self.hist[plane]
        dst = [[0] * w for _ in range(h)]
        if sp[0] == 0:
            for y in range(h):
                for x in range(w):
                    hist[y * w + x] = lowpass(hist[y * w + x], load(src[y][x]), tp)
                    dst[y][x] = hist[y * w + x] >> 8
            return dst
        line = [0] * w
        p = load(src[0][0])
        for x in range(w):
            p = lowpass(p, load(src[0][x]), sp)
            line[x] = p
            hist[x] = lowpass(hist[x], p, tp)
            dst[0][x] = hist[x] >> 8
        for y in range(1, h):
            p = load(src[y][0])
            line[0] = lowpass(line[0], p, sp)
            for x in range(w - 1):
                p = lowpass(p, load(src[y][x + 1]), sp)
                hist[y * w + x] = lowpass(hist[y * w + x], line[x], tp)
                dst[y][x] = hist[y * w + x] >> 8
                line[x + 1] = lowpass(line[x + 1], p, sp)
            hist[y * w + w - 1] = lowpass(hist[y * w + w - 1], line[w - 1], tp)
            dst[y][w - 1] = hist[y * w + w - 1] >> 8
        return dst


def lcg_plane(state, w, h):
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            row.append((x * 5 + y * 3 + ((state >> 16) % 41)) & 0xFF)
        rows.append(row)
    return state, rows


def fnv(digest, plane):
    for row in plane:
        for v in row:
            digest ^= v
            digest = (digest * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return digest


CASES = [("encoder", 37, 21, (12.0, 0.0, 8.0, 0.0)),
         ("temporal", 37, 21, (17.0, 5.0, 12.0, 3.0)),
         ("above_252", 16, 9, (300.0, 255.0, 0.0, 40.0)),
         ("one_wide", 1, 8, (12.0, 4.0, 8.0, 0.0))]

for name, w, h, strengths in CASES:
    d = Denoiser(w, h, strengths)
    state = 7
    digest = 0xCBF29CE484222325
    for frame in range(3):
        for plane in range(3):
            pw, ph = (w, h) if plane == 0 else (w // 2, h // 2)
            state, src = lcg_plane(state, pw, ph)
            if pw == 0 or ph == 0:
                continue
            digest = fnv(digest, d.filter(plane, src))
    print("%s 0x%016x" % (name, digest))
