#!/usr/bin/env python3
"""A plain reference of the fixed-point signal processing kernels and of comfort
noise, written from their definitions (not from the C sources), in exact integer
arithmetic with the C word lengths applied where the definitions store a value:
int16 stores keep the low 16 bits, "sat16" clamps, and 32-bit sums wrap.

spl_golden.py runs these kernels on seeded inputs and writes the golden vectors
that the C tests compare against.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_spl_tables  # noqa: E402  the library's own table definitions


# ---------------------------------------------------------------- word lengths
def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def sat16(v):
    return max(-32768, min(32767, v))


def sat32(v):
    return max(-2147483648, min(2147483647, v))


def norm_w32(a):
    """Redundant sign bits of a 32-bit value (0 for 0)."""
    a = s32(a)
    if a == 0:
        return 0
    if a < 0:
        a = ~a
    n = 0
    while n < 31 and not (a << n) & 0x40000000:
        n += 1
    return n


def bit_length(v):
    return int(v).bit_length()


def cdiv(num, den):
    """C division: truncation towards zero."""
    q = abs(num) // abs(den)
    return q if (num >= 0) == (den >= 0) else -q


def split_hi_low(v):
    hi = v >> 16
    return hi, (v - (hi << 16)) >> 1


# ---------------------------------------------------------------- seeded inputs
class Lcg:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state


def noise16(seed, n, shift=0):
    g = Lcg(seed)
    return [s16(g.next() >> 16) >> shift for _ in range(n)]


def noise32(seed, n, shift):
    g = Lcg(seed)
    return [s32(g.next()) >> shift for _ in range(n)]


def colored16(seed, n, shift=3):
    """Noise through y[n] = x[n] + y[n-1] - y[n-2] / 2 (saturated): a resonant,
    speech-like spectrum for the LPC kernels."""
    x = noise16(seed, n, shift)
    y1 = y2 = 0
    out = []
    for v in x:
        y = sat16(v + y1 - (y2 >> 1))
        out.append(y)
        y2, y1 = y1, y
    return out


# ---------------------------------------------------------------- tables
HANNING = gen_spl_tables.hanning()
SIN1024 = gen_spl_tables.sin1024()
RANDN = gen_spl_tables.randn()


# ---------------------------------------------------------------- vector kernels
def max_abs_w16(v):
    return min(32767, max(abs(x) for x in v))


def get_scaling_square(v, times):
    smax = max(abs(x) for x in v)
    if smax == 0:
        return 0
    t = norm_w32(smax * smax)
    nbits = bit_length(times)
    return 0 if t > nbits else nbits - t


def energy(v):
    s = get_scaling_square(v, len(v))
    e = 0
    for x in v:
        e = s32(e + ((x * x) >> s))
    return e, s


def scale_and_add_with_round(in1, sc1, in2, sc2, shift):
    return [s16((a * sc1 + b * sc2 + ((1 << shift) >> 1)) >> shift) for a, b in zip(in1, in2)]


def affine(v, gain, add, shift):
    return [s16((x * gain + add) >> shift) for x in v]


def cross_correlation(seq1, seq2, dim_seq, dim_cc, shift, step):
    out = []
    for i in range(dim_cc):
        acc = 0
        for j in range(dim_seq):
            acc = s32(acc + ((seq1[j] * seq2[i * step + j]) >> shift))
        out.append(acc)
    return out


def dot_with_scale(a, b, scaling):
    acc = 0
    for x, y in zip(a, b):
        acc = s32(acc + ((x * y) >> scaling))
    return acc


def downsample_fast(x, out_len, coefs, factor, delay):
    """x[0] is the first sample of history; the filter reads backwards from x[delay + k factor]."""
    out = []
    for k in range(out_len):
        i = delay + k * factor
        acc = 2048
        for j, c in enumerate(coefs):
            acc += c * x[i - j]
        out.append(sat16(acc >> 12))
    return out


def hanning_window(size):
    factor = div_w32_w16(1 << 30, size)
    index = -0x200000 if size <= 512 else -0x100000
    out = []
    for _ in range(size):
        index += factor
        out.append(HANNING[index >> 22])
    return out


def elementwise_mult(v, w, shift):
    return [s16((a * b) >> shift) for a, b in zip(v, w)]


def scale_vector(v, gain, shift):
    return [s16((x * gain) >> shift) for x in v]


def small_kernels():
    """The element-wise kernels, each on seeded vectors, one after another."""
    x, y = noise16(7001, 64), noise16(7002, 64)
    w32 = noise32(7003, 64, 15)
    out = []
    for shift in (3, 0, -2):
        out += [sat16(v >> shift if shift >= 0 else v << -shift) for v in w32]
    out += [sat16((a * 23456) >> 13) for a in x]                      # with saturation
    out += [s16((a * -23456) >> 13) for a in x]                       # low 16 bits
    out += [s16(((12000 * a) >> 14) + ((-9000 * b) >> 13)) for a, b in zip(x, y)]
    out += [s16((a * b) >> 15) for a, b in zip(x, y)]                 # window
    out += [s16((x[i] * y[63 - i]) >> 14) for i in range(64)]        # window read backwards
    out += [s16((a + b) >> 1) for a, b in zip(x, y)]
    out += [s16(b + ((a * -7000 + 4096) >> 13)) for a, b in zip(x, y)]  # added to y
    out += [s16(div_w32_w16(n, d)) if d else 32767 for n, d in zip(w32, y)]
    out += [(n & 0xFFFFFFFF) // (d & 0xFFFF) if d & 0xFFFF else 0xFFFFFFFF for n, d in zip(w32, y)]
    out += [s16(spl_sqrt(0x3FFFFFFF - a * a)) for a in x]
    seed = 4242
    for _ in range(64):
        v, seed = rand_u(seed)
        out.append(v)
    out.append(seed)
    out += [get_scaling_square(x[:n], t) for n in (1, 7, 64) for t in (1, 64, 4000)]
    return out


# ---------------------------------------------------------------- division, roots
def div_w32_w16(num, den):
    if den == 0:
        return 0x7FFFFFFF
    return s32(cdiv(num, den))


def div_result_in_q31(num, den):
    if num == 0:
        return 0
    neg = (num < 0) != (den < 0)
    n, d = abs(num), abs(den)
    r = 0
    for _ in range(31):
        r <<= 1
        n <<= 1
        if n >= d:
            n -= d
            r += 1
    return -r if neg else r


def div_w32_hi_low(num, den_hi, den_low):
    approx = s16(div_w32_w16(0x1FFFFFFF, den_hi))
    t = s32(((den_hi * approx) << 1) + (((den_low * approx) >> 15) << 1))
    t = s32(0x7FFFFFFF - t)
    hi, low = split_hi_low(t)
    t = s32(((hi * approx) + ((low * approx) >> 15)) << 1)
    hi, low = split_hi_low(t)
    num_hi, num_low = split_hi_low(num)
    return s32(((num_hi * hi) + ((num_hi * low) >> 15) + ((num_low * hi) >> 15)) << 3)


def sqrt_local(x):
    b = s32(cdiv(x, 2) - (1 << 30))
    x_half = s16(b >> 16)
    b = s32(b + (1 << 30))
    b = s32(b + (1 << 30))
    x2 = s32(x_half * x_half * 2)
    a = -x2
    b = s32(b + (a >> 1))
    a = s32(((a >> 16) * (a >> 16)) * 2)
    t16 = s16(a >> 16)
    b = s32(b + (-20480 * t16) * 2)
    a = s32(x_half * t16 * 2)
    t16 = s16(a >> 16)
    b = s32(b + (28672 * t16) * 2)
    t16 = s16(x2 >> 16)
    a = s32(x_half * t16 * 2)
    b = s32(b + (a >> 1))
    b = s32(b + 32768)
    return b


def spl_sqrt(value):
    a = 0x7FFFFFFF if value == -2147483648 else abs(value)
    if a == 0:
        return 0
    sh = norm_w32(a)
    a = s32(a << sh)
    if a < 0x7FFF8000:
        a += 32768
    else:
        a = 0x7FFFFFFF
    x_norm = s16(a >> 16)
    nshift = sh // 2
    a = sqrt_local(abs(s32(x_norm << 16)))
    if sh % 2 == 0:
        t16 = s16(a >> 16)
        a = ((23170 * t16 * 2 + 32768) & 0x7FFF0000) >> 15
    else:
        a >>= 16
    return (a & 0xFFFF) >> nshift


def sqrt_floor(value):
    root = 0
    for n in range(15, -1, -1):
        trial = root + (1 << n)
        if value >= trial << n:
            value -= trial << n
            root |= 2 << n
    return root >> 1


def increase_seed(seed):
    return (seed * 69069 + 1) & 0x7FFFFFFF


def rand_n(seed):
    seed = increase_seed(seed)
    return RANDN[seed >> 23], seed


def rand_u(seed):
    seed = increase_seed(seed)
    return seed >> 16, seed


# ---------------------------------------------------------------- LPC
def auto_correlation(x, order):
    smax = max_abs_w16(x)
    if smax == 0:
        scale = 0
    else:
        scale = max(0, bit_length(len(x)) - norm_w32(smax * smax))
    out = []
    for i in range(order + 1):
        acc = 0
        for j in range(len(x) - i):
            acc = s32(acc + ((x[j] * x[j + i]) >> scale))
        out.append(acc)
    return out, scale


def _k_squared_complement(k_hi, k_low):
    t = s32(((k_hi * k_low >> 14) + k_hi * k_hi) << 1)
    return s32(0x7FFFFFFF - abs(t))


def _hl_mult(a_hi, a_low, b_hi, b_low):
    return s32((a_hi * b_hi + ((a_hi * b_low) >> 15) + ((a_low * b_hi) >> 15)) << 1)


def levinson(r, order, jsk=False):
    """Returns (result, a, k); a and k are as far as the recursion got."""
    limit = 32740 if jsk else 32750
    k = [0] * order
    norm = norm_w32(r[0])
    r_hi, r_low = [], []
    for v in r[:order + 1]:
        hi, low = split_hi_low(s32(v << norm))
        r_hi.append(hi)
        r_low.append(low)
    a_hi = [0] * (order + 1)
    a_low = [0] * (order + 1)

    t = abs(s32((r_hi[1] << 16) + (r_low[1] << 1)))
    kk = div_w32_hi_low(t, r_hi[0], r_low[0])
    if s32((r_hi[1] << 16) + (r_low[1] << 1)) > 0:
        kk = -kk
    k_hi, k_low = split_hi_low(kk)
    k[0] = k_hi
    a_hi[1], a_low[1] = split_hi_low(kk >> 4)
    c_hi, c_low = split_hi_low(_k_squared_complement(k_hi, k_low))
    t = _hl_mult(r_hi[0], r_low[0], c_hi, c_low)
    alpha_exp = norm_w32(t)
    alpha_hi, alpha_low = split_hi_low(s32(t << alpha_exp))

    def to_a(result):
        a = [2048 if jsk else 4096]
        for i in range(1, order + 1):
            v = s32((a_hi[i] << 16) + (a_low[i] << 1))
            a.append(s16((v + 32768) >> 16) if jsk else s16((s32(v << 1) + 32768) >> 16))
        return result, a, k

    for i in range(2, order + 1):
        t = 0
        for j in range(1, i):
            t = s32(t + ((r_hi[j] * a_hi[i - j]) << 1)
                    + ((((r_hi[j] * a_low[i - j]) >> 15) + ((r_low[j] * a_hi[i - j]) >> 15)) << 1))
        t = s32(t << 4)
        t = s32(t + (r_hi[i] << 16) + (r_low[i] << 1))
        kk = div_w32_hi_low(abs(t), alpha_hi, alpha_low)
        if t > 0:
            kk = -kk
        if alpha_exp <= norm_w32(kk) or kk == 0:
            kk = s32(kk << alpha_exp)
        else:
            kk = 0x7FFFFFFF if kk > 0 else -0x80000000
        k_hi, k_low = split_hi_low(kk)
        k[i - 1] = k_hi
        if abs(k_hi) > limit:
            return (-i if jsk else 0), None, k
        upd_hi = a_hi[:]
        upd_low = a_low[:]
        for j in range(1, i):
            v = s32((a_hi[j] << 16) + (a_low[j] << 1))
            v = s32(v + ((k_hi * a_hi[i - j] + ((k_hi * a_low[i - j]) >> 15)
                          + ((k_low * a_hi[i - j]) >> 15)) << 1))
            upd_hi[j], upd_low[j] = split_hi_low(v)
        upd_hi[i], upd_low[i] = split_hi_low(kk >> 4)
        c_hi, c_low = split_hi_low(_k_squared_complement(k_hi, k_low))
        t = _hl_mult(alpha_hi, alpha_low, c_hi, c_low)
        n = norm_w32(t)
        alpha_hi, alpha_low = split_hi_low(s32(t << n))
        alpha_exp += n
        a_hi, a_low = upd_hi, upd_low
    return to_a(1)


def schur(r, order):
    n = norm_w32(r[0])
    acf = [s16(s32(v << n) >> 16) for v in r[:order + 1]]
    p = acf[:]
    w = [0] + acf[1:]
    k = [0] * order
    for step in range(1, order + 1):
        if p[0] < abs(p[1]):
            for i in range(step - 1, order):
                k[i] = 0
            return k
        if p[1] == 0:
            kk = 0
        else:
            num, den, kk = abs(p[1]), p[0], 0
            for _ in range(15):
                kk <<= 1
                num <<= 1
                if num >= den:
                    num -= den
                    kk += 1
            if p[1] > 0:
                kk = -kk
        k[step - 1] = kk
        if step == order:
            return k
        p0 = sat16(p[0] + ((p[1] * kk + 16384) >> 15))
        for i in range(1, order - step + 1):
            new_p = sat16(p[i + 1] + ((w[i] * kk + 16384) >> 15))
            w[i] = sat16(w[i] + ((p[i + 1] * kk + 16384) >> 15))
            p[i] = new_p
        p[0] = p0
    return k


def lpc_to_refl(a, order, jsk=False):
    a = a[:]
    k = [0] * order
    k[order - 1] = s16(a[order] << (4 if jsk else 3))
    for m in range(order - 1, 0, -1):
        d = (0x3FFFFFFF - k[m] * k[m]) >> 15
        t = [0] * (m + 1)
        for j in range(1, m + 1):
            t[j] = div_w32_w16(s32((a[j] << 16) - ((k[m] * a[m - j + 1]) << 1)), s16(d))
        for j in range(1, m):
            a[j] = s16(t[j] >> 1)
        if jsk:
            k[m - 1] = s16(max(-4092, min(4092, t[m])) * 8)
        else:
            k[m - 1] = s16(max(-8191, min(8191, t[m])) << 2)
    return k


def refl_to_lpc(k, order):
    a = [4096, k[0] >> 3]
    for m in range(1, order):
        nxt = [4096] + [0] * (m + 1)
        nxt[m + 1] = k[m] >> 3
        for i in range(m):
            nxt[i + 1] = s16(a[i + 1] + ((a[m - i] * k[m]) >> 15))
        a = nxt
    return a


LIM_LO, LIM_HI = -134217728, 134215679


def filter_ma_q12(x, b, length):
    """x holds len(b) - 1 samples of history before the first output's input."""
    h = len(b) - 1
    out = []
    for i in range(length):
        acc = s32(sum(b[j] * x[h + i - j] for j in range(len(b))))  # a 32-bit accumulator
        out.append(s16((max(LIM_LO, min(LIM_HI, acc)) + 2048) >> 12))
    return out


