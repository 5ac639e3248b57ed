#!/usr/bin/python3
"""Model of the delay estimator, written from its definitions (not from the C
code), that prints the golden values of delay_estimator_golden_vectors.h.

Input: seeded spectra of 65 bins per block (a 32-bit LCG), the near end a
delayed, halved far end plus noise whose delay moves 7 -> 25 -> 12 blocks (at blocks 1200 and 2200), with
a silent stretch of the far end. Each case runs the float or the fixed-point
path (Q q), with robust validation on or off, a lookahead and an allowed
offset. Output per case: the delay changes (block, delay) and the Q14 quality
every 50 blocks.

Run with Debian's interpreter: /usr/bin/python3 delay_estimator_reference.py
"""
import numpy as np

F = np.float32
BLOCKS = 3000
BINS = 65
BAND_FIRST, BAND_LAST = 12, 43
MAX_Q9 = 32 << 9


class Lcg:
    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFF

    def next(self):
        self.s = (self.s * 1103515245 + 12345) & 0xFFFFFFFF
        return self.s >> 16


def true_delay(t):
    return 7 if t < 1200 else (25 if t < 2200 else 12)


def make_signals(seed):
    g = Lcg(seed)
    far, near = [], []
    for t in range(BLOCKS):
        silent = 2800 <= t < 2860
        f = [0 if silent else g.next() for _ in range(BINS)]
        far.append(f)
        d = true_delay(t)
        n = []
        for k in range(BINS):
            noise = g.next() & 0x1FFF
            n.append(((far[t - d][k] >> 1) if t >= d else 0) + noise)
        near.append(n)
    return far, near


def mean_fix(new, shift, mean):
    diff = new - mean
    diff = -((-diff) >> shift) if diff < 0 else diff >> shift
    return mean + diff


class Binarizer:
    def __init__(self, fix, q):
        self.fix, self.q = fix, q
        self.mean = [0] * BINS if fix else [F(0)] * BINS
        self.init = False

    def word(self, spec):
        out = 0
        if self.fix:
            vals = [v << (15 - self.q) for v in spec]
            if not self.init:
                for i in range(BAND_FIRST, BAND_LAST + 1):
                    if spec[i] > 0:
                        self.mean[i] = vals[i] >> 1
                        self.init = True
            for i in range(BAND_FIRST, BAND_LAST + 1):
                self.mean[i] = mean_fix(vals[i], 6, self.mean[i])
                if vals[i] > self.mean[i]:
                    out |= 1 << (i - BAND_FIRST)
        else:
            vals = [F(v) for v in spec]
            if not self.init:
                for i in range(BAND_FIRST, BAND_LAST + 1):
                    if vals[i] > 0:
                        self.mean[i] = vals[i] / F(2)
                        self.init = True
            for i in range(BAND_FIRST, BAND_LAST + 1):
                self.mean[i] = self.mean[i] + (vals[i] - self.mean[i]) / F(64)
                if vals[i] > self.mean[i]:
                    out |= 1 << (i - BAND_FIRST)
        return out


