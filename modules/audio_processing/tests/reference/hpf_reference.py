#!/usr/bin/env python3
"""Integer model of the capture high-pass filter, written from its
definition: prints, for the 8 kHz and the wideband coefficient sets, a
weighted checksum and the first outputs of the seeded test input used by
HighPassFilter.MatchesTheIntegerModel."""


def w16(x):
    return ((x + 32768) & 0xFFFF) - 32768


def w32(x):
    return ((x + 2**31) & 0xFFFFFFFF) - 2**31


def run(ba, samples):
    y = [0, 0, 0, 0]  # y1 high, y1 low, y2 high, y2 low
    x = [0, 0]
    out = []
    for v in samples:
        t = w32((y[1] * ba[3] + y[3] * ba[4]) >> 15)
        t = w32(t + y[0] * ba[3] + y[2] * ba[4])
        t = w32(t * 2)
        t = w32(t + ba[0] * v + ba[1] * x[0] + ba[2] * x[1])
        x[1] = x[0]
        x[0] = v
        y[2], y[3] = y[0], y[1]
        y[0] = w16(t >> 13)
        y[1] = ((t & 0xFFFFFFFF) << 2) & 0x7FFC
        r = min(max(t + 2048, -134217728), 134217727)
        out.append(w16(r >> 12))
    return out


def signal(n):
    seed = 777
    out = []
    for i in range(n):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        v = ((seed >> 8) & 0xFFFF) - 32768
        # Loud blocks, quiet blocks and a DC step.
        if (i // 400) % 3 == 1:
            v //= 64
        if (i // 400) % 3 == 2:
            v = 20000 if (i // 50) % 2 else -20000
        out.append(v)
    return out


def main():
    sig = signal(4000)
    for name, ba in (("8 kHz", (3798, -7596, 3798, 7807, -3733)),
                     ("wideband", (4012, -8024, 4012, 8002, -3913))):
        out = run(ba, sig)
        checksum = sum((i + 1) * v for i, v in enumerate(out)) & 0xFFFFFFFF
        print(name, checksum, out[:12], out[1200:1206], out[2400:2406])


if __name__ == '__main__':
    main()
