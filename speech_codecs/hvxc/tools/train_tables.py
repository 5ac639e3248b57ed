#!/usr/bin/python3
"""Trains the HVXC codec's own tables and writes them as C (src/hvxc_tables.c).

The codec's streams are self-consistent, not interoperable: every table the codec
description does not print is trained here on our own speech, closed loop on the
encoder's analysis, and the values it does print are kept in place.

Corpus: en_male plus about ten minutes of synthesised speech (several voices,
languages and pitches), clean and with the shared noise at 10..30 dB, at 8 kHz
(the same making as the other codecs' training, shared with the ZUBE script).
en_female and de_male never train: they are the quality tests' speech.

Stages, in the order the encoder's stages depend on one another:
  lsp   first-stage LSP book by weighted k-means, the memoryless and predictive
        second-stage books by sign-folded weighted k-means on the 8-candidate
        search's residuals (the predictive one with its memory, five passes), and
        the 4000 bit/s enhancement book on the error that remains.

Usage:
  /usr/bin/python3 speech_codecs/hvxc/tools/train_tables.py --work build-hvxc-tables

The work folder receives the corpus and intermediate files; nothing of it belongs in
the repository. A rerun with the same seed writes the same file; the file carries
the SHA-256 of its own body, which a test checks.
"""

import argparse
import hashlib
import importlib.util
import math
import os
import sys

import numpy as np
import scipy.signal

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
sys.path.insert(0, HERE)
import hvxc_ref  # noqa: E402  the encoder's own filter constants

F = np.float32
GAP = 1.0 / 64

# Values the codec description prints: they stay as printed.
LSP_TBL_ROW0 = [0.103, 0.1499, 0.19986, 0.27588, 0.33392, 0.40515, 0.57367, 0.65024, 0.77319, 0.87195]
D_TBL_ROW0 = [-0.00085, 0.00588, 0.02161, 0.01369, 0.01759]
PD_TBL_ROW0 = [0.01137, 0.00753, 0.01401, 0.00793, 0.01203]
CBLSP_ROW0 = [-0.00568, 0.00746, 0.02514, -0.00399, -0.00161, -0.00216, -0.00119, 0.00018, -0.00349, -0.00151]

PRED = 0.7
CANDIDATES = 8


def log(msg):
    sys.stderr.write(msg + '\n')
    sys.stderr.flush()


