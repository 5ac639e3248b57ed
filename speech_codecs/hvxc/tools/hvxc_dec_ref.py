#!/usr/bin/python3
"""Independent reference of the HVXC decoder, written from the codec's description:
float32 where it says float, double through math.  The shared signal routines
(rounding, FFT, LSP to LPC, the unit-energy Hamming window, LSP spacing) and the
reader of the trained tables come from the encoder's reference, hvxc_ref.py.

Writes speech_codecs/hvxc/testdata/hvxc_dec_golden.h: for 200 seeded parameter frames
(every field uniform) at decoding modes 0-3, fixed and variable rate, speeds 0.5, 1.0
and 2.0 (and both delay modes, simulated loss, every stage option), a hash of the
16-bit samples of every call; for one configuration the decoded LSPs, amplitudes and
excitations per frame; and the 16-bit samples of the encoder's stream of 3 s of
en_male at both rates.  Run: /usr/bin/python3 hvxc_dec_ref.py [--check FILE]
"""
import math
import os
import re
import sys

import numpy as np

np.seterr(all='ignore')
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hvxc_ref as ref  # noqa: E402

F = np.float32
PI = 3.14159265358979323846
PIF = F(PI)
HERE = os.path.dirname(os.path.abspath(__file__))
GAP = F(0.015625)


def fl(v):
    return F(v)


# ---------------------------------------------------------------- generator

class Random:
    def __init__(self):
        self.x, self.seed, self.period, self.calls = 1, 0, 0, 0

    def next(self):
        if self.period != 0:
            self.calls += 1
            if self.calls >= self.period:
                self.x, self.calls = self.seed, 0
        self.x = (self.x * 1103515245 + 12345) & 0xFFFFFFFFFFFFFFFF
        return self.x & 0x7FFFFFFF


def get_gaussian(r):
    while True:
        a = float(r.next() % 2147483647) * (1.0 / 2147483648.0)
        b = float(r.next() % 2147483647) * (1.0 / 2147483648.0)
        u = F(2.0 * a - 1.0)
        v = F(2.0 * b - 1.0)
        s = F(F(v * v) + F(u * u))
        if not (s > F(1) or s == F(0)):
            break
    return F(float(u) * 0.25 * math.sqrt(-2.0 * math.log(float(s)) / float(s)))


def gengs(r, n):
    out = []
    while len(out) < n:
        u = F(float(r.next()) * (1.0 / 2147483648.0) * 2.0 - 1.0)
        v = F(float(r.next()) * (1.0 / 2147483648.0) * 2.0 - 1.0)
        s = F(F(v * v) + F(u * u))
        if s <= F(1) and s != F(0):
            out.append(F(float(u) * math.sqrt(-2.0 * math.log(float(s)) / float(s))))
    return out


# ---------------------------------------------------------------- tables

BOOKS = ref.read_tables()
LSP1 = BOOKS['hvxc_lsp_tbl']
DTBL = BOOKS['hvxc_d_tbl']
PDTBL = BOOKS['hvxc_pd_tbl']
CBLSP = BOOKS['hvxc_cbLsp']
ENV_G = BOOKS['hvxc_env_gains']
ENV_S1 = BOOKS['hvxc_env_shape1']
ENV_S2 = BOOKS['hvxc_env_shape2']
CB4K = BOOKS['hvxc_cb4k']
VX_G1 = BOOKS['hvxc_vxc_gains1']
VX_S1 = BOOKS['hvxc_vxc_shapes1']
VX_G2 = BOOKS['hvxc_vxc_gains2']
VX_S2 = BOOKS['hvxc_vxc_shapes2']


def make_f_coef():
    f = [F(0)] * 65
    f[32] = F(1)
    for k in range(1, 33):
        t = float(k) * PI / 8.0
        f[32 - k] = f[32 + k] = F(math.sin(t) / t)
    return [F(float(f[n]) * (0.5 * (1.0 - math.cos(2.0 * PI * float(n) / 64.0)))) for n in range(65)]


F_COEF = make_f_coef()


def dis_win(n):
    return F(1) if n < 50 else (F(F(110 - n) / F(60)) if n < 110 else F(0))


C_DIS_V = [dis_win(n) for n in range(160)]
C_CON = [F(F(160 - n) / F(160)) for n in range(160)]
C_DIS = [dis_win(n) for n in range(180)]
W_UP = [F(0) if n < 80 else (F(F(n - 79) / F(30)) if n < 110 else F(1)) for n in range(180)]
W_DOWN = [F(1) if n < 50 else (F(F(1) - F(F(n - 50) / F(30))) if n < 80 else F(0)) for n in range(180)]

HPF_DEC = [0.551543, 0.1521, 0.89, 0.198025, 1.226]
HPF_UV = [-1.999245, 0.9998, -1.656136, 0.710649, 0.83695]
BPF_FINAL = [2.0, 1.0, 1.463578484039075, 0.6084, 0.768]
HPF4JI = [[-1.998066423746901, 1.0, -1.962822436245804, 0.9684991816600951],
          [-1.999633313803449, 0.9999999999999999, -1.858097918647416, 0.8654599838007603]]


def window_b():
    w = [F(0.54 - 0.46 * math.cos(2.0 * PI * float(n) / 255.0)) for n in range(256)]
    for n in range(8):
        w[n] = w[248 + n] = F(0)
    e = F(0)
    for n in range(1, 256):
        e = F(e + F(w[n] * w[n]))
    r = F(np.sqrt(e))
    return [w[0]] + [F(w[n] / r) for n in range(1, 256)]


WIN_A = ref.make_coef(256)
WIN_B = window_b()


# ---------------------------------------------------------------- LSPs (15.181)

def second_stage(out, idx, book):
    i2, i3 = idx[2] & 127, idx[3] & 31
    for j in range(5):
        out[j] = F(out[j] + book[i2][j]) if i2 < 64 else F(out[j] - book[i2 - 64][j])
        out[5 + j] = F(out[5 + j] + book[64 + i3][j]) if i3 < 16 else F(out[5 + j] - book[64 + i3 - 16][j])


def pan_lspdec(mem, idx, allowed):
    out = list(LSP1[idx[0] & 31])
    if (idx[4] & 1) == 0:
        second_stage(out, idx, DTBL)
    elif allowed:
        out = [F(float(out[j]) * (1.0 - 0.7) + float(mem[j]) * 0.7) for j in range(10)]
        second_stage(out, idx, PDTBL)
    return ref.pan_stab(out, GAP)


