#!/usr/bin/python3
"""Fixed-point stage of the iSAC table training.

The fixed-point codec reads and writes the floating-point codec's payloads, so
its tables are not trained again: they are derived, value for value, from the
floating-point codec's trained tables (isac_float/isac_tables_trained.c, which
train_isac_tables.py writes). Distributions are copied as they are; real-valued
reconstruction tables are held as round(value * 2^Q) in the fixed codec's Q.

    /usr/bin/python3 train_isacfix_tables.py            # rewrites the file
    /usr/bin/python3 train_isacfix_tables.py --check F  # exit 1 if F differs

A rerun with the same floating-point tables writes the same file.
"""
import argparse
import math
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CODECS = os.path.dirname(HERE)
FLOAT_TABLES = os.path.join(CODECS, 'isac_float', 'isac_tables_trained.c')
OUT = os.path.join(CODECS, 'isac_fix', 'isacfix_tables_trained.c')

_ARRAY = re.compile(
    r'(?:static\s+)?const\s+(\w+)\s*(\*\s*const\s+)?(\w+)\s*((?:\[\d+\])+)\s*=\s*\{(.*?)\};',
    re.S)


def read_float_tables(path=FLOAT_TABLES):
    """Every array of the C file: name -> list of numbers (flattened), or, for
    tables of pointers, name -> list of the arrays they point to."""
    with open(path) as f:
        text = re.sub(r'/\*.*?\*/', '', f.read(), flags=re.S)
    tables = {}
    pointers = {}
    for m in _ARRAY.finditer(text):
        ctype, is_ptr, name, dims, body = m.groups()
        items = [t.strip() for t in body.replace('{', ' ').replace('}', ' ').split(',')]
        items = [t for t in items if t]
        if is_ptr:
            pointers[name] = items
            continue
        if ctype == 'double':
            tables[name] = [float(t) for t in items]
        else:
            tables[name] = [int(t) for t in items]
    for name, targets in pointers.items():
        tables[name] = [tables[t] for t in targets]
    return tables


def q(values, shift):
    """round(value * 2^shift), halves away from zero as C's lround."""
    out = []
    for v in values:
        x = v * (1 << shift)
        r = int(abs(x) + 0.5)
        out.append(-r if x < 0 else r)
    return out


# Printed values of the lower band's LPC gain coding and the across-sub-frame
# shape transform (the floating-point codec's, as given).
MEANS_GAIN = [-6.86881911, -5.35075273, -6.8679268, -5.36200897, -6.86401538, -5.36921533,
              -6.86802969, -5.36893966, -6.86538097, -5.36315063, -6.85535304, -5.35155315]
T1_GAIN = [-0.79742827, 0.60341375, 0.60341375, 0.79742827]
T2_GAIN = [0.14572837, -0.45446306, 0.61990621, -0.52197033, 0.32145074, -0.110269,
           -0.20698282, 0.48962182, -0.27127933, -0.33627476, 0.65094037, -0.32715751,
           0.40262573, -0.47844405, -0.33876075, 0.44130653, 0.37383966, -0.39964662,
           -0.5173048, 0.06611973, 0.49030187, 0.47512886, -0.02141226, -0.51129451,
           -0.58578569, -0.39132064, -0.13187771, 0.15649421, 0.40735596, 0.54396897,
           0.40381276, 0.40904942, 0.41179766, 0.41167576, 0.40840251, 0.40468132]
T2_SHAPE = [0.13427386, -0.35132558, 0.52506528, -0.59419077, 0.45075085, -0.16312057,
            0.29857439, -0.58660147, 0.34265431, 0.2087951, -0.56063262, 0.30238345,
            0.43308283, -0.41186999, -0.35288681, 0.42768996, 0.36094634, -0.4528491,
            -0.4711668, 0.02893449, 0.54326135, 0.4524904, -0.0626442, -0.5228383,
            0.57137758, 0.44298139, 0.12617554, -0.20819946, -0.42324603, -0.48876443,
            0.3959705, 0.40713935, 0.4138988, 0.41512486, 0.411304, 0.40575001]
