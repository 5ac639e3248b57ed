#!/usr/bin/env python3
"""Writes the golden vectors of the fixed-point kernels and of comfort noise:
seeded inputs through the reference of spl_reference.py, each result kept as its
length, its first values and a 64-bit FNV-1a hash of all its values (each value
as a little-endian int64). The C tests build the same inputs, run the library
and compare, so any one-LSB change in a kernel fails.

Run from the repository root:  python3 common_audio/tools/spl_golden.py
"""
import math
import os
import struct

import spl_reference as ref

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def fnv(values):
    h = 0xcbf29ce484222325
    for v in values:
        for b in struct.pack('<q', v):
            h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


# ------------------------------------------------------------ shared inputs
def lpc_frame(f):
    return ref.colored16(60 + f, 160)


LPC_FRAMES = 6
LPC_ORDER = 12
MA_TAPS = [512, -1024, 2048, 4096, 3000, -2000, 1000, -500, 250]
DS_TAPS = [-120, 410, 1310, 1770, 1310, 410, -120]
AR_BLOCKS = [160, 5, 7, 228]
BY2_BLOCKS = 96  # a rounding step shows on about one sample in 2048
FFT_MANY = 16


def tone_r():
    return [1000000 - 10 * i * i for i in range(LPC_ORDER + 1)]


