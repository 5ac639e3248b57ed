#!/usr/bin/python3
"""Trains the HVXC codec's own tables and writes them as C (src/hvxc_tables.c).

The codec's streams are self-consistent, not interoperable: every table the codec
description does not print is trained here on our own speech, closed loop on the
encoder's analysis, and the values it does print are kept in place.

Corpus: en_male plus about ten minutes of synthesised speech (several voices,
languages and pitches), clean and with the shared noise at 10..30 dB, at 8 kHz
(the same making as the other codecs' training, shared with the ZUBE script).
en_female and de_male never train: they are the quality tests' speech. The LSP
books see the corpus twice: decimated plainly, and through the engine's own
resampler (tools/engine_resample.cc), whose pass band ends lower, as the codec's
input in a call does.

Stages, in the order the encoder's stages depend on one another:
  lsp   on the encoder's own LSPs (tools/hvxc_analysis_dump.c --lsp): first-stage
        book by weighted k-means, the memoryless and predictive second-stage books
        by sign-folded weighted k-means on the residuals of the codec's own
        8-candidate search (--lspq, the predictive memory following each result);
        then 40 closed-loop passes of that search, each refitting the split books
        from the frames that took their mode and the first stage from what the
        chosen second stage leaves for it; the 4000 bit/s enhancement book by
        weighted k-means on the error that remains. Frames above -50 dBFS train.
  envelope  with those LSP books, the encoder's own analysis (tools/
        hvxc_analysis_dump.c, built from the codec's sources) gives each frame's
        harmonic amplitudes, 44-point envelope and weights: both shape books
        alternately by weighted least squares through the joint search, scaled so
        the median optimal gain is 51.5, the gains by Lloyd-Max on log gains, then
        the four 4000 bit/s split books by weighted k-means on the residuals the
        quantiser leaves (the voicing decision's stand-in: a lag and a correlated
        frame).
  excitation  the unvoiced coder's shapes as closed-loop centroids through each
        sub-frame's W(z)/Aq(z) (the target and the filter's response as the
        encoder's search sees them, with the chosen gain), unit Euclidean length,
        twelve passes; the gains are the printed ones.

Usage:
  /usr/bin/python3 speech_codecs/hvxc/tools/train_tables.py --work build-hvxc-tables

The work folder receives the corpus and intermediate files; nothing of it belongs in
the repository. A rerun with the same seed writes the same file; the file carries
the SHA-256 of its own body, which a test checks.
"""

import argparse
import glob
import hashlib
import importlib.util
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..'))

F = np.float32
GAP = 1.0 / 64

# Values the codec description prints: they stay as printed.
LSP_TBL_ROW0 = [0.103, 0.1499, 0.19986, 0.27588, 0.33392, 0.40515, 0.57367, 0.65024, 0.77319, 0.87195]
D_TBL_ROW0 = [-0.00085, 0.00588, 0.02161, 0.01369, 0.01759]
PD_TBL_ROW0 = [0.01137, 0.00753, 0.01401, 0.00793, 0.01203]
CBLSP_ROW0 = [-0.00568, 0.00746, 0.02514, -0.00399, -0.00161, -0.00216, -0.00119, 0.00018, -0.00349, -0.00151]

ENV_GAINS8 = [14.25, 24.5, 51.5, 38.0, 156.25, 120.0, 69.5, 91.0]
ENV_SHAPE0_4 = [0.059, 0.094, 0.047, 0.013]
CB4K_ROW0 = [-90.203125, 13.40625]
ENH_DIM = [2, 4, 4, 4]
ENH_SIZE = [128, 1024, 512, 64]

VXC_GAINS1 = [16.25, 41, 81.25, 191, 376.25, 517.25, 607, 814.25, 1033, 1171.75, 1432.25, 1573.5,
              1784.25, 2009.25, 2850.5, 4692]
VXC_GAINS2 = [14.5, 175.5, 761.5, 410, 8478, 1285.5, 3835, 2151.5]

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