def filter_ar_q12(x, a, history):
    """history: the len(a) - 1 outputs before out[0], oldest first."""
    out = list(history)
    h = len(history)
    for i, v in enumerate(x):
        acc = a[0] * v
        for j in range(len(a) - 1, 0, -1):
            acc -= a[j] * out[h + i - j]
        acc = s32(acc)  # a 32-bit accumulator
        out.append(s16((max(LIM_LO, min(LIM_HI, acc)) + 2048) >> 12))
    return out[h:]


def filter_ar(a, x, state, state_low):
    """Extended-precision all-pole filter; returns (filtered, filtered_low) and
    updates state and state_low (lists, newest last) in place."""
    n = len(a)
    sl = len(state)
    filt, filt_low = [], []
    for i, v in enumerate(x):
        o = v << 12
        o_low = 0
        for j in range(1, min(i + 1, n)):
            o -= a[j] * filt[i - j]
            o_low -= a[j] * filt_low[i - j]
        for j in range(i + 1, n):
            idx = sl - 1 - (j - i - 1)
            o -= a[j] * state[idx]
            o_low -= a[j] * state_low[idx]
        o = s32(o)
        o = s32(o + (s32(o_low) >> 12))
        f = s16((o + 2048) >> 12)
        filt.append(f)
        filt_low.append(s16(o - (f << 12)))
    if len(x) >= sl:
        state[:n - 1] = filt[len(x) - (n - 1):]
        state_low[:n - 1] = filt_low[len(x) - (n - 1):]
    else:
        state[:] = state[len(x):] + filt
        state_low[:] = state_low[len(x):] + filt_low
    return filt, filt_low