def dec_lsp_enh(e, lsp):
    lsp = [F(lsp[j] + CBLSP[e & 255][j]) for j in range(10)]
    d2, d1 = F(0.02), F(0.01)
    for lo in range(2):
        if lsp[lo + 1] < lsp[lo]:
            lsp[lo], lsp[lo + 1] = lsp[lo + 1], lsp[lo]
        if F(lsp[lo + 1] - lsp[lo]) < d2:
            lsp[lo + 1] = F(lsp[lo] + d2)
    for lo in range(2, 6):
        if F(lsp[lo + 1] - lsp[lo]) < d2:
            m = F(F(lsp[lo] + lsp[lo + 1]) / F(2))
            lsp[lo], lsp[lo + 1] = F(m - d1), F(m + d1)
    for lo in range(6, 9):
        if lsp[lo + 1] < lsp[lo]:
            lsp[lo], lsp[lo + 1] = lsp[lo + 1], lsp[lo]
        if F(lsp[lo + 1] - lsp[lo]) < d2:
            lsp[lo] = F(lsp[lo + 1] - d2)
    ordered = lsp[0] >= GAP and lsp[9] <= F(F(1) - GAP) and all(lsp[i] > lsp[i - 1] for i in range(1, 10))
    return lsp if ordered else ref.pan_stab(lsp, GAP)


def blend(a, b, x):
    return F(F(a * F(F(1) - x)) + F(b * x))


def interpolate(st, x):
    pv, cv = st.vuv[0] != 0, st.vuv[1] != 0
    exc = [F(0)] * 160
    noise = False
    one = F(1)
    if pv and cv:
        r = F(F(F(st.vuv[1]) * x) + F(F(st.vuv[0]) * F(one - x)))
        vuv = 3 if r > F(2) else 2 if r > F(1) else 1 if r > F(0) else 0
        p, c = st.pitch[0], st.pitch[1]
        if c == F(0):
            pitch = p
        else:
            ratio = F(p / c)
            if F(0.57) < ratio < F(1.75):
                pitch = blend(p, c, x)
            else:
                pitch = p if x < F(0.5) else c
        amp = [blend(st.amp[0][h], st.amp[1][h], x) for h in range(128)]
        lsp = [blend(st.lsp_pair[j], st.lsp_pair[10 + j], x) for j in range(10)]
    elif pv and not cv:
        if x < F(0.5):
            vuv, pitch, amp, lsp = st.vuv[0], st.pitch[0], list(st.amp[0]), st.lsp_pair[:10]
        else:
            vuv, pitch, amp, lsp = 0, F(148), [F(0)] * 128, st.lsp_pair[10:]
            exc = st.exc_pair[160:]
            noise = True
    elif not pv and not cv:
        vuv, pitch, amp = 0, F(148), [F(0)] * 128
        lsp = [blend(st.lsp_pair[j], st.lsp_pair[10 + j], x) for j in range(10)]
        m0 = min(max(int(F(F(160) * x)), 0), 160)
        exc = st.exc_pair[m0:m0 + 160]
        noise = True
    elif x < F(0.5):
        vuv, pitch, amp, lsp = 0, F(148), [F(0)] * 128, st.lsp_pair[:10]
        exc = st.exc_pair[:160]
        noise = True
    else:
        vuv, pitch, amp, lsp = st.vuv[1], st.pitch[1], list(st.amp[1]), st.lsp_pair[10:]
    exc = list(exc)
    if noise and x != F(0) and x != F(1) and not (st.options & 8):
        e = F(0)
        for v in exc:
            e = F(e + F(v * v))
        g = []
        sg = F(0)
        for _ in range(160):
            g.append(get_gaussian(st.rnd))
            sg = F(sg + F(g[-1] * g[-1]))
        if e == F(0) or sg == F(0):
            exc = [F(0)] * 160
        else:
            scale = F(F(np.sqrt(sg)) / F(np.sqrt(e)))
            exc = [F(v / scale) for v in g]
    return vuv, pitch, list(lsp), amp, exc


# ---------------------------------------------------------------- amplitudes (15.182)

ENH_DIM = [2, 4, 4, 4]
ENH_SIZE = [128, 1024, 512, 64]


def envelope_silent(prev, rms):
    return rms < F(1) or (float(prev) + float(rms)) * 0.5 < 1.4


def harm_sew_dec(pitch, vuv, shapes, gain, enh, prev_level, mode, inv):
    a = [F(0)] * 45
    i0, i1, g = shapes[0] & 15, shapes[1] & 15, gain & 31
    for k in range(44):
        e = F(F(ENV_S1[i0][k] + ENV_S2[i1][k]) * ENV_G[g]) if vuv != 0 else F(0)
        a[k + 1] = F(0) if e <= F(0) else e
    s = F(0)
    for k in range(1, 45):
        s = F(s + F(a[k] * a[k]))
    rms = F(np.sqrt(F(s / F(44))))
    silent = envelope_silent(prev_level, rms)
    if silent:
        a = [F(0)] * 45
    p = F(pitch * inv)
    if not p >= F(8):
        p = F(8)
    if p > F(147):
        p = F(147)
    L = int(F(float(p) * 0.95 * 0.5))
    b = [F(0)] * 4 + a + [a[44]] * 4
    amp = [F(0)] * 128
    d = F(F(F(972.8) / F(44)) / F(8))
    step = F(F(2048) / p)
    for h in range(1, min(L, 127) + 1):
        pos = F(F(F(h) * step) / d)
        q = int(pos)
        j, m = q >> 3, q & 7
        if j > 44:
            break
        u0 = u1 = F(0)
        for t in range(8):
            bv = b[j + 1 + t]
            u0 = F(u0 + F(bv * F_COEF[8 - m + 8 * t]))
            u1 = F(u1 + F(bv * F_COEF[7 - m + 8 * t]))
        r = F(F(q + 1) - pos)
        amp[h] = F(F(F(F(1) - r) * u1) + F(r * u0))
    if not silent and mode in (1, 2) and enh is not None:
        E = [F(0)] * 15
        at, base = 1, 0
        splits = 3 if mode == 2 else 4
        for s_ in range(4):
            row = enh[s_] & (ENH_SIZE[s_] - 1)
            if s_ < splits:
                for i in range(ENH_DIM[s_]):
                    E[at + i] = CB4K[base + row * ENH_DIM[s_] + i]
            at += ENH_DIM[s_]
            base += ENH_SIZE[s_] * ENH_DIM[s_]
        top = min(L, 10) if mode == 2 else min(L, 14)
        for h in range(1, top + 1):
            amp[h] = F(amp[h] + E[h])
    amp[0] = F(0)
    return amp, p, rms


