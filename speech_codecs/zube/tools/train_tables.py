#!/usr/bin/python3
"""Trains the ZUBE core's probability tables and codebooks and writes them as C.

Stages (each one reruns the earlier ones it needs; everything is seeded):
  corpus     build the training speech under the work folder
  codebooks  NLSF multistage codebooks and LTP codebooks from the corpus,
             probability tables from smooth priors
  counts     probability tables from the C encoder's symbol counts, iterated
             until the total coded bits settle

Usage:
  /usr/bin/python3 speech_codecs/zube/tools/train_tables.py \
      --stage codebooks --work build-tables --seed 1 \
      --out speech_codecs/zube/core/zube_tables_trained.c

The work folder receives the corpus and every intermediate file; nothing of it
belongs in the repository.
"""

import argparse
import math
import os
import subprocess
import sys
import wave

import numpy as np
import scipy.signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixed_ref  # noqa: E402  the decoder's own stabilisation rule

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))

# Sizes fixed by the payload format.
N_LEVELS_QGAIN = 64
N_DELTA_GAINS = 45
N_RATE_LEVELS = 10
PULSES_ESCAPE = 19
SHELL_OFFSETS = [0, 0, 3, 7, 12, 18, 25, 33, 42, 52, 63, 75, 88, 102, 117, 133, 150, 168, 187]
SHELL_TABLE_SIZE = 207
N_SIGN_CDFS = 36
PITCH_LAG_SIZES = {'NB': 129, 'MB': 193, 'WB': 257, 'SWB': 385}  # symbols
NLSF_STAGES = {
    'CB0_10': (10, [64, 16, 8, 8, 8, 16]),
    'CB1_10': (10, [32, 8, 8, 8, 8, 8]),
    'CB0_16': (16, [128, 16, 8, 8, 8, 8, 8, 8, 8, 16]),
    'CB1_16': (16, [32] + [8] * 9),
}
LTP_SIZES = [10, 20, 40]
CB_LAGS_STAGE2 = np.array([
    [0, 2, -1, -1, -1, 0, 0, 1, 1, 0, 1],
    [0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0],
    [0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0],
    [0, -1, 2, 1, 0, 1, 1, 0, 0, -1, -1]])
CB_LAGS_STAGE3 = np.array([
    [-9, -7, -6, -5, -5, -4, -4, -3, -3, -2, -2, -2, -1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 2, 2, 2, 3, 3, 4, 4, 5, 6, 5, 6, 8],
    [-3, -2, -2, -2, -1, -1, -1, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 2, 1, 2, 2, 2, 2, 3],
    [3, 3, 2, 2, 2, 2, 1, 2, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, -1, 0, 0, -1, -1, -1, -1, -1, -2, -2, -2],
    [9, 8, 6, 5, 6, 5, 4, 4, 3, 3, 2, 2, 2, 1, 0, 1, 1, 0, 0, 0, -1, -1, -1, -2, -2, -2, -3, -3, -4, -4, -5, -5, -6, -7]])

# Test speech that must never train the tables.
EXCLUDED = ('en_female', 'de_male')


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- probability tables

def cdf_from_counts(counts):
    """CDF (0 .. 65535, strictly increasing) of add-one smoothed counts.

    Every symbol keeps at least one unit of the 65535 so it stays codeable."""
    c = np.asarray(counts, dtype=np.float64) + 1.0
    n = len(c)
    total = 65535
    p = c / c.sum()
    q = np.maximum(1, np.floor(p * (total - n) + 0.5).astype(np.int64) + 1)
    # Give the rounding difference to (or take it from) the largest entries.
    diff = total - int(q.sum())
    order = np.argsort(-q)
    i = 0
    while diff != 0:
        k = order[i % n]
        if diff > 0:
            q[k] += 1
            diff -= 1
        elif q[k] > 1:
            q[k] -= 1
            diff += 1
        i += 1
    cdf = np.concatenate([[0], np.cumsum(q)])
    assert cdf[-1] == 65535 and np.all(np.diff(cdf) > 0)
    return [int(v) for v in cdf]


def cdf_probs(cdf):
    return np.diff(np.asarray(cdf, dtype=np.float64)) / 65535.0


def bits_from_cdf(cdf, q):
    """-log2 of each symbol's probability, in Q`q`."""
    return [int(round(-math.log2(p) * (1 << q))) for p in cdf_probs(cdf)]


