#!/usr/bin/python3
"""Writes recap_beep_table.cc: the replay's beep, 6398 samples at 32 kHz
(about 200 ms) of a 2.1 kHz tone that rises to 16000 over the first 60 ms
and then decays to silence by the end.

  /usr/bin/python3 recap_beep.py [out.cc]
"""
import math
import os
import sys

RATE = 32000
LENGTH = 6398
RISE = int(0.060 * RATE)


def sample(n):
    if n < RISE:
        envelope = 16000.0 * 0.5 * (1 - math.cos(math.pi * n / RISE))
    else:
        # Exponential decay, with a linear fade so that the last sample is 0.
        t = (n - RISE) / float(LENGTH - 1 - RISE)
        envelope = 16000.0 * math.exp(-4.0 * t) * (1 - t)
    return int(round(envelope * math.sin(2 * math.pi * 2100.0 * n / RATE)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, 'recap_beep_table.cc')
    values = [sample(n) for n in range(LENGTH)]
    rows = [', '.join('%d' % v for v in values[i:i + 12]) for i in range(0, LENGTH, 12)]
    with open(out, 'w') as f:
        f.write('// Written by recap_beep.py: the replay\'s 2.1 kHz beep at 32 kHz. Do not edit.\n')
        f.write('#include "modules/audio_coding/netjitter/recap.h"\n\nnamespace TavixRTC {\n\n')
        f.write('namespace {\nconst int16_t kRecapBeep[Recap::kBeepLength] = {\n    ')
        f.write(',\n    '.join(rows))
        f.write('};\n}  // namespace\n\n')
        f.write('const int16_t* Recap::BeepTable() { return kRecapBeep; }\n\n}  // namespace TavixRTC\n')


if __name__ == '__main__':
    main()