# ---------------------------------------------------------------- FFT
def bit_reverse(data, stages):
    n = 1 << stages
    out = data[:]
    for i in range(n):
        r = int(format(i, '0%db' % stages)[::-1], 2)
        if i < r:
            out[2 * i:2 * i + 2], out[2 * r:2 * r + 2] = data[2 * r:2 * r + 2], data[2 * i:2 * i + 2]
    return out


def complex_fft(data, stages, mode):
    n = 1 << stages
    d = data[:]
    l, k = 1, 9
    while l < n:
        step = l << 1
        for m in range(l):
            j = m << k
            wr, wi = SIN1024[j + 256], -SIN1024[j]
            for i in range(m, n, step):
                jj = i + l
                re_j, im_j, re_i, im_i = d[2 * jj], d[2 * jj + 1], d[2 * i], d[2 * i + 1]
                if mode == 0:
                    tr = (wr * re_j - wi * im_j) >> 15
                    ti = (wr * im_j + wi * re_j) >> 15
                    d[2 * jj] = s16((re_i - tr) >> 1)
                    d[2 * jj + 1] = s16((im_i - ti) >> 1)
                    d[2 * i] = s16((re_i + tr) >> 1)
                    d[2 * i + 1] = s16((im_i + ti) >> 1)
                else:
                    tr = (wr * re_j - wi * im_j + 1) >> 1
                    ti = (wr * im_j + wi * re_j + 1) >> 1
                    qr, qi = re_i << 14, im_i << 14
                    d[2 * jj] = s16((qr - tr + 16384) >> 15)
                    d[2 * jj + 1] = s16((qi - ti + 16384) >> 15)
                    d[2 * i] = s16((qr + tr + 16384) >> 15)
                    d[2 * i + 1] = s16((qi + ti + 16384) >> 15)
        k -= 1
        l = step
    return d


