#!/usr/bin/python3
"""Independent reference of the iSAC fixed-point codec's kernels.

Written from the codec's documents, in Python integers with every Q format,
shift and 16/32-bit width the documents give (wrapping done explicitly), not
from the C sources. It prints the C++ header of golden vectors that the
fixed-point tests compare the C library with:

    /usr/bin/python3 isacfix_ref.py > ../isac_fix/tests/isacfix_golden_vectors.h
    /usr/bin/python3 isacfix_ref.py --check ../isac_fix/tests/isacfix_golden_vectors.h

The tables it needs are read from the derived table file (itself checked
against the floating-point codec's tables by train_isacfix_tables.py).
"""
import argparse
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import train_isacfix_tables  # noqa: E402  (its C-array reader)

FIX_TABLES = os.path.join(os.path.dirname(HERE), 'isac_fix', 'isacfix_tables_trained.c')

M32 = 0xFFFFFFFF


def s32(v):
    v &= M32
    return v - (1 << 32) if v & 0x80000000 else v


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


# ---------------------------------------------------------------- tables
FRAME_LEN_CDF = [0, 21845, 43690, 65535]
BW_CDF = [(65535 * k * 2 + 24) // 48 for k in range(25)]  # halves up
TRANSFORM = [[-2048, -2048, -2048, -2048], [2748, 916, -916, -2748],
             [2048, -2048, -2048, 2048], [916, -2748, 2748, -916]]
GAIN_LOWER = [-7, -2, -1]
GAIN_UPPER = [0, 3, 1]
HIST_EDGES = [int((-327680 * 10 + 131072 * i) // 10) for i in range(51)]
CDF_LOGISTIC = [0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 29, 38, 57, 92, 153, 279, 559,
                994, 1983, 4408, 10097, 18682, 33336, 48105, 56005, 61313, 63636, 64560,
                64998, 65262, 65389, 65447, 65481, 65497, 65510, 65512, 65514, 65516, 65518,
                65520, 65522, 65524, 65526, 65528, 65530, 65532, 65534, 65535]
CDF_SLOPE = [5] * 12 + [13, 23, 47, 87, 154, 315, 700, 1088, 2471, 6064, 14221, 21463,
                        36634, 36924, 19750, 13270, 5806, 2312, 1095, 660, 316, 145, 86,
                        41, 32] + [5] * 12 + [2, 0]
assert HIST_EDGES[0] == -327680 and HIST_EDGES[25] == 0 and HIST_EDGES[50] == 327680
assert len(CDF_SLOPE) == 51

# lower, upper, initial indices (1..3), first size, shift of the first step
LAG_CLASSES = {
    'Lo': ([-140, -9, 0, -4], [-20, 9, 0, 4], [10, 1, 5], 128, -1),
    'Mid': ([-280, -17, 0, -9], [-40, 17, 0, 9], [18, 1, 10], 256, 0),
    'Hi': ([-552, -34, 0, -16], [-80, 32, 0, 17], [34, 1, 18], 512, 1),
}
CLASS_NAMES = ['Lo', 'Mid', 'Hi']

T = train_isacfix_tables.read_float_tables(FIX_TABLES)
GAIN_CDF = T['TavixRtcIsacfix_kPitchGainCdf']
GAINS = [T['TavixRtcIsacfix_kPitchGain%d' % k] for k in range(1, 5)]


def lag_tables(cls):
    return ([T['TavixRtcIsacfix_kPitchLagCdf%d%s' % (k, cls)] for k in range(1, 5)],
            T['TavixRtcIsacfix_kMeanLag2%s' % cls], T['TavixRtcIsacfix_kMeanLag4%s' % cls])


# ---------------------------------------------------------------- coder
def scale(w, c):
    return ((w >> 16) * c + (((w & 0xFFFF) * c) >> 16)) & M32


class Refused(Exception):
    pass


class Writer:
    """Bytes as a list; the 400th byte is refused."""

    def __init__(self):
        self.width = M32
        self.value = 0
        self.out = []

    def _carry(self):
        i = len(self.out) - 1
        while i >= 0:
            self.out[i] = (self.out[i] + 1) & 0xFF
            if self.out[i] != 0:
                break
            i -= 1

    def _add(self, v):
        total = self.value + v
        self.value = total & M32
        if total > M32:
            self._carry()

    def _put(self, byte):
        if len(self.out) >= 399:
            raise Refused()
        self.out.append(byte & 0xFF)

    def interval(self, lo, hi):
        low = (scale(self.width, lo) + 1) & M32
        self.width = (scale(self.width, hi) - low) & M32
        self._add(low)
        while self.width < (1 << 24):
            self._put(self.value >> 24)
            self.width = (self.width << 8) & M32
            self.value = (self.value << 8) & M32

    def hist(self, symbol, cdf):
        self.interval(cdf[symbol], cdf[symbol + 1])

    def terminate(self):
        if self.width > 0x01FFFFFF:
            self._add(0x01000000)
            self._put(self.value >> 24)
        else:
            self._add(0x00010000)
            self._put(self.value >> 24)
            self._put((self.value >> 16) & 0xFF)
        return len(self.out)


class DecodeError(Exception):
    pass


class Reader:
    """Position-based reader; bytes past the payload read as zero. Counts
    are returned in the words-and-half-flag form of the documents."""

    def __init__(self, payload):
        self.data = list(payload)
        self.width = M32
        self.value = 0
        self.pos = None  # next byte position once started

    def _byte(self, p):
        return self.data[p] if p < len(self.data) else 0

    def start(self):
        if self.width == 0:
            raise DecodeError()
        if self.pos is None:
            self.value = (self._byte(0) << 24) | (self._byte(1) << 16) | (self._byte(2) << 8) | self._byte(3)
            self.pos = 4

    def narrow(self, low, high):
        if high - (low + 1) <= 0:
            raise DecodeError()
        self.width = high - (low + 1)
        self.value = (self.value - (low + 1)) & M32
        while self.width < (1 << 24):
            self.value = ((self.value << 8) | self._byte(self.pos)) & M32
            self.pos += 1
            self.width <<= 8

    def count(self):
        word_index, half = self.pos // 2, self.pos % 2
        if self.width > 0x01FFFFFF:
            return 2 * word_index - 3 + half
        return 2 * word_index - 2 + half

    def bisect(self, cdf, size):
        self.start()
        w = self.width
        low, high = 0, w
        step = size >> 1
        p = step - 1
        while True:
            t = scale(w, cdf[p])
            step >>= 1
            if step == 0:
                break
            if self.value > t:
                low = t
                p += step
            else:
                high = t
                p -= step
        if self.value > t:
            low, symbol = t, p
        else:
            high, symbol = t, p - 1
        if symbol < 0 or cdf[symbol] == 65535:
            raise DecodeError()
        self.narrow(low, high)
        return symbol

    def one_step(self, cdf, p):
        self.start()
        w = self.width
        t = scale(w, cdf[p])
        if self.value > t:
            while True:
                low = t
                if cdf[p] == 65535:
                    raise DecodeError()
                p += 1
                t = scale(w, cdf[p])
                if not self.value > t:
                    break
            high, symbol = t, p - 1
        else:
            while True:
                high = t
                if p == 0:
                    raise DecodeError()
                p -= 1
                t = scale(w, cdf[p])
                if self.value > t:
                    break
            low, symbol = t, p
        self.narrow(low, high)
        return symbol


def piecewise(x):
    x = max(-327680, min(327680, x))
    i = (5 * (x + 327680)) >> 16
    return (CDF_LOGISTIC[i] + (((x - HIST_EDGES[i]) * CDF_SLOPE[i]) >> 15)) & 0xFFFF


def encode_logistic(wr, values, env):
    """Returns the values as coded (moved towards 0 where improbable)."""
    out = []
    for k, d in enumerate(values):
        e = env[k // 4] or 1
        lo = piecewise((d - 64) * e)
        hi = piecewise((d + 64) * e)
        while lo + 1 >= hi:
            if d > 0:
                d -= 128
                hi, lo = lo, piecewise((d - 64) * e)
            else:
                d += 128
                lo, hi = hi, piecewise((d + 64) * e)
        out.append(d)
        wr.interval(lo, hi)
    return out


def isqrt_newton(env2):
    """Roots of the squared envelope in index order, as the documents' loop."""
    roots = []
    first = abs(env2[0])
    res = 1 << (first.bit_length() >> 1)
    for v in env2:
        x = abs(v)
        if x == 0:
            roots.append(0)
            res = 1
            continue
        new = (x // res + res) >> 1
        for _ in range(11):
            res = new
            new = (x // res + res) >> 1
            if new == res:
                break
        roots.append(min(new, 65535))
    return roots


def decode_logistic(rd, dither, env2):
    roots = isqrt_newton(env2)
    out = []
    for k, t_dither in enumerate(dither):
        rd.start()
        m = roots[k // 4] or 1
        w = rd.width
        c = 64 - t_dither
        t = scale(w, piecewise(c * m))
        if rd.value > t:
            while True:
                low = t
                c += 128
                t = scale(w, piecewise(c * m))
                if t == low:
                    raise DecodeError()
                if not rd.value > t:
                    break
            high, value = t, c - 64
        else:
            while True:
                high = t
                c -= 128
                t = scale(w, piecewise(c * m))
                if t == high:
                    raise DecodeError()
                if rd.value > t:
                    break
            low, value = t, c + 64
        if not -32768 <= value <= 32767:
            raise DecodeError()
        rd.narrow(low, high)
        out.append(value)
    return out


# ---------------------------------------------------------------- pitch fields
def quantise_gains(gains):
    s = [(g * 33) >> 2 for g in gains]
    idx = []
    for j in range(3):
        c = sum((TRANSFORM[j][k] * s[k]) >> 10 for k in range(4))
        i = (c + 8192) >> 14
        i = max(GAIN_LOWER[j], min(GAIN_UPPER[j], i))
        idx.append(i - GAIN_LOWER[j])
    combined = 18 * idx[0] + 3 * idx[1] + idx[2]
    return combined, [GAINS[k][combined] for k in range(4)]


def lag_class(gains):
    s = sum(gains)
    return 'Lo' if s < 3277 else ('Mid' if s < 6554 else 'Hi')


def reconstruct_lags(cls, idx):
    lower, upper, init, size, shift = LAG_CLASSES[cls]
    cdfs, mean2, mean4 = lag_tables(cls)
    q = s32((idx[0] + lower[0]) << (11 - shift))
    q_hi, q_lo = q >> 16, q & 0xFFFF
    lags = []
    for k in range(4):
        t0 = TRANSFORM[0][k]
        first = s32(s32((t0 * q_hi) << 5) + ((((t0 * q_lo) >> 1) + 512) >> 10))
        lag = (first >> 5) + ((TRANSFORM[1][k] * mean2[idx[1]]) >> 15) + \
            ((TRANSFORM[3][k] * mean4[idx[3]]) >> 15)
        lags.append(max(1280, min(20480, lag)))
    return lags


def quantise_lags(lags, gains):
    cls = lag_class(gains)
    lower, upper, init, size, shift = LAG_CLASSES[cls]
    idx = []
    for k in range(4):
        c = sum((TRANSFORM[k][j] * lags[j]) >> 2 for j in range(4))
        c = c >> 1 if shift < 0 else c << shift
        i = (c + 65536) >> 17
        i = max(lower[k], min(upper[k], i))
        idx.append(i - lower[k])
    return cls, idx, reconstruct_lags(cls, idx)


# ---------------------------------------------------------------- transform
COS_TAB1 = T['TavixRtcIsacfix_kCosTab1']
SIN_TAB1 = T['TavixRtcIsacfix_kSinTab1']
SIN_TAB2 = T['TavixRtcIsacfix_kSinTab2']
COS_FFT = T['TavixRtcIsacfix_kCosTabFfftQ14']
SORT_FFT = T['TavixRtcIsacfix_kSortTabFft']


def m16(a, b):
    b = s32(b)
    return s32(s32(a * (b >> 16)) + ((a * ((b & 0xFFFF) >> 1) + 0x4000) >> 15))


def m14(a, b):
    b = s32(b)
    return s32(s32(4 * a * (b >> 16)) + (((((b & 0xFFFF) * a) >> 1) + 0x1000) >> 13))


def m11(a, b):
    b = s32(b)
    return s32(s32(32 * a * (b >> 16)) + (((((b & 0xFFFF) * a) >> 1) + 512) >> 10))


def fft240(re, im, sign):
    """The seven steps; every named intermediate is 16 bits."""
    re = [s16(v) for v in re]
    im = [s16(v) for v in im]

    def cos_(t):
        return COS_FFT[t]

    def sin_(t):
        v = COS_FFT[t + 60]
        return -v if sign == 1 else v

    def rot(i, t):
        c, sn = cos_(t), sin_(t)
        r, m = re[i], im[i]
        re[i] = s16(((r * c) >> 14) - ((m * sn) >> 14))
        im[i] = s16(((m * c) >> 14) + ((r * sn) >> 14))

    def radix4(idx):
        a0, a1, a2, a3 = (re[i] for i in idx)
        b0, b1, b2, b3 = (im[i] for i in idx)
        akp, akm, ajp, ajm = s16(a0 + a2), s16(a0 - a2), s16(a1 + a3), s16(a1 - a3)
        bkp, bkm, bjp, bjm = s16(b0 + b2), s16(b0 - b2), s16(b1 + b3), s16(b1 - b3)
        e0 = (s16(akp + ajp), s16(bkp + bjp))
        e2 = (s16(akp - ajp), s16(bkp - bjp))
        if sign < 0:
            e1 = (s16(akm + bjm), s16(bkm - ajm))
            e3 = (s16(akm - bjm), s16(bkm + ajm))
        else:
            e1 = (s16(akm - bjm), s16(bkm + ajm))
            e3 = (s16(akm + bjm), s16(bkm - ajm))
        return e0, e1, e2, e3

    for k in range(60):
        e0, e1, e2, e3 = radix4([k, k + 60, k + 120, k + 180])
        re[k], im[k] = e0
        re[k + 60], im[k + 60] = e1
        re[k + 120], im[k + 120] = e2
        re[k + 180], im[k + 180] = e3
        rot(k + 60, k)
        rot(k + 120, 2 * k)
        rot(k + 180, 3 * k)
    S = -56756 if sign < 0 else 56756
    for g in range(4):
        for j in range(20):
            i0 = 60 * g + j
            i1, i2 = i0 + 20, i0 + 40
            pr, pi = s16(re[i1] + re[i2]), s16(im[i1] + im[i2])
            mr, mi = s16(re[i0] - (pr >> 1)), s16(im[i0] - (pi >> 1))
            dr, di = s16(re[i1] - re[i2]), s16(im[i1] - im[i2])
            re[i0], im[i0] = s16(re[i0] + pr), s16(im[i0] + pi)
            re[i1] = s16(mr - ((di * S) >> 16))
            re[i2] = s16(mr + ((di * S) >> 16))
            im[i1] = s16(mi + ((dr * S) >> 16))
            im[i2] = s16(mi - ((dr * S) >> 16))
    for g in range(4):
        for j in range(1, 20):
            rot(60 * g + 20 + j, 4 * j)
            rot(60 * g + 40 + j, 8 * j)
    C1, C2 = 20252, -53020
    S72 = -15582 if sign < 0 else 15582
    S36 = 9630 if sign == 1 else -9630
    for g in range(4):
        for n in range(12):
            q = g + 20 * n
            x = [q + 4 * i for i in range(5)]
            A = (s16(re[x[1]] + re[x[4]]), s16(im[x[1]] + im[x[4]]))
            B = (s16(re[x[2]] + re[x[3]]), s16(im[x[2]] + im[x[3]]))
            D1 = (s16(re[x[1]] - re[x[4]]), s16(im[x[1]] - im[x[4]]))
            D2 = (s16(re[x[2]] - re[x[3]]), s16(im[x[2]] - im[x[3]]))
            x0 = (re[q], im[q])
            re[q] = s16(x0[0] + A[0] + B[0])
            im[q] = s16(x0[1] + A[1] + B[1])
            t1 = [s16(x0[p] + ((A[p] * C1) >> 16) + ((B[p] * C2) >> 16)) for p in range(2)]
            t2 = [s16(x0[p] + ((A[p] * C2) >> 16) + ((B[p] * C1) >> 16)) for p in range(2)]
            u1r = s16(((D2[1] * S36) >> 14) + ((D1[1] * S72) >> 14))
            u1i = s16(((D2[0] * S36) >> 14) + ((D1[0] * S72) >> 14))
            u2r = s16(((D1[1] * S36) >> 14) - ((D2[1] * S72) >> 14))
            u2i = s16(((D1[0] * S36) >> 14) - ((D2[0] * S72) >> 14))
            re[x[1]], re[x[4]] = s16(t1[0] - u1r), s16(t1[0] + u1r)
            im[x[1]], im[x[4]] = s16(t1[1] + u1i), s16(t1[1] - u1i)
            re[x[2]], re[x[3]] = s16(t2[0] - u2r), s16(t2[0] + u2r)
            im[x[2]], im[x[3]] = s16(t2[1] + u2i), s16(t2[1] - u2i)
    for n in range(12):
        for q in range(1, 4):
            for r in range(1, 5):
                rot(q + 4 * r + 20 * n, 12 * q * r)
    for k in range(0, 240, 4):
        e0, e1, e2, e3 = radix4([k, k + 1, k + 2, k + 3])
        re[k], im[k] = e0
        re[k + 2], im[k + 2] = e2
        re[k + 1], im[k + 1] = e1
        re[k + 3], im[k + 3] = e3
    return [re[SORT_FFT[i]] for i in range(240)], [im[SORT_FFT[i]] for i in range(240)]


def norm30(x):
    """Left shifts that bring the top bit of x (> 0) to bit 30."""
    return 31 - x.bit_length() if x > 0 else 0


def scaled_fft(tr, ti, sign):
    m = max(max(abs(v) for v in tr), max(abs(v) for v in ti))
    m = min(m, 0x7FFFFFFF)
    sh = -24 if m == 0 else norm30(m) - 24
    if sh >= 0:
        a = [s16(v << sh) for v in tr]
        b = [s16(v << sh) for v in ti]
        a, b = fft240(a, b, sign)
        return [v >> sh for v in a], [v >> sh for v in b]
    r = 1 << (-sh - 1)
    a = [s16(s32(v + r) >> -sh) for v in tr]
    b = [s16(s32(v + r) >> -sh) for v in ti]
    a, b = fft240(a, b, sign)
    return [s32(v << -sh) for v in a], [s32(v << -sh) for v in b]


def sat16(v):
    return max(-32768, min(32767, v))


def time2spec(lower, upper):
    tr, ti = [], []
    for k in range(240):
        c, sn = COS_TAB1[k], SIN_TAB1[k]
        xr = (c * lower[k] + sn * upper[k]) >> 7
        xi = (c * upper[k] - sn * lower[k]) >> 7
        tr.append((m16(16921, xr) + 4) >> 3)
        ti.append((m16(16921, xi) + 4) >> 3)
    tr, ti = scaled_fft(tr, ti, -1)
    real, imag = [0] * 240, [0] * 240
    for k in range(120):
        c, sn = -SIN_TAB2[119 - k], SIN_TAB2[k]
        xr = s32(tr[k] + tr[239 - k])
        yi = s32(tr[239 - k] - tr[k])
        xi = s32(ti[k] - ti[239 - k])
        yr = s32(ti[k] + ti[239 - k])
        real[k] = sat16(s32(m14(c, xr) - m14(sn, xi)) >> 9)
        imag[k] = sat16(s32(m14(sn, xr) + m14(c, xi)) >> 9)
        real[239 - k] = sat16(s32(-s32(m14(sn, yr) + m14(c, yi))) >> 9)
        imag[239 - k] = sat16(s32(m14(sn, yi) - m14(c, yr)) >> 9)
    return real, imag


def spec2time(real, imag):
    o1, o2 = [0] * 240, [0] * 240
    for k in range(120):
        c, sn = -SIN_TAB2[119 - k], SIN_TAB2[k]
        A, B = s32(real[k] << 9), s32(imag[k] << 9)
        A2, B2 = s32(real[239 - k] << 9), s32(imag[239 - k] << 9)
        xr = s32(m14(c, A) + m14(sn, B))
        xi = s32(m14(c, B) - m14(sn, A))
        yr = s32(-s32(m14(c, B2) + m14(sn, A2)))
        yi = s32(m14(sn, B2) - m14(c, A2))
        o1[k], o1[239 - k] = s32(xr - yi), s32(xr + yi)
        o2[k], o2[239 - k] = s32(xi + yr), s32(yr - xi)
    o1, o2 = scaled_fft(o1, o2, 1)
    lower, upper = [], []
    for k in range(240):
        v1, v2 = m16(273, o1[k]), m16(273, o2[k])
        c, sn = COS_TAB1[k], SIN_TAB1[k]
        xr = s32(m14(c, v1) - m14(sn, v2))
        xi = s32(m14(c, v2) + m14(sn, v1))
        lower.append(m11(31727, xr))
        upper.append(m11(31727, xi))
    return lower, upper


def check_fft_against_dft():
    """The documents' steps, read right, are a DFT up to truncations."""
    import numpy as np
    rng = np.random.default_rng(3)
    x = rng.integers(-60, 60, 240) + 1j * rng.integers(-60, 60, 240)
    for sign in (-1, 1):
        re, im = fft240([int(v) for v in x.real], [int(v) for v in x.imag], sign)
        want = np.fft.fft(x) if sign < 0 else np.fft.ifft(x) * 240
        # Truncating shifts bias every product by half a unit; the biases add
        # up most at the bins where they line up.
        err = np.abs(np.array(re) + 1j * np.array(im) - want)
        assert err.max() < 100 and err.mean() < 12, (sign, err.max(), err.mean())


# ---------------------------------------------------------------- filters
def spl_sqrt(value):
    """The signal processing library's square root (its normalised Taylor
    polynomial), which the lattices' cosines come from; mirrored here as the
    library defines it, since the documents name it without its steps."""
    def sqrt_local(inp):
        B = int(inp / 2)  # C division truncates
        B = s32(B - 0x40000000)
        x_half = s16(B >> 16)
        B = s32(B + 0x40000000)
        B = s32(B + 0x40000000)
        x2 = s32(x_half * x_half * 2)
        A = s32(-x2)
        B = s32(B + (A >> 1))
        A = A >> 16
        A = s32(A * A * 2)
        t16 = s16(A >> 16)
        B = s32(B + -20480 * t16 * 2)
        A = s32(x_half * t16 * 2)
        t16 = s16(A >> 16)
        B = s32(B + 28672 * t16 * 2)
        t16 = s16(x2 >> 16)
        A = s32(x_half * t16 * 2)
        B = s32(B + (A >> 1))
        return s32(B + 32768)
    A = value
    if A == 0:
        return 0
    if A < 0:
        A = 0x7FFFFFFF if A == -(1 << 31) else -A
    sh = 31 - A.bit_length()
    A = s32(A << sh)
    A = A + 32768 if A < 0x7FFFFFFF - 32767 else 0x7FFFFFFF
    x_norm = s16(A >> 16)
    nshift = int(sh / 2)
    A = s32(x_norm << 16)
    if A < 0:
        A = -A
    A = sqrt_local(A)
    if 2 * nshift == sh:
        t16 = s16(A >> 16)
        A = s32(23170 * t16 * 2)
        A = s32(A + 32768)
        A = A & 0x7FFF0000
        A = A >> 15
    else:
        A = A >> 16
    A = A & 0xFFFF
    return A >> nshift


def cosines(sth):
    return [s16(spl_sqrt(1073741823 - x * x)) for x in sth]


def m15(a, b):
    b = s32(b)
    return s32(s32(2 * a * (b >> 16)) + (((((b & 0xFFFF) * a) >> 1) + 0x2000) >> 14))


def lmul(c, x):
    c = s32(c)
    lo = s16(c)
    hi = (c >> 16) + (1 if lo < 0 else 0)
    return s32(s32(hi * x) + m16(lo, x))


def div_w32_w16(num, den):
    if den == 0:
        return 0x7FFFFFFF
    q = abs(num) // abs(den)
    q = q if (num >= 0) == (den >= 0) else -q
    return max(-(1 << 31), min(0x7FFFFFFF, q))


def norm30(x):
    x = s32(x)
    if x == 0:
        return 0
    v = ~x if x < 0 else x
    return 31 if v == 0 else 31 - v.bit_length()


HP_IN = [16189, -31932, 17243, 15562, -17186, -26748, -27476, 26296]
HP_OUT1 = [-1306, -32719, 11486, 16337, 26078, 8918, 3956, -8935]
HP_OUT2 = [-2953, -32546, 32233, 16166, 13217, 3383, -4597, -3473]
AP_UPPER = [1137, 12537]
AP_LOWER = [5059, 24379]


def highpass(x, coeff, state):
    def tmul(pair, sv):
        return s32(m16(pair[1], sv) + (m16(pair[0], sv) >> 16))
    out = []
    s0, s1 = state
    for v in x:
        taps = s32(tmul(coeff[4:6], s0) + tmul(coeff[6:8], s1))
        out.append(sat16(v + (taps >> 7)))
        t = 4 * v - tmul(coeff[0:2], s0) - tmul(coeff[2:4], s1)
        t = max(-(1 << 29), min((1 << 29) - 1, t))
        s1, s0 = s0, 4 * t
    return out, [s0, s1]


def sat32(v):
    return max(-(1 << 31), min((1 << 31) - 1, v))


def allpass(x, f, state):
    s0, s1 = state
    out = []
    for v in x:
        b = sat32(2 * f[0] * v + s0)
        y = s16(b >> 16)
        s0 = sat32(s32(v << 16) + 2 * -f[0] * y)
        b = sat32(2 * f[1] * y + s1)
        z = s16(b >> 16)
        s1 = sat32(s32(y << 16) + 2 * -f[1] * z)
        out.append(z)
    return out, [s0, s1]


class PreBank:
    def __init__(self):
        self.up_ap = [0, 0]
        self.lo_ap = [0, 0]
        self.up_la = [0] * 24
        self.lo_la = [0] * 24
        self.hp = [0, 0]


def split(x, st):
    x, st.hp = highpass(x, HP_IN, st.hp)
    u = st.up_la + x[1::2]
    l = st.lo_la + x[0::2]
    st.up_la = x[433::2]
    st.lo_la = x[432::2]
    u1, st.up_ap = allpass(u[:240], AP_UPPER, st.up_ap)
    l1, st.lo_ap = allpass(l[:240], AP_LOWER, st.lo_ap)
    u2, _ = allpass(u[240:], AP_UPPER, st.up_ap)
    l2, _ = allpass(l[240:], AP_LOWER, st.lo_ap)
    u, l = u1 + u2, l1 + l2
    return [(a + b) >> 1 for a, b in zip(u, l)], [(a - b) >> 1 for a, b in zip(u, l)]


class PostBank:
    def __init__(self):
        self.lo_ap = [0, 0]
        self.up_ap = [0, 0]
        self.hp1 = [0, 0]
        self.hp2 = [0, 0]


def combine(upper, lower, st):
    u, st.up_ap = allpass(upper, AP_LOWER, st.up_ap)
    l, st.lo_ap = allpass(lower, AP_UPPER, st.lo_ap)
    y = []
    for a, b in zip(l, u):
        y += [a, b]
    y, st.hp1 = highpass(y, HP_OUT1, st.hp1)
    y, st.hp2 = highpass(y, HP_OUT2, st.hp2)
    return y


def lattice_ma(order, state, x, rc, gains, band):
    out = []
    state = list(state)
    for u in range(6):
        sth = rc[u * order:(u + 1) * order]
        cth = [max(1, c) for c in cosines(sth)]
        gain = gains[2 * u + band]
        n = norm30(gain)
        G = s32(gain << n)
        inv = []
        for k in range(order):
            G = m15(cth[k], G)
            inv.append(div_w32_w16(0x7FFFFFFF, cth[k]))
        g16 = G >> 16
        f = [v << 15 for v in x[40 * u:40 * u + 40]]
        g = [list(f)] + [[0] * 40 for _ in range(order)]
        t = f[0]
        for i in range(1, order + 1):
            t = lmul(inv[i - 1], s32(t + m15(sth[i - 1], state[i - 1])))
            g[i][0] = s32(m15(cth[i - 1], state[i - 1]) + m15(sth[i - 1], t))
        for k in range(order):
            for j in range(39):
                f[j + 1] = lmul(inv[k], s32(f[j + 1] + m15(sth[k], g[k][j])))
                g[k + 1][j + 1] = s32(m15(cth[k], g[k][j]) + m15(sth[k], f[j + 1]))
        f[0] = t
        for v in f:
            w = m16(g16, v)
            out.append(s16(w << (9 - n)) if 9 - n >= 0 else s16(w >> (n - 9)))
        state = [g[i][39] for i in range(order + 1)]
    return out, state


def lattice_ar(order, state, x, rc, gains, band):
    out = []
    state = list(state)

    def r15(a, b, c, d, sign):
        return sat16((a * b + sign * c * d + 16384) >> 15)
    for u in range(6):
        sth = rc[u * order:(u + 1) * order]
        cth = cosines(sth)
        G = s32(gains[2 * u + band] << 10)
        for k in range(order):
            G = m15(cth[k], G)
        sh = norm30(G)
        d = s16(G << (sh - 16)) if sh >= 16 else s16(G >> (16 - sh))
        if d == 0:
            out += [0] * 40
            continue
        inv = div_w32_w16(0x7FFFFFFF, d)
        i16v = s16(inv >> 2)
        r = 28 - sh
        f = []
        for v in x[40 * u:40 * u + 40]:
            t = m16(i16v, s32(2 * v))
            t = t >> r if r > 0 else s32(t << -r)
            f.append(sat16(t))
        g = [0] * (order + 1)
        f0 = f[0]
        for i in range(order, 0, -1):
            f1 = r15(cth[i - 1], f0, sth[i - 1], state[i - 1], -1)
            g[i] = r15(sth[i - 1], f0, cth[i - 1], state[i - 1], 1)
            f0 = f1
        g[0] = f0
        f[0] = f0
        for j in range(39):
            a = f[j + 1]
            for k in range(order - 1, -1, -1):
                a2 = r15(cth[k], a, sth[k], g[k], -1)
                g[k + 1] = r15(sth[k], a, cth[k], g[k], 1)
                a = a2
            f[j + 1] = a
            g[0] = a
        out += f
        state = g
    return out, state


def filter_vectors(rng):
    import math
    out = ['// Filter banks: three frames of 480 samples split in sequence, their bands,',
           '// then the bands recombined in sequence.']
    frames = []
    for i in range(3):
        amp = [8000, 32767, 2000][i]
        fr = [int(amp * math.sin(0.05 * (480 * i + k)) * math.sin(0.0011 * (480 * i + k) + 0.3)
                  + rng.randint(-amp // 8, amp // 8)) for k in range(480)]
        frames.append([max(-32768, min(32767, v)) for v in fr])
    frames.append([-32768] * 480)
    pre = PreBank()
    post = PostBank()
    lows, ups, outs = [], [], []
    for fr in frames:
        lo, up = split(list(fr), pre)
        lows += lo
        ups += up
        outs += combine(up[:240], lo[:240], post)
    emit(out, 'int16_t', 'kBankIn', sum(frames, []))
    emit(out, 'int16_t', 'kBankLower', lows)
    emit(out, 'int16_t', 'kBankUpper', ups)
    emit(out, 'int16_t', 'kBankOut', outs)
    out.append('constexpr int kBankFrames = %d;' % len(frames))
    # Lattices: two frames per order through the analysis, the synthesis of
    # the analysis output (in Q25 as the decoder gives it), and crafted cases.
    ma_in, ma_rc, ma_gain, ma_out, ar_in, ar_out, orders, bands = [], [], [], [], [], [], [], []
    loud = random.Random(5614)
    for case in range(10):
        order = 12 if case % 2 == 0 else 6
        band = 0 if order == 12 else 1
        # The loud cases are drawn apart, so that the others keep their values.
        src = loud if case >= 8 else rng
        x = [src.randint(-9000, 9000) for _ in range(240)]
        if case >= 8:
            rc = [max(-32700, min(32700, int(loud.gauss(0, 26000)))) for _ in range(6 * order)]
        elif case == 6:
            rc = [32767 if k % 3 == 0 else -32768 for k in range(6 * order)]
        else:
            rc = [int(rng.gauss(0, 9000)) for _ in range(6 * order)]
            rc = [max(-32000, min(32000, v)) for v in rc]
        gains = [src.randint(1 << 14, 1 << 20) for _ in range(12)]
        if case == 4:
            gains[2] = gains[3] = 0
        y, _ = lattice_ma(order, [0] * (order + 1), x, rc, gains, band)
        q25 = [s32(v << 16) for v in y]
        if case >= 8:
            # Loud input under strong resonances: the synthesis saturates.
            q25 = [loud.randint(-(1 << 30), 1 << 30) for _ in range(240)]
        z, _ = lattice_ar(order, [0] * (order + 1), q25, rc, gains, band)
        ma_in += x
        ma_rc += rc + [0] * (72 - 6 * order)
        ma_gain += gains
        ma_out += y
        ar_in += q25
        ar_out += z
        orders.append(order)
        bands.append(band)
    out.append('// Lattices: per case order and band, 240 inputs, 72 coefficient slots,')
    out.append('// 12 gains; analysis output; synthesis of it in Q25 from a zero state.')
    emit(out, 'int16_t', 'kLatOrder', orders)
    emit(out, 'int16_t', 'kLatBand', bands)
    emit(out, 'int16_t', 'kLatIn', ma_in)
    emit(out, 'int16_t', 'kLatRc', ma_rc)
    emit(out, 'int32_t', 'kLatGain', ma_gain)
    emit(out, 'int16_t', 'kLatMaOut', ma_out)
    emit(out, 'int32_t', 'kLatArIn', ar_in)
    emit(out, 'int16_t', 'kLatArOut', ar_out)
    out.append('constexpr int kLatCases = %d;' % len(orders))
    out.append('')
    return out


# ---------------------------------------------------------------- LPC coding
MODEL_CDF = [0, 15434, 37548, 65535]
OF_LEVELS_GAIN = [0, 392, 779]
OF_LEVELS_SHAPE = [0, 578, 1152]


def lpc_table(name):
    return T['TavixRtcIsacfix_' + name]


def calc_log_n(x):
    x &= M32
    if x == 0:
        return 0
    z = 32 - x.bit_length()
    log2 = ((31 - z) << 8) | ((((x << z) & M32) >> 23) & 255)
    return ((log2 * 45426) >> 16) + 11


def calc_exp_n(x):
    a = (x * 94548) >> 16
    if x >= 0:
        v = ((256 + (a & 255)) << 9) * (1 << (a >> 8))
        return min(v, 0x7FFFFFFF)
    b = -a
    shift = (b >> 8) + 1
    if shift >= 16:
        return 0
    return (s16(32768 >> shift) * (256 + 255 - (b & 255))) >> 6


def rc2lar(rc):
    r = abs(rc)
    if r <= 24955:
        v = (r * 21512) >> 11
    elif r <= 29999:
        v = ((r * 29837) >> 10) - 465024
    elif r < 32500:
        v = ((r * 31863) >> 8) - 3324784
    else:
        v = ((r * 21973) >> 3) - 88546020
    return v if rc > 0 else -v


def lar2rc(lar):
    l = min(32767, abs((lar + 32) >> 6))
    if l < 4097:
        v = (l * 24957) >> 12
    elif l < 6393:
        v = (l * 17993 + 130738688) >> 13
    elif l < 11255:
        v = (l * 16850 + 875329820) >> 15
    else:
        v = (((l * 24433) >> 16) + 515804) >> 4
    v = min(v, 32767)
    return -v if lar <= 0 else v


def mat1(m0, m1, f1, f0, swap, step1, step0, inner, mid, shift):
    out = [0] * (6 * mid)
    for j in range(6):
        for k in range(mid):
            i0 = f0 * (j if swap else k)
            i1 = f1 * (k if swap else j)
            acc = 0
            for n in range(inner):
                acc = s32(acc + m16(m0[i0 + n * step0], s32(m1[i1 + n * step1] << shift)))
            out[mid * j + k] = acc
    return out


def mat2(m0, m1, f, step):
    out = [0] * 12
    for j in range(6):
        for p in range(2):
            acc = 0
            for n in range(6):
                acc = s32(acc + m16(m0[f * j + n * step], m1[2 * n + p]))
            out[2 * j + p] = acc >> 3
    return out


def lpc_cdf(model, shape, k):
    if shape:
        start = lpc_table('kCdfShapeStart')[108 * model + k]
        flat = lpc_table('kCdfShape')
    else:
        start = lpc_table('kCdfGainStart')[12 * model + k]
        flat = lpc_table('kCdfGain')
    end = start + 1
    while flat[end] != 65535:
        end += 1
    return flat[start:end + 1]


def quantise_gains_ref(gains):
    means = lpc_table('kMeansGainQ8')
    g = [calc_log_n(gains[k]) - 3017 - means[k] for k in range(12)]
    t1 = lpc_table('kT1GainQ15')
    u = [0] * 12
    for j in range(6):
        u[2 * j] = g[2 * j] * t1[0] + g[2 * j + 1] * t1[2]
        u[2 * j + 1] = g[2 * j] * t1[1] + g[2 * j + 1] * t1[3]
    t = mat2(lpc_table('kT2GainQ15'), u, 6, 1)
    qmin, qmax = lpc_table('kQuantMinGain'), lpc_table('kMaxIndGain')
    return [max(0, min(qmax[k], (s32(t[k] + 65536) >> 17) + qmin[k])) for k in range(12)]


def lpc_reconstruct(model, shape_index, gain_index):
    levels_g = lpc_table('kLevelsGainQ17')
    off_g = lpc_table('kOffsetGain')
    g = [levels_g[OF_LEVELS_GAIN[model] + off_g[12 * model + k] + gain_index[k]] for k in range(12)]
    u = mat1(lpc_table('kT1GainQ15')[4 * model:], g, 2, 2, False, 1, 1, 2, 2, 5)
    gg = mat2(lpc_table('kT2GainQ15'), u, 1, 6)
    means_g = lpc_table('kMeansGainQ8')[12 * model:]
    gains = [calc_exp_n((gg[k] >> 11) + means_g[k]) for k in range(12)]
    levels_s = lpc_table('kLevelsShapeQ10')
    off_s = lpc_table('kOffsetShape')
    t1 = lpc_table('kT1ShapeQ15')[324 * model:]
    v = [0] * 108
    for j in range(6):
        lv = [levels_s[OF_LEVELS_SHAPE[model] + off_s[108 * model + 18 * j + n] + shape_index[18 * j + n]]
              for n in range(18)]
        for k in range(18):
            v[18 * j + k] = sum((lv[n] * t1[18 * k + n]) >> 7 for n in range(18))
    sh = mat1(lpc_table('kT2ShapeQ15')[36 * model:], v, 1, 1, True, 18, 6, 6, 18, 0)
    means_s = lpc_table('kMeansShapeQ17')[108 * model:]
    lars = []
    for j in range(6):
        for n in range(18):
            k = 18 * j + n
            x = m16(31208, sh[k]) if n < 12 else s32(m16(18204, sh[k]) << 3)
            lars.append(s32(x + means_s[k]))
    return lars, gains


def lars_to_rc(lars):
    lower, upper = [], []
    for j in range(6):
        lower += [lar2rc(v) for v in lars[18 * j:18 * j + 12]]
        upper += [lar2rc(v) for v in lars[18 * j + 12:18 * j + 18]]
    return lower, upper


def encode_lpc(wr, gains, lower, upper):
    lars = []
    for j in range(6):
        lars += [rc2lar(v) for v in lower[12 * j:12 * j + 12]]
        lars += [rc2lar(v) for v in upper[6 * j:6 * j + 6]]
    gain_index = quantise_gains_ref(gains)
    means_s = lpc_table('kMeansShapeQ17')
    sv = []
    for j in range(6):
        for n in range(18):
            d = s32(lars[18 * j + n] - means_s[18 * j + n])
            sv.append(m16(17203, s32(d << 3)) if n < 12 else m16(14746, s32(d << 1)))
    v = mat1(lpc_table('kT1ShapeQ15'), sv, 18, 1, False, 1, 18, 18, 18, 1)
    t = mat1(lpc_table('kT2ShapeQ15'), v, 1, 6, True, 18, 1, 6, 18, 1)
    qmin, qmax = lpc_table('kQuantMinShape'), lpc_table('kMaxIndShape')
    shape_index = [max(0, min(qmax[k], (s32(t[k] + 65536) >> 17) + qmin[k])) for k in range(108)]
    size = sum(lpc_table('kCodeLenShapeQ11')[lpc_table('kOffsetShape')[k] + shape_index[k]] for k in range(108))
    size += sum(lpc_table('kCodeLenGainQ11')[lpc_table('kOffsetGain')[k] + gain_index[k]] for k in range(12))
    wr.hist(0, MODEL_CDF)
    for k in range(108):
        wr.hist(shape_index[k], lpc_cdf(0, True, k))
    for k in range(12):
        wr.hist(gain_index[k], lpc_cdf(0, False, k))
    qlars, qgains = lpc_reconstruct(0, shape_index, gain_index)
    qlo, qhi = lars_to_rc(qlars)
    return shape_index, gain_index, size, qgains, qlo, qhi


def decode_lpc(rd):
    model = rd.one_step(MODEL_CDF, 1)
    init_s = lpc_table('kInitIndexShape')
    init_g = lpc_table('kInitIndexGain')
    shape_index = [rd.one_step(lpc_cdf(model, True, k), init_s[108 * model + k]) for k in range(108)]
    gain_index = [rd.one_step(lpc_cdf(model, False, k), init_g[12 * model + k]) for k in range(12)]
    lars, gains = lpc_reconstruct(model, shape_index, gain_index)
    lo, hi = lars_to_rc(lars)
    return model, gains, lo, hi


def lpc_vectors(rng):
    out = ['// LPC coding: per case 12 gains (Q17), 72 lower and 36 upper coefficients;',
           '// indices, code size (Q11), quantised gains and coefficients, bytes.']
    rows = []
    for case in range(12):
        gains = [int(rng.uniform(2 ** 10, 2 ** 22)) for _ in range(12)]
        if case == 0:
            gains = [0] * 12
        lower, upper = [], []
        for j in range(6):
            base = [rng.gauss(0, 0.5) * (0.8 ** n) for n in range(12)]
            base[0] = rng.uniform(-0.95, 0.2)
            lower += [max(-32767, min(32767, int(v * 32768))) for v in base]
            upper += [max(-32767, min(32767, int(rng.gauss(0, 0.3) * 32768))) for _ in range(6)]
        if case == 1:
            lower = [32767 if k % 2 else -32768 for k in range(72)]
            upper = [0] * 36
        wr = Writer()
        si, gi, size, qg, qlo, qhi = encode_lpc(wr, gains, lower, upper)
        wr.terminate()
        rd = Reader(wr.out)
        model, dg, dlo, dhi = decode_lpc(rd)
        assert model == 0 and dg == qg and dlo == qlo and dhi == qhi
        rows.append((gains, lower, upper, si, gi, size, qg, qlo, qhi, wr.out))
    emit(out, 'int32_t', 'kLpcGainsIn', sum((r[0] for r in rows), []))
    emit(out, 'int16_t', 'kLpcLowerIn', sum((r[1] for r in rows), []))
    emit(out, 'int16_t', 'kLpcUpperIn', sum((r[2] for r in rows), []))
    emit(out, 'int16_t', 'kLpcShapeIndex', sum((r[3] for r in rows), []))
    emit(out, 'int16_t', 'kLpcGainIndex', sum((r[4] for r in rows), []))
    emit(out, 'int32_t', 'kLpcSize', [r[5] for r in rows])
    emit(out, 'int32_t', 'kLpcGainsOut', sum((r[6] for r in rows), []))
    emit(out, 'int16_t', 'kLpcLowerOut', sum((r[7] for r in rows), []))
    emit(out, 'int16_t', 'kLpcUpperOut', sum((r[8] for r in rows), []))
    starts = [0]
    for r in rows:
        starts.append(starts[-1] + len(r[9]))
    emit(out, 'uint8_t', 'kLpcBytes', sum((r[9] for r in rows), []))
    emit(out, 'int', 'kLpcByteStart', starts)
    out.append('constexpr int kLpcCases = %d;' % len(rows))
    # Models 1 and 2: random indices within each coefficient's range.
    drows = []
    for case in range(6):
        model = 1 + case % 2
        wr = Writer()
        wr.hist(model, MODEL_CDF)
        for shape, count in ((True, 108), (False, 12)):
            for k in range(count):
                cdf = lpc_cdf(model, shape, k)
                wr.hist(rng.randrange(len(cdf) - 1), cdf)
        wr.terminate()
        rd = Reader(wr.out)
        m, dg, dlo, dhi = decode_lpc(rd)
        assert m == model
        drows.append((model, wr.out, dg, dlo, dhi))
    starts = [0]
    for r in drows:
        starts.append(starts[-1] + len(r[1]))
    out.append('// Payloads of models 1 and 2 and what they decode to.')
    emit(out, 'int16_t', 'kLpcDecModel', [r[0] for r in drows])
    emit(out, 'uint8_t', 'kLpcDecBytes', sum((r[1] for r in drows), []))
    emit(out, 'int', 'kLpcDecByteStart', starts)
    emit(out, 'int32_t', 'kLpcDecGains', sum((r[2] for r in drows), []))
    emit(out, 'int16_t', 'kLpcDecLower', sum((r[3] for r in drows), []))
    emit(out, 'int16_t', 'kLpcDecUpper', sum((r[4] for r in drows), []))
    out.append('constexpr int kLpcDecCases = %d;' % len(drows))
    # The scalar conversions.
    xs = [0, 1, -1, 24955, 24956, 29999, 30000, 32499, 32500, 32767, -32768, -24955, -30000]
    xs += [rng.randint(-32768, 32767) for _ in range(40)]
    emit(out, 'int16_t', 'kRcIn', xs)
    emit(out, 'int32_t', 'kLarOut', [rc2lar(v) for v in xs])
    emit(out, 'int16_t', 'kRcBack', [lar2rc(rc2lar(v)) for v in xs])
    logs = [0, 1, 2, 3, 131072, 0xFFFFFFFF, 0x80000000] + [rng.randint(0, M32) for _ in range(30)]
    emit(out, 'uint32_t', 'kLogIn', logs)
    emit(out, 'int32_t', 'kLogOut', [calc_log_n(v) for v in logs])
    exps = [0, 1, -1, 255, 256, -256, 2000, 5000, 5500, 6000, -2838, -2839, -30000, 30000, 100000, -100000]
    exps += [rng.randint(-6000, 6000) for _ in range(30)]
    emit(out, 'int32_t', 'kExpIn', exps)
    emit(out, 'int32_t', 'kExpOut', [calc_exp_n(v) for v in exps])
    out.append('')
    return out


# ---------------------------------------------------------------- spectrum
RC_BOUND = [-32768, -31441, -27566, -21458, -13612, -4663, 4663, 13612, 21458, 27566, 31441, 32767]
RC_LEVELS = [
    [-32104, -29007, -23202, -15496, -9279, -2577, 5934, 17535, 24512, 29503, 32104],
    [-32104, -29503, -23494, -15261, -7309, -1399, 6158, 16381, 24512, 29503, 32104],
    [-32104, -29503, -23157, -15186, -7347, -1359, 5829, 17535, 24512, 29503, 32104],
    [-32104, -29503, -24512, -15362, -6665, -342, 6596, 14585, 24512, 29503, 32104],
    [-32104, -29503, -24512, -15005, -6564, -106, 7123, 14920, 24512, 29503, 32104],
    [-32104, -29503, -24512, -15096, -6656, -37, 7036, 14847, 24512, 29503, 32104]]
RC_CDF = [
    [0, 2, 4, 129, 7707, 57485, 65495, 65527, 65529, 65531, 65533, 65535],
    [0, 2, 4, 7, 531, 25298, 64525, 65526, 65529, 65531, 65533, 65535],
    [0, 2, 4, 6, 620, 22898, 64843, 65527, 65529, 65531, 65533, 65535],
    [0, 2, 4, 6, 35, 10034, 60733, 65506, 65529, 65531, 65533, 65535],
    [0, 2, 4, 6, 36, 7567, 56727, 65385, 65529, 65531, 65533, 65535],
    [0, 2, 4, 6, 14, 6579, 57360, 65409, 65529, 65531, 65533, 65535]]
GAIN2_BOUND = [0, 21, 35, 59, 99, 166, 280, 475, 815, 1414, 2495, 4505, 8397, 16405, 34431,
               81359, 240497, 921600, 2147483647]
GAIN2_LEV = [128, 128, 128, 128, 128, 215, 364, 709, 1268, 1960, 3405, 6078, 11286, 17827,
             51918, 134498, 487432, 2048000]
SPEC_GAIN_CDF = [0, 2, 4, 6, 8, 10, 12, 14, 16, 1172, 11119, 29411, 51699, 64445, 65527, 65529,
            65531, 65533, 65535]
KCOS = T['TavixRtcIsacfix_kCos']


def kcos(k, n):
    return KCOS[60 * k + n]


def lcg(s):
    return (s * 196314165 + 907633515) & M32


def dither(seed, gain):
    d = [0] * 480
    if gain < 614:
        for k in range(0, 478, 3):
            seed = lcg(seed)
            a = s32(seed + (1 << 24)) >> 25
            seed = lcg(seed)
            b = ((seed + (1 << 24)) & M32) >> 25
            c = (seed >> 25) & 15
            if c < 5:
                d[k], d[k + 1], d[k + 2] = a, b, 0
            elif c <= 9:
                d[k], d[k + 1], d[k + 2] = a, 0, b
            else:
                d[k], d[k + 1], d[k + 2] = 0, a, b
        return d
    scale = 22528 - 10 * gain
    for k in range(0, 479, 2):
        seed = lcg(seed)
        a = s32(seed + (1 << 24)) >> 25
        i = (seed >> 25) & 1
        d[k + i] = s16((a * scale + 8192) >> 14)
        d[k + 1 - i] = 0
    return d


def autocorr_to_refl(R, order):
    """The signal processing library's Schur recursion (16-bit), as that
    library defines it."""
    norm = norm30(R[0])
    acf = [s16(s32(R[i] << norm) >> 16) for i in range(order + 1)]
    P = list(acf)
    W = [0] + acf[1:]
    K = []
    for n in range(1, order + 1):
        tmp = s16(abs(P[1]))
        if P[0] < abs(P[1]):
            K += [0] * (order - n + 1)
            return K
        k = 0
        if tmp != 0:
            num, den = tmp, P[0]
            for _ in range(15):
                k = s16(k << 1)
                num <<= 1
                if num >= den:
                    num -= den
                    k += 1
            if P[1] > 0:
                k = s16(-k)
        K.append(k)
        if n == order:
            return K
        P[0] = sat16(P[0] + ((P[1] * k + 16384) >> 15))
        for i in range(1, order - n + 1):
            p_new = sat16(P[i + 1] + ((W[i] * k + 16384) >> 15))
            W[i] = sat16(W[i] + ((P[i + 1] * k + 16384) >> 15))
            P[i] = p_new
    return K


def refl_to_lpc(k, order):
    a = [4096, s16(k[0] >> 3)] + [0] * (order - 1)
    anyv = [4096] + [0] * order
    for m in range(1, order):
        anyv[m + 1] = s16(k[m] >> 3)
        for i in range(m):
            anyv[i + 1] = s16(a[i + 1] + ((a[m - i] * k[m]) >> 15))
        for i in range(m + 2):
            a[i] = anyv[i]
    return a


def div_q31(num, den):
    if num == 0:
        return 0
    ln, ld = abs(num), abs(den)
    d = 0
    for _ in range(31):
        d = (d << 1) & M32
        ln <<= 1
        if ln >= ld:
            ln -= ld
            d += 1
    return s32(-d) if (num < 0) != (den < 0) else s32(d)


def inv_ar_spec(a, gain2):
    s = sum(v * v for v in a)
    s = ((s >> 6) * 65 + 32768) >> 16
    c = [sat32((s * gain2 + 256) >> 9)]
    g, rnd, sh = (gain2 >> 3, 32, 6) if gain2 > 400000 else (gain2, 256, 9)
    for k in range(1, 7):
        acc = 16384 + sum(a[n - k] * a[n] for n in range(k, 7))
        c.append(sat32(((acc >> 15) * g + rnd) >> sh))
    q = [0] * 120
    for n in range(60):
        q[n] = c[0] * 128 + sum((kcos(k, n) * c[k + 1] + 2) >> 2 for k in (1, 3, 5))
    h = norm30(c[1]) if c[1] != 0 else norm30(c[2])
    shd = 9 - h if h < 9 else 0
    for n in range(60):
        diff = sum((kcos(k, n) * (c[k + 1] >> shd) + 2) >> 2 for k in (0, 2, 4)) << shd
        q[119 - n] = q[n] - diff
        q[n] += diff
    return [sat32(v) for v in q]


def cell(v, bound, start, last):
    i = start
    if v <= bound[start]:
        i -= 1
        while i > 0 and v < bound[i]:
            i -= 1
    elif v > bound[start + 1]:
        i += 1
        while i < last and v > bound[i + 1]:
            i += 1
    return i


def encode_spec(wr, real, imag, gain):
    d = dither(wr.width, gain)
    for k in range(0, 480, 4):
        x = [real[k // 2], imag[k // 2], real[k // 2 + 1], imag[k // 2 + 1]]
        for j in range(4):
            v = max(-32639, min(32639, x[j]))
            d[k + j] = ((v + d[k + j] + 64) & ~127) - d[k + j]
    p = [sum(d[4 * m + j] ** 2 for j in range(4)) >> 2 for m in range(120)]
    sums = [(p[n] + p[119 - n] + 16) >> 5 for n in range(60)]
    diffs = [(p[n] - p[119 - n] + 16) >> 5 for n in range(60)]
    r = [2 + sum(sums)]
    for k in range(6):
        src = sums if k & 1 else diffs
        r.append(sum((kcos(k, n) * src[n] + 256) >> 9 for n in range(60)))
    r = [sat32(v) for v in r]
    l = norm30(r[0]) - 18
    r = [sat32(v << l) if l > 0 else v >> -l for v in r]
    rc = autocorr_to_refl(r, 6)
    rc_index = [cell(v, RC_BOUND, 5, 10) for v in rc]
    rcq = [RC_LEVELS[k][rc_index[k]] for k in range(6)]
    for k in range(6):
        wr.hist(rc_index[k], RC_CDF[k])
    a = refl_to_lpc(rcq, 6)
    e = 0
    for j in range(7):
        for n in range(7):
            e += (a[j] * ((r[abs(j - n)] * a[n] + 256) >> 9) + 4) >> 3
    if l > 0:
        e >>= l
    elif e > 0:
        e = 0x7FFFFFFF if e >= (1 << 40) else e << -l
    energy = 0x7FFFFFFF if (e < 0 or e > 0x7FFFFFFF) else e
    gain2 = div_q31(120, energy) if energy > 131072 else 120
    gi = cell(gain2, GAIN2_BOUND, 11, 17)
    gain2 = GAIN2_LEV[gi]
    wr.hist(gi, SPEC_GAIN_CDF)
    curve = inv_ar_spec(a, gain2)
    env = isqrt_newton(curve)
    coded = encode_logistic(wr, d, env)
    return rc_index, gi, coded


def decode_spec(rd, gain):
    d = dither(rd.width, gain)
    rc = [RC_LEVELS[k][rd.one_step(RC_CDF[k], 5)] for k in range(6)]
    a = refl_to_lpc(rc, 6)
    gain2 = GAIN2_LEV[rd.one_step(SPEC_GAIN_CDF, 11)]
    curve = inv_ar_spec(a, gain2)
    vals = decode_logistic(rd, d, curve)
    num, add = (30720, 2195456) if gain <= 614 else (36864, 2654208)
    real, imag = [0] * 240, [0] * 240
    for g in range(120):
        den = max(1, min(32767, (curve[g] + add) >> 16))
        f = s16(int(num / den))
        outs = [sat16((vals[4 * g + j] * f + 512) >> 10) for j in range(4)]
        real[2 * g], imag[2 * g], real[2 * g + 1], imag[2 * g + 1] = outs
    return real, imag, rd.count()


def spectrum_vectors(rng):
    import math
    out = ['// Spectrum coding: per case average pitch gain (Q12), 240 real and 240',
           '// imaginary values (Q7) and a prefix of symbols (so the dither seed varies);',
           '// RC and gain indices, the coded values, the bytes, decoded values and count.']
    gains_, prefix_, real_, imag_, rci_, gi_, coded_, bytes_, bstart, dre_, dim_, cnt_ = \
        [], [], [], [], [], [], [], [], [0], [], [], []
    cases = [0, 613, 614, 615, 2000, 4000, 300, 1000, 3000, 100]
    for c, gain in enumerate(cases):
        amp = [3000, 800, 6000, 200, 20000, 1500, 40, 0, 32767, 1200][c]
        tilt = rng.uniform(0.0, 0.02)
        real = [max(-32768, min(32767, int(rng.gauss(0, amp * math.exp(-tilt * k) + 1)))) for k in range(240)]
        imag = [max(-32768, min(32767, int(rng.gauss(0, amp * math.exp(-tilt * k) + 1)))) for k in range(240)]
        if amp == 0:
            real, imag = [0] * 240, [0] * 240
        wr = Writer()
        n_prefix = rng.randint(0, 5)
        pre = [rng.randint(0, 23) for _ in range(n_prefix)]
        for v in pre:
            wr.hist(v, BW_CDF)
        try:
            rci, gi, coded = encode_spec(wr, real, imag, gain)
            wr.terminate()
        except Refused:
            continue
        rd = Reader(wr.out)
        for v in pre:
            assert rd.one_step(BW_CDF, 7) == v
        dre, dim, count = decode_spec(rd, gain)
        gains_.append(gain)
        prefix_ += pre + [-1] * (5 - n_prefix)
        real_ += real
        imag_ += imag
        rci_ += rci
        gi_.append(gi)
        coded_ += coded
        bytes_ += wr.out
        bstart.append(len(bytes_))
        dre_ += dre
        dim_ += dim
        cnt_.append(count)
    emit(out, 'int16_t', 'kSpectrumGain', gains_)
    emit(out, 'int16_t', 'kSpectrumPrefix', prefix_)
    emit(out, 'int16_t', 'kSpectrumInReal', real_)
    emit(out, 'int16_t', 'kSpectrumInImag', imag_)
    emit(out, 'int16_t', 'kSpectrumRcIndex', rci_)
    emit(out, 'int16_t', 'kSpectrumGainIndex', gi_)
    emit(out, 'int16_t', 'kSpectrumCoded', coded_)
    emit(out, 'uint8_t', 'kSpectrumBytes', bytes_)
    emit(out, 'int', 'kSpectrumByteStart', bstart)
    emit(out, 'int16_t', 'kSpectrumOutReal', dre_)
    emit(out, 'int16_t', 'kSpectrumOutImag', dim_)
    emit(out, 'int', 'kSpectrumCount', cnt_)
    out.append('constexpr int kSpectrumCases = %d;' % len(gains_))
    seeds = [0, 1, 0xFFFFFFFF, 0x12345678, 0x80000000]
    ds = []
    for sd in seeds:
        for g in (0, 613, 614, 2000):
            ds += dither(sd, g)
    emit(out, 'uint32_t', 'kDitherSeed', seeds)
    emit(out, 'int16_t', 'kDither', ds)
    out.append('')
    return out


# ---------------------------------------------------------------- masking
# The signal processing library's Levinson recursion and step-down, mirrored
# as that library defines them (the documents name them only).
def split_hi_low(v):
    v = s32(v)
    hi = s16(v >> 16)
    low = s16(s32(v - s32(hi << 16)) >> 1)
    return hi, low


def join_hi_low(hi, low):
    return s32(s32(hi << 16) + low * 2)


def div_w32_hi_low(num, den_hi, den_low):
    approx = s16(div_w32_w16(0x1FFFFFFF, den_hi))
    t = s32(s32(den_hi * approx * 2) + ((den_low * approx) >> 15) * 2)
    t = s32(0x7FFFFFFF - t)
    hi, low = split_hi_low(t)
    t = s32(s32(hi * approx + ((low * approx) >> 15)) * 2)
    hi, low = split_hi_low(t)
    nh, nl = split_hi_low(num)
    r = s32(nh * hi + ((nh * low) >> 15))
    r = s32(r + ((nl * hi) >> 15))
    return s32(r << 3)


def levinson(R, order, limit, q11):
    """Returns (status, A or None): status 1 stable, i >= 2 the failed step."""
    norm = norm30(R[0])
    Rh, Rl = [0] * (order + 1), [0] * (order + 1)
    for i in range(order, -1, -1):
        Rh[i], Rl[i] = split_hi_low(s32(R[i] << norm))
    t1 = join_hi_low(Rh[1], Rl[1])
    t3 = div_w32_hi_low(abs_wrap(t1), Rh[0], Rl[0])
    if t1 > 0:
        t3 = s32(-t3)
    kh, kl = split_hi_low(t3)
    Ah, Al = [0] * (order + 1), [0] * (order + 1)
    Ah[1], Al[1] = split_hi_low(t3 >> 4)

    def one_minus_k2(kh, kl):
        k2 = s32(s32(((kh * kl) >> 14) + kh * kh) * 2)
        k2 = abs_wrap(k2)
        return s32(0x7FFFFFFF - k2)

    def mul_hi_low(ah, al, bh, bl):
        p = s32(ah * bh + ((ah * bl) >> 15))
        p = s32(p + ((al * bh) >> 15))
        return s32(p * 2)
    th, tl = split_hi_low(one_minus_k2(kh, kl))
    t1 = mul_hi_low(Rh[0], Rl[0], th, tl)
    aexp = norm30(t1)
    alh, all_ = split_hi_low(s32(t1 << aexp))
    for i in range(2, order + 1):
        t1 = 0
        for j in range(1, i):
            t1 = s32(t1 + s32(Rh[j] * Ah[i - j] * 2))
            t1 = s32(t1 + s32((((Rh[j] * Al[i - j]) >> 15) + ((Rl[j] * Ah[i - j]) >> 15)) * 2))
        t1 = s32(t1 << 4)
        t1 = s32(t1 + join_hi_low(Rh[i], Rl[i]))
        t3 = div_w32_hi_low(abs_wrap(t1), alh, all_)
        if t1 > 0:
            t3 = s32(-t3)
        norm = norm30(t3)
        if aexp <= norm or t3 == 0:
            t3 = s32(t3 << aexp)
        else:
            t3 = 0x7FFFFFFF if t3 > 0 else -(1 << 31)
        kh, kl = split_hi_low(t3)
        if abs(kh) > limit:
            return i, None
        Uh, Ul = [0] * (order + 1), [0] * (order + 1)
        for j in range(1, i):
            a = join_hi_low(Ah[j], Al[j])
            pp = s32(kh * Ah[i - j] + ((kh * Al[i - j]) >> 15))
            pp = s32(pp + ((kl * Ah[i - j]) >> 15))
            a = s32(a + s32(pp * 2))
            Uh[j], Ul[j] = split_hi_low(a)
        Uh[i], Ul[i] = split_hi_low(t3 >> 4)
        th, tl = split_hi_low(one_minus_k2(kh, kl))
        t1 = mul_hi_low(alh, all_, th, tl)
        norm = norm30(t1)
        alh, all_ = split_hi_low(s32(t1 << norm))
        aexp = aexp + norm
        for j in range(1, i + 1):
            Ah[j], Al[j] = Uh[j], Ul[j]
    A = [2048 if q11 else 4096]
    for i in range(1, order + 1):
        a = join_hi_low(Ah[i], Al[i])
        if not q11:
            a = s32(a << 1)
        A.append(s16(s32(a + 32768) >> 16))
    return 1, A


def abs_wrap(v):
    return s32(-v) if v < 0 else v


def step_down(a, order, first_shift, clamp, scale):
    a = list(a)
    k = [0] * order
    k[order - 1] = s16(a[order] << first_shift)
    for m in range(order - 1, 0, -1):
        inv = s16((0x3FFFFFFF - k[m] * k[m]) >> 15)
        tmp = [0] * (m + 1)
        for j in range(1, m + 1):
            num = s32(s32(a[j] << 16) - s32(k[m] * a[m - j + 1] * 2))
            tmp[j] = div_w32_w16(num, inv)
        for j in range(1, m):
            a[j] = s16(tmp[j] >> 1)
        nxt = max(-clamp, min(clamp, tmp[m]))
        k[m - 1] = s16(nxt * scale)
    return k


WINDOW = T['TavixRtcIsacfix_kWindowAutocorr']
POLY_LO = [29491, 26542, 23888, 21499, 19349, 17414, 15673, 14106, 12695, 11425, 10283, 9255]
POLY_HI = [26214, 20972, 16777, 13422, 10737, 8590]


def shift(x, sft):
    if sft >= 0:
        return 0 if sft > 31 else s32(x << sft)
    return (-1 if x < 0 else 0) if -sft > 31 else x >> -sft


def log2q8(x):
    x &= M32
    if x == 0:
        return 0
    z = 32 - x.bit_length()
    return ((31 - z) << 8) | ((((x << z) & M32) >> 23) & 255)


def exp2q14neg(t):
    return shift((t & 1023) | 1024, 4 + (t >> 10))


def autocorr(x, order):
    e = sum(v * v for v in x)
    top = (e >> 31) & M32
    sc = 0 if top == 0 else top.bit_length()
    r = [e >> sc] + [sum(x[j] * x[j + i] for j in range(len(x) - i)) >> sc for i in range(1, order + 1)]
    return [s32(v) for v in r], sc


def residual_energy(order, q_r, q_a, a, r):
    total = 0
    sh = 0
    lim = (1 << 63) - 1
    for i in range(order + 1):
        for j in range(i, order + 1):
            aa = a[j] * a[j - i]
            if i > 0:
                aa = s32(aa * 2)
            term = (aa * r[i]) >> sh
            if (term > 0 and total > lim - term) or (term < 0 and total < -lim - 1 - term):
                total >>= 1
                term >>= 1
                sh += 1
            total += term
    upper = s32(total >> 32)
    lower = total & M32
    if upper != 0 or total < 0:
        n = 32 - norm30(upper)
        res = s32(total >> n)
    elif lower & 0x80000000:
        n = 1
        res = lower >> 1
    else:
        z = norm30(s32(lower)) if lower else 0
        n = -z
        res = s32(lower << z)
    return res, q_r + 2 * q_a - sh - n


def get_vars(lower, gains, old_energy):
    e = [sum(lower[i] * lower[i] for i in range(12 + 60 * q, 72 + 60 * q)) & M32 for q in range(4)]
    l = [log2q8(v) for v in e]
    l_old = log2q8(old_energy)
    p = s16(sum(gains))
    p3 = (p * p) >> 11
    p3 = (p * p3) >> 13
    p3 = (p3 * -51200) >> 16
    t = (p3 * 94552 + 32768) >> 16
    energy = -exp2q14neg(t) if t < 0 else -16384
    c = abs(l[3] - l[2]) + abs(l[2] - l[1]) + abs(l[1] - l[0]) + abs(l[0] - l_old)
    c2 = min(32767, ((c * 225472) >> 16) + 2926)
    num = s32(energy << 8)
    d = abs(num) // c2
    d = s16(-d if num < 0 else d)
    u = (d * 94552 + 32768) >> 16
    v = 16384 if u >= 0 else exp2q14neg(u)
    return s16(v - 1), e[3]


class Masking:
    def __init__(self):
        self.lo = [0] * 256
        self.hi = [0] * 256
        self.corr_lo, self.corr_hi = [0] * 13, [0] * 7
        self.q_lo, self.q_hi = [0] * 13, [0] * 7
        self.old_energy = 10


def smooth(c, memory, domain, q):
    new_domain, rescaled = 0, False
    for n in range(len(c)):
        m = memory[n]
        cur = c[n]
        d = q
        if m == 0:
            t = cur
        else:
            h = norm30(m)
            sft = q - domain[n]
            if sft <= h:
                t = s32(m15(328, shift(m, sft)) + cur)
            elif sft - h <= 6:
                t = s32(m15(328 << (sft - h), s32(m << h)) + cur)
            else:
                cur = c[n] >> (sft - h - 6)
                t = s32(m15(20992, s32(m << h)) + cur)
                new_domain = q - (sft - h - 6)
                rescaled = True
                d = new_domain
        memory[n] = t
        domain[n] = d
        c[n] = s32(m15(324, t) + m15(32440, cur))
    if rescaled:
        for n in range(len(c)):
            if domain[n] != new_domain:
                c[n] = shift(c[n], new_domain - domain[n])
        q = new_domain
    return q


def band_gain(e, q, numerator, var_scale):
    if q & 1:
        e >>= 1
        q -= 1
    if e <= 0:
        return 100
    root = spl_sqrt(e)
    h = q >> 1
    den = s32(root + shift(var_scale >> 1, h - 14))
    if den <= 0:
        return 100
    f = 16 - norm30(den)
    den16 = s16(shift(den, -f))
    if den16 <= 0:
        return 100
    return shift(div_w32_w16(numerator, den16), h - f - 7)


def exp2q10(t):
    return s16(shift(1024 + (t & 1023), t >> 10))


def get_lpc_coef(lower_la, upper_la, st, s2nr, gains):
    var_scale, st.old_energy = get_vars(lower_la, gains, st.old_energy)
    t = (s2nr * 172) >> 10
    q = s16((exp2q10(t) * 285) >> 10)
    numerator = q * var_scale
    aa = ((((var_scale >> 1) + 8192) * 22938) + 32768) >> 16
    lo_f = ((aa * aa) >> 16) + 4096
    hi_f = (((aa >> 1) + 8192) ** 2) >> 14
    st.lo[232:256] = lower_la[0:24]
    out_gains, out_lo, out_hi = [], [], []
    for k in range(6):
        st.lo = st.lo[40:] + lower_la[24 + 40 * k:64 + 40 * k]
        st.hi = st.hi[40:] + upper_la[40 * k:40 * k + 40]
        wlo = [s16((st.lo[i] * WINDOW[i]) >> 15) for i in range(256)]
        whi = [s16((st.hi[i] * WINDOW[i]) >> 15) for i in range(256)]
        cl, sc = autocorr(wlo, 13)
        nz = norm30(cl[0])
        ql = 12 - sc + nz
        cl = [s32(v << nz) for v in cl]
        cu, sc = autocorr(whi, 6)
        nz = norm30(cu[0])
        qh = 12 - sc + nz
        cu = [s32(v << nz) for v in cu]
        c2 = [s32((m16(lo_f, cl[0]) >> 1) - (m16(aa, cl[1]) >> 2))]
        for n in range(1, 13):
            c2.append(s32((m16(lo_f, cl[n]) >> 1) - (m16(aa, s32((cl[n - 1] >> 1) + (cl[n + 1] >> 1))) >> 2)))
        ql -= 5
        cu = [m16(hi_f, v) for v in cu]
        qh -= 4
        c2[0] = s32(c2[0] + shift(1, ql - 20))
        cu[0] = s32(cu[0] + shift(1, qh - 20))
        c2 = [v >> 1 for v in c2]
        cu = [v >> 1 for v in cu]
        ql -= 1
        qh -= 1
        ql = smooth(c2, st.corr_lo, st.q_lo, ql)
        qh = smooth(cu, st.corr_hi, st.q_hi, qh)
        status, a = levinson(c2, 12, 32740, True)
        if status != 1:
            status, a8 = levinson(c2, 8, 32740, True)
            a = (a8 if status == 1 else [2048] + [0] * 8) + [0] * 4
        status, b = levinson(cu, 6, 32750, False)
        if status != 1:
            b = [4096] + [0] * 6
        a = [a[0]] + [s16((a[n] * POLY_LO[n - 1] + 16384) >> 15) for n in range(1, 13)]
        b = [b[0]] + [s16((b[n] * POLY_HI[n - 1] + 16384) >> 15) for n in range(1, 7)]
        nz = norm30(c2[0])
        c2 = [s32(v << nz) for v in c2]
        ql += nz
        e, qe = residual_energy(12, ql, 11, a, c2)
        out_lo += step_down(a, 12, 4, 4092, 8)
        gl = band_gain(e, qe, numerator, var_scale)
        e, qe = residual_energy(6, qh, 12, b, cu)
        out_hi += step_down(b, 6, 3, 8191, 4)
        gh = band_gain(e, qe, numerator, var_scale)
        out_gains += [gl, gh]
    return out_gains, out_lo, out_hi


def masking_vectors(rng):
    import math
    out = ['// Masking model: blocks of lower (264) and upper (240) band in sequence with',
           '// s2nr and pitch gains; 12 gains, 72 lower and 36 upper coefficients each.']
    st = Masking()
    lows, ups, s2nrs, pgs, gains_, los_, his_ = [], [], [], [], [], [], []
    for blk in range(8):
        amp = [3000, 8000, 200, 0, 20000, 32767, 500, 5000][blk]
        f0 = rng.uniform(0.02, 0.2)
        lo = [int(amp * math.sin(f0 * (264 * blk + i)) * (0.6 + 0.4 * math.sin(0.01 * i)) + rng.gauss(0, amp / 20 + 1))
              for i in range(264)]
        hi = [int(rng.gauss(0, amp / 6 + 1)) for _ in range(240)]
        lo = [max(-32768, min(32767, v)) for v in lo]
        hi = [max(-32768, min(32767, v)) for v in hi]
        if amp == 0:
            lo, hi = [0] * 264, [0] * 240
        s2nr = rng.choice([-6875, -2000, 0, 3000, 9000])
        pg = [rng.randint(0, 4000) for _ in range(4)]
        g, l, h = get_lpc_coef(lo, hi, st, s2nr, pg)
        lows += lo
        ups += hi
        s2nrs.append(s2nr)
        pgs += pg
        gains_ += g
        los_ += l
        his_ += h
    emit(out, 'int16_t', 'kMaskLower', lows)
    emit(out, 'int16_t', 'kMaskUpper', ups)
    emit(out, 'int16_t', 'kMaskS2nr', s2nrs)
    emit(out, 'int16_t', 'kMaskPitchGains', pgs)
    emit(out, 'int32_t', 'kMaskGains', gains_)
    emit(out, 'int16_t', 'kMaskLowerRc', los_)
    emit(out, 'int16_t', 'kMaskUpperRc', his_)
    out.append('constexpr int kMaskBlocks = %d;' % len(s2nrs))
    full = [-32768] * 256
    r, sc = autocorr(full, 13)
    out.append('constexpr int kAutocorrFullScaleScale = %d;' % sc)
    out.append('constexpr int32_t kAutocorrFullScaleR0 = %d;' % r[0])
    out.append('')
    return out


# ---------------------------------------------------------------- pitch
INTRP = [[-367, 1090, -2706, 9945, 10596, -3318, 1626, -781, 287],
         [-325, 953, -2292, 7301, 12963, -3320, 1570, -743, 271],
         [-240, 693, -1622, 4634, 14809, -2782, 1262, -587, 212],
         [-125, 358, -817, 2144, 15982, -1668, 721, -329, 118],
         [0, 0, -1, 1, 16380, 1, -1, 0, 0],
         [118, -329, 721, -1668, 15982, 2144, -817, 358, -125],
         [212, -587, 1262, -2782, 14809, 4634, -1622, 693, -240],
         [271, -743, 1570, -3320, 12963, 7301, -2292, 953, -325]]
DAMP = [-2294, 8192, 20972, 8192, -2294]
LOG_LAG_WIN = [-594, -256, -7]


def get_scaling_square(v, times):
    """The library's scaling of a sum of squares (as it defines it)."""
    smax = max(abs(x) for x in v)
    if smax == 0:
        return 0
    t = norm30(s32(smax * smax))
    nbits = times.bit_length()
    return 0 if t > nbits else nbits - t


class PitchFilterState:
    def __init__(self):
        self.history = [0] * 190
        self.damper = [0] * 5
        self.old_lag = 6400
        self.old_gain = 0


class PitchAnalysisState:
    def __init__(self):
        self.dec_buffer = [0] * 72
        self.dec_state = [0] * 5
        self.input_buffer = [0] * 24
        self.gain_filter = PitchFilterState()
        self.pre_filter = PitchFilterState()


def allpass_dec(buf, start, factors, n, states, si):
    for j in range(2):
        f = factors[j]
        st = states[si + j]
        for k in range(start, start + n, 2):
            x = buf[k]
            a = m16(x, f)
            b = sat32(st + s32(a << 1))
            st = sat32(s32(x << 16) + s32(m16(b >> 16, -f) << 1))
            buf[k] = b >> 16
        states[si + j] = st


def decimate(inp, state):
    n = len(inp)
    d = [state[4] >> 16] + list(inp[:n - 1])
    state[4] = s32(inp[n - 1] << 16)
    allpass_dec(d, 1, [1137, 12537], n - 1, state, 0)
    allpass_dec(d, 0, [5059, 24379], n, state, 2)
    return [sat16(d[2 * k] + d[2 * k + 1]) for k in range(n // 2)]


def pcorr(v):
    sc = get_scaling_square(v[:60], 60)
    e = 1
    for n in range(60):
        e = s32(e + ((v[n] * v[n]) >> sc))
    out = [0] * 65
    for k in range(65):
        if k > 0:
            e = s32(e + ((v[k + 59] ** 2) >> sc))
            e = s32(e - ((v[k - 1] ** 2) >> sc))
        c = 0
        for n in range(60):
            c = s32(c + ((v[72 + n] * v[k + n]) >> sc))
        r = 0
        if c > 0:
            l = log2q8(c)
            h = log2q8(e) >> 1
            r = l - h if l > h + 256 else 256
        out[64 - k] = r
    return out


def exp2q10_16(t):
    t = s16(t)
    m = 1024 | (t & 1023)
    sft = -(t >> 10)
    if sft > 0:
        return s16(0 if sft > 31 else m >> sft)
    return s16(m << min(31, -sft))


def find_peaks(p, threshold):
    pos, val = [0] * 4, [-100] * 4
    peaks = 0
    for k in range(1, 66):
        if not (p[k] > threshold and p[k] >= p[k - 1] and p[k] > p[k + 1]):
            continue
        peaks += 1
        if p[k] <= val[3]:
            continue
        at = 3
        while at > 0 and p[k] > val[at - 1]:
            at -= 1
        pos.insert(at, k)
        val.insert(at, p[k])
        pos, val = pos[:4], val[:4]
    return peaks, pos


def best_candidate(p, pos, peaks, factor):
    best_score, best_y = 0, 0
    for i in range(min(peaks, 4)):
        k = pos[i]
        if k == 0:
            continue
        x = k << 8
        y, fy = x, p[k]
        if p[k - 1] > 0 and p[k + 1] > 0:
            nm = p[k - 1] - p[k + 1]
            dn = 2 * ((p[k - 1] - p[k]) - (p[k] - p[k + 1]))
            u = div_q31(abs(nm), abs(dn)) >> 23
            if (nm < 0) != (dn < 0):
                u = -u
            u = s16(u)
            y = x + u
            q = s16(u * u) >> 2
            r = s16(u << 6)
            fy = s32(s32(m15(s16(q - r), p[k - 1]) + m14(s16(16384 - q), p[k])) + m15(s16(q + r), p[k + 1]))
        score = fy + ((s16(log2q8(y) - 2048) * factor) >> 8) + 256
        if score > best_score:
            best_score, best_y = score, y
    return best_y


def filter_ar_q12(b, start, n):
    a = [4096, -3072, 1024]
    for i in range(start, start + n):
        acc = 0
        for j in (2, 1):
            acc = s32(acc + a[j] * b[i - j])
        acc = s32(a[0] * b[i] - acc)
        acc = max(-134217728, min(134215679, acc))
        b[i] = s16((acc + 2048) >> 12)


def initial_pitch(inp, st):
    b = list(st.dec_buffer) + decimate(inp, st.dec_state)
    filter_ar_q12(b, 72, 120)
    st.dec_buffer = b[120:192]
    c1, c2 = pcorr(b), pcorr(b[60:])
    p1 = [0] + c1 + [0]
    p2 = [0] + c2 + [0]
    L, G = st.gain_filter.old_lag, st.gain_filter.old_gain
    gb = min(((G * G) & M32) >> 10, 3276)
    old_log = log2q8(2 * L) - 2304
    for k in range(1, 66):
        if p1[k] <= 0:
            continue
        t = s16(log2q8(k + 7) - old_log)
        t2 = (t * t) >> 6
        t3 = (t2 * 177) >> 8
        e = exp2q10_16(-t3)
        w = s16(1024 + ((e * gb) >> 13))
        p1[k] += log2q8(w & 0xFFFF) - 2560
    for i in range(3):
        for p in (p1, p2):
            p[i + 1] += LOG_LAG_WIN[i]
            p[65 - i] += LOG_LAG_WIN[i]
    p1[0] = p1[66] = p2[0] = p2[66] = 0
    m = 0
    for k in range(1, 66):
        m = max(m, p1[k], p2[k] - 4)
    threshold = m - 1000
    peaks, pos = find_peaks(p1, threshold)
    y = best_candidate(p1, pos, peaks, -42)
    l1 = 2 * y + 3584 if peaks > 0 else 2 * L
    r = ((l1 - 5120) >> 1) + 768
    for k in range(1, 66):
        bb = s16(256 * k - r)
        cc = ((bb * bb) >> 8) + (r >> 1)
        p2[k] += (log2q8(128 * k) - log2q8(cc)) >> 1
    peaks, pos = find_peaks(p2, threshold)
    y = best_candidate(p2, pos, peaks, -82)
    l2 = 2 * y + 3584 if peaks > 0 else l1
    return [s16(l1 >> 1)] * 2 + [s16(l2 >> 1)] * 2


def lag_row(c):
    i = (c + 64) >> 7
    f = ((((c + 64) & ~127) - c) >> 4) + 4
    if f == 8:
        f = 0
    return max(7, min(186, i)), f


def outside(lag, c):
    return ((lag * 3) >> 1) < c or lag > ((c * 3) >> 1)


def pitch_gains(inp, st, lags):
    buf = list(st.history) + [0] * 240
    c = st.old_lag
    if outside(lags[0], c):
        c = lags[0]
    pos, n, sc = 190, 0, 0
    gains = []
    for k in range(4):
        step = s16((s16(lags[k] - c) * 6553 + 16384) >> 15)
        cs, es = 1, 1
        for seg in range(5):
            c = s16(c + step)
            i, f = lag_row(c)
            row = INTRP[f]
            for j in range(12):
                v = 0
                for mm in range(9):
                    v = s32(v + row[mm] * buf[pos - i - 4 + mm])
                buf[pos] = inp[n]
                t2 = m14(inp[n], v)
                t16 = s16(s32(v + 8192) >> 14)
                e = (t16 * t16) & M32
                if t2 > 1073700000 or cs > 1073700000 or e > 1073700000 or es > 1073700000:
                    sc = min(31, sc + 1)
                    cs >>= 1
                    es >>= 1
                cs = s32(cs + (t2 >> sc))
                es = s32(es + s32(e >> sc))
                pos += 1
                n += 1
        g = div_q31(cs, es) >> 20 if cs < es else 4096
        gains.append(max(0, min(1843, g)))
        c = lags[k]
    st.history = buf[240:430]
    st.old_lag = lags[3]
    st.old_gain = gains[3]
    return gains


def pitch_filter(inp, st, lags, gains, mode):
    sign = -1 if mode == 4 else 1
    gains = list(gains)
    if mode == 4:
        gains = [s16((g * 21299) >> 14) for g in gains]
    buf = list(st.history) + [0] * 264
    damper = list(st.damper)
    out = [0] * len(inp)
    qpos = [0]

    def core(count, gain, i, row):
        for _ in range(count):
            q = qpos[0]
            v = 0
            for mm in range(9):
                v = s32(v + row[mm] * buf[188 - i + q + mm])
            v = max(-536879104, min(536862719, v))
            t = s16((v + 8192) >> 14)
            damper[1:5] = damper[0:4]
            damper[0] = s16((t * gain + 2048) >> 12)
            d = sum(DAMP[mm] * damper[mm] for mm in range(5))
            d = max(-1073758208, min(1073725439, d))
            y = (d + 16384) >> 15
            out[q] = sat16(inp[q] - sign * y)
            buf[190 + q] = sat16(inp[q] + out[q])
            qpos[0] += 1
    c, g = st.old_lag, st.old_gain
    if outside(lags[0], c):
        c, g = lags[0], gains[0]
    i = f = 0
    seg_gain = g
    for k in range(4):
        step = s16((s16(lags[k] - c) * 6553 + 16384) >> 15)
        gstep = s16((s16(gains[k] - g) * 13106) >> 16)
        for seg in range(5):
            g = s16(g + gstep)
            c = s16(c + step)
            i, f = lag_row(c)
            seg_gain = g
            core(12, g, i, INTRP[f])
        c, g = lags[k], gains[k]
    st.history = buf[240:430]
    st.damper = list(damper)
    st.old_lag = lags[3]
    st.old_gain = gains[3]
    if mode == 2:
        core(24, seg_gain, i, INTRP[f])
    return out, gains


def pitch_analysis(inp, st):
    lags = initial_pitch(inp, st)
    gains = pitch_gains(inp, st.gain_filter, lags)
    x = list(st.input_buffer) + list(inp)
    out, _ = pitch_filter(x, st.pre_filter, lags, gains, 2)
    st.input_buffer = list(inp[216:240])
    return lags, gains, out


def pitch_filter_vectors(rng):
    import math
    out = ['// Pitch analysis over a sequence of blocks (240 samples each): lags (Q7),',
           '// gains (Q12) and the 264 look-ahead pre-filtered samples; then the pre- and',
           '// post-filter over given lags and gains in sequence.']
    st = PitchAnalysisState()
    ins, lags_, gains_, outs = [], [], [], []
    period = 60.0
    for blk in range(10):
        amp = [6000, 6000, 9000, 0, 300, 12000, 20000, 4000, 32767, 7000][blk]
        if blk == 6:
            period = 25.0
        blkin = []
        for k in range(240):
            n = 240 * blk + k
            ph = (n % period) / period
            v = amp * (math.exp(-6 * ph) - 0.3) + rng.gauss(0, amp / 30 + 1)
            if blk == 4:
                v = rng.gauss(0, 300)
            blkin.append(max(-32768, min(32767, int(v))))
        period *= 1.03
        lg, gn, o = pitch_analysis(blkin, st)
        ins += blkin
        lags_ += lg
        gains_ += gn
        outs += o
    emit(out, 'int16_t', 'kPitchIn', ins)
    emit(out, 'int16_t', 'kPitchLags', lags_)
    emit(out, 'int16_t', 'kPitchGainsEst', gains_)
    emit(out, 'int16_t', 'kPitchAnalysisOut', outs)
    out.append('constexpr int kPitchBlocks = %d;' % (len(ins) // 240))
    pre, post = PitchFilterState(), PitchFilterState()
    fin, flags, fgains, fpre, fpost, fpostgains = [], [], [], [], [], []
    for blk in range(6):
        x = [max(-32768, min(32767, int(rng.gauss(0, [3000, 8000, 100, 30000, 2000, 5000][blk])))) for _ in range(240)]
        base = rng.randint(20 * 128, 140 * 128)
        lg = [max(1280, min(20480, base + rng.randint(-400, 400))) for _ in range(4)]
        if blk == 2:
            lg = [64 * 41] * 4  # half-way fraction: row 0, integer lag unchanged
        gn = [rng.randint(0, 3500) for _ in range(4)]
        y, _ = pitch_filter(x, pre, lg, gn, 1)
        z, g4 = pitch_filter(y, post, lg, gn, 4)
        fin += x
        flags += lg
        fgains += gn
        fpre += y
        fpost += z
        fpostgains += g4
    emit(out, 'int16_t', 'kFiltIn', fin)
    emit(out, 'int16_t', 'kFiltLags', flags)
    emit(out, 'int16_t', 'kFiltGains', fgains)
    emit(out, 'int16_t', 'kFiltPre', fpre)
    emit(out, 'int16_t', 'kFiltPost', fpost)
    emit(out, 'int16_t', 'kFiltPostGains', fpostgains)
    out.append('constexpr int kFiltBlocks = %d;' % (len(fin) // 240))
    out.append('')
    return out


# ---------------------------------------------------------------- estimator
QRATE = [10000, 11115, 12355, 13733, 15265, 16967, 18860, 20963, 23301, 25900, 28789, 32000]
QRATE01 = [int(0.1 * r * 65536 + 0.5) for r in QRATE]


class Bwe:
    def __init__(self):
        self.prev_frame = 60
        self.prev_num = 0
        self.prev_send = 0
        self.prev_arrival = 0
        self.prev_rate = 1
        self.last_update = 0
        self.last_reduction = 0
        self.count = -9
        self.bottleneck = 20000
        self.inv = 43531
        self.avg = 789312
        self.avg_sent = 2560000
        self.jitter = 327680
        self.st = 0
        self.st_abs = 40960
        self.max_delay = 10 << 15
        self.mdas = 5120
        self.send_avg = 2560000
        self.send_mda = 5120
        self.packets = 0
        self.hs_recv = 0
        self.hs_recv_count = 0
        self.wait = 0
        self.wait_start = 0
        self.hs_send_count = 0
        self.hs_send = 0
        self.constants(60)

    def constants(self, f):
        if f == 60:
            self.hdr, self.inv_min, self.inv_max = 4666, 73213, 29284
        else:
            self.hdr, self.inv_min, self.inv_max = 9333, 55539, 25978

    def rec(self, index):
        if index < 0 or index > 23:
            return -6240
        if index > 11:
            self.send_mda = (461 * self.send_mda + 652800) >> 9
            index -= 12
        else:
            self.send_mda = (461 * self.send_mda + 130560) >> 9
        sm = (QRATE[index] * 6528 + 461 * self.send_avg) & M32
        self.send_avg = sm >> 9
        if not self.hs_send:
            if sm >= 0x6D610000:
                self.hs_send_count += 1
                if self.hs_send_count >= 66:
                    self.hs_send = 1
            else:
                self.hs_send_count = 0
        return 0

    def update(self, num, f, S, T, B, index):
        r = self.rec(s16(index))
        if r < 0:
            return r
        if f != self.prev_frame and self.count > 0:
            self.constants(f)
            self.count = 10
            self.inv = (1 << 30) // (self.hdr + self.bottleneck)
        b = B & 0xFFFF
        rate = (self.hdr + ((((b * 8738000) & M32) >> 16) if f == 60 else (((b * 4369000) & M32) >> 14))) & 0xFFFF
        if self.prev_arrival > T:
            self.prev_arrival = T
            self.last_update = T
            self.last_reduction = (T + 48000) & M32
            self.packets = 0
            self.prev_frame = f
            self.prev_rate = rate
            self.prev_num = num
            return 0
        self.packets += 1
        immediate, corr = False, 819
        if self.count <= 0:
            self.last_update = T
            self.last_reduction = (T + 48000) & M32
            self.packets = 0
            self.count += 1
        else:
            if self.wait and ((T - self.wait_start) & M32) >= 24001:
                self.wait = 0
            ds = s32(S - self.prev_send)
            if ds > 32 * f:
                self.last_reduction = (T + 48000) & M32
                self.last_update = T
                self.packets = 0
            elif ((T - self.last_update) & M32) >= 48001:
                expected = s16(((T - self.last_update) & M32) // (16 * f))
                if self.packets * 1024 > expected * 922:
                    t = min((T - self.last_reduction) & M32, 208000)
                    fac = (0x1000000 + 76 * t) >> 11
                    self.inv = (fac * self.inv) >> 13
                    self.last_reduction = T
                else:
                    self.last_reduction = (T + 48000) & M32
                    self.last_update = T
                    self.packets = 0
            if num == self.prev_num + 1:
                a = s32(T - self.prev_arrival)
                if not (a <= 16 * f or (self.hs_recv and self.hs_send)):
                    late = a - (ds + 32 * f if ds > 0 else 16 * f)
                    if late >= 8001:
                        self.wait, self.wait_start, corr, immediate = 1, T, 717, True
                    elif late >= 5121:
                        self.wait, self.wait_start, immediate = 1, T, True
                if self.prev_rate > self.avg >> 5 and rate > self.avg >> 5 and not self.wait:
                    old = self.count
                    self.count += 1
                    c = self.count
                    w = 82 if old > 99 else div_w32_w16((c >> 1) + 8192, s16(c))
                    al = max(16 * f - 160, min(16 * f + 400, a))
                    q = div_w32_w16(((B + 35) >> 1) + 0x80000, s16(B + 35)) & 0xFFFF
                    m = s16(al) * 8389
                    ci = ((((m & 0x7FFF) * q) >> 15) + ((m >> 15) * q & M32)) >> 4
                    ci = max(self.inv_max, min(self.inv_min, ci & M32))
                    self.inv = ((8192 - w) * self.inv + w * ci) >> 13
                    self.last_update = T
                    self.last_reduction = (T + 48000) & M32
                    self.packets = 0
                    if self.avg != 0:
                        avg = self.avg
                        proj = ((((((((avg >> 1) | 0x80000000) // avg) * 8000) & M32) >> 4) * (B + 35)) & M32) >> 12
                        A = al * 64
                        e = abs(A - proj)
                        sign = 1 if A > proj else -1
                        u = w >> 3
                        self.jitter = min(((1024 - u) * self.jitter + u * e * 32) >> 10, 327680)
                        self.st_abs = (973 * self.st_abs + 408 * e) >> 10
                        num_ = 3891 * self.st + sign * e * 1640
                        self.st = -((-num_) // 4096) if num_ < 0 else num_ // 4096
        self.inv = max(self.inv_max, min(self.inv_min, self.inv))
        self.prev_frame = f
        self.prev_rate = rate
        self.prev_num = num
        if self.prev_arrival != M32:
            self.max_delay = 3 * self.jitter
        self.prev_arrival = T
        self.prev_send = S
        self.bottleneck = (1 << 30) // self.inv - self.hdr
        if immediate:
            x = self.bottleneck * corr
            self.bottleneck = 10000 if x < 10240000 else x >> 10
            self.avg = (self.bottleneck + self.hdr) << 5
            self.avg_sent = self.bottleneck << 7
            self.st = 0
            self.inv = (1 << 30) // (self.bottleneck + self.hdr)
        return 0

    def downlink_bw(self):
        sv = 0
        if self.st_abs > 0:
            qq = 0x80000000 // self.st_abs
            v = s32(((self.st >> 4) & M32) * qq)
            sv = -((-v) // 524288) if v < 0 else v // 524288
        m = ((sv * sv * 38) >> 8) + 9830
        p = m * sv
        f = 65536 - (p >> 8) if sv >= 0 else 65536 + ((-p) >> 8)
        y = (f >> 2) * self.bottleneck
        if y < 0x9C40000:
            return 10000
        if y > 0x1F403FFF:
            return 32000
        return y >> 14

    def index(self):
        R = self.downlink_bw()
        self.avg = ((self.hdr + R) * 3264 + 922 * self.avg) >> 10
        k = 1
        while k < 11 and R > QRATE[k]:
            k += 1
        e = self.avg_sent * 461 - ((self.avg_sent * 25) >> 7)
        x1 = QRATE01[k] - (R << 16) + e
        x2 = (R << 16) - QRATE01[k - 1] - e
        i = k - 1 if x1 > x2 else k
        self.avg_sent = (e + QRATE01[i]) >> 9
        if not self.hs_recv:
            if self.avg_sent > 3584000:
                self.hs_recv_count += 1
                if self.hs_recv_count >= 66:
                    self.hs_recv = 1
            else:
                self.hs_recv_count = 0
        d = max(5, min(25, self.max_delay >> 15)) << 18
        h = self.mdas * 461
        if h + 652800 - d > d - 130560 - h:
            self.mdas = (h + 130560) >> 9
            bit = 0
        else:
            self.mdas = (h + 652800) >> 9
            bit = 1
        return i + 12 * bit

    def uplink(self):
        return max(10000, min(32000, self.send_avg >> 7)), max(5, min(25, self.send_mda >> 9))


class RateModel:
    def __init__(self):
        self.exceed, self.time, self.burst, self.initial, self.buffered = 0, 0, 0, 15, 1

    def min_bytes(self, B, F, N, D):
        rate = 0
        if self.initial > 0:
            old = self.initial
            self.initial -= 1
            rate = 10240000 if old < 6 else 0
        elif self.burst:
            b = self.buffered
            if b < (D * 342) >> 9:
                rate = N * (((((4096 // (3 * F)) * D) & 0x7FFFFFF8) * 2) + 512)
            else:
                g = 4096 // F
                if b < D:
                    rate = N * ((((g * (D - b)) & 0x7FFFFFF8) * 2) + 512)
                elif 16 * (b - D) < F:
                    rate = N * (512 - ((g * 16 * (b - D)) >> 3))
                if rate < 532 * N:
                    rate += 22 * N
            self.burst -= 1
        M = (((rate + 256) >> 9) * F) // 128000
        size = max(M, B)
        if size * 128000 // F > (N * 517) >> 9:
            if self.exceed:
                self.time = max(self.time - 400, 0)
            else:
                self.time = min(32767, self.time + (F >> 4))
                self.exceed = 1
        else:
            self.exceed = 0
            self.time = min(32767, self.time + (F >> 4))
        if self.time >= 801 and self.burst == 0:
            self.burst = 2 if self.exceed else 3
        self.buffered = max(0, min(2000, size * 8000 // N - (F >> 4) + self.buffered))
        return M


def estimator_vectors(rng):
    out = ['// Estimator: per packet (number, frame ms, send time, arrival, bytes, index',
           '// received); after it the index sent back, the downlink rate, the uplink',
           '// bottleneck and delay, and the receive bottleneck.']
    bwe = Bwe()
    rows = []
    num, send, arrival = 100, 0, 1000
    frame = 30
    for k in range(400):
        if k == 200:
            frame = 60
        step = 16 * frame
        send = (send + step) & M32
        arrival = arrival + step + rng.randint(0, 40)
        if k % 97 == 50:
            arrival += 9000  # a late packet
        if k % 53 == 20:
            arrival += 5500
        if rng.random() < 0.03:
            num += 1  # a loss
        num = (num + 1) & 0xFFFF
        if k == 300:
            arrival -= 20000  # arrives earlier than the last one
        if k == 150:
            num = 65535
        arrival &= M32
        B = rng.randint(30, 300)
        index = rng.randint(0, 23) if k % 7 else rng.randint(18, 23)
        r = bwe.update(num, frame, send, arrival, B, index)
        idx = bwe.index()
        up, upd = bwe.uplink()
        rows.append([num, frame, send, arrival, B, index, r, idx, bwe.downlink_bw(), up, upd,
                     bwe.bottleneck, s32(bwe.jitter), bwe.max_delay])
    out.append('struct BweRow { uint16_t num; int16_t frame; uint32_t send; uint32_t arrival; int16_t bytes;')
    out.append('                uint16_t index; int result; uint16_t sent; int16_t downlink; int16_t uplink;')
    out.append('                int16_t uplink_delay; int32_t bottleneck; int32_t jitter; int32_t max_delay; };')
    out.append('constexpr BweRow kBweRows[%d] = {' % len(rows))
    for r in rows:
        out.append('    {%s},' % ', '.join(str(v) + ('u' if i in (2, 3) else '') for i, v in enumerate(r)))
    out.append('};')
    rm = RateModel()
    mins = []
    ins = []
    for k in range(300):
        B = rng.randint(20, 200)
        F = 480 if k < 150 else 960
        N = rng.choice([10000, 14000, 20000, 32000])
        D = rng.randint(5, 25)
        ins += [B, F, N, D]
        mins.append(rm.min_bytes(B, F, N, D))
    emit(out, 'int16_t', 'kRateIn', ins)
    emit(out, 'int16_t', 'kRateMinBytes', mins)
    out.append('')
    return out


# ---------------------------------------------------------------- decoder frame
SPL_TABLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(HERE)))),
                          'common_audio', 'signal_processing', 'spl_tables.c')


def hanning(size):
    """The signal processing library's window from its table (as it
    defines it)."""
    table = train_isacfix_tables.read_float_tables(SPL_TABLES)['TavixRtcSpl_kHanningTable']
    factor = div_w32_w16(1 << 30, size)
    index = -0x200000 if size <= 512 else -0x100000
    out = []
    for _ in range(size):
        index += factor
        out.append(table[0 if index < 0 else index >> 22])
    return out


class DecoderRef:
    def __init__(self):
        self.lat_lo = [0] * 13
        self.lat_hi = [0] * 7
        self.post = PostBank()
        self.pitch = PitchFilterState()
        self.used = 1
        self.overlap = [0] * 80

    def decode(self, payload):
        rd = Reader(payload)
        samples = [0, 480, 960][rd.one_step(FRAME_LEN_CDF, 1)]
        rd.one_step(BW_CDF, 7)
        out = []
        result = 0
        for h in range(samples // 480):
            combined = rd.bisect(GAIN_CDF, 256)
            if combined >= 144:
                raise DecodeError()
            gains = [GAINS[k][combined] for k in range(4)]
            cls = lag_class(gains)
            lower, upper, init, size, shift = LAG_CLASSES[cls]
            cdfs = lag_tables(cls)[0]
            idx = [rd.bisect(cdfs[0], size)] + [rd.one_step(cdfs[k], init[k - 1]) for k in range(1, 4)]
            if idx[0] > upper[0] - lower[0]:
                raise DecodeError()
            lags = reconstruct_lags(cls, idx)
            avg = sum(gains) >> 2
            model, lpc_gains, lo_rc, hi_rc = decode_lpc(rd)
            re, im, result = decode_spec(rd, avg)
            o1, o2 = spec2time(re, im)
            v = [sat16(s32(x + 64) >> 7) for x in o1]
            if self.used == 1:
                self.used = 3
                gains[0] = (gains[0] * 700) >> 10
                w = hanning(80)
                for i in range(80):
                    v[i] = sat16(((self.overlap[i] * w[79 - i]) >> 14) + ((v[i] * w[i]) >> 14))
            p, _ = pitch_filter(v, self.pitch, lags, gains, 4)
            g13 = (262144 - 29 * avg) >> 5
            x = [s32(q * g13 * 8) for q in p]
            lo, self.lat_lo = lattice_ar(12, self.lat_lo, x, lo_rc, lpc_gains, 0)
            y = [sat32(q * 512) for q in o2]
            hi, self.lat_hi = lattice_ar(6, self.lat_hi, y, hi_rc, lpc_gains, 1)
            c1 = [sat16(a + b + 1) for a, b in zip(lo, hi)]
            c2 = [sat16(a - b) for a, b in zip(lo, hi)]
            out += combine(c1, c2, self.post)
        return samples, result, out


def field_payload(rng, sixty):
    import math
    wr = Writer()
    wr.hist(2 if sixty else 1, FRAME_LEN_CDF)
    wr.hist(rng.randint(0, 23), BW_CDF)
    for h in range(2 if sixty else 1):
        g = [rng.randint(0, 3800) for _ in range(4)]
        combined, qg = quantise_gains(g)
        wr.hist(combined, GAIN_CDF)
        lags = [rng.randint(20 * 128, 140 * 128)] * 4
        cls, idx, ql = quantise_lags(lags, qg)
        cdfs = lag_tables(cls)[0]
        for k in range(4):
            wr.hist(idx[k], cdfs[k])
        gains = [int(rng.uniform(2 ** 12, 2 ** 21)) for _ in range(12)]
        lower, upper = [], []
        for j in range(6):
            lower += [max(-32767, min(32767, int(rng.gauss(0, 0.4) * (0.8 ** n) * 32768))) for n in range(12)]
            upper += [max(-32767, min(32767, int(rng.gauss(0, 0.3) * 32768))) for _ in range(6)]
        encode_lpc(wr, gains, lower, upper)
        amp = rng.randint(50, 2000)
        real = [int(rng.gauss(0, amp * math.exp(-0.01 * k))) for k in range(240)]
        imag = [int(rng.gauss(0, amp * math.exp(-0.01 * k))) for k in range(240)]
        encode_spec(wr, real, imag, sum(qg) >> 2)
    wr.terminate()
    return wr.out


def decoder_vectors(rng):
    out = ['// Decoder frames: payloads of our field coders decoded in sequence by one',
           '// decoder; the sample counts, byte counts and samples.']
    dec = DecoderRef()
    payloads, starts, samples_, counts, outs = [], [0], [], [], []
    for k in range(6):
        while True:
            try:
                p = field_payload(rng, k % 2 == 1)
                break
            except Refused:
                continue
        n, count, y = dec.decode(p)
        payloads += p
        starts.append(len(payloads))
        samples_.append(n)
        counts.append(count)
        outs += y
        assert count == len(p)
    emit(out, 'uint8_t', 'kDecPayloads', payloads)
    emit(out, 'int', 'kDecPayloadStart', starts)
    emit(out, 'int16_t', 'kDecSamples', samples_)
    emit(out, 'int', 'kDecCounts', counts)
    emit(out, 'int16_t', 'kDecOut', outs)
    out.append('constexpr int kDecPackets = %d;' % len(samples_))
    out.append('')
    return out


# ---------------------------------------------------------------- concealment
def memship(inp):
    x = sat16(inp - 700)
    if x < 1:
        return 32767, 0
    if x <= 2150:
        t = s16(((x * 983) >> 12) + 15 * x)
        b = (t * t + 0x10000) >> 17
        return b ^ 0x7FFF, b
    if x >= 4300:
        return 0, 32767
    y = s16(5000 - inp)
    t = s16(((y * 983) >> 12) + 15 * y)
    a = (t * t + 0x10000) >> 17
    return a, a ^ 0x7FFF


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def linear_resampler(inp, n_in, n_out):
    if n_in == n_out:
        return list(inp[:n_in])
    out = [inp[0]]
    if n_out < 2:
        return out
    if n_in < 2:
        return [inp[0]] * n_out
    step = s16(trunc_div((n_in - 1) * 256, n_out - 1))
    i, f = 0, 0
    for _ in range(1, n_out):
        f += step
        if f >= 257:
            adv = ((f - 257) >> 8) + 1
            i += adv
            f -= 256 * adv
        i = min(i, n_in - 2)
        a, b = inp[i], inp[i + 1]
        if a > 0 and b < 0:
            v = a - ((((a - b) & 0xFFFF) * f) >> 8)
        elif a < 0 and b > 0:
            v = a + ((((b - a) & 0xFFFF) * f) >> 8)
        else:
            v = a + ((s16(b - a) * f) >> 8)
        out.append(s16(v))
    return out


def spl_autocorr0(x):
    smax = min(32767, max(abs(v) for v in x)) if x else 0
    sc = 0
    if smax > 0:
        nbits = len(x).bit_length()
        t = norm30(smax * smax)
        sc = 0 if t > nbits else nbits - t
    e = 0
    for v in x:
        e = s32(e + ((v * v) >> sc))
    return e, sc


class Plc:
    def __init__(self):
        self.exc = [0] * 240
        self.post_out = [0] * 150
        self.upper = [0] * 150
        self.dp = self.dn = 32767
        self.used = 1
        self.last_start = self.earlier_start = -1
        self.lo_rc, self.hi_rc = [0] * 12, [0] * 6
        self.band = [0, 0]
        self.avg_gain = self.last_gain = self.last_lag = 0
        self.overlap = [0] * 80
        self.cycles = 0
        self.A = self.B = 0
        self.index = 0
        self.S = 240
        self.seed = 4447
        self.amp = 0

    def five(self):
        self.seed = (self.seed * 147) & 0x7FFF
        return (self.seed >> 10) - 16

    def four(self):
        self.seed = (self.seed * 147) & 0x7FFF
        return (self.seed >> 11) - 8

    def period(self, start, n):
        return [self.exc[max(0, min(239, start + i))] for i in range(n)]


def filterma_fast(buf, base, out_base, c, decay, shift):
    hi = (1 << (shift + 15)) - 1
    lo = 1 - (1 << (shift + 15))
    for i in range(240):
        a = 0
        for j in range(30):
            a = sat32(a + buf[base + i - j] * c[j])
        a = sat32(a + (1 << (shift - 1)))
        a = max(lo, min(hi, a))
        buf[out_base + i] = s16((decay * (a >> shift)) >> 15)
        decay = max(decay - 5, 0)
    return decay


def exp2_plc(u):
    u = s16(u)
    m = 1024 | (u & 1022)
    v = -(u >> 10)
    if v > 0:
        return s16(0 if v > 31 else m >> v)
    return s16(m << min(31, -v))


class DecoderWithPlc(DecoderRef):
    def __init__(self):
        DecoderRef.__init__(self)
        self.plc = Plc()

    def decode(self, payload):
        # The decoder frame, keeping what the concealment needs.
        rd = Reader(payload)
        samples = [0, 480, 960][rd.one_step(FRAME_LEN_CDF, 1)]
        rd.one_step(BW_CDF, 7)
        out = []
        result = 0
        pl = self.plc
        halves = samples // 480
        for h in range(halves):
            combined = rd.bisect(GAIN_CDF, 256)
            gains = [GAINS[k][combined] for k in range(4)]
            cls = lag_class(gains)
            lower, upper, init, size, shift = LAG_CLASSES[cls]
            cdfs = lag_tables(cls)[0]
            idx = [rd.bisect(cdfs[0], size)] + [rd.one_step(cdfs[k], init[k - 1]) for k in range(1, 4)]
            lags = reconstruct_lags(cls, idx)
            avg = sum(gains) >> 2
            model, lpc_gains, lo_rc, hi_rc = decode_lpc(rd)
            re, im, result = decode_spec(rd, avg)
            o1, o2 = spec2time(re, im)
            v = [sat16(s32(x + 64) >> 7) for x in o1]
            if pl.used == 1:
                pl.used = 3
                pl.dp = pl.dn = 32767
                pl.cycles = 0
                gains[0] = (gains[0] * 700) >> 10
                w = hanning(80)
                for i in range(80):
                    v[i] = sat16(((pl.overlap[i] * w[79 - i]) >> 14) + ((v[i] * w[i]) >> 14))
            if h == halves - 1:
                pl.lo_rc = lo_rc[60:72]
                pl.hi_rc = hi_rc[30:36]
                pl.band = [lpc_gains[10], lpc_gains[11]]
                pl.avg_gain = pl.last_gain = gains[3]
                pl.last_lag = 2 * lags[3] if lags[3] < 3000 else lags[3]
                pl.exc = list(v)
            p, _ = pitch_filter(v, self.pitch, lags, gains, 4)
            if h == halves - 1:
                pl.post_out = p[90:240]
            g13 = (262144 - 29 * avg) >> 5
            x = [s32(q * g13 * 8) for q in p]
            lo, self.lat_lo = lattice_ar(12, self.lat_lo, x, lo_rc, lpc_gains, 0)
            y = [sat32(q * 512) for q in o2]
            pl.upper = y[90:240]
            hi, self.lat_hi = lattice_ar(6, self.lat_hi, y, hi_rc, lpc_gains, 1)
            c1 = [sat16(a + b + 1) for a, b in zip(lo, hi)]
            c2 = [sat16(a - b) for a, b in zip(lo, hi)]
            out += combine(c1, c2, self.post)
        return samples, result, out

    def conceal(self):
        pl = self.plc
        if pl.last_start < 0 and pl.used == 1:
            return [0] * 480
        lo_rc = pl.lo_rc * 6
        hi_rc = pl.hi_rc * 6
        gains = pl.band * 6
        L = max(2, min(240, ((pl.last_lag + 64) >> 7) + 1))
        G = pl.last_gain
        if pl.used != 1:
            pl.cycles = 0
            pl.last_start = 240 - L
            last = pl.period(pl.last_start, L)
            if 240 - 2 * L >= 11:
                best, best_k = 0x7FFFFFFF, 11
                for k in range(21):
                    dist = 0
                    for i in range(L):
                        dist = sat32(dist + abs(sat16(last[i] - pl.exc[min(239, 230 - 2 * L + k + i)])))
                    if dist < best:
                        best, best_k = dist, k
                pl.earlier_start = 230 - 2 * L + best_k
            else:
                pl.earlier_start = pl.last_start
            e_in, s_in = spl_autocorr0(last)
            n_out = min(L, 150)
            e_out, s_out = spl_autocorr0(pl.post_out[150 - n_out:150])
            R = s16((log2q8(e_out) + 256 * s_out) - (log2q8(e_in) + 256 * s_in))
            P = log2q8(e_in) + 256 * s_in - log2q8(L)
            t = s16(2 * P - 4096)
            pl.amp = s16((exp2_plc(t) >> 10) - 4) if t < 4097 else s16((exp2_plc(s16(2 * P - 8192)) >> 6) - 4)
            pl.A, pl.B = memship(sat16((G >> 8) + 2 * G + 16 * R))
            pl.S = L
            pl.index = 0
            rate = 10
        else:
            rate = 40
        if pl.B < 1000:
            rate += 80
        pl.S = max(1, min(255, pl.S))
        ps = linear_resampler(pl.period(pl.last_start, L), L, pl.S)
        if pl.index >= pl.S:
            pl.index = 0
        lags = [s16(pl.S << 7)] * 4
        g3 = G
        g2 = s16((g3 * 1010) >> 10)
        g1 = s16((g2 * 1010) >> 10)
        g0 = s16((g1 * 1010) >> 10)
        state = {'rate': rate, 'ps': ps}

        def end_cycle(extra):
            pl.index = 0
            pl.cycles += 1
            sn = L if pl.S == L + 1 else L + 1
            pl.S = min(sn, 140)
            ps2 = linear_resampler(pl.period(pl.last_start, L), L, pl.S)
            q = linear_resampler(pl.period(pl.earlier_start, L), L, pl.S)
            for i in range(pl.S):
                if pl.cycles == 1:
                    ps2[i] = s16((q[i] + 3 * ps2[i]) >> 2)
                elif pl.cycles == 2:
                    ps2[i] = s16((q[i] + ps2[i]) >> 1)
                else:
                    ps2[i] = s16((3 * q[i] + ps2[i]) >> 2)
            state['ps'] = ps2
            if pl.cycles >= 3:
                state['rate'] += extra
                pl.cycles = 0

        def prev_upper(j):
            return pl.upper[max(0, min(149, 150 - pl.S + j))]
        A, B = pl.A, pl.B
        e_lo, e_hi = [0] * 240, [0] * 240
        if B == 0:
            n_lo, n_hi = [0] * 270, [0] * 270
            for k in range(240):
                n_lo[30 + k] = pl.five()
                n_hi[30 + k] = pl.five()
            for k in range(1, 30):
                n_lo[k] = pl.five()
                n_hi[k] = pl.five()
            filterma_fast(n_lo, 30, 0, pl.exc[210:240], pl.dn, 6)
            e_lo = n_lo[0:240]
            m = min(0x7FFFFFFF, max(abs(v) for v in pl.upper[120:150]))
            sh = 0
            while sh < 31 and (m >> sh) > 32767:
                sh += 1
            h = [s16(v >> sh) for v in pl.upper[120:150]]
            pl.dn = filterma_fast(n_hi, 30, 0, h, pl.dn, 7)
            e_hi = [s32(n_hi[k] << sh) for k in range(240)]
        elif A != 0:
            for k in range(240):
                j = pl.index
                dn, dp = pl.dn, pl.dp
                r1 = pl.five()
                r2 = pl.four()
                noise_hi = m15(dn, pl.amp * r2)
                noise_lo = (s16(pl.amp * r1) * 2 * dn) >> 16
                per_hi = m15(dp, prev_upper(j))
                per_lo = s16((state['ps'][j] * dp) >> 15)
                pl.dn = max(dn - state['rate'], 0)
                pl.dp = max(dp - state['rate'], 0)
                pl.index = j + 1
                if pl.index >= pl.S:
                    end_cycle(55)
                e_lo[k] = sat16(s16((noise_lo * A) >> 15) + s16((per_lo * B) >> 15))
                e_hi[k] = sat32(m15(A, noise_hi) + m15(B, per_hi))
        else:
            for k in range(240):
                j = pl.index
                dp = pl.dp
                e_lo[k] = s16((state['ps'][j] * dp) >> 15)
                e_hi[k] = m15(dp, prev_upper(j))
                pl.dp = max(dp - state['rate'], 0)
                pl.index = j + 1
                if pl.index >= pl.S:
                    end_cycle(35)
        j = pl.index
        ps = state['ps']
        for i in range(80):
            pl.overlap[i] = s16((pl.dp * ps[j]) >> 15)
            j = j + 1 if j < pl.S - 1 else 0
        pl.last_lag = s16(pl.S << 7)
        p, _ = pitch_filter(e_lo, self.pitch, lags, [g0, g1, g2, g3], 4)
        g13 = (262144 - 29 * pl.avg_gain) >> 5
        x = [s32(q * g13 * 8) for q in p]
        lo, self.lat_lo = lattice_ar(12, self.lat_lo, x, lo_rc, gains, 0)
        hi, self.lat_hi = lattice_ar(6, self.lat_hi, e_hi, hi_rc, gains, 1)
        c1 = [sat16(a + b + 1) for a, b in zip(lo, hi)]
        c2 = [sat16(a - b) for a, b in zip(lo, hi)]
        out = combine(c1, c2, self.post)
        pl.used = 1
        return out


def plc_vectors(rng):
    out = ['// Concealment: a sequence of payloads (kPlcPayloads, empty = lost) through',
           '// one decoder; the samples of every frame, decoded or concealed.']
    dec = DecoderWithPlc()
    pattern = [0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 1]
    payloads, starts, outs = [], [0], []
    first = dec.conceal()
    assert first == [0] * 480
    outs += first
    for k, lost in enumerate(pattern):
        if lost:
            outs += dec.conceal()
            starts.append(len(payloads))
            continue
        while True:
            try:
                p = field_payload(rng, k % 4 == 2)
                break
            except Refused:
                continue
        n, count, y = dec.decode(p)
        payloads += p
        starts.append(len(payloads))
        outs += y
    emit(out, 'uint8_t', 'kPlcPayloads', payloads)
    emit(out, 'int', 'kPlcPayloadStart', starts)
    emit(out, 'int16_t', 'kPlcOut', outs)
    out.append('constexpr int kPlcFrames = %d;' % len(pattern))
    out.append('')
    return out


# ---------------------------------------------------------------- vectors
def coder_tables():
    """The distributions of the small and pitch fields: (name in C, cdf,
    'bisect' size or one-step start)."""
    out = [('TavixRtcIsacfix_kFrameLenCdf', FRAME_LEN_CDF, ('one', 1)),
           ('TavixRtcIsacfix_kBwCdf', BW_CDF, ('one', 7)),
           ('TavixRtcIsacfix_kPitchGainCdf', GAIN_CDF, ('bisect', 256))]
    for cls in CLASS_NAMES:
        lower, upper, init, size, shift = LAG_CLASSES[cls]
        cdfs = lag_tables(cls)[0]
        out.append(('TavixRtcIsacfix_kPitchLagCdf1' + cls, cdfs[0], ('bisect', size)))
        for k in range(1, 4):
            out.append(('TavixRtcIsacfix_kPitchLagCdf%d%s' % (k + 1, cls), cdfs[k], ('one', init[k - 1])))
    return out


def fmt_list(values, per_line=16):
    values = list(values)
    if not values:
        return '{}'
    lines = []
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join(str(v) for v in values[i:i + per_line]) + ',')
    return '{\n' + '\n'.join(lines) + '\n}'


def emit(out, ctype, name, values):
    values = list(values)
    out.append('constexpr %s %s[%d] = %s;' % (ctype, name, max(1, len(values)),
                                             fmt_list(values) if values else '{0}'))


def hist_runs(rng, tables):
    """Seeded symbol runs over the field tables: each run codes symbols of
    random tables until terminated; bytes and the decoders' counts."""
    runs_table, runs_symbol, runs_count, runs_start, runs_bytes, bytes_start = [], [], [], [], [], []
    for run in range(60):
        wr = Writer()
        n = rng.randint(1, 120)
        picks = []
        for _ in range(n):
            ti = rng.randrange(len(tables))
            cdf = tables[ti][1]
            used = [s for s in range(len(cdf) - 1) if cdf[s] < cdf[s + 1]]
            # Mostly probable symbols, sometimes any used one.
            if rng.random() < 0.7:
                weights = [cdf[s + 1] - cdf[s] for s in used]
                s = rng.choices(used, weights)[0]
            else:
                s = rng.choice(used)
            try:
                wr.hist(s, cdf)
            except Refused:
                break
            picks.append((ti, s))
        try:
            wr.terminate()
        except Refused:
            continue
        rd = Reader(wr.out)
        counts = []
        for ti, s in picks:
            kind, arg = tables[ti][2]
            got = rd.bisect(tables[ti][1], arg) if kind == 'bisect' else rd.one_step(tables[ti][1], arg)
            assert got == s
            counts.append(rd.count())
        runs_start.append(len(runs_table))
        bytes_start.append(len(runs_bytes))
        for (ti, s), c in zip(picks, counts):
            runs_table.append(ti)
            runs_symbol.append(s)
            runs_count.append(c)
        runs_bytes.extend(wr.out)
    runs_start.append(len(runs_table))
    bytes_start.append(len(runs_bytes))
    return runs_table, runs_symbol, runs_count, runs_start, runs_bytes, bytes_start


def logistic_runs(rng):
    """Seeded spectra: dither, values (a multiple of 128 less the dither),
    squared envelopes; the moved values, bytes and decoded values."""
    out = {'dither': [], 'values': [], 'env2': [], 'coded': [], 'bytes': [],
           'value_start': [], 'byte_start': [], 'count': []}
    for run in range(24):
        groups = rng.choice([4, 16, 40, 60, 120])
        n = 4 * groups
        env = []
        for g in range(groups):
            kind = rng.random()
            if kind < 0.05:
                env.append(0)
            elif kind < 0.15:
                env.append(rng.randint(1, 8))
            elif kind < 0.2:
                env.append(rng.randint(40000, 46340))
            else:
                env.append(rng.randint(20, 3000))
        env2 = [e * e for e in env]
        roots = isqrt_newton(env2)
        dither = [rng.randint(-64, 63) for _ in range(n)]
        values = []
        for k in range(n):
            spread = max(1, 40000 // max(1, roots[k // 4] or 1))
            q = int(rng.gauss(0, min(spread, 60)))
            if rng.random() < 0.03:
                q = rng.choice([255, -255, 200, -200])  # improbable: moved
            q = max(-255, min(255, q))
            values.append(q * 128 - dither[k])
        wr = Writer()
        try:
            coded = encode_logistic(wr, values, roots)
            length = wr.terminate()
        except Refused:
            continue
        rd = Reader(wr.out)
        decoded = decode_logistic(rd, dither, env2)
        assert decoded == coded, run
        out['value_start'].append(len(out['values']))
        out['byte_start'].append(len(out['bytes']))
        out['dither'].extend(dither)
        out['values'].extend(values)
        out['env2'].extend(env2)
        out['coded'].extend(coded)
        out['bytes'].extend(wr.out)
        out['count'].append(rd.count())
        assert length == len(wr.out)
    out['value_start'].append(len(out['values']))
    out['byte_start'].append(len(out['bytes']))
    return out


def root_vectors(rng):
    env2 = [0, 1, 2, 3, 4, 15, 16, 17, 1 << 20, (1 << 31) - 1, -(1 << 31), -5, 0, 7, 46340 * 46340 + 46340]
    for _ in range(120 - len(env2)):
        r = rng.random()
        if r < 0.5:
            env2.append(rng.randint(0, 1 << 24))
        elif r < 0.8:
            env2.append(rng.randint(0, (1 << 31) - 1))
        else:
            env2.append(rng.randint(0, 400))
    return env2, isqrt_newton(env2)


def pitch_vectors(rng):
    rows = []
    for i in range(200):
        if i < 8:
            gains = [[0] * 4, [4095] * 4, [32767] * 4, [-4096] * 4, [800, 820, 830, 830],
                     [1638, 1639, 1638, 1639], [3000, 200, 3000, 200], [4096, 0, 0, 4096]][i]
        else:
            base = rng.randint(0, 3800)
            gains = [max(0, min(4095, base + rng.randint(-600, 600))) for _ in range(4)]
        combined, qg = quantise_gains(gains)
        if i < 20:
            lags = [[2560, 2560, 2560, 2560], [20480, 20480, 20480, 20480], [32767] * 4, [0] * 4,
                    [2560, 17920, 2560, 17920]][i % 5]
        else:
            base = rng.randint(20 * 128, 140 * 128)
            lags = [max(0, min(32767, base + rng.randint(-1500, 1500))) for _ in range(4)]
        cls, idx, ql = quantise_lags(lags, qg)
        wr = Writer()
        wr.hist(combined, GAIN_CDF)
        cdfs = lag_tables(cls)[0]
        for k in range(4):
            wr.hist(idx[k], cdfs[k])
        wr.terminate()
        # Decode back.
        rd = Reader(wr.out)
        g = rd.bisect(GAIN_CDF, 256)
        assert g == combined
        lower, upper, init, size, shift = LAG_CLASSES[cls]
        d = [rd.bisect(cdfs[0], size)] + [rd.one_step(cdfs[k], init[k - 1]) for k in range(1, 4)]
        assert d == idx
        rows.append((gains, combined, qg, lags, CLASS_NAMES.index(cls), idx, ql, wr.out))
    return rows


def transform_vectors(rng):
    out = ['// FFT: inputs, sign, outputs; then the transform both ways.']
    ffts = []
    impulse = [0] * 240
    impulse[0] = 100
    ffts.append((impulse, [0] * 240, -1))
    one = [0] * 240
    one[7] = 90
    ffts.append((one, [0] * 240, -1))
    for i in range(6):
        lim = [60, 120, 2000, 32767, 127, 127][i]
        re = [rng.randint(-lim, lim) for _ in range(240)]
        im = [rng.randint(-lim, lim) for _ in range(240)]
        ffts.append((re, im, -1 if i % 2 == 0 else 1))
    fin_re, fin_im, fin_sign, fout_re, fout_im = [], [], [], [], []
    for re, im, sign in ffts:
        a, b = fft240(re, im, sign)
        fin_re += re
        fin_im += im
        fin_sign.append(sign)
        fout_re += a
        fout_im += b
    emit(out, 'int16_t', 'kFftInRe', fin_re)
    emit(out, 'int16_t', 'kFftInIm', fin_im)
    emit(out, 'int16_t', 'kFftSign', fin_sign)
    emit(out, 'int16_t', 'kFftOutRe', fout_re)
    emit(out, 'int16_t', 'kFftOutIm', fout_im)
    out.append('constexpr int kFftCases = %d;' % len(ffts))
    bands = [([0] * 240, [0] * 240), ([32767] * 240, [-32768] * 240),
             ([(-1) ** k * 32767 for k in range(240)], [32767 if k % 7 else -32768 for k in range(240)])]
    import math
    for i in range(5):
        amp = [300, 3000, 12000, 30000, 30][i]
        f1, f2 = rng.uniform(0, 0.5), rng.uniform(0, 0.5)
        lo = [int(amp * math.sin(2 * math.pi * f1 * k) + rng.randint(-amp // 10, amp // 10)) for k in range(240)]
        hi = [int(amp / 3 * math.sin(2 * math.pi * f2 * k + 1) + rng.randint(-amp // 10, amp // 10)) for k in range(240)]
        bands.append(([max(-32768, min(32767, v)) for v in lo], [max(-32768, min(32767, v)) for v in hi]))
    tl, tu, sr, si, bl, bu = [], [], [], [], [], []
    for lo, hi in bands:
        r, im = time2spec(lo, hi)
        l2, u2 = spec2time(r, im)
        tl += lo
        tu += hi
        sr += r
        si += im
        bl += l2
        bu += u2
    # Spectra no encoder makes: random full-range values.
    for i in range(2):
        r = [rng.randint(-32768, 32767) for _ in range(240)]
        im = [rng.randint(-32768, 32767) for _ in range(240)]
        l2, u2 = spec2time(r, im)
        tl += [0] * 240
        tu += [0] * 240
        sr += r
        si += im
        bl += l2
        bu += u2
    out.append('// Time2Spec of (lower, upper) is (real, imag) for the first kBandCases;')
    out.append('// Spec2Time of (real, imag) is (back_lower, back_upper) for all.')
    emit(out, 'int16_t', 'kBandLower', tl)
    emit(out, 'int16_t', 'kBandUpper', tu)
    emit(out, 'int16_t', 'kSpecReal', sr)
    emit(out, 'int16_t', 'kSpecImag', si)
    emit(out, 'int32_t', 'kBackLower', bl)
    emit(out, 'int32_t', 'kBackUpper', bu)
    out.append('constexpr int kBandCases = %d;' % len(bands))
    out.append('constexpr int kSpecCases = %d;' % (len(bands) + 2))
    out.append('')
    return out


def header():
    rng = random.Random(20240556)
    out = ['// Golden vectors of the iSAC fixed-point kernels, printed by',
           '// modules/audio_coding/codecs/tools/isacfix_ref.py. Do not edit.',
           '#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_GOLDEN_VECTORS_H_',
           '#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_GOLDEN_VECTORS_H_',
           '', '#include <cstdint>', '', 'namespace isacfix_golden {', '']
    tables = coder_tables()
    out.append('// Field distributions the symbol runs draw from: bisection size, or 0 and')
    out.append('// the one-step decoder\'s start.')
    out.append('struct HistTable { const char* name; int bisect_size; int init; };')
    out.append('constexpr HistTable kHistTables[%d] = {' % len(tables))
    for name, cdf, (kind, arg) in tables:
        out.append('    {"%s", %d, %d},' % (name, arg if kind == 'bisect' else 0,
                                            arg if kind == 'one' else 0))
    out.append('};')
    t, s, c, rs, b, bs = hist_runs(rng, tables)
    emit(out, 'int', 'kHistRunTable', t)
    emit(out, 'int', 'kHistRunSymbol', s)
    emit(out, 'int', 'kHistRunCount', c)
    emit(out, 'int', 'kHistRunStart', rs)
    emit(out, 'uint8_t', 'kHistRunBytes', b)
    emit(out, 'int', 'kHistRunByteStart', bs)
    out.append('constexpr int kHistRuns = %d;' % (len(rs) - 1))
    out.append('')
    lg = logistic_runs(rng)
    out.append('// Logistic runs: values (a multiple of 128 less the dither), squared envelope')
    out.append('// (one per four values), the values as coded, the bytes and the final count.')
    emit(out, 'int16_t', 'kLogDither', lg['dither'])
    emit(out, 'int16_t', 'kLogValues', lg['values'])
    emit(out, 'int32_t', 'kLogEnv2', lg['env2'])
    emit(out, 'int16_t', 'kLogCoded', lg['coded'])
    emit(out, 'uint8_t', 'kLogBytes', lg['bytes'])
    emit(out, 'int', 'kLogValueStart', lg['value_start'])
    emit(out, 'int', 'kLogByteStart', lg['byte_start'])
    emit(out, 'int', 'kLogCount', lg['count'])
    out.append('constexpr int kLogRuns = %d;' % len(lg['count']))
    out.append('')
    env2, roots = root_vectors(rng)
    emit(out, 'int32_t', 'kRootEnv2', env2)
    emit(out, 'uint16_t', 'kRootValues', roots)
    out.append('')
    rows = pitch_vectors(rng)
    out.append('// Pitch fields: gains (Q12) and lags (Q7) in; combined gain index, quantised')
    out.append('// gains, lag class, lag indices, quantised lags and the bytes of the five')
    out.append('// symbols terminated.')
    out.append('struct PitchRow { int16_t gains[4]; int combined; int16_t qgains[4]; int16_t lags[4];')
    out.append('                  int lag_class; int16_t index[4]; int16_t qlags[4]; int bytes; uint8_t payload[12]; };')
    out.append('constexpr PitchRow kPitchRows[%d] = {' % len(rows))
    for gains, combined, qg, lags, cls, idx, ql, payload in rows:
        assert len(payload) <= 12
        def br(v):
            return '{' + ', '.join(str(x) for x in v) + '}'
        out.append('    {%s, %d, %s, %s, %d, %s, %s, %d, %s},' % (
            br(gains), combined, br(qg), br(lags), cls, br(idx), br(ql), len(payload), br(payload)))
    out.append('};')
    out.append('')
    check_fft_against_dft()
    out.extend(transform_vectors(rng))
    out.extend(filter_vectors(rng))
    out.extend(lpc_vectors(rng))
    out.extend(spectrum_vectors(rng))
    out.extend(masking_vectors(rng))
    out.extend(pitch_filter_vectors(rng))
    out.extend(estimator_vectors(rng))
    out.extend(decoder_vectors(rng))
    out.extend(plc_vectors(rng))
    out.append('}  // namespace isacfix_golden')
    out.append('')
    out.append('#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_GOLDEN_VECTORS_H_')
    return '\n'.join(out) + '\n'


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--check', help='compare with this header instead of printing')
    args = ap.parse_args()
    text = header()
    if args.check:
        with open(args.check) as f:
            if f.read() != text:
                print('%s differs from what the reference prints' % args.check)
                return 1
        print('%s is what the reference prints' % args.check)
        return 0
    sys.stdout.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