def corpus_8k_engine(work, seed):
    """The same 48 kHz corpus brought to 8 kHz by the engine's own resampler
    (tools/engine_resample.cc), whose pass band ends lower than the plain
    decimation's: the codec's input in a call comes through it."""
    path = os.path.join(work, 'corpus_8k_engine.npy')
    if os.path.exists(path):
        return np.load(path)
    corpus_8k(work, seed)  # makes the 48 kHz corpus when it is not there yet
    mod = load_corpus_module()
    x = mod.build_corpus(work, np.random.default_rng(seed), seconds_target=600.0)
    src = os.path.join(work, 'corpus_48k.pcm')
    dst = os.path.join(work, 'corpus_8k_engine.pcm')
    np.round(np.clip(x, -32768, 32767)).astype('<i2').tofile(src)
    exe = os.path.join(work, 'engine_resample')
    subprocess.run(['c++', '-O2', '-std=c++17', '-I', ROOT, os.path.join(HERE, 'engine_resample.cc')] +
                   [os.path.join(ROOT, f) for f in ('common_audio/resampler/push_resampler.cc',
                                                    'common_audio/resampler/push_sinc_resampler.cc',
                                                    'common_audio/resampler/sinc_resampler.cc',
                                                    'common_audio/audio_util.cc',
                                                    'system_wrappers/source/aligned_malloc.cc')] + ['-o', exe],
                   check=True)
    subprocess.run([exe, src, dst, '48000'], check=True)
    y = np.fromfile(dst, dtype='<i2').astype(np.float64)
    np.save(path, y)
    return y


# ---------------------------------------------------------------- analysis

ACTIVE_DBFS = -50.0  # frames quieter than this say little about the spectra we code


def lsp_vectors(work, x):
    """The encoder's own LSPs (0..1) of every frame of x and each analysis window's
    level: its high-pass, LPC and LSF search (tools/hvxc_analysis_dump.c --lsp), so
    the books are trained on exactly what the quantiser is given."""
    placeholder = os.path.join(work, 'tables_for_lsp_dump.c')
    write_c(placeholder, placeholder_tables(), 0, quiet=True)
    exe = build_dump_tool(work, placeholder)
    pcm = os.path.join(work, 'lsp_corpus_8k.pcm')
    x.astype('<i2').tofile(pcm)
    out = os.path.join(work, 'lsp.bin')
    subprocess.run([exe, '--lsp', pcm, out], check=True)
    d = np.fromfile(out, dtype='<f4').reshape(-1, 11).astype(np.float64)
    return (exe, work, out), d[:, 1:], d[:, 0]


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


def spread_start(X, W, k, row0, rng, folded):
    """Starting codewords drawn in turn with probability growing with the weighted
    distance to those already drawn (row 0 the printed one when there is one), so
    the cells start spread over the data rather than where it is densest."""
    C = np.zeros((k, X.shape[1]))
    C[0] = row0 if row0 is not None else X[rng.integers(len(X))]
    sub = rng.choice(len(X), min(len(X), 20000), replace=False)
    xs, ws = X[sub], W[sub]
    near = np.full(len(xs), np.inf)
    for j in range(1, k):
        d = np.sum(ws * (xs - C[j - 1]) ** 2, axis=1)
        if folded:
            d = np.minimum(d, np.sum(ws * (xs + C[j - 1]) ** 2, axis=1))
        near = np.minimum(near, d)
        C[j] = xs[rng.choice(len(xs), p=near / near.sum())]
    return C


def weighted_kmeans(X, W, k, row0, rng, folded, iters=30):
    """Weighted k-means, row 0 held at its printed value when there is one; empty
    cells restart on the rows worst served."""
    C = spread_start(X, W, k, row0, rng, folded)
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

LSP_PASSES = 40