# ---------------------------------------------------------------- post filters (15.185)

def iir2(x, s, c):
    out = []
    for v in x:
        y = float(v) + c[0] * float(s[0]) + c[1] * float(s[1]) - (c[2] * float(s[2]) + c[3] * float(s[3]))
        s[1] = s[0]
        s[0] = v
        s[3] = s[2]
        s[2] = F(y)
        out.append(F(c[4] * float(s[2])))
    return out


def powers(g):
    out, v = [], 1.0
    for _ in range(11):
        out.append(F(v))
        v *= g
    return out


class PostFilter:
    def __init__(self):
        self.tilt = F(0)
        self.xh = [F(0)] * 10
        self.yh = [F(0)] * 10
        self.pnum = [F(0)] * 11
        self.pden = [F(0)] * 11
        self.gain = F(0)
        self.hpf = [F(0)] * 4


def pole_zero(x, num, den, xh, yh):
    out = []
    for v in x:
        z = v
        for k in range(1, 11):
            z = F(z + F(num[k] * xh[k - 1]))
        y = z
        for k in range(1, 11):
            y = F(y - F(den[k] * yh[k - 1]))
        xh.insert(0, v)
        xh.pop()
        yh.insert(0, y)
        yh.pop()
        out.append(y)
    return out


def formant(x, lpc, pf, lengths, g1, g2, from_lpc, mu0, mode, ramp):
    w1, w2 = powers(g1), powers(g2)
    ynew, yold = [], []
    at = 0
    for s, ln in enumerate(lengths):
        mu = mu0
        if from_lpc:
            c = float(lpc[s][1])
            m = 0.3 * c - 0.1 if mode == 0 else 0.15 * c
            m = min(max(m, -0.5), 0.0)
            mu = F(m)
        xt = []
        for i in range(ln):
            xt.append(F(x[at + i] + F(mu * pf.tilt)))
            pf.tilt = x[at + i]
        num = [F(w1[k] * lpc[s][k]) for k in range(11)]
        den = [F(w2[k] * lpc[s][k]) for k in range(11)]
        yold += pole_zero(xt, pf.pnum, pf.pden, list(pf.xh), list(pf.yh))
        ynew += pole_zero(xt, num, den, pf.xh, pf.yh)
        pf.pnum, pf.pden = num, den
        at += ln
    ex = ey = F(0)
    for n in range(160):
        ex = F(ex + F(x[n] * x[n]))
        ey = F(ey + F(ynew[n] * ynew[n]))
    g = F(np.sqrt(F(ex / ey))) if ey >= F(2560) else F(0)
    out = []
    for n in range(160):
        r = float(n) / float(ramp) if n < ramp else 1.0
        out.append(F((1.0 - r) * float(pf.gain) * float(yold[n]) + r * float(g) * float(ynew[n])))
    pf.gain = g
    return out


def posfil_v(x, lpc, pf, mode):
    return formant(x, lpc, pf, [20] * 8, 0.4 if mode == 0 else 0.5, 0.9 if mode == 0 else 0.8, True, F(0), mode, 40)


def posfil_u(x, lpc, pf, delay):
    y = formant(x, lpc, pf, [80, 80] if delay else [60, 100], 0.5, 0.8, False, F(-0.1), 0, 20)
    return iir2(y, pf.hpf, HPF_UV)


class BandChain:
    def __init__(self):
        self.s1 = [F(0)] * 4
        self.s2 = [[0.0] * 4, [0.0] * 4]
        self.s3 = [F(0)] * 4


def bpf(x, bc):
    x = iir2(x, bc.s1, HPF_DEC)
    out = []
    for v in x:
        for s in range(2):
            m, c = bc.s2[s], HPF4JI[s]
            y = float(v) + c[0] * m[0] + c[1] * m[1] - c[2] * m[2] - c[3] * m[3]
            m[1] = m[0]
            m[0] = float(v)
            v = F(y)
            m[3] = m[2]
            m[2] = float(v)
        out.append(F(float(v) * 1.0))
    return iir2(out, bc.s3, BPF_FINAL)


# ---------------------------------------------------------------- noise (15.184)

def td_decoder(vuv, slot, sub):
    out = [F(0)] * 160
    if vuv != 0:
        return out
    for s in range(2):
        shape, g = VX_S1[slot[s] & 63], VX_G1[slot[2 + s] & 15]
        for n in range(80):
            out[80 * s + n] = F(shape[n] * g)
    for s in range(sub):
        shape, g = VX_S2[slot[4 + s] & 31], VX_G2[slot[8 + s] & 7]
        for n in range(40):
            out[40 * s + n] = F(out[40 * s + n] + F(shape[n] * g))
    return out


def clipping(v):
    c = F(0.3)
    return [F(0) if abs(x) < c else (F(x - c) if x > F(0) else F(x + c)) for x in v]


def regularize(v):
    e = F(0)
    for x in v:
        e = F(e + F(x * x))
    ln = F(np.sqrt(e))
    return v if ln == F(0) else [F(x / ln) for x in v]


def noise_vector(r, n):
    return regularize(clipping(gengs(r, n)))


def td_decoder_vr(r, vuv, slot, enhance, options):
    out = [F(0)] * 160
    if (options & 8) or vuv != 0:
        return out
    for s in range(2):
        v = noise_vector(r, 80)
        g = VX_G1[slot[2 + s] & 15]
        for n in range(80):
            out[80 * s + n] = F(v[n] * g)
    if enhance:
        v = noise_vector(r, 40)
        for s in range(4):
            g = VX_G2[slot[8 + s] & 7]
            for n in range(40):
                out[40 * s + n] = F(out[40 * s + n] + F(v[n] * g))
    return out


