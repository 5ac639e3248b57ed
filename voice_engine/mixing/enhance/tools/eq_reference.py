#!/usr/bin/python3
"""Reference model of the graphic equaliser's band stages, in float64.

    eq_reference.py RATE INPUT OUTPUT [BAND ...]

INPUT and OUTPUT are raw little-endian float32 samples; each BAND given is
one IncreaseSuppression call, in order, before the signal is processed.
"""
import sys

import numpy as np

WARP32 = [-0.994141, -0.988281, -0.975586, -0.952148, -0.90625, -0.820312,
          -0.667969, -0.414062, 0.0, 0.267578]
MODIFIER = {
    8000: [1.988577, -3.285745, 3.661198, -3.682442, 3.449257, -2.951260, 3.146549, -2.326135],
    16000: [1.853174, -3.159623, 3.688989, -3.767897, 3.708792, -3.455310, 2.952454,
            -3.146768, 2.326189],
    32000: [1.933041, -3.078976, 3.538276, -3.796549, 3.794893, -3.715370, 3.456816,
            -2.952751, 3.146822, -2.326202],
}


def equalise(rate, x, suppressions):
    mod = MODIFIER[rate]
    bands = len(mod)
    warp = WARP32[10 - bands:]
    gains = [1.0] * bands
    for b in suppressions:
        if 0 <= b < bands:
            for k in range(b, (b if b > 4 else 0) - 1, -1):
                gains[k] *= 0.70710677
    g = [gains[b] * mod[b] for b in range(bands)]
    x = np.array(x, dtype=np.float64)
    e = np.zeros_like(x)
    for b in range(bands):
        w = warp[b]
        s = [0.0] * 6
        first, last = b == 0, b == bands - 1
        for i in range(len(x)):
            a = x[i] * 0.5
            t1 = (a - s[1]) * w + s[0]
            t2 = (t1 - s[2]) * w + s[1]
            if not last:
                x[i] = a + t2
            d = (t2 - a) * 0.5 * g[b]
            u = d if first else e[i] * 0.5 + d
            t3 = (u - s[4]) * w + s[3]
            t4 = (t3 - s[5]) * w + s[4]
            band = t4 - d if first else e[i] * 0.5 - d + t4
            if last:
                x[i] = band
            else:
                e[i] = band
            s = [a, t1, t2, u, t3, t4]
    return x


def main():
    rate = int(sys.argv[1])
    x = np.fromfile(sys.argv[2], dtype='<f4')
    y = equalise(rate, x, [int(b) for b in sys.argv[4:]])
    y.astype('<f4').tofile(sys.argv[3])


if __name__ == '__main__':
    main()
