#!/usr/bin/python3
"""Independent reference of the iSAC payload coders and transform.

Written from the codec's documents, not from the C sources: a range coder of
histogram and logistic symbols, its termination, the decoders' byte counts,
the upper-band checksum and the time-frequency transform. It prints the C++
header of golden vectors that the tests compare the C library with:

    /usr/bin/python3 isac_ref.py > ../tests/isac_golden_vectors.h

and, from the trained tables, those of the lower band's LPC coding:

    /usr/bin/python3 isac_ref.py lpc > ../tests/isac_lpc_golden.h

and those of the spectrum coding:

    /usr/bin/python3 isac_ref.py spectrum > ../tests/isac_spectrum_golden.h
    /usr/bin/python3 isac_ref.py estimator > ../tests/isac_estimator_golden.h
    /usr/bin/python3 isac_ref.py masking > ../tests/isac_masking_golden.h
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


# ---------------------------------------------------------------- spectrum coding

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "common_audio", "tools"))
import spl_reference as spl  # noqa: E402  fixed-point kernels, written from their own documents

COS_Q9 = [[int(round(512 * math.cos((r + 1) * math.pi * (n + 0.5) / 120))) for n in range(60)]
          for r in range(6)]
RC_BOUNDS = [-32768, -31441, -27566, -21458, -13612, -4663, 4663, 13612, 21458, 27566, 31441, 32767]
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
GAIN2_BOUNDS = [0, 21, 35, 59, 99, 166, 280, 475, 815, 1414, 2495, 4505, 8397, 16405, 34431, 81359,
                240497, 921600, 2147483647]
GAIN2_LEVELS = [128, 128, 128, 128, 128, 215, 364, 709, 1268, 1960, 3405, 6078, 11286, 17827, 51918,
                134498, 487432, 2048000]
GAIN2_CDF = [0, 2, 4, 6, 8, 10, 12, 14, 16, 1172, 11119, 29411, 51699, 64445, 65527, 65529, 65531,
             65533, 65535]


def u32(v):
    return v & M32


def dither_q7(seed, pitch_gain_q12, band):
    def step(x):
        return u32(x * 196314165 + 907633515)

    def draw(x, sh):
        return spl.s32(x + (1 << 24)) >> sh

    d = [0] * 480
    if band != 0:
        for k in range(480):
            seed = step(seed)
            d[k] = draw(seed, 27)
        return d
    if pitch_gain_q12 < 614:
        for k in range(0, 480, 3):
            seed = step(seed)
            d1 = draw(seed, 25)
            seed = step(seed)
            d2 = draw(seed, 25)
            sel = (seed >> 25) & 15
            d[k:k + 3] = [d1, d2, 0] if sel < 5 else ([d1, 0, d2] if sel < 10 else [0, d1, d2])
        return d
    g = spl.s16(22528 - 10 * pitch_gain_q12)
    for k in range(0, 480, 2):
        seed = step(seed)
        r = draw(seed, 25)
        b = (seed >> 25) & 1
        d[k + b] = (g * r + 8192) >> 14
        d[k + 1 - b] = 0
    return d


def boundary_index(v, bounds, start):
    """The cell of v, searched from the start cell: upwards past boundaries v
    is strictly above, else downwards while v is below the cell's floor."""
    i = start
    if v > bounds[start]:
        while i < len(bounds) - 2 and v > bounds[i + 1]:
            i += 1
    else:
        i -= 1
        while i > 0 and v < bounds[i]:
            i -= 1
    return i


def rc_index(v):
    return boundary_index(v, RC_BOUNDS, 5)


def gain2_index(g):
    return boundary_index(g, GAIN2_BOUNDS, 11)


def inv_ar_spec(a, gain):
    s = sum(x * x for x in a)
    s = ((s >> 6) * 65 + 32768) >> 16
    R = [spl.sat32((s * gain + 256) >> 9)]
    g, rnd, shift = (gain >> 3, 32, 6) if gain > 400000 else (gain, 256, 9)
    for k in range(1, 7):
        t = (16384 + sum(a[n - k] * a[n] for n in range(k, 7))) >> 15
        R.append(spl.sat32((t * g + rnd) >> shift))
    curve = [0] * 120
    for n in range(60):
        curve[n] = R[0] * 128 + sum((COS_Q9[k - 1][n] * R[k] + 2) >> 2 for k in (2, 4, 6))
    sh = spl.norm_w32(R[1]) if R[1] != 0 else spl.norm_w32(R[2])
    ds = 9 - sh if sh < 9 else 0
    for n in range(60):
        d = sum((COS_Q9[k - 1][n] * (R[k] >> ds) + 2) >> 2 for k in (1, 3, 5)) << ds
        curve[119 - n] = curve[n] - d
        curve[n] += d
    return [spl.sat32(c) for c in curve]