def search_pass(tool, T, L1, D, PD):
    """One pass of the codec's own 8-candidate search (tools/hvxc_analysis_dump.c
    --lspq) over every frame in order, the predictive memory following each frame's
    stabilised result as in the encoder. For each frame: the mode taken, the memory
    it was predicted from, the stabilised vector, the first-stage row, the split rows
    and signs, and the residual the second stage coded."""
    exe, work, lsp_file = tool
    books = os.path.join(work, 'lsp_books.bin')
    np.concatenate([L1.ravel(), np.vstack(D).ravel(), np.vstack(PD).ravel()]).astype('<f4').tofile(books)
    out = os.path.join(work, 'lsp_search.bin')
    subprocess.run([exe, '--lspq', lsp_file, books, out], check=True)
    r = np.fromfile(out, dtype='<f4').reshape(-1, 26).astype(np.float64)
    idx = r[:, 20:26].astype(np.int64)
    P = {'mem': r[:, :10], 'q': r[:, 10:20], 'mode': idx[:, 4], 'row': idx[:, 0]}
    sizes = np.array([64, 16])
    split = idx[:, 2:4]
    P['idx'] = split % sizes
    P['sgn'] = np.where(split >= sizes, -1.0, 1.0)
    q1 = L1[P['row']]
    P['res'] = np.where(P['mode'][:, None] == 1, T - ((1 - PRED) * q1 + PRED * P['mem']), T - q1)
    return P


def refit_split_books(P, W, tab, row0, sel):
    """Sign-folded weighted centroids of each split book over the frames that took
    its mode."""
    res, idx, sgn, w = P['res'][sel], P['idx'][sel], P['sgn'][sel], W[sel]
    new = []
    for s, sl in enumerate((slice(0, 5), slice(5, 10))):
        C = centroids(res[:, sl], w[:, sl], idx[:, s], sgn[:, s], tab[s], s == 0)
        if s == 0:
            C[0] = row0
        new.append(C)
    return new


def refit_first_stage(P, T, W, L1, D, PD, sel):
    """The first-stage rows as weighted centroids of what each frame's chosen second
    stage leaves for them: t - s c (memoryless) or (t - 0.7 m - s c) / 0.3 with the
    weights times 0.3^2 (predictive), so the two stages are fitted to each other."""
    tgt = np.zeros((int(np.sum(sel)), 10))
    wt = W[sel].copy()
    rows = np.zeros(len(tgt), dtype=np.int64)
    for mode, tab in ((0, D), (1, PD)):
        m = P['mode'][sel] == mode
        idx, sgn = P['idx'][sel][m], P['sgn'][sel][m]
        second = np.hstack([sgn[:, :1] * tab[0][idx[:, 0]], sgn[:, 1:] * tab[1][idx[:, 1]]])
        t = T[sel][m]
        if mode == 0:
            tgt[m] = t - second
        else:
            tgt[m] = (t - PRED * P['mem'][sel][m] - second) / (1 - PRED)
            wt[m] *= (1 - PRED) ** 2
        rows[m] = P['row'][sel][m]
    return centroids(tgt, wt, rows, np.ones(len(rows)), L1, True)


def wmse(P, T, W, sel):
    return float(np.mean(np.sum(W[sel] * (T[sel] - P['q'][sel]) ** 2, axis=1)))


