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