QUANT_MIN_GAIN = [3, 6, 4, 6, 6, 9, 5, 16, 11, 34, 32, 47]
MAX_IND_GAIN = [6, 12, 8, 14, 10, 19, 12, 31, 22, 56, 52, 138]
INIT_INDEX_GAIN = [3, 6, 4, 7, 5, 10, 6, 16, 11, 28, 26, 69]
# Level totals of the decoder-only models 1 and 2.
GAIN_TOTALS = [392, 387, 397]
SHAPE_TOTALS = [578, 574, 584]


def model_variant(levels, cdf, init, delta):
    """Levels, distribution and start of the widest coefficient of a model
    with `delta` more (or fewer) levels than model 0: ends trimmed (their
    probability merged into the new ends) or extended by the end spacing
    (each new level taking one unit from the most probable one)."""
    pdf = [cdf[i + 1] - cdf[i] for i in range(len(levels))]
    levels = list(levels)
    if delta < 0:
        lo, hi = (-delta) // 2, -delta - (-delta) // 2
        pdf = [sum(pdf[:lo + 1])] + pdf[lo + 1:len(pdf) - hi - 1] + [sum(pdf[len(pdf) - hi - 1:])]
        levels = levels[lo:len(levels) - hi]
        init = max(0, min(len(levels) - 1, init - lo))
    elif delta > 0:
        lo, hi = delta // 2, delta - delta // 2
        step_lo = levels[1] - levels[0]
        step_hi = levels[-1] - levels[-2]
        levels = [levels[0] - step_lo * (lo - i) for i in range(lo)] + levels + \
            [levels[-1] + step_hi * (i + 1) for i in range(hi)]
        top = max(range(len(pdf)), key=lambda i: pdf[i])
        pdf[top] -= lo + hi
        pdf = [1] * lo + pdf + [1] * hi
        init = init + lo
    out = [0]
    for v in pdf:
        out.append(out[-1] + v)
    assert out[-1] == 65535 and all(v > 0 for v in pdf)
    return levels, out, init


def lpc_tables(t):
    """Per model: levels, distributions, starts and offsets of the gain and
    shape coefficients (model 0 the floating-point codec's)."""
    shape_levels0 = t['TavixRtcIsac_kQKltLevelsShape']
    shape_cdfs0 = t['TavixRtcIsac_kQKltCdfShape']
    shape_off0 = t['TavixRtcIsac_kQKltOffsetShape']
    shape_init0 = t['TavixRtcIsac_kQKltInitIndexShape']
    gain_levels0 = t['TavixRtcIsac_kQKltLevelsGain']
    gain_cdfs0 = t['TavixRtcIsac_kQKltCdfGain']
    gain_off0 = [0, 7, 20, 29, 44, 55, 75, 88, 120, 143, 200, 253]

    def per_coefficient(levels, offsets, cdfs):
        return [levels[offsets[k]:offsets[k] + len(cdfs[k]) - 1] for k in range(len(cdfs))]

    result = {}
    for kind, levels0, off0, cdfs0, init0, totals in (
            ('Gain', gain_levels0, gain_off0, gain_cdfs0, INIT_INDEX_GAIN, GAIN_TOTALS),
            ('Shape', shape_levels0, shape_off0, shape_cdfs0, shape_init0, SHAPE_TOTALS)):
        coeff_levels = per_coefficient(levels0, off0, cdfs0)
        assert sum(len(c) for c in coeff_levels) == totals[0], kind
        widest = max(range(len(cdfs0)), key=lambda k: (len(cdfs0[k]), -k))
        models = []
        for m in range(3):
            lv = [list(c) for c in coeff_levels]
            cd = [list(c) for c in cdfs0]
            ini = list(init0)
            delta = totals[m] - totals[0]
            if delta:
                lv[widest], cd[widest], ini[widest] = model_variant(
                    coeff_levels[widest], cdfs0[widest], init0[widest], delta)
            offsets = []
            pos = 0
            for c in lv:
                offsets.append(pos)
                pos += len(c)
            assert pos == totals[m]
            models.append((lv, cd, ini, offsets))
        result[kind] = models
    return result