def envelope(curve):
    r = 1 << (abs(curve[0]).bit_length() >> 1)
    env = []
    for c in curve:
        x = abs(c)
        if x == 0:
            env.append(1)
            r = 1
            continue
        new = (x // r + r) >> 1
        for _ in range(11):
            r = new
            new = (x // r + r) >> 1
            if new == r:
                break
        env.append(min(new, 65535))
    return env


def spec_place(band, k):
    m, j = k >> 2, k & 3
    if band == 2:
        return (m if j < 2 else 239 - m), j & 1
    return 2 * m + (j >> 1), j & 1


def encode_spec(enc, fr, fi, pitch_gain_q12, band, trace=None):
    n = 240 if band == 1 else 480
    dither = dither_q7(enc.w, pitch_gain_q12, band)
    data = []
    for k in range(n):
        p, im = spec_place(band, k)
        v = max(-32639, min(32639, (fi if im else fr)[p]))
        data.append(((v + dither[k] + 64) & ~127) - dither[k])
    if band == 1:
        P = [(data[2 * m] ** 2 + data[2 * m + 1] ** 2) >> 1 for m in range(120)]
    else:
        P = [sum(x * x for x in data[4 * m:4 * m + 4]) >> 2 for m in range(120)]
    S = [(P[i] + P[119 - i] + 16) >> 5 for i in range(60)]
    D = [(P[i] - P[119 - i] + 16) >> 5 for i in range(60)]
    C = [2 + sum(S)]
    for k in range(6):
        src = S if k & 1 else D
        C.append(sum((COS_Q9[k][i] * src[i] + 256) >> 9 for i in range(60)))
    C = [spl.sat32(c) for c in C]
    sh = spl.norm_w32(C[0]) - 18
    C = [spl.sat32(c << sh) if sh > 0 else c >> -sh for c in C]
    rc = spl.schur(C, 6)
    idx = [rc_index(v) for v in rc]
    rcq = [RC_LEVELS[k][i] for k, i in enumerate(idx)]
    for k, i in enumerate(idx):
        enc.symbol(RC_CDF[k], i)
    a = spl.refl_to_lpc(rcq, 6)
    E = sum((a[j] * ((C[abs(j - m)] * a[m] + 256) >> 9) + 4) >> 3 for j in range(7) for m in range(7))
    if sh > 0:
        E >>= sh
    elif E > 0:
        E = 0x7FFFFFFF if E >= (1 << 40) else E << -sh
    E = 0x7FFFFFFF if (E < 0 or E > 0x7FFFFFFF) else E
    gain2 = spl.div_result_in_q31(120, E) if E > 131072 else 120
    gi = gain2_index(gain2)
    enc.symbol(GAIN2_CDF, gi)
    env = envelope(inv_ar_spec(a, GAIN2_LEVELS[gi]))
    if trace is not None:
        trace.update(C=C, shift=sh, rc_index=idx, gain_index=gi, dither=dither)
    return enc.logistic(data, env, band == 1)


def decode_spec(dec, pitch_gain_q12, band):
    n = 240 if band == 1 else 480
    dither = dither_q7(dec.w, pitch_gain_q12, band)
    rc = [RC_LEVELS[k][dec.symbol(RC_CDF[k])] for k in range(6)]
    a = spl.refl_to_lpc(rc, 6)
    gain2 = GAIN2_LEVELS[dec.symbol(GAIN2_CDF)]
    curve = inv_ar_spec(a, gain2)
    vals = dec.logistic(dither, envelope(curve), n, band == 1)
    out = [v / 128.0 for v in vals]
    if band == 0:
        p1, p2 = (30720, 0x218000) if pitch_gain_q12 <= 614 else (36864, 0x288000)
        for m in range(120):
            den = max(1, min(32767, (curve[m] + p2) >> 16))
            gain = spl.s16(spl.cdiv(p1, den))
            for j in range(4):
                out[4 * m + j] = ((vals[4 * m + j] * gain + 512) >> 10) / 128.0
    fr, fi = [0.0] * 240, [0.0] * 240
    for k in range(n):
        p, im = spec_place(band, k)
        (fi if im else fr)[p] = out[k]
    return fr, fi, dec.count()


def spectrum_cases(rng):
    """(prefix symbols, pitch gain, band, fr, fi): zero, speech-like tilted
    spectra at each band and the pitch-gain thresholds, full scale, a spike."""
    cases = []
    bands = [0, 0, 0, 0, 0, 1, 1, 2, 2, 0, 2, 0]
    gains = [0, 613, 614, 615, 3000, 0, 614, 0, 3000, 2000, 0, 614]
    for c in range(12):
        band = bands[c]
        pg = gains[c]
        prefix = [rng.randrange(24) for _ in range(rng.randint(0, 4))]
        if c == 0:
            fr, fi = [0] * 240, [0] * 240
        elif c == 10:
            fr = [32767 if (i & 1) else -32768 for i in range(240)]
            fi = [-32768 if (i & 1) else 32767 for i in range(240)]
        elif c == 11:
            fr, fi = [0] * 240, [0] * 240
            fr[17] = 20000
        else:
            amp = 2.0 ** rng.uniform(6, 13)
            fr = [int(max(-32768, min(32767, rng.gauss(0, amp / (1 + i / 30.0))))) for i in range(240)]
            fi = [int(max(-32768, min(32767, rng.gauss(0, amp / (1 + i / 30.0))))) for i in range(240)]
        cases.append((prefix, pg, band, fr, fi))
    return cases


def spectrum_main():
    rng = random.Random(115)
    out = sys.stdout
    out.write("// Golden vectors of the iSAC spectrum coding, printed by\n"
              "// modules/audio_coding/codecs/tools/isac_ref.py spectrum; do not edit.\n"
              "#ifndef MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_SPECTRUM_GOLDEN_H_\n"
              "#define MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_SPECTRUM_GOLDEN_H_\n\n"
              "#include <cstdint>\n\nnamespace isac_spectrum_golden {\n\n")
    cases = spectrum_cases(rng)
    prefix, prefix_first, pg, band, fr_in, fi_in = [], [], [], [], [], []
    payload, first, fr_out, fi_out, counts, rc_idx, gain_idx, results = [], [], [], [], [], [], [], []
    for pre, g, b, fr, fi in cases:
        enc = Encoder()
        for s in pre:
            enc.symbol(BW_CDF, s)
        tr = {}
        coded = encode_spec(enc, fr, fi, g, b, tr)
        results.append(0 if coded is not None else -6440)
        data = enc.terminate()
        dec = Decoder(data)
        for s in pre:
            assert dec.symbol(BW_CDF) == s
        dfr, dfi, cnt = decode_spec(dec, g, b)
        prefix_first.append(len(prefix))
        prefix += pre
        first.append(len(payload))
        payload += list(data)
        pg.append(g)
        band.append(b)
        fr_in += fr
        fi_in += fi
        fr_out += dfr
        fi_out += dfi
        counts.append(cnt)
        rc_idx += tr["rc_index"]
        gain_idx.append(tr["gain_index"])
    prefix_first.append(len(prefix))
    first.append(len(payload))
    out.write("constexpr int kCases = %d;\n" % len(cases))
    out.write(c_array("int", "kPrefix", prefix or [0]))
    out.write(c_array("int", "kPrefixFirst", prefix_first))
    out.write(c_array("int16_t", "kPitchGain", pg))
    out.write(c_array("int", "kBand", band))
    out.write(c_array("int16_t", "kFrIn", fr_in))
    out.write(c_array("int16_t", "kFiIn", fi_in))
    out.write(c_array("int", "kResult", results))
    out.write(c_array("uint8_t", "kPayload", payload))
    out.write(c_array("int", "kPayloadFirst", first))
    out.write(d_array("kFrOut", fr_out))
    out.write(d_array("kFiOut", fi_out))
    out.write(c_array("int", "kDecodedBytes", counts))
    # Dither of a few seeds and pitch gains, every band.
    dseeds = [0xFFFFFFFF, 0x12345678, 0x80000000, 7]
    dg = [0, 613, 614, 4000]
    dith = []
    for sd in dseeds:
        for g in dg:
            for b in (0, 2):
                dith += dither_q7(sd, g, b)
    out.write(c_array("uint32_t", "kDitherSeeds", ["0x%08Xu" % v for v in dseeds]))
    out.write(c_array("int16_t", "kDitherGains", dg))
    out.write(c_array("int16_t", "kDither", dith))
    # Inverse AR spectra of seeded stable polynomials and both gain regimes.
    polys, gains_in, curves = [], [], []
    for i in range(6):
        k = [int(rng.uniform(-0.9, 0.9) * 32767 * 0.7 ** j) for j in range(6)]
        a = spl.refl_to_lpc(k, 6)
        g = [128, 3405, 400000, 400001, 2048000, 51918][i]
        polys += a
        gains_in.append(g)
        curves += inv_ar_spec(a, g)
    out.write(c_array("int16_t", "kArPoly", polys))
    out.write(c_array("int32_t", "kArGain", gains_in))
    out.write(c_array("int32_t", "kCurve", curves))
    out.write("\n}  // namespace isac_spectrum_golden\n\n"
              "#endif  // MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_SPECTRUM_GOLDEN_H_\n")


# ---------------------------------------------------------------- bandwidth estimator

Q_RATE_WB = [f32(v) for v in (10000, 11115.3, 12355.1, 13733.1, 15264.8, 16967.3, 18859.8, 20963.3,
                              23301.4, 25900.3, 28789, 32000)]
Q_RATE_SWB = [f32(v) for v in (10000, 11115.3, 12355.1, 13733.1, 15264.8, 16967.3, 18859.8, 20963.3,
                               23153.1, 25342.9, 27532.7, 29722.5, 31912.3, 34102.1, 36291.9, 38481.7,
                               40671.4, 42861.2, 45051, 47240.8, 49430.6, 51620.4, 53810.2, 56000)]


class BwEstimator:
    """The receiver's bottleneck and jitter estimate; fields single precision,
    expressions in double, rounded where stored."""

    def __init__(self, enc_khz, dec_khz):
        wide = dec_khz == 16
        self.prev_frame_length = 60 if wide else 30
        self.prev_rec_rtp_number = 0
        self.prev_rec_send_ts = 0
        self.prev_rec_arr_ts = 0
        self.prev_rec_rtp_rate = 1.0
        self.last_update_ts = 0
        self.last_reduction_ts = 0
        self.count = -9
        self.rec_bw = 20000 if wide else 56000
        self.header = f32(280000.0 / self.prev_frame_length)
        self.rec_bw_inv = f32(1.0 / (self.rec_bw + self.header))
        self.rec_bw_avg = f32(self.rec_bw + self.header)
        self.rec_bw_avg_q = f32(self.rec_bw)
        self.rec_jitter = 10.0
        self.short = 0.0
        self.short_abs = 5.0
        self.rec_max_delay = 10.0
        self.rec_max_delay_avg_q = 10.0
        self.send_bw_avg = 20000.0 if enc_khz == 16 else 56000.0
        self.send_max_delay_avg = 10.0
        self.num_pkts = 0
        self.in_wait = 0
        self.sender_ts = 0
        self.receiver_ts = 0
        self.consec_late = 0
        self.consec_latency = 0.0
        self.in_wait_late = 0

    def uplink_index(self, index, enc_khz):
        if enc_khz == 16:
            if index > 11:
                index -= 12
                self.send_max_delay_avg = f32(0.9 * self.send_max_delay_avg + 2.5)
            else:
                self.send_max_delay_avg = f32(0.9 * self.send_max_delay_avg + 0.5)
            self.send_bw_avg = f32(0.9 * self.send_bw_avg + 0.1 * Q_RATE_WB[index])
        else:
            self.send_bw_avg = f32(0.9 * self.send_bw_avg + 0.1 * Q_RATE_SWB[index])

    def _reset(self, arr):
        self.last_update_ts = arr
        self.last_reduction_ts = u32(arr + 48000)
        self.num_pkts = 0

    def update(self, seq, fms, send, arr, nbytes):
        immediate, corr = False, 1.0
        if fms != self.prev_frame_length:
            self.header = f32(280000.0 / fms)
        rate = nbytes * 8000.0 / fms + self.header
        if arr < self.prev_rec_arr_ts:
            self._reset(arr)
            self.prev_frame_length, self.prev_rec_rtp_rate, self.prev_rec_rtp_number = fms, f32(rate), seq
            return
        self.num_pkts += 1
        if self.count < 1:
            self._reset(arr)
            self.count += 1
        else:
            if self.in_wait > 0:
                self.in_wait -= 1
            if self.in_wait_late > 0:
                self.in_wait_late -= 1
            sd = float(u32(send - self.prev_rec_send_ts))
            if sd <= 32.0 * fms:
                since = u32(arr - self.last_update_ts) * 1000.0 / 16000.0
                if since > 3000.0:
                    expected = int(since / fms)
                    if expected > 0 and self.num_pkts / expected > 0.9:
                        red = u32(arr - self.last_reduction_ts) * 1000.0 / 16000.0
                        factor = f32(math.pow(0.99995, red))
                        if factor == 0.0:
                            self.rec_bw_inv = f32(1.0 / 24666.667)
                        else:
                            self.rec_bw_inv = f32(self.rec_bw_inv / factor)
                        self.last_reduction_ts = arr
                    else:
                        self._reset(arr)
            else:
                self._reset(arr)
            if fms != self.prev_frame_length:
                self.count = 10
                self.header = f32(280000.0 / fms)
                self.rec_bw_inv = f32(1.0 / (self.rec_bw + self.header))
            ad = float(u32(arr - self.prev_rec_arr_ts))
            late = ad - sd if sd > 0.0 else ad - 16.0 * fms
            if late > 0.0 and self.in_wait_late == 0:
                self.consec_late += 1
                self.consec_latency = f32(self.consec_latency + late)
            else:
                self.consec_late, self.consec_latency = 0, 0.0
            if self.consec_late > 50:
                m = self.consec_latency / 16.0 / self.consec_late
                corr = fms / (fms + m)
                immediate = True
                self.in_wait_late = spl.s16(int(self.consec_latency / 16.0 / 30.0))
            if seq == self.prev_rec_rtp_number + 1:
                if ad > 16.0 * fms:
                    if late > 8000.0 and self.in_wait == 0:
                        corr, self.in_wait, immediate = 0.7, 55, True
                    elif late > 5120.0 and self.in_wait == 0:
                        corr, self.in_wait, immediate = 0.8, 44, True
                if self.prev_rec_rtp_rate > self.rec_bw_avg and rate > self.rec_bw_avg and self.in_wait == 0:
                    w = 0.01
                    if self.count <= 99:
                        w = 1.0 / (self.count + 1)
                        self.count += 1
                    ad = min(max(ad, 16.0 * fms - 160.0), 16.0 * fms + 400.0)
                    inv = ad / ((nbytes + 35.0) * 8.0 * 16000.0)
                    inv = max(inv, 1.0 / (56000 + self.header))
                    self.rec_bw_inv = f32(w * inv + (1.0 - w) * self.rec_bw_inv)
                    self._reset(arr)
                    t = (nbytes + 35.0) * 8000.0 / self.rec_bw_avg
                    n = ad / 16.0 - t
                    self.rec_jitter = f32(min(10.0, w * abs(n) + (1.0 - w) * self.rec_jitter))
                    self.short_abs = f32(0.95 * self.short_abs + 0.05 * abs(n))
                    self.short = f32(0.95 * self.short + 0.05 * n)
        lo_inv = 1.0 / (56000 + self.header)
        hi_inv = 1.0 / (10000 + self.header)
        if self.rec_bw_inv < lo_inv:
            self.rec_bw_inv = f32(lo_inv)
        if self.rec_bw_inv > hi_inv:
            self.rec_bw_inv = f32(hi_inv)
        self.prev_frame_length, self.prev_rec_rtp_rate, self.prev_rec_rtp_number = fms, f32(rate), seq
        self.rec_max_delay = f32(3.0 * self.rec_jitter)
        self.prev_rec_arr_ts, self.prev_rec_send_ts = arr, send
        self.rec_bw = int(1.0 / self.rec_bw_inv - self.header)
        if immediate:
            self.rec_bw = max(10000, int(corr * self.rec_bw))
            self.rec_bw_avg_q = f32(self.rec_bw)
            self.rec_bw_avg = f32(self.rec_bw + self.header)
            self.short = 0.0
            self.rec_bw_inv = f32(1.0 / (self.rec_bw + self.header))
            self.count = 1
            self.consec_late, self.consec_latency = 0, 0.0

    def estimate(self, frame_samples, index, nbytes, seq, send, arr, enc_khz, dec_khz):
        self.uplink_index(index, enc_khz)
        sd, ad = u32(send - self.sender_ts), u32(arr - self.receiver_ts)
        if dec_khz == 32:
            sd, ad = sd >> 1, ad >> 1
        self.sender_ts, self.receiver_ts = send, arr
        self.update(seq, frame_samples // 16, u32(self.prev_rec_send_ts + sd),
                    u32(self.prev_rec_arr_ts + ad), nbytes)

    def downlink_bandwidth(self):
        s = 0.0 if self.short_abs == 0.0 else self.short / self.short_abs
        r = self.rec_bw * (1.0 - s * (0.15 + 0.15 * s * s))
        return 10000 if r < 10000 else (56000 if r > 56000 else int(r))

    def downlink_index(self, dec_khz):
        D = min(max(int(self.rec_max_delay), 5), 25)
        q = 0.9 * self.rec_max_delay_avg_q
        if (q + 2.5 - D) > (D - q - 0.5):
            jitter, self.rec_max_delay_avg_q = 0, f32(q + 0.5)
        else:
            jitter, self.rec_max_delay_avg_q = 1, f32(q + 2.5)
        R = self.downlink_bandwidth()
        table = Q_RATE_WB if dec_khz == 16 else Q_RATE_SWB
        lo, hi = 0, len(table) - 1
        while hi > lo + 1:
            mid = (lo + hi) // 2
            if R > table[mid]:
                lo = mid
            else:
                hi = mid
        r = 0.9 * self.rec_bw_avg_q - R
        i = lo if abs(0.1 * table[lo] + r) < abs(0.1 * table[hi] + r) else hi
        self.rec_bw_avg_q = f32(0.9 * self.rec_bw_avg_q + 0.1 * table[i])
        self.rec_bw_avg = f32(0.9 * self.rec_bw_avg + 0.1 * (R + self.header))
        return (i + 12 * jitter if dec_khz == 16 else i), jitter


class RateModel:
    def __init__(self):
        self.prev_exceed = 0
        self.exceed_ago = 0
        self.burst = 0
        self.init = 15
        self.still = 1.0

    def _buffered(self, size, F, B):
        self.still = max(0.0, self.still + (size * 8000.0 / B - cdiv_int(F, 16)))

    def min_bytes(self, stream_bytes, F, B, D, bw_khz):
        B = min(max(B, 10000.0), 56000.0)
        rate = 0.0
        if self.init > 0:
            old = self.init
            self.init -= 1
            if old <= 5:
                rate = 20000.0 if bw_khz == 8 else 56000.0
        elif self.burst > 0:
            if self.still < (2.0 / 3.0) * D:
                rate = (1.0 + 16.0 * D / (3.0 * F)) * B
            else:
                rate = max((1.0 + 16.0 * (D - self.still) / F) * B, 1.04 * B)
            self.burst -= 1
        mb = int(rate * F / 128000.0)
        size = max(mb, stream_bytes)
        if size * 8.0 * 16000.0 / F > 1.01 * B:
            if self.prev_exceed:
                self.exceed_ago = max(0, self.exceed_ago - 250)
            else:
                self.exceed_ago += cdiv_int(F, 16)
                self.prev_exceed = 1
        else:
            self.prev_exceed = 0
            self.exceed_ago += cdiv_int(F, 16)
        if self.exceed_ago > 500 and self.burst == 0:
            self.burst = 2 if self.prev_exceed else 3
        self._buffered(size, F, B)
        return mb


def cdiv_int(a, b):
    return spl.cdiv(a, b)


def estimator_main():
    rng = random.Random(112)
    out = sys.stdout
    out.write("// Golden vectors of the iSAC bandwidth estimator and rate model, printed by\n"
              "// modules/audio_coding/codecs/tools/isac_ref.py estimator; do not edit.\n"
              "#ifndef MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_ESTIMATOR_GOLDEN_H_\n"
              "#define MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_ESTIMATOR_GOLDEN_H_\n\n"
              "#include <cstdint>\n\nnamespace isac_estimator_golden {\n\n")
    # Packet sequences at both decoder rates: a steady link, a slower one,
    # a loss, a late run that forces a reset, a 4 s stall, a frame-length change.
    packets, results = [], []
    for run, (enc, dec) in enumerate(((16, 16), (32, 32), (16, 32))):
        bwe = BwEstimator(enc, dec)
        scale = dec // 16
        send = arr = 1000
        seq = 7
        fs = 480 if dec == 32 else 960
        for n in range(400):
            if n == 200 and dec == 16:
                fs = 480
            fms = fs // 16
            nbytes = rng.randint(20, 200)
            send = u32(send + fs * scale)
            link = 14000.0 if n < 150 else 30000.0
            delay = (nbytes + 35) * 8 * 16000 / link * scale
            jitter = rng.uniform(0, 400) * scale
            if 250 <= n < 310:
                jitter += (n - 249) * 40 * scale
            if n == 330:
                arr = u32(arr + 64000 * scale)
            arr = u32(max(arr + 1, send + int(delay + jitter) + 5000 * scale))
            seq = (seq + (2 if n in (120, 121) else 1)) & 0xFFFF
            index = rng.randrange(24) if enc == 32 else rng.randrange(24)
            bwe.estimate(fs, index, nbytes, seq, send, arr, enc, dec)
            di, dj = bwe.downlink_index(dec)
            packets += [run, fs, index, nbytes, seq, send, arr]
            results += [di, dj, bwe.rec_bw, bwe.downlink_bandwidth(),
                        min(max(int(bwe.rec_max_delay), 5), 25), int(min(max(bwe.send_bw_avg, 10000), 56000)),
                        min(max(int(bwe.send_max_delay_avg), 5), 25)]
    out.write(c_array("uint32_t", "kPackets", ["%du" % v for v in packets]))
    out.write(c_array("int32_t", "kResults", results))
    # Rate model over seeded packet sizes, bottlenecks and delays.
    rm = RateModel()
    rm_in, rm_out = [], []
    for n in range(300):
        sb = rng.randint(10, 300)
        F = [480, 960][rng.randrange(2)]
        B = rng.choice([5000.0, 10000.0, 18000.0, 32000.0, 56000.0, 90000.0])
        D = float(rng.randint(5, 25))
        bw = rng.choice([8, 12, 16])
        if n % 50 == 49:
            rm.init = 0
            rm._buffered(sb, F, min(max(B, 10000.0), 56000.0))
            mb = -1
        else:
            mb = rm.min_bytes(sb, F, B, D, bw)
        rm_in += [sb, F, int(B), int(D), bw]
        rm_out += [mb, rm.burst, rm.exceed_ago, rm.prev_exceed]
    out.write(c_array("int32_t", "kRateModelIn", rm_in))
    out.write(c_array("int32_t", "kRateModelOut", rm_out))
    out.write("\n}  // namespace isac_estimator_golden\n\n"
              "#endif  // MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_ESTIMATOR_GOLDEN_H_\n")


# ---------------------------------------------------------------- masking golden

def dir2lat(a, order):
    lim = lambda k: min(max(k, -0.9999), 0.9999)  # noqa: E731
    a = list(a)
    sth, cth = [0.0] * order, [0.0] * order
    sth[order - 1] = lim(a[order])
    cth[order - 1] = math.sqrt(1 - sth[order - 1] ** 2)
    for m in range(order - 1, 0, -1):
        k = sth[m]
        nxt = [0.0] + [(a[i] - k * a[m - i + 1]) / (1 - k * k) for i in range(1, m + 1)]
        for i in range(1, m):
            a[i] = nxt[i]
        sth[m - 1] = lim(nxt[m])
        cth[m - 1] = math.sqrt(1 - sth[m - 1] ** 2)
    return sth, cth


def lattice_ma(order, F, G, x, coef):
    out = []
    for u in range(6):
        poly = coef[(order + 1) * u:(order + 1) * (u + 1)]
        sth, cth = dir2lat([1.0] + list(poly[1:]), order)
        gain = poly[0]
        for c in cth:
            gain *= c
        seg = x[40 * u:40 * u + 40]
        f = [[0.0] * 40 for _ in range(order + 1)]
        g = [[0.0] * 40 for _ in range(order + 1)]
        f[0] = list(seg)
        g[0] = list(seg)
        for i in range(1, order + 1):
            f[i][0] = (f[i - 1][0] + sth[i - 1] * G[i - 1]) / cth[i - 1]
            g[i][0] = cth[i - 1] * G[i - 1] + sth[i - 1] * f[i][0]
        for k in range(order):
            for n in range(39):
                f[k + 1][n + 1] = (f[k][n + 1] + sth[k] * g[k][n]) / cth[k]
                g[k + 1][n + 1] = cth[k] * g[k][n] + sth[k] * f[k + 1][n + 1]
        out += [gain * v for v in f[order]]
        F = [f[i][39] for i in range(order + 1)]
        G = [g[i][39] for i in range(order + 1)]
    return out, F, G


def masking_main(tables_path):
    tables = read_c_tables(tables_path)
    rng = np.random.default_rng(117)
    out = sys.stdout
    out.write("// Golden vectors of the iSAC masking analysis and analysis lattice, printed\n"
              "// by modules/audio_coding/codecs/tools/isac_ref.py masking (the window from the\n"
              "// trained tables); do not edit.\n"
              "#ifndef MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_MASKING_GOLDEN_H_\n"
              "#define MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_MASKING_GOLDEN_H_\n\n"
              "#include <cstdint>\n\nnamespace isac_masking_golden {\n\n")
    m = MaskingLb(tables["TavixRtcIsac_kLpcCorrWindow"])
    frames = 6
    in_lo, in_hi, gains, s2nr, lo_out, hi_out = [], [], [], [], [], []
    state = np.zeros(12)
    for fr in range(frames):
        # Speech-like: noise through a resonant filter, its level moving.
        e = rng.standard_normal(264 + 240) * (300.0 * (1 + fr))
        x = np.zeros(len(e))
        for n in range(len(e)):
            x[n] = e[n] + 1.6 * (x[n - 1] if n else state[0]) - 0.8 * (x[n - 2] if n > 1 else state[1])
        lo_in = list(x[:264]) if fr != 3 else [0.0] * 264
        hi_in = list(x[264:] * 0.3)
        g = [int(v) for v in rng.integers(0, 4000, 4)]
        snr = float(rng.uniform(-18.0, 4.0))
        lo, hi = m.analyse(np.array(lo_in), np.array(hi_in), snr, g)
        in_lo += lo_in
        in_hi += hi_in
        gains += g
        s2nr.append(snr)
        for b in lo:
            lo_out += b
        for b in hi:
            hi_out += b
    out.write(d_array("kInLo", in_lo))
    out.write(d_array("kInHi", in_hi))
    out.write(c_array("int16_t", "kGainsQ12", gains))
    out.write(d_array("kS2nr", s2nr))
    out.write(d_array("kLo", lo_out))
    out.write(d_array("kHi", hi_out))
    # Lattice: seeded stable polynomials, two consecutive calls per order.
    lat_in, lat_coef, lat_out = [], [], []
    for order in (12, 6):
        F, G = [0.0] * (order + 1), [0.0] * (order + 1)
        for call in range(2):
            x = [float(np.float32(v)) for v in rng.standard_normal(240) * 1000.0]
            coef = []
            for u in range(6):
                k = list(rng.uniform(-0.9, 0.9, order) * 0.85 ** np.arange(order))
                a = rc2poly(k)
                coef += [float(rng.uniform(0.01, 2.0))] + a[1:]
            y, F, G = lattice_ma(order, F, G, x, coef)
            lat_in += x
            lat_coef += coef
            lat_out += y
    out.write(d_array("kLatticeIn", lat_in))
    out.write(d_array("kLatticeCoef", lat_coef))
    out.write(d_array("kLatticeOut", lat_out))
    out.write("\n}  // namespace isac_masking_golden\n\n"
              "#endif  // MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_MASKING_GOLDEN_H_\n")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "masking":
        masking_main(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "isac_float",
                                  "isac_tables_trained.c"))
    elif len(sys.argv) > 1 and sys.argv[1] == "estimator":
        estimator_main()
    elif len(sys.argv) > 1 and sys.argv[1] == "spectrum":
        spectrum_main()
    elif len(sys.argv) > 1 and sys.argv[1] == "lpc":
        lpc_main(sys.argv[2] if len(sys.argv) > 2 else os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "isac_float", "isac_tables_trained.c"))
    else:
        main()
