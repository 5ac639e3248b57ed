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
from fixed_ref import (w32, s16, rround, smulwb, smlawb, smulww, smulwt, sat16, div32_varq,  # noqa: E402
                       inverse32_varq, carr)

OFFSETS_Q10 = [[32, 100], [100, 256]]  # [signal type][offset type]; 0 is voiced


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
        # the undelayed quantiser's own shaping states
        self.warp = [0] * 17        # warped error chain, Q14; warp[0] the newest error
        self.shp0 = [0] * (2 * fl)
        self.lf_ar0 = 0
        self.lf_ma0 = 0


class Frame:
    """What one frame's sub-frames share: the rule, the LTP buffers and indices."""

    def __init__(self, st, ctl, fl, order):
        self.fl, self.sf, self.order = fl, fl // 4, order
        self.voiced = ctl["sigtype"] == 0
        self.offset = OFFSETS_Q10[ctl["sigtype"]][ctl["offset_type"]]
        self.lam = ctl["lambda"]
        self.interp = 0 if ctl["interp"] == 4 else 1
        self.rew = [0] * (2 * fl)
        self.ltp = [0] * (2 * fl)
        self.ltp_idx = fl
        self.shp_idx = fl
        self.lag = st.lag_prev

    def subframe(self, st, ctl, k, shp):
        """Coefficients, lag, re-whitening and normalisation of sub-frame k;
        on a gain change the shaping history shp, the LTP history and the
        short-term state are rescaled. Returns (A, inverse gain, gain
        adjustment or None)."""
        fl, sf, order = self.fl, self.sf, self.order
        A = ctl["A"][(k >> 1) if self.interp else 1]
        rewhitened = False
        if self.voiced:
            self.lag = ctl["lags"][k]
            if (k & (3 - 2 * self.interp)) == 0:
                start = fl - self.lag - order - 2
                seg = st.xq[start + k * sf: start + k * sf + fl - start]
                self.rew[start:fl] = ma_prediction(seg, A, order)
                self.ltp_idx = fl
                rewhitened = True
        inv = min(inverse32_varq(max(ctl["gains"][k], 1), 32), 32767)
        if rewhitened:
            g = lsh(inv, 16)
            if k == 0:
                g = lsh(smulwb(g, ctl["ltp_scale"]), 2)
            for i in range(self.ltp_idx - self.lag - 2, self.ltp_idx):
                self.ltp[i] = smulwb(g, self.rew[i])
        adj = None
        if inv != st.prev_inv:
            adj = div32_varq(inv, st.prev_inv, 16)
            for i in range(self.shp_idx - fl, self.shp_idx):
                shp[i] = smulww(adj, shp[i])
            if not rewhitened and self.voiced:
                for i in range(self.ltp_idx - self.lag - 2, self.ltp_idx):
                    self.ltp[i] = smulww(adj, self.ltp[i])
            st.lpc = [smulww(adj, v) for v in st.lpc]
            st.prev_inv = inv
        return A, inv, adj

    def push(self, shp, shape_q10, lpc_exc_q10):
        """The sample's shaping value and LTP excitation enter the histories."""
        shp[self.shp_idx] = shape_q10
        self.ltp[self.ltp_idx] = lsh(lpc_exc_q10, 6)
        self.shp_idx += 1
        self.ltp_idx += 1

    def ltp_pred(self, B):
        if not self.voiced:
            return 0
        p = self.ltp_idx - self.lag + 2
        acc = 0
        for j in range(5):
            acc = w32(acc + smulwb(self.ltp[p - j], B[j]))
        return acc

    def thresholds(self):
        lam, offset = self.lam, self.offset
        return (-1536 - (lam >> 1), -512 - (lam >> 1) + ((lam * offset) >> 10), 512 + (lam >> 1))

    def quantise(self, r, dither):
        thr1, thr2, thr3 = self.thresholds()
        lam = self.lam
        r = w32((r ^ dither) - dither)
        r = w32(r - self.offset)
        r = max(-65536, min(65536, r))
        if r < thr1:
            q = rround(r + (lam >> 1), 10)
        elif r < thr2:
            q = -1
        elif r > thr3:
            q = rround(r - (lam >> 1), 10)
        else:
            q = 0
        exc = q * 1024 + self.offset
        return q, (exc ^ dither) - dither


