#!/usr/bin/python3
"""Independent reference of the iSAC payload coders and transform.

Written from the codec's documents, not from the C sources: a range coder of
histogram and logistic symbols, its termination, the decoders' byte counts,
the upper-band checksum and the time-frequency transform. It prints the C++
header of golden vectors that the tests compare the C library with:

    /usr/bin/python3 isac_ref.py > ../tests/isac_golden_vectors.h

and, from the trained tables, those of the lower band's LPC coding:

    /usr/bin/python3 isac_ref.py lpc > ../tests/isac_lpc_golden.h
"""
import math
import os
import random
import sys

import numpy as np

M32 = 0xFFFFFFFF

FRAME_LEN_CDF = [0, 21845, 43690, 65535]
BW_CDF = [0, 2731, 5461, 8192, 10923, 13653, 16384, 19114, 21845, 24576, 27306,
          30037, 32768, 35498, 38229, 40959, 43690, 46421, 49151, 51882, 54613,
          57343, 60074, 62804, 65535]
ONE_BIT_CDF = [0, 32768, 65535]

EDGES = [-327680, -314573, -301466, -288359, -275252, -262144, -249037, -235930,
         -222823, -209716, -196608, -183501, -170394, -157287, -144180, -131072,
         -117965, -104858, -91751, -78644, -65536, -52429, -39322, -26215, -13108,
         0, 13107, 26214, 39321, 52428, 65536, 78643, 91750, 104857, 117964, 131072,
         144179, 157286, 170393, 183500, 196608, 209715, 222822, 235929, 249036,
         262144, 275251, 288358, 301465, 314572, 327680]
SLOPE = [5] * 12 + [13, 23, 47, 87, 154, 315, 700, 1088, 2471, 6064, 14221, 21463,
                    36634, 36924, 19750, 13270, 5806, 2312, 1095, 660, 316, 145, 86,
                    41, 32] + [5] * 12 + [2, 0]
CDFQ16 = [0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 29, 38, 57, 92, 153, 279, 559,
          994, 1983, 4408, 10097, 18682, 33336, 48105, 56005, 61313, 63636, 64560,
          64998, 65262, 65389, 65447, 65481, 65497, 65510, 65512, 65514, 65516, 65518,
          65520, 65522, 65524, 65526, 65528, 65530, 65532, 65534, 65535]
assert len(EDGES) == len(SLOPE) == len(CDFQ16) == 51


def scale(w, v):
    return ((w >> 16) * v + (((w & 0xFFFF) * v) >> 16)) & M32


def logistic(x):
    x = max(-327680, min(327680, x))
    i = ((x + 327680) * 5) >> 16
    # Arithmetic shift of a product that fits 32 bits: Python's >> floors too.
    return CDFQ16[i] + (((x - EDGES[i]) * SLOPE[i]) >> 15)


class Encoder:
    def __init__(self):
        self.out = bytearray()
        self.w = M32
        self.val = 0

    def _carry(self):
        i = len(self.out)
        while i > 0:
            i -= 1
            self.out[i] = (self.out[i] + 1) & 0xFF
            if self.out[i] != 0:
                break

    def interval(self, lo, hi):
        wl = (scale(self.w, lo) + 1) & M32
        wu = scale(self.w, hi)
        self.w = (wu - wl) & M32
        s = self.val + wl
        self.val = s & M32
        if s > M32:
            self._carry()
        wrote = 0
        while self.w < (1 << 24):
            self.out.append(self.val >> 24)
            self.val = (self.val << 8) & M32
            self.w = (self.w << 8) & M32
            wrote += 1
        return wrote

    def symbol(self, cdf, s):
        self.interval(cdf[s], cdf[s + 1])

    def logistic(self, values, env, swb12):
        """Codes Q7 values; returns the values as coded (moved towards zero
        where improbable) or None once the stream passes 400 bytes."""
        coded = []
        e_i = 0
        for k, d in enumerate(values):
            e = max(1, env[e_i])
            lo = logistic((d - 64) * e)
            hi = logistic((d + 64) * e)
            while lo + 1 >= hi:
                if d > 0:
                    d -= 128
                    hi = lo
                    lo = logistic((d - 64) * e)
                else:
                    d += 128
                    lo = hi
                    hi = logistic((d + 64) * e)
            coded.append(d)
            wl = (scale(self.w, lo) + 1) & M32
            wu = scale(self.w, hi)
            self.w = (wu - wl) & M32
            s = self.val + wl
            self.val = s & M32
            if s > M32:
                self._carry()
            while self.w < (1 << 24):
                self.out.append(self.val >> 24)
                self.val = (self.val << 8) & M32
                self.w = (self.w << 8) & M32
                if len(self.out) > 399:
                    return None
            e_i += (k & 1) if swb12 else ((k & 1) & (k >> 1))
        return coded

    def terminate(self):
        if self.w > 0x01FFFFFF:
            s = self.val + 0x01000000
            self.val = s & M32
            if s > M32:
                self._carry()
            self.out.append(self.val >> 24)
        else:
            s = self.val + 0x00010000
            self.val = s & M32
            if s > M32:
                self._carry()
            self.out.append(self.val >> 24)
            self.out.append((self.val >> 16) & 0xFF)
        return bytes(self.out)