def train_lsp(tool, T, level, rng):
    """T: the encoder's LSPs of every frame in order; level: each window's dBFS;
    tool: the search program, the work folder and the file T was read from."""
    W = weights(T)
    act = level > ACTIVE_DBFS
    Ta, Wa = T[act], W[act]
    L1 = weighted_kmeans(Ta, Wa, 32, np.array(LSP_TBL_ROW0), rng, folded=False, iters=40)
    log('lsp_tbl started on %d active frames of %d' % (len(Ta), len(T)))
    # Starting second-stage books: sign-folded k-means on the nearest first-stage
    # codeword's residual (memoryless) and on the residual against the prediction
    # from the previous frame's nearest codeword (predictive).
    i1, _ = assign(Ta, Wa, L1, False)
    R = Ta - L1[i1]
    prev = np.vstack([(np.arange(10) + 1) / 11.0, L1[i1][:-1]])
    RP = Ta - ((1 - PRED) * L1[i1] + PRED * prev)
    D = [weighted_kmeans(R[:, :5], Wa[:, :5], 64, np.array(D_TBL_ROW0), rng, True),
         weighted_kmeans(R[:, 5:], Wa[:, 5:], 16, None, rng, True)]
    PD = [weighted_kmeans(RP[:, :5], Wa[:, :5], 64, np.array(PD_TBL_ROW0), rng, True),
          weighted_kmeans(RP[:, 5:], Wa[:, 5:], 16, None, rng, True)]
    # Closed loop: each pass runs the whole search in order and refits every book
    # from the active frames' choices.
    for it in range(LSP_PASSES):
        P = search_pass(tool, T, L1, D, PD)
        log('pass %d: weighted error %.4e, predictive %.1f %%' % (it, wmse(P, T, W, act), 100 * np.mean(P['mode'][act])))
        D = refit_split_books(P, W, D, np.array(D_TBL_ROW0), act & (P['mode'] == 0))
        PD = refit_split_books(P, W, PD, np.array(PD_TBL_ROW0), act & (P['mode'] == 1))
        L1 = refit_first_stage(P, T, W, L1, D, PD, act)
    P = search_pass(tool, T, L1, D, PD)
    log('final: weighted error %.4e, predictive %.1f %%' % (wmse(P, T, W, act), 100 * np.mean(P['mode'][act])))
    E = weighted_kmeans((T - P['q'])[act], Wa, 256, np.array(CBLSP_ROW0), rng, folded=False)
    return {'lsp_tbl': L1, 'd_tbl': np.vstack(D), 'pd_tbl': np.vstack(PD), 'cbLsp': E}


# ---------------------------------------------------------------- envelope stage

BASE = 2 + 256 + 88


def build_dump_tool(work, tables_c):
    """The encoder's analysis as a program, built from the codec's sources with the
    LSP books just trained."""
    exe = os.path.join(work, 'hvxc_analysis_dump')
    srcs = [f for f in sorted(glob.glob(os.path.join(ROOT, 'speech_codecs', 'hvxc', 'src', '*.c')))
            if not f.endswith('hvxc_tables.c')]
    subprocess.run(['cc', '-O2', '-std=c11', '-ffp-contract=off', '-I', ROOT,
                    os.path.join(HERE, 'hvxc_analysis_dump.c'), tables_c] + srcs + ['-lm', '-o', exe],
                   check=True)
    return exe


def corpus_pcm(work, x):
    pcm = os.path.join(work, 'corpus_8k.pcm')
    if not os.path.exists(pcm):
        x.astype('<i2').tofile(pcm)
    return pcm


def run_dump(exe, work, x, books=None):
    pcm = corpus_pcm(work, x)
    out = os.path.join(work, 'analysis.bin')
    cmd = [exe, pcm, out]
    width = BASE
    if books is not None:
        cmd.append(env_books_file(work, books))
        width = BASE + 31
    subprocess.run(cmd, check=True)
    return np.fromfile(out, dtype='<f4').reshape(-1, width).astype(np.float64)


def joint_search(E, A, S1, S2):
    """Best pair (j outer, i inner) and optimal gain of each frame."""
    C = (S2[:, None, :] + S1[None, :, :]).reshape(-1, 44)  # index j * 16 + i
    num = (A * E) @ C.T
    den = A @ (C * C).T
    score = np.where(den > 0, num / np.sqrt(np.maximum(den, 1e-300)), 0.0)
    best = np.argmax(score, axis=1)
    n = np.arange(len(E))
    g = np.where(den[n, best] > 0, num[n, best] / np.maximum(den[n, best], 1e-300), 0.0)
    return best % 16, best // 16, g


