#!/usr/bin/python3
"""Writes the coder's constant tables as C.

Two kinds of table live here. The category constants, the region standard
deviations and the noise-fill factors are the published values, copied as
printed. The windows, the DCT-IV constants and the inverse tables follow from
a formula and are computed here. (The trained tables, Huffman codes and
centroids, are written by a later stage of this script.)

    /usr/bin/python3 speech_codecs/g7221c/tools/make_tables.py formula \
        > speech_codecs/g7221c/g7221c_tables.c
    /usr/bin/python3 speech_codecs/g7221c/tools/make_tables.py trained \
        > speech_codecs/g7221c/g7221c_tables_trained.c
"""
import math
import os
import subprocess
import sys

import numpy as np

FRAME = 640          # samples per frame, coefficients per block
HALF = FRAME // 2
CORE = 10            # length of the DCT-IV core blocks
STAGES = 6           # butterfly levels (640 -> 10) and rotation stages (10 -> 640)

# Category constants, as published.
VECTOR_DIMENSION = [2, 2, 2, 4, 4, 5, 5, 1]
NUMBER_OF_VECTORS = [10, 10, 10, 5, 5, 4, 4, 20]
MAX_BIN = [13, 9, 6, 4, 3, 2, 1, 1]
EXPECTED_BITS = [52, 47, 43, 37, 29, 22, 16, 0]
STEP_SIZE_INVERSE = [23167, 16384, 11585, 8192, 5793, 4096, 2896, 2896]
DEAD_ZONE = [2457, 2703, 2949, 3195, 3440, 3686, 4096, 4096]
DEAD_ZONE_LOW_BITS = [2, 1, 0, 0, 3, 2, 0, 0]
REGION_STANDARD_DEVIATION = [0] * 22 + [
    1, 1, 1, 1, 2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64, 91, 128, 181, 256, 362,
    512, 724, 1024, 1448, 2048, 2896, 4096, 5793, 8192, 11585, 16384, 23170]
REGION_STANDARD_DEVIATION += [0] * (64 - len(REGION_STANDARD_DEVIATION))
NOISE_FACTOR = [0, 0, 0, 0, 0, 5793, 8192, 23170]


def q15(x):
    return int(min(32767, max(-32768, round(x * 32768))))


def window():
    # Sine law over the 1280-sample span; the stored half is the rising part,
    # the falling part is its mirror.
    return [q15(math.sin(math.pi * (i + 0.5) / (2 * FRAME))) for i in range(FRAME)]


def dct_core():
    # Orthonormal 10-point DCT-IV, row k, column n.
    s = math.sqrt(2.0 / CORE)
    return [[q15(s * math.cos(math.pi * (2 * n + 1) * (2 * k + 1) / (4 * CORE)))
             for n in range(CORE)] for k in range(CORE)]