def complex_ifft(data, stages, mode):
    n = 1 << stages
    d = data[:]
    l, k, scale = 1, 9, 0
    while l < n:
        shift, rnd = 0, 8192
        peak = max_abs_w16(d[:2 * n])
        if peak > 13573:
            shift += 1
            rnd = 16384
        if peak > 27146:
            shift += 1
            rnd = 32768
        step = l << 1
        for m in range(l):
            j = m << k
            wr, wi = SIN1024[j + 256], SIN1024[j]
            for i in range(m, n, step):
                jj = i + l
                re_j, im_j, re_i, im_i = d[2 * jj], d[2 * jj + 1], d[2 * i], d[2 * i + 1]
                if mode == 0:
                    tr = (wr * re_j - wi * im_j) >> 15
                    ti = (wr * im_j + wi * re_j) >> 15
                    d[2 * jj] = s16((re_i - tr) >> shift)
                    d[2 * jj + 1] = s16((im_i - ti) >> shift)
                    d[2 * i] = s16((re_i + tr) >> shift)
                    d[2 * i + 1] = s16((im_i + ti) >> shift)
                else:
                    tr = (wr * re_j - wi * im_j + 1) >> 1
                    ti = (wr * im_j + wi * re_j + 1) >> 1
                    qr, qi = re_i << 14, im_i << 14
                    d[2 * jj] = s16((qr - tr + rnd) >> (14 + shift))
                    d[2 * jj + 1] = s16((qi - ti + rnd) >> (14 + shift))
                    d[2 * i] = s16((qr + tr + rnd) >> (14 + shift))
                    d[2 * i + 1] = s16((qi + ti + rnd) >> (14 + shift))
        k -= 1
        l = step
        scale += shift
    return d, scale