class Decoder:
    def __init__(self, payload):
        self.buf = bytes(payload)
        self.w = M32
        self.val = 0
        self.idx = 0

    def byte(self, i):
        return self.buf[i] if i < len(self.buf) else 0

    def _start(self):
        if self.w == 0:
            raise ValueError("exhausted")
        if self.idx == 0:
            self.val = (self.byte(0) << 24) | (self.byte(1) << 16) | (self.byte(2) << 8) | self.byte(3)
            self.idx = 3

    def _narrow(self, tlo, thi):
        if thi <= tlo:
            raise ValueError("empty interval")
        wl = tlo + 1
        self.w = thi - wl
        self.val = (self.val - wl) & M32
        while self.w < (1 << 24):
            self.idx += 1
            self.val = ((self.val << 8) | self.byte(self.idx)) & M32
            self.w = (self.w << 8) & M32

    def count(self):
        return self.idx - (2 if self.w > 0x01FFFFFF else 1)

    def symbol(self, cdf):
        """Plain search of the interval holding the code value."""
        self._start()
        for s in range(len(cdf) - 1):
            tlo, thi = scale(self.w, cdf[s]), scale(self.w, cdf[s + 1])
            if tlo < self.val <= thi:
                self._narrow(tlo, thi)
                return s
        raise ValueError("outside the table")

    def logistic(self, dither, env, n, swb12):
        out = []
        e_i = 0
        for k in range(n):
            self._start()
            e = max(1, env[e_i])
            c = 64 - dither[k]
            t = scale(self.w, logistic(c * e))
            if self.val > t:
                while True:
                    tlo = t
                    c += 128
                    t = scale(self.w, logistic(c * e))
                    if t == tlo:
                        raise ValueError("flat")
                    if self.val <= t:
                        break
                thi = t
                v = c - 64
            else:
                while True:
                    thi = t
                    c -= 128
                    t = scale(self.w, logistic(c * e))
                    if t == thi:
                        raise ValueError("flat")
                    if self.val > t:
                        break
                tlo = t
                v = c + 64
            if abs(v) > 32767:
                raise ValueError("range")
            self._narrow(tlo, thi)
            out.append(v)
            e_i += (k & 1) if swb12 else ((k & 1) & (k >> 1))
        return out


def crc32_msb(data):
    c = M32
    for b in data:
        c ^= b << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) & M32 if c & 0x80000000 else (c << 1) & M32
    return c ^ M32


# ---------------------------------------------------------------- transform

def transform_tables():
    cos1, sin1, cos2, sin2 = [], [], [], []
    phase = 0.0
    for _ in range(240):
        cos1.append(math.cos(phase))
        sin1.append(math.sin(phase))
        phase += math.pi / 240
    phase = 0.5 * math.pi * 239 / 240
    for _ in range(120):
        cos2.append(math.cos(phase))
        sin2.append(math.sin(phase))
        phase += math.pi * 239 / 240
    return cos1, sin1, cos2, sin2