def median_index(cdf):
    """The symbol that holds the middle of the table: the decoder's search start."""
    for s in range(len(cdf) - 1):
        if cdf[s + 1] > 32767:
            return s
    return len(cdf) - 2


def prior_gauss(n, centre, width, floor=0.002):
    x = np.arange(n)
    p = np.exp(-0.5 * ((x - centre) / width) ** 2) + floor
    return p / p.sum() * 1e5


def prior_laplace(n, centre, scale, floor=0.0005):
    x = np.arange(n)
    p = np.exp(-np.abs(x - centre) / scale) + floor
    return p / p.sum() * 1e5


def prior_tables():
    """Smooth priors for every table the encoder's counts will later replace."""
    t = {}
    t['gain'] = [prior_gauss(N_LEVELS_QGAIN, 30, 12), prior_gauss(N_LEVELS_QGAIN, 22, 12)]
    t['delta_gain'] = prior_laplace(N_DELTA_GAINS, 4, 2.5)
    for name, n in PITCH_LAG_SIZES.items():
        # Lags of 2..18 ms: speech sits mostly at 4..10 ms.
        t['lag_' + name] = prior_gauss(n, n * 0.3, n * 0.22, floor=0.01)
    t['contour_NB'] = prior_laplace(11, 0, 3)
    t['contour'] = prior_gauss(34, 16.5, 6, floor=0.02)
    t['ltp'] = [np.ones(n) * 100 for n in LTP_SIZES]
    t['rate_levels'] = [prior_gauss(N_RATE_LEVELS - 1, 4, 3, floor=0.05)] * 2
    rows = []
    for lev in range(N_RATE_LEVELS):
        if lev < N_RATE_LEVELS - 1:
            mean = 1.0 + 1.6 * lev
            p = np.exp(-np.arange(PULSES_ESCAPE + 1) / max(mean, 0.5)) * 1e4 + 5
            p[PULSES_ESCAPE] = 20 + 40 * lev
        else:
            # After an escape the halved block sum tends to be large.
            p = prior_gauss(PULSES_ESCAPE + 1, 12, 5, floor=0.02)
            p[PULSES_ESCAPE] = p.max() * 0.05
        rows.append(p)
    t['pulses'] = rows
    shell = []
    for level in range(4):
        tables = []
        for n in range(1, 19):
            k = np.arange(n + 1)
            p = np.array([math.comb(n, int(v)) for v in k], dtype=np.float64)
            tables.append(p / p.sum() * 1e4)
        shell.append(tables)
    t['shell'] = shell
    t['sign'] = np.full((N_SIGN_CDFS, 2), 100.0)
    return t


# ---------------------------------------------------------------- corpus

def read_wav(path):
    with wave.open(path, 'rb') as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        fs = w.getframerate()
        x = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64)
    return x, fs


def write_wav(path, x, fs):
    y = np.clip(np.round(x), -32768, 32767).astype('<i2')
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(fs)
        w.writeframes(y.tobytes())


def speech_dir():
    cands = [os.path.join(ROOT, '..', 'shared', 'data', 'speech'), '/work/shared/data/speech']
    for c in cands:
        if os.path.exists(os.path.join(c, 'en_male_48k.wav')):
            return os.path.abspath(c)
    raise SystemExit('no en_male speech found (../shared/data/speech)')


