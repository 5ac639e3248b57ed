#!/usr/bin/python3
"""Independent reference of the iSAC payload coders and transform.

Written from the codec's documents, not from the C sources: a range coder of
histogram and logistic symbols, its termination, the decoders' byte counts,
the upper-band checksum and the time-frequency transform. It prints the C++
header of golden vectors that the tests compare the C library with:

    /usr/bin/python3 isac_ref.py > ../tests/isac_golden_vectors.h
"""
import math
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


if __name__ == "__main__":
    main()