def load_corpus_module():
    """The shared corpus making lives in the ZUBE training script."""
    path = os.path.join(ROOT, 'speech_codecs', 'zube', 'tools', 'train_tables.py')
    spec = importlib.util.spec_from_file_location('corpus_making', path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def corpus_8k(work, seed):
    path = os.path.join(work, 'corpus_8k.npy')
    if os.path.exists(path):
        return np.load(path)
    mod = load_corpus_module()
    x = mod.build_corpus(work, np.random.default_rng(seed), seconds_target=600.0)
    y = np.round(np.clip(mod.resample(x, 48000, 8000), -32768, 32767))
    np.save(path, y)
    return y


# ---------------------------------------------------------------- analysis

def levinson(r, order):
    a = np.zeros(order)
    err = r[0]
    for i in range(order):
        k = (r[i + 1] - np.dot(a[:i], r[i:0:-1])) / err
        if not np.isfinite(k) or abs(k) >= 1.0:
            return None
        prev = a.copy()
        a[:i] = prev[:i] - k * prev[i - 1::-1][:i]
        a[i] = k
        err *= 1.0 - k * k
    return a


def lsf_of(a):
    """LSFs (0..1 scale) of A(z) = 1 - sum a_k z^-k from the roots of P and Q."""
    A = np.concatenate([[1.0], -a, [0.0]])
    P = A + A[::-1]
    Q = A - A[::-1]
    ang = []
    for poly in (P, Q):
        w = np.angle(np.roots(poly))
        ang += [v for v in w if 1e-6 < v < math.pi - 1e-6]
    ang = np.sort(np.array(ang)) / math.pi
    return ang if len(ang) == 10 else None


def analyse(x):
    """Unquantised LSPs (0..1) of every active analysis window: high-pass, Hamming
    window of 256, autocorrelation, bandwidth expansion 0.9902^k, as the encoder."""
    y = x.astype(np.float64)
    for b1, b2, a1, a2 in hvxc_ref.HPF:
        y = scipy.signal.lfilter([1.0, b1, b2], [1.0, a1, a2], y)
    y /= 1.1
    win = 0.54 - 0.46 * np.cos(2.0 * math.pi * np.arange(256) / 256)
    gam = 0.9902 ** np.arange(1, 11)
    out = []
    for start in range(0, len(y) - 256, 160):
        seg = y[start:start + 256]
        if np.sqrt(np.mean(seg * seg)) < 30.0:
            continue  # near-silent windows say nothing about the spectra we code
        w = seg * win
        r = np.array([np.dot(w[:256 - k], w[k:]) for k in range(11)])
        a = levinson(r, 10)
        if a is None:
            continue
        f = lsf_of(a * gam)
        if f is None or f[0] <= 0 or f[-1] >= 1:
            continue
        out.append(f)
    return np.array(out)


def weights(lsp):
    """The quantiser's weights of each row."""
    d = np.diff(np.concatenate([np.zeros((len(lsp), 1)), lsp, np.ones((len(lsp), 1))], axis=1), axis=1)
    d = np.maximum(d, GAP)
    w = 1.0 / d[:, :10] + 1.0 / d[:, 1:]
    f = np.ones(10)
    for i in range(4):
        f[4 + i] = 0.694 ** (i + 1)
    f[8] = 0.694 ** 4 * 0.51
    f[9] = 0.694 ** 4 * 0.51 ** 2
    return w * f


def stab(q):
    """Sorted, every neighbour at least GAP apart inside [GAP, 1 - GAP]."""
    q = np.sort(q)
    q[0] = max(q[0], GAP)
    for i in range(1, 10):
        if q[i] - q[i - 1] < GAP:
            q[i] = q[i - 1] + GAP
    q[9] = min(q[9], 1 - GAP)
    for i in range(8, -1, -1):
        if q[i + 1] - q[i] < GAP:
            q[i] = q[i + 1] - GAP
    return q


# ---------------------------------------------------------------- k-means

def assign(X, W, C, folded):
    """Best codeword (and sign when folded) of each row under the row's weights."""
    idx = np.zeros(len(X), dtype=np.int64)
    sgn = np.ones(len(X))
    for s in range(0, len(X), 4096):
        x, w = X[s:s + 4096], W[s:s + 4096]
        ep = np.einsum('nkd,nd->nk', (x[:, None, :] - C[None]) ** 2, w)
        if folded:
            em = np.einsum('nkd,nd->nk', (x[:, None, :] + C[None]) ** 2, w)
            bp, bm = ep.argmin(1), em.argmin(1)
            take_m = em[np.arange(len(x)), bm] < ep[np.arange(len(x)), bp]
            idx[s:s + 4096] = np.where(take_m, bm, bp)
            sgn[s:s + 4096] = np.where(take_m, -1.0, 1.0)
        else:
            idx[s:s + 4096] = ep.argmin(1)
    return idx, sgn


def centroids(X, W, idx, sgn, C, fixed_row0):
    C = C.copy()
    for k in range(len(C)):
        if k == 0 and fixed_row0:
            continue
        m = idx == k
        if not np.any(m):
            continue
        w = W[m]
        C[k] = np.sum(w * X[m] * sgn[m, None], axis=0) / np.sum(w, axis=0)
    return C


def weighted_kmeans(X, W, k, row0, rng, folded, iters=20):
    """Weighted k-means, row 0 held at its printed value when there is one; empty
    cells restart on the rows worst served."""
    C = X[rng.choice(len(X), k, replace=False)].copy()
    if row0 is not None:
        C[0] = row0
    for _ in range(iters):
        idx, sgn = assign(X, W, C, folded)
        C = centroids(X, W, idx, sgn, C, row0 is not None)
        used = np.bincount(idx, minlength=k)
        empty = [j for j in range(1 if row0 is not None else 0, k) if used[j] == 0]
        if empty:
            err = np.sum(W * (X - sgn[:, None] * C[idx]) ** 2, axis=1)
            worst = np.argsort(-err)[:len(empty)]
            for j, n in zip(empty, worst):
                C[j] = X[n] * sgn[n]
    return C


# ---------------------------------------------------------------- LSP stage

def signed_best(r, w, C):
    """Best signed codeword of residual rows r (n x d): error, index, sign."""
    ep = np.einsum('nkd,nd->nk', (r[:, None, :] - C[None]) ** 2, w)
    em = np.einsum('nkd,nd->nk', (r[:, None, :] + C[None]) ** 2, w)
    e = np.concatenate([ep, em], axis=1)  # +codeword first: it wins ties
    j = e.argmin(1)
    n = len(C)
    return e[np.arange(len(r)), j], j % n, np.where(j >= n, -1.0, 1.0)


def second_stage_pass(T, W, L1, D, PD):
    """One pass of the 8-candidate search over the corpus in order, the predictive
    memory following each frame's choice. Returns each frame's best memoryless and
    best predictive residual with its split codewords and signs, and the errors
    left after the chosen (stabilised) vector."""
    cand_err = np.einsum('nkd,nd->nk', (T[:, None, :] - L1[None]) ** 2, W)
    cands = np.argsort(cand_err, axis=1, kind='stable')[:, :CANDIDATES]
    mem = (np.arange(10) + 1) / 11.0
    out = {'d_res': [], 'd_idx': [], 'd_sgn': [], 'p_res': [], 'p_idx': [], 'p_sgn': [], 'left': [], 'mode': []}
    splits = [(slice(0, 5), 0), (slice(5, 10), 1)]
    for n in range(len(T)):
        t, w = T[n], W[n]
        q1 = L1[cands[n]]
        best = {}
        for mode, base in (('d', q1), ('p', (1 - PRED) * q1 + PRED * mem)):
            tab = D if mode == 'd' else PD
            r = t[None, :] - base
            tot = np.zeros(CANDIDATES)
            picks = []
            for sl, s in splits:
                e, j, sg = signed_best(r[:, sl], np.repeat(w[None, sl], CANDIDATES, 0), tab[s])
                tot += e
                picks.append((j, sg))
            c = int(np.argmin(tot))
            q = base[c].copy()
            for (sl, s), (j, sg) in zip(splits, picks):
                q[sl] += sg[c] * tab[s][j[c]]
            best[mode] = (tot[c], r[c], [int(picks[0][0][c]), int(picks[1][0][c])],
                          [picks[0][1][c], picks[1][1][c]], q)
        mode = 'p' if best['d'][0] > best['p'][0] else 'd'
        q = stab(best[mode][4])
        mem = q
        for m in ('d', 'p'):
            out[m + '_res'].append(best[m][1])
            out[m + '_idx'].append(best[m][2])
            out[m + '_sgn'].append(best[m][3])
        out['left'].append(t - q)
        out['mode'].append(mode == 'p')
    return {k: np.array(v) for k, v in out.items()}


def refit_split_books(P, W, tab, kind, row0):
    """Sign-folded weighted centroids of each split book from the pass's choices."""
    res, idx, sgn = P[kind + '_res'], P[kind + '_idx'], P[kind + '_sgn']
    new = []
    for s, sl in enumerate((slice(0, 5), slice(5, 10))):
        C = centroids(res[:, sl], W[:, sl], idx[:, s], sgn[:, s], tab[s], s == 0)
        if s == 0:
            C[0] = row0
        new.append(C)
    return new


def wmse(P, W):
    return float(np.mean(np.sum(W * P['left'] ** 2, axis=1)))


def train_lsp(T, W, rng):
    L1 = weighted_kmeans(T, W, 32, np.array(LSP_TBL_ROW0), rng, folded=False)
    log('lsp_tbl trained')
    # Starting second-stage books: sign-folded k-means on the nearest first-stage
    # codeword's residual (memoryless) and on the residual against the prediction
    # from the previous frame's nearest codeword (predictive).
    i1, _ = assign(T, W, L1, False)
    R = T - L1[i1]
    prev = np.vstack([(np.arange(10) + 1) / 11.0, L1[i1][:-1]])
    RP = T - ((1 - PRED) * L1[i1] + PRED * prev)
    D = [weighted_kmeans(R[:, :5], W[:, :5], 64, np.array(D_TBL_ROW0), rng, True),
         weighted_kmeans(R[:, 5:], W[:, 5:], 16, None, rng, True)]
    PD = [weighted_kmeans(RP[:, :5], W[:, :5], 64, np.array(PD_TBL_ROW0), rng, True),
          weighted_kmeans(RP[:, 5:], W[:, 5:], 16, None, rng, True)]
    for it in range(5):
        P = second_stage_pass(T, W, L1, D, PD)
        log('pass %d: weighted error %.3e, predictive %.1f %%' % (it, wmse(P, W), 100 * np.mean(P['mode'])))
        D = refit_split_books(P, W, D, 'd', np.array(D_TBL_ROW0))
        PD = refit_split_books(P, W, PD, 'p', np.array(PD_TBL_ROW0))
    P = second_stage_pass(T, W, L1, D, PD)
    log('final: weighted error %.3e, predictive %.1f %%' % (wmse(P, W), 100 * np.mean(P['mode'])))
    E = weighted_kmeans(P['left'], W, 256, np.array(CBLSP_ROW0), rng, folded=False)
    return {'lsp_tbl': L1, 'd_tbl': np.vstack(D), 'pd_tbl': np.vstack(PD), 'cbLsp': E}


# ---------------------------------------------------------------- output

def cfloat(v):
    return np.format_float_positional(F(v), unique=True, trim='0') + 'f'


def carray(name, rows, note):
    rows = np.asarray(rows)
    body = ',\n'.join('    {' + ', '.join(cfloat(v) for v in r) + '}' for r in rows)
    return '/* %s */\nconst float %s[%d][%d] = {\n%s};\n' % (note, name, rows.shape[0], rows.shape[1], body)


def write_c(path, t, seed):
    parts = ['#include "speech_codecs/hvxc/src/hvxc_tables.h"\n\n',
             '/* Trained by tools/train_tables.py --seed %d. */\n\n' % seed,
             carray('hvxc_lsp_tbl', t['lsp_tbl'], 'First-stage LSP book (0..1 scale).'), '\n',
             carray('hvxc_d_tbl', t['d_tbl'],
                    'Memoryless second stage: 64 rows for LSPs 1-5, then 16 rows for LSPs 6-10.'), '\n',
             carray('hvxc_pd_tbl', t['pd_tbl'], 'Predictive second stage, the same shape.'), '\n',
             carray('hvxc_cbLsp', t['cbLsp'], '4000 bit/s enhancement book.')]
    body = ''.join(parts)
    digest = hashlib.sha256(body.encode()).hexdigest()
    head = '/* Generated by speech_codecs/hvxc/tools/train_tables.py; do not edit. body sha256 %s */\n' % digest
    with open(path, 'w') as fh:
        fh.write(head + body)
    log('wrote %s (%s)' % (path, digest))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--work', default=os.path.join(ROOT, 'build-hvxc-tables'))
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--out', default=os.path.join(ROOT, 'speech_codecs', 'hvxc', 'src', 'hvxc_tables.c'))
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    x = corpus_8k(args.work, args.seed)
    T = analyse(x)
    W = weights(T)
    log('%d analysed frames' % len(T))
    rng = np.random.default_rng([args.seed, 59])
    tables = train_lsp(T, W, rng)
    write_c(args.out, tables, args.seed)


if __name__ == '__main__':
    main()