def train_shapes(E, A, rng, iters=8):
    S1 = E[rng.choice(len(E), 16, replace=False)].copy()
    S1 /= np.maximum(np.linalg.norm(S1, axis=1, keepdims=True), 1e-9)
    S2 = rng.normal(0, 0.01, (16, 44))
    for it in range(iters):
        for which in (1, 2):
            i, j, g = joint_search(E, A, S1, S2)
            own, oidx, other, xidx = (S1, i, S2, j) if which == 1 else (S2, j, S1, i)
            for r in range(16):
                m = oidx == r
                if not np.any(m):
                    continue
                gg = g[m][:, None]
                num = np.sum(A[m] * gg * (E[m] - gg * other[xidx[m]]), axis=0)
                den = np.sum(A[m] * gg * gg, axis=0)
                own[r] = np.where(den > 0, num / np.maximum(den, 1e-300), own[r])
        i, j, g = joint_search(E, A, S1, S2)
        fit = np.mean(np.sum(A * (E - g[:, None] * (S1[i] + S2[j])) ** 2, axis=1) / np.sum(A * E * E, axis=1))
        log('envelope pass %d: relative weighted error %.4f' % (it, fit))
    i, j, g = joint_search(E, A, S1, S2)
    scale = np.median(g[g > 0]) / 51.5
    S1 *= scale
    S2 *= scale
    S1[0, :4] = ENV_SHAPE0_4
    return S1, S2


def train_gains(g, rng, iters=30):
    """Lloyd-Max on log gains, the printed eight held."""
    lg = np.log(g[g > 0])
    fixed = np.log(np.array(ENV_GAINS8))
    free = np.sort(np.quantile(lg, (np.arange(24) + 0.5) / 24))
    for _ in range(iters):
        levels = np.concatenate([fixed, free])
        cell = np.argmin(np.abs(lg[:, None] - levels[None, :]), axis=1)
        for k in range(24):
            m = cell == 8 + k
            if np.any(m):
                free[k] = np.mean(lg[m])
        free = np.sort(free)
    return np.concatenate([np.array(ENV_GAINS8), np.exp(free)])


def train_cb4k(D, rng):
    books = []
    for s in range(4):
        r = D[:, BASE + 3 + 2 * np.arange(sum(ENH_DIM[:s]), sum(ENH_DIM[:s + 1]))]
        w = D[:, BASE + 4 + 2 * np.arange(sum(ENH_DIM[:s]), sum(ENH_DIM[:s + 1]))]
        keep = np.all(w > 0, axis=1)
        row0 = np.array(CB4K_ROW0) if s == 0 else None
        C = weighted_kmeans(r[keep], w[keep] ** 2, ENH_SIZE[s], row0, rng, folded=False)
        books.append(C.ravel())
        log('cb4k split %d: %d frames' % (s, int(np.sum(keep))))
    return np.concatenate(books)


def train_envelope(x, work, tables_c, rng):
    exe = build_dump_tool(work, tables_c)
    D = run_dump(exe, work, x)
    V = D[D[:, 1] > 0]
    E, A = V[:, 258:302], V[:, 302:346] ** 2
    ok = np.sum(E * E, axis=1) > 1e-6
    E, A = E[ok], A[ok]
    log('%d voiced frames of %d' % (len(E), len(D)))
    S1, S2 = train_shapes(E, A, rng)
    _, _, g = joint_search(E, A, S1, S2)
    gains = train_gains(g, rng)
    books = {'gains': gains, 'shape1': S1, 'shape2': S2, 'cb4k': np.zeros(sum(d * z for d, z in zip(ENH_DIM, ENH_SIZE)))}
    D = run_dump(exe, work, x, books)
    books['cb4k'] = train_cb4k(D[D[:, 1] > 0], rng)
    return books, exe


# ---------------------------------------------------------------- excitation stage

def env_books_file(work, books):
    path = os.path.join(work, 'books.bin')
    np.concatenate([books['gains'], books['shape1'].ravel(), books['shape2'].ravel(),
                    books['cb4k']]).astype('<f4').tofile(path)
    return path


def run_vxc(exe, work, x, env, vxc):
    pcm = os.path.join(work, 'corpus_8k.pcm')
    vpath = os.path.join(work, 'vxc_books.bin')
    np.concatenate([VXC_GAINS1, vxc['shapes1'].ravel(), VXC_GAINS2, vxc['shapes2'].ravel()]).astype('<f4').tofile(vpath)
    out = os.path.join(work, 'vxc.bin')
    subprocess.run([exe, pcm, os.path.join(work, 'analysis.bin'), env_books_file(work, env), vpath, out], check=True)
    return np.fromfile(out, dtype='<f4').reshape(-1, 163).astype(np.float64)