def time2spec_float(in1, in2):
    """Forward transform before the rounding to Q7 integers."""
    cos1, sin1, cos2, sin2 = transform_tables()
    f = 0.5 / math.sqrt(240)
    z = np.array([complex((in1[k] * cos1[k] + in2[k] * sin1[k]) * f,
                          (in2[k] * cos1[k] - in1[k] * sin1[k]) * f) for k in range(240)])
    z = np.fft.fft(z)
    re, im = z.real, z.imag
    ore, oim = [0.0] * 240, [0.0] * 240
    for k in range(120):
        j = 239 - k
        xr = re[k] + re[j]
        yi = re[j] - re[k]
        xi = im[k] - im[j]
        yr = im[k] + im[j]
        ore[k] = (xr * cos2[k] - xi * sin2[k]) * 128
        oim[k] = (xi * cos2[k] + xr * sin2[k]) * 128
        ore[j] = (-yr * sin2[k] - yi * cos2[k]) * 128
        oim[j] = (yi * sin2[k] - yr * cos2[k]) * 128
    return ore, oim


def spec2time(inre, inim):
    cos1, sin1, cos2, sin2 = transform_tables()
    o1, o2 = [0.0] * 240, [0.0] * 240
    for k in range(120):
        j = 239 - k
        xr = inre[k] * cos2[k] + inim[k] * sin2[k]
        xi = inim[k] * cos2[k] - inre[k] * sin2[k]
        yr = -inim[j] * cos2[k] - inre[j] * sin2[k]
        yi = -inre[j] * cos2[k] + inim[j] * sin2[k]
        o1[k] = xr - yi
        o1[j] = xr + yi
        o2[k] = xi + yr
        o2[j] = yr - xi
    z = np.fft.ifft(np.array(o1) + 1j * np.array(o2))  # sign +1, divided by 240
    g = math.sqrt(240)
    a, b = z.real, z.imag
    out1 = [(a[k] * cos1[k] - b[k] * sin1[k]) * g for k in range(240)]
    out2 = [(b[k] * cos1[k] + a[k] * sin1[k]) * g for k in range(240)]
    return out1, out2


# ------------------------------------------------------------------ output

def c_array(kind, name, values, per_line=12):
    values = list(values)
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "const %s %s[%d] = {\n%s\n};\n" % (kind, name, len(values), "\n".join(lines))


def d_array(name, values):
    return c_array("double", name, ["%.17g" % v for v in values], 4)


def skewed_cdf(rng):
    """A table with some one-count symbols (renormalisation, long carries)."""
    n = rng.randint(3, 40)
    cuts = sorted(rng.sample(range(1, 65535), n - 1))
    cdf = [0] + cuts + [65535]
    # Make a few symbols as narrow as the table allows.
    for _ in range(3):
        i = rng.randint(1, n - 1)
        if cdf[i - 1] + 1 < cdf[i + 1]:
            cdf[i] = cdf[i - 1] + 1
    return cdf