def rotations():
    # Stage of block length L joins two halves with the pairs
    # (cos, sin) of pi (2j + 1) / (4 L), j < L / 2.
    out = []
    length = CORE * 2
    for _ in range(STAGES):
        pairs = []
        for j in range(length // 2):
            a = math.pi * (2 * j + 1) / (4 * length)
            pairs.append((q15(math.cos(a)), q15(math.sin(a))))
        out.append((length, pairs))
        length *= 2
    return out


def standard_deviation_inverse():
    # The region standard deviation doubles every two indexes and is 1 at
    # index 24; its inverse is kept in Q15, limited to the largest Q15 value.
    return [min(32767, int(round(32768.0 * 2.0 ** (-(i - 24) / 2.0)))) for i in range(64)]


def max_bin_plus_one_inverse():
    inv = [32768 // (b + 1) + 1 for b in MAX_BIN]
    # The decoder splits a vector index with a multiply instead of a divide:
    # it must be exact for every index the category can send.
    for b, d, v in zip(MAX_BIN, VECTOR_DIMENSION, inv):
        for index in range((b + 1) ** d):
            assert (index * v) >> 15 == index // (b + 1), (b, index)
    return inv


def check_transform(win, core, rots):
    """The factorised transform with these constants, in floating point,
    against the direct DCT-IV: a constant is wrong if they differ."""
    rng = np.random.default_rng(1)
    x = rng.standard_normal(FRAME)
    blocks = [x]
    data = x.copy()
    length = FRAME
    while length > CORE:
        nxt = np.empty_like(data)
        for base in range(0, FRAME, length):
            blk = data[base:base + length]
            s = blk[0::2] + blk[1::2]
            d = (blk[0::2] - blk[1::2]) * np.array([1 if m % 2 == 0 else -1 for m in range(length // 2)])
            nxt[base:base + length // 2] = s
            nxt[base + length // 2:base + length] = d
        data = nxt
        length //= 2
    c = np.array(core) / 32768.0
    for base in range(0, FRAME, CORE):
        data[base:base + CORE] = c @ data[base:base + CORE]
    for length, pairs in rots:
        m = length // 2
        cs = np.array([p[0] for p in pairs]) / 32768.0
        sn = np.array([p[1] for p in pairs]) / 32768.0
        nxt = np.empty_like(data)
        for base in range(0, FRAME, length):
            S = data[base:base + m]
            D = data[base + m:base + length][::-1]
            nxt[base:base + m] = cs * S + sn * D
            nxt[base + length - 1 - np.arange(m)] = -sn * S + cs * D
        data = nxt
    n = np.arange(FRAME)
    direct = np.sqrt(2.0 / FRAME) * np.cos(
        np.pi * np.outer(2 * n + 1, 2 * n + 1) / (4 * FRAME)) @ x
    ratio = np.sum(direct ** 2) / np.sum((data / 8.0 - direct) ** 2)
    assert 10 * math.log10(ratio) > 80, ratio
    w = np.array(win) / 32768.0
    assert np.max(np.abs(w ** 2 + w[::-1] ** 2 - 1)) < 1e-4


def c_array(kind, name, values, per_line=12):
    body = []
    for i in range(0, len(values), per_line):
        body.append('    ' + ', '.join(str(v) for v in values[i:i + per_line]) + ',')
    return 'const %s %s[%d] = {\n%s\n};\n' % (kind, name, len(values), '\n'.join(body))


def write_formula(out):
    win = window()
    core = dct_core()
    rots = rotations()
    check_transform(win, core, rots)
    out.write('/* Written by speech_codecs/g7221c/tools/make_tables.py formula; do not edit.\n'
              ' * The category constants, region standard deviations and noise-fill\n'
              ' * factors are the published values; the window, the transform constants\n'
              ' * and the inverse tables are computed by the script. */\n')
    out.write('#include "speech_codecs/g7221c/g7221c_tables.h"\n\n')
    out.write(c_array('Word16', 'g7221c_vector_dimension', VECTOR_DIMENSION))
    out.write(c_array('Word16', 'g7221c_number_of_vectors', NUMBER_OF_VECTORS))
    out.write(c_array('Word16', 'g7221c_max_bin', MAX_BIN))
    out.write(c_array('Word16', 'g7221c_expected_bits_table', EXPECTED_BITS))
    out.write(c_array('Word16', 'g7221c_step_size_inverse_table', STEP_SIZE_INVERSE))
    out.write(c_array('Word16', 'g7221c_int_dead_zone', DEAD_ZONE))
    out.write(c_array('Word16', 'g7221c_int_dead_zone_low_bits', DEAD_ZONE_LOW_BITS))
    out.write(c_array('Word16', 'g7221c_noise_fill_factor', NOISE_FACTOR))
    out.write(c_array('Word16', 'g7221c_int_region_standard_deviation_table',
                      REGION_STANDARD_DEVIATION))
    out.write(c_array('Word16', 'g7221c_standard_deviation_inverse_table',
                      standard_deviation_inverse()))
    out.write(c_array('Word16', 'g7221c_max_bin_plus_one_inverse', max_bin_plus_one_inverse()))
    out.write(c_array('Word16', 'g7221c_window', win))
    flat = [v for row in core for v in row]
    out.write(c_array('Word16', 'g7221c_dct_core', flat, CORE))
    allpairs = []
    for _, pairs in rots:
        for c, s in pairs:
            allpairs += [c, s]
    out.write(c_array('Word16', 'g7221c_cos_sin', allpairs, 12))


# ---------------------------------------------------------------------------
# Trained tables: codes and centroids.

MAX_CODE_BITS = 16
DIFF_SYMBOLS = 24      # region power differences -12..11
REGIONS = 28


def package_merge(counts, limit):
    """Code lengths of an optimal prefix code no longer than |limit| bits."""
    n = len(counts)
    assert n >= 2 and (1 << limit) >= n
    leaves = sorted((c, (i,)) for i, c in enumerate(counts))
    packages = list(leaves)
    for _ in range(limit - 1):
        merged = [(packages[k][0] + packages[k + 1][0], packages[k][1] + packages[k + 1][1])
                  for k in range(0, len(packages) - 1, 2)]
        packages = sorted(leaves + merged, key=lambda p: p[0])
    lengths = [0] * n
    for _, syms in packages[:2 * n - 2]:
        for i in syms:
            lengths[i] += 1
    return lengths


def canonical_codes(lengths):
    order = sorted(range(len(lengths)), key=lambda i: (lengths[i], i))
    codes = [0] * len(lengths)
    code, prev = 0, lengths[order[0]]
    for k, i in enumerate(order):
        if k:
            code = (code + 1) << (lengths[i] - prev)
        prev = lengths[i]
        codes[i] = code
    return codes


def decoder_tree(lengths, codes):
    """Node pairs (child for bit 0, child for bit 1): a positive child is the
    next node, a child <= 0 a leaf whose negation is the symbol."""
    nodes = [[None, None]]
    for sym, (ln, code) in enumerate(zip(lengths, codes)):
        node = 0
        for b in range(ln - 1, -1, -1):
            bit = (code >> b) & 1
            if b == 0:
                assert nodes[node][bit] is None
                nodes[node][bit] = -sym
            else:
                if nodes[node][bit] is None:
                    nodes.append([None, None])
                    nodes[node][bit] = len(nodes) - 1
                node = nodes[node][bit]
    assert len(nodes) == len(lengths) - 1
    assert all(c is not None for pair in nodes for c in pair)
    return nodes


def model_counts_differences():
    # Differences between neighbouring region powers cluster near zero,
    # falling more readily than rising.
    return [int(1e6 * math.exp(-abs(d) / (2.0 if d > 0 else 3.0))) + 1
            for d in range(-12, 12)]


def model_counts_vectors(cat):
    dim = VECTOR_DIMENSION[cat]
    base = MAX_BIN[cat] + 1
    lam = [0.9, 0.8, 0.7, 0.6, 0.6, 0.5, 0.5][cat]
    counts = []
    for index in range(base ** dim):
        p, k = 1.0, index
        for _ in range(dim):
            p *= math.exp(-lam * (k % base))
            k //= base
        counts.append(int(1e7 * p) + 1)
    return counts


def model_centroids(cat):
    # Middle of each bin in units of the region's standard deviation, Q12:
    # bin q holds magnitudes from (q - dead zone) to (q + 1 - dead zone) steps.
    step = 8192.0 / STEP_SIZE_INVERSE[cat]
    dz = DEAD_ZONE[cat] / 8192.0
    out = [0] * 16
    for q in range(1, MAX_BIN[cat] + 1):
        out[q] = int(round(4096 * (q + 0.5 - dz) * step))
    return out


def max_region_bits(lengths_by_cat):
    return max(NUMBER_OF_VECTORS[c] * (max(lengths_by_cat[c]) + VECTOR_DIMENSION[c])
               for c in range(7))


def write_trained(out, trained=None):
    out.write('/* Written by speech_codecs/g7221c/tools/make_tables.py trained; do not edit.\n'
              ' * Codes of our own (length-limited Huffman codes from symbol counts) and\n'
              ' * centroids; frames made with them decode only with them. */\n')
    out.write('#include "speech_codecs/g7221c/g7221c_tables.h"\n\n')
    diff_lengths, diff_codes, trees = [], [], []
    for r in range(REGIONS):
        counts = trained['diff'][r] if trained else model_counts_differences()
        lengths = package_merge([c + 1 for c in counts], MAX_CODE_BITS)
        codes = canonical_codes(lengths)
        diff_lengths.append(lengths)
        diff_codes.append(codes)
        trees.append(decoder_tree(lengths, codes))
    # Region 0 is sent in five plain bits; every later region has its code.
    out.write('const Word16 g7221c_differential_region_power_bits[%d][%d] = {\n' % (REGIONS, DIFF_SYMBOLS))
    for r in range(REGIONS):
        row = diff_lengths[r] if r else [0] * DIFF_SYMBOLS
        out.write('    {%s},\n' % ', '.join(map(str, row)))
    out.write('};\n')
    out.write('const UWord16 g7221c_differential_region_power_codes[%d][%d] = {\n' % (REGIONS, DIFF_SYMBOLS))
    for r in range(REGIONS):
        row = diff_codes[r] if r else [0] * DIFF_SYMBOLS
        out.write('    {%s},\n' % ', '.join(map(str, row)))
    out.write('};\n')
    out.write('const Word16 g7221c_differential_region_power_decoder_tree[%d][%d][2] = {\n'
              % (REGIONS, DIFF_SYMBOLS - 1))
    for r in range(REGIONS):
        out.write('    {%s},\n' % ', '.join('{%d, %d}' % tuple(p) for p in trees[r]))
    out.write('};\n')
    lengths_by_cat = []
    for cat in range(7):
        counts = trained['vectors'][cat] if trained else model_counts_vectors(cat)
        lengths = package_merge([c + 1 for c in counts], MAX_CODE_BITS)
        codes = canonical_codes(lengths)
        nodes = decoder_tree(lengths, codes)
        lengths_by_cat.append(lengths)
        out.write(c_array('Word16', 'g7221c_mlt_sqvh_bitcount_category_%d' % cat, lengths, 16))
        out.write(c_array('UWord16', 'g7221c_mlt_sqvh_code_category_%d' % cat, codes, 12))
        flat = [v for p in nodes for v in p]
        out.write(c_array('Word16', 'g7221c_mlt_decoder_tree_category_%d' % cat, flat, 16))
    out.write('const Word16 *const g7221c_table_of_bitcount_tables[7] = {\n%s};\n' % ''.join(
        '    g7221c_mlt_sqvh_bitcount_category_%d,\n' % c for c in range(7)))
    out.write('const UWord16 *const g7221c_table_of_code_tables[7] = {\n%s};\n' % ''.join(
        '    g7221c_mlt_sqvh_code_category_%d,\n' % c for c in range(7)))
    out.write('const Word16 *const g7221c_table_of_decoder_tables[7] = {\n%s};\n' % ''.join(
        '    g7221c_mlt_decoder_tree_category_%d,\n' % c for c in range(7)))
    out.write('const Word16 g7221c_mlt_quant_centroid[7][16] = {\n')
    for cat in range(7):
        cents = trained['centroids'][cat] if trained else model_centroids(cat)
        out.write('    {%s},\n' % ', '.join(map(str, cents)))
    out.write('};\n')
    # The encoder's per-region bit buffer is sized from the longest code.
    assert max_region_bits(lengths_by_cat) <= 32 * 6, max_region_bits(lengths_by_cat)


# ---------------------------------------------------------------------------
# Training: our own encoder, compiled from the tree with the tables of the
# previous round, counts the symbols it sends on the training signals.

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
SPEECH = os.environ.get('KOLVANE_SPEECH_DIR',
                        os.path.abspath(os.path.join(ROOT, '..', 'shared', 'data', 'speech')))

SHIM = r"""
#include <string.h>
#include "speech_codecs/g7221c/g7221c_coder.h"
#include "speech_codecs/g7221c/g7221c_transform.h"
void train(const short* pcm, int frames, int bits, long* diff, long* vec, double* csum, long* cnum) {
  Word16 old[640], coefs[640], words[60];
  G7221CFrameTrace t;
  memset(old, 0, sizeof(old));
  for (int f = 0; f < frames; f++) {
    Word16 shift = g7221c_samples_to_rmlt_coefs(pcm + 640 * f, old, coefs);
    g7221c_encoder((Word16)bits, coefs, shift, words, &t);
    for (int r = 1; r < 28; r++) diff[r * 24 + t.power_index[r] - t.power_index[r - 1] + 12]++;
    for (int r = 0; r < 28; r++) {
      int cat = t.categories[r];
      if (cat >= 7) continue;
      for (int v = 0; v < t.vector_count[r]; v++) vec[cat * 625 + t.vector_index[r][v]]++;
      double std = 1.0;
      for (int k = 24; k < t.scaled_index[r]; k++) std *= 1.4142135623730951;
      for (int k = t.scaled_index[r]; k < 24; k++) std /= 1.4142135623730951;
      for (int i = 0; i < 20; i++) {
        int q = t.bins[r * 20 + i];
        int a = coefs[r * 20 + i] < 0 ? -coefs[r * 20 + i] : coefs[r * 20 + i];
        csum[cat * 16 + q] += a / std;
        cnum[cat * 16 + q]++;
      }
    }
  }
}
"""


def read_wav(path):
    from scipy.io import wavfile
    rate, x = wavfile.read(path)
    if x.ndim > 1:
        x = x[:, 0]
    return rate, x.astype(np.float64)


def to_32k(rate, x):
    from scipy.signal import resample_poly
    g = math.gcd(32000, rate)
    return resample_poly(x, 32000 // g, rate // g)


def training_signals(tmp):
    """en_male at 32 kHz, espeak-ng voices, the same with noise, and sox
    chords and sweeps that reach 14 kHz. en_female and de_male never train."""
    sigs = [to_32k(*read_wav(os.path.join(SPEECH, 'en_male_48k.wav')))]
    text = ('The quick brown fox jumps over the lazy dog while seven wizards quietly '
            'judge the boxing match. Pack my box with five dozen liquor jugs, she said, '
            'and then we walked home along the river in the cold evening light. ')
    voices = ['en', 'en-us', 'en+f3', 'en+m3', 'fr', 'es', 'it', 'nl', 'pl', 'sv', 'en+f4', 'pt']
    for k, v in enumerate(voices):
        path = os.path.join(tmp, 'v%d.wav' % k)
        subprocess.run(['espeak-ng', '-v', v, '-s', '150', '-w', path, text * 3],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sigs.append(to_32k(*read_wav(path)))
    noises = [to_32k(*read_wav(os.path.join(SPEECH, n)))
              for n in ('pink_noise_48k.wav', 'white_noise_48k.wav')]
    rng = np.random.default_rng(14)
    noisy = []
    for k, s in enumerate(sigs):
        n = noises[k % 2]
        start = rng.integers(0, max(1, len(n) - len(s)))
        n = np.resize(n[start:], len(s))
        snr = rng.uniform(10, 30)
        gain = math.sqrt(np.mean(s ** 2) / max(np.mean(n ** 2), 1e-9)) / 10 ** (snr / 20)
        noisy.append(s + gain * n)
    sigs += noisy
    for k, cmd in enumerate([
            ['synth', '6', 'sine', '100-14000'],
            ['synth', '6', 'sine', '14000-300'],
            ['synth', '4', 'pluck', 'C3', 'pluck', 'E4', 'pluck', 'G5', 'pluck', 'C7'],
            ['synth', '4', 'square', '440', 'sine', '3520', 'sine', '12000'],
            ['synth', '4', 'sawtooth', '220', 'sine', '9000']]):
        path = os.path.join(tmp, 's%d.wav' % k)
        # -R and -D: a fixed random seed and no dither, so the signals (and
        # the tables) come out the same on every run.
        subprocess.run(['sox', '-R', '-D', '-n', '-r', '32000', '-b', '16', '-c', '1', path] + cmd +
                       ['gain', '-n', '-%d' % (3 + 6 * k)], check=True)
        sigs.append(read_wav(path)[1])
    out = []
    for s in sigs:
        peak = np.max(np.abs(s)) or 1.0
        if peak > 32000:
            s = s * (32000 / peak)
        out.append(np.clip(np.round(s), -32768, 32767).astype(np.int16))
    return out


def build_encoder(tmp, tables_c):
    import ctypes
    src = os.path.join(tmp, 'shim.c')
    with open(src, 'w') as f:
        f.write(SHIM)
    tab = os.path.join(tmp, 'trained.c')
    with open(tab, 'w') as f:
        f.write(tables_c)
    so = os.path.join(tmp, 'enc%d.so' % len(os.listdir(tmp)))
    g = os.path.join(ROOT, 'speech_codecs', 'g7221c')
    files = [os.path.join(g, n) for n in ('basic_op.c', 'g7221c_tables.c', 'g7221c_transform.c',
                                          'g7221c_categorize.c', 'g7221c_encoder.c')]
    subprocess.run(['cc', '-std=c11', '-O2', '-shared', '-fPIC', '-I', ROOT, '-o', so, src, tab] + files,
                   check=True)
    return ctypes.CDLL(so)


def count(lib, signals):
    import ctypes
    diff = (ctypes.c_long * (28 * 24))()
    vec = (ctypes.c_long * (7 * 625))()
    csum = (ctypes.c_double * (7 * 16))()
    cnum = (ctypes.c_long * (7 * 16))()
    for s in signals:
        frames = len(s) // 640
        buf = np.ascontiguousarray(s[:frames * 640])
        for bits in (480, 640, 960):
            lib.train(buf.ctypes.data_as(ctypes.c_void_p), frames, bits, diff, vec, csum, cnum)
    sizes = [(MAX_BIN[c] + 1) ** VECTOR_DIMENSION[c] for c in range(7)]
    cents = []
    for c in range(7):
        row = [0] * 16
        for q in range(1, MAX_BIN[c] + 1):
            n = cnum[c * 16 + q]
            mean = csum[c * 16 + q] / n if n else (model_centroids(c)[q] / 4096.0)
            row[q] = min(32767, int(round(4096 * mean)))
        cents.append(row)
    return {'diff': [[diff[r * 24 + k] for k in range(24)] for r in range(28)],
            'vectors': [[vec[c * 625 + i] for i in range(sizes[c])] for c in range(7)],
            'centroids': cents}


def train(rounds=6):
    import io
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        signals = training_signals(tmp)
        sys.stderr.write('training on %.1f minutes\n' % (sum(len(s) for s in signals) / 32000 / 60))
        trained = None
        previous = None
        for k in range(rounds):
            buf = io.StringIO()
            write_trained(buf, trained)
            if buf.getvalue() == previous:
                break
            previous = buf.getvalue()
            trained = count(build_encoder(tmp, previous), signals)
            sys.stderr.write('round %d done\n' % k)
        buf = io.StringIO()
        write_trained(buf, trained)
        return buf.getvalue()


if __name__ == '__main__':
    what = sys.argv[1] if len(sys.argv) > 1 else 'formula'
    if what == 'formula':
        write_formula(sys.stdout)
    elif what == 'trained':
        sys.stdout.write(train())
    else:
        sys.exit('unknown output: ' + what)