def lpc_pred(lpc, A, order):
    acc = 0
    for j in range(order):
        acc = w32(acc + smulwb(lpc[-1 - j], A[j]))
    return acc


def rand(seed):
    return w32(seed * 196314165 + 907633515)


def end_frame(st, ctl, fl, shp):
    st.lag_prev = ctl["lags"][3]
    st.xq[0:fl] = st.xq[fl:2 * fl]
    shp[0:fl] = shp[fl:2 * fl]


def mode0_frame(st, x, ctl, fl, order, shp_order, boost, warping):
    fr = Frame(st, ctl, fl, order)
    sf = fr.sf
    lw = s16(warping)
    seed = ctl["seed"]
    pulses = []
    for k in range(4):
        A, inv, adj = fr.subframe(st, ctl, k, st.shp0)
        if adj is not None:
            st.lf_ar0 = smulww(adj, st.lf_ar0)
            st.lf_ma0 = smulww(adj, st.lf_ma0)
            st.warp = [smulww(adj, v) for v in st.warp]
        B, AR = ctl["B"][k], ctl["AR"][k]
        tilt, lf, gain = ctl["tilt"][k], ctl["lf"][k], ctl["gains"][k]
        hsg12 = s16(smulwb(ctl["hsg"][k], 16384 - boost))
        for i in range(sf):
            xs = smulwb(lsh(x[k * sf + i], 14), inv)
            seed = rand(seed)
            dither = -1 if seed < 0 else 0
            lp = lpc_pred(st.lpc, A, order)
            lt = fr.ltp_pred(B)
            S = st.warp
            t2 = smlawb(S[0], S[1], lw)
            t1 = smlawb(S[1], w32(S[2] - t2), lw)
            S[1] = t2
            acc = smulwb(t2, AR[0])
            for j in range(2, shp_order, 2):
                t2 = smlawb(S[j], w32(S[j + 1] - t1), lw)
                S[j] = t1
                acc = w32(acc + smulwb(t1, AR[j - 1]))
                t1 = smlawb(S[j + 1], w32(S[j + 2] - t2), lw)
                S[j + 1] = t2
                acc = w32(acc + smulwb(t2, AR[j]))
            S[shp_order] = t1
            acc = w32(acc + smulwb(t1, AR[shp_order - 1]))
            n_ar = acc >> 1
            n_tilt = smulwb(st.lf_ar0, tilt)
            n_lf = w32(smulwt(st.lf_ar0, lf) + smulwb(st.lf_ma0, lf))
            n_ltp = 0
            if fr.lag > 0:
                h = fr.shp_idx - fr.lag + 1
                n_ltp = w32((smulwb(st.shp0[h], hsg12) + smulwb(st.shp0[h - 2], hsg12)
                             + smulwb(st.shp0[h - 1], 2 * hsg12)) * 64)
            r = w32(n_tilt - w32(lp + (lt >> 4)) + n_ar + n_lf + (n_ltp >> 4) + (xs >> 4))
            q, exc = fr.quantise(r, dither)
            pulses.append(q)
            lpc_exc = w32(exc + rround(lt, 4))
            xq10 = w32(lpc_exc + lp)
            st.xq[fl + k * sf + i] = sat16(rround(smulww(xq10, gain), 10))
            xq14 = lsh(xq10, 4)
            st.lpc = st.lpc[1:] + [xq14]
            st.ar2[0] = xq14
            S[0] = w32(xq14 - xs)
            a = w32((w32(xq14 - xs) >> 4) - n_ar - n_tilt)
            st.lf_ar0 = lsh(a, 2)
            m = w32(a - n_lf)
            st.lf_ma0 = lsh(m, 2)
            fr.push(st.shp0, m, lpc_exc)
            seed = w32(seed + q)
    out = st.xq[fl:2 * fl]
    end_frame(st, ctl, fl, st.shp0)
    return pulses, out