def main():
    rng = random.Random(20261227)
    out = sys.stdout
    out.write("// Golden vectors of the iSAC payload coders and transform, printed by\n"
              "// modules/audio_coding/codecs/tools/isac_ref.py; do not edit.\n"
              "#ifndef MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_GOLDEN_VECTORS_H_\n"
              "#define MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_GOLDEN_VECTORS_H_\n\n"
              "#include <cstdint>\n\nnamespace isac_golden {\n\n")

    # Histogram and logistic coding cases.
    tables = [FRAME_LEN_CDF, BW_CDF, ONE_BIT_CDF] + [skewed_cdf(rng) for _ in range(3)]
    flat = []
    offsets = []
    for t in tables:
        offsets.append(len(flat))
        flat += t
    out.write(c_array("uint16_t", "kTables", flat))
    out.write(c_array("int", "kTableOffsets", offsets))
    out.write(c_array("int", "kTableSizes", [len(t) for t in tables]))

    n_cases = 24
    hist_table, hist_sym, hist_first = [], [], []
    lg_in, lg_out, lg_env, lg_dither, lg_first, lg_swb = [], [], [], [], [], []
    payload, payload_first = [], []
    count_hist, count_end = [], []
    for case in range(n_cases):
        n_sym = rng.randint(1, 60)
        hist_first.append(len(hist_sym))
        enc = Encoder()
        syms = []
        for _ in range(n_sym):
            t = rng.randrange(len(tables))
            s = rng.randrange(len(tables[t]) - 1)
            if rng.random() < 0.3:
                # Favour the narrow symbols, where carries and long byte runs arise.
                widths = [tables[t][i + 1] - tables[t][i] for i in range(len(tables[t]) - 1)]
                s = widths.index(min(widths))
            enc.symbol(tables[t], s)
            hist_table.append(t)
            hist_sym.append(s)
            syms.append((t, s))
        swb = case % 2
        n_lg = 0 if case % 6 == 5 else rng.choice([16, 60, 120, 240])
        env_len = (n_lg + 1) // 2 + 1 if swb else (n_lg + 3) // 4 + 1
        env = [rng.choice([1, 2, 40, 300, 2000, 16000, 46341]) for _ in range(env_len)]
        dither = [rng.randint(-64, 64) for _ in range(n_lg)]
        values = []
        for k in range(n_lg):
            q = rng.choice([0, 0, 1, -1, 2, 5, -30, 200, -250])
            values.append(q * 128 - dither[k])
        coded = enc.logistic(values, env, swb)
        assert coded is not None, "golden case too long"
        data = enc.terminate()
        # Decode with the plain search to check the encoder and take counts.
        dec = Decoder(data)
        for t, s in syms:
            assert dec.symbol(tables[t]) == s
        count_hist.append(dec.count())
        got = dec.logistic(dither, env, n_lg, swb)
        assert got == coded, (case, got[:8], coded[:8])
        count_end.append(dec.count() if n_lg else count_hist[-1])
        lg_first.append(len(lg_in))
        lg_in += values
        lg_out += coded
        lg_dither += dither
        lg_env.append(env)
        lg_swb.append(swb)
        payload_first.append(len(payload))
        payload += list(data)
    hist_first.append(len(hist_sym))
    lg_first.append(len(lg_in))
    payload_first.append(len(payload))
    env_first, env_flat = [], []
    for e in lg_env:
        env_first.append(len(env_flat))
        env_flat += e
    env_first.append(len(env_flat))
    out.write("constexpr int kCases = %d;\n" % n_cases)
    out.write(c_array("int", "kHistFirst", hist_first))
    out.write(c_array("int", "kHistTable", hist_table))
    out.write(c_array("int", "kHistSymbol", hist_sym))
    out.write(c_array("int", "kLogisticFirst", lg_first))
    out.write(c_array("int16_t", "kLogisticIn", lg_in))
    out.write(c_array("int16_t", "kLogisticCoded", lg_out))
    out.write(c_array("int16_t", "kLogisticDither", lg_dither))
    out.write(c_array("int", "kEnvelopeFirst", env_first))
    out.write(c_array("uint16_t", "kEnvelope", env_flat))
    out.write(c_array("int", "kSwb12", lg_swb))
    out.write(c_array("int", "kPayloadFirst", payload_first))
    out.write(c_array("uint8_t", "kPayload", payload))
    out.write(c_array("int", "kCountAfterHist", count_hist))
    out.write(c_array("int", "kCountAtEnd", count_end))

    # Checksums of 1000 buffers from a 32-bit xorshift generator (seed
    # 0x1234567 stepped once per byte), buffer i being i % 257 + 1 bytes long.
    # crcmod's parameter set is the authority; ours must agree with it.
    import crcmod.predefined
    bzip2 = crcmod.predefined.mkCrcFun("crc-32-bzip2")
    state = 0x1234567
    crcs = []
    for i in range(1000):
        buf = bytearray()
        for _ in range(i % 257 + 1):
            state ^= (state << 13) & M32
            state ^= state >> 17
            state ^= (state << 5) & M32
            buf.append(state & 0xFF)
        crcs.append(bzip2(bytes(buf)))
        assert crcs[-1] == crc32_msb(buf)
    assert bzip2(b"123456789") == 0xFC891918
    out.write(c_array("uint32_t", "kCrcOfBuffers", ["0x%08Xu" % c for c in crcs], 8))

    # Logistic model at every 977th argument over its range and beyond.
    xs = list(range(-340000, 340001, 977))
    out.write(c_array("int32_t", "kLogisticCdfAt", [logistic(x) for x in xs]))
    out.write("constexpr int kLogisticFirstX = -340000;\nconstexpr int kLogisticStepX = 977;\n")

    # DFTs by numpy of integer inputs from a 32-bit xorshift generator (seed
    # 0xACE1 stepped once per value, (state % 2001) - 1000, real part then
    # imaginary part of each point), sign -1 and no scaling. The last case is
    # two-dimensional, 12 x 20 with the second index fastest.
    state = 0xACE1
    fft_cases = [(240,), (1000,), (1009,), (2048,), (12, 20)]
    fft_out = []
    for dims in fft_cases:
        n = int(np.prod(dims))
        vals = []
        for _ in range(2 * n):
            state ^= (state << 13) & M32
            state ^= state >> 17
            state ^= (state << 5) & M32
            vals.append(float(state % 2001 - 1000))
        x = np.array(vals[0::2]) + 1j * np.array(vals[1::2])
        X = np.fft.fftn(x.reshape(dims)).reshape(n)
        for v in X:
            fft_out += [v.real, v.imag]
    out.write("constexpr uint32_t kFftSeed = 0xACE1u;\n")
    out.write(c_array("double", "kFftOut", ["%.17g" % v for v in fft_out], 4))

    # Transform: three seeded signal pairs.
    trng = np.random.default_rng(7)
    for n, amp in enumerate([1.0, 300.0, 8000.0]):
        a = trng.standard_normal(240) * amp
        b = trng.standard_normal(240) * amp
        re, im = time2spec_float(a, b)
        o1, o2 = spec2time(re, im)
        out.write(d_array("kTransformIn1_%d" % n, a))
        out.write(d_array("kTransformIn2_%d" % n, b))
        out.write(d_array("kSpecRe_%d" % n, re))
        out.write(d_array("kSpecIm_%d" % n, im))
        out.write(d_array("kTimeOut1_%d" % n, o1))
        out.write(d_array("kTimeOut2_%d" % n, o2))

    out.write("\n}  // namespace isac_golden\n\n"
              "#endif  // MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_GOLDEN_VECTORS_H_\n")