def spl_cases():
    c = {}
    v = []
    for x in (ref.noise16(11, 160), ref.noise16(12, 240, 3), ref.colored16(13, 80)):
        v += list(ref.energy(x))
    c['energy'] = v

    c['hanning'] = sum((ref.hanning_window(n) for n in (80, 128, 256, 600)), [])
    c['scale_add_round'] = (ref.scale_and_add_with_round(ref.noise16(21, 200, 1), 12345,
                                                         ref.noise16(22, 200, 1), -23456, 15)
                            + ref.scale_and_add_with_round(ref.noise16(21, 200, 1), 3,
                                                           ref.noise16(22, 200, 1), -1, 1))
    c['affine'] = ref.affine(ref.noise16(23, 200), -12000, 1 << 13, 14)
    c['cross_correlation'] = ref.cross_correlation(ref.noise16(24, 64, 2), ref.noise16(25, 102, 2),
                                                   64, 20, 3, 2)
    c['dot_with_scale'] = [ref.dot_with_scale(ref.noise16(26, 333), ref.noise16(27, 333), 6)]
    c['small_kernels'] = ref.small_kernels()
    c['downsample_fast'] = ref.downsample_fast(ref.noise16(28, 304, 1), 100, DS_TAPS, 3, 6)

    nums, dens = ref.noise32(31, 200, 0), ref.noise16(32, 200)
    c['div_w32_w16'] = [ref.div_w32_w16(n, d) for n, d in zip(nums, dens)]
    a, b = ref.noise32(33, 200, 2), ref.noise32(34, 200, 0)
    c['div_q31'] = [ref.div_result_in_q31(x, (y >> 1) + (0x40000000 if y >= 0 else -0x40000000))
                    for x, y in zip(a, b)]
    v = []
    for x, y in zip(ref.noise32(35, 200, 1), ref.noise32(36, 200, 2)):
        hi, low = ref.split_hi_low(abs(x) | 0x40000000)
        v.append(ref.div_w32_hi_low(abs(y), hi, low))
    c['div_hi_low'] = v

    edges = [0, 1, 2, 3, 4, 100, -100, 32767, 65535, 1 << 30, 0x7FFFFFFF, -0x80000000, 0x7FFF8000,
             0x7FFF7FFF]
    values = edges + [x >> (i % 31) for i, x in enumerate(ref.noise32(41, 300, 0))]
    c['sqrt'] = [ref.spl_sqrt(x) for x in values]
    c['sqrt_local'] = [ref.sqrt_local((x & 0x3FFFFFFF) | 0x40000000) for x in ref.noise32(42, 300, 0)]
    floors = [x & 0x7FFFFFFF for x in ref.noise32(43, 300, 0)] + [0, 24, 25, 0x7FFFFFFF]
    c['sqrt_floor'] = [ref.sqrt_floor(x) for x in floors]
    assert all(ref.sqrt_floor(x) == math.isqrt(x) for x in floors)
    seed, v = 12345, []
    for _ in range(100):
        x, seed = ref.rand_u(seed)
        v.append(x)
    for _ in range(300):
        x, seed = ref.rand_n(seed)
        v.append(x)
    c['rand'] = v + [seed]

    r, scale = ref.auto_correlation(ref.colored16(51, 160), 12)
    r2, scale2 = ref.auto_correlation(ref.noise16(52, 240), 10)
    c['autocorr'] = r + [scale] + r2 + [scale2]

    lev, jsk, schur, step_down, step_down_jsk, step_up = [], [], [], [], [], []
    for f in range(LPC_FRAMES):
        r, _ = ref.auto_correlation(lpc_frame(f), LPC_ORDER)
        res, a, k = ref.levinson(r, LPC_ORDER)
        lev += [res] + a + k
        step_down += ref.lpc_to_refl(a, LPC_ORDER)
        res, a_jsk, k = ref.levinson(r, LPC_ORDER, jsk=True)
        jsk += [res] + a_jsk + k
        step_down_jsk += ref.lpc_to_refl(a_jsk, LPC_ORDER, jsk=True)
        ks = ref.schur(r, LPC_ORDER)
        schur += ks
        step_up += ref.refl_to_lpc(ks, LPC_ORDER)
    res, _, k = ref.levinson(tone_r(), LPC_ORDER)
    assert res == 0
    c['levinson'] = lev + [res] + k
    res, _, k = ref.levinson(tone_r(), LPC_ORDER, jsk=True)
    assert res < 0
    c['levinson_jsk'] = jsk + [res] + k
    c['schur'] = schur + ref.schur(tone_r(), LPC_ORDER)
    c['lpc_to_refl'] = step_down
    c['atok_jsk'] = step_down_jsk
    c['refl_to_lpc'] = step_up

    c['filter_ma'] = ref.filter_ma_q12(ref.noise16(71, 308, 1), MA_TAPS, 300)
    _, a0, _ = ref.levinson(ref.auto_correlation(lpc_frame(0), LPC_ORDER)[0], LPC_ORDER)
    c['filter_ar_q12'] = ref.filter_ar_q12(ref.noise16(72, 300, 4), a0, ref.noise16(73, 12, 6))
    _, a1, _ = ref.levinson(ref.auto_correlation(lpc_frame(1), LPC_ORDER)[0], LPC_ORDER)
    x = ref.noise16(74, sum(AR_BLOCKS), 5)
    state, state_low, v, at = [0] * 12, [0] * 12, [], 0
    for n in AR_BLOCKS:
        f, fl = ref.filter_ar(a1, x[at:at + n], state, state_low)
        v += f + fl + state + state_low
        at += n
    c['filter_ar'] = v

    for stages in (7, 8, 10):
        n = 1 << stages
        for mode in (0, 1):
            data = ref.bit_reverse(ref.noise16(80 + stages, 2 * n, 2), stages)
            c['fft_s%d_m%d' % (stages, mode)] = ref.complex_fft(data, stages, mode)
    # Many transforms of 1024 points in mode 1: a rounding inside a butterfly
    # reaches the output only now and then.
    v = []
    for t in range(FFT_MANY):
        v += ref.complex_fft(ref.bit_reverse(ref.noise16(4000 + t, 2048, 1), 10), 10, 1)
    c['fft_s10_m1_many'] = v
    v = []
    for t in range(FFT_MANY):
        d, scale = ref.complex_ifft(ref.bit_reverse(ref.noise16(5000 + t, 2048), 10), 10, 1)
        v += d + [scale]
    c['ifft_s10_m1_many'] = v
    for stages in (8, 9):
        n = 1 << stages
        for mode in (0, 1):
            data = ref.bit_reverse(ref.noise16(90 + stages, 2 * n), stages)
            d, scale = ref.complex_ifft(data, stages, mode)
            c['ifft_s%d_m%d' % (stages, mode)] = d + [scale]
    for order in (7, 8):
        spec = ref.real_forward_fft(ref.noise16(95 + order, 1 << order, 1), order)
        back, scale = ref.real_inverse_fft(spec, order)
        c['real_fft_o%d' % order] = spec + back + [scale]

    st, v = [[0] * 4, [0] * 4], []
    for b in range(BY2_BLOCKS):
        v += ref.downsample_by2(ref.colored16(1000 + b, 320, 1), st)
    v += ref.downsample_by2([32767] * 320, st)
    c['downsample_by2'] = v
    st, v = [[0] * 4, [0] * 4], []
    for b in range(BY2_BLOCKS):
        v += ref.upsample_by2(ref.colored16(2000 + b, 160, 1), st)
    c['upsample_by2'] = v

    def internal(name, blocks, make, run):
        state, v = ref.new_int_state(4), []
        for b in range(blocks):
            v += run(make(b), state)
        c[name] = v

    scaled = lambda seed: [ref.short_in(x) for x in ref.colored16(seed, 320, 2)]
    internal('down_by2_int_to_short', 2, lambda b: scaled(110 + b), ref.down_by2_int_to_short)
    internal('down_by2_short_to_int', 2, lambda b: ref.colored16(112 + b, 320, 2),
             ref.down_by2_short_to_int)
    internal('up_by2_short_to_int', 2, lambda b: ref.colored16(114 + b, 160, 2),
             lambda x, s: ref.up_by2(x, s, 'short_to_int'))
    internal('up_by2_int_to_int', 2, lambda b: scaled(116 + b)[:160],
             lambda x, s: ref.up_by2(x, s, 'int_to_int'))
    internal('up_by2_int_to_short', 2, lambda b: scaled(118 + b)[:160],
             lambda x, s: ref.up_by2(x, s, 'int_to_short'))
    internal('lp_by2_short_to_int', 2, lambda b: ref.colored16(120 + b, 160, 2),
             lambda x, s: ref.lp_by2(x, s, True))
    internal('lp_by2_int_to_int', 2, lambda b: scaled(122 + b)[:160],
             lambda x, s: ref.lp_by2(x, s, False))

    s1, s2, v, w = [0] * 6, [0] * 6, [], []
    t1, t2 = [0] * 6, [0] * 6
    for b in range(BY2_BLOCKS):
        low, high = ref.analysis_qmf(ref.colored16(3000 + b, 320, 1), s1, s2)
        v += low + high
        w += ref.synthesis_qmf(low, high, t1, t2)
    c['analysis_qmf'] = v
    c['synthesis_qmf'] = w

    c['r48_32'] = ref.resample_48_32(ref.noise16(140, 66, 1), 20)
    c['r32_24'] = ref.resample_32_24(ref.noise16(141, 86, 1), 20)
    c['r44_32'] = ref.resample_44_32(ref.noise16(142, 73, 1), 6)
    c['r32_22_int'] = ref.resample_32_22(ref.noise16(143, 71, 1), 4, False)
    c['r32_22_short'] = ref.resample_32_22(ref.noise16(143, 71, 1), 4, True)
    for i, (name, block) in enumerate(sorted(ref.CONVERTER_BLOCKS.items())):
        conv, v = ref.Converter(name), []
        for b in range(3):
            v += conv.run(ref.colored16(150 + 3 * i + b, block, 2))
        c['resample_' + name] = v
    for i, (rates, block) in enumerate(FIXED_RATIO):
        r, v = ref.FixedRatio(*rates), []
        for b in range(3):
            v += r.push(ref.colored16(170 + 3 * i + b, block, 2))
        c['fixed_ratio_%d_%d' % rates] = v
    return c


