#!/usr/bin/python3
"""The synthetic camera's frame-number code, for pictures made and read outside the
engine: one row of 40 cells across the picture, 1/40 of the width wide, from 40/45 to
42/45 of the height; cells 0 and 39 black, 1 and 38 white, 2-29 the number's 28 bits
(most significant first, white for 1), 30-37 a CRC-8 (polynomial 0x07, initial 0xff)
of the number's four big-endian bytes; black 16, white 235. The same layout as the
camera's own painter and reader, so either reads what the other drew."""

import numpy as np

CELLS = 40
DATA_BITS = 28
CRC_BITS = 8
BLACK, WHITE = 16, 235


def crc8(value):
    crc = 0xFF
    for shift in (24, 16, 8, 0):
        crc ^= (value >> shift) & 0xFF
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def _bits(value):
    value &= (1 << DATA_BITS) - 1
    crc = crc8(value)
    bits = [0, 1]
    bits += [(value >> (DATA_BITS - 1 - i)) & 1 for i in range(DATA_BITS)]
    bits += [(crc >> (CRC_BITS - 1 - i)) & 1 for i in range(CRC_BITS)]
    return bits + [1, 0]


def rows(height):
    return height * 40 // 45, height * 42 // 45


def paint(y, value):
    """Paints the code of value into the luma plane y (a 2-D uint8 array)."""
    height, width = y.shape
    top, bottom = rows(height)
    for cell, bit in enumerate(_bits(value)):
        x0, x1 = cell * width // CELLS, (cell + 1) * width // CELLS
        y[top:bottom, x0:x1] = WHITE if bit else BLACK


def read(y):
    """The number in the luma plane y, or -1 when the code is not there or damaged."""
    height, width = y.shape
    if width < 2 * CELLS or height < 45:
        return -1
    top, bottom = rows(height)
    n = bottom - top
    r0, r1 = top + n // 4, max(top + n // 4 + 1, bottom - n // 4)
    level = []
    for cell in range(CELLS):
        x0, x1 = cell * width // CELLS, (cell + 1) * width // CELLS
        c0 = x0 + (x1 - x0) // 4
        c1 = max(c0 + 1, x1 - (x1 - x0) // 4)
        level.append(float(np.mean(y[r0:r1, c0:c1])))
    black = (level[0] + level[CELLS - 1]) / 2
    white = (level[1] + level[CELLS - 2]) / 2
    if white - black < 80:
        return -1
    middle, margin = (black + white) / 2, (white - black) / 4
    bits = []
    for v in level:
        if middle - margin < v < middle + margin:
            return -1
        bits.append(1 if v > middle else 0)
    if bits[:2] != [0, 1] or bits[-2:] != [1, 0]:
        return -1
    value = 0
    for b in bits[2:2 + DATA_BITS]:
        value = (value << 1) | b
    crc = 0
    for b in bits[2 + DATA_BITS:2 + DATA_BITS + CRC_BITS]:
        crc = (crc << 1) | b
    if crc != crc8(value) or value >= 100000000:
        return -1
    return value


def picture(n, width, height):
    """A luma plane of moving bars (4 pixels a frame) with the code of n."""
    bars = np.array([235, 210, 170, 145, 106, 81, 41, 16], dtype=np.uint8)
    x = (np.arange(width) + 4 * n) % width
    y = np.repeat(bars[(x * 8 // width) % 8][None, :], height, axis=0)
    paint(y, n % 100000000)
    return y