def transition(vuv):
    p, c = vuv[0] != 0, vuv[1] != 0
    return (3 if c else 2) if p else (1 if c else 0)


def uv_ext(st, vuv, exc):
    take = 80 if st.delay else 100
    b = st.uv_ext_mem + list(exc[:take])
    st.uv_ext_mem = list(exc[80:160])
    t = transition(vuv)
    off = 0 if st.delay else 20
    out = []
    for n in range(160):
        i = off + n
        f = W_DOWN[i] if t == 1 else (W_UP[i] if t == 2 else F(1))
        out.append(F(0) if t == 3 else F(b[i] * f))
    return out


def lsp_poly(lsp):
    c = ref.lsp_lpc(lsp)
    return [F(1)] + [F(-v) for v in c]


def synth_filter(x, polys, which, mem):
    out = []
    for n, v in enumerate(x):
        c = polys[which(n)]
        y = v
        for k in range(1, 11):
            y = F(y - F(c[k] * mem[k - 1]))
        mem.insert(0, y)
        mem.pop()
        out.append(y)
    return out


def td_synt(st, exc, vuv, lsp):
    e = uv_ext(st, vuv, exc)
    a = [lsp_poly(lsp[:10]), lsp_poly(lsp[10:])]
    split = 80 if st.delay else 60
    out = synth_filter(e, a, lambda n: 0 if n < split else 1, st.noise_mem)
    if st.options & 1:
        return out
    return posfil_u(out, a, st.pf_u, st.delay)


# ---------------------------------------------------------------- voiced (15.183)

def modu2pai(x):
    two = 2.0 * PI
    xv = float(x)
    if x >= F(0):
        r = xv - math.floor(xv / two) * two
        if r > PI:
            r -= two
    else:
        r = xv - math.ceil(xv / two) * two
        if r < -PI:
            r += two
    return F(r)


def pitch_continuous(p0, p1):
    return F(F(10) * F(abs(F(p0 - p1)))) < p0


def ifft_am(am, ph):
    re = [F(0)] * 128
    im = [F(0)] * 128
    for k in range(65):
        re[k] = F(float(am[k]) * math.cos(float(ph[k])))
        im[k] = F(float(am[k]) * math.sin(float(ph[k])))
    im[0] = im[64] = F(0)
    for k in range(1, 64):
        re[128 - k] = re[k]
        im[128 - k] = F(-im[k])
    re, im = ref.ifft(re, im, 7)
    return [F(v * F(128)) for v in re]


def at_or_above(h, v):
    return F(h) >= F(v - F(1e-5))


def laid_value(s, ln, pos):
    i = int(math.floor(float(pos)))
    fr = F(pos - F(i))
    if i < 0:
        i = 0
    if i >= ln - 1:
        a = b = s[ln - 1]
    else:
        a, b = s[i], s[i + 1]
    return a if fr == F(0) else F(F(F(F(1) - fr) * a) + F(fr * b))


def periodic_value(w, off, pos):
    i = int(math.floor(float(pos)))
    fr = F(pos - F(i))
    a = w[(i + off) % 128]
    if fr == F(0):
        return a
    b = w[(i + 1 + off) % 128]
    return F(F(F(F(1) - fr) * a) + F(fr * b))


def inint(x):
    return int(math.floor(float(x) + 0.5))


def vext_fft(st, pitch, amp, vuv):
    p0, p1 = pitch
    L = int(F(p1 * F(0.5)))
    mode1 = st.delay
    if vuv[0] == 0 and st.vuv_before == 0:
        if st.options & 2:
            st.phase = [F(0)] * 128
        else:
            st.phase = [F(float(st.rnd.next()) * (PI / 2.0) * (1.0 / 2147483648.0)) for _ in range(128)]
    else:
        two_pi = F(F(2) * PIF)
        if mode1:
            d = F(F(F(F(two_pi / p0) + F(two_pi / p1)) * F(160)) / F(2))
        else:
            d = F(F(F(F(20) * two_pi) / p0) + F(F(F(140) * F(F(two_pi / p0) + F(two_pi / p1))) / F(2)))
        st.phase = [F(st.phase[h] + F(F(h) * d)) for h in range(128)]
    st.phase = [modu2pai(v) for v in st.phase]
    a = [amp[h] if h <= L else F(0) for h in range(128)]
    v = vuv[1]
    half = F(F(L) / F(2))
    top = F(F(0.85) * F(L))
    for h in range(min(L, 127) + 1):
        if v == 0:
            a[h] = F(0)
        elif v == 1:
            if at_or_above(h, half):
                a[h] = F(a[h] * (F(0.8) if st.mode == 0 else F(0.9)))
        elif v == 2:
            if at_or_above(h, top):
                a[h] = F(a[h] * F(0.5))
            elif at_or_above(h, half):
                a[h] = F(a[h] * F(0.9))
    old = st.period
    st.period = ifft_am(a, st.phase)
    nw = st.period
    u0, u1 = F(F(128) / p0), F(F(128) / p1)
    m = F(F(u0 + u1) / F(2))
    out = []
    if pitch_continuous(p0, p1):
        k0 = 0
        if mode1:
            e = inint(F(F(160) * m))
            f = math.ceil(float(F(F(160) * m)))
            ln = math.ceil(float(F(F(161) * m)))
        else:
            k0 = inint(F(F(20) * u0))
            k1 = inint(F(F(20) * u1))
            e = inint(F(F(F(140) * m) + F(F(20) * u0)))
            f = math.ceil(float(F(F(F(140) * m) + F(F(20) * u0))))
            ln = math.ceil(float(F(F(F(21) * u0) + F(F(141) * m)))) + k1
        ln = max(1, min(ln, 2944))
        off = 128 - (e % 128)
        s = []
        for k in range(ln):
            ov, nv = old[k % 128], nw[(k + off) % 128]
            if mode1:
                s.append(F(F(F(F(f - k) * ov) + F(F(k) * nv)) / F(f)) if k < f else nv)
            else:
                wk = F(1) if k < k0 else (F(F(f - k) / F(f - k0)) if k < f else F(0))
                s.append(F(F(wk * ov) + F(F(F(1) - wk) * nv)))
        pos = F(k0)
        out.append(laid_value(s, ln, pos))
        for n in range(1, 160):
            if mode1:
                pos = F(pos + F(F(C_CON[n] * u0) + F(F(F(1) - C_CON[n]) * u1)))
            elif n < 140:
                pos = F(pos + F(F(F(F(140 - n) / F(140)) * u0) + F(F(F(n) / F(140)) * u1)))
            else:
                pos = F(pos + u1)
            out.append(laid_value(s, ln, pos))
    else:
        e = inint(F(F(160) * u1))
        off = 128 - (e % 128)
        po = F(0) if mode1 else F(inint(F(F(20) * u0)))
        pn = F(0) if mode1 else F(inint(F(F(20) * u1)))
        for n in range(160):
            if n > 0:
                po = F(po + u0)
                pn = F(pn + u1)
            wn = C_DIS_V[n] if mode1 else C_DIS[20 + n]
            out.append(F(F(wn * periodic_value(old, 0, po)) + F(F(F(1) - wn) * periodic_value(nw, off, pn))))
    st.vuv_before = vuv[0]
    return out


