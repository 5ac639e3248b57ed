#!/usr/bin/python3
"""Independent model of the large-group streaming decision, and its cases.

Writes streaming_golden.h: for seeded sequences of runs (reports of 17 to 64
users, a send configuration that follows the previous run's changes), the
expected outcome of each run: whether it changed anything, the users set to
high resolution (a bit per report line) and the send size, rate and bit
rate the engine holds afterwards. The C++ test rebuilds the same reports
from the same generator and compares.

Run from the repository root:
  /usr/bin/python3 chat_engine/audio/tests/streaming_model.py
"""
import numpy as np

MASK = (1 << 64) - 1
SEQUENCES = 100
RUNS = 20
CONFIGS = [(640, 360, 15, 400000), (640, 480, 15, 500000), (1280, 720, 30, 1200000),
           (320, 240, 15, 200000), (240, 240, 8, 90000)]
SIZES = [(0, 0), (160, 90), (320, 180), (320, 240), (640, 360), (640, 480), (1280, 720), (96, 96)]
CONNECT_RATES = [100, 90, 50, 10, 3]


class Rng:
    def __init__(self, seed):
        self.x = (seed * 2654435761 + 12345) & MASK

    def next(self, n):
        self.x = (self.x * 6364136223846793005 + 1442695040888963407) & MASK
        return (self.x >> 33) % n


def make_report(rng, cfg):
    total = 17 + rng.next(48)
    rate = CONNECT_RATES[rng.next(len(CONNECT_RATES))]
    users = []
    for i in range(total):
        uid = 0 if i == 0 and rng.next(4) == 0 else 1000 + i
        dw, dh = SIZES[rng.next(len(SIZES))]
        vw, vh = SIZES[rng.next(len(SIZES))]
        rendered = rng.next(60) if rng.next(3) else rng.next(5)
        high = rng.next(2)
        connected = 1 if rng.next(100) < rate else 0
        users.append((dw, dh, rendered, high, vw, vh, uid, connected))
    duration = 4001 + rng.next(3000)
    return users, duration


class Model:
    def __init__(self):
        self.init = None
        self.restore = False

    def run(self, users, cfg, duration):
        w, h, fps, bps = cfg
        if self.init is None:
            self.init = cfg
        iw, ih, ifps, ibps = self.init
        online = sum(u[7] for u in users)
        recs = []
        for (dw, dh, rendered, high, vw, vh, uid, connected) in users:
            ratio = np.float32(0)
            if uid != 0:
                ratio = np.float32(0) if vw == 0 or vh == 0 else np.float32((dw * dh) / (vw * vh))
                if high != 1:
                    ratio = np.float32(ratio * np.float32(0.25))
            recs.append({"uid": uid, "high": high == 1, "ratio": ratio, "decision": 0,
                         "score": np.float32(0), "rendered": rendered})
        changed = [False, False, False]
        if online < 4:
            if not self.restore:
                return None
            self.restore = False
            for r in recs:
                if r["uid"] != 0:
                    r["decision"] = 3
            if iw > 0 and ih > 0:
                w, h = iw, ih
                changed[0] = True
            if ifps > 0:
                fps = ifps
                changed[1] = True
            if ibps > 0:
                bps = ibps
                changed[2] = True
            return recs, (w, h, fps, bps), changed
        for r in recs:
            if r["uid"] == 0:
                continue
            f = (r["rendered"] * 1000) / duration
            if f < 1.0:
                r["decision"] = 2
            elif f > 3.0:
                r["decision"] = 1
                r["score"] = np.float32(1.0) if r["high"] else np.float32(0.25)
            elif r["high"]:
                r["decision"] = 1
                r["score"] = np.float32(0.125)
            else:
                r["decision"] = 2
            if r["ratio"] < np.float32(0.8):
                r["decision"] = 2
            elif r["decision"] == 1:
                r["score"] = np.float32(r["score"] + np.float32(r["ratio"] * np.float32(2.0)))
        for _ in range(9):
            best = None
            for r in recs:
                if r["uid"] != 0 and r["decision"] == 1 and (best is None or r["score"] > best["score"]):
                    best = r
            if best is None:
                break
            best["decision"] = 3
        self.restore = True
        if iw <= 0 or ih <= 0 or ibps <= 0 or ifps <= 0:
            return recs, (w, h, fps, bps), changed
        n = online
        if n > 12:
            lw, lh = 240, 240
        elif n >= 7:
            lw, lh = 320, 320
        else:
            lw, lh = 640, 360
        if w * h > lw * lh:
            w, h = lw, lh
            changed[0] = True
        elif iw * ih > lw * lh:
            pass
        elif (w, h) != (iw, ih):
            w, h = iw, ih
            changed[0] = True
        limit = max(8, 60 // n)
        if fps > limit:
            fps = limit
            changed[1] = True
        elif limit >= ifps and fps != ifps:
            fps = ifps
            changed[1] = True
        cap = 400000 * fps * iw * ih // 3456000
        if cap * n >= 400000:
            cap = 400000 // n
        if bps > cap:
            bps = cap
            changed[2] = True
        elif ibps <= cap and bps != ibps:
            bps = ibps
            changed[2] = True
        return recs, (w, h, fps, bps), changed


def main():
    rows = []
    for s in range(SEQUENCES):
        rng = Rng(s)
        cfg = CONFIGS[rng.next(len(CONFIGS))]
        model = Model()
        for _ in range(RUNS):
            users, duration = make_report(rng, cfg)
            out = model.run(users, cfg, duration)
            if out is None:
                rows.append((0, 0, cfg))
                continue
            recs, newcfg, changed = out
            mask = 0
            for i, r in enumerate(recs):
                if r["uid"] != 0 and r["decision"] == 3:
                    mask |= 1 << i
            w, h, fps, bps = cfg
            if changed[0]:
                w, h = newcfg[0], newcfg[1]
            if changed[1]:
                fps = newcfg[2]
            if changed[2]:
                bps = newcfg[3]
            cfg = (w, h, fps, bps)
            rows.append((1, mask, cfg))
    with open("chat_engine/audio/tests/streaming_golden.h", "w") as f:
        f.write("// Generated by streaming_model.py; do not edit.\n#pragma once\n\n#include <cstdint>\n\n")
        f.write("namespace tavix {\nnamespace media {\nnamespace test {\n\n")
        f.write("constexpr int kGoldenSequences = %d;\nconstexpr int kGoldenRuns = %d;\n\n" % (SEQUENCES, RUNS))
        f.write("struct GoldenRun {\n  int ran;\n  uint64_t high;\n  int width, height, fps, bps;\n};\n\n")
        f.write("constexpr GoldenRun kGolden[] = {\n")
        for ran, mask, (w, h, fps, bps) in rows:
            f.write("    {%d, 0x%016xull, %d, %d, %d, %d},\n" % (ran, mask, w, h, fps, bps))
        f.write("};\n\n}  // namespace test\n}  // namespace media\n}  // namespace tavix\n")


if __name__ == "__main__":
    main()
