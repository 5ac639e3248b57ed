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
        four passes; the gains are the printed ones.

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
import math
import os
import subprocess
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


def run_dump(exe, work, x, books=None):
    pcm = os.path.join(work, 'corpus_8k.pcm')
    if not os.path.exists(pcm):
        x.astype('<i2').tofile(pcm)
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


def train_excitation(x, work, exe, env, rng, passes=4):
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


def write_c(path, t, seed):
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
    cache = os.path.join(args.work, 'lsp_tables_seed%d.npz' % args.seed)
    if os.path.exists(cache):
        tables = dict(np.load(cache))
        rng.bit_generator.state = np.load(cache + '.rng.npy', allow_pickle=True).item()
    else:
        tables = train_lsp(T, W, rng)
        np.savez(cache, **tables)
        np.save(cache + '.rng.npy', np.array(rng.bit_generator.state, dtype=object), allow_pickle=True)
    # Until the envelope books exist the file carries placeholders of their shape.
    tables['env'] = {'gains': np.array(ENV_GAINS8 + [1.0] * 24), 'shape1': np.zeros((16, 44)),
                     'shape2': np.zeros((16, 44)), 'cb4k': np.zeros(sum(d * z for d, z in zip(ENH_DIM, ENH_SIZE)))}
    tables['vxc'] = {'shapes1': np.zeros((64, 80)), 'shapes2': np.zeros((32, 40))}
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
