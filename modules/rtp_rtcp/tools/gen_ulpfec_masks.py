#!/usr/bin/python3
"""Writes the ULPFEC packet-mask tables (random-loss and bursty-loss).

Both tables hold, for k media packets (random 1-48, bursty 1-12) and m FEC
packets (1-k), m rows saying which of the k packets each FEC packet covers,
most significant bit first, 2 bytes per row for k <= 16 and 6 bytes above.

Rows for k = 1-4 are the fixed ones both ends of a call have always used. The
rest are ours:
- random: for each (k, m) a seeded search over candidate masks (interleaved
  rows, then random rows of several densities) keeps the one that leaves the
  fewest media packets unrecovered after iterative "exactly one missing"
  decoding, averaged over independent loss of 10 % and 20 % of all packets
  (media and FEC) with fixed seeded loss patterns;
- bursty: the printed staircase continued: row 0 covers the packets j with
  j mod m = 0, row i those with j mod m = i and packet i-1 as well. With m = k
  that is the staircase itself (row 0 packet 0, row i packets i-1 and i); with
  m < k a burst of up to m consecutive losses falls into different rows, and
  the links let a row rebuilt first unlock the next one.
In both, the single-FEC mask (m = 1) covers all k packets and no row is zero.
Receivers read the masks from the packets, so other tables still decode.

Run: /usr/bin/python3 gen_ulpfec_masks.py > ../source/ulpfec_mask_tables.inc
"""
import sys

import numpy as np

FIXED_RANDOM = {
    (1, 1): [0x8000],
    (2, 1): [0xc000],
    (2, 2): [0xc000, 0x8000],
    (3, 1): [0xe000],
    (3, 2): [0xc000, 0xa000],
    (3, 3): [0xc000, 0xa000, 0x6000],
    (4, 1): [0xf000],
    (4, 2): [0xc000, 0xb000],
    (4, 3): [0xc000, 0xb000, 0x6000],
    (4, 4): [0xc000, 0xa000, 0x3000, 0x5000],
}
FIXED_BURSTY = {
    (1, 1): [0x8000],
    (2, 1): [0xc000],
    (2, 2): [0x8000, 0xc000],
    (3, 1): [0xe000],
    (3, 2): [0xc000, 0xa000],
    (3, 3): [0x8000, 0xc000, 0x6000],
    (4, 1): [0xf000],
    (4, 2): [0xa000, 0xd000],
    (4, 3): [0xc000, 0x6000, 0x9000],
    (4, 4): [0x8000, 0xc000, 0x6000, 0x3000],
}
TRIALS = 256
CANDIDATES = 12


def rows_to_matrix(rows, k):
    m = np.zeros((len(rows), k), dtype=bool)
    for i, r in enumerate(rows):
        for j in range(k):
            m[i, j] = bool((r >> (15 - j)) & 1)
    return m


def residual(mask, losses):
    """Mean fraction of media packets lost after decoding, for each loss set."""
    k = mask.shape[1]
    out = []
    for lost_all in losses:
        lost = lost_all[:, :k].copy()
        fec_ok = ~lost_all[:, k:k + mask.shape[0]]
        mi = mask.astype(np.float32)
        for _ in range(mask.shape[0] + 1):
            missing = lost.astype(np.float32) @ mi.T  # trials x m
            usable = (missing == 1) & fec_ok
            if not usable.any():
                break
            fixed = (usable.astype(np.float32) @ mi) > 0
            new = lost & ~fixed
            if (new == lost).all():
                break
            lost = new
        out.append(lost.mean())
    return float(np.mean(out))


def interleaved(k, m):
    mask = np.zeros((m, k), dtype=bool)
    for j in range(k):
        mask[j % m, j] = True
    return mask


def valid(mask):
    return mask.any(axis=1).all()


def search_random(k, m, rng, losses):
    if m == 1:
        return np.ones((1, k), dtype=bool)
    best = interleaved(k, m)
    best_score = residual(best, losses)
    for c in range(CANDIDATES):
        density = [0.3, 0.4, 0.5, 0.6][c % 4]
        cand = rng.random((m, k)) < density
        # Every packet covered at least once, every row non-empty.
        for j in range(k):
            if not cand[:, j].any():
                cand[rng.integers(m), j] = True
        if not valid(cand):
            continue
        s = residual(cand, losses)
        if s < best_score:
            best, best_score = cand, s
    # A short greedy refinement: flip single bits while it helps.
    for _ in range(k):
        i, j = rng.integers(m), rng.integers(k)
        cand = best.copy()
        cand[i, j] = not cand[i, j]
        if not valid(cand) or not cand[:, j].any():
            continue
        s = residual(cand, losses)
        if s < best_score:
            best, best_score = cand, s
    return best


def staircase(k, m):
    mask = np.zeros((m, k), dtype=bool)
    if m == 1:
        mask[0, :] = True
        return mask
    for j in range(k):
        mask[j % m, j] = True
    for i in range(1, m):
        mask[i, i - 1] = True
    return mask


def matrix_rows(mask, width):
    rows = []
    for r in mask:
        bits = 0
        for j, v in enumerate(r):
            if v:
                bits |= 1 << (8 * width - 1 - j)
        rows.append(bits.to_bytes(width, "big"))
    return rows


def emit(name, kmax, table_fn):
    lines = []
    offsets = []
    pos = 0
    for k in range(1, kmax + 1):
        width = 2 if k <= 16 else 6
        for m in range(1, k + 1):
            mask = table_fn(k, m)
            assert mask.shape == (m, k) and valid(mask)
            if m == 1:
                assert mask.all()
            offsets.append(pos)
            row_bytes = b"".join(matrix_rows(mask, width))
            pos += len(row_bytes)
            lines.append("    // k=%d m=%d\n    %s," %
                         (k, m, ", ".join("0x%02x" % b for b in row_bytes)))
    print("static const uint8_t %sBytes[] = {" % name)
    print("\n".join(lines))
    print("};")
    print("// Offset into %sBytes of entry (k, m), in order k = 1.., m = 1..k." % name)
    print("static const uint32_t %sOffsets[] = {" % name)
    for i in range(0, len(offsets), 12):
        print("    " + ", ".join(str(o) for o in offsets[i:i + 12]) + ",")
    print("};")


def main():
    rng = np.random.default_rng(20261227)
    loss_rng = np.random.default_rng(5109)

    def random_fn(k, m):
        if (k, m) in FIXED_RANDOM:
            return rows_to_matrix(FIXED_RANDOM[(k, m)], k)
        losses = [loss_rng.random((TRIALS, k + m)) < p for p in (0.10, 0.20)]
        return search_random(k, m, rng, losses)

    def bursty_fn(k, m):
        if (k, m) in FIXED_BURSTY:
            return rows_to_matrix(FIXED_BURSTY[(k, m)], k)
        return staircase(k, m)

    print("// Generated by modules/rtp_rtcp/tools/gen_ulpfec_masks.py; do not edit.")
    emit("kUlpfecRandomMask", 48, random_fn)
    emit("kUlpfecBurstyMask", 12, bursty_fn)


if __name__ == "__main__":
    sys.exit(main())