# ---------------------------------------------------------------- masking analysis

def lev_durb(r, order):
    """Levinson-Durbin: polynomial a[0..order] (a[0] = 1); a flat filter for a
    silent input."""
    a = [1.0] + [0.0] * order
    if r[0] < 1e-10:
        return a
    k = -r[1] / r[0]
    a[1] = k
    alpha = r[0] + r[1] * k
    for m in range(1, order):
        s = r[m + 1] + sum(a[i + 1] * r[m - i] for i in range(m))
        k = -s / alpha
        alpha += k * s
        prev = a[:]
        for i in range(1, m + 1):
            a[i] = prev[i] + k * prev[m + 1 - i]
        a[m + 1] = k
    return a


class MaskingLb:
    """The lower band's masking analysis: per 5 ms sub-frame a 12th-order low
    and a 6th-order high polynomial, each with its gain in coefficient 0."""

    def __init__(self, window):
        self.window = np.asarray(window, dtype=np.float64)
        self.data_lo = np.zeros(256)
        self.data_hi = np.zeros(256)
        self.corr_lo = np.zeros(13)
        self.corr_hi = np.zeros(7)
        self.old_energy = 10.0

    def get_vars(self, in_lo, gains_q12):
        e = [0.0001 + float(np.sum(np.asarray(in_lo[12 + 60 * i:72 + 60 * i]) ** 2)) for i in range(4)]
        old = self.old_energy
        c = 0.25 * (abs(10 * math.log10(e[3] / e[2])) + abs(10 * math.log10(e[2] / e[1])) +
                    abs(10 * math.log10(e[1] / e[0])) + abs(10 * math.log10(e[0] / old)))
        g = 0.25 * sum(float(q) / 4096.0 for q in gains_q12)
        self.old_energy = e[3]
        return math.exp(-1.4 * math.exp(-200.0 * g * g * g) / (1.0 + 0.4 * c))

    def analyse(self, in_lo, in_hi, s2nr, gains_q12):
        S = 10.0 ** (0.05 * s2nr) / 3.46
        H = 10.0 ** (0.05 * -28.0)
        v = self.get_vars(in_lo, gains_q12)
        aa = 0.35 * (0.5 + 0.5 * v)
        self.data_lo[232:256] = in_lo[0:24]
        lo_out, hi_out = [], []
        for k in range(6):
            self.data_lo[:216] = self.data_lo[40:].copy()
            self.data_hi[:216] = self.data_hi[40:].copy()
            self.data_lo[216:] = in_lo[24 + 40 * k:64 + 40 * k]
            self.data_hi[216:] = in_hi[40 * k:40 * k + 40]
            wl = self.data_lo * self.window
            wh = self.data_hi * self.window
            rl = [float(np.dot(wl[:256 - n], wl[n:])) for n in range(14)]
            rh = [float(np.dot(wh[:256 - n], wh[n:])) for n in range(7)]
            r2 = [0.0] * 13
            r2[0] = (1 + aa * aa) * rl[0] - 2 * aa * rl[1]
            for n in range(1, 13):
                r2[n] = (1 + aa * aa) * rl[n] - aa * (rl[n - 1] + rl[n + 1])
            rh = [x * (1 + aa) * (1 + aa) for x in rh]
            r2[0] += 1e-6
            rh[0] += 1e-6
            for n in range(13):
                self.corr_lo[n] = 0.01 * self.corr_lo[n] + r2[n]
                r2[n] = 0.0099 * self.corr_lo[n] + 0.99 * r2[n]
            for n in range(7):
                self.corr_hi[n] = 0.01 * self.corr_hi[n] + rh[n]
                rh[n] = 0.0099 * self.corr_hi[n] + 0.99 * rh[n]
            for r, order, bw, out in ((r2, 12, 0.9, lo_out), (rh, 6, 0.8, hi_out)):
                a = lev_durb(r, order)
                a = [a[0]] + [a[n] * bw ** n for n in range(1, order + 1)]
                E = sum(a[j] * r[abs(j - n)] * a[n] for j in range(order + 1) for n in range(order + 1))
                gain = S / (math.sqrt(max(E, 0.0)) / v + H)
                out.append([gain] + a[1:])
        return lo_out, hi_out