def resample(x, fs_in, fs_out):
    if fs_in == fs_out:
        return x.copy()
    g = math.gcd(fs_in, fs_out)
    return scipy.signal.resample_poly(x, fs_out // g, fs_in // g)


SENTENCES = [
    'The quick brown fox jumps over the lazy dog while the farmer watches from the gate.',
    'Please call me back tomorrow morning, I will be at the office after nine.',
    'A rainbow appears when sunlight passes through the drops of falling rain.',
    'She sells sea shells by the sea shore, and the shells she sells are surely real.',
    'We need to finish the report before the meeting starts at half past three.',
    'Twenty seven thousand people gathered in the square to hear the concert.',
    'Can you hear me clearly now, or is the line still breaking up?',
    'The museum opens at ten and closes at six every day except Monday.',
    'Heavy snow is expected in the mountains over the weekend.',
    'My grandmother grew tomatoes, beans and pumpkins in her small garden.',
    'Turn left at the second traffic light and then keep going straight ahead.',
    'Learning a new language takes patience, practice and a little courage.',
]
# Other languages' sentences, read by their own voices.
FOREIGN = [
    ('fr', 'Bonjour, je voudrais réserver une table pour deux personnes ce soir.'),
    ('fr', 'Le train pour Lyon part du quai numéro sept dans dix minutes.'),
    ('es', 'Mañana vamos a visitar a mis abuelos que viven cerca del mar.'),
    ('es', 'El perro corre por el parque detrás de la pelota roja.'),
    ('it', 'La cena è pronta, venite a tavola prima che si raffreddi.'),
    ('it', 'Domani mattina partiamo presto per evitare il traffico.'),
    ('pt', 'O tempo hoje está bom para passear na praia com a família.'),
    ('nl', 'Wij gaan morgen met de fiets naar de markt in het centrum.'),
    ('sv', 'Vi ses på stationen klockan åtta i morgon bitti.'),
    ('pl', 'Dzień dobry, czy mogę prosić o rachunek i szklankę wody?'),
    ('ru', 'Сегодня вечером мы пойдём в кино со старыми друзьями.'),
    ('fi', 'Huomenna sataa vettä koko päivän etelä-Suomessa.'),
]
ENGLISH_VOICES = ['en-us', 'en', 'en-us+m3', 'en+m5', 'en-us+f2', 'en+f4', 'en-us+m7', 'en+f3']


def synth(text, voice, pitch, speed, path):
    subprocess.run(['espeak-ng', '-v', voice, '-p', str(pitch), '-s', str(speed), '-w', path, text],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read_wav(path)


def build_corpus(work, rng, seconds_target=600.0):
    """The training signal at 48 kHz: en_male plus synthesised speech, clean and
    with the shared noise mixed in at 10..30 dB."""
    path = os.path.join(work, 'corpus_48k.wav')
    if os.path.exists(path):
        x, fs = read_wav(path)
        return x
    sd = speech_dir()
    pieces = []
    x, fs = read_wav(os.path.join(sd, 'en_male_48k.wav'))
    pieces.append(x)
    tmp = os.path.join(work, 'synth.wav')
    total = len(x) / 48000.0
    jobs = []
    for i, s in enumerate(SENTENCES):
        for v in ENGLISH_VOICES:
            jobs.append((s, v))
    for lang, s in FOREIGN:
        for suffix in ['', '+m3', '+f2', '+m6']:
            jobs.append((s, lang + suffix))
    rng.shuffle(jobs)
    for text, voice in jobs:
        if total >= seconds_target:
            break
        pitch = int(rng.integers(20, 80))
        speed = int(rng.integers(140, 190))
        try:
            y, fsy = synth(text, voice, pitch, speed, tmp)
        except subprocess.CalledProcessError:
            continue
        if len(y) == 0:
            continue
        y = resample(y, fsy, 48000)
        # Levels between -30 and -6 dBFS peak, so the gain tables see a range.
        y = y / max(1.0, np.max(np.abs(y))) * 32767.0 * 10 ** (-rng.uniform(6, 30) / 20)
        pieces.append(np.zeros(int(48000 * rng.uniform(0.1, 0.4))))
        pieces.append(y)
        total += (len(y)) / 48000.0
    clean = np.concatenate(pieces)
    # A noisy copy of everything: pink or white noise at 10..30 dB SNR per piece.
    noises = []
    for name in ('pink_noise_48k.wav', 'white_noise_48k.wav'):
        n, _ = read_wav(os.path.join(sd, name))
        noises.append(n)
    noisy = []
    seg = 48000 * 4
    for start in range(0, len(clean), seg):
        part = clean[start:start + seg]
        nz = noises[int(rng.integers(0, 2))]
        off = int(rng.integers(0, len(nz) - len(part))) if len(nz) > len(part) else 0
        nn = np.resize(nz[off:], len(part))
        ps = np.mean(part ** 2) + 1e-9
        pn = np.mean(nn ** 2) + 1e-9
        snr = rng.uniform(10, 30)
        noisy.append(part + nn * math.sqrt(ps / pn / 10 ** (snr / 10)))
    corpus = np.concatenate([clean, np.zeros(4800)] + noisy)
    write_wav(path, corpus, 48000)
    log('corpus: %.1f s clean, %.1f s in all' % (len(clean) / 48000, len(corpus) / 48000))
    return corpus


# ---------------------------------------------------------------- analysis

def levinson(r, order):
    a = np.zeros(order + 1)
    a[0] = 1.0
    e = r[0]
    for i in range(1, order + 1):
        k = -(r[i] + np.dot(a[1:i], r[i - 1:0:-1])) / e
        a[1:i + 1] = a[1:i + 1] + k * a[i - 1::-1][:i]
        e *= (1 - k * k)
    return a, e


def lpc_to_nlsf(a):
    """Normalised line spectral frequencies (0..1 for 0..pi) of A(z)."""
    p = len(a) - 1
    ar = np.concatenate([a, [0.0]])
    P = ar + ar[::-1]
    Q = ar - ar[::-1]
    # Remove the trivial roots at z = -1 (P) and z = 1 (Q).
    P, _ = np.polydiv(P, [1.0, 1.0])
    Q, _ = np.polydiv(Q, [1.0, -1.0])
    w = np.concatenate([np.angle(np.roots(P)), np.angle(np.roots(Q))])
    w = np.sort(w[w > 1e-6])
    if len(w) != p:
        return None
    return w / math.pi


def frame_analysis(x, fs, order, rng=None):
    """Per 20 ms frame: NLSFs (Q15), voiced flag, pitch lag and 5-tap LTP
    solution with its weighting matrix. An approximation of the encoder's own
    analysis, enough to place codewords where speech puts its parameters."""
    n = fs // 50
    sub = n // 4
    win = np.hanning(n + 2 * (fs // 200))
    out = []
    # Simple pre-emphasis-free analysis, as the encoder analyses the signal as it is.
    lag_min, lag_max = 2 * fs // 1000, 18 * fs // 1000
    for start in range(lag_max + 8, len(x) - n - fs // 100, n):
        seg = x[start - fs // 200:start + n + fs // 200]
        if len(seg) < len(win):
            break
        energy = np.mean(x[start:start + n] ** 2)
        if energy < 100.0:  # below about -50 dBFS: no speech to learn from
            continue
        s = seg * win
        r = np.correlate(s, s, 'full')[len(s) - 1:len(s) + order]
        r[0] *= 1.0 + 1e-5
        r += 1e-3 * r[0] * (np.arange(order + 1) == 0)
        # Lag window for a little bandwidth expansion.
        r = r * np.exp(-0.5 * (2 * math.pi * 60.0 / fs * np.arange(order + 1)) ** 2)
        a, e = levinson(r, order)
        a = a * (0.999 ** np.arange(order + 1))
        nlsf = lpc_to_nlsf(a)
        if nlsf is None:
            continue
        # LPC residual over the frame and the lag history for the LTP.
        hist = x[start - lag_max - 8:start + n]
        res = scipy.signal.lfilter(a, [1.0], hist)
        cur = res[lag_max + 8:]
        best, best_lag = 0.0, 0
        cc = np.correlate(res, cur, 'valid')  # cc[k] = sum cur * res[k + i]
        for lag in range(lag_min, lag_max + 1):
            k = lag_max + 8 - lag
            past = res[k:k + n]
            den = math.sqrt(np.dot(past, past) * np.dot(cur, cur)) + 1e-9
            c = cc[k] / den
            if c > best:
                best, best_lag = c, lag
        voiced = best > 0.45
        ltp = []
        if voiced:
            for j in range(4):
                t = cur[j * sub:(j + 1) * sub]
                base = lag_max + 8 + j * sub - best_lag
                X = np.stack([res[base + 2 - i:base + 2 - i + sub] for i in range(5)], axis=1)
                W = X.T @ X
                W += np.eye(5) * (1e-2 * np.trace(W) / 5 + 1e-3 * np.dot(t, t) + 1e-6)
                b = np.linalg.solve(W, X.T @ t)
                # Weighting in units of the sub-frame's own residual energy.
                Wn = W / (np.dot(t, t) + 1e-6)
                ltp.append((np.clip(b, -0.97, 1.7), Wn))
        out.append({'nlsf': np.round(nlsf * 32768).astype(np.int64), 'voiced': voiced,
                    'corr': best, 'lag': best_lag, 'ltp': ltp})
    return out


def laroia_weights(nlsf):
    """Laroia weights of Q15 NLSFs as the encoder forms them (Q6 ints)."""
    L = len(nlsf)
    inv = lambda d: (1 << 21) // max(int(d), 3)
    W = np.zeros(L)
    t1 = inv(nlsf[0])
    t2 = inv(nlsf[1] - nlsf[0])
    W[0] = min(t1 + t2, 32767)
    k = 1
    while k < L - 1:
        t1 = inv(nlsf[k + 1] - nlsf[k])
        W[k] = min(t1 + t2, 32767)
        t2 = inv(nlsf[k + 2] - nlsf[k + 1])
        W[k + 1] = min(t1 + t2, 32767)
        k += 2
    t1 = inv(32768 - nlsf[L - 1])
    W[L - 1] = min(t1 + t2, 32767)
    return W


# ---------------------------------------------------------------- k-means

def weighted_kmeans(X, Wt, k, rng, iters=25):
    """k-means of rows X under per-row diagonal weights Wt (error sum of
    w * d^2); the centroid of a cell is its weighted mean per coordinate."""
    n = len(X)
    if n < k:
        X = np.concatenate([X, X[rng.integers(0, n, k - n)] + rng.normal(0, 1, (k - n, X.shape[1]))])
        Wt = np.concatenate([Wt, Wt[:k - n]])
        n = len(X)
    # k-means++ seeding under the weights.
    C = [X[rng.integers(0, n)]]
    d = np.full(n, np.inf)
    for _ in range(1, k):
        d = np.minimum(d, np.sum(Wt * (X - C[-1]) ** 2, axis=1))
        p = d / d.sum() if d.sum() > 0 else None
        C.append(X[rng.choice(n, p=p)])
    C = np.array(C, dtype=np.float64)
    dist = lambda C: np.stack([np.sum(Wt * (X - c) ** 2, axis=1) for c in C], axis=1)
    centroid = lambda m: np.sum(Wt[m] * X[m], axis=0) / np.sum(Wt[m], axis=0)
    return lloyd(X, C, dist, centroid, rng, iters)


def lloyd(X, C, dist, centroid, rng, iters):
    """Lloyd iterations from the codewords C: assign by `dist`, move each
    codeword to its cell's `centroid`; an empty cell takes a random row."""
    for _ in range(iters):
        a = np.argmin(dist(C), axis=1)
        for j in range(len(C)):
            m = a == j
            C[j] = centroid(m) if np.any(m) else X[rng.integers(0, len(X))]
    return C, np.argmin(dist(C), axis=1)


def train_nlsf(frames, order, sizes, rng):
    """Multistage VQ: each stage clusters the previous stages' residuals under
    the Laroia weights of the input vector."""
    X = np.array([f['nlsf'] for f in frames], dtype=np.float64)
    Wt = np.array([laroia_weights(f['nlsf']) for f in frames], dtype=np.float64)
    spacings = np.diff(np.concatenate([np.zeros((len(X), 1)), X, np.full((len(X), 1), 32768.0)], axis=1), axis=1)
    ndelta = np.maximum(np.percentile(spacings, 1, axis=0), 10.0)
    ndelta = np.floor(ndelta).astype(np.int64)
    if ndelta.sum() > 32768 // 2:
        ndelta = np.maximum(1, ndelta * (32768 // 2) // ndelta.sum())
    res = X.copy()
    stages = []
    for s, k in enumerate(sizes):
        C, a = weighted_kmeans(res, Wt, k, rng)
        if s == 0:
            # Keep the first stage's codewords ordered and stable by themselves.
            C = np.sort(C, axis=1)
            C = np.array([fixed_ref.nlsf_stabilize([int(v) for v in np.round(c)], [int(d) for d in ndelta]) for c in C],
                         dtype=np.float64)
            # Present the codewords by their first coefficient for readability.
            perm = np.lexsort(C.T[::-1])
            C = C[perm]
            dist = np.stack([np.sum(Wt * (res - c) ** 2, axis=1) for c in C], axis=1)
            a = np.argmin(dist, axis=1)
        C = np.clip(np.round(C), -32768 if s else 1, 32767).astype(np.int64)
        res = res - C[a]
        counts = np.bincount(a, minlength=k)
        stages.append((C, counts))
        log('  stage %d: %d codewords, weighted rms residual %.1f' %
            (s, k, math.sqrt(np.sum(Wt * res ** 2) / np.sum(Wt))))
    return stages, ndelta


def train_ltp(frames, rng):
    """Three LTP codebooks: the 5-tap solutions of weakly, moderately and
    strongly periodic frames, clustered under their weighting matrices."""
    sols = []
    for f in frames:
        for b, W in f['ltp']:
            sols.append((f['corr'], b, W))
    if len(sols) < 200:
        raise SystemExit('too few voiced sub-frames for the LTP codebooks')
    corr = np.array([s[0] for s in sols])
    B = np.array([s[1] for s in sols])
    Ws = np.array([s[2] for s in sols])
    edges = np.percentile(corr, [0, 33, 67, 100])
    books = []
    for c, k in enumerate(LTP_SIZES):
        m = (corr >= edges[c]) & (corr <= edges[c + 1])
        books.append(matrix_kmeans(B[m], Ws[m], k, rng))
    # The periodicity classes overlap in use, so each codebook keeps its own
    # spread; order codewords by their tap sum.
    out = []
    for C in books:
        C = C[np.argsort(C.sum(axis=1))]
        Cq = np.clip(np.round(C * 16384), -16000, 28000).astype(np.int64)
        out.append(Cq)
    return out


def matrix_kmeans(B, Ws, k, rng, iters=20):
    """k-means where the error of solution b against codeword c is
    (b - c)^T W (b - c); the centroid solves (sum W) c = sum W b."""
    n = len(B)
    idx = rng.choice(n, k, replace=False)
    C = B[idx].copy()
    dist = lambda C: np.stack([np.einsum('ni,nij,nj->n', B - c, Ws, B - c) for c in C], axis=1)
    centroid = lambda m: np.linalg.solve(Ws[m].sum(axis=0), np.einsum('nij,nj->i', Ws[m], B[m]))
    return lloyd(B, C, dist, centroid, rng, iters)[0]


# ---------------------------------------------------------------- C output

def c_array(values, per_line=12, indent='  '):
    vals = [str(int(v)) for v in values]
    lines = []
    for i in range(0, len(vals), per_line):
        lines.append(indent + ', '.join(vals[i:i + per_line]) + ',')
    return '\n'.join(lines)


def write_c(path, t, note):
    o = []
    o.append('/* Generated by speech_codecs/zube/tools/train_tables.py (%s); do not edit. */' % note)
    o.append('#include "speech_codecs/zube/core/zube_trained_tables.h"')
    o.append('')

    def arr(ctype, name, dims, values):
        o.append('const %s %s%s = {' % (ctype, name, ''.join('[%d]' % d for d in dims)))
        o.append(c_array(values))
        o.append('};')

    def arr2(ctype, name, rows):
        o.append('const %s %s[%d][%d] = {' % (ctype, name, len(rows), len(rows[0])))
        for r in rows:
            o.append('  {')
            o.append(c_array(r, indent='    '))
            o.append('  },')
        o.append('};')

    arr2('uint16_t', 'ZUBE_gain_CDF', t['gain_cdf'])
    o.append('const int ZUBE_gain_CDF_offset = 32;')
    arr('uint16_t', 'ZUBE_delta_gain_CDF', [N_DELTA_GAINS + 1], t['delta_gain_cdf'])
    o.append('const int ZUBE_delta_gain_CDF_offset = 5;')
    o.append('')
    for name, start in (('NB', 43), ('MB', 64), ('WB', 86), ('SWB', 128)):
        cdf = t['lag_cdf'][name]
        arr('uint16_t', 'ZUBE_pitch_lag_%s_CDF' % name, [len(cdf)], cdf)
        o.append('const int ZUBE_pitch_lag_%s_CDF_offset = %d;' % (name, start))
    arr('uint16_t', 'ZUBE_pitch_contour_NB_CDF', [12], t['contour_NB_cdf'])
    o.append('const int ZUBE_pitch_contour_NB_CDF_offset = 5;')
    arr('uint16_t', 'ZUBE_pitch_contour_CDF', [35], t['contour_cdf'])
    o.append('const int ZUBE_pitch_contour_CDF_offset = 17;')
    o.append('')
    for c, k in enumerate(LTP_SIZES):
        arr('uint16_t', 'ZUBE_LTP_gain_CDF_%d' % c, [k + 1], t['ltp_cdf'][c])
    o.append('const int ZUBE_LTP_gain_CDF_offsets[3] = {1, 3, 10};')
    for c, k in enumerate(LTP_SIZES):
        arr('int16_t', 'ZUBE_LTP_gain_BITS_Q6_%d' % c, [k], bits_from_cdf(t['ltp_cdf'][c], 6))
    for c, k in enumerate(LTP_SIZES):
        arr2('int16_t', 'ZUBE_LTP_gain_vq_%d_Q14' % c, [list(r) for r in t['ltp_vq'][c]])
    o.append('const uint16_t *const ZUBE_LTP_gain_CDF_ptrs[3] = {ZUBE_LTP_gain_CDF_0, ZUBE_LTP_gain_CDF_1, '
             'ZUBE_LTP_gain_CDF_2};')
    o.append('const int16_t *const ZUBE_LTP_gain_BITS_Q6_ptrs[3] = {ZUBE_LTP_gain_BITS_Q6_0, '
             'ZUBE_LTP_gain_BITS_Q6_1, ZUBE_LTP_gain_BITS_Q6_2};')
    o.append('const int16_t *const ZUBE_LTP_vq_ptrs_Q14[3] = {&ZUBE_LTP_gain_vq_0_Q14[0][0], '
             '&ZUBE_LTP_gain_vq_1_Q14[0][0], &ZUBE_LTP_gain_vq_2_Q14[0][0]};')
    o.append('')
    arr2('uint16_t', 'ZUBE_rate_levels_CDF', t['rate_levels_cdf'])
    o.append('const int ZUBE_rate_levels_CDF_offset = 4;')
    arr2('int16_t', 'ZUBE_rate_levels_BITS_Q6', [bits_from_cdf(c, 6) for c in t['rate_levels_cdf']])
    arr2('uint16_t', 'ZUBE_pulses_per_block_CDF', t['pulses_cdf'])
    o.append('const int ZUBE_pulses_per_block_CDF_offset = 6;')
    arr2('int16_t', 'ZUBE_pulses_per_block_BITS_Q6', [bits_from_cdf(c, 6) for c in t['pulses_cdf'][:N_RATE_LEVELS - 1]])
    for level in range(4):
        arr('uint16_t', 'ZUBE_shell_code_table%d' % level, [SHELL_TABLE_SIZE], t['shell_tables'][level])
    arr('uint16_t', 'ZUBE_sign_CDF', [N_SIGN_CDFS], t['sign_cdf'])
    o.append('')
    for name, (order, sizes) in NLSF_STAGES.items():
        stages = t['nlsf'][name]['stages']
        ndelta = t['nlsf'][name]['ndelta']
        cdfs = t['nlsf'][name]['cdfs']
        for s, C in enumerate(stages):
            arr('int16_t', 'NLSF_%s_Q15_stage%d' % (name, s), [len(C) * order], np.asarray(C).reshape(-1))
            arr('int16_t', 'NLSF_%s_rates_Q5_stage%d' % (name, s), [len(C)], bits_from_cdf(cdfs[s], 5))
        flat = [v for c in cdfs for v in c]
        arr('uint16_t', 'NLSF_%s_CDF' % name, [len(flat)], flat)
        starts, pos = [], 0
        for c in cdfs:
            starts.append('&NLSF_%s_CDF[%d]' % (name, pos))
            pos += len(c)
        o.append('static const uint16_t *const NLSF_%s_StartPtr[%d] = {%s};' % (name, len(cdfs), ', '.join(starts)))
        o.append('static const int32_t NLSF_%s_MiddleIx[%d] = {%s};' %
                 (name, len(cdfs), ', '.join(str(median_index(c)) for c in cdfs)))
        arr('int32_t', 'NLSF_%s_ndelta_min_Q15' % name, [order + 1], ndelta)
        o.append('static const ZUBE_NLSF_CBS NLSF_%s_stages[%d] = {' % (name, len(stages)))
        for s, C in enumerate(stages):
            o.append('  {%d, NLSF_%s_Q15_stage%d, NLSF_%s_rates_Q5_stage%d},' % (len(C), name, s, name, s))
        o.append('};')
        o.append('const ZUBE_NLSF_CB_struct ZUBE_NLSF_%s = {%d, NLSF_%s_stages, NLSF_%s_ndelta_min_Q15, NLSF_%s_CDF, '
                 'NLSF_%s_StartPtr, NLSF_%s_MiddleIx};' % (name, len(stages), name, name, name, name, name))
        o.append('')
    text = '\n'.join(o) + '\n'
    # Only the trained tables' own arrays are file-local.
    text = text.replace('const int16_t NLSF_', 'static const int16_t NLSF_')
    text = text.replace('const uint16_t NLSF_', 'static const uint16_t NLSF_')
    text = text.replace('const int32_t NLSF_', 'static const int32_t NLSF_')
    text = text.replace('static static', 'static')
    with open(path, 'w') as f:
        f.write(text)
    log('wrote ' + path)


def tables_from_counts(c, nlsf, ltp_vq):
    """Every CDF of the symbol counts (or priors) `c`."""
    t = {}
    t['gain_cdf'] = [cdf_from_counts(v) for v in c['gain']]
    t['delta_gain_cdf'] = cdf_from_counts(c['delta_gain'])
    t['lag_cdf'] = {n: cdf_from_counts(c['lag_' + n]) for n in PITCH_LAG_SIZES}
    t['contour_NB_cdf'] = cdf_from_counts(c['contour_NB'])
    t['contour_cdf'] = cdf_from_counts(c['contour'])
    t['ltp_cdf'] = [cdf_from_counts(v) for v in c['ltp']]
    t['ltp_vq'] = ltp_vq
    t['rate_levels_cdf'] = [cdf_from_counts(v) for v in c['rate_levels']]
    t['pulses_cdf'] = [cdf_from_counts(v) for v in c['pulses']]
    shell = []
    for level in range(4):
        flat = [0] * SHELL_TABLE_SIZE
        for n in range(1, 19):
            cdf = cdf_from_counts(c['shell'][level][n - 1])
            flat[SHELL_OFFSETS[n]:SHELL_OFFSETS[n] + n + 2] = cdf
        shell.append(flat)
    t['shell_tables'] = shell
    # A sign table is the one inner point of a two-symbol CDF {0, p, 65535}.
    t['sign_cdf'] = [cdf_from_counts(v)[1] for v in c['sign']]
    t['nlsf'] = {}
    for name, (stages, ndelta) in nlsf.items():
        counts = c.get('nlsf_' + name)
        if counts is None:
            counts = [cnt for (_, cnt) in stages]
        t['nlsf'][name] = {'stages': [C for (C, _) in stages], 'ndelta': ndelta,
                           'cdfs': [cdf_from_counts(v) for v in counts]}
    return t


# ---------------------------------------------------------------- stages

def stage_codebooks(args, rng):
    work = args.work
    corpus = build_corpus(work, rng, seconds_target=args.seconds)
    cache = os.path.join(work, 'analysis.npz')
    nlsf = {}
    frames = {}
    for fs, order in ((8000, 10), (16000, 16), (12000, 16), (24000, 16)):
        if order == 16 and fs != 16000 and not args.all_rates:
            continue
        x = resample(corpus, 48000, fs)
        log('analysing %d Hz, order %d' % (fs, order))
        frames[fs] = frame_analysis(x, fs, order)
    for name, (order, sizes) in NLSF_STAGES.items():
        voiced = name.startswith('CB0')
        fr = []
        for fs, f in frames.items():
            if (order == 10) == (fs == 8000):
                fr += [v for v in f if v['voiced'] == voiced]
        log('NLSF %s: %d frames' % (name, len(fr)))
        nlsf[name] = train_nlsf(fr, order, sizes, rng)
    ltp_vq = train_ltp(frames[16000], rng)
    return nlsf, ltp_vq


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--stage', choices=['codebooks', 'counts'], default='codebooks')
    ap.add_argument('--work', default=os.path.join(ROOT, 'build-tables'))
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--seconds', type=float, default=600.0, help='clean corpus length')
    ap.add_argument('--all-rates', action='store_true', help='order-16 codebooks from 12, 16 and 24 kHz')
    ap.add_argument('--out', default=os.path.join(ROOT, 'speech_codecs', 'zube', 'core', 'zube_tables_trained.c'))
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    rng = np.random.default_rng(args.seed)
    nlsf, ltp_vq = stage_codebooks(args, rng)
    counts = prior_tables()
    note = 'codebooks from the corpus, probability tables from priors, seed %d' % args.seed
    if args.stage == 'counts':
        raise SystemExit('the counting stage needs the C encoder')
    write_c(args.out, tables_from_counts(counts, nlsf, ltp_vq), note)


if __name__ == '__main__':
    main()