def uv_add(st, pitch, amp, vuv):
    p1 = pitch[1]
    L = int(F(p1 * F(0.5)))
    mode1 = st.delay
    code = transition(vuv)
    nz = [F(F(10) * amp[h]) if h <= L else F(0) for h in range(128)]
    v = vuv[1]
    half = F(F(L) / F(2))
    for h in range(min(L, 127) + 1):
        if v == 1:
            nz[h] = F(nz[h] * (F(0.4) if st.mode == 0 else F(0.3))) if at_or_above(h, half) else F(0)
        elif v == 2:
            if not at_or_above(h, half):
                nz[h] = F(0)
            elif at_or_above(h, F(F(0.85) * F(L))):
                nz[h] = F(nz[h] * F(0.5))
            else:
                nz[h] = F(nz[h] * F(0.3))
        elif v == 3:
            lim = F((F(0.7) if st.mode == 0 else F(0.8)) * F(L))
            nz[h] = F(nz[h] * F(0.2)) if at_or_above(h, lim) else F(0)
    win = WIN_A if mode1 else WIN_B
    re = []
    while len(re) < 256:
        u = 2.0 * (float(st.rnd.next()) / 2147483647.0) - 1.0
        w2 = 2.0 * (float(st.rnd.next()) / 2147483647.0) - 1.0
        s = u * u + w2 * w2
        if s <= 1.0 and s != 0.0:
            re.append(F(F(u * math.sqrt(-2.0 * math.log(s) / s)) * win[len(re)]))
    re, im = ref.fft(re, [F(0)] * 256, 8)
    start = 0
    h = 0
    while h <= L and start <= 128:
        end = inint(F(F(F(F(h) * F(256)) / p1) + F(F(128) / p1)))
        end = min(end, 128)
        if end >= start:
            e = F(0)
            for k in range(start, end + 1):
                e = F(e + F(F(re[k] * re[k]) + F(im[k] * im[k])))
            rms = F(np.sqrt(F(e / F(end - start + 1))))
            g = F(nz[h] / rms) if rms > F(0) else F(0)
            for k in range(start, end + 1):
                re[k] = F(re[k] * g)
                im[k] = F(im[k] * g)
            start = end + 1
        h += 1
    for k in range(start, 129):
        re[k] = im[k] = F(0)
    im[0] = im[128] = F(0)
    for k in range(1, 128):
        re[256 - k] = re[k]
        im[256 - k] = F(-im[k])
    re, im = ref.ifft(re, im, 8)
    z = [F(0)] * 32 + list(re) + [F(0)] * 32
    vw = [F(0)] * 32 + list(win) + [F(0)] * 52
    sv = st.uv_overlap
    out = []
    for n in range(160):
        o = F(0)
        if mode1:
            d = F(F(vw[n] * vw[n]) + F(vw[160 + n] * vw[160 + n]))
            if d != F(0):
                if code == 3:
                    o = F(F(F(vw[n] * z[n]) + F(vw[160 + n] * sv[160 + n])) / d)
                if code == 2:
                    o = F(F(vw[160 + n] * sv[160 + n]) / d) if n < 128 else F(0)
                if code == 1:
                    o = F(0) if n < 32 else F(F(vw[n] * z[n]) / d)
        else:
            d = F(F(vw[20 + n] * vw[20 + n]) + F(vw[180 + n] * vw[180 + n]))
            if d != F(0):
                if code == 3:
                    o = F(F(F(vw[20 + n] * z[20 + n]) + F(vw[180 + n] * sv[20 + n])) / d)
                if code == 2:
                    o = F(F(vw[180 + n] * sv[20 + n]) / d) if n < 80 else F(0)
                if code == 1:
                    o = F(F(vw[20 + n] * z[20 + n]) / d)
        out.append(o)
    st.uv_overlap = z if mode1 else z[160:320] + [F(0)] * 160
    return out


