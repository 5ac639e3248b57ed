#!/usr/bin/env python3
"""Independent reference of the ZUBE single-decision noise-shaping quantiser,
written from its definition in plain Python integers, and the generator of
the golden vector that speech_codecs/tests/zube_nsq_test.cc compares against.

    python3 speech_codecs/zube/tools/nsq_ref.py > speech_codecs/tests/zube_nsq_golden.h

The input and the per-frame control are made here from a fixed seed; no
trained table is read, so the vector stays valid when the tables change.
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixed_ref import (w32, s16, rround, smulwb, smlawb, smulww, div32_varq,  # noqa: E402
                       inverse32_varq, carr)

OFFSETS_Q10 = [[32, 100], [100, 256]]  # [signal type][offset type]; 0 is voiced


def smulwt(a, b):
    return w32((a * (w32(b) >> 16)) >> 16)


def sat16(x):
    return max(-32768, min(32767, x))


def lsh(a, s):
    return w32(a << s)


def ma_prediction(x, b, order):
    """Whitening with zero history: out[n] = x[n] - sum b[j] x[n-1-j], Q12 taps."""
    out = []
    for n in range(len(x)):
        acc = x[n] << 12
        for j in range(order):
            if n - 1 - j >= 0:
                acc -= x[n - 1 - j] * b[j]
        out.append(sat16(rround(w32(acc), 12)))
    return out


class State:
    def __init__(self, fl):
        self.xq = [0] * (2 * fl)
        self.shp = [0] * (2 * fl)   # long-term shaping history, Q10
        self.lpc = [0] * 32         # the last 32 short-term values, Q14, oldest first
        self.ar2 = [0] * 16         # noise-feedback delay line, newest first
        self.lf_ar = 0
        self.lag_prev = 100
        self.prev_inv = 65536


def nsq_frame(st, x, ctl, fl, order, shp_order):
    sf = fl // 4
    voiced = ctl["sigtype"] == 0
    offset = OFFSETS_Q10[ctl["sigtype"]][ctl["offset_type"]]
    lam = ctl["lambda"]
    thr1 = -1536 - (lam >> 1)
    thr2 = -512 - (lam >> 1) + ((lam * offset) >> 10)
    thr3 = 512 + (lam >> 1)
    interp = 0 if ctl["interp"] == 4 else 1
    seed = ctl["seed"]
    rew = [0] * (2 * fl)       # re-whitened history
    ltp = [0] * (2 * fl)       # its normalised form, Q16
    ltp_idx = fl
    shp_idx = fl
    lag = st.lag_prev
    pulses = []
    for k in range(4):
        A = ctl["A"][(k >> 1) if interp else 1]
        B = ctl["B"][k]
        AR = ctl["AR"][k]
        rewhitened = False
        if voiced:
            lag = ctl["lags"][k]
            if (k & (3 - 2 * interp)) == 0:
                start = fl - lag - order - 2
                seg = st.xq[start + k * sf: start + k * sf + fl - start]
                rew[start:fl] = ma_prediction(seg, A, order)
                ltp_idx = fl
                rewhitened = True
        inv = min(inverse32_varq(max(ctl["gains"][k], 1), 32), 32767)
        if rewhitened:
            g = lsh(inv, 16)
            if k == 0:
                g = lsh(smulwb(g, ctl["ltp_scale"]), 2)
            for i in range(ltp_idx - lag - 2, ltp_idx):
                ltp[i] = smulwb(g, rew[i])
        if inv != st.prev_inv:
            adj = div32_varq(inv, st.prev_inv, 16)
            for i in range(shp_idx - fl, shp_idx):
                st.shp[i] = smulww(adj, st.shp[i])
            if not rewhitened and voiced:
                for i in range(ltp_idx - lag - 2, ltp_idx):
                    ltp[i] = smulww(adj, ltp[i])
            st.lf_ar = smulww(adj, st.lf_ar)
            st.lpc = [smulww(adj, v) for v in st.lpc]
            st.ar2 = [smulww(adj, v) for v in st.ar2]
            st.prev_inv = inv
        xs = [(x[k * sf + i] * s16(inv)) >> 6 for i in range(sf)]
        hsg = ctl["hsg"][k]
        tilt = ctl["tilt"][k]
        lf = ctl["lf"][k]
        gain = ctl["gains"][k]
        for i in range(sf):
            seed = w32(seed * 196314165 + 907633515)
            dither = -1 if seed < 0 else 0
            lpc_pred = 0
            for j in range(order):
                lpc_pred = w32(lpc_pred + smulwb(st.lpc[-1 - j], A[j]))
            ltp_pred = 0
            if voiced:
                p = ltp_idx - lag + 2
                for j in range(5):
                    ltp_pred = w32(ltp_pred + smulwb(ltp[p - j], B[j]))
            st.ar2 = [st.lpc[-1]] + st.ar2[:15]
            n_ar = 0
            for j in range(shp_order):
                n_ar = w32(n_ar + smulwb(st.ar2[j], AR[j]))
            n_ar = w32((n_ar >> 1) + smulwb(st.lf_ar, tilt))
            n_lf = w32(lsh(smulwb(st.shp[shp_idx - 1], lf), 2) + smulwt(st.lf_ar, lf))
            n_ltp = 0
            if lag > 0:
                h = shp_idx - lag + 1
                n_ltp = lsh(w32(smulwb(w32(st.shp[h] + st.shp[h - 2]), hsg >> 2)
                                + smulwb(st.shp[h - 1], hsg >> 1)), 6)
            r = w32(xs[i] - (w32(ltp_pred - n_ltp) >> 4) - lpc_pred + n_ar + n_lf)
            r = w32((r ^ dither) - dither)
            r = w32(r - offset)
            r = max(-65536, min(65536, r))
            if r < thr1:
                q = rround(r + (lam >> 1), 10)
            elif r < thr2:
                q = -1
            elif r > thr3:
                q = rround(r - (lam >> 1), 10)
            else:
                q = 0
            pulses.append(q)
            exc = q * 1024 + offset
            exc = (exc ^ dither) - dither
            lpc_exc = w32(exc + rround(ltp_pred, 4))
            xq_q10 = w32(lpc_exc + lpc_pred)
            st.xq[fl + k * sf + i] = sat16(rround(smulww(xq_q10, gain), 10))
            st.lpc = st.lpc[1:] + [lsh(xq_q10, 4)]
            st.lf_ar = lsh(w32(xq_q10 - n_ar), 2)
            st.shp[shp_idx] = w32(xq_q10 - n_ar - n_lf)
            ltp[ltp_idx] = lsh(lpc_exc, 6)
            shp_idx += 1
            ltp_idx += 1
            seed = w32(seed + q)
    st.lag_prev = ctl["lags"][3]
    out = st.xq[fl:2 * fl]
    st.xq[0:fl] = st.xq[fl:2 * fl]
    st.shp[0:fl] = st.shp[fl:2 * fl]
    return pulses, out


def stable_poly(rng, order, radius, scale_q, chirp):
    """A stable, bandwidth-expanded all-pole polynomial from reflection
    coefficients, as integer taps."""
    a = []
    for m in range(order):
        k = rng.uniform(-radius, radius)
        a = [a[i] - k * a[m - 1 - i] for i in range(m)] + [k]
    return [int(round(v * chirp ** (i + 1) * (1 << scale_q))) for i, v in enumerate(a)]


def make_case(rng, fl, order, nframes):
    sf = fl // 4
    n = fl * nframes
    x = []
    for t in range(n):
        v = 3000 * math.sin(2 * math.pi * t * 0.031) + 1500 * math.sin(2 * math.pi * t * 0.113) + rng.gauss(0, 600)
        x.append(sat16(int(round(v))))
    frames = []
    kinds = [(0, 0), (0, 4), (1, 4), (0, 1)]  # (signal type, interpolation index)
    for f in range(nframes):
        sigtype, interp = kinds[f % len(kinds)]
        base_lag = rng.randint(2 * sf // 5 + 8, fl - order - 8)
        lags = [max(8, min(fl - order - 2, base_lag + rng.randint(-3, 3))) for _ in range(4)]
        if sigtype == 1:
            lags = [0, 0, 0, 0]
        ctl = {
            "sigtype": sigtype,
            "offset_type": rng.randint(0, 1),
            "seed": f & 3,
            "interp": interp,
            "A": [stable_poly(rng, order, 0.7, 12, 0.92) + [0] * (16 - order) for _ in range(2)],
            "B": [[rng.randint(-1500, 1500), rng.randint(-2000, 3000), rng.randint(4000, 9000),
                   rng.randint(-2000, 3000), rng.randint(-1500, 1500)] if sigtype == 0 else [0] * 5
                  for _ in range(4)],
            "AR": [stable_poly(rng, 16, 0.6, 13, 0.9) for _ in range(4)],
            "hsg": [rng.randint(2000, 8000) if sigtype == 0 else 0 for _ in range(4)],
            "tilt": [rng.randint(-6000, -2000) for _ in range(4)],
            # AR part in the high half, MA part in the low half
            "lf": [w32((rng.randint(8000, 14000) << 16) | (rng.randint(-15000, -9000) & 0xFFFF)) for _ in range(4)],
            "gains": [rng.randint(150, 900) * 65536 + rng.randint(0, 65535) for _ in range(4)],
            "lambda": rng.randint(700, 1300),
            "ltp_scale": rng.choice([15565, 11469, 8192]),
            "lags": lags,
        }
        if f == 2:
            ctl["gains"][2] = ctl["gains"][1]  # an unchanged gain scales nothing
        frames.append(ctl)
    return x, frames


def main():
    rng = random.Random(20261227)
    out = ["// Generated by speech_codecs/zube/tools/nsq_ref.py from its own reference;",
           "// do not edit. Inputs are seeded, outputs are the reference's.",
           "#ifndef SPEECH_CODECS_TESTS_ZUBE_NSQ_GOLDEN_H_",
           "#define SPEECH_CODECS_TESTS_ZUBE_NSQ_GOLDEN_H_",
           "#include <cstdint>",
           "namespace zube_nsq_golden {",
           "struct Frame { int sigtype, offset_type, seed, interp; int16_t A[2][16]; int16_t B[20]; "
           "int16_t AR[64]; int32_t hsg[4], tilt[4], lf[4], gains[4]; int32_t lambda, ltp_scale; int lags[4]; };"]
    for name, khz, shp_order in (("k8", 8, 12), ("k16", 16, 16)):
        fl = 20 * khz
        order = 10 if khz == 8 else 16
        nframes = 4
        x, frames = make_case(rng, fl, order, nframes)
        st = State(fl)
        pulses, xq = [], []
        for f, ctl in enumerate(frames):
            p, o = nsq_frame(st, x[f * fl:(f + 1) * fl], ctl, fl, order, shp_order)
            pulses += p
            xq += o
        out.append("constexpr int %sFs = %d, %sShapingOrder = %d, %sFrames = %d;" % (name, khz, name, shp_order,
                                                                                  name, nframes))
        out.append(carr(name + "X", "int16_t", x))
        rows = []
        for c in frames:
            rows.append("{%d, %d, %d, %d, {{%s}, {%s}}, {%s}, {%s}, {%s}, {%s}, {%s}, {%s}, %d, %d, {%s}}" % (
                c["sigtype"], c["offset_type"], c["seed"], c["interp"],
                ", ".join(map(str, c["A"][0])), ", ".join(map(str, c["A"][1])),
                ", ".join(str(v) for row in c["B"] for v in row),
                ", ".join(str(v) for row in c["AR"] for v in row),
                ", ".join(map(str, c["hsg"])), ", ".join(map(str, c["tilt"])),
                ", ".join(map(str, c["lf"])), ", ".join(map(str, c["gains"])),
                c["lambda"], c["ltp_scale"], ", ".join(map(str, c["lags"]))))
        out.append("static const Frame %sCtl[] = {%s};" % (name, ", ".join(rows)))
        out.append(carr(name + "Pulses", "int8_t", pulses))
        out.append(carr(name + "Xq", "int16_t", xq))
    out.append("}  // namespace zube_nsq_golden")
    out.append("#endif  // SPEECH_CODECS_TESTS_ZUBE_NSQ_GOLDEN_H_")
    print("\n".join(out))


if __name__ == "__main__":
    main()
