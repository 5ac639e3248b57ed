#!/usr/bin/python3
"""Reference of the coder's saturating operators in plain Python integers,
written from their definitions (results as exact integers, then limited), and
the writer of the golden vectors the C tests compare against, each with the
Overflow flag (and Carry for the carry operators) after the call.

    /usr/bin/python3 speech_codecs/g7221c/tools/g7221c_ref.py ops \
        > speech_codecs/tests/g7221c_basic_op_golden.h
    /usr/bin/python3 speech_codecs/g7221c/tools/g7221c_ref.py categorize \
        > speech_codecs/tests/g7221c_categorize_golden.h
    /usr/bin/python3 speech_codecs/g7221c/tools/g7221c_ref.py frames \
        > speech_codecs/tests/g7221c_frames_golden.h
    KOLVANE_SPEECH_DIR=... /usr/bin/python3 speech_codecs/g7221c/tools/g7221c_ref.py digests
        (the digests of the same frames on another making of the speech)
"""
import random
import sys

MAX16, MIN16 = 32767, -32768
MAX32, MIN32 = (1 << 31) - 1, -(1 << 31)


def w32(x):
    return ((x + (1 << 31)) & 0xFFFFFFFF) - (1 << 31)


def w16(x):
    return ((x + (1 << 15)) & 0xFFFF) - (1 << 15)


