#!/usr/bin/env python3
"""Independent reference of the ZUBE encoder's LTP analysis and quantisation
and of its NLSF quantisation, written from their definitions in plain Python
integers on top of fixed_ref.py, and the generator of the golden vectors the
C tests compare against:

    python3 speech_codecs/zube/tools/ltp_nlsf_ref.py > speech_codecs/tests/zube_ltp_nlsf_golden.h

Inputs are seeded and carried in the header with the outputs, so no trained
table enters a golden vector (the codebooks used here are made up below).
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixed_ref import (carr, clz32, corr_matrix, corr_vector, div32_varq, lin2log, log2lin,  # noqa: E402
                       lshift_sat32, nlsf_stabilize, rround, s16, sat32, sigm_q15, smlawb, smlaww, smmul,
                       smulbb, smulwb, smulww, solve_ldl, sqrt_approx, sum_sqr_shift, tdiv, w32)

INT32_MAX = (1 << 31) - 1


# ---------------------------------------------------------------- NLSF side

def laroia(nlsf):
    L = len(nlsf)

    def inv(d):
        return (1 << 21) // max(d, 3)
    w = [0] * L
    t2 = inv(nlsf[1] - nlsf[0])
    w[0] = min(inv(nlsf[0]) + t2, 32767)
    for k in range(1, L - 1, 2):
        t1 = inv(nlsf[k + 1] - nlsf[k])
        w[k] = min(t1 + t2, 32767)
        t2 = inv(nlsf[k + 2] - nlsf[k + 1])
        w[k + 1] = min(t1 + t2, 32767)
    w[L - 1] = min(inv(32768 - nlsf[L - 1]) + t2, 32767)
    return w


def sum_error(inputs, w, cb):
    out = []
    for x in inputs:
        for c in cb:
            err = 0
            for i in range(len(x)):
                d = s16(x[i] - c[i])
                err = smlawb(err, d * d, w[i])
            out.append(err)
    return out


def rate_distortion(inputs, w, cb, rates, acc, mu):
    err = sum_error(inputs, w, cb)
    K = len(cb)
    return [w32(err[n * K + i] + s16(acc[n] + rates[i]) * s16(mu)) for n in range(len(inputs)) for i in range(K)]


def msvq_decode(stages, dmin, idx):
    L = len(stages[0][0][0])
    v = [0] * L
    for s, (cbv, _) in enumerate(stages):
        v = [v[i] + cbv[idx[s]][i] for i in range(L)]
    return nlsf_stabilize(v, dmin)


def msvq_encode(nlsf, stages, dmin, prev, w, mu, fluc, S, no_fluc):
    """stages: list of (codewords, rates). Returns (indices, quantised NLSFs)."""
    paths = [([], list(nlsf), 0)]
    rd_final = []
    for s, (cbv, rates) in enumerate(stages):
        N = len(cbv)
        cur = min(S, len(paths) * N)
        rd = rate_distortion([p[1] for p in paths], w, cbv, rates, [p[2] for p in paths], mu)
        # the cur smallest, ties kept in their order
        order = sorted(range(len(rd)), key=lambda m: (rd[m], m))[:cur]
        vals = [rd[m] for m in order]
        if vals[0] < 0x7FFFFFF:
            thr = smlawb(vals[0], w32(S * vals[0]), 6554)
            while cur > max(S // 2, 1) and vals[cur - 1] > thr:  # one path always lives on
                cur -= 1
        new = []
        for k in range(cur):
            m = order[k]
            p, c = (0, m) if s == 0 else (m // N, m % N)
            ind, res, acc = paths[p]
            new.append((ind + [c], [res[i] - cbv[c][i] for i in range(len(res))], acc + rates[c]))
        paths = new
        rd_final = vals[:cur]
    best = 0
    if not no_fluc:
        best_rd = INT32_MAX
        for k, (ind, _, _) in enumerate(paths):
            q = msvq_decode(stages, dmin, ind)
            wsse = 0
            for i in range(len(q)):
                e = s16(q[i] - prev[i])
                wsse = smlawb(wsse, e * e, w[i])
            tot = w32(rd_final[k] + smulwb(wsse, fluc))
            if tot < 0:
                tot = INT32_MAX
            if tot < best_rd:
                best_rd, best = tot, k
    ind = paths[best][0]
    return ind, msvq_decode(stages, dmin, ind)


def interpolate(x0, x1, k):
    return [w32(a + ((b - a) * k >> 2)) for a, b in zip(x0, x1)]


def process_nlsfs(nlsf, prev, stages, dmin, voiced, act, sparse, k, use_interp, reset, S):
    """The frame's rate and fluctuation weights, the weights of both halves
    when interpolating, then the tree search: (indices, quantised NLSFs)."""
    a = s16(act)
    if voiced:
        mu, fluc = smlawb(66, -8388, a), smlawb(6554, -838848, a)
    else:
        mu, fluc = smlawb(164, -33554, a), smlawb(13107, -1677696, a + sparse)
    mu = max(mu, 1)
    w = laroia(nlsf)
    if use_interp == 1 and k < 4:
        w0 = laroia(interpolate(prev, nlsf, k))
        w = [smlawb(w[i] >> 1, w0[i], (k * k) << 11) for i in range(len(w))]
    return msvq_encode(nlsf, stages, dmin, prev, w, mu, fluc, S, reset)


def rate_weight(voiced, offset_type, ltp_gain, tilt, states, act, iq, cq):
    """(quantiser offset type, lambda Q10) of the gains processing."""
    if voiced:
        offset_type = 0 if ltp_gain + (tilt >> 8) > 128 else 1
    offset = [[32, 100], [100, 256]][0 if voiced else 1][offset_type]
    lam = 1229 - 50 * states
    for c, v in ((-78642, act), (-818, iq), (-409, cq), (98304, offset)):
        lam = smlawb(lam, c, v)
    return offset_type, lam


# ----------------------------------------------------------------- LTP side

def residual_energy16_covar(c, W, wv, e, D, cQ):
    lsh = 16 - cQ
    cmax = max(abs(v) for v in c)
    wmax = max(W[0][0], W[D - 1][D - 1])
    extra = max(min(lsh, clz32(cmax) - 17, clz32(w32(D * (smulwb(wmax, cmax) >> 4))) - 5), 0)
    cn = [s16(v << extra) for v in c]
    lsh -= extra
    t = 0
    for i in range(D):
        t = smlawb(t, wv[i], cn[i])
    nrg = w32((e >> (1 + lsh)) - t)
    t2 = 0
    for i in range(D):
        row = 0
        for j in range(i + 1, D):
            row = smlawb(row, W[i][j], cn[j])
        row = smlawb(row, W[i][i] >> 1, cn[i])
        t2 = smlawb(t2, row, cn[i])
    nrg = w32(nrg + w32(t2 << lsh))
    if nrg < 1:
        return 1
    if nrg > (INT32_MAX >> (lsh + 2)):
        return 0x3FFFFFFF
    return w32(nrg << (lsh + 1))


def find_ltp(buf, first, last, lags, wght, L, mem):
    """buf: the residual; first/last: offsets of r_first and r_last in it."""
    b_all, W_all, shifts, rr_all, nrg_all, wdiag = [], [], [], [], [], []
    for k in range(4):
        r = (first if k < 2 else last) + mem + (k % 2) * L
        p = r - (lags[k] + 2)
        rr, s = sum_sqr_shift(buf[r:r + L])
        if clz32(rr) < 2:
            n = 2 - clz32(rr)
            rr = rround(rr, n)
            s += n
        W, sh = corr_matrix(buf[p:p + L + 4], L, 5, 2, s)
        Rr = corr_vector(buf[p:p + L + 4], buf[r:r + L], L, 5, sh)
        if sh > s:
            rr >>= sh - s
        regu = w32(1 + smulwb(rr, 218) + smulwb(W[0][0], 218) + smulwb(W[4][4], 218))
        for i in range(5):
            W[i][i] = w32(W[i][i] + regu)
        rr = w32(rr + regu)
        x, diag = solve_ldl(W, Rr)
        for i in range(5):
            W[i][i] = diag[i]
        b = [max(-32768, min(32767, rround(v, 2))) for v in x]
        nrg = residual_energy16_covar(b, W, Rr, rr, 5, 14)
        e = min(sh, 2)
        den = w32(lshift_sat32(smulwb(nrg, wght[k]), 1 + e) + (smulwb(L, 655) >> (sh - e)))
        den = max(den, 1)
        t = tdiv(w32(wght[k] << 16), den)
        t >>= 5 + sh - e
        wmax = max(max(row) for row in W)
        if clz32(wmax) + 4 < 31:
            t = min(t, 1 << (clz32(wmax) + 4))
        W = [[w32((v * t) >> 8) for v in row] for row in W]
        b_all.append(b)
        W_all.append(W)
        shifts.append(sh)
        rr_all.append(rr)
        nrg_all.append(nrg)
        wdiag.append(W[2][2])
    maxR = max(shifts)
    A = B = 0
    for k in range(4):
        A = w32(A + (w32(smulwb(rr_all[k], wght[k]) + 1) >> (1 + maxR - shifts[k])))
        B = w32(B + (w32(smulwb(nrg_all[k], wght[k]) + 1) >> (1 + maxR - shifts[k])))
    B = max(B, 1)
    gain = 3 * (lin2log(div32_varq(A, B, 16)) - 2048)
    d = [sum(b) for b in b_all]
    maxd = max(abs(v) for v in d)
    wbits = max(32 - clz32(wdiag[k]) + shifts[k] - maxR for k in range(4))
    extra = max(wbits - clz32(maxd) - 11 - maxR, 0)
    R = maxR + extra
    tw = (262 >> R) + 1
    wd = 0
    for k in range(4):
        wk = wdiag[k] >> (R - shifts[k])
        tw = w32(tw + wk)
        wd = w32(wd + w32(smulww(wk, d[k]) << 2))
    m = div32_varq(wd, tw, 12)
    for k in range(4):
        sh = shifts[k]
        w16 = lshift_sat32(wdiag[k], sh - 2) if sh >= 2 else wdiag[k] >> (2 - sh)
        g = w32(tdiv(6710887, w32(w16 + 6553)) * lshift_sat32(sat32(m - (d[k] >> 2)), 4))
        delta = [max(v, 1638) for v in b_all[k]]
        t = tdiv(g, sum(delta))
        b_all[k] = [max(-16000, min(28000, w32(b_all[k][i] + smulwb(lshift_sat32(t, 4), delta[i]))))
                    for i in range(5)]
    return [v for b in b_all for v in b], [v for W in W_all for row in W for v in row], gain, shifts


def vq_wmat_ec(x, W, cb, cl, mu):
    best, best_rd = 0, INT32_MAX
    for k, c in enumerate(cb):
        d = [s16(x[i] - c[i]) for i in range(5)]
        rd = smulbb(mu, cl[k])
        for r in range(5):
            s = 0
            for col in range(r + 1, 5):
                s = w32(s + smulwb(W[r * 5 + col], d[col]))
            s = smlawb(w32(2 * s), W[r * 5 + r], d[r])
            rd = smlawb(rd, s, d[r])
        if rd < best_rd:
            best, best_rd = k, rd
    return best, best_rd


def ltp_analysis_filter(x, start, b, lags, inv, L, pre):
    out = []
    for k in range(4):
        for i in range(L + pre):
            n = start + k * L + i
            est = 0
            for j in range(5):
                est = w32(est + b[5 * k + j] * x[n - lags[k] + 2 - j])
            v = max(-32768, min(32767, x[n] - rround(est, 14)))
            out.append(s16(smulwb(inv[k], v)))
    return out


def gains_quant(gains, prev, conditional):
    ind = []
    out = []
    for k in range(4):
        i = ((lin2log(gains[k]) - 2176) * 2420) >> 16
        if i < prev:
            i += 1
        if k == 0 and not conditional:
            i = max(min(i, 63), 0)
            i = max(i, prev - 4)
            ind.append(i)
            prev = i
        else:
            dl = max(-4, min(40, i - prev))
            prev += dl
            ind.append(dl + 4)
        out.append(log2lin(min(((prev * 5201) >> 16) + 27 * prev + 2176, 3967)))
    return ind, out, prev


def process_gains(gains, voiced, ltp_gain, snr_q7, subfr, nrg, nrgq, prev, cond):
    gains = list(gains)
    if voiced:
        s = s16(-sigm_q15(rround(ltp_gain - 1536, 4)))
        gains = [smlawb(g, g, s) for g in gains]
    inv_max = tdiv(log2lin(min(smulwb(8960 - snr_q7, 21627), 3967)), subfr)
    for k in range(4):
        part = smulww(nrg[k], inv_max)
        q = nrgq[k]
        if q > 0:
            part = rround(part, q) if q < 32 else 0
        elif q < 0:
            part = INT32_MAX if part > (INT32_MAX >> -q) else part << -q
        g2 = part + smmul(gains[k], gains[k])
        if g2 > INT32_MAX:
            g2 = INT32_MAX
        if g2 < 32767:
            g2 = smlaww(w32(part << 16), gains[k], gains[k])
            gains[k] = sqrt_approx(g2) << 8
        else:
            gains[k] = lshift_sat32(sqrt_approx(g2), 16)
    return gains_quant(gains, prev, cond)


# --------------------------------------------------------------- the cases

def voiced_residual(rng, n, period, amp, noise):
    """A pulse train through a short decaying filter, plus noise."""
    out = []
    for i in range(n):
        ph = i % period
        v = amp * math.exp(-ph / 6.0) * math.cos(ph * 0.9) + rng.gauss(0, noise)
        out.append(max(-32768, min(32767, int(round(v)))))
    return out


def rows(name, ctype, data, width):
    return "static const %s %s[][%d] = {%s};" % (ctype, name, width, ", ".join(
        "{%s}" % ", ".join(map(str, r)) for r in data))


def main():
    rng = random.Random(20261227)
    out = ["// Generated by speech_codecs/zube/tools/ltp_nlsf_ref.py from its own reference;",
           "// do not edit. Inputs are seeded, outputs are the reference's.",
           "#ifndef SPEECH_CODECS_TESTS_ZUBE_LTP_NLSF_GOLDEN_H_",
           "#define SPEECH_CODECS_TESTS_ZUBE_LTP_NLSF_GOLDEN_H_",
           "#include <cstdint>",
           "namespace zube_ltp_golden {"]

    # Laroia weights: random increasing vectors, crowded ones, edge ones.
    lin, lout, lord = [], [], []
    for n in range(24):
        L = 10 if n % 2 else 16
        if n % 6 == 3:
            base = rng.randint(0, 32000)
            v = sorted(min(32767, base + rng.randint(0, 12)) for _ in range(L))
        elif n % 6 == 5:
            v = sorted([rng.randint(0, 4)] + [rng.randint(0, 32767) for _ in range(L - 2)] + [32767 - rng.randint(0, 3)])
        else:
            v = sorted(rng.randint(1, 32767) for _ in range(L))
        lin.append(v + [0] * (16 - L))
        lout.append(laroia(v) + [0] * (16 - L))
        lord.append(L)
    out.append(carr("kLaroiaOrder", "int", lord))
    out.append(rows("kLaroiaIn", "int32_t", lin, 16))
    out.append(rows("kLaroiaOut", "int32_t", lout, 16))

    # Sum of errors: differences beyond 16 bits wrap, weights up to the limit.
    for tag, L in (("16", 16), ("10", 10)):
        xs = [[rng.randint(-40000, 70000) for _ in range(L)] for _ in range(3)]
        w = [rng.choice([32767, rng.randint(0, 32767)]) for _ in range(L)]
        cb = [[rng.randint(-32768, 32767) for _ in range(L)] for _ in range(6)]
        out.append(rows("kSumErrIn" + tag, "int32_t", xs, L))
        out.append(carr("kSumErrW" + tag, "int32_t", w))
        out.append(rows("kSumErrCb" + tag, "int16_t", cb, L))
        out.append(carr("kSumErrOut" + tag, "int32_t", sum_error(xs, w, cb)))

    # Weighted codebook search: a made-up 12-entry codebook, symmetric
    # positive matrices of a few scales.
    cb = [[rng.randint(-3000, 12000) for _ in range(5)] for _ in range(12)]
    cl = [rng.randint(20, 400) for _ in range(12)]
    out.append(rows("kVqCb", "int16_t", cb, 5))
    out.append(carr("kVqCl", "int16_t", cl))
    vq_rows = []
    for n in range(16):
        scale = rng.choice([1 << 10, 1 << 14, 1 << 18, 1 << 22])
        M = [[rng.gauss(0, 1) for _ in range(5)] for _ in range(5)]
        W = [[int(sum(M[i][k] * M[j][k] for k in range(5)) * scale / 4) + (scale if i == j else 0)
              for j in range(5)] for i in range(5)]
        x = [rng.randint(-8000, 16000) for _ in range(5)]
        mu = rng.choice([4, 5, 6, 8])
        i, rd = vq_wmat_ec(x, [v for r in W for v in r], cb, cl, mu)
        vq_rows.append([mu] + x + [v for r in W for v in r] + [i, rd])
    out.append("// mu, in[5], W[25], index, rd")
    out.append(rows("kVqCases", "int32_t", vq_rows, 33))

    # Least-squares LTP: voiced residuals at 8, 16 and 24 kHz framing.
    ltp_cases = []
    for n, (frame, period, amp, noise, wtype) in enumerate(
            [(320, 97, 9000, 300, 0), (320, 40, 300, 20, 1), (160, 61, 20000, 2000, 2),
             (480, 290, 4000, 50, 0), (320, 150, 28000, 100, 3), (320, 33, 5, 3, 1)]):
        L = frame // 4
        buf = voiced_residual(rng, 2 * frame, period, amp, noise)
        lags = [period + rng.randint(-1, 1) for _ in range(4)]
        wght = [[2048, 2048, 2048, 2048], [2048, 700, 120, 1], [1, 2048, 1, 300], [900, 2048, 1500, 2048]][wtype]
        b, W, gain, sh = find_ltp(buf, 0, frame // 2, lags, wght, L, frame)
        ltp_cases.append((frame, lags, wght, buf, b, W, gain, sh))
    out.append("struct LtpCase { int frame; int lags[4]; int32_t wght[4]; const int16_t *res; int16_t b[20]; "
               "int32_t W[100]; int32_t gain; int shifts[4]; };")
    for n, c in enumerate(ltp_cases):
        out.append(carr("kLtpRes%d" % n, "int16_t", c[3]))
    out.append("static const LtpCase kLtp[] = {%s};" % ", ".join(
        "{%d, {%s}, {%s}, kLtpRes%d, {%s}, {%s}, %d, {%s}}" % (
            c[0], ", ".join(map(str, c[1])), ", ".join(map(str, c[2])), n, ", ".join(map(str, c[4])),
            ", ".join(map(str, c[5])), c[6], ", ".join(map(str, c[7]))) for n, c in enumerate(ltp_cases)))

    # LTP analysis filter on a signal with its history.
    L, pre, start = 80, 16, 200
    x = voiced_residual(rng, start + 4 * L + pre + 8, 70, 20000, 3000)
    b = [rng.randint(-16000, 28000) for _ in range(20)]
    lags = [70, 71, 69, 150]
    inv = [16384, 363, 9000, 16384]
    out.append(carr("kFiltX", "int16_t", x))
    out.append(carr("kFiltB", "int16_t", b))
    out.append(carr("kFiltLags", "int", lags))
    out.append(carr("kFiltInv", "int32_t", inv))
    out.append("static const int kFiltStart = %d, kFiltL = %d, kFiltPre = %d;" % (start, L, pre))
    out.append(carr("kFiltOut", "int16_t", ltp_analysis_filter(x, start, b, lags, inv, L, pre)))

    # Multistage NLSF search on a made-up order-10 codebook of 3 stages.
    Lo = 10
    st0 = [sorted(rng.randint(500, 32000) for _ in range(Lo)) for _ in range(16)]
    st1 = [[rng.randint(-1200, 1200) for _ in range(Lo)] for _ in range(8)]
    st2 = [[rng.randint(-400, 400) for _ in range(Lo)] for _ in range(8)]
    rates = [[rng.randint(40, 200) for _ in range(len(s))] for s in (st0, st1, st2)]
    stages = [(st0, rates[0]), (st1, rates[1]), (st2, rates[2])]
    dmin = [rng.randint(50, 300) for _ in range(Lo + 1)]
    out.append(rows("kMsvqSt0", "int16_t", st0, Lo))
    out.append(rows("kMsvqSt1", "int16_t", st1, Lo))
    out.append(rows("kMsvqSt2", "int16_t", st2, Lo))
    out.append(carr("kMsvqRate0", "int16_t", rates[0]))
    out.append(carr("kMsvqRate1", "int16_t", rates[1]))
    out.append(carr("kMsvqRate2", "int16_t", rates[2]))
    out.append(carr("kMsvqDmin", "int32_t", dmin))
    ms = []
    for n in range(12):
        v = sorted(rng.randint(300, 32400) for _ in range(Lo))
        prev = sorted(max(0, min(32767, u + rng.randint(-900, 900))) for u in v)
        w = laroia(v)
        S = [1, 2, 4, 16][n % 4]
        mu = rng.choice([1, 30, 66, 164])
        fluc = rng.choice([0, 3277, 6554, 13107])
        nof = 1 if n % 5 == 2 else 0
        ind, q = msvq_encode(v, stages, dmin, prev, w, mu, fluc, S, nof)
        ms.append([S, mu, fluc, nof] + v + prev + ind + q)
    out.append("// survivors, mu, fluctuation weight, fluctuation off, in[10], prev[10], indices[3], out[10]")
    out.append(rows("kMsvqCases", "int32_t", ms, 4 + 3 * Lo + 3))

    # The frame's NLSF quantisation on the same codebook: rate and
    # fluctuation weights by signal type, activity and sparseness, the
    # interpolated half's weights, the first frame after a reset.
    r2 = random.Random(20261228)  # its own, so the cases above and below stay as they were
    pn = []
    for n in range(120):
        v = sorted(r2.randint(300, 32400) for _ in range(Lo))
        prev = sorted(max(0, min(32767, u + r2.randint(-2500, 2500))) for u in v)
        voiced = n % 2
        act = r2.choice([0, 40, 128, 200, 255, r2.randint(0, 255)])
        sparse = r2.randint(0, 255)
        k = r2.randint(0, 4)
        use = 0 if n % 7 == 3 else 1
        reset = 1 if n % 9 == 4 else 0
        S = [2, 4, 16][n % 3]
        ind, q = process_nlsfs(v, prev, stages, dmin, voiced, act, sparse, k, use, reset, S)
        pn.append([voiced, act, sparse, k, use, reset, S] + v + prev + ind + q)
    out.append("// voiced, activity, sparseness, interpolation index, interpolation on, reset, survivors, in[10],")
    out.append("// prev[10], indices[3], out[10]")
    out.append(rows("kProcNlsfCases", "int32_t", pn, 7 + 3 * Lo + 3))

    # Offset type and rate weight of the quantisers.
    lw = []
    for n in range(40):
        voiced = n % 2
        ot = r2.randint(0, 1)
        ltp = r2.randint(0, 600)
        tilt = r2.randint(-32768, 32767)
        states = r2.randint(1, 4)
        act, iq, cq = r2.randint(0, 255), r2.randint(0, 16384), r2.randint(0, 16384)
        lw.append([voiced, ot, ltp, tilt, states, act, iq, cq] + list(rate_weight(voiced, ot, ltp, tilt, states, act,
                                                                                 iq, cq)))
    out.append("// voiced, offset type in, LTP gain, tilt, states, activity, input quality, coding quality,")
    out.append("// offset type out, lambda")
    out.append(rows("kRateWeightCases", "int32_t", lw, 10))

    # Final gains: voiced and unvoiced, energies of several Q formats.
    pg = []
    for n in range(10):
        voiced = n % 2
        gains = [rng.randint(1 << 12, 1 << 24) for _ in range(4)]
        ltp = rng.randint(0, 3000)
        snr = rng.randint(1000, 6000)
        subfr = rng.choice([40, 60, 80, 120])
        nrg = [rng.randint(1, INT32_MAX) >> rng.randint(0, 20) for _ in range(4)]
        nrgq = [rng.randint(-12, 34) for _ in range(4)]
        prev = rng.randint(0, 63)
        cond = n % 3 == 1
        ind, gq, prevo = process_gains(gains, voiced, ltp, snr, subfr, nrg, nrgq, prev, cond)
        pg.append([voiced, ltp, snr, subfr, prev, int(cond)] + gains + nrg + nrgq + ind + gq + [prevo])
    out.append("// voiced, LTP gain, SNR, sub-frame length, previous index, conditional, gains[4], energies[4],")
    out.append("// their Q[4], indices[4], quantised gains[4], last index")
    out.append(rows("kGainCases", "int32_t", pg, 6 + 4 * 5 + 1))

    out.append("}  // namespace zube_ltp_golden")
    out.append("#endif  // SPEECH_CODECS_TESTS_ZUBE_LTP_NLSF_GOLDEN_H_")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