def code_lengths(cdfs):
    out = []
    for cdf in cdfs:
        for i in range(len(cdf) - 1):
            out.append(int(round(-2048 * math.log2((cdf[i + 1] - cdf[i]) / 65536.0))))
    return out


def fixed_tables(t):
    """The fixed codec's tables, in file order: (C type, name, values)."""
    out = []
    gain_cdf = t['TavixRtcIsac_kQPitchGainCdf']
    # The fixed codec's bisection never reads past entry 254 of a 256 search.
    out.append(('uint16_t', 'TavixRtcIsacfix_kPitchGainCdf', gain_cdf[:255]))
    for k in range(1, 5):
        out.append(('int16_t', 'TavixRtcIsacfix_kPitchGain%d' % k,
                    t['TavixRtcIsac_kQMeanGain%dQ12' % k]))
    for cls in ('Lo', 'Mid', 'Hi'):
        for k in range(1, 5):
            out.append(('uint16_t', 'TavixRtcIsacfix_kPitchLagCdf%d%s' % (k, cls),
                        t['TavixRtcIsac_kQPitchLagCdf%d%s' % (k, cls)]))
        out.append(('int16_t', 'TavixRtcIsacfix_kMeanLag2%s' % cls,
                    q(t['TavixRtcIsac_kQMeanLag2%s' % cls], 10)))
        out.append(('int16_t', 'TavixRtcIsacfix_kMeanLag4%s' % cls,
                    q(t['TavixRtcIsac_kQMeanLag4%s' % cls], 10)))
    # LPC coding: model 0 the floating-point codec's; models 1 and 2 share
    # its statistics with other level counts of the widest coefficients.
    lpc = lpc_tables(t)
    shape_max0 = t['TavixRtcIsac_kQKltMaxIndShape']
    out.append(('int16_t', 'TavixRtcIsacfix_kQuantMinGain', QUANT_MIN_GAIN))
    out.append(('int16_t', 'TavixRtcIsacfix_kQuantMinShape', t['TavixRtcIsac_kQKltQuantMinShape']))
    out.append(('int16_t', 'TavixRtcIsacfix_kMaxIndGain', MAX_IND_GAIN))
    out.append(('int16_t', 'TavixRtcIsacfix_kMaxIndShape', shape_max0))
    for kind, q_levels, ctype, q_bits in (('Gain', 'TavixRtcIsacfix_kLevelsGainQ17', 'int32_t', 17),
                                          ('Shape', 'TavixRtcIsacfix_kLevelsShapeQ10', 'int16_t', 10)):
        models = lpc[kind]
        out.append(('uint16_t', 'TavixRtcIsacfix_kOffset%s' % kind, sum((m[3] for m in models), [])))
        out.append(('uint16_t', 'TavixRtcIsacfix_kInitIndex%s' % kind, sum((m[2] for m in models), [])))
        levels = []
        for m in models:
            for c in m[0]:
                levels += c
        out.append((ctype, q_levels, q(levels, q_bits)))
        cdf_flat = []
        for m in models:
            for c in m[1]:
                cdf_flat += c
        out.append(('uint16_t', 'TavixRtcIsacfix_kCdf%s' % kind, cdf_flat))
        starts = []
        pos = 0
        for m in models:
            for c in m[1]:
                starts.append(pos)
                pos += len(c)
        out.append(('uint16_t', 'TavixRtcIsacfix_kCdf%sStart' % kind, starts))
        out.append(('uint16_t', 'TavixRtcIsacfix_kCodeLen%sQ11' % kind, code_lengths(models[0][1])))
    out.append(('int16_t', 'TavixRtcIsacfix_kT1GainQ15', q(T1_GAIN, 15) * 3))
    t1 = t['TavixRtcIsac_kKltT1Shape']
    out.append(('int16_t', 'TavixRtcIsacfix_kT1ShapeQ15', q(t1, 15) * 3))
    out.append(('int16_t', 'TavixRtcIsacfix_kT2GainQ15', q(T2_GAIN, 15)))
    out.append(('int16_t', 'TavixRtcIsacfix_kT2ShapeQ15', q(T2_SHAPE, 15) * 3))
    out.append(('int16_t', 'TavixRtcIsacfix_kMeansGainQ8', q(MEANS_GAIN, 8) * 3))
    out.append(('int32_t', 'TavixRtcIsacfix_kMeansShapeQ17', q(t['TavixRtcIsac_kLpcMeansShape'], 17) * 3))
    # The transform's tables (Q14), written out so that every build holds
    # the same values.
    out.append(('int16_t', 'TavixRtcIsacfix_kCosTab1',
                q([math.cos(2 * math.pi * k / 480) for k in range(240)], 14)))
    out.append(('int16_t', 'TavixRtcIsacfix_kSinTab1',
                q([math.sin(2 * math.pi * k / 480) for k in range(240)], 14)))
    out.append(('int16_t', 'TavixRtcIsacfix_kSinTab2',
                q([(-1) ** k * math.cos(math.pi * (k + 0.5) / 240) for k in range(120)], 14)))
    out.append(('int16_t', 'TavixRtcIsacfix_kCosTabFfftQ14',
                q([math.cos(2 * math.pi * n / 240) for n in range(240)], 14)))
    # The masking analysis's window: the floating-point codec's correlation
    # window in Q21 (its curve passes through every printed entry).
    window = q(t['TavixRtcIsac_kLpcCorrWindow'], 21)
    assert window[:16] == [0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 5, 6, 8, 10, 12, 14], window[:16]
    assert window[240:] == [9583, 8998, 8399, 7787, 7162, 6527, 5883, 5231, 4576, 3919, 3265,
                            2620, 1990, 1386, 825, 333], window[240:]
    assert window[201] == 19908 and max(window) == 19908
    out.append(('int16_t', 'TavixRtcIsacfix_kWindowAutocorr', window))
    # The spectrum model's cosines (Q9).
    out.append(('int16_t', 'TavixRtcIsacfix_kCos',
                q([math.cos(2 * math.pi * (k + 1) * (n + 0.5) / 240) for k in range(6) for n in range(60)], 9)))
    out.append(('int16_t', 'TavixRtcIsacfix_kSortTabFft',
                [60 * (i % 4) + 20 * ((i // 4) % 3) + 4 * ((i // 12) % 5) + i // 60
                 for i in range(240)]))
    return out


def render(tables):
    lines = [
        '/*',
        ' * Tables of the iSAC fixed-point codec, derived from the floating-point',
        ' * codec\'s trained tables by',
        ' * modules/audio_coding/codecs/tools/train_isacfix_tables.py.',
        ' * Do not edit: rerun the script.',
        ' */',
        '#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"',
        '',
    ]
    for ctype, name, values in tables:
        if ctype == 'int16_t':
            assert all(-32768 <= v <= 32767 for v in values), name
        if ctype == 'uint16_t':
            assert all(0 <= v <= 65535 for v in values), name
        lines.append('const %s %s[%d] = {' % (ctype, name, len(values)))
        for i in range(0, len(values), 12):
            lines.append('    ' + ', '.join(str(v) for v in values[i:i + 12]) + ',')
        lines.append('};')
    return '\n'.join(lines) + '\n'


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--float-tables', default=FLOAT_TABLES)
    ap.add_argument('--out', default=OUT)
    ap.add_argument('--check', help='compare with this file instead of writing')
    args = ap.parse_args()
    text = render(fixed_tables(read_float_tables(args.float_tables)))
    if args.check:
        with open(args.check) as f:
            if f.read() != text:
                print('%s differs from what the script writes' % args.check)
                return 1
        print('%s is what the script writes' % args.check)
        return 0
    with open(args.out, 'w') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