def limit_rc(k):
    return min(max(k, -0.9999), 0.9999)


def poly2rc(a, N):
    a = list(a)
    rc = [0.0] * N
    rc[N - 1] = limit_rc(a[N])
    for m in range(N - 1, 0, -1):
        k = rc[m]
        a = [a[0]] + [(a[i] - k * a[m + 1 - i]) / (1 - k * k) for i in range(1, m + 1)]
        rc[m - 1] = limit_rc(a[m])
    return rc


def poly2lar_lb(lo, hi):
    """Per sub-frame [lo gain, hi gain, 12 low LARs, 6 high LARs]."""
    out = []
    for l, h in zip(lo, hi):
        lars = [l[0], h[0]]
        for poly, order in ((l, 12), (h, 6)):
            rc = poly2rc([1.0] + list(poly[1:]), order)
            lars += [math.log((1 + limit_rc(k)) / (1 - limit_rc(k))) for k in rc]
        out.append(lars)
    return out


# ---------------------------------------------------------------- lower-band LPC coding

def read_c_tables(path):
    """The numeric arrays of a C table file by name (nested ones flattened),
    and the pointer tables as lists of the arrays they name."""
    import re
    text = open(path).read()
    text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
    arrays, pointers = {}, {}
    for m in re.finditer(r'const\s+(\w+)\s*(\*\s*const\s+)?(\w+)((?:\[\d+\])+)\s*=\s*\{(.*?)\};', text,
                         flags=re.S):
        kind, is_ptr, name, body = m.group(1), m.group(2), m.group(3), m.group(5)
        items = [x for x in re.split(r'[\s,{}]+', body) if x]
        if is_ptr:
            pointers[name] = items
        else:
            arrays[name] = [float(x) if kind == 'double' else int(x) for x in items]
    for name, items in pointers.items():
        arrays[name] = [arrays[i] for i in items]
    return arrays


KLT_T1_GAIN = [[-0.79742827, 0.60341375], [0.60341375, 0.79742827]]
KLT_T2_GAIN = [
    [0.14572837, -0.45446306, 0.61990621, -0.52197033, 0.32145074, -0.110269],
    [-0.20698282, 0.48962182, -0.27127933, -0.33627476, 0.65094037, -0.32715751],
    [0.40262573, -0.47844405, -0.33876075, 0.44130653, 0.37383966, -0.39964662],
    [-0.5173048, 0.06611973, 0.49030187, 0.47512886, -0.02141226, -0.51129451],
    [-0.58578569, -0.39132064, -0.13187771, 0.15649421, 0.40735596, 0.54396897],
    [0.40381276, 0.40904942, 0.41179766, 0.41167576, 0.40840251, 0.40468132]]
KLT_T2_SHAPE = [
    [0.13427386, -0.35132558, 0.52506528, -0.59419077, 0.45075085, -0.16312057],
    [0.29857439, -0.58660147, 0.34265431, 0.2087951, -0.56063262, 0.30238345],
    [0.43308283, -0.41186999, -0.35288681, 0.42768996, 0.36094634, -0.4528491],
    [-0.4711668, 0.02893449, 0.54326135, 0.4524904, -0.0626442, -0.5228383],
    [0.57137758, 0.44298139, 0.12617554, -0.20819946, -0.42324603, -0.48876443],
    [0.3959705, 0.40713935, 0.4138988, 0.41512486, 0.411304, 0.40575001]]