class Ops:
    """Operators over one pair of flags, as one thread sees them."""

    def __init__(self):
        self.overflow = 0
        self.carry = 0

    # Limiting an exact result to a range, flagging when it had to.
    def sat16(self, x):
        if x > MAX16 or x < MIN16:
            self.overflow = 1
            return MAX16 if x > 0 else MIN16
        return x

    def sat32(self, x):
        if x > MAX32 or x < MIN32:
            self.overflow = 1
            return MAX32 if x > 0 else MIN32
        return x

    def saturate(self, A):
        return self.sat16(A)

    def extract_l(self, A):
        return w16(A)

    def extract_h(self, A):
        return A >> 16

    def add(self, a, b):
        return self.sat16(a + b)

    def sub(self, a, b):
        return self.sat16(a - b)

    def abs_s(self, a):
        return min(abs(a), MAX16)

    def negate(self, a):
        return min(-a, MAX16)

    def shl(self, a, n):
        if n < 0:
            return self.shr(a, min(-n, 16))
        return self.sat16(a * (1 << n))

    def shr(self, a, n):
        if n < 0:
            return self.shl(a, min(-n, 16))
        return a >> min(n, 15)

    def shr_r(self, a, n):
        if n > 15:
            return 0
        out = self.shr(a, n)
        if n > 0 and (a >> (n - 1)) & 1:
            out += 1
        return out

    def mult(self, a, b):
        return self.sat16((a * b) >> 15)

    def mult_r(self, a, b):
        return self.sat16((a * b + 16384) >> 15)

    def i_mult(self, a, b):
        return self.sat16(a * b)

    def L_mult(self, a, b):
        return self.sat32(2 * a * b)

    def L_mult0(self, a, b):
        return a * b

    def L_add(self, A, B):
        return self.sat32(A + B)

    def L_sub(self, A, B):
        return self.sat32(A - B)

    def L_mac(self, A, a, b):
        return self.L_add(A, self.L_mult(a, b))

    def L_msu(self, A, a, b):
        return self.L_sub(A, self.L_mult(a, b))

    def L_mac0(self, A, a, b):
        return self.L_add(A, self.L_mult0(a, b))

    def L_msu0(self, A, a, b):
        return self.L_sub(A, self.L_mult0(a, b))

    def L_add_c(self, A, B):
        out = w32(A + B + self.carry)
        test = w32(A + B)
        if A > 0 and B > 0 and test < 0:
            self.overflow, carry_int = 1, 0
        elif A < 0 and B < 0:
            self.overflow, carry_int = (1 if test >= 0 else 0), 1
        elif (A < 0) != (B < 0) and test >= 0:
            self.overflow, carry_int = 0, 1
        else:
            self.overflow, carry_int = 0, 0
        if self.carry:
            if test == MAX32:
                self.overflow = 1
                self.carry = carry_int
            elif test == -1:
                self.carry = 1
            else:
                self.carry = carry_int
        else:
            self.carry = carry_int
        return out

    def L_sub_c(self, A, B):
        carry_int = 0
        if self.carry:
            self.carry = 0
            if B != MIN32:
                return self.L_add_c(A, -B)
            out = w32(A - B)
            if A > 0:
                self.overflow = 1
                self.carry = 0
            return out
        out = w32(A - B - 1)
        test = w32(A - B)
        if test < 0 and A > 0 and B < 0:
            self.overflow, carry_int = 1, 0
        elif test > 0 and A < 0 and B > 0:
            self.overflow, carry_int = 1, 1
        elif test > 0 and (A ^ B) > 0:
            self.overflow, carry_int = 0, 1
        if test == MIN32:
            self.overflow = 1
        self.carry = carry_int
        return out

    def L_macNs(self, A, a, b):
        return self.L_add_c(A, self.L_mult(a, b))

    def L_msuNs(self, A, a, b):
        return self.L_sub_c(A, self.L_mult(a, b))

    def L_negate(self, A):
        return min(-A, MAX32)

    def L_abs(self, A):
        return min(abs(A), MAX32)

    def L_shl(self, A, n):
        if n <= 0:
            return self.L_shr(A, min(-n, 32))
        return self.sat32(A * (1 << n))

    def L_shr(self, A, n):
        if n < 0:
            return self.L_shl(A, min(-n, 32))
        return A >> min(n, 31)

    def L_shr_r(self, A, n):
        if n > 31:
            return 0
        out = self.L_shr(A, n)
        if n > 0 and (A >> (n - 1)) & 1:
            out += 1
        return out

    def g_round(self, A):
        return self.L_add(A, 0x8000) >> 16

    def mac_r(self, A, a, b):
        return self.g_round(self.L_mac(A, a, b))

    def msu_r(self, A, a, b):
        return self.g_round(self.L_msu(A, a, b))

    def L_deposit_h(self, a):
        return a * 65536

    def L_deposit_l(self, a):
        return a

    def L_sat(self, A):
        if self.overflow:
            A = MIN32 if self.carry else MAX32
            self.carry = 0
            self.overflow = 0
        return A

    def norm_s(self, a):
        if a == 0:
            return 0
        if a < 0:
            a = ~a
        return 15 - a.bit_length()

    def norm_l(self, A):
        if A == 0:
            return 0
        if A < 0:
            A = ~A
        return 31 - A.bit_length()

    def L_mls(self, A, b):
        low = (A & 0xFFFF) * b
        return self.L_add(low >> 15, self.L_mult(A >> 16, b))

    def div_s(self, a, b):
        if a <= 0 or b <= 0:
            return 0
        if a >= b:
            return MAX16
        return (a << 15) // b

    def div_l(self, A, b):
        if A <= 0 or b <= 0:
            return 0
        if A >= b << 16:
            return MAX16
        # Fifteen restoring steps of A/2 by b*32768 leave the whole quotient.
        return ((A >> 1) << 15) // (b << 15)

    def LU_shl(self, A, n):
        if n <= 0:
            return self.LU_shr(A, min(-n, 32))
        if A == 0:
            return 0
        if A * (1 << n) > 0xFFFFFFFF:
            self.overflow = 1
            return 0xFFFFFFFF
        return A << n

    def LU_shr(self, A, n):
        if n < 0:
            return self.LU_shl(A, min(-n, 32))
        return 0 if n >= 32 else A >> n


# Values that sit on and next to the edges of each type.
EDGE16 = [0, 1, -1, 2, -2, 15, 16, 255, 256, 16383, 16384, -16384, -16385,
          32766, 32767, -32767, -32768]
EDGE32 = [0, 1, -1, 2, -2, 0x7FFF, 0x8000, 0xFFFF, 0x10000, -0x8000, -0x8001,
          0x3FFFFFFF, 0x40000000, -0x40000000, -0x40000001, MAX32, MAX32 - 1,
          MIN32, MIN32 + 1, 0x7FFF8000, 0x7FFF7FFF]
SHIFTS = [-40, -33, -32, -31, -17, -16, -15, -1, 0, 1, 2, 14, 15, 16, 17, 30,
          31, 32, 33, 40]


def r16(rng):
    k = rng.random()
    if k < 0.2:
        return rng.choice(EDGE16)
    if k < 0.5:
        return rng.randint(-300, 300)
    return rng.randint(MIN16, MAX16)