def harm_srew_synt(st, amp, pitch, vuv, lsp):
    exc = vext_fft(st, pitch, amp, vuv)
    if not (st.options & 4):
        uv = uv_add(st, pitch, amp, vuv)
        exc = [F(exc[n] + uv[n]) for n in range(160)]
    if vuv[0] == 0 and vuv[1] == 0:
        even = [F(F(F(k) * F(0.5)) / F(11)) for k in range(1, 11)]
        sets = [even, even]
    else:
        sets = [lsp[:10], lsp[10:]]
    ip = []
    for s in range(8):
        if st.delay:
            ip.append([F(F(F(sets[0][k] * F(15 - 2 * s)) / F(16)) + F(F(sets[1][k] * F(2 * s + 1)) / F(16)))
                       for k in range(10)])
        elif s < 7:
            wc = float(2 * s + 1) / 14.0
            wp = float(14 - (2 * s + 1)) / 14.0
            ip.append([F(float(sets[0][k]) * wp + float(sets[1][k]) * wc) for k in range(10)])
        else:
            ip.append(list(sets[1]))
    a = [lsp_poly(v) for v in ip]
    out = synth_filter(exc, a, lambda n: n // 20, st.voiced_mem)
    if st.options & 1:
        return out
    return posfil_v(out, a, st.pf_v, st.mode)


# ---------------------------------------------------------------- frame driver (15.180)

def unpack_fixed(bits, mode):
    pos = [0]

    def get(n):
        v = 0
        for _ in range(n):
            v = (v << 1) | ((bits[pos[0] >> 3] >> (7 - (pos[0] & 7))) & 1)
            pos[0] += 1
        return v

    lsp = [get(5), 0, get(7), get(5), get(1), 0]
    vuv = get(2)
    exc = [0] * 12
    harm = [0] * 7
    if vuv != 0:
        lag = F(F(get(7)) + F(20))
        harm[0], harm[1], harm[2] = get(4), get(4), get(5)
    else:
        lag = F(148)
        for h in range(2):
            exc[h] = get(6)
            exc[2 + h] = get(4)
    if mode in (1, 2):
        lsp[5] = get(8)
        if vuv != 0:
            harm[3], harm[4], harm[5], harm[6] = get(7), get(10), get(9), get(6)
        else:
            for q in range(4):
                exc[4 + q] = get(5)
                exc[8 + q] = get(3)
    return lsp, vuv, lag, exc, harm


def lsp_reset():
    return [F(F(i + 1) / F(11)) for i in range(10)]


class Decoder:
    def __init__(self, loss=0, var=0, delay=1, options=0):
        self.var, self.delay, self.options, self.loss = var, 1 if delay else 0, options, loss
        self.mode = 0
        self.pitch_factor = F(1)
        self.pred_allowed = 1
        self.in_frames = 0
        self.next_out = 0
        self.pos_whole = 0
        self.pos_frac = F(0)
        self.loss_seed = 1
        self.rnd = Random()
        self.vuv = [0, 0]
        self.pitch = [F(0), F(0)]
        self.amp = [[F(0)] * 128, [F(0)] * 128]
        self.slot = [[0] * 12, [0] * 12]
        self.ring = [[F(F(i + 1) / F(22)) for i in range(10)] for _ in range(4)]
        self.mem = lsp_reset()
        self.mem_old = lsp_reset()
        self.last_real = 0
        self.noise_count = 0
        self.prev_gain = 0
        self.frames = 0
        self.raw_lsp = [0] * 6
        self.raw_pitch = 0
        self.raw_env = [0] * 3
        self.raw_exc = [0] * 12
        self.raw_env_enh = [0] * 4
        self.lsp_pair = [F(0)] * 20
        self.exc_pair = [F(0)] * 320
        self.synth_frames = 0
        self.syn_vuv = [0, 0]
        self.syn_pitch = [F(0), F(0)]
        self.syn_lsp = [F(0)] * 20
        self.muted = 0
        self.prev_level = F(0)
        self.vuv_before = 0
        self.clear_synthesis()

    def clear_synthesis(self):
        self.phase = [F(0)] * 128
        self.period = [F(0)] * 128
        self.uv_overlap = [F(0)] * 320
        self.voiced_mem = [F(0)] * 10
        self.uv_ext_mem = [F(0)] * 80
        self.noise_mem = [F(0)] * 10
        self.pf_v = PostFilter()
        self.pf_u = PostFilter()
        self.bc = BandChain()

    # first stage
    def shift(self, vuv, pitch):
        self.vuv = [self.vuv[1], vuv]
        self.pitch = [self.pitch[1], pitch]

    def store_ring(self, lsp):
        self.ring[(self.frames + 2) % 4] = [F(v / F(2)) for v in lsp]

    def amplitudes(self):
        self.amp[0] = list(self.amp[1])
        # the variable-rate layout carries refinements in decoding mode 1 only
        enh = self.raw_env_enh if (self.mode == 1 if self.var else self.mode in (1, 2)) else None
        self.amp[1], self.pitch[1], self.prev_level = harm_sew_dec(
            self.pitch[1], self.vuv[1], self.raw_env, self.raw_env[2], enh, self.prev_level, self.mode,
            F(F(1) / self.pitch_factor))

    def unpack(self, bits):
        lsp, vuv, lag, exc, harm = unpack_fixed(bits, self.mode)
        self.raw_lsp = lsp
        if vuv != 0:
            self.raw_pitch = int(F(lag - F(20)))
            self.raw_env = harm[:3]
            self.raw_env_enh = harm[3:]
        self.raw_exc = list(exc)
        self.slot[self.frames % 2] = list(exc)
        return vuv, lag

    def first(self, bits):
        if self.frames == 0:
            self.mem = lsp_reset()
        vuv, lag = self.unpack(bits)
        lsp = pan_lspdec(self.mem, self.raw_lsp, self.pred_allowed)
        self.pred_allowed = 1 if self.mode != 3 else 0
        self.mem = list(lsp)
        if self.mode in (1, 2):
            lsp = dec_lsp_enh(self.raw_lsp[5], lsp)
        self.store_ring(lsp)
        self.shift(vuv, lag)
        self.amplitudes()
        self.frames += 1

    def lost(self, bits):
        if self.frames == 0:
            self.mem = lsp_reset()
        self.unpack(bits)
        cur, other = self.slot[self.frames % 2], self.slot[(self.frames + 1) % 2]
        cur[:4] = other[:4]
        self.store_ring(self.mem)
        self.shift(self.vuv[1], self.pitch[1])
        self.amp[0] = list(self.amp[1])
        self.frames += 1

    def first_vr(self, bits):
        pos = [0]

        def get(n):
            v = 0
            for _ in range(n):
                v = (v << 1) | ((bits[pos[0] >> 3] >> (7 - (pos[0] & 7))) & 1)
                pos[0] += 1
            return v

        typ = get(2)
        slot = self.slot[self.frames % 2]
        enhance = self.mode == 1
        if typ != 1:
            self.raw_lsp[0] = get(5)
            self.raw_lsp[1] = 0
            self.raw_lsp[2] = get(7)
            self.raw_lsp[3] = get(5)
            self.raw_lsp[4] = get(1)
            if typ == 0:
                self.raw_exc[2] = get(4)
                self.raw_exc[3] = get(4)
            else:
                self.raw_pitch = get(7)
                self.raw_env = [get(4), get(4), get(5)]
            if enhance:
                self.raw_lsp[5] = get(8)
                if typ == 0:
                    for q in range(4):
                        self.raw_exc[4 + q] = get(5)
                        self.raw_exc[8 + q] = get(3)
                else:
                    self.raw_env_enh = [get(7), get(10), get(9), get(6)]
            self.last_real = typ
        vuv = self.last_real if typ == 1 else typ
        if vuv != 0:
            pitch = F(F(self.raw_pitch) + F(20))
        else:
            pitch = F(148)
            slot[0] = self.raw_pitch
            slot[1] = self.raw_env[0]
            slot[2] = self.raw_exc[2]
            slot[3] = self.raw_exc[3]
            if enhance:
                slot[4:12] = self.raw_exc[4:12]
        lsp = pan_lspdec(self.mem, self.raw_lsp, self.pred_allowed)
        self.pred_allowed = 1 if self.mode != 3 else 0
        if enhance:
            lsp = dec_lsp_enh(self.raw_lsp[5], lsp)
        if typ == 1:
            c = min(self.noise_count, 7)
            lsp = [F(F(F(self.mem[i] * F(2 * c + 1)) + F(self.mem_old[i] * F(15 - 2 * c))) / F(16))
                   for i in range(10)]
            self.noise_count += 1
        else:
            self.mem_old = list(self.mem)
            self.mem = list(lsp)
            if self.noise_count == 8 and slot[2] <= self.prev_gain + 2:
                lsp = list(self.mem_old)
            self.noise_count = 0
        self.prev_gain = slot[3]
        self.store_ring(lsp)
        self.shift(vuv, pitch)
        self.amplitudes()
        self.frames += 1

    # second stage
    def second(self, k):
        self.lsp_pair = list(self.ring[(k + 2) % 4]) + list(self.ring[(k + 3) % 4])
        prev, cur = self.slot[(k + 2) % 2], self.slot[(k + 3) % 2]
        if self.var:
            enh = self.mode == 1
            self.exc_pair = (td_decoder_vr(self.rnd, self.vuv[0], prev, enh, self.options) +
                             td_decoder_vr(self.rnd, self.vuv[1], cur, enh, self.options))
        else:
            sub = 4 if self.mode == 1 else (3 if self.mode == 2 else 0)
            self.exc_pair = td_decoder(self.vuv[0], prev, sub) + td_decoder(self.vuv[1], cur, sub)

    def synth(self, vuv, pitch, lsp, amp, exc):
        if self.synth_frames == 0:
            self.syn_vuv = [vuv, vuv]
            self.syn_pitch = [pitch, pitch]
            self.syn_lsp = list(lsp) + list(lsp)
        else:
            self.syn_lsp = self.syn_lsp[10:] + list(lsp)
            self.syn_vuv = [self.syn_vuv[1], vuv]
            self.syn_pitch = [self.syn_pitch[1], pitch]
        hv = list(self.syn_vuv)
        if self.var and self.synth_frames > 0:
            hv = [0 if v == 1 else v for v in hv]
        v = harm_srew_synt(self, amp, self.syn_pitch, hv, self.syn_lsp)
        u = td_synt(self, exc, self.syn_vuv, self.syn_lsp)
        v = [F(v[n] + u[n]) for n in range(160)]
        if not (self.options & 1):
            v = bpf(v, self.bc)
        if self.mode == 3:
            v = [F(0) if self.muted else F(F(v[n] * F(160 - n)) / F(160)) for n in range(160)]
            self.muted = 1
        elif self.muted:
            v = [F(F(v[n] * F(n)) / F(160)) for n in range(160)]
            self.muted = 0
        if not all(np.isfinite(x) for x in v):
            self.clear_synthesis()
            v = [F(0)] * 160
        out = []
        for s in v:
            s = min(max(float(s), -32767.0), 32767.0)
            out.append(int(s))
        self.synth_frames += 1
        return out

    def decode(self, bits, mode, speed=1.0):
        speed = F(speed)
        self.loss_seed = (self.loss_seed * 196314165 + 907633515) & 0xFFFFFFFF
        hi = (self.loss_seed >> 16) ^ 0x8000
        lost = float(hi) / 65535.0 < float(self.loss) / 100.0
        self.mode = mode
        if self.var:
            self.first_vr(bits)
        elif lost:
            self.lost(bits)
        else:
            self.first(bits)
        out = []
        while self.in_frames == self.next_out:
            self.second(self.in_frames - 1)
            x = F(float(self.pos_whole - self.next_out) + float(self.pos_frac) + 1.0)
            out += self.synth(*interpolate(self, x))
            self.pos_frac = F(self.pos_frac + speed)
            carry = F(math.floor(float(self.pos_frac)))
            self.pos_whole += int(carry)
            self.pos_frac = F(self.pos_frac - carry)
            self.next_out = self.pos_whole + (1 if self.pos_frac > F(0) else 0)
        self.in_frames += 1
        return out


# ---------------------------------------------------------------- goldens

def fnv64(samples):
    h = 0xcbf29ce484222325
    for s in samples:
        for byte in (s & 0xFF, (s >> 8) & 0xFF):
            h ^= byte
            h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


FRAMES = 200
# (variable rate, delay mode, decoding mode, speed, loss percent, options)
CONFIGS = [(v, 1, m, s, 0, 0) for v in (0, 1) for m in (0, 1, 2, 3) for s in (0.5, 1.0, 2.0)]
CONFIGS += [(v, 0, m, 1.0, 0, 0) for v in (0, 1) for m in (0, 1)]
CONFIGS += [(0, 1, 0, 1.0, 10, 0), (0, 1, 1, 1.0, 10, 0), (0, 1, 1, 0.5, 0, 15), (1, 1, 1, 1.0, 0, 6)]


def frame_mode(cfg_mode, i):
    # Mode 3 runs: speech, then silent frames now and then, so fades out and in show.
    if cfg_mode != 3:
        return cfg_mode
    return 3 if (i // 5) % 3 == 2 else 0


def seeded_frames():
    rng = np.random.default_rng(60)
    return [[int(b) for b in rng.integers(0, 256, 10)] + [0, 0, 0] for _ in range(FRAMES)]


def run_config(args):
    cfg, frames = args
    var, delay, mode, speed, loss, options = cfg
    dec = Decoder(loss, var, delay, options)
    hashes, counts = [], []
    for i, f in enumerate(frames):
        out = dec.decode(f, frame_mode(mode, i), speed)
        hashes.append(fnv64(out))
        counts.append(len(out))
    return hashes, counts


def run_stages(frames):
    """Per-frame stage outputs of the fixed-rate decoder in mode 1 at speed 1."""
    dec = Decoder(0, 0, 1, 0)
    lsps, amps, excs, pcm = [], [], [], []
    for f in frames[:40]:
        pcm += dec.decode(f, 1, 1.0)
        lsps += dec.ring[(dec.frames + 1) % 4]
        amps += dec.amp[1][:24]
        excs += dec.exc_pair[160:]
    return lsps, amps, excs, pcm


def pack_fixed(row, enhance):
    lsp = [int(v) for v in row[0:6]]
    vuv = int(row[6])
    lag = float(row[7])
    exc = [int(v) for v in row[8:20]]
    harm = [int(v) for v in row[20:27]]
    bits = []

    def put(v, n):
        for i in range(n - 1, -1, -1):
            bits.append((v >> i) & 1)

    put(lsp[0], 5)
    put(lsp[2], 7)
    put(lsp[3], 5)
    put(lsp[4], 1)
    put(vuv, 2)
    if vuv != 0:
        put(int(min(max(lag, 20.0), 147.0) - 20.0), 7)
        put(harm[0], 4)
        put(harm[1], 4)
        put(harm[2], 5)
    else:
        put(exc[0], 6)
        put(exc[2], 4)
        put(exc[1], 6)
        put(exc[3], 4)
    if enhance:
        put(lsp[5], 8)
        if vuv != 0:
            put(harm[3], 7)
            put(harm[4], 10)
            put(harm[5], 9)
            put(harm[6], 6)
        else:
            for q in range(4):
                put(exc[4 + q], 5)
                put(exc[8 + q], 3)
    out = []
    for k in range(0, len(bits), 8):
        v = 0
        for b in bits[k:k + 8]:
            v = (v << 1) | b
        out.append(v)
    return out


def encoder_streams():
    """The encoder's index sets on 3 s of en_male (delay mode 1), as its reference
    wrote them, packed into payloads."""
    path = os.path.join(HERE, '..', 'testdata', 'hvxc_golden_speech.h')
    text = open(path).read()
    cfg = [int(v) for v in re.search(r'kGoldSpeechConfig\[\d+\] = \{([^}]*)\}', text).group(1).split(',')]
    body = re.search(r'kGoldSpeechEnMaleOut\[\d+\] = \{(.*?)\};', text, re.S).group(1)
    vals = [float.fromhex(v.strip()[:-1]) for v in body.split(',') if v.strip()]
    frames = int(re.search(r'kGoldSpeechFrames = (\d+)', text).group(1))
    streams = {}
    for c in range(len(cfg) // 2):
        delay, enhance = cfg[2 * c], cfg[2 * c + 1]
        if delay != 1:
            continue
        rows = vals[27 * frames * c:27 * frames * (c + 1)]
        streams[enhance] = [pack_fixed(rows[27 * i:27 * i + 27], enhance) for i in range(frames)]
    return streams


def speech_config(args):
    enhance, payloads = args
    dec = Decoder(0, 0, 1, 0)
    pcm = []
    for p in payloads:
        pcm += dec.decode(list(p) + [0] * (13 - len(p)), 1 if enhance else 0, 1.0)
    return pcm


def cu64(name, vals):
    body = ',\n'.join('  ' + ', '.join('0x%016xull' % v for v in vals[i:i + 4]) for i in range(0, len(vals), 4))
    return 'static const unsigned long long %s[%d] = {\n%s};\n' % (name, len(vals), body)


def render():
    from multiprocessing import Pool
    frames = seeded_frames()
    streams = encoder_streams()
    with Pool(min(8, os.cpu_count() or 1)) as pool:
        res = pool.map_async(run_config, [(c, frames) for c in CONFIGS])
        sp = pool.map_async(speech_config, [(e, streams[e]) for e in (0, 1)])
        st = pool.apply_async(run_stages, (frames,))
        res, sp, st = res.get(), sp.get(), st.get()
    parts = ['/* Generated by speech_codecs/hvxc/tools/hvxc_dec_ref.py; do not edit. */\n',
             '#ifndef SPEECH_CODECS_HVXC_TESTDATA_HVXC_DEC_GOLDEN_H_\n',
             '#define SPEECH_CODECS_HVXC_TESTDATA_HVXC_DEC_GOLDEN_H_\n\n',
             'enum { kGoldDecFrames = %d, kGoldDecConfigs = %d, kGoldDecStageFrames = 40,\n'
             '       kGoldDecSpeechFrames = %d };\n' % (FRAMES, len(CONFIGS), len(streams[0])),
             '/* variable rate, delay mode, decoding mode (3: mode 0 with runs of 3), speed x 4, loss %, options */\n',
             ref.cints('kGoldDecConfig', [v for c in CONFIGS for v in (c[0], c[1], c[2], int(c[3] * 4), c[4], c[5])]),
             ref.cints_wrapped('kGoldDecIn', [b for f in frames for b in f[:10]]),
             cu64('kGoldDecHash', [h for r in res for h in r[0]]),
             ref.cints_wrapped('kGoldDecCount', [n for r in res for n in r[1]]),
             ref.cfloats('kGoldDecStageLsp', st[0]),
             ref.cfloats('kGoldDecStageAmp', st[1]),
             ref.cfloats('kGoldDecStageExc', st[2]),
             ref.cints_wrapped('kGoldDecStagePcm', st[3]),
             ref.cints_wrapped('kGoldDecSpeech2kIn', [b for p in streams[0] for b in p]),
             ref.cints_wrapped('kGoldDecSpeech4kIn', [b for p in streams[1] for b in p]),
             ref.cints_wrapped('kGoldDecSpeech2kOut', sp[0]),
             ref.cints_wrapped('kGoldDecSpeech4kOut', sp[1]),
             '\n#endif\n']
    return ''.join(parts)


def main():
    out = os.path.join(HERE, '..', 'testdata', 'hvxc_dec_golden.h')
    if sys.argv[1:2] == ['--check']:
        path = sys.argv[2] if len(sys.argv) > 2 else out
        if open(path).read() != render():
            print('%s differs from what the reference writes' % path)
            return 1
        print('%s is what the reference writes' % path)
        return 0
    with open(out, 'w') as fh:
        fh.write(render())
    return 0


if __name__ == '__main__':
    sys.exit(main())