def real_forward_fft(x, order):
    n = 1 << order
    buf = []
    for v in x:
        buf += [v, 0]
    return complex_fft(bit_reverse(buf, order), order, 1)[:n + 2]


def real_inverse_fft(spec, order):
    n = 1 << order
    buf = spec[:n + 2] + [0] * (n - 2)
    for i in range(n // 2 + 1, n):
        buf[2 * i] = spec[2 * (n - i)]
        buf[2 * i + 1] = s16(-spec[2 * (n - i) + 1])
    d, scale = complex_ifft(bit_reverse(buf, order), order, 1)
    return [d[2 * i] for i in range(n)], scale


# ---------------------------------------------------------------- half-band filters
INT_BRANCH0 = (821, 6110, 12382)   # state words 4-7 (and 12-15)
INT_BRANCH1 = (3050, 9368, 15063)  # state words 0-3 (and 8-11)


def int_branch(coefs, w, x):
    """Three Q14 all-pass sections chained on four state words w[0..3]."""
    diff = x - w[1]
    d = (diff + 8192) >> 14
    y1 = s32(w[0] + d * coefs[0])
    w[0] = x
    diff = y1 - w[2]
    d = (diff >> 14) + (1 if diff < 0 else 0)
    y2 = s32(w[1] + d * coefs[1])
    w[1] = y1
    diff = y2 - w[3]
    d = (diff >> 14) + (1 if diff < 0 else 0)
    y3 = s32(w[2] + d * coefs[2])
    w[2] = y2
    w[3] = y3
    return y3


def short_in(x):
    return (x << 15) + 16384


def down_by2_int_to_short(x, state):
    out = []
    for i in range(len(x) // 2):
        e = int_branch(INT_BRANCH1, state[0], x[2 * i]) >> 1
        o = int_branch(INT_BRANCH0, state[1], x[2 * i + 1]) >> 1
        out.append(sat16((e + o) >> 15))
    return out


def down_by2_short_to_int(x, state):
    out = []
    for i in range(len(x) // 2):
        e = int_branch(INT_BRANCH1, state[0], short_in(x[2 * i])) >> 1
        o = int_branch(INT_BRANCH0, state[1], short_in(x[2 * i + 1])) >> 1
        out.append(s32(e + o))
    return out


def up_by2(x, state, kind):
    """kind: 'short_to_int', 'int_to_int', 'int_to_short'."""
    out = []
    for v in x:
        v = short_in(v) if kind == 'short_to_int' else v
        for y in (int_branch(INT_BRANCH0, state[1], v), int_branch(INT_BRANCH1, state[0], v)):
            if kind == 'short_to_int':
                out.append(y >> 15)
            elif kind == 'int_to_int':
                out.append(y)
            else:
                out.append(sat16(y >> 15))
    return out


def lp_by2(x, state, short_input):
    """state: four branches of four words (words 0-3, 4-7, 8-11, 12-15)."""
    xin = [short_in(v) for v in x] if short_input else list(x)
    odd_before = state[3][0]  # word 12: the last odd input of the previous call
    out = []
    for i in range(len(xin) // 2):
        prev_odd = odd_before if i == 0 else xin[2 * i - 1]
        a = int_branch(INT_BRANCH1, state[0], prev_odd) >> 1
        b = int_branch(INT_BRANCH0, state[1], xin[2 * i]) >> 1
        c = int_branch(INT_BRANCH1, state[2], xin[2 * i]) >> 1
        d = int_branch(INT_BRANCH0, state[3], xin[2 * i + 1]) >> 1
        out += [s32(a + b) >> 15, s32(c + d) >> 15]
    return out


def new_int_state(branches):
    return [[0, 0, 0, 0] for _ in range(branches)]


# 16-bit by-2 converters and the QMF: Q16 coefficients, the scaled step S.
def scaled_step(c, d, x):
    return s32(x + (d >> 16) * c + (((d & 0xFFFF) * c) >> 16))


BY2_A = (3284, 24441, 49528)
BY2_B = (12199, 37471, 60255)
QMF_1 = (6418, 36982, 57261)
QMF_2 = (21333, 49062, 63010)


def by2_branch(coefs, w, x):
    y1 = scaled_step(coefs[0], s32(x - w[1]), w[0])
    w[0] = x
    y2 = scaled_step(coefs[1], s32(y1 - w[2]), w[1])
    w[1] = y1
    y3 = scaled_step(coefs[2], s32(y2 - w[3]), w[2])
    w[2] = y2
    w[3] = y3
    return y3


def downsample_by2(x, state):
    out = []
    for i in range(len(x) // 2):
        a = by2_branch(BY2_B, state[0], x[2 * i] << 10)
        b = by2_branch(BY2_A, state[1], x[2 * i + 1] << 10)
        out.append(sat16((a + b + 1024) >> 11))
    return out


def upsample_by2(x, state):
    out = []
    for v in x:
        out.append(sat16((by2_branch(BY2_A, state[0], v << 10) + 512) >> 10))
        out.append(sat16((by2_branch(BY2_B, state[1], v << 10) + 512) >> 10))
    return out


def all_pass_qmf(x, coefs, state):
    """state: six words, (last input, last output) of each section."""
    data = list(x)
    for s, c in enumerate(coefs):
        x_prev, y_prev = state[2 * s], state[2 * s + 1]
        out = []
        for v in data:
            y = scaled_step(c, sat32(v - y_prev), x_prev)
            out.append(y)
            x_prev, y_prev = v, y
        state[2 * s], state[2 * s + 1] = x_prev, y_prev
        data = out
    return data


def analysis_qmf(x, state1, state2):
    f2 = all_pass_qmf([x[2 * k] << 10 for k in range(160)], QMF_2, state2)
    f1 = all_pass_qmf([x[2 * k + 1] << 10 for k in range(160)], QMF_1, state1)
    low = [sat16((a + b + 1024) >> 11) for a, b in zip(f1, f2)]
    high = [sat16((a - b + 1024) >> 11) for a, b in zip(f1, f2)]
    return low, high


def synthesis_qmf(low, high, state1, state2):
    fs = all_pass_qmf([(a + b) << 10 for a, b in zip(low, high)], QMF_2, state1)
    fd = all_pass_qmf([(a - b) << 10 for a, b in zip(low, high)], QMF_1, state2)
    out = []
    for d, s in zip(fd, fs):
        out += [sat16((d + 512) >> 10), sat16((s + 512) >> 10)]
    return out


# ---------------------------------------------------------------- fractional stages
ROWS_48_32 = ((778, -2050, 1087, 23285, 12903, -3783, 441, 222),
              (222, 441, -3783, 12903, 23285, 1087, -2050, 778))
ROWS_32_24 = ((767, -2362, 2434, 24406, 10620, -3838, 721, 90),
              (386, -381, -2646, 19062, 19062, -2646, -381, 386),
              (90, 721, -3838, 10620, 24406, 2434, -2362, 767))
ROWS_44_32 = ((117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138),
              (-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91),
              (50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53),
              (-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126))
ROWS_32_22 = ((127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154),
              (-39, 230, -830, 2785, 32366, -2324, 760, -218, 38),
              (117, -663, 2222, -6133, 26634, 13070, -3174, 831, -137),
              (-77, 457, -1677, 5958, 31175, -4136, 1405, -408, 71),
              (98, -560, 1900, -5406, 29240, 9423, -2480, 663, -110))


def _fir(x, at, row):
    return s32(16384 + sum(c * x[at + j] for j, c in enumerate(row)))


def _dot(x, at1, at2, row):
    return (s32(16384 + sum(c * x[at1 + j] for j, c in enumerate(row))),
            s32(16384 + sum(c * x[at2 - j] for j, c in enumerate(row))))


def resample_48_32(x, blocks):
    out = []
    for b in range(blocks):
        p = 3 * b
        out += [_fir(x, p, ROWS_48_32[0]), _fir(x, p + 1, ROWS_48_32[1])]
    return out


def resample_32_24(x, blocks):
    out = []
    for b in range(blocks):
        p = 4 * b
        out += [_fir(x, p + r, ROWS_32_24[r]) for r in range(3)]
    return out


def resample_44_32(x, blocks):
    out = []
    for b in range(blocks):
        p = 11 * b
        o = [0] * 8
        o[0] = s32((x[p + 3] << 15) + 16384)
        o[4] = _fir(x, p + 5, ROWS_44_32[3])
        o[1], o[7] = _dot(x, p + 0, p + 17, ROWS_44_32[0])
        o[2], o[6] = _dot(x, p + 2, p + 15, ROWS_44_32[1])
        o[3], o[5] = _dot(x, p + 3, p + 14, ROWS_44_32[2])
        out += o
    return out


def resample_32_22(x, blocks, short_out):
    out = []
    pairs = ((1, 10, 0, 22), (2, 9, 2, 20), (3, 8, 3, 19), (4, 7, 5, 17), (5, 6, 6, 16))
    for b in range(blocks):
        p = 16 * b
        o = [0] * 11
        o[0] = s32((x[p + 3] << 15) + 16384)
        for row, (i1, i2, a1, a2) in enumerate(pairs):
            o[i1], o[i2] = _dot(x, p + a1, p + a2, ROWS_32_22[row])
        if short_out:
            o = [sat16(x[p + 3])] + [sat16(v >> 15) for v in o[1:]]
        out += o
    return out


class Converter:
    """The eight fixed converters, each with its chain and its state."""

    def __init__(self, name):
        self.name = name
        self.hist = [0] * 8
        self.a = new_int_state(4)  # first stage (a low-pass uses all four branches)
        self.b = new_int_state(4)
        self.c = new_int_state(4)

    def _fir_in(self, t):
        x = self.hist + t
        self.hist = t[-8:]
        return x

    def run(self, x):
        n = self.name
        if n == '48_16':
            u = resample_48_32(self._fir_in(lp_by2(x, self.a, True)), 160)
            return down_by2_int_to_short(u, self.b)
        if n == '16_48':
            u = resample_32_24(self._fir_in(up_by2(x, self.a, 'short_to_int')), 80)
            return up_by2(u, self.b, 'int_to_short')
        if n == '48_8':
            t = lp_by2(down_by2_short_to_int(x, self.a), self.b, False)
            return down_by2_int_to_short(resample_48_32(self._fir_in(t), 80), self.c)
        if n == '8_48':
            u = resample_32_24(self._fir_in(up_by2(x, self.a, 'short_to_int')), 40)
            return up_by2(up_by2(u, self.b, 'int_to_int'), self.c, 'int_to_short')
        out = []
        if n == '22_16':
            for s in range(5):
                t = up_by2(x[44 * s:44 * s + 44], self.a, 'short_to_int')
                out += down_by2_int_to_short(resample_44_32(self._fir_in(t), 8), self.b)
        elif n == '16_22':
            for s in range(4):
                t = up_by2(x[40 * s:40 * s + 40], self.a, 'short_to_int')
                out += resample_32_22(self._fir_in(t), 5, True)
        elif n == '22_8':
            for s in range(2):
                t = lp_by2(x[110 * s:110 * s + 110], self.a, True)
                out += down_by2_int_to_short(resample_44_32(self._fir_in(t), 10), self.b)
        elif n == '8_22':
            for s in range(2):
                t = up_by2(x[40 * s:40 * s + 40], self.a, 'short_to_int')
                out += up_by2(resample_32_22(self._fir_in(t), 5, False), self.b, 'int_to_short')
        return out


CONVERTER_BLOCKS = {'48_16': 480, '16_48': 160, '48_8': 480, '8_48': 80,
                    '22_16': 220, '16_22': 160, '22_8': 220, '8_22': 80}


class FixedRatio:
    """Chains of the fixed-ratio resampler for a few of its modes (mono)."""

    CHAINS = {  # (in Hz, out Hz): stages in order
        (8000, 48000): ('up', '16_48'),
        (32000, 48000): ('16_48', 'down'),
        (11000, 32000): ('up', '22_16', 'up'),
        (48000, 32000): ('up', '48_16'),
        (48000, 8000): ('48_16', 'down'),
        (44000, 8000): ('22_8', 'down'),
    }

    def __init__(self, in_hz, out_hz):
        self.stages = []
        for name in self.CHAINS[(in_hz, out_hz)]:
            state = [[0] * 4, [0] * 4] if name in ('up', 'down') else Converter(name)
            self.stages.append((name, state))

    def push(self, x):
        for name, state in self.stages:
            if name == 'up':
                x = upsample_by2(x, state)
            elif name == 'down':
                x = downsample_by2(x, state)
            else:
                block = CONVERTER_BLOCKS[name]
                x = sum((state.run(x[i:i + block]) for i in range(0, len(x), block)), [])
        return x


# ---------------------------------------------------------------- comfort noise
DBOV = [1081109975, 858756178, 682134279, 541838517, 430397633, 341876992, 271562548,
        215709799, 171344384, 136103682, 108110997, 85875618, 68213428, 54183852, 43039763,
        34187699, 27156255, 21570980, 17134438, 13610368, 10811100, 8587562, 6821343, 5418385,
        4303976, 3418770, 2715625, 2157098, 1713444, 1361037, 1081110, 858756, 682134, 541839,
        430398, 341877, 271563, 215710, 171344, 136104, 108111, 85876, 68213, 54184, 43040,
        34188, 27156, 21571, 17134, 13610, 10811, 8588, 6821, 5418, 4304, 3419, 2716, 2157,
        1713, 1361, 1081, 859, 682, 542, 430, 342, 272, 216, 171, 136, 108, 86, 68, 54, 43, 34,
        27, 22, 17, 14, 11, 9, 7, 5, 4, 3, 3, 2, 2, 1, 1, 1, 1, 1]
CORR_WINDOW = [32702, 32636, 32570, 32505, 32439, 32374, 32309, 32244, 32179, 32114, 32049,
               31985]


class CngEncoder:
    def __init__(self, fs, interval, order):
        self.fs, self.interval, self.order = fs, interval, order
        self.ms_since_sid = 0
        self.energy = 0
        self.k = [0] * order

    def encode(self, x, force):
        """Returns the SID bytes, [] when none is due."""
        n = len(x)
        e, s = energy(x)
        factor = n
        while s > 0:
            if s > 5:
                e = s32(e << (s - 5))
                s = 5
            else:
                factor //= 2
                s -= 1
        e = div_w32_w16(e, factor)
        if e > 1:
            half = hanning_window(n // 2)
            w = half + [0] * (n - n // 2)
            for i in range(n // 2):
                w[n - 1 - i] = half[i]
            r, _ = auto_correlation(elementwise_mult(x, w, 14), self.order)
            if r[0] == 0:
                r[0] = 32767
            for i in range(self.order):
                mag = (abs(r[i]) * CORR_WINDOW[i]) >> 15
                r[i] = -mag if r[i] < 0 else mag
            stable, _, k = levinson(r, self.order)
            if not stable:
                return []
        else:
            k = [0] * self.order
        if force:
            self.k = k[:]
            self.energy = e
        else:
            self.k = [s16(((o * 19661) >> 15) + ((v * 13107) >> 15)) for o, v in zip(self.k, k)]
            self.energy = s32((e >> 2) + (self.energy >> 1) + (self.energy >> 2))
        if self.energy < 1:
            self.energy = 1
        step = n * 1000 // self.fs
        if not force and self.ms_since_sid < self.interval:
            self.ms_since_sid += step
            return []
        index = 94
        for i in range(1, 93):
            if self.energy > DBOV[i]:
                index = i
                break
        sid = [index]
        for v in self.k:
            q = (v + 128) >> 8
            sid.append(q & 0xFF if self.order == 12 else (q + 127) & 0xFF)
        self.ms_since_sid = step
        return sid


def k2a16(k, order):
    a = [4096, (k[0] + 4) >> 3]
    for m in range(1, order):
        t = [4096] + [0] * (m + 1)
        t[m + 1] = (k[m] + 4) >> 3
        for i in range(1, m + 1):
            t[i] = s16(a[i] + ((k[m] * a[m + 1 - i] + 16384) >> 15))
        a = t
    return a


class CngDecoder:
    def __init__(self):
        self.seed = 7777
        self.target_energy = self.used_energy = 0
        self.target_k = [0] * 12
        self.used_k = [0] * 12
        self.state = [0] * 12
        self.state_low = [0] * 12
        self.scale = 0

    def update_sid(self, sid):
        if not sid:
            return
        order = min(len(sid), 13) - 1
        level = min(sid[0], 93)
        self.target_energy = (DBOV[level] >> 1) + (DBOV[level] >> 3)
        for i in range(12):
            if i < order:
                b = sid[i + 1]
                self.target_k[i] = s16(b * 256) if order == 12 else s16((b - 127) * 256)
            else:
                self.target_k[i] = 0

    def generate(self, n, new_period):
        old_w, new_w = (19661, 13107) if new_period else (26214, 6553)
        self.used_energy = (self.used_energy >> 1) + (self.target_energy >> 1)
        self.used_k = [s16(((u * old_w) >> 15) + ((t * new_w) >> 15))
                       for u, t in zip(self.used_k, self.target_k)]
        poly = k2a16(self.used_k, 12)
        en = 8192
        for k in self.used_k:
            en = s16((en * (32767 - ((k * k) >> 15))) >> 15)
        g = spl_sqrt(self.used_energy)
        e = s16((s16(spl_sqrt(en) << 6) * 3) >> 1)
        self.scale = s16((e * g) >> 12)
        exc = []
        for _ in range(n):
            v, self.seed = rand_n(self.seed)
            exc.append(v >> 1)
        exc = scale_vector(exc, self.scale, 13)
        out, _ = filter_ar(poly, exc, self.state, self.state_low)
        return out