def nsq_frame(st, x, ctl, fl, order, shp_order):
    fr = Frame(st, ctl, fl, order)
    sf = fr.sf
    seed = ctl["seed"]
    pulses = []
    for k in range(4):
        A, inv, adj = fr.subframe(st, ctl, k, st.shp)
        if adj is not None:
            st.lf_ar = smulww(adj, st.lf_ar)
            st.ar2 = [smulww(adj, v) for v in st.ar2]
        B, AR = ctl["B"][k], ctl["AR"][k]
        hsg, tilt, lf, gain = ctl["hsg"][k], ctl["tilt"][k], ctl["lf"][k], ctl["gains"][k]
        for i in range(sf):
            xs = (x[k * sf + i] * s16(inv)) >> 6
            seed = rand(seed)
            dither = -1 if seed < 0 else 0
            lp = lpc_pred(st.lpc, A, order)
            lt = fr.ltp_pred(B)
            st.ar2 = [st.lpc[-1]] + st.ar2[:15]
            n_ar = 0
            for j in range(shp_order):
                n_ar = w32(n_ar + smulwb(st.ar2[j], AR[j]))
            n_ar = w32((n_ar >> 1) + smulwb(st.lf_ar, tilt))
            n_lf = w32(lsh(smulwb(st.shp[fr.shp_idx - 1], lf), 2) + smulwt(st.lf_ar, lf))
            n_ltp = 0
            if fr.lag > 0:
                h = fr.shp_idx - fr.lag + 1
                n_ltp = lsh(w32(smulwb(w32(st.shp[h] + st.shp[h - 2]), hsg >> 2)
                                + smulwb(st.shp[h - 1], hsg >> 1)), 6)
            r = w32(xs - (w32(lt - n_ltp) >> 4) - lp + n_ar + n_lf)
            q, exc = fr.quantise(r, dither)
            pulses.append(q)
            lpc_exc = w32(exc + rround(lt, 4))
            xq10 = w32(lpc_exc + lp)
            st.xq[fl + k * sf + i] = sat16(rround(smulww(xq10, gain), 10))
            st.lpc = st.lpc[1:] + [lsh(xq10, 4)]
            st.lf_ar = lsh(w32(xq10 - n_ar), 2)
            fr.push(st.shp, w32(xq10 - n_ar - n_lf), lpc_exc)
            seed = w32(seed + q)
    out = st.xq[fl:2 * fl]
    end_frame(st, ctl, fl, st.shp)
    return pulses, out


class Candidate:
    def __init__(self, st, fl, seed):
        self.rand_state = [0] * 32
        self.q = [0] * 32
        self.xq = [0] * 32
        self.pred = [0] * 32
        self.shape = [0] * 32
        self.shape[0] = st.shp[fl - 1]
        self.lpc = list(st.lpc)
        self.ar2 = list(st.ar2)
        self.lf_ar = st.lf_ar
        self.seed = seed
        self.seed_init = seed
        self.rd = 0

    def copy(self):
        c = Candidate.__new__(Candidate)
        c.__dict__ = {k: (list(v) if isinstance(v, list) else v) for k, v in self.__dict__.items()}
        return c


BOOST_Q14 = 1500
PENALTY = (1 << 31) // 16 - 1  # 0x7FFFFFF


def two_levels(r, offset, lam):
    if r < -1536:
        q1 = lsh(rround(r, 10), 10)
        rr = s16(w32(r - q1))
        rd1 = w32(rr * rr - w32((q1 + offset) * lam)) >> 10
        rd2 = w32(rd1 + 1024 - lam - 2 * rr)
        q2 = q1 + 1024
    elif r > 512:
        q1 = lsh(rround(r, 10), 10)
        rr = s16(w32(r - q1))
        rd1 = w32(rr * rr + w32((q1 + offset) * lam)) >> 10
        rd2 = w32(rd1 + 1024 - lam + 2 * rr)
        q2 = q1 - 1024
    else:
        q1, q2 = -1024, 0
        rr = s16(r)
        rd2 = w32(rr * rr + lam * offset) >> 10
        rd1 = w32(rd2 + 1024 + lam + 2 * rr - ((lam * offset) >> 9))
    return (q1, rd1, q2, rd2) if rd1 < rd2 else (q2, rd2, q1, rd1)