LPC_MEANS_GAIN = [-6.86881911, -5.35075273, -6.8679268, -5.36200897, -6.86401538, -5.36921533,
                  -6.86802969, -5.36893966, -6.86538097, -5.36315063, -6.85535304, -5.35155315]
QUANT_MIN_GAIN = [3, 6, 4, 6, 6, 9, 5, 16, 11, 34, 32, 47]
MAX_IND_GAIN = [6, 12, 8, 14, 10, 19, 12, 31, 22, 56, 52, 138]
OFFSET_GAIN = [0, 7, 20, 29, 44, 55, 75, 88, 120, 143, 200, 253]
MODEL_CDF = [0, 15434, 37548, 65535]


def f32(x):
    return float(np.float32(x))


def rc2poly(rc):
    a = [1.0]
    for m, k in enumerate(rc):
        prev = a[:]
        a = [1.0] + [prev[i] + k * prev[m + 1 - i] for i in range(1, m + 1)] + [k]
    return a


def lar2poly_lb(lars):
    lo, hi = [], []
    for b in lars:
        polys = []
        for seg, gain in ((b[2:14], b[0]), (b[14:20], b[1])):
            rc = [(math.exp(x) - 1.0) / (math.exp(x) + 1.0) for x in seg]
            polys.append([gain] + rc2poly(rc)[1:])
        lo.append(polys[0])
        hi.append(polys[1])
    return lo, hi


def klt_forward(x, t1, t2, m):
    t = [[sum(x[j][n] * t1[n][k] for n in range(m)) for k in range(m)] for j in range(6)]
    return [[sum(t[n][k] * t2[j][n] for n in range(6)) for k in range(m)] for j in range(6)]


def klt_inverse(v, t1, t2, m):
    t = [[sum(v[j][n] * t1[k][n] for n in range(m)) for k in range(m)] for j in range(6)]
    return [[sum(t[n][k] * t2[n][j] for n in range(6)) for k in range(m)] for j in range(6)]


def quantise(u, qmin, maxind):
    return min(max(int(round(u)) + qmin, 0), maxind)


class LpcLb:
    def __init__(self, tables):
        self.t = tables
        self.t1 = [self.t['TavixRtcIsac_kKltT1Shape'][18 * i:18 * i + 18] for i in range(18)]

    def encode_shape(self, enc, lars):
        t = self.t
        M = t['TavixRtcIsac_kLpcMeansShape']
        sc = [f32(2.1)] * 12 + [f32(0.45)] * 6
        s = [[(lars[j][2 + n] - M[18 * j + n]) * sc[n] for n in range(18)] for j in range(6)]
        u = klt_forward(s, self.t1, KLT_T2_SHAPE, 18)
        idx = [quantise(u[j][k], t['TavixRtcIsac_kQKltQuantMinShape'][18 * j + k],
                        t['TavixRtcIsac_kQKltMaxIndShape'][18 * j + k]) for j in range(6) for k in range(18)]
        enc.symbol(MODEL_CDF, 0)
        for k, i in enumerate(idx):
            enc.symbol(t['TavixRtcIsac_kQKltCdfShape'][k], i)
        return idx, self.shape_lars(idx)

    def shape_lars(self, idx):
        t = self.t
        M = t['TavixRtcIsac_kLpcMeansShape']
        sc = [f32(2.1)] * 12 + [f32(0.45)] * 6
        L = t['TavixRtcIsac_kQKltLevelsShape']
        off = t['TavixRtcIsac_kQKltOffsetShape']
        v = [[L[off[18 * j + n] + idx[18 * j + n]] for n in range(18)] for j in range(6)]
        w = klt_inverse(v, self.t1, KLT_T2_SHAPE, 18)
        return [[w[j][k] / sc[k] + M[18 * j + k] for k in range(18)] for j in range(6)]

    def encode_gains(self, enc, gains):
        g = [[(math.log(max(gains[j][h], 1e-10)) - LPC_MEANS_GAIN[2 * j + h]) * 4.0 for h in range(2)]
             for j in range(6)]
        u = klt_forward(g, KLT_T1_GAIN, KLT_T2_GAIN, 2)
        idx = [quantise(u[j][k], QUANT_MIN_GAIN[2 * j + k], MAX_IND_GAIN[2 * j + k])
               for j in range(6) for k in range(2)]
        for k, i in enumerate(idx):
            enc.symbol(self.t['TavixRtcIsac_kQKltCdfGain'][k], i)
        return idx, self.gains(idx)

    def gains(self, idx):
        L = self.t['TavixRtcIsac_kQKltLevelsGain']
        v = [[L[OFFSET_GAIN[2 * j + k] + idx[2 * j + k]] for k in range(2)] for j in range(6)]
        w = klt_inverse(v, KLT_T1_GAIN, KLT_T2_GAIN, 2)
        return [[math.exp(w[j][k] / 4.0 + LPC_MEANS_GAIN[2 * j + k]) for k in range(2)] for j in range(6)]