def refit_shapes(R, stage, n, old):
    """Closed-loop centroid of each shape: the s minimising sum |t - g H s|^2 over its
    sub-frames, at unit length."""
    rec = R[R[:, 0] == stage]
    idx = rec[:, 1].astype(int)
    g = rec[:, 2]
    t = rec[:, 3:3 + n]
    hh = rec[:, 83:83 + n]
    ii, jj = np.tril_indices(n)
    new = old.copy()
    err = 0.0
    for k in range(len(old)):
        sel = np.nonzero(idx == k)[0]
        if len(sel) == 0:
            continue
        A = np.zeros((n, n))
        b = np.zeros(n)
        for c in range(0, len(sel), 2000):
            m = sel[c:c + 2000]
            H = np.zeros((len(m), n, n))
            H[:, ii, jj] = hh[m][:, ii - jj]
            A += np.einsum('r,rij,rik->jk', g[m] ** 2, H, H)
            b += np.einsum('r,rij,ri->j', g[m], H, t[m])
        A += np.eye(n) * (1e-9 * np.trace(A) / n + 1e-12)
        v = np.linalg.solve(A, b)
        nv = np.linalg.norm(v)
        if nv > 0:
            new[k] = v / nv
    res = np.sum(t * t)
    return new, res


def train_excitation(x, work, exe, env, rng, passes=12):
    vxc = {'shapes1': rng.normal(0, 1, (64, 80)), 'shapes2': rng.normal(0, 1, (32, 40))}
    for key in vxc:
        vxc[key] /= np.linalg.norm(vxc[key], axis=1, keepdims=True)
    for it in range(passes):
        R = run_vxc(exe, work, x, env, vxc)
        vxc['shapes1'], e1 = refit_shapes(R, 1, 80, vxc['shapes1'])
        vxc['shapes2'], e2 = refit_shapes(R, 2, 40, vxc['shapes2'])
        log('excitation pass %d: %d sub-frames, target energies %.3e / %.3e' %
            (it, len(R), e1, e2))
    return vxc


# ---------------------------------------------------------------- output

def cfloat(v):
    return np.format_float_positional(F(v), unique=True, trim='0') + 'f'


def carray(name, rows, note):
    rows = np.asarray(rows)
    body = ',\n'.join('    {' + ', '.join(cfloat(v) for v in r) + '}' for r in rows)
    return '/* %s */\nconst float %s[%d][%d] = {\n%s};\n' % (note, name, rows.shape[0], rows.shape[1], body)


def carray1(name, vals, note):
    vals = np.asarray(vals).ravel()
    body = ',\n'.join('    ' + ', '.join(cfloat(v) for v in vals[i:i + 10]) for i in range(0, len(vals), 10))
    return '/* %s */\nconst float %s[%d] = {\n%s};\n' % (note, name, len(vals), body)


def placeholder_tables():
    """Tables of the right shapes for the training tools built before the books exist
    (the printed values in place, the rest zero)."""
    t = {'lsp_tbl': np.zeros((32, 10)), 'd_tbl': np.zeros((80, 5)), 'pd_tbl': np.zeros((80, 5)),
         'cbLsp': np.zeros((256, 10))}
    t['env'] = {'gains': np.array(ENV_GAINS8 + [1.0] * 24), 'shape1': np.zeros((16, 44)),
                'shape2': np.zeros((16, 44)), 'cb4k': np.zeros(sum(d * z for d, z in zip(ENH_DIM, ENH_SIZE)))}
    t['vxc'] = {'shapes1': np.zeros((64, 80)), 'shapes2': np.zeros((32, 40))}
    return t