# (in Hz, out Hz), input samples per push (10 ms)
FIXED_RATIO = (((8000, 48000), 80), ((32000, 48000), 320), ((11000, 32000), 110),
               ((48000, 32000), 480), ((48000, 8000), 480), ((44000, 8000), 440))

CNG_BLOCKS = 200
CNG_RUNS = ((8, 100), (12, 100), (8, 10), (12, 10))  # (order, SID interval in ms)
CNG_K2A16_VECTORS = 4000


def cng_block(b):
    if b == 20:
        return [0] * 160
    return ref.colored16(200 + b, 160, 3 + b % 4)


def cng_forced(b):
    return b in (0, 21, 150)


def cng_crafted_sids():
    # A level byte above the table and every kind of coefficient byte; a SID of
    # the level alone.
    return [[200, 0x3F, 0xC0, 0x7F, 0x01, 0x80, 0x10, 0xF0, 0x20, 0xE0, 0x05, 0xFB, 0x40], [40]]


def cng_cases():
    c = {}
    sids = []
    for order, interval in CNG_RUNS:
        enc, v = ref.CngEncoder(16000, interval, order), []
        for b in range(CNG_BLOCKS):
            sid = enc.encode(cng_block(b), cng_forced(b))
            v += [len(sid)] + sid
            if sid:
                sids.append(sid)
        c['cng_sid_o%d_i%d' % (order, interval)] = v
    sids += cng_crafted_sids()
    dec, v = ref.CngDecoder(), []
    for sid in sids:
        dec.update_sid(sid)
        for block in range(2):
            v += dec.generate(160, block == 0)
    c['cng_noise'] = v
    v = []
    for t in range(CNG_K2A16_VECTORS):
        v += ref.k2a16(ref.noise16(6000 + t, 12, 1), 12)
    c['cng_k2a16'] = v
    return c, sids


def header(guard, comment, cases):
    lines = ['// Generated by common_audio/tools/spl_golden.py from its reference of the',
             '// kernels; do not edit. ' + comment, '#pragma once', '',
             '#include "common_audio/tests/golden_vectors.h"', '', 'namespace %s {' % guard, '',
             'constexpr golden::Vector kGoldenVectors[] = {']
    for name in sorted(cases):
        vals = cases[name]
        head = (vals + [0, 0, 0, 0])[:4]
        lines.append('    {"%s", %d, 0x%016xull, {%s}},' % (name, len(vals), fnv(vals),
                                                        ', '.join('%dll' % x for x in head)))
    lines += ['};', '', '}  // namespace %s' % guard, '']
    return '\n'.join(lines)


def main():
    spl = spl_cases()
    with open(os.path.join(ROOT, 'common_audio/tests/spl_golden_vectors.h'), 'w') as f:
        f.write(header('spl_golden', 'Inputs: spl_golden_test.cc.', spl))
    cng, _ = cng_cases()
    with open(os.path.join(ROOT, 'modules/audio_coding/codecs/tests/cng_golden_vectors.h'), 'w') as f:
        f.write(header('cng_golden', 'Inputs: cng_golden_test.cc.', cng))


if __name__ == '__main__':
    main()
