#!/usr/bin/env python3
"""Independent reference of the ZUBE encoder's analysis stages (frame pitch
whitening, noise-shape analysis, prefilter, pitch-following high-pass),
written from their definitions in plain Python integers, and the generator
of the golden vectors their C tests compare against.

    /usr/bin/python3 speech_codecs/zube/tools/encoder_analysis_ref.py \
        > speech_codecs/tests/zube_encoder_analysis_golden.h

None of these stages reads a trained table, so the vectors stay valid when
the tables are retrained.
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixed_ref import (w32, s16, clz32, clz64, tdiv, rround, smulwb, smlawb, smulww, smlaww, smmul, smulbb,  # noqa: E402
                       lshift_sat32, add_sat32, div32_varq, inverse32_varq, sqrt_approx, lin2log, log2lin,
                       bwexpander_32, bwexpander, sum_sqr_shift, autocorr, schur64, carr, sat16, smulwt,
                       sigm_q15)

INT32_MAX = (1 << 31) - 1


def sine_window(x, typ):
    n = len(x)
    f = int(round(65536 * math.pi / (n + 1)))
    c = smulwb(f, -f)
    if typ == 1:
        S0, S1 = 0, f + (n >> 3)
    else:
        S0, S1 = 65536, 65536 + (c >> 1) + (n >> 4)
    out = [0] * n
    for k in range(0, n, 4):
        out[k] = s16(smulwb((S0 + S1) >> 1, x[k]))
        out[k + 1] = s16(smulwb(S1, x[k + 1]))
        S0 = min(smulwb(S1, c) + (S1 << 1) - S0 + 1, 65536)
        out[k + 2] = s16(smulwb((S0 + S1) >> 1, x[k + 2]))
        out[k + 3] = s16(smulwb(S0, x[k + 3]))
        S1 = min(smulwb(S0, c) + (S0 << 1) - S1, 65536)
    return out


def schur(r, order):
    lz = clz32(r[0])
    if lz < 2:
        C = [v >> 1 for v in r[:order + 1]]
    elif lz == 2:
        C = list(r[:order + 1])
    else:
        C = [w32(v << (lz - 2)) for v in r[:order + 1]]
    C0, C1 = list(C), list(C)
    rc = []
    for k in range(order):
        if C1[0] <= 0:
            rc += [0] * (order - k)
            break
        v = sat16(tdiv(w32(-C0[k + 1]), max(C1[0] >> 15, 1)))
        rc.append(v)
        for n in range(order - k):
            a, b = C0[n + k + 1], C1[n]
            C0[n + k + 1] = smlawb(a, w32(b << 1), v)
            C1[n] = smlawb(b, w32(a << 1), v)
    return rc, C1[0]


def k2a(rc):
    A = [0] * len(rc)
    for k, r in enumerate(rc):
        old = A[:k]
        for n in range(k):
            A[n] = smlawb(A[n], w32(old[k - n - 1] << 1), r)
        A[k] = -(r << 9)
    return A


def k2a_q16(rc):
    A = [0] * len(rc)
    for k, r in enumerate(rc):
        old = A[:k]
        for n in range(k):
            A[n] = smlaww(A[n], old[k - n - 1], r)
        A[k] = w32(-(r << 8))
    return A


def ma_prediction(x, B):
    order = len(B)
    S = [0] * order
    out = []
    for v in x:
        out.append(sat16(rround(w32((v << 12) - S[0]), 12)))
        for d in range(order - 1):
            S[d] = w32(S[d + 1] + v * B[d])
        S[order - 1] = v * B[order - 1]
    return out


def inverse_pred_gain_q24(A_Q24):
    """Inverse prediction gain (Q30) by the step-down recursion on Q16
    coefficients; (1, partial gain) when a reflection coefficient reaches
    65520 (0.99975)."""
    A = [rround(a, 8) for a in A_Q24]
    order = len(A)
    inv = 1 << 30
    for k in range(order - 1, 0, -1):
        if abs(A[k]) > 65520:
            return 1, inv
        rc31 = w32(-(A[k] << 15))
        m1 = (1 << 30) - smmul(rc31, rc31)
        m2 = inverse32_varq(m1, 46)
        inv = w32(smmul(inv, m1) << 2)
        hr = clz32(m2) - 1
        m2 = w32(m2 << hr)
        A = [w32(smmul(w32(A[n] - w32(smmul(A[k - n - 1], rc31) << 1)), m2) << (16 - hr)) for n in range(k)]
    if abs(A[0]) > 65520:
        return 1, inv
    rc31 = w32(-(A[0] << 15))
    m1 = (1 << 30) - smmul(rc31, rc31)
    return 0, w32(smmul(inv, m1) << 2)


def warped_autocorr(x, lam, order):
    st = [0] * (order + 1)
    acc = [0] * (order + 1)
    for v in x:
        t1 = v << 14
        for i in range(0, order, 2):
            t2 = smlawb(st[i], w32(st[i + 1] - t1), lam)
            st[i] = t1
            acc[i] += (st[0] * t1) >> 18
            t1 = smlawb(st[i + 1], w32(st[i + 2] - t2), lam)
            st[i + 1] = t2
            acc[i + 1] += (st[0] * t2) >> 18
        st[order] = t1
        acc[order] += (st[0] * t1) >> 18
    lsh = max(-22, min(20, clz64(acc[0]) - 35))
    corr = [w32(a << lsh) if lsh >= 0 else w32(a >> -lsh) for a in acc]
    return corr, -10 - lsh


def warped_filter(st, a, x, lam, order):
    out = []
    for v in x:
        t2 = smlawb(st[0], st[1], lam)
        st[0] = v << 14
        t1 = smlawb(st[1], w32(st[2] - t2), lam)
        st[1] = t2
        acc = smulwb(t2, a[0])
        for i in range(2, order, 2):
            t2 = smlawb(st[i], w32(st[i + 1] - t1), lam)
            st[i] = t1
            acc = smlawb(acc, t1, a[i - 1])
            t1 = smlawb(st[i + 1], w32(st[i + 2] - t2), lam)
            st[i + 1] = t2
            acc = smlawb(acc, t2, a[i])
        st[order] = t1
        acc = smlawb(acc, t1, a[order - 1])
        out.append(sat16(w32(v - rround(acc, 11))))
    return out


def biquad_alt(x, B, A, S):
    a0n, a1n = w32(-A[0]), w32(-A[1])
    a0l, a0u = a0n & 0x3FFF, a0n >> 14
    a1l, a1u = a1n & 0x3FFF, a1n >> 14
    out = []
    for v in x:
        o = w32((S[0] + smulwb(B[0], v)) << 2)
        S[0] = w32(S[1] + rround(smulwb(o, a0l), 14) + smulwb(o, a0u) + smulwb(B[1], v))
        S[1] = w32(rround(smulwb(o, a1l), 14) + smulwb(o, a1u) + smulwb(B[2], v))
        out.append(sat16(w32(o + 16383) >> 14))
    return out


# ------------------------------------------------------------------ stages

def find_pitch_whitening(x_buf, fs, order, sa_Q8, prev_type, tilt_Q15):
    """Residual of the 42 ms buffer, prediction gain (Q16) and the final
    voicing threshold (Q15) the lag search gets."""
    la = 2 * fs
    win = 24 * fs
    seg = x_buf[len(x_buf) - win:]
    w = sine_window(seg[:la], 1) + seg[la:win - la] + sine_window(seg[win - la:], 2)
    r, _ = autocorr(w, order + 1)
    r[0] = smlawb(r[0], r[0], 66)
    rc, nrg = schur(r, order)
    pred_gain = div32_varq(r[0], max(nrg, 1), 16)
    A = [sat16(a >> 12) for a in k2a(rc)]
    A = bwexpander(A, 64881)
    res = ma_prediction(x_buf, A)
    res[:order] = [0] * order
    thr = 14746 - 130 * order - 12 * sa_Q8 + 4915 * prev_type
    thr = sat16(smlawb(thr, -6553, tilt_Q15))
    return res, pred_gain, thr


def limit_coefs(c2, c1, lam, order):
    def monic():
        for i in range(order - 1, 0, -1):
            c2[i - 1] = smlawb(c2[i - 1], c2[i], -lam)
            c1[i - 1] = smlawb(c1[i - 1], c1[i], -lam)
        nom = 65536 + smulwb(-lam, lam)
        g2 = div32_varq(nom, smlawb(1 << 24, c2[0], lam), 24)
        g1 = div32_varq(nom, smlawb(1 << 24, c1[0], lam), 24)
        for i in range(order):
            c2[i] = smulww(g2, c2[i])
            c1[i] = smulww(g1, c1[i])
        return g2, g1

    g2, g1 = monic()
    limit = 67092087
    for it in range(10):
        mx, ind = -1, 0
        for i in range(order):
            v = max(abs(c2[i]), abs(c1[i]))
            if v > mx:
                mx, ind = v, i
        if mx <= limit:
            return
        for i in range(1, order):
            c2[i - 1] = smlawb(c2[i - 1], c2[i], lam)
            c1[i - 1] = smlawb(c1[i - 1], c1[i], lam)
        i2, i1 = inverse32_varq(g2, 32), inverse32_varq(g1, 32)
        for i in range(order):
            c2[i] = smulww(i2, c2[i])
            c1[i] = smulww(i1, c1[i])
        den = min(mx * (ind + 1), INT32_MAX)
        chirp = 64881 - div32_varq(smulwb(mx - limit, 819 + 102 * it), den, 22)
        bwexpander_32(c2, chirp)
        bwexpander_32(c1, chirp)
        g2, g1 = monic()


def noise_shape(st, ctl, pitch_res, x, xoff):
    """st: the encoder state fields read and updated; ctl: the control's
    inputs. x[xoff] is the frame's first sample. Returns the outputs."""
    fs, order, la = st['fs'], st['order'], st['la']
    win = 5 * fs + 2 * la
    sub = 5 * fs
    sa = st['sa']
    voiced = ctl['sigtype'] == 0
    out = {}

    snr = st['snr'] - smulwb(st['buffered'] << 7, 3277)
    if sa > 128:
        snr -= st['fec_comp'] >> 1
    out['current_snr'] = snr
    iq = (ctl['quality'][0] + ctl['quality'][1]) >> 2
    cq = sigm_q15(rround(snr - 2304, 4)) >> 1
    out['input_quality'], out['coding_quality'] = iq, cq
    b = 256 - sa
    b = (b * b) >> 8
    adj = snr + smulwb(-16 * b, smulwb(16384 + iq, cq))
    if voiced:
        adj += st['ltpcorr'] >> 7
        out['offset_type'], out['sparseness'] = 0, 0
    else:
        adj += smulwb(smlawb(3072, -104858, snr), 16384 - iq)
        n = 2 * fs
        logs = []
        for k in range(10):
            e, sh = sum_sqr_shift(pitch_res[k * n:(k + 1) * n])
            logs.append(lin2log(e + (n >> sh)))
        var = sum(abs(logs[k] - logs[k - 1]) for k in range(1, 10))
        sp = sigm_q15(smulwb(var - 640, 6554)) >> 7
        out['sparseness'] = sp
        out['offset_type'] = 0 if sp > 192 else 1
        adj += sp - 128

    strength = smulwb(ctl['pred_gain'], 66)
    bw = div32_varq(62259, smlaww(65536, strength, strength), 16)
    delta = smulwb(65536 - 3 * cq, 655) if st['complexity'] > 0 else 0
    bw1, bw2 = bw - delta, bw + delta
    bw1 = tdiv(w32(bw1 << 14), bw2 >> 2)

    lam = st['warping']
    lam_a = smlawb(lam, cq, 2621) if lam > 0 else 0

    gains, pre, ar1s, ar2s = [], [], [], []
    for k in range(4):
        seg = x[xoff - la + k * sub: xoff - la + k * sub + win]
        w = sine_window(seg[:la], 1) + seg[la:win - la] + sine_window(seg[win - la:], 2)
        if lam > 0:
            r, scale = warped_autocorr(w, lam_a, order)
        else:
            r, scale = autocorr(w, order + 1)
        r[0] = w32(r[0] + max(smulwb(r[0] >> 4, 10), 1))
        rc, nrg = schur64(r, order)
        ar2 = k2a_q16(rc)
        qn = -scale
        if qn & 1:
            qn -= 1
            nrg >>= 1
        g = lshift_sat32(sqrt_approx(nrg), 16 - qn // 2)
        if lam > 0:
            t = ar2[order - 1]
            for i in range(order - 2, -1, -1):
                t = smlawb(ar2[i], t, -lam_a)
            t = smlawb(1 << 24, t, lam_a)
            g = smulww(g, inverse32_varq(t, 40))
            if g < 0:
                g = INT32_MAX
        gains.append(g)
        bwexpander_32(ar2, bw2)
        ar1 = list(ar2)
        bwexpander_32(ar1, bw1)
        _, p2 = inverse_pred_gain_q24(ar2)
        _, p1 = inverse_pred_gain_q24(ar1)
        p2 = w32(smulwb(p2, 22938) << 1)
        pre.append(div32_varq(p2, p1, 14) + 4915)
        limit_coefs(ar2, ar1, lam_a, order)
        ar1s.append([sat16(rround(v, 11)) for v in ar1] + [0] * (16 - order))
        ar2s.append([sat16(rround(v, 11)) for v in ar2] + [0] * (16 - order))

    mult = log2lin(2048 - smulwb(adj, 10486))
    add = add_sat32(101376, smulww(st['avg_gain'], 256))
    gains = [smulww(g, mult) for g in gains]
    gains = [INT32_MAX if g < 0 else g for g in gains]
    for k in range(4):
        g = w32(gains[k] + add)
        gains[k] = INT32_MAX if g < 0 else g
        st['avg_gain'] = add_sat32(st['avg_gain'], smulwb(w32(gains[k] - st['avg_gain']), rround(sa, 2)))

    m = 65536 + rround(3355443 + 410 * cq, 10)
    if ctl['tilt'] <= 0 and not voiced and fs in (16, 24):
        s = smulww(-ctl['tilt'], sa * (256 - out['sparseness']))
        m = smulww(m, log2lin(2048 - smulwb(s, 40 if fs == 16 else 81)))
    pre = [smulwb(m, p) for p in pre]

    strength = 3 * (65536 + ctl['quality'][0] - 32768)
    lf = []
    if voiced:
        f = tdiv(3277, fs)
        for k in range(4):
            b = tdiv(49152, ctl['lags'][k]) + f
            hi = 16384 - b - smulwb(strength, b)
            lo = b - 16384
            lf.append(w32(((hi & 0xFFFF) << 16) | (lo & 0xFFFF)))
        tilt = -19661 - smulwb(45875, smulwb(5872026, sa))
    else:
        b = tdiv(21299, fs)
        hi = 16384 - b - smulwb(strength, smulwb(39322, b))
        lo = b - 16384
        lf = [w32(((hi & 0xFFFF) << 16) | (lo & 0xFFFF))] * 4
        tilt = -19661

    corr = st['ltpcorr']
    boost = smulwb(smulwb(131072 - (cq << 3), corr), 6554) + smulwb(65536 - (iq << 2), 6554)
    if voiced:
        h = (19661 + smulwb(65536 - smulwb(262144 - (cq << 4), iq), 13107)) << 1
        hsg = smulwb(h, sqrt_approx(corr << 15))
    else:
        hsg = 0
    hb, hg, tl = [], [], []
    for k in range(4):
        st['smth_boost'] = smlawb(st['smth_boost'], boost - st['smth_boost'], 26214)
        st['smth_hsg'] = smlawb(st['smth_hsg'], hsg - st['smth_hsg'], 26214)
        st['smth_tilt'] = smlawb(st['smth_tilt'], tilt - st['smth_tilt'], 26214)
        hb.append(rround(st['smth_boost'], 2))
        hg.append(rround(st['smth_hsg'], 2))
        tl.append(rround(st['smth_tilt'], 2))
    out.update(gains=gains, gains_pre=pre, ar1=ar1s, ar2=ar2s, lf=lf, tilt=tl, harm_boost=hb, harm_gain=hg)
    return out


def prefilter(P, ctl, x, fs, order, lam):
    sub = 5 * fs
    lag = P['lag_prev']
    out = []
    for k in range(4):
        if ctl['sigtype'] == 0:
            lag = ctl['lags'][k]
        hsg = smulwb(ctl['harm_gain'][k], 16384 - ctl['harm_boost'][k])
        side, mid = hsg >> 2, hsg >> 1
        r = warped_filter(P['warp'], ctl['ar1'][k], x[k * sub:(k + 1) * sub], lam, order)
        gp = ctl['gains_pre'][k]
        B0 = rround(gp, 2)
        B1 = sat16(rround(smulwb(w32(3355443 + ctl['harm_boost'][k] * hsg + ctl['coding_quality'] * 410), -gp), 12))
        u = [w32(r[0] * B0 + P['harm_hp'] * B1)] + [w32(r[j] * B0 + r[j - 1] * B1) for j in range(1, sub)]
        P['harm_hp'] = r[-1]
        t, lfs = ctl['tilt'][k], ctl['lf'][k]
        buf = P['buf']
        for i in range(sub):
            if lag > 0:
                idx = lag + P['idx']
                n_ltp = w32((buf[(idx - 2) & 511] + buf[idx & 511]) * side + buf[(idx - 1) & 511] * mid)
            else:
                n_ltp = 0
            n_tilt = smulwb(P['lf_ar'], t)
            n_lf = w32(smulwt(P['lf_ar'], lfs) + smulwb(P['lf_ma'], lfs))
            P['lf_ar'] = w32(u[i] - w32(n_tilt << 2))
            P['lf_ma'] = w32(P['lf_ar'] - w32(n_lf << 2))
            P['idx'] = (P['idx'] - 1) & 511
            buf[P['idx']] = sat16(rround(P['lf_ma'], 12))
            out.append(sat16(rround(w32(P['lf_ma'] - n_ltp), 12)))
    P['lag_prev'] = ctl['lags'][3] if ctl['sigtype'] == 0 else 0
    return out


def hp_variable_cutoff(H, fs, prev_type, prev_lag, q, sa, x):
    if prev_type == 0:
        L = lin2log(tdiv(fs * 1000 << 16, prev_lag))
        P = L - 2048
        P -= smulwb(smulwb(q << 2, q), L - 2857)
        P += (19661 - q) >> 9
        d = P - (H['s1'] >> 8)
        if d < 0:
            d *= 3
        d = max(-51, min(51, d))
        H['s1'] = smlawb(H['s1'], (sa * d) << 1, 6554)
    H['s2'] = smlawb(H['s2'], H['s1'] - H['s2'], 983)
    fc_hz = max(80, min(150, log2lin(H['s2'] >> 8)))
    fc = tdiv(1482 * fc_hz, fs)
    r = (1 << 28) - 471 * fc
    B = [r, w32(-2 * r), r]
    r22 = r >> 6
    A = [smulww(r22, smulww(fc, fc) - (1 << 23)), smulww(r22, r22)]
    return fc_hz, biquad_alt(x, B, A, H['S'])


# ------------------------------------------------------ voice activity

def vad_init():
    bias = [max(50 // (b + 1), 1) for b in range(4)]
    nl = [100 * v for v in bias]
    return dict(ana=[[0, 0], [0, 0], [0, 0]], hp=0, last=[0] * 4, smth=[25600] * 4, nl=nl,
                inv=[INT32_MAX // v for v in nl], bias=bias, counter=15)


def allpass(S, i, v, c):
    """First-order all-pass section on state S[i]: coefficient c / 65536,
    or 1 + c / 65536 for the large negative ones."""
    Y = w32(v - S[i])
    X = smlawb(Y, Y, c) if c < 0 else smulwb(Y, c)
    out = w32(S[i] + X)
    S[i] = w32(v + X)
    return out


def ana_filt_bank(x, S):
    lo, hi = [], []
    for k in range(len(x) // 2):
        a = allpass(S, 0, w32(x[2 * k] << 10), -24290)
        b = allpass(S, 1, w32(x[2 * k + 1] << 10), 10788)
        lo.append(sat16(rround(w32(b + a), 11)))
        hi.append(sat16(rround(w32(b - a), 11)))
    return lo, hi


def vad(V, x):
    """(activity Q8, SNR Q7, band qualities Q15, tilt Q15) of one frame."""
    l1, h1 = ana_filt_bank(x, V['ana'][0])
    l2, h2 = ana_filt_bank(l1, V['ana'][1])
    l3, h3 = ana_filt_bank(l2, V['ana'][2])
    prev = V['hp']
    for i in range(len(l3)):
        h = l3[i] >> 1
        l3[i] = h - prev
        prev = h
    V['hp'] = prev
    bands = [l3, h3, h2, h1]
    nrg = []
    for b, xb in enumerate(bands):
        sub = len(xb) // 4
        e = V['last'][b]
        for f in range(4):
            se = sum((v >> 3) ** 2 for v in xb[f * sub:(f + 1) * sub])
            e = min(e + (se >> 1 if f == 3 else se), INT32_MAX)
            if f == 3:
                V['last'][b] = se
        nrg.append(e)
    # noise levels
    mn = tdiv(32767, (V['counter'] >> 4) + 1) if V['counter'] < 1000 else 0
    for b in range(4):
        e = min(nrg[b] + V['bias'][b], INT32_MAX)
        inv = INT32_MAX // e
        nl = V['nl'][b]
        if e > 8 * nl:
            coef = 128
        elif e < nl:
            coef = 1024
        else:
            coef = smulww(inv, nl) >> 5
        coef = max(coef, mn)
        V['inv'][b] = smlawb(V['inv'][b], inv - V['inv'][b], coef)
        V['nl'][b] = min(INT32_MAX // V['inv'][b], 0xFFFFFF)
    V['counter'] += 1
    ratio, sumsq, tilt = [], 0, 0
    tw = [30000, 6000, -12000, -12000]
    for b in range(4):
        sp = nrg[b] - V['nl'][b]
        if sp > 0:
            if nrg[b] < (1 << 23):
                r = tdiv(nrg[b] << 8, V['nl'][b] + 1)
            else:
                r = tdiv(nrg[b], (V['nl'][b] >> 8) + 1)
            snr = lin2log(r) - 1024
            sumsq = w32(sumsq + s16(snr) * s16(snr))
            if sp < (1 << 20):
                snr = smulwb(sqrt_approx(sp) << 6, snr)
            tilt = smlawb(tilt, tw[b], snr)
            ratio.append(r)
        else:
            ratio.append(256)
    snr_db = 3 * sqrt_approx(tdiv(sumsq, 4))
    sa = sigm_q15(smulwb(45000, snr_db) - 128)
    tilt_out = 2 * sigm_q15(tilt) - 32768
    speech = sum((b + 1) * ((nrg[b] - V['nl'][b]) >> 4) for b in range(4))
    if speech <= 0:
        sa >>= 1
    elif speech < 32768:
        sa = smulwb(32768 + sqrt_approx(speech << 15), sa)
    sa_q8 = min(sa >> 7, 255)
    c = s16((sa * sa) >> 20)
    qual = []
    for b in range(4):
        V['smth'][b] = smlawb(V['smth'][b], ratio[b] - V['smth'][b], c)
        qual.append(sigm_q15((3 * lin2log(V['smth'][b]) - 5120) >> 4))
    return sa_q8, snr_db, qual, tilt_out


# ------------------------------------------------------- pitch search core

CB_LAGS_STAGE2 = [[0, 2, -1, -1, -1, 0, 0, 1, 1, 0, 1],
                  [0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0],
                  [0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0],
                  [0, -1, 2, 1, 0, 1, 1, 0, 0, -1, -1]]
CB_LAGS_STAGE3 = [
    [-9, -7, -6, -5, -5, -4, -4, -3, -3, -2, -2, -2, -1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 2, 2, 2, 3, 3, 4, 4, 5, 6, 5,
     6, 8],
    [-3, -2, -2, -2, -1, -1, -1, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 2, 1, 2, 2, 2, 2, 3],
    [3, 3, 2, 2, 2, 2, 1, 2, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, -1, 0, 0, -1, -1, -1, -1, -1, -2, -2, -2],
    [9, 8, 6, 5, 6, 5, 4, 4, 3, 3, 2, 2, 2, 1, 0, 1, 1, 0, 0, 0, -1, -1, -1, -2, -2, -2, -3, -3, -4, -4, -5, -5, -6,
     -7]]
CBK_SIZES_STAGE3 = [16, 24, 34]
CBK_OFFSETS_STAGE3 = [9, 5, 0]
LAG_RANGE_STAGE3 = [[(-2, 6), (-1, 5), (-1, 5), (-2, 7)],
                    [(-4, 8), (-1, 6), (-1, 6), (-4, 9)],
                    [(-9, 12), (-3, 7), (-2, 7), (-7, 13)]]


def down2(x):
    """Halves the rate through two first-order all-pass branches (even
    samples 1 - 25727 / 65536, odd ones 9872 / 65536), from a zeroed state."""
    S = [0, 0]
    return [sat16(rround(w32(allpass(S, 0, w32(x[2 * k] << 10), -25727) + allpass(S, 1, w32(x[2 * k + 1] << 10), 9872)),
                         11)) for k in range(len(x) // 2)]


def inner(a, b):
    return w32(sum(u * v for u, v in zip(a, b)))


def maxabs16(x):
    return min(max((abs(v) for v in x), default=0), 32767)


def clz16(x):
    return 16 if x == 0 else clz32(x) - 16


def find_scaling(x, sum_len):
    m = maxabs16(x)
    bits = 30 if m == 32767 else 32 - clz32(m * m)
    bits += 17 - clz16(sum_len)
    return 0 if bits < 31 else bits - 30


def scaled(x, sum_len):
    """x shifted right so that every sum of sum_len squares fits 31 bits."""
    sh = find_scaling(x, sum_len)
    return [v >> sh for v in x]


def norm_q(cross, energy, smax):
    s = max(0, min(smax, clz32(cross) - 1))
    return s16(tdiv(w32(cross << s), (energy >> (smax - s)) + 1))


def contour_fits(cb, j, lag, fs):
    """Every sub-frame lag of entry j around lag lies within 2 .. 18 ms."""
    return all(2 * fs <= lag + cb[k][j] <= 18 * fs for k in range(4))


def pitch_core(sig, prev_lag, corr_in, thr1, thr2, fs, cx, flag):
    """(signal type, lags, lag index, contour index, correlation out)."""
    unvoiced = (1, [0, 0, 0, 0], 0, 0, 0)
    if fs == 16:
        s8 = down2(sig[:640])
    else:
        s8 = list(sig[:320])
    s4 = down2(s8)
    for i in range(159, 0, -1):
        s4[i] = sat16(s4[i] + s4[i - 1])
    s4 = scaled(s4, 80)
    C = [[0] * 221 for _ in range(4)]
    for k in range(2):
        t0 = 80 + 40 * k
        target = s4[t0:t0 + 40]
        b0 = t0 - 8
        norm = add_sat32(inner(s4[b0:b0 + 40], s4[b0:b0 + 40]), 160000)
        for d in range(8, 73):
            b0 = t0 - d
            if d > 8:
                norm = w32(norm + s4[b0] * s4[b0] - s4[b0 + 40] * s4[b0 + 40])
            C[k][d] = sat16(tdiv(inner(target, s4[b0:b0 + 40]), sqrt_approx(norm) + 1))
    for i in range(72, 7, -1):
        sm = (C[0][i] + C[1][i]) >> 1
        C[0][i] = s16(smlawb(sm, sm, -16 * i))
    n = 4 + 2 * cx
    vals = C[0][8:73]
    order = sorted(range(65), key=lambda m: (-vals[m], m))[:n]
    cmax = vals[order[0]]
    energy = add_sat32(inner(s4[80:160], s4[80:160]), 1000)
    if (energy >> 6) > cmax * cmax:
        return unvoiced
    thr = smulwb(thr1, cmax)
    kept = []
    for m in order:
        if vals[m] > thr:
            kept.append(2 * (m + 8))
        else:
            break
    mark = [0] * 149
    for d in kept:
        mark[d] = 1
    for i in range(147, 15, -1):
        mark[i] += mark[i - 1] + mark[i - 2]
    search = [i for i in range(16, 145) if mark[i + 1] > 0]
    for i in range(147, 15, -1):
        mark[i] += mark[i - 1] + mark[i - 2] + mark[i - 3]
    corr_lags = [i - 2 for i in range(16, 148) if mark[i] > 0]
    s8 = scaled(s8, 40)
    C = [[0] * 221 for _ in range(4)]
    for k in range(4):
        t0 = 160 + 40 * k
        target = s8[t0:t0 + 40]
        Et = inner(target, target)
        for d in corr_lags:
            basis = s8[t0 - d:t0 - d + 40]
            cross = inner(target, basis)
            if cross <= 0:
                continue
            Eb = inner(basis, basis)
            t = norm_q(cross, max(Et, Eb), 15)
            t = w32(2 * smulwb(cross, t))
            C[k][d] = norm_q(t, min(Et, Eb), 15)
    prev_log = 0
    if prev_lag > 0:
        p8 = prev_lag >> 1 if fs == 16 else prev_lag
        prev_log = lin2log(p8) if p8 > 0 else 0
    corr_thr = (thr2 * thr2) >> 13
    ncb = 11 if fs == 8 and cx > 0 else 3
    best = best_b = -(1 << 31)
    lag, contour = -1, 0
    for d in search:
        cc = [sum(C[k][d + CB_LAGS_STAGE2[k][j]] for k in range(4)) for j in range(ncb)]
        jn = max(range(ncb), key=lambda j: (cc[j], -j))
        ccn = cc[jn]
        ll = lin2log(d)
        biased = ccn if flag else ccn - ((26216 * ll) >> 7)
        if prev_lag > 0:
            dl = ll - prev_log
            dl2 = (dl * dl) >> 7
            biased -= tdiv(((26216 * corr_in) >> 15) * dl2, dl2 + 64)
        if biased > best_b and ccn > corr_thr:
            best_b, best, lag, contour = biased, ccn, d, jn
    if lag == -1:
        return unvoiced
    if fs == 8:
        return (0, [lag + CB_LAGS_STAGE2[k][contour] for k in range(4)], lag - 16, contour,
                sqrt_approx(w32(max(best, 0) << 13)))
    L, sf = 40 * fs, 5 * fs
    x = scaled(sig[:L], sf)
    lag = max(2 * fs, min(18 * fs, 2 * lag))
    start, end = max(lag - 2, 2 * fs), min(lag + 2, 18 * fs)
    corr_out = sqrt_approx(w32(best << 13))
    off, size = CBK_OFFSETS_STAGE3[cx], CBK_SIZES_STAGE3[cx]
    cross3, nrg3 = [], []
    for k in range(4):
        t0 = (4 + k) * sf
        lo, hi = LAG_RANGE_STAGE3[cx][k]
        target = x[t0:t0 + sf]
        sc = [inner(target, x[t0 - start - lo - m:t0 - start - lo - m + sf]) for m in range(hi - lo + 1)]
        b0 = t0 - start - lo
        e = inner(x[b0:b0 + sf], x[b0:b0 + sf])
        se = [e]
        for i in range(1, hi - lo + 1):
            e = w32(e - x[b0 + sf - i] * x[b0 + sf - i])
            e = add_sat32(e, x[b0 - i] * x[b0 - i])
            se.append(e)
        cross3.append({j: [sc[CB_LAGS_STAGE3[k][j] - lo + i] for i in range(5)] for j in range(off, off + size)})
        nrg3.append({j: [se[CB_LAGS_STAGE3[k][j] - lo + i] for i in range(5)] for j in range(off, off + size)})
    bias = tdiv(52429, lag)
    best = -(1 << 31)
    new_lag, contour = lag, 0
    for nn, d in enumerate(range(start, end + 1)):
        for j in range(off, off + size):
            en = w32(sum(nrg3[k][j][nn] >> 2 for k in range(4)))
            cr = w32(sum(cross3[k][j][nn] >> 2 for k in range(4)))
            v = 0
            if cr > 0:
                s = max(0, min(13, clz32(cr) - 1))
                v = sat16(tdiv(w32(cr << s), (en >> (13 - s)) + 1))
                v = smulwb(cr, v)
                v = (1 << 31) - 1 if v > 0x0FFFFFFF else v << 3
                wt = s16(32767 - ((bias * (j - 17) * (j - 17)) >> 5))
                v = w32(smulwb(v, wt) << 1)
            if v > best and contour_fits(CB_LAGS_STAGE3, j, d, fs):
                best, new_lag, contour = v, d, j
    return (0, [new_lag + CB_LAGS_STAGE3[k][contour] for k in range(4)], new_lag - 2 * fs, contour, corr_out)


def gliding_pulses(n, p0, p1, amp):
    """Pulses whose spacing grows linearly from p0 at sample 0 toward p1 at
    sample n, in integers so a C test makes the same samples."""
    x = [0] * n
    t = 0
    while t < n:
        x[t] = amp
        t += p0 + (p1 - p0) * t // n
    return x


def two_pitch_signal(seed, n, p1, p2, a1, a2, noise, c1):
    """Two pulse trains and noise through a resonance, in integers so a C
    test makes the same samples from the same numbers."""
    st = seed & 0x7FFFFFFF
    y1 = y2 = 0
    out = []
    for i in range(n):
        st = (st * 1103515245 + 12345) & 0x7FFFFFFF
        e = (((st >> 15) & 0xFFFF) - 32768) * noise >> 15
        if i % p1 == 0:
            e += a1
        if i % p2 == 0:
            e += a2
        y = max(-32768, min(32767, e + ((y1 * c1) >> 14) - ((y2 * 13271) >> 14)))
        y2, y1 = y1, y
        out.append(y)
    return out


# ------------------------------------------------------------------ inputs

def speechlike(rng, n, amp, period=None, fs=8):
    """AR(2)-coloured noise or, with a period, a coloured pulse train."""
    y1 = y2 = 0.0
    w = 2 * math.pi * 500.0 / (fs * 1000.0)
    out = []
    nxt = 0.0
    for i in range(n):
        if period is None:
            e = rng.gauss(0, 1)
        else:
            e = 0.05 * rng.gauss(0, 1)
            if i >= nxt:
                e += 12.0
                nxt += period
        y = e + 2 * 0.9 * math.cos(w) * y1 - 0.81 * y2
        y2, y1 = y1, y
        out.append(max(-32768, min(32767, int(round(amp * y)))))
    return out


def main():
    rng = random.Random(20261226)
    lines = []
    emit = lines.append

    # Frame pitch whitening: (fs, complexity order, activity, previous type, tilt, period or None).
    pitch_cases = [(8, 10, 200, 1, 3000, 7.0 * 8), (12, 16, 90, 0, -12000, None), (16, 16, 255, 0, 0, 4.3 * 16),
                   (24, 6, 10, 1, 20000, 11.0 * 24)]
    emit('struct PitchGolden {\n  int fs, order, sa_Q8, prev_sigtype, tilt_Q15;\n  const int16_t *x;'
         '\n  const int16_t *res;\n  int32_t pred_gain_Q16;\n  int thrhld_Q15;\n};')
    rows = []
    for i, (fs, order, sa, pt, tilt, period) in enumerate(pitch_cases):
        x = speechlike(rng, 42 * fs, 300 if period else 900, period, fs)
        res, pg, thr = find_pitch_whitening(x, fs, order, sa, pt, tilt)
        emit(carr('kPitchX%d' % i, 'int16_t', x))
        emit(carr('kPitchRes%d' % i, 'int16_t', res))
        rows.append('  {%d, %d, %d, %d, %d, kPitchX%d, kPitchRes%d, %d, %d},' % (fs, order, sa, pt, tilt, i, i, pg, thr))
    emit('static const PitchGolden kPitchGolden[] = {\n' + '\n'.join(rows) + '\n};')

    # Noise-shape analysis and the prefilter over two frames with its result.
    ns_cases = [
        # fs, complexity, warping, voiced lags or None, sa, snr, buffered, fec, tilt, quality, ltpcorr
        (8, 0, 0, None, 60, 2200, 0, 0, -5000, (12000, 9000), 0),
        (16, 2, 16 * 983, (80, 81, 83, 84), 220, 3300, 25, 1024, 4000, (30000, 28000), 26000),
        (24, 1, 24 * 983, None, 200, 3800, 5, 512, -20000, (8000, 20000), 0),
        (12, 2, 12 * 983, (150, 149, 149, 147), 140, 2700, 60, 768, 0, (20000, 15000), 18000),
        (16, 0, 16 * 983, None, 255, 4000, 0, 0, -32768, (32767, 32767), 0),
    ]
    emit('struct ShapeGolden {\n  int fs, complexity, warping_Q16, sigtype, lags[4], sa_Q8, snr_Q7, buffered_ms,'
         ' fec_comp_Q8, tilt_Q15, quality[2], ltpcorr_Q15;\n  int32_t pred_gain_Q16, avg_gain_in, smth_in[3];'
         '\n  const int16_t *x;  /* frame + shaping look-ahead on both sides, then one more frame */'
         '\n  const int16_t *pitch_res;\n  int32_t current_snr, input_quality, coding_quality, sparseness,'
         ' offset_type;\n  int32_t gains[4], gains_pre[4];\n  const int16_t *ar1, *ar2;  /* 4 x 16 */'
         '\n  int32_t lf[4], tilt[4], harm_boost[4], harm_gain[4];\n  int32_t avg_gain_out, smth_out[3];'
         '\n  const int16_t *xw;  /* two frames */\n  int lag_prev_out;\n};')
    rows = []
    for i, (fs, cx, warp, lags, sa, snr, buffered, fec, tilt, quality, corr) in enumerate(ns_cases):
        order = [8, 12, 16][cx]
        la = 3 * fs if cx == 0 else 5 * fs
        frame = 20 * fs
        period = lags[0] if lags else None
        x = speechlike(rng, frame * 2 + 2 * la, 700 if period else 1500, period, fs)
        if i == 4:
            # Loud enough for the gains to saturate.
            x = [max(-32768, min(32767, 20 * v)) for v in x]
        res = speechlike(rng, frame, 400, None, fs)
        for k in range(3, 6):
            for j in range(2 * fs * k, 2 * fs * k + fs):
                res[j] = res[j] * 6 if i % 2 else 0
        pred_gain = rng.randrange(65536, 40 * 65536)
        avg_in = rng.randrange(0, 3000000)
        smth_in = [rng.randrange(0, 20000), rng.randrange(0, 20000), -rng.randrange(0, 30000)]
        st = dict(fs=fs, order=order, la=la, sa=sa, snr=snr, buffered=buffered, fec_comp=fec, ltpcorr=corr,
                  complexity=cx, warping=warp, avg_gain=avg_in, smth_boost=smth_in[0], smth_hsg=smth_in[1],
                  smth_tilt=smth_in[2])
        ctl = dict(sigtype=0 if lags else 1, lags=list(lags) if lags else [0] * 4, pred_gain=pred_gain,
                   quality=quality, tilt=tilt)
        o = noise_shape(st, ctl, res, x, la)
        pctl = dict(ctl)
        pctl.update(o)
        P = dict(lag_prev=100, warp=[0] * 17, buf=[0] * 512, idx=0, lf_ar=0, lf_ma=0, harm_hp=0)
        xw = prefilter(P, pctl, x[la:la + frame], fs, order, warp)
        xw += prefilter(P, pctl, x[la + frame:la + 2 * frame], fs, order, warp)
        emit(carr('kShapeX%d' % i, 'int16_t', x))
        emit(carr('kShapeRes%d' % i, 'int16_t', res))
        emit(carr('kShapeAr1_%d' % i, 'int16_t', sum(o['ar1'], [])))
        emit(carr('kShapeAr2_%d' % i, 'int16_t', sum(o['ar2'], [])))
        emit(carr('kShapeXw%d' % i, 'int16_t', xw))

        def a4(v):
            return '{%s}' % ', '.join(str(t) for t in v)

        rows.append('  {%d, %d, %d, %d, %s, %d, %d, %d, %d, %d, %s, %d, %d, %d, %s, kShapeX%d, kShapeRes%d, '
                    '%d, %d, %d, %d, %d, %s, %s, kShapeAr1_%d, kShapeAr2_%d, %s, %s, %s, %s, %d, %s, kShapeXw%d, %d},'
                    % (fs, cx, warp, ctl['sigtype'], a4(ctl['lags']), sa, snr, buffered, fec, tilt, a4(quality), corr,
                       pred_gain, avg_in, a4(smth_in), i, i, o['current_snr'], o['input_quality'],
                       o['coding_quality'], o['sparseness'], o['offset_type'], a4(o['gains']), a4(o['gains_pre']),
                       i, i, a4(o['lf']), a4(o['tilt']), a4(o['harm_boost']), a4(o['harm_gain']), st['avg_gain'],
                       a4([st['smth_boost'], st['smth_hsg'], st['smth_tilt']]), i, P['lag_prev']))
    emit('static const ShapeGolden kShapeGolden[] = {\n' + '\n'.join(rows) + '\n};')

    # Pitch-following high-pass over three frames per rate.
    emit('struct HighPassGolden {\n  int fs;\n  int32_t smth_in;\n  int prev_sigtype[3], prev_lag[3], quality_Q15[3], sa_Q8[3];'
         '\n  const int16_t *x;  /* three frames */\n  int32_t smth1[3], smth2[3];\n  int cutoff[3];'
         '\n  const int16_t *out;\n};')
    rows = []
    # Smoothers starting at 70 Hz (the encoder's start), 144, 119 and 178 Hz.
    hp_cases = [(16, 200844, (0, 0, 1), (64, 60, 0), (2000, 31000, 9000), (255, 180, 40)),
                (8, 235000, (0, 1, 0), (144, 0, 40), (0, 5000, 16000), (200, 255, 128)),
                (24, 226000, (0, 0, 0), (96, 240, 432), (12000, 0, 32767), (255, 255, 255)),
                (12, 245000, (1, 0, 0), (0, 30, 36), (20000, 1000, 1000), (30, 250, 250))]
    for i, (fs, s_in, pts, lags, qs, sas) in enumerate(hp_cases):
        frame = 20 * fs
        x = [max(-32768, min(32767, v + 3000)) for v in speechlike(rng, 3 * frame, 2500, None, fs)]
        H = dict(s1=s_in, s2=s_in, S=[0, 0])
        s1, s2, cut, out = [], [], [], []
        for f in range(3):
            c, y = hp_variable_cutoff(H, fs, pts[f], lags[f], qs[f], sas[f], x[f * frame:(f + 1) * frame])
            s1.append(H['s1'])
            s2.append(H['s2'])
            cut.append(c)
            out += y
        emit(carr('kHpX%d' % i, 'int16_t', x))
        emit(carr('kHpOut%d' % i, 'int16_t', out))

        def a3(v):
            return '{%s}' % ', '.join(str(t) for t in v)

        rows.append('  {%d, %d, %s, %s, %s, %s, kHpX%d, %s, %s, %s, kHpOut%d},'
                    % (fs, s_in, a3(pts), a3(lags), a3(qs), a3(sas), i, a3(s1), a3(s2), a3(cut), i))
    emit('static const HighPassGolden kHighPassGolden[] = {\n' + '\n'.join(rows) + '\n};')

    # The lag search core on its own at 8 and 16 kHz and every complexity:
    # pulse trains at short, middle and long lags (one loud enough to need
    # the scaling shifts), noise, and the whitened residual of a vowel.
    emit('struct PitchCoreGolden {\n  int fs, complexity, prev_lag;\n  int32_t corr_in, thr1_Q16;\n  int thr2_Q15,'
         ' flag;\n  const int16_t *x;\n  int sigtype, lags[4], lag_index, contour;\n  int32_t corr_out;\n};')
    rows = []
    n = 0
    for fs in (8, 16):
        for cx in range(3):
            thr1 = [52429, 49152, 45875][cx]
            for kind in range(6):
                if kind == 0:
                    x = speechlike(rng, 40 * fs, 600, 5.3 * fs, fs)
                elif kind == 1:
                    x = speechlike(rng, 40 * fs, 300, 2.45 * fs, fs)
                elif kind == 2:
                    x = [max(-32768, min(32767, 40 * v)) for v in speechlike(rng, 40 * fs, 900, 15.7 * fs, fs)]
                elif kind == 3:
                    x = [max(-32768, min(32767, int(round(rng.gauss(0, 3000))))) for _ in range(40 * fs)]
                elif kind == 4:
                    w = speechlike(rng, 42 * fs, 500, 8.1 * fs, fs)
                    x = find_pitch_whitening(w, fs, 10, 200, 0, 0)[0][:40 * fs]
                elif cx == 1:
                    x = [0] * (40 * fs)
                else:
                    x = speechlike(rng, 40 * fs, 3, 4.0 * fs, fs)
                prev_lag = rng.choice([0, 100, rng.randint(2 * fs, 18 * fs)])
                corr_in = rng.randint(0, 32767)
                thr2 = rng.randint(6000, 16000)
                flag = 1 if (n % 7) == 5 else 0
                t, lags, li, ci, co = pitch_core(x, prev_lag, corr_in, thr1, thr2, fs, cx, flag)
                emit(carr('kPitchCoreX%d' % n, 'int16_t', x))
                rows.append('  {%d, %d, %d, %d, %d, %d, %d, kPitchCoreX%d, %d, {%s}, %d, %d, %d},'
                            % (fs, cx, prev_lag, corr_in, thr1, thr2, flag, n, t, ', '.join(map(str, lags)), li, ci,
                               co))
                n += 1
    emit('static const PitchCoreGolden kPitchCoreGolden[] = {\n' + '\n'.join(rows) + '\n};')

    # Many more searches on signals made from a few numbers: two competing
    # periods, so that the biases and thresholds decide.
    emit('struct PitchCoreGenGolden {\n  int fs, complexity, prev_lag;\n  int32_t corr_in;\n  int thr2_Q15, flag;'
         '\n  int32_t seed;\n  int p1, p2, a1, a2, noise, c1;\n  int sigtype, lags[4], lag_index, contour;'
         '\n  int32_t corr_out;\n};')
    rows = []
    for n in range(400):
        fs = rng.choice([8, 16])
        cx = rng.randint(0, 2)
        p1 = rng.randint(2 * fs, 18 * fs)
        p2 = rng.choice([p1 * 2, p1 + rng.randint(1, 3), rng.randint(2 * fs, 18 * fs)])
        a1 = rng.randint(0, 30000)
        a2 = rng.randint(0, a1 + 1)
        noise = rng.choice([0, rng.randint(0, 4000), rng.randint(0, 30000)])
        c1 = rng.randint(-20000, 28000)
        seed = rng.randint(0, (1 << 31) - 1)
        x = two_pitch_signal(seed, 40 * fs, p1, p2, a1, a2, noise, c1)
        prev_lag = rng.choice([0, 100, rng.randint(2 * fs, 18 * fs), p1, p2])
        corr_in = rng.randint(0, 32767)
        thr2 = rng.randint(4000, 16000)
        flag = 1 if rng.random() < 0.15 else 0
        t, lags, li, ci, co = pitch_core(x, prev_lag, corr_in, [52429, 49152, 45875][cx], thr2, fs, cx, flag)
        rows.append('  {%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, {%s}, %d, %d, %d},'
                    % (fs, cx, prev_lag, corr_in, thr2, flag, seed, p1, p2, a1, a2, noise, c1, t,
                       ', '.join(map(str, lags)), li, ci, co))
    emit('static const PitchCoreGenGolden kPitchCoreGenGolden[] = {\n' + '\n'.join(rows) + '\n};')

    # Long periods gliding within the frame, at the top of the lag range,
    # where the widest contours would take the outer sub-frames past it.
    emit('struct PitchCoreGlideGolden {\n  int fs, complexity, p0, p1, amp;\n  int sigtype, lags[4], lag_index, contour;'
         '\n  int32_t corr_out;\n};')
    rows = []
    for fs in (8, 16):
        for cx in range(3):
            for p0 in range(14 * fs, 19 * fs, fs // 2):
                for rise in (0, 3, 6, 9):
                    p1 = p0 + p0 * rise // 20
                    amp = 6000 + 1000 * rise
                    t, lags, li, ci, co = pitch_core(gliding_pulses(40 * fs, p0, p1, amp), 0, 0,
                                                     [52429, 49152, 45875][cx], 9000, fs, cx, 0)
                    rows.append('  {%d, %d, %d, %d, %d, %d, {%s}, %d, %d, %d},'
                                % (fs, cx, p0, p1, amp, t, ', '.join(map(str, lags)), li, ci, co))
    emit('static const PitchCoreGlideGolden kPitchCoreGlideGolden[] = {\n' + '\n'.join(rows) + '\n};')

    # Voice activity over a run of frames per rate: silence, noise, bursts
    # of the test-like signal, a loud stretch, silence again.
    emit('struct VadGolden {\n  int fs, frames;\n  const int16_t *x;\n  const int *sa_Q8, *snr_Q7, *tilt_Q15;'
         '\n  const int *quality;  /* 4 per frame */\n};')
    rows = []
    for i, fs in enumerate((8, 12, 16, 24)):
        frame = 20 * fs
        x = []
        plan = [0, 0, 30, 30, 30, 3000, 3000, 0, 800, 800, 800, 30, 20000, 20000, 0, 0, 0, 30, 1500, 1500]
        for f, amp in enumerate(plan):
            if amp == 0:
                x += [0] * frame
            elif f % 3 == 0:
                x += [max(-32768, min(32767, int(round(rng.gauss(0, amp))))) for _ in range(frame)]
            else:
                x += speechlike(rng, frame, amp / 10.0, rng.choice([None, 5.5 * fs, 9.0 * fs]), fs)
        V = vad_init()
        sa, snr, tilt, qual = [], [], [], []
        for f in range(len(plan)):
            a, b, q, t = vad(V, x[f * frame:(f + 1) * frame])
            sa.append(a)
            snr.append(b)
            tilt.append(t)
            qual += q
        emit(carr('kVadX%d' % i, 'int16_t', x))
        emit(carr('kVadSa%d' % i, 'int', sa))
        emit(carr('kVadSnr%d' % i, 'int', snr))
        emit(carr('kVadTilt%d' % i, 'int', tilt))
        emit(carr('kVadQuality%d' % i, 'int', qual))
        rows.append('  {%d, %d, kVadX%d, kVadSa%d, kVadSnr%d, kVadTilt%d, kVadQuality%d},' % (fs, len(plan), i, i, i, i,
                                                                                           i))
    emit('static const VadGolden kVadGolden[] = {\n' + '\n'.join(rows) + '\n};')

    print('// Generated by speech_codecs/zube/tools/encoder_analysis_ref.py; do not edit.')
    print('#ifndef SPEECH_CODECS_TESTS_ZUBE_ENCODER_ANALYSIS_GOLDEN_H_')
    print('#define SPEECH_CODECS_TESTS_ZUBE_ENCODER_ANALYSIS_GOLDEN_H_')
    print('#include <stdint.h>')
    print('namespace zube_encoder_analysis_golden {')
    for line in lines:
        print(line)
    print('}  // namespace zube_encoder_analysis_golden')
    print('#endif')


if __name__ == '__main__':
    main()