def write_c(path, t, seed, quiet=False):
    parts = ['#include "speech_codecs/hvxc/src/hvxc_tables.h"\n\n',
             '/* Trained by tools/train_tables.py --seed %d. */\n\n' % seed,
             carray('hvxc_lsp_tbl', t['lsp_tbl'], 'First-stage LSP book (0..1 scale).'), '\n',
             carray('hvxc_d_tbl', t['d_tbl'],
                    'Memoryless second stage: 64 rows for LSPs 1-5, then 16 rows for LSPs 6-10.'), '\n',
             carray('hvxc_pd_tbl', t['pd_tbl'], 'Predictive second stage, the same shape.'), '\n',
             carray('hvxc_cbLsp', t['cbLsp'], '4000 bit/s enhancement book.')]
    if 'env' in t:
        e = t['env']
        parts += ['\n', carray1('hvxc_env_gains', e['gains'], 'Envelope gains.'), '\n',
                  carray('hvxc_env_shape1', e['shape1'], 'Envelope shape book 1 (16 x 44).'), '\n',
                  carray('hvxc_env_shape2', e['shape2'], 'Envelope shape book 2 (16 x 44).'), '\n',
                  carray1('hvxc_cb4k', e['cb4k'],
                          '4000 bit/s harmonic splits: 128 x 2, 1024 x 4, 512 x 4, 64 x 4 rows.')]
    if 'vxc' in t:
        v = t['vxc']
        parts += ['\n', carray1('hvxc_vxc_gains1', VXC_GAINS1, 'Unvoiced excitation gains, 2000 bit/s.'), '\n',
                  carray('hvxc_vxc_shapes1', v['shapes1'], 'Unvoiced excitation shapes, 64 x 80, unit length.'), '\n',
                  carray1('hvxc_vxc_gains2', VXC_GAINS2, 'Unvoiced excitation gains, 4000 bit/s.'), '\n',
                  carray('hvxc_vxc_shapes2', v['shapes2'], 'Unvoiced excitation shapes, 32 x 40, unit length.')]
    body = ''.join(parts)
    digest = hashlib.sha256(body.encode()).hexdigest()
    head = '/* Generated by speech_codecs/hvxc/tools/train_tables.py; do not edit. body sha256 %s */\n' % digest
    with open(path, 'w') as fh:
        fh.write(head + body)
    if not quiet:
        log('wrote %s (%s)' % (path, digest))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--work', default=os.path.join(ROOT, 'build-hvxc-tables'))
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--out', default=os.path.join(ROOT, 'speech_codecs', 'hvxc', 'src', 'hvxc_tables.c'))
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    x = corpus_8k(args.work, args.seed)
    rng = np.random.default_rng([args.seed, 59])
    cache = os.path.join(args.work, 'lsp_books_seed%d.npz' % args.seed)
    if os.path.exists(cache):
        tables = dict(np.load(cache))
        rng.bit_generator.state = np.load(cache + '.rng.npy', allow_pickle=True).item()
    else:
        # Both decimations of the corpus, one after the other.
        tool, T, level = lsp_vectors(args.work, np.concatenate([x, corpus_8k_engine(args.work, args.seed)]))
        log('%d frames, %d active' % (len(T), int(np.sum(level > ACTIVE_DBFS))))
        tables = train_lsp(tool, T, level, rng)
        np.savez(cache, **tables)
        np.save(cache + '.rng.npy', np.array(rng.bit_generator.state, dtype=object), allow_pickle=True)
    # Until the envelope books exist the file carries placeholders of their shape.
    tables['env'] = placeholder_tables()['env']
    tables['vxc'] = placeholder_tables()['vxc']
    write_c(args.out, tables, args.seed)
    # The envelope books are trained on the analysis of an encoder built with the
    # LSP books just written.
    tables['env'], exe = train_envelope(x, args.work, args.out, rng)
    write_c(args.out, tables, args.seed)
    # The excitation shapes are trained through an encoder built with all of the above.
    exe = build_dump_tool(args.work, args.out)
    tables['vxc'] = train_excitation(x, args.work, exe, tables['env'], rng)
    write_c(args.out, tables, args.seed)


if __name__ == '__main__':
    main()