def del_dec_frame(st, x, ctl, fl, order, shp_order, n_states, warping):
    """Returns the pulses, the output and the seed of the kept candidate."""
    fr = Frame(st, ctl, fl, order)
    sf = fr.sf
    lw = s16(warping)
    cands = [Candidate(st, fl, (d + ctl["seed"]) & 3) for d in range(n_states)]
    D = min(32, sf)
    if fr.voiced:
        D = min([D] + [lag - 3 for lag in ctl["lags"]])
    elif st.lag_prev > 0:
        D = min(D, st.lag_prev - 3)
    gains_buf = [0] * 32
    idx = 0
    pulses = [0] * fl
    out_base = fl

    def write_out(c, pos, last, with_ltp, shp_pos, ltp_pos):
        pulses[pos] = c.q[last] >> 10
        st.xq[out_base + pos] = sat16(rround(smulww(c.xq[last], gains_buf[last]), 10))
        st.shp[shp_pos] = c.shape[last]
        if with_ltp:
            fr.ltp[ltp_pos] = c.pred[last]

    def flush(c, pos_end, with_ltp):
        last = idx + D
        for i in range(D):
            last = (last - 1) & 31
            write_out(c, pos_end - D + i, last, with_ltp, fr.shp_idx - D + i, fr.ltp_idx - D + i)

    def best():
        b = 0
        for d in range(1, n_states):
            if cands[d].rd < cands[b].rd:
                b = d
        return b

    subfr = 0
    for k in range(4):
        if fr.voiced and k == 2 and fr.interp:
            b = best()
            for d in range(n_states):
                if d != b:
                    cands[d].rd = w32(cands[d].rd + PENALTY)
            flush(cands[b], k * sf, False)
            subfr = 0
        A, inv, adj = fr.subframe(st, ctl, k, st.shp)
        if adj is not None:
            for c in cands:
                c.lf_ar = smulww(adj, c.lf_ar)
                c.lpc = [smulww(adj, v) for v in c.lpc]
                c.ar2 = [smulww(adj, v) for v in c.ar2]
                c.pred = [smulww(adj, v) for v in c.pred]
                c.shape = [smulww(adj, v) for v in c.shape]
        B, AR = ctl["B"][k], ctl["AR"][k]
        tilt, lf, gain, hsg = ctl["tilt"][k], ctl["lf"][k], ctl["gains"][k], ctl["hsg"][k]
        for i in range(sf):
            xs = (x[k * sf + i] * s16(inv)) >> 6
            lt = fr.ltp_pred(B)
            n_ltp = 0
            if fr.lag > 0:
                h = fr.shp_idx - fr.lag + 1
                n_ltp = lsh(w32(smulwb(w32(st.shp[h] + st.shp[h - 2]), hsg >> 2)
                                + smulwb(st.shp[h - 1], hsg >> 1)), 6)
            choices = []
            for c in cands:
                c.seed = rand(c.seed)
                dither = -1 if c.seed < 0 else 0
                lp = lpc_pred(c.lpc, A, order)
                S = c.ar2
                t2 = smlawb(c.lpc[-1], S[0], lw)
                t1 = smlawb(S[0], w32(S[1] - t2), lw)
                S[0] = t2
                acc = smulwb(t2, AR[0])
                for j in range(2, shp_order, 2):
                    t2 = smlawb(S[j - 1], w32(S[j] - t1), lw)
                    S[j - 1] = t1
                    acc = w32(acc + smulwb(t1, AR[j - 1]))
                    t1 = smlawb(S[j], w32(S[j + 1] - t2), lw)
                    S[j] = t2
                    acc = w32(acc + smulwb(t2, AR[j]))
                S[shp_order - 1] = t1
                acc = w32(acc + smulwb(t1, AR[shp_order - 1]))
                n_ar = w32((acc >> 1) + smulwb(c.lf_ar, tilt))
                n_lf = w32(lsh(smulwb(c.shape[idx], lf), 2) + smulwt(c.lf_ar, lf))
                r = w32(xs - w32((w32(lt - n_ltp) >> 4) + lp - n_ar - n_lf))
                r = w32((r ^ dither) - dither)
                r = w32(r - fr.offset)
                r = max(-65536, min(65536, r))
                qa, rda, qb, rdb = two_levels(r, fr.offset, fr.lam)
                pair = []
                for qq, rd in ((qa, rda), (qb, rdb)):
                    exc = w32(((fr.offset + qq) ^ dither) - dither)
                    lpc_exc = w32(exc + rround(lt, 4))
                    xq10 = w32(lpc_exc + lp)
                    pair.append({"q": qq, "rd": w32(c.rd + rd), "xq10": xq10,
                                 "lf_ar": lsh(w32(xq10 - n_ar), 2), "shape": w32(xq10 - n_ar - n_lf),
                                 "pred": lsh(lpc_exc, 6)})
                choices.append(pair)
            idx = (idx - 1) & 31
            last = (idx + D) & 31
            win = 0
            for d in range(1, n_states):
                if choices[d][0]["rd"] < choices[win][0]["rd"]:
                    win = d
            wr = cands[win].rand_state[last]
            for d in range(n_states):
                if cands[d].rand_state[last] != wr:
                    choices[d][0]["rd"] = w32(choices[d][0]["rd"] + PENALTY)
                    choices[d][1]["rd"] = w32(choices[d][1]["rd"] + PENALTY)
            worst, best2 = 0, 0
            for d in range(1, n_states):
                if choices[d][0]["rd"] > choices[worst][0]["rd"]:
                    worst = d
                if choices[d][1]["rd"] < choices[best2][1]["rd"]:
                    best2 = d
            if choices[best2][1]["rd"] < choices[worst][0]["rd"]:
                cands[worst] = cands[best2].copy()
                choices[worst][0] = dict(choices[best2][1])
            if subfr > 0 or i >= D:
                write_out(cands[win], k * sf + i - D, last, True, fr.shp_idx - D, fr.ltp_idx - D)
            fr.shp_idx += 1
            fr.ltp_idx += 1
            for d, c in enumerate(cands):
                ch = choices[d][0]
                c.lf_ar = ch["lf_ar"]
                c.lpc = c.lpc[1:] + [lsh(ch["xq10"], 4)]
                c.xq[idx] = ch["xq10"]
                c.q[idx] = ch["q"]
                c.pred[idx] = ch["pred"]
                c.shape[idx] = ch["shape"]
                c.seed = w32(c.seed + (ch["q"] >> 10))
                c.rand_state[idx] = c.seed
                c.rd = ch["rd"]
            gains_buf[idx] = gain
        subfr += 1
    b = best()
    c = cands[b]
    flush(c, fl, True)
    st.lpc = list(c.lpc)
    st.ar2 = list(c.ar2)
    st.lf_ar = c.lf_ar
    out = st.xq[fl:2 * fl]
    end_frame(st, ctl, fl, st.shp)
    return pulses, out, c.seed_init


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
    # The undelayed quantiser warps at 983 x kHz and takes one harmonic boost;
    # the delayed decision keeps 2 candidates at 8 kHz and 4 at 16 kHz.
    states = {"k8": 2, "k16": 4}
    out.append("constexpr int32_t kBoost_Q14 = %d;" % BOOST_Q14)
    for name, khz, shp_order in (("k8", 8, 12), ("k16", 16, 16)):
        fl = 20 * khz
        order = 10 if khz == 8 else 16
        nframes = 4
        x, frames = make_case(rng, fl, order, nframes)
        runs = (("", lambda st, xf, c: nsq_frame(st, xf, c, fl, order, shp_order) + (c["seed"],)),
                ("Mode0", lambda st, xf, c: mode0_frame(st, xf, c, fl, order, shp_order, BOOST_Q14, 983 * khz)
                 + (c["seed"],)),
                ("DelDec", lambda st, xf, c: del_dec_frame(st, xf, c, fl, order, shp_order, states[name],
                                                         983 * khz)))
        results = {}
        for tag, run in runs:
            st = State(fl)
            pulses, xq, seeds = [], [], []
            for f, ctl in enumerate(frames):
                p, o, seed = run(st, x[f * fl:(f + 1) * fl], ctl)
                pulses += p
                xq += o
                seeds.append(seed)
            results[tag] = (pulses, xq, seeds)
        out.append("constexpr int %sFs = %d, %sShapingOrder = %d, %sFrames = %d, %sStates = %d;" % (
            name, khz, name, shp_order, name, nframes, name, states[name]))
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
        for tag, (pulses, xq, seeds) in results.items():
            out.append(carr(name + tag + "Pulses", "int8_t", pulses))
            out.append(carr(name + tag + "Xq", "int16_t", xq))
            if tag == "DelDec":
                out.append(carr(name + tag + "Seeds", "int", seeds))
    out.append("}  // namespace zube_nsq_golden")
    out.append("#endif  // SPEECH_CODECS_TESTS_ZUBE_NSQ_GOLDEN_H_")
    print("\n".join(out))


if __name__ == "__main__":
    main()