class Estimator:
    def __init__(self, history, lookahead, robust, offset):
        self.h = history
        self.la = lookahead
        self.robust = robust
        self.offset = offset
        self.far = [0] * history
        self.far_bits = [0] * history
        self.near_hist = [0] * (lookahead + 1)
        self.mean = [20 << 9] * (history + 1)
        self.hist = [F(0)] * (history + 1)
        self.min_prob = MAX_Q9
        self.last_prob = MAX_Q9
        self.last = -2
        self.last_cand = -2
        self.compare = history
        self.hits = 0
        self.last_hist = F(0)

    def add_far(self, w):
        self.far = [w] + self.far[:-1]
        self.far_bits = [bin(w).count("1")] + self.far_bits[:-1]

    def statistics(self, cand, valley, best):
        vd = F(valley) * F(1.0 / 16384)
        if cand != self.last_cand:
            self.hits = 0
            self.last_cand = cand
        self.hits += 1
        self.hist[cand] = min(self.hist[cand] + vd, F(3000))
        limit = 10 if cand < self.last else 1000
        dec = F(self.mean[self.compare] - best) * F(1.0 / 16384) if self.hits < limit else vd
        for i in range(self.h + 1):
            near_last = self.last - 2 <= i <= self.last + 1
            near_cand = cand - 2 <= i <= cand + 1
            if near_last:
                if i == cand:
                    continue
                self.hist[i] = self.hist[i] - dec
            elif not near_cand:
                self.hist[i] = self.hist[i] - vd
            else:
                continue
            if self.hist[i] < 0:
                self.hist[i] = F(0)

    def histogram_valid(self, cand):
        frac = F(1)
        diff = cand - self.last
        if diff > self.offset:
            frac = max(F(1) - F(0.05) * F(diff - self.offset), F(0.5))
        elif diff < 0:
            frac = min(F(0.25) - F(0.05) * F(diff), F(1))
        thr = max(self.hist[self.compare] * frac, F(1.5))
        return self.hist[cand] >= thr and self.hits > 10

    def process(self, w):
        if self.la > 0:
            self.near_hist = [w] + self.near_hist[:-1]
            w = self.near_hist[self.la]
        for i in range(self.h):
            if self.far_bits[i] > 0:
                shift = 13 - ((3 * self.far_bits[i]) >> 4)
                self.mean[i] = mean_fix(bin(w ^ self.far[i]).count("1") << 9, shift, self.mean[i])
        best, worst, cand = MAX_Q9, 0, -1
        for i in range(self.h):
            if self.mean[i] < best:
                best, cand = self.mean[i], i
            worst = max(worst, self.mean[i])
        valley = worst - best
        if self.min_prob > 8704 and valley > 2816:
            self.min_prob = min(self.min_prob, max(best + 1024, 8704))
        self.last_prob += 1
        valid = valley > 1024 and (best < self.min_prob or best < self.last_prob)
        if cand < 0:
            return self.last
        self.statistics(cand, valley, best)
        if self.robust:
            hv = self.histogram_valid(cand)
            valid = (valid and hv) or (self.last < 0 and (valid or hv)) or \
                    (hv and self.hist[cand] > self.last_hist)
        if not valid:
            return self.last
        if cand != self.last:
            self.last_hist = min(self.hist[cand], F(250))
            if self.hist[self.compare] > self.hist[cand]:
                self.hist[self.compare] = self.hist[cand]
        self.last = cand
        self.last_prob = min(self.last_prob, best)
        self.compare = cand
        return cand

    def quality_q14(self):
        if self.robust:
            q = self.hist[self.compare] / F(3000)
        else:
            q = max(F(MAX_Q9 - self.last_prob) / F(MAX_Q9), F(0))
        return int(F(q) * F(16384))


# (fix, q, robust, lookahead, history, allowed offset, seed)
CASES = [
    (False, 0, False, 0, 64, 0, 1),
    (False, 0, True, 0, 64, 6, 2),
    (False, 0, True, 15, 140, 16, 3),
    (True, 0, False, 0, 64, 0, 4),
    (True, 7, True, 5, 100, 3, 5),
    (True, 15, True, 0, 40, 0, 6),
]


def run(case):
    fix, q, robust, la, hist, off, seed = case
    far, near = make_signals(seed)
    if fix and q > 0:
        far = [[v >> q for v in b] for b in far]
        near = [[v >> q for v in b] for b in near]
    fb, nb = Binarizer(fix, q), Binarizer(fix, q)
    est = Estimator(hist, la, robust, off)
    changes, qual = [], []
    prev = None
    for t in range(BLOCKS):
        est.add_far(fb.word(far[t]))
        d = est.process(nb.word(near[t]))
        if d != prev:
            changes.append((t, d))
            prev = d
        if t % 100 == 99:
            qual.append(est.quality_q14())
    return changes, qual


def main():
    print("// Generated by tests/reference/delay_estimator_reference.py; do not edit.")
    print("// Per case: path, q, robust validation, lookahead, history, allowed offset,")
    print("// seed; the delay changes as (block, delay) and the Q14 quality every 100 blocks.")
    print("#pragma once")
    print("struct DelayGolden {")
    print("  bool fix; int q; bool robust; int lookahead, history, offset; unsigned seed;")
    print("  int num_changes; int changes[64][2]; int quality[30];")
    print("};")
    print("static const DelayGolden kDelayGolden[] = {")
    for case in CASES:
        changes, qual = run(case)
        assert len(changes) <= 64
        fix, q, robust, la, hist, off, seed = case
        ch = ", ".join("{%d, %d}" % c for c in changes)
        print("    {%s, %d, %s, %d, %d, %d, %du, %d," % (
            "true" if fix else "false", q, "true" if robust else "false", la, hist, off, seed,
            len(changes)))
        print("     {%s}," % ch)
        print("     {%s}}," % ", ".join(str(v) for v in qual))
    print("};")


if __name__ == "__main__":
    main()