def lpc_cases(rng):
    """Seeded lower-band polynomial sets: speech-like ones, a silent one, and
    one whose coefficients reach the reflection limit."""
    cases = []
    for c in range(8):
        lo, hi = [], []
        for j in range(6):
            if c == 6:
                rl, rh, gl, gh = [0.0] * 12, [0.0] * 6, 0.0, 0.0
            elif c == 7:
                rl = [0.99999 * (-1) ** n for n in range(12)]
                rh = [-0.99999 * (-1) ** n for n in range(6)]
                gl, gh = 1e6, 1e-20
            else:
                rl = [rng.uniform(-0.95, 0.95) * 0.8 ** n for n in range(12)]
                rh = [rng.uniform(-0.9, 0.9) * 0.7 ** n for n in range(6)]
                gl, gh = math.exp(rng.gauss(-4.0, 1.5)), math.exp(rng.gauss(-3.0, 1.5))
            lo.append([gl] + rc2poly(rl)[1:])
            hi.append([gh] + rc2poly(rh)[1:])
        cases.append((lo, hi))
    return cases


def lpc_main(tables_path):
    tables = read_c_tables(tables_path)
    coder = LpcLb(tables)
    rng = random.Random(114)
    out = sys.stdout
    out.write("// Golden vectors of the iSAC lower-band LPC coding, printed by\n"
              "// modules/audio_coding/codecs/tools/isac_ref.py lpc (from the trained\n"
              "// tables: rerun after retraining); do not edit.\n"
              "#ifndef MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_LPC_GOLDEN_H_\n"
              "#define MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_LPC_GOLDEN_H_\n\n"
              "#include <cstdint>\n\nnamespace isac_lpc_golden {\n\n")
    cases = lpc_cases(rng)
    in_lo, in_hi, o_lo, o_hi, shape_idx, gain_idx, payload, first = [], [], [], [], [], [], [], []
    for lo, hi in cases:
        enc = Encoder()
        lars = poly2lar_lb(lo, hi)
        sidx, qs = coder.encode_shape(enc, lars)
        gidx, qg = coder.encode_gains(enc, [[b[0], b[1]] for b in lars])
        qlars = [[qg[j][0], qg[j][1]] + qs[j] for j in range(6)]
        ql, qh = lar2poly_lb(qlars)
        first.append(len(payload))
        payload += list(enc.terminate())
        for j in range(6):
            in_lo += lo[j]
            in_hi += hi[j]
            o_lo += ql[j]
            o_hi += qh[j]
        shape_idx += sidx
        gain_idx += gidx
    first.append(len(payload))
    out.write("constexpr int kCases = %d;\n" % len(cases))
    out.write(d_array("kInLo", in_lo))
    out.write(d_array("kInHi", in_hi))
    out.write(d_array("kOutLo", o_lo))
    out.write(d_array("kOutHi", o_hi))
    out.write(c_array("int", "kShapeIndices", shape_idx))
    out.write(c_array("int", "kGainIndices", gain_idx))
    out.write(c_array("uint8_t", "kPayload", payload))
    out.write(c_array("int", "kPayloadFirst", first))
    out.write("\n}  // namespace isac_lpc_golden\n\n"
              "#endif  // MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_LPC_GOLDEN_H_\n")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "lpc":
        lpc_main(sys.argv[2] if len(sys.argv) > 2 else os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "isac_float", "isac_tables_trained.c"))
    else:
        main()
