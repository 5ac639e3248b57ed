#!/usr/bin/python3
"""Integer model of the digital AGC, written from its definitions (not from the
C code): the compressor gain table, the AGC voice detector and the digital gain
of one 10 ms block. Unbounded integers with the stated word lengths and the
stated saturations applied where a value is stored. Prints agc_golden_vectors.h:

  /usr/bin/python3 agc_reference.py > ../agc_golden_vectors.h

The test signal is the one of agc_test_signal.h: a 31-bit congruential noise
under a block envelope that walks through loud, soft and silent stretches.
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "common_audio", "tools"))
from spl_reference import cdiv, downsample_by2, norm_w32, s16, s32, sat16, spl_sqrt  # noqa: E402

GEN = [round(256 * math.log2(1 + math.exp(k))) for k in range(128)]
HOLD = [1048576] * 20 + [1572864] * 10 + [2097152] * 10 + [3145728] * 10
I32_MAX = 2**31 - 1


def sat32(v):
    return max(-2**31, min(I32_MAX, v))


def div32(num, den):  # 32/16 division, truncation
    return 0x7FFFFFFF if den == 0 else sat32(cdiv(num, den))


def div16(num, den):
    return 32767 if den == 0 else s16(cdiv(num, den))


def lz(v):  # leading zeros of a 32-bit unsigned, 0 for 0 (library rule)
    v &= 0xFFFFFFFF
    return 0 if v == 0 else 32 - v.bit_length()


def lz_or_31(v):
    v &= 0xFFFFFFFF
    return 31 if v == 0 else 32 - v.bit_length()


def shift(v, s):
    return v << s if s >= 0 else v >> -s


# ------------------------------------------------------------------ gain table
def gain_table(comp, target, limiter, analog_target):
    """32 Q16 gains, or None when refused."""
    if comp < 0:
        return None
    max_gain = max(div16((comp - analog_target) * 2 + 1, 3) + (analog_target - target),
                   analog_target - target)
    diff = div16(comp * 2 + 1, 3)
    if diff & 0xFFFF > 127:
        return None
    levels = [diff * 16384 - div32(2 * (i - 1) * 49321 + 1, 3) for i in range(32)]
    if any((abs(lv) >> 14) + 1 > 127 for lv in levels):
        return None
    limiter_idx = 2 + div16(analog_target * 8192, 24660)
    const_max = GEN[diff]
    den = 20 * const_max
    table = []
    for i, in_level in enumerate(levels):
        a = abs(in_level)
        ip, fp = a >> 14, a & 0x3FFF
        t1 = GEN[ip] * 16384 + (GEN[ip + 1] - GEN[ip]) * fp
        log_approx = t1 >> 8
        if in_level < 0:
            zeros = lz(a)
            zs = 0
            if zeros < 15:
                t2 = (a >> (15 - zeros)) * 23637
                if zeros < 9:
                    zs = 9 - zeros
                    t1 >>= zs
                else:
                    t2 >>= zeros - 9
            else:
                t2 = (a * 23637) >> 6
            log_approx = shift(t1 - t2, -(8 - zs)) if t2 < t1 else 0
        num = max_gain * const_max * 64 - log_approx * diff
        if num > (den >> 8):
            z = norm_w32(sat32(num))
        else:
            z = norm_w32(den) + 8
        num = shift(num, z)
        d = shift(den, z - 8)
        half = d >> 1
        y = num + (half if num >= 0 else -half)
        y = abs(y) // d * (1 if y >= 0 else -1)
        if limiter and i < limiter_idx:
            y = div32((i - 1) * 49321 - target * 16384 + 10, 20)
        if y > 39000:
            tmp = ((y >> 1) * 54426 + 4096) >> 13
        else:
            tmp = (y * 54426 + 8192) >> 14
        tmp += 16 * 16384
        if tmp <= 0:
            table.append(0)
            continue
        ip, fr = tmp >> 14, tmp & 0x3FFF
        if fr >= 8192:
            fr = 16384 - (((16384 - fr) * 9951) >> 13)
        else:
            fr = (fr * 6433) >> 13
        table.append(I32_MAX if ip >= 31 else sat32((1 << ip) + shift(fr, ip - 14)))
    return table


def analog_target_of(comp):
    return max(div16(comp * 5 + 5, 11) + 4, 4)


# ------------------------------------------------------------------ detector
class Vad:
    def __init__(self):
        self.down = [[0] * 4, [0] * 4]
        self.hp = 0
        self.counter = 3
        self.log_ratio = 0
        self.mean_lt = 15360
        self.var_lt = 128000
        self.std_lt = 0
        self.mean_st = 15360
        self.var_st = 128000
        self.std_st = 0


def std_of(v):
    if v <= 0:
        return 0
    return min(32767, spl_sqrt(sat32(v)))


def process_vad(st, x):
    n = len(x)
    nrg = 0
    pos = 0
    for _ in range(10):
        if n == 160:
            b1 = [s16((x[pos + 2 * k] + x[pos + 2 * k + 1]) >> 1) for k in range(8)]
            pos += 16
        else:
            b1 = x[pos:pos + 8]
            pos += 8
        b2 = downsample_by2(b1, st.down)
        for v in b2:
            out = v + st.hp
            st.hp = s16(((600 * out) >> 10) - v)
            nrg += (out * out) >> 6
    nrg &= 0xFFFFFFFF
    zeros = lz_or_31(nrg)
    db = s16((15 - zeros) * 2048)
    if st.counter < 250:
        st.counter += 1
    st.mean_st = s16((st.mean_st * 15 + db) >> 4)
    st.var_st = (st.var_st * 15 + ((db * db) >> 12)) >> 4
    st.std_st = std_of((st.var_st << 12) - st.mean_st * st.mean_st)
    nxt = min(st.counter + 1, 32767)
    st.mean_lt = div16(st.mean_lt * st.counter + db, nxt)
    st.var_lt = div32(st.var_lt * st.counter + ((db * db) >> 12), nxt)
    st.std_lt = std_of((st.var_lt << 12) - st.mean_lt * st.mean_lt)
    step = div32(3 * 4096 * s16(db - st.mean_lt), st.std_lt) if st.std_lt > 0 else 0
    r = (((st.log_ratio * 53248) >> 10) + step) >> 6
    st.log_ratio = max(-2048, min(2048, r))
    return st.log_ratio


# ------------------------------------------------------------------ digital gain
class Digital:
    def __init__(self, mode, table):
        self.slow = 0 if mode == 3 else 134217728
        self.fast = 0
        self.gain = 65536
        self.table = table
        self.gate_prev = 0
        self.mode = mode
        self.near = Vad()
        self.far = Vad()
        self.hold = 0


def scalediff(a, b, c):
    return sat32(c + (b >> 16) * a + (((b & 0xFFFF) * a) >> 16))


def process_digital(st, x, fs, low_level):
    L, L2 = (8, 3) if fs == 8000 else (16, 4)
    out = list(x)
    lr = process_vad(st.near, out)
    if st.far.counter > 10:
        lr = s16((3 * lr - st.far.log_ratio) >> 2)
    if lr > 1024:
        decay = -65
    elif lr < 0:
        decay = 0
    else:
        decay = (-lr * 65) >> 10
    if st.mode != 3:
        sd = st.near.std_lt
        if sd < 4000:
            decay = 0
        elif sd < 8096:
            decay = (decay * (sd - 4000)) >> 12
        if low_level:
            decay = 0
    env = [max(v * v for v in out[k * L:(k + 1) * L]) for k in range(10)]
    tb = st.table
    gains = [st.gain]
    zeros = frac = 0
    for k in range(10):
        st.fast = max(scalediff(-1000, st.fast, st.fast), env[k])
        if env[k] > st.slow:
            st.slow = scalediff(500, env[k] - st.slow, st.slow)
        else:
            st.slow = scalediff(decay, st.slow, st.slow)
        level = max(st.fast, st.slow)
        zeros = max(1, lz_or_31(level))
        frac = (((level << zeros) & 0xFFFFFFFF) >> 19) & 0xFFF
        gains.append(sat32(tb[zeros] + (((tb[zeros - 1] - tb[zeros]) * frac) >> 12)))
    zq = (zeros << 9) - (frac >> 3)
    zf = lz_or_31(st.fast)
    zfast = (zf << 9) - ((((st.fast << zf) & 0xFFFFFFFF) >> 22) & 0x1FF)
    gate = 1000 + zfast - zq - st.near.std_st
    if gate < 0:
        st.gate_prev = 0
    else:
        gate = (st.gate_prev * 7 + gate) >> 3
        st.gate_prev = min(gate, 32767)
    if gate > 0:
        adj = (2500 - gate) >> 5 if gate < 2500 else 0
        for k in range(1, 11):
            d = gains[k] - tb[0]
            s = (d >> 8) * (178 + adj) if d > 8388608 else (d * (178 + adj)) >> 8
            gains[k] = sat32(tb[0] + s)
    for k in range(10):
        g = gains[k + 1]
        z = 16 - norm_w32(g) if g > 47453132 else 10
        limit = shift(32767, 2 * (1 - z + 10))
        a = (env[k] >> 12) + 1

        def over(g):
            sq = sat32(((g >> z) + 1) ** 2)
            return (sq >> 13) * a + (((sq & 0x1FFF) * a) >> 13) > limit
        while g > 0 and over(g):
            g = (g >> 8) * 253 if g > 8388607 else (g * 253) >> 8
        gains[k + 1] = g
    for k in range(1, 10):
        gains[k] = min(gains[k], gains[k + 1])
    st.gain = gains[10]
    c = st.hold
    if st.hold < 500:
        st.hold += 1
    cap = HOLD[c // 10] if c < 500 else None
    for k in range(10):
        g32 = gains[k] * 16
        delta = (gains[k + 1] - gains[k]) << (4 - L2)
        for n in range(L):
            if cap is not None and g32 > cap:
                g32 = cap
            v = out[k * L + n]
            y = sat16((v * (g32 >> 4)) >> 16)
            if k == 0:
                t = (v * ((g32 + 127) >> 7)) >> 16
                if t >= 4096:
                    y = 32767
                elif t <= -4097:
                    y = -32768
            out[k * L + n] = y
            g32 += delta
    return out


# ------------------------------------------------------------------ test signal
class Signal:
    """agc_test_signal.h: seed = (seed * 1103515245 + 12345) mod 2^31;
    noise = ((seed >> 15) & 0xFFFF) - 32768; sample = noise * amp >> 15 with the
    block's amplitude from AMPS, the cycle advancing every 20 blocks."""
    AMPS = [16000, 32767, 3000, 0, 600, 24000, 9000, 100, 0, 32767]

    def __init__(self, seed):
        self.seed = seed
        self.block = 0

    def next_block(self, n):
        amp = self.AMPS[(self.block // 20) % len(self.AMPS)]
        self.block += 1
        out = []
        for _ in range(n):
            self.seed = (self.seed * 1103515245 + 12345) & 0x7FFFFFFF
            noise = ((self.seed >> 15) & 0xFFFF) - 32768
            out.append(sat16((noise * amp) >> 15))
        return out


def fnv(values, h=0xCBF29CE484222325):
    for v in values:
        h ^= v & 0xFFFFFFFF
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


# ------------------------------------------------------------------ output
DIGITAL_RUNS = [  # (rate, mode, compression, target, limiter, far end, low level, blocks)
    (8000, 2, 9, 3, 1, False, 0, 300),
    (16000, 2, 9, 3, 1, False, 0, 700),
    (16000, 2, 9, 3, 1, True, 0, 300),
    (16000, 3, 9, 3, 1, False, 0, 600),
    (16000, 1, 20, 10, 0, False, 1, 300),
    (16000, 3, 40, 0, 0, False, 0, 200),
]


def digital_run(rate, mode, comp, target, limiter, far, low, blocks):
    n = 80 if rate == 8000 else 160
    # Fixed digital mode compresses by gain + target, its analog target the same.
    c = comp + target if mode == 3 else comp
    at = c if mode == 3 else analog_target_of(comp)
    st = Digital(mode, gain_table(c, target, limiter, at))
    sig = Signal(rate + mode * 7 + comp)
    fsig = Signal(99)
    digests = []
    for _ in range(blocks):
        if far:
            process_vad(st.far, fsig.next_block(n))
        out = process_digital(st, sig.next_block(n), rate, low)
        digests.append(fnv(out))
    return digests, [st.gain, st.fast, st.slow, st.gate_prev, st.near.log_ratio, st.hold]


def main():
    w = sys.stdout.write
    w("// Generated by tests/reference/agc_reference.py; do not edit.\n#pragma once\n\n")
    w("#include <cstdint>\n\nnamespace agc_golden {\n\n")
    # Tables: compression 0-90 x target 0-31 x limiter, analog target by the
    # adaptive rule; one digest per compression gain over its 64 tables.
    w("// FNV-1a over the 32 entries of every (target 0-31, limiter 0-1) table.\n")
    w("const uint64_t kTableDigest[91] = {\n")
    for comp in range(91):
        h = 0xCBF29CE484222325
        for target in range(32):
            for lim in (0, 1):
                h = fnv(gain_table(comp, target, lim, analog_target_of(comp)), h)
        w("    0x%016XULL,\n" % h)
    w("};\n\n")
    w("const int32_t kDefaultTable[32] = {%s};\n" %
      ", ".join(str(v) for v in gain_table(9, 3, 1, analog_target_of(9))))
    # Fixed digital mode, no limiter, the largest gains: analog target = gain.
    w("const int32_t kFixedNoLimiter121[32] = {%s};\n\n" %
      ", ".join(str(v) for v in gain_table(121, 0, 0, 121)))
    refused = [c for c in range(-5, 200) if gain_table(c, 3, 1, analog_target_of(c)) is None]
    w("// Compression gains in -5..199 whose table is refused.\n")
    w("const int kRefused[] = {%s};\n\n" % ", ".join(str(c) for c in refused))
    # Detector: 8 and 16 kHz.
    for rate, name in ((8000, "kVad8k"), (16000, "kVad16k")):
        st = Vad()
        sig = Signal(rate)
        ratios = [process_vad(st, sig.next_block(rate // 100)) for _ in range(200)]
        w("const int16_t %sLogRatio[200] = {%s};\n" % (name, ", ".join(str(v) for v in ratios)))
        w("const int32_t %sFinal[7] = {%d, %d, %d, %d, %d, %d, %d};\n\n" %
          (name, st.mean_lt, st.var_lt, st.std_lt, st.mean_st, st.var_st, st.std_st, st.hp))
    w("struct DigitalRun {\n  int rate, mode, compression, target, limiter, far, low, blocks;\n")
    w("  const uint64_t* digests;\n  int32_t final[6];\n};\n\n")
    for i, run in enumerate(DIGITAL_RUNS):
        digests, _ = digital_run(*run)
        w("const uint64_t kRun%dDigests[%d] = {\n" % (i, len(digests)))
        for j in range(0, len(digests), 4):
            w("    " + ", ".join("0x%016XULL" % d for d in digests[j:j + 4]) + ",\n")
        w("};\n")
    w("\nconst DigitalRun kDigitalRuns[] = {\n")
    for i, run in enumerate(DIGITAL_RUNS):
        _, final = digital_run(*run)
        w("    {%d, %d, %d, %d, %d, %d, %d, %d, kRun%dDigests, {%s}},\n" %
          (run[0], run[1], run[2], run[3], run[4], int(run[5]), run[6], run[7], i,
           ", ".join(str(v) for v in final)))
    w("};\n\n}  // namespace agc_golden\n")


if __name__ == "__main__":
    main()