def r32(rng):
    k = rng.random()
    if k < 0.2:
        return rng.choice(EDGE32)
    if k < 0.35:
        return rng.randint(-70000, 70000)
    if k < 0.5:
        return r16(rng) << rng.randint(0, 16)
    return rng.randint(MIN32, MAX32)


def rshift(rng):
    return rng.choice(SHIFTS) if rng.random() < 0.4 else rng.randint(-35, 35)


N = 120

# name, C argument kinds, generator of one argument tuple
def cases(rng):
    ops16x2 = ['add', 'sub', 'mult', 'mult_r', 'i_mult', 'L_mult', 'L_mult0']
    table = []
    for name in ops16x2:
        args = [(a, b) for a in EDGE16[::2] for b in EDGE16[::3]]
        args += [(r16(rng), r16(rng)) for _ in range(N)]
        table.append((name, 'ww', args))
    for name in ['abs_s', 'negate', 'norm_s']:
        args = [(a,) for a in EDGE16] + [(r16(rng),) for _ in range(N // 4)]
        table.append((name, 'w', args))
    for name in ['L_deposit_h', 'L_deposit_l']:
        args = [(a,) for a in EDGE16] + [(r16(rng),) for _ in range(N // 8)]
        table.append((name, 'w', args))
    for name in ['shl', 'shr', 'shr_r']:
        args = [(a, n) for a in EDGE16[::2] for n in SHIFTS]
        args += [(r16(rng), rshift(rng)) for _ in range(N)]
        table.append((name, 'ws', args))
    for name in ['L_add', 'L_sub', 'L_add_c', 'L_sub_c']:
        args = [(a, b) for a in EDGE32[::2] for b in EDGE32[::3]]
        args += [(r32(rng), r32(rng)) for _ in range(N)]
        table.append((name, 'LL', args))
    for name in ['saturate', 'extract_l', 'extract_h', 'L_negate', 'L_abs',
                 'g_round', 'norm_l', 'L_sat']:
        args = [(a,) for a in EDGE32] + [(r32(rng),) for _ in range(N // 2)]
        table.append((name, 'L', args))
    for name in ['L_shl', 'L_shr', 'L_shr_r']:
        args = [(a, n) for a in EDGE32[::2] for n in SHIFTS]
        args += [(r32(rng), rshift(rng)) for _ in range(N)]
        table.append((name, 'Ls', args))
    for name in ['L_mac', 'L_msu', 'L_mac0', 'L_msu0', 'mac_r', 'msu_r',
                 'L_macNs', 'L_msuNs']:
        args = [(A, a, b) for A in EDGE32[::4] for a in EDGE16[::4]
                for b in EDGE16[::5]]
        args += [(r32(rng), r16(rng), r16(rng)) for _ in range(N)]
        table.append((name, 'Lww', args))
    args = [(A, b) for A in EDGE32[::2] for b in EDGE16[::2]]
    args += [(r32(rng), r16(rng)) for _ in range(N)]
    table.append(('L_mls', 'Lw', args))
    args = [(a, b) for a in EDGE16 for b in EDGE16]
    for _ in range(N):
        b = rng.randint(1, MAX16)
        args.append((rng.randint(0, b), b))
    args += [(r16(rng), r16(rng)) for _ in range(N // 4)]
    table.append(('div_s', 'ww', args))
    args = [(A, b) for A in EDGE32 for b in EDGE16[::2]]
    for _ in range(N):
        b = rng.randint(1, MAX16)
        args.append((rng.randint(0, (b << 16) - 1), b))
    args += [(r32(rng), r16(rng)) for _ in range(N // 4)]
    table.append(('div_l', 'Lw', args))
    uedge = [0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x10000, 0xFFFF]
    for name in ['LU_shl', 'LU_shr']:
        args = [(a, n) for a in uedge for n in SHIFTS]
        args += [(rng.randint(0, 0xFFFFFFFF) >> rng.randint(0, 31), rshift(rng))
                 for _ in range(N)]
        table.append((name, 'Us', args))
    return table


def c32(v):
    if v == MIN32:
        return '(-2147483647 - 1)'
    return str(v)


def write_ops(out):
    rng = random.Random(7221)
    out.write('// Written by speech_codecs/g7221c/tools/g7221c_ref.py ops from its own\n')
    out.write('// reference of the operators; do not edit. Each case: arguments, the\n')
    out.write('// Overflow and Carry before the call, the result, and both flags after.\n')
    out.write('#ifndef SPEECH_CODECS_TESTS_G7221C_BASIC_OP_GOLDEN_H_\n')
    out.write('#define SPEECH_CODECS_TESTS_G7221C_BASIC_OP_GOLDEN_H_\n')
    out.write('#include <cstdint>\n#include <cstddef>\n')
    out.write('namespace g7221c_golden {\n')
    out.write('struct OpCase { int64_t arg[3]; int ov_in, carry_in; int64_t out; '
              'int ov_out, carry_out; };\n')
    names = []
    for name, kinds, args in cases(rng):
        rows = []
        for a in args:
            # Flags going in: clear for most, every combination for the
            # operators that read them.
            if name in ('L_add_c', 'L_sub_c', 'L_macNs', 'L_msuNs', 'L_sat'):
                ins = [(o, c) for o in (0, 1) for c in (0, 1)]
            else:
                ins = [(0, 0)]
            for ov_in, carry_in in ins:
                ops = Ops()
                ops.overflow, ops.carry = ov_in, carry_in
                res = getattr(ops, name)(*a)
                full = list(a) + [0] * (3 - len(a))
                rows.append('{{%s}, %d, %d, %s, %d, %d}' % (
                    ', '.join(c32(v) for v in full), ov_in, carry_in,
                    c32(res), ops.overflow, ops.carry))
        cname = 'k' + name
        names.append((name, kinds, cname))
        out.write('static const OpCase %s[] = {\n  %s};\n' % (cname, ',\n  '.join(rows)))
    out.write('}  // namespace g7221c_golden\n#endif\n')


EXPECTED_BITS = [52, 47, 43, 37, 29, 22, 16, 0]
NO_REGION = -1


def categorize(bits, power_index, possibilities=32):
    """Finest categories and balance list, from the written procedure."""
    n = len(power_index)
    frame = 640
    if bits > frame:
        bits = ((bits - frame) * 5 >> 3) + frame

    def cats(offset):
        return [min(7, max(0, (offset - p) >> 1)) for p in power_index]

    offset, delta = -32, 32
    while delta > 0:
        test = offset + delta
        if sum(EXPECTED_BITS[c] for c in cats(test)) >= bits - 32:
            offset = test
        delta >>= 1
    finest = cats(offset)
    coarsest = list(finest)
    emax = emin = sum(EXPECTED_BITS[c] for c in finest)
    down, up = [], []   # steps to finer (newest last) and to coarser
    for _ in range(possibilities - 1):
        if emax + emin <= 2 * bits:
            cand = [(offset - power_index[r] - 2 * finest[r], r)
                    for r in range(n) if finest[r] > 0]
            if not cand:
                break
            r = min(cand)[1]          # smallest value, lowest region on a tie
            emax += EXPECTED_BITS[finest[r] - 1] - EXPECTED_BITS[finest[r]]
            finest[r] -= 1
            down.append(r)
        else:
            cand = [(offset - power_index[r] - 2 * coarsest[r], r)
                    for r in range(n) if coarsest[r] < 7]
            if not cand:
                break
            r = max(cand)[1]          # largest value, highest region on a tie
            emin += EXPECTED_BITS[coarsest[r] + 1] - EXPECTED_BITS[coarsest[r]]
            coarsest[r] += 1
            up.append(r)
    balances = down[::-1] + up
    balances += [NO_REGION] * (possibilities - 1 - len(balances))
    return offset, finest, balances


def write_categorize(out):
    rng = random.Random(28)
    out.write('// Written by speech_codecs/g7221c/tools/g7221c_ref.py categorize from its\n')
    out.write('// own reference of the categorisation; do not edit.\n')
    out.write('#ifndef SPEECH_CODECS_TESTS_G7221C_CATEGORIZE_GOLDEN_H_\n')
    out.write('#define SPEECH_CODECS_TESTS_G7221C_CATEGORIZE_GOLDEN_H_\n')
    out.write('#include <cstdint>\nnamespace g7221c_golden {\n')
    out.write('struct CategorizeCase { int16_t bits; int16_t index[28]; int16_t offset; '
              'int16_t categories[28]; int16_t balances[31]; };\n')
    out.write('static const CategorizeCase kCategorize[] = {\n')
    rows = []
    shapes = []
    for _ in range(300):
        kind = rng.randrange(4)
        if kind == 0:
            idx = [rng.randint(-15, 24) for _ in range(28)]
        elif kind == 1:     # a speech-like slope with ripples
            top = rng.randint(0, 24)
            idx = [max(-15, min(24, top - (r * rng.randint(0, 3)) // 4 + rng.randint(-3, 3)))
                   for r in range(28)]
        elif kind == 2:     # flat
            v = rng.randint(-15, 24)
            idx = [v] * 28
        else:               # extremes
            idx = [rng.choice([-15, 24]) for _ in range(28)]
        idx[0] = max(-6, idx[0])
        bits = rng.choice([rng.randint(-60, 40), rng.randint(300, 900), rng.randint(0, 1100)])
        shapes.append((bits, idx))
    # An envelope that ate all the bits, and a frame with bits to spare.
    shapes.append((-40, [24] * 28))
    shapes.append((-40, [-15] * 28))
    shapes.append((2000, [-15] * 28))
    for bits, idx in shapes:
        offset, cats, bal = categorize(bits, idx)
        rows.append('{%d, {%s}, %d, {%s}, {%s}}' % (
            bits, ', '.join(map(str, idx)), offset, ', '.join(map(str, cats)),
            ', '.join(map(str, bal))))
    out.write('  ' + ',\n  '.join(rows) + '};\n')
    out.write('}  // namespace g7221c_golden\n#endif\n')


# ---------------------------------------------------------------------------
# Whole frames: the encoder written again from its description, over the
# tables the C build uses (read from their checked-in C files).

import os
import re

TOOLS = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.dirname(TOOLS)
SPEECH = os.environ.get('KOLVANE_SPEECH_DIR', os.path.abspath(
    os.path.join(FOLDER, '..', '..', '..', 'shared', 'data', 'speech')))


def load_tables():
    text = ''
    for name in ('g7221c_tables.c', 'g7221c_tables_trained.c'):
        with open(os.path.join(FOLDER, name)) as f:
            text += f.read()
    tables = {}
    for m in re.finditer(r'const U?Word16 (g7221c_\w+)((?:\[\d+\])+) = \{(.*?)\};', text, re.S):
        tables[m.group(1)[len('g7221c_'):]] = [int(v) for v in re.findall(r'-?\d+', m.group(3))]
    return tables


T = None


def sat32(v):
    return max(MIN32, min(MAX32, v))


def dct4(x, out_shift):
    a = [sat32(v * 32) for v in x]
    length = 640
    while length > 10:
        half = length // 2
        b = [0] * 640
        for base in range(0, 640, length):
            for m in range(half):
                x0, x1 = a[base + 2 * m], a[base + 2 * m + 1]
                b[base + m] = sat32(x0 + x1)
                b[base + half + m] = sat32(x1 - x0) if m & 1 else sat32(x0 - x1)
        a = b
        length = half
    core = T['dct_core']
    b = [0] * 640
    for base in range(0, 640, 10):
        for k in range(10):
            b[base + k] = sat32((sum(a[base + n] * core[k * 10 + n] for n in range(10)) + 16384) >> 15)
    a = b
    pairs = T['cos_sin']
    p = 0
    length = 20
    while length <= 640:
        half = length // 2
        b = [0] * 640
        for base in range(0, 640, length):
            for j in range(half):
                c, sn = pairs[p + 2 * j], pairs[p + 2 * j + 1]
                lo, hi = a[base + j], a[base + length - 1 - j]
                b[base + j] = sat32((lo * c + hi * sn + 16384) >> 15)
                b[base + length - 1 - j] = sat32((hi * c - lo * sn + 16384) >> 15)
        p += 2 * half
        a = b
        length *= 2
    down = 5 + out_shift
    if down > 0:
        return [sat32((v + (1 << (down - 1))) >> down) for v in a]
    return [sat32(v << -down) for v in a]


def analysis(ops, new, old):
    w = T['window']
    block = [0] * 640
    for i in range(320):
        block[i] = ops.g_round(ops.L_mac(ops.L_mult(w[319 - i], old[319 - i]), w[320 + i], old[320 + i]))
        block[320 + i] = ops.g_round(ops.L_msu(ops.L_mult(w[639 - i], new[i]), w[i], new[639 - i]))
    peak = max(abs(v) if v != MIN16 else MAX16 for v in block)
    total = sum(min(abs(v), MAX16) for v in block)
    if peak >= 14000:
        shift = 0
    else:
        m = peak + 1 if peak < 438 else peak
        n = ops.norm_s(w16((m * 9587 * 2) >> 20))
        shift = 9 if n == 0 else n - 6
    if peak < (total >> 7):
        shift -= 1
    if shift > 0:
        block = [ops.shl(v, shift) for v in block]
    elif shift < 0:
        block = [ops.shr(v, -shift) for v in block]
    return [ops.saturate(v) for v in dct4(block, 6)], shift


def region_powers(coefs, mag_shift):
    index = []
    for r in range(28):
        e_sum = sat32(sum(c * c for c in coefs[r * 20:r * 20 + 20]))
        e = 0
        while e_sum >= 65536:
            e_sum >>= 1
            e += 1
        while e_sum <= 32767 and e >= -15:
            e_sum <<= 1
            e -= 1
        if (e_sum >> 1) >= 28963:
            e += 1
        index.append(e + 11 - 2 * mag_shift)
    for r in range(26, -1, -1):
        index[r] = max(index[r], index[r + 1] - 11)
    index[0] = max(-6, min(24, index[0]))
    codes = [(5, index[0] + 7)]
    for r in range(1, 28):
        index[r] = max(-15, min(24, index[r]))
        d = max(-12, min(11, index[r] - index[r - 1]))
        index[r] = index[r - 1] + d
        sym = d + 12
        codes.append((T['differential_region_power_bits'][r * 24 + sym],
                      T['differential_region_power_codes'][r * 24 + sym]))
    return index, codes


def region_bits(cat, index, coefs):
    index = max(0, min(63, index))
    s = (T['step_size_inverse_table'][cat] * T['standard_deviation_inverse_table'][index] + 4096) >> 13
    hi, low = s >> 2, s & 3
    dim = T['vector_dimension'][cat]
    base = T['max_bin'][cat] + 1
    bits = []
    for v in range(T['number_of_vectors'][cat]):
        idx, signs = 0, []
        for k in range(dim):
            c = coefs[v * dim + k]
            a = min(abs(c), MAX16)
            q = (a * hi + T['int_dead_zone'][cat] + ((a * low + T['int_dead_zone_low_bits'][cat]) >> 2)) >> 13
            q = min(q, base - 1)
            if q:
                signs.append(1 if c > 0 else 0)
            idx = idx * base + q
        ln = T['mlt_sqvh_bitcount_category_%d' % cat][idx]
        code = T['mlt_sqvh_code_category_%d' % cat][idx]
        bits += [(code >> b) & 1 for b in range(ln - 1, -1, -1)] + signs
    return bits


def encode_frame(coefs, mag_shift, frame_bits):
    index, codes = region_powers(coefs, mag_shift)
    available = frame_bits - sum(n for n, _ in codes) - 5
    _, cats, balances = categorize(available, index)
    coefs = list(coefs)
    scaled = []
    for r in range(28):
        i = index[r] + 2 * mag_shift + 24
        d = (i - 39) >> 1
        if d > 0:
            for k in range(r * 20, r * 20 + 20):
                coefs[k] = ((coefs[k] * 65536 + 32768) >> d) >> 16
            i -= 2 * d
        scaled.append(i)
    control = 0
    while control < 15:
        r = balances[control]
        if r != NO_REGION and cats[r] < 7:
            cats[r] += 1
        control += 1

    def code(r):
        return region_bits(cats[r], scaled[r], coefs[r * 20:r * 20 + 20]) if cats[r] < 7 else []
    regions = [code(r) for r in range(28)]
    total = sum(len(b) for b in regions)
    while total < available and control > 0:
        control -= 1
        r = balances[control]
        if r == NO_REGION:
            continue
        cats[r] -= 1
        total -= len(regions[r])
        regions[r] = code(r)
        total += len(regions[r])
    while total > available and control < 31:
        r = balances[control]
        control += 1
        if r == NO_REGION or cats[r] >= 7:
            continue
        cats[r] += 1
        total -= len(regions[r])
        regions[r] = code(r)
        total += len(regions[r])
    stream = []
    for n, v in codes:
        stream += [(v >> b) & 1 for b in range(n - 1, -1, -1)]
    stream += [(control >> b) & 1 for b in range(4, -1, -1)]
    for b in regions:
        stream += b
    stream = (stream + [1] * frame_bits)[:frame_bits]
    words = []
    for w in range(frame_bits // 16):
        v = 0
        for bit in stream[w * 16:w * 16 + 16]:
            v = (v << 1) | bit
        words.append(v)
    return words


class Decoder:
    """The frame decoder written again from its description."""

    def __init__(self):
        self.ops = Ops()
        self.prev = [0] * 640
        self.prev_shift = 0
        self.old_half = [0] * 320
        self.seeds = [1, 1, 1, 1]

    def rand(self):
        r = w16(self.seeds[0] + self.seeds[3])
        if r < 0:
            r += 1
        self.seeds = [r, self.seeds[0], self.seeds[1], self.seeds[2]]
        return r

    def frame(self, words):
        bits = []
        for w in words:
            bits += [(w >> b) & 1 for b in range(15, -1, -1)]
        pos = [0]

        def left():
            return len(bits) - pos[0]

        def bit():
            if left() <= 0:
                pos[0] += 1
                return 0
            pos[0] += 1
            return bits[pos[0] - 1]

        def symbol(tree):
            node = 0
            while True:
                if left() <= 0:
                    return None
                node = tree[2 * node + bit()]
                if node <= 0:
                    return -node

        errors = 0
        index = [0] * 28
        v = 0
        for _ in range(5):
            v = (v << 1) | bit()
        index[0] = v - 7
        for r in range(1, 28):
            sym = symbol(T['differential_region_power_decoder_tree'][r * 46:(r + 1) * 46])
            if sym is None:
                errors = 4
                break
            index[r] = index[r - 1] + sym - 12
        if not errors and any(i < -15 or i > 24 for i in index):
            errors = 4
        coefs = [0] * 640
        if not errors:
            std_t = T['int_region_standard_deviation_table']
            total = sum(std_t[i + 24] for i in index)
            m = max(i + 24 for i in index)
            shift = 9
            while shift >= 0 and (total >= 8 or m > 28):
                shift -= 1
                total >>= 1
                m -= 2
            std = [std_t[i + 24 + 2 * shift] for i in index]
            control = 0
            for _ in range(5):
                control = (control << 1) | bit()
            _, cats, balances = categorize(left(), index)
            for k in range(min(control, 31)):
                r = balances[k]
                if r != NO_REGION and cats[r] < 7:
                    cats[r] += 1
            ran_out = False
            for r in range(28):
                c = [0] * 20
                cat = cats[r]
                if cat < 7 and not ran_out:
                    dim = T['vector_dimension'][cat]
                    base = T['max_bin'][cat] + 1
                    tree = T['mlt_decoder_tree_category_%d' % cat]
                    for vec in range(T['number_of_vectors'][cat]):
                        idx = symbol(tree)
                        if idx is None:
                            ran_out = True
                            break
                        values = []
                        for _ in range(dim):
                            values.append(idx % base)
                            idx //= base
                        values.reverse()
                        for k in range(dim):
                            if values[k]:
                                positive = bit()
                                mag = min(MAX16, (std[r] * T['mlt_quant_centroid'][cat * 16 + values[k]]) >> 12)
                                c[vec * dim + k] = mag if positive else -mag
                        if left() < 0:
                            ran_out = True
                            break
                    if ran_out:
                        for k in range(r, 28):
                            cats[k] = 7
                        c = [0] * 20
                cat = cats[r]
                if cat >= 5:
                    level = (std[r] * T['noise_fill_factor'][cat]) >> 15
                    for g in range(2):
                        word = self.rand()
                        for i in range(10):
                            if cat < 7 and c[g * 10 + i] != 0:
                                continue
                            c[g * 10 + i] = level if word & 1 else -level
                            word >>= 1
                coefs[r * 20:r * 20 + 20] = c
            if ran_out:
                pos[0] += 1
            if left() > 0:
                while left() > 0:
                    if bit() == 0:
                        errors |= 1
            elif control < 31 and left() < 0:
                errors |= 2
        if errors:
            coefs, shift = self.prev, self.prev_shift
            self.prev, self.prev_shift = [0] * 640, 0
        else:
            self.prev, self.prev_shift = list(coefs), shift
        block = [self.ops.saturate(v) for v in dct4(coefs, shift)]
        w = T['window']
        out = [0] * 640
        ops = self.ops
        for j in range(320):
            cur, prev = block[319 - j], self.old_half[j]
            out[j] = ops.g_round(ops.L_mac(ops.L_mult(w[j], cur), w[639 - j], prev))
            out[639 - j] = ops.g_round(ops.L_msu(ops.L_mult(w[639 - j], cur), w[j], prev))
        self.old_half = block[320:]
        return [v & ~3 for v in out], errors


def load_en_female():
    import wave
    with wave.open(os.path.join(SPEECH, 'en_female_48k.wav')) as f:
        raw = f.readframes(64000)
    return [w16(raw[2 * i] | (raw[2 * i + 1] << 8)) for i in range(len(raw) // 2)]


def frames_of(pcm, rate):
    """The words of every frame at the rate, and the decoder's samples of
    frames 30 to 49 of the same stream, with the last bit of frames 40 and 41
    cleared."""
    ops = Ops()
    old = [0] * 640
    words = []
    for f in range(len(pcm) // 640):
        new = pcm[f * 640:(f + 1) * 640]
        coefs, shift = analysis(ops, new, old)
        old = new
        words += encode_frame(coefs, shift, rate // 50)
    dec = Decoder()
    n = rate // 800
    samples = []
    for f in range(len(words) // n):
        frame = words[f * n:(f + 1) * n]
        if f in (40, 41):
            frame = frame[:-1] + [frame[-1] & ~1]
        got = dec.frame(frame)[0]
        if 30 <= f < 50:   # twenty frames around the faults
            samples += got
    return words, samples


def write_frames(out):
    global T
    T = load_tables()
    pcm = load_en_female()
    out.write('// Written by speech_codecs/g7221c/tools/g7221c_ref.py frames from its own\n')
    out.write('// reference of the frame encoder; do not edit. The input is the first\n')
    out.write('// 64000 samples of en_female_48k.wav taken as 32 kHz frames.\n')
    out.write('#ifndef SPEECH_CODECS_TESTS_G7221C_FRAMES_GOLDEN_H_\n')
    out.write('#define SPEECH_CODECS_TESTS_G7221C_FRAMES_GOLDEN_H_\n')
    out.write('#include <cstdint>\nnamespace g7221c_golden {\n')
    for rate in (24000, 32000, 48000):
        words, samples = frames_of(pcm, rate)
        out.write('static const uint16_t kFrames%d[] = {\n' % rate)
        for i in range(0, len(words), 16):
            out.write('    %s,\n' % ', '.join('0x%04x' % w for w in words[i:i + 16]))
        out.write('};\n')
        out.write('static const int16_t kSamples%d[] = {\n' % rate)
        for i in range(0, len(samples), 16):
            out.write('    %s,\n' % ', '.join(str(v) for v in samples[i:i + 16]))
        out.write('};\n')
    out.write('}  // namespace g7221c_golden\n#endif\n')


def write_digests(out):
    """The same frames and samples as `frames`, of another making of the speech
    (KOLVANE_SPEECH_DIR), as SHA-256 digests of their little-endian 16-bit
    words: the C test pins these for that making."""
    import hashlib
    global T
    T = load_tables()
    pcm = load_en_female()
    with open(os.path.join(SPEECH, 'en_female_48k.wav'), 'rb') as f:
        out.write('en_female_48k.wav %s\n' % hashlib.sha256(f.read()).hexdigest())
    for rate in (24000, 32000, 48000):
        words, samples = frames_of(pcm, rate)
        w = b''.join((v & 0xFFFF).to_bytes(2, 'little') for v in words)
        x = b''.join((v & 0xFFFF).to_bytes(2, 'little') for v in samples)
        out.write('%d frames %s samples %s\n' % (rate, hashlib.sha256(w).hexdigest(),
                                                  hashlib.sha256(x).hexdigest()))


if __name__ == '__main__':
    what = sys.argv[1] if len(sys.argv) > 1 else 'ops'
    if what == 'ops':
        write_ops(sys.stdout)
    elif what == 'categorize':
        write_categorize(sys.stdout)
    elif what == 'frames':
        write_frames(sys.stdout)
    elif what == 'digests':
        write_digests(sys.stdout)
    else:
        sys.exit('unknown output: ' + what)
