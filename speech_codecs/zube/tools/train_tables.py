#!/usr/bin/python3
"""Trains the ZUBE core's probability tables and codebooks and writes them as C.

Stages (each one reruns the earlier ones it needs; everything is seeded):
  corpus     build the training speech under the work folder
  codebooks  NLSF multistage codebooks and LTP codebooks from the corpus,
             probability tables from smooth priors
  counts     probability tables from the C encoder's symbol counts, iterated
             until the total coded bits settle
  highband   the split band's first-stage LSP codebook from the high band of
             the corpus (written to speech_codecs/zube/zube_highband_tables.c)

Usage:
  /usr/bin/python3 speech_codecs/zube/tools/train_tables.py \
      --stage codebooks --work build-tables --seed 1 \
      --out speech_codecs/zube/core/zube_tables_trained.c

The work folder receives the corpus and every intermediate file; nothing of it
belongs in the repository.
"""

import argparse
import concurrent.futures
import hashlib
import math
import os
import pickle
import shutil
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
    """The speech folder the tests use: $KOLVANE_SPEECH_DIR, the shared folder
    beside the clone, then the clone's own making (scripts/make_test_speech.sh)."""
    cands = [os.environ.get('KOLVANE_SPEECH_DIR', ''),
             os.path.join(ROOT, '..', 'shared', 'data', 'speech'),
             os.path.join(ROOT, 'build', 'test-data', 'speech')]
    for c in cands:
        if c and os.path.exists(os.path.join(c, 'en_male_48k.wav')):
            return os.path.abspath(c)
    raise SystemExit('no en_male_48k.wav found: set KOLVANE_SPEECH_DIR or run scripts/make_test_speech.sh')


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
    # Train on the stored 16-bit samples, so a rerun on the kept file gives
    # the same tables as the run that made it.
    return read_wav(path)[0]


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


ANALYSIS_VERSION = 2  # bump when the analysis changes: cached results are keyed by it


def lpc_nlsf(seg, win, order):
    """Q15 NLSFs of a windowed autocorrelation LPC fit, or None."""
    s = seg * win
    r = np.correlate(s, s, 'full')[len(s) - 1:len(s) + order].copy()
    if r[0] <= 0:
        return None, None
    # A small noise floor and lag window, as any practical analysis has:
    # they keep the poles off the unit circle.
    r[0] *= 1.0 + 1e-4
    r = r * np.exp(-0.5 * (2 * math.pi * 0.004 * np.arange(order + 1)) ** 2)
    a, _ = levinson(r, order)
    a = a * (0.9995 ** np.arange(order + 1))
    nlsf = lpc_to_nlsf(a)
    if nlsf is None:
        return None, None
    return np.round(nlsf * 32768).astype(np.int64), a


def frame_analysis(x, fs, order):
    """Per 20 ms frame: NLSFs (Q15), voiced flag, pitch correlation and, for
    voiced frames, the 5-tap LTP solution of each 5 ms sub-frame with its
    weighting matrix. An approximation of the encoder's own analysis, enough
    to place codewords where the encoder puts its parameters: voiced frames
    take their spectrum from the LTP residual of the input, as the encoder's
    prediction step does."""
    # The encoder removes the lowest frequencies before anything else.
    bh, ah = scipy.signal.butter(2, 70.0 / (fs / 2), 'high')
    x = scipy.signal.lfilter(bh, ah, x)
    n = fs // 50
    sub = n // 4
    la = fs // 200
    win = np.hanning(n + 2 * la)
    out = []
    lag_min, lag_max = 2 * fs // 1000, 18 * fs // 1000
    hist_len = lag_max + 8
    for start in range(hist_len + la, len(x) - n - la, n):
        if np.mean(x[start:start + n] ** 2) < 100.0:  # below about -50 dBFS: nothing to learn
            continue
        nlsf, a = lpc_nlsf(x[start - la:start + n + la], win, order)
        if nlsf is None:
            continue
        # LPC residual over the frame and the lag history.
        hist = x[start - hist_len:start + n]
        res = scipy.signal.lfilter(a, [1.0], hist)
        cur = res[hist_len:]
        ecur = np.dot(cur, cur) + 1e-9
        # Normalised correlation of the frame with its past at every lag.
        cc = np.correlate(res, cur, 'valid')  # cc[k] = sum cur[i] res[k + i]
        csum = np.concatenate([[0.0], np.cumsum(res ** 2)])
        ks = hist_len - np.arange(lag_min, lag_max + 1)
        epast = csum[ks + n] - csum[ks]
        norm = cc[ks] / np.sqrt(epast * ecur + 1e-9)
        best_i = int(np.argmax(norm))
        best, best_lag = float(norm[best_i]), lag_min + best_i
        voiced = best > 0.45
        ltp = []
        if voiced:
            xin = x[start - hist_len:start + n]
            lpc_in = np.zeros(n)
            for j in range(4):
                t = cur[j * sub:(j + 1) * sub]
                base = hist_len + j * sub - best_lag
                X = np.stack([res[base + 2 - i:base + 2 - i + sub] for i in range(5)], axis=1)
                W = X.T @ X
                rr = np.dot(t, t)
                W += np.eye(5) * (0.01 / 3 * (rr + W[0, 0] + W[4, 4]) + 1e-6)
                b = np.linalg.solve(W, X.T @ t)
                b = np.clip(b, -16000 / 16384.0, 28000 / 16384.0)
                e = t - X @ b
                # Weighting: the excess residual energy of a tap error,
                # relative to the sub-frame's optimal residual energy.
                ltp.append((b, W / (np.dot(e, e) + 1e-3 * rr + 1e-6)))
                # LTP residual of the input for the spectrum.
                seg = xin[hist_len + j * sub:hist_len + (j + 1) * sub]
                Xi = np.stack([xin[base + 2 - i:base + 2 - i + sub] for i in range(5)], axis=1)
                lpc_in[j * sub:(j + 1) * sub] = seg - Xi @ b
            nl2, _ = lpc_nlsf(lpc_in, np.hanning(n), order)
            if nl2 is not None:
                nlsf = nl2
        out.append({'nlsf': nlsf, 'voiced': voiced, 'corr': best, 'lag': best_lag, 'ltp': ltp})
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


def train_nlsf(frames, order, sizes, rng, refine=2):
    """Multistage VQ: each stage clusters the previous stages' residuals under
    the Laroia weights of the input vector; then `refine` rounds re-cluster
    every stage on the input less the other stages' codewords."""
    X = np.array([f['nlsf'] for f in frames], dtype=np.float64)
    Wt = np.array([laroia_weights(f['nlsf']) for f in frames], dtype=np.float64)
    spacings = np.diff(np.concatenate([np.zeros((len(X), 1)), X, np.full((len(X), 1), 32768.0)], axis=1), axis=1)
    ndelta = np.maximum(np.percentile(spacings, 1, axis=0), 10.0)
    ndelta = np.floor(ndelta).astype(np.int64)
    if ndelta.sum() > 32768 // 2:
        ndelta = np.maximum(1, ndelta * (32768 // 2) // ndelta.sum())

    def settle(s, C, target):
        """Integer codewords of stage s and the assignment of `target` to them;
        first-stage codewords are kept ordered and stable by themselves."""
        if s == 0:
            C = np.sort(C, axis=1)
            C = np.array([fixed_ref.nlsf_stabilize([int(v) for v in np.round(c)], [int(d) for d in ndelta])
                          for c in C], dtype=np.float64)
            C = C[np.lexsort(C.T[::-1])]  # by first coefficient, for readability
        C = np.clip(np.round(C), -32768 if s else 1, 32767).astype(np.int64)
        dist = np.stack([np.sum(Wt * (target - c) ** 2, axis=1) for c in C], axis=1)
        return C, np.argmin(dist, axis=1)

    def wrms(res):
        return math.sqrt(np.sum(Wt * res ** 2) / np.sum(Wt))

    res = X.copy()
    books, assign = [], []
    for s, k in enumerate(sizes):
        C, _ = weighted_kmeans(res, Wt, k, rng)
        C, a = settle(s, C, res)
        res = res - C[a]
        books.append(C)
        assign.append(a)
        log('  stage %d: %d codewords, weighted rms residual %.1f' % (s, k, wrms(res)))
    # Refinement: each stage again, on what the other stages leave of the input.
    for r in range(refine):
        for s in range(len(sizes)):
            target = res + books[s][assign[s]]
            dist = lambda C: np.stack([np.sum(Wt * (target - c) ** 2, axis=1) for c in C], axis=1)
            centroid = lambda m: np.sum(Wt[m] * target[m], axis=0) / np.sum(Wt[m], axis=0)
            C, _ = lloyd(target, books[s].astype(np.float64), dist, centroid, rng, 8)
            books[s], assign[s] = settle(s, C, target)
            res = target - books[s][assign[s]]
        log('  refinement %d: weighted rms residual %.1f' % (r + 1, wrms(res)))
    stages = [(C, np.bincount(a, minlength=len(C))) for C, a in zip(books, assign)]
    return stages, ndelta


# The encoder's LTP rate weight by internal rate (Q8 values over 256).
LTP_MU = {8000: 8 / 256.0, 12000: 6 / 256.0, 16000: 5 / 256.0, 24000: 4 / 256.0}


def train_ltp(frames_by_rate, rng, iters=12):
    """Three LTP codebooks of 10, 20 and 40 codewords. Start: the 5-tap
    solutions of weakly, moderately and strongly periodic frames, clustered
    under their weighting matrices. Then, as the encoder chooses, every frame
    takes the codebook with the least rate plus weighted distortion over its
    four sub-frames, and each codebook is re-clustered on its frames with the
    codeword costs -log2 of their use."""
    fr, mu = [], []
    for fs in sorted(frames_by_rate):
        for f in frames_by_rate[fs]:
            if len(f['ltp']) == 4:
                fr.append(f)
                mu.append(LTP_MU[fs])
    if len(fr) < 200:
        raise SystemExit('too few voiced frames for the LTP codebooks')
    mu_sub = np.repeat(np.array(mu), 4)[:, None]  # per sub-frame
    corr = np.array([f['corr'] for f in fr])
    B = np.array([[b for b, _ in f['ltp']] for f in fr])       # frames x 4 x 5
    Ws = np.array([[W for _, W in f['ltp']] for f in fr])      # frames x 4 x 5 x 5
    edges = np.percentile(corr, [0, 33, 67, 100])
    books, costs = [], []
    for c, k in enumerate(LTP_SIZES):
        m = (corr >= edges[c]) & (corr <= edges[c + 1])
        books.append(matrix_kmeans(B[m].reshape(-1, 5), Ws[m].reshape(-1, 5, 5), k, rng))
        costs.append(np.full(k, math.log2(k)))
    Bf, Wf = B.reshape(-1, 5), Ws.reshape(-1, 5, 5)
    counts = [np.zeros(k) for k in LTP_SIZES]
    for it in range(iters):
        # Sub-frame rate-distortion against every codeword of every codebook.
        best_rd, best_ix = [], []
        for C, bits in zip(books, costs):
            d = np.stack([np.einsum('ni,nij,nj->n', Bf - c, Wf, Bf - c) for c in C], axis=1) + mu_sub * bits
            best_ix.append(np.argmin(d, axis=1).reshape(-1, 4))
            best_rd.append(np.min(d, axis=1).reshape(-1, 4).sum(axis=1))
        choice = np.argmin(np.stack(best_rd, axis=1), axis=1)
        total = np.sum(np.min(np.stack(best_rd, axis=1), axis=1))
        log('  LTP pass %d: rd %.4f per frame, frames by codebook %s' %
            (it, total / len(fr), np.bincount(choice, minlength=3)))
        for c, C in enumerate(books):
            m = choice == c
            idx = best_ix[c][m].reshape(-1)
            bm, wm = B[m].reshape(-1, 5), Ws[m].reshape(-1, 5, 5)
            cnt = np.bincount(idx, minlength=len(C)).astype(np.float64)
            for j in range(len(C)):
                sel = idx == j
                if np.any(sel):
                    C[j] = np.linalg.solve(wm[sel].sum(axis=0), np.einsum('nij,nj->i', wm[sel], bm[sel]))
                elif len(bm):
                    C[j] = bm[rng.integers(0, len(bm))]
            costs[c] = -np.log2((cnt + 1) / (cnt.sum() + len(C)))
            counts[c] = cnt
    out, out_counts = [], []
    for C, cnt in zip(books, counts):
        C = np.clip(np.round(C * 16384), -16000, 28000).astype(np.int64)
        perm = np.argsort(C.sum(axis=1), kind='stable')
        out.append(C[perm])
        out_counts.append(cnt[perm])
    return out, out_counts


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


# ---------------------------------------------------------------- symbol counts

DRIVER_C = r"""
/* Encodes raw 16-bit PCM with the ZUBE core encoder and writes, for every
 * coded frame (main and redundant copies), its decoded indices and pulses. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "speech_codecs/zube/core/zube_sdk.h"

#define REC_INTS 32

static long frames_bad;

static void parse(const uint8_t *buf, int len, int lbrr, FILE *out) {
  ZUBE_range_coder_state rc;
  ZUBE_range_dec_init(&rc, buf, len);
  int fs = 16, top = 0;
  for (int f = 0; f < ZUBE_MAX_FRAMES_PER_PACKET; f++) {
    ZUBE_frame_indices ind;
    static int pulses[ZUBE_FRAME_BUF_LENGTH];
    memset(&ind, 0, sizeof(ind));
    if (ZUBE_decode_indices(&rc, &ind, pulses, &fs, f == 0, &top) != 0) {
      frames_bad++;
      return;
    }
    int32_t rec[REC_INTS] = {0};
    int k = 0;
    rec[k++] = lbrr;
    rec[k++] = fs;
    rec[k++] = ind.sigtype;
    rec[k++] = ind.QuantOffsetType;
    for (int i = 0; i < 4; i++) rec[k++] = ind.GainsIndices[i];
    for (int i = 0; i < 10; i++) rec[k++] = ind.NLSFIndices[i];
    rec[k++] = ind.NLSFInterpCoef_Q2;
    rec[k++] = ind.lagIndex;
    rec[k++] = ind.contourIndex;
    rec[k++] = ind.PERIndex;
    for (int i = 0; i < 4; i++) rec[k++] = ind.LTPIndex[i];
    rec[k++] = ind.LTP_scaleIndex;
    rec[k++] = ind.Seed;
    rec[k++] = ind.RateLevelIndex;
    rec[k++] = ind.vadFlag;
    rec[k++] = f;
    fwrite(rec, sizeof(rec), 1, out);
    int16_t q[ZUBE_FRAME_BUF_LENGTH];
    for (int i = 0; i < 20 * fs; i++) q[i] = (int16_t)pulses[i];
    fwrite(q, sizeof(int16_t), (size_t)(20 * fs), out);
    if (ind.FrameTermination == 1) continue;
    if (ind.FrameTermination >= 2) {
      int left = ZUBE_decode_bytes_left(&rc);
      if (left > 0 && left <= len) parse(buf + len - left, left, 1, out);
    }
    return;
  }
}

int main(int argc, char **argv) {
  if (argc != 9) {
    fprintf(stderr, "usage: pcm api_rate max_internal bitrate complexity fec loss out\n");
    return 2;
  }
  FILE *in = fopen(argv[1], "rb");
  if (!in) return 2;
  fseek(in, 0, SEEK_END);
  long n = ftell(in) / 2;
  fseek(in, 0, SEEK_SET);
  int16_t *pcm = malloc((size_t)n * 2 + 2);
  if (fread(pcm, 2, (size_t)n, in) != (size_t)n) return 2;
  fclose(in);
  int32_t size = 0;
  ZUBE_SDK_Get_Encoder_Size(&size);
  void *enc = calloc(1, (size_t)size + 64);
  ZUBE_SDK_EncControl ctl;
  if (ZUBE_SDK_InitEncoder(enc, &ctl) != 0) return 3;
  ctl.API_sampleRate = atoi(argv[2]);
  ctl.maxInternalSampleRate = atoi(argv[3]);
  ctl.packetSize = ctl.API_sampleRate / 50;
  ctl.bitRate = atoi(argv[4]);
  ctl.complexity = atoi(argv[5]);
  ctl.useInBandFEC = atoi(argv[6]);
  ctl.packetLossPercentage = atoi(argv[7]);
  ctl.useDTX = 0;
  ctl.warping_switch = 0;
  FILE *out = fopen(argv[8], "wb");
  if (!out) return 2;
  long bytes = 0, packets = 0;
  for (long pos = 0; pos + ctl.packetSize <= n; pos += ctl.packetSize) {
    uint8_t payload[1250];
    int16_t nBytes = 1250, refresh = 0;
    int ret = ZUBE_SDK_Encode(enc, &ctl, pcm + pos, ctl.packetSize, payload, &nBytes, &refresh);
    if (ret < 0) {
      fprintf(stderr, "encode error %d\n", ret);
      return 4;
    }
    if (nBytes > 0) {
      bytes += nBytes;
      packets++;
      parse(payload, nBytes, 0, out);
    }
  }
  fclose(out);
  printf("%ld %ld %ld\n", bytes, packets, frames_bad);
  return 0;
}
"""

# (API rate, maximum internal rate, bit rate, complexity, FEC, loss %): the
# rates the core sees (6-40 kbit/s), every internal rate, and some frames
# with redundant copies.
ENCODE_CONFIGS = [
    (8000, 8000, 6000, 2, 0, 0), (8000, 8000, 8000, 2, 0, 0), (8000, 8000, 10000, 0, 0, 0),
    (8000, 8000, 12000, 2, 1, 10),
    (12000, 12000, 10000, 2, 0, 0), (12000, 12000, 14000, 1, 0, 0),
    (16000, 16000, 12000, 2, 0, 0), (16000, 16000, 16000, 2, 0, 0), (16000, 16000, 20000, 0, 0, 0),
    (16000, 16000, 24000, 2, 1, 10), (16000, 16000, 32000, 2, 0, 0), (16000, 16000, 40000, 1, 0, 0),
    (24000, 24000, 24000, 2, 0, 0), (24000, 24000, 32000, 2, 0, 0), (24000, 24000, 40000, 2, 1, 5),
]

REC_INTS = 32


def snapshot_core(work):
    """A copy of the core's sources as they stand now, so every iteration of
    one run encodes with the same encoder while the tree moves on."""
    core = os.path.join(ROOT, 'speech_codecs', 'zube', 'core')
    snap = os.path.join(work, 'src')
    dst = os.path.join(snap, 'speech_codecs', 'zube', 'core')
    if os.path.exists(snap):
        shutil.rmtree(snap)
    os.makedirs(dst)
    for f in sorted(os.listdir(core)):
        if f.endswith('.c') or f.endswith('.h'):
            shutil.copy2(os.path.join(core, f), os.path.join(dst, f))
    objdir = os.path.join(work, 'obj')
    if os.path.exists(objdir):
        shutil.rmtree(objdir)
    os.makedirs(objdir)
    srcs = sorted(f for f in os.listdir(dst) if f.endswith('.c') and f != 'zube_tables_trained.c')
    objs = [os.path.join(objdir, f[:-2] + '.o') for f in srcs]
    todo = [['cc', '-O2', '-std=c11', '-I', snap, '-c', os.path.join(dst, f), '-o', o] for f, o in zip(srcs, objs)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for r in pool.map(lambda cmd: subprocess.run(cmd).returncode, todo):
            if r != 0:
                raise SystemExit('a core source failed to compile')
    return snap, objs


def build_driver(work, snap, objs, table_c):
    """Links the snapshot's core objects, the table file `table_c` in place
    of the checked-in one, and the driver into one program."""
    drv = os.path.join(work, 'driver.c')
    with open(drv, 'w') as f:
        f.write(DRIVER_C)
    exe = os.path.join(work, 'zube_count')
    subprocess.run(['cc', '-O2', '-std=c11', '-I', snap, '-o', exe, drv, table_c] + objs + ['-lm'], check=True)
    return exe


def corpus_pcm(work, corpus, rate, index, seconds):
    """A stretch of the corpus at `rate`, chosen per configuration so the
    configurations together see all of it."""
    path = os.path.join(work, 'pcm_%d_%d_%d.raw' % (rate, index, int(seconds)))
    if not os.path.exists(path):
        n = int(seconds * 48000)
        start = (index * n) % max(1, len(corpus) - n)
        x = resample(corpus[start:start + n], 48000, rate)
        np.clip(np.round(x), -32768, 32767).astype('<i2').tofile(path)
    return path


def run_encoders(work, exe, corpus, seconds, it):
    procs = []
    results = []
    for i, (api, maxint, rate, cx, fec, loss) in enumerate(ENCODE_CONFIGS):
        pcm = corpus_pcm(work, corpus, api, i, seconds)
        out = os.path.join(work, 'symbols_%d.bin' % i)
        procs.append((subprocess.Popen([exe, pcm, str(api), str(maxint), str(rate), str(cx), str(fec), str(loss), out],
                                       stdout=subprocess.PIPE, text=True), out, rate))
        while sum(1 for p in procs if p[0].poll() is None) >= 5:
            procs[[p[0].poll() is None for p in procs].index(True)][0].wait()
    total_bits = 0
    for p, out, rate in procs:
        so, _ = p.communicate()
        if p.returncode != 0:
            raise SystemExit('encoder driver failed (%d)' % p.returncode)
        nbytes, packets, bad = [int(v) for v in so.split()]
        if bad:
            log('  warning: %d frames did not decode' % bad)
        log('  %6d bit/s: %.0f bit/s coded' % (rate, nbytes * 8 * 50.0 / max(1, packets)))
        total_bits += nbytes * 8
        results.append(out)
    return results, total_bits


def read_records(path):
    raw = np.fromfile(path, dtype=np.uint8)
    recs = []
    pos = 0
    while pos < len(raw):
        h = raw[pos:pos + REC_INTS * 4].view('<i4')
        fs = int(h[1])
        pos += REC_INTS * 4
        q = raw[pos:pos + 40 * fs].view('<i2').astype(np.int64)
        pos += 40 * fs
        recs.append((h.copy(), q))
    return recs


def empty_counts():
    c = {}
    c['gain'] = [np.zeros(N_LEVELS_QGAIN), np.zeros(N_LEVELS_QGAIN)]
    c['delta_gain'] = np.zeros(N_DELTA_GAINS)
    for name, n in PITCH_LAG_SIZES.items():
        c['lag_' + name] = np.zeros(n)
    c['contour_NB'] = np.zeros(11)
    c['contour'] = np.zeros(34)
    c['ltp'] = [np.zeros(n) for n in LTP_SIZES]
    c['rate_levels'] = [np.zeros(N_RATE_LEVELS - 1), np.zeros(N_RATE_LEVELS - 1)]
    c['pulses'] = [np.zeros(PULSES_ESCAPE + 1) for _ in range(N_RATE_LEVELS)]
    c['shell'] = [[np.zeros(n + 1) for n in range(1, 19)] for _ in range(4)]
    c['sign'] = np.zeros((N_SIGN_CDFS, 2))
    for name, (order, sizes) in NLSF_STAGES.items():
        c['nlsf_' + name] = [np.zeros(k) for k in sizes]
    return c


LAG_NAME = {8: 'NB', 12: 'MB', 16: 'WB', 24: 'SWB'}


def block_shifts(a):
    """Right shifts per 16-sample block of absolute pulses `a` (blocks x 16),
    as the pulse coder applies them, and the shifted blocks."""
    a = a.copy()
    shifts = np.zeros(len(a), dtype=np.int64)
    while True:
        p2 = a.reshape(len(a), 8, 2).sum(axis=2)
        p4 = p2.reshape(len(a), 4, 2).sum(axis=2)
        p8 = p4.reshape(len(a), 2, 2).sum(axis=2)
        over = (p2.max(axis=1) > 6) | (p4.max(axis=1) > 8) | (p8.max(axis=1) > 12) | (p8.sum(axis=1) > 18)
        if not np.any(over):
            return shifts, a
        a[over] >>= 1
        shifts[over] += 1


def count_symbols(files):
    c = empty_counts()
    for path in files:
        for h, q in read_records(path):
            fs, sig, off = int(h[1]), int(h[2]), int(h[3])
            gains = h[4:8]
            nlsf = h[8:18]
            lag, contour, per = int(h[19]), int(h[20]), int(h[21])
            ltp = h[22:26]
            rate = int(h[28])
            first = int(h[30]) == 0
            if first:
                c['gain'][sig][gains[0]] += 1
            else:
                c['delta_gain'][gains[0]] += 1
            for g in gains[1:]:
                c['delta_gain'][g] += 1
            name = ('CB0_' if sig == 0 else 'CB1_') + ('10' if fs == 8 else '16')
            for s, k in enumerate(NLSF_STAGES[name][1]):
                c['nlsf_' + name][s][nlsf[s]] += 1
            if sig == 0:
                c['lag_' + LAG_NAME[fs]][lag] += 1
                c['contour_NB' if fs == 8 else 'contour'][contour] += 1
                for v in ltp:
                    c['ltp'][per][v] += 1
            c['rate_levels'][sig][rate] += 1
            a = np.abs(q).reshape(-1, 16)
            shifts, b = block_shifts(a)
            sums = b.sum(axis=1)
            for s_, n_ in zip(shifts, sums):
                if s_ == 0:
                    c['pulses'][rate][n_] += 1
                else:
                    c['pulses'][rate][PULSES_ESCAPE] += 1
                    c['pulses'][N_RATE_LEVELS - 1][PULSES_ESCAPE] += s_ - 1
                    c['pulses'][N_RATE_LEVELS - 1][n_] += 1
            # Shell splits, from the top: each node with a count codes its left child.
            nodes = [b]
            for _ in range(4):
                nodes.append(nodes[-1].reshape(len(b), -1, 2).sum(axis=2))
            for level in range(4):  # table 0 pairs .. 3 the 16-sample node
                child = nodes[level].reshape(len(b), -1, 2)
                parent = child.sum(axis=2).reshape(-1)
                left = child[:, :, 0].reshape(-1)
                m = parent > 0
                for pn, lf in zip(parent[m], left[m]):
                    c['shell'][level][pn - 1][lf] += 1
            nz = q[q != 0]
            idx = (2 * sig + off) * 9 + rate
            c['sign'][idx][0] += np.sum(nz < 0)
            c['sign'][idx][1] += np.sum(nz > 0)
    return c


def stage_counts(args, nlsf, ltp_vq, counts, corpus):
    """Encode, count, rebuild the tables, until the total bits settle."""
    work = args.work
    prev_bits = None
    tables = tables_from_counts(counts, nlsf, ltp_vq)
    snap, objs = snapshot_core(work)
    for it in range(args.max_iterations):
        table_c = os.path.join(work, 'tables_iter%d.c' % it)
        write_c(table_c, tables, 'iteration %d' % it)
        exe = build_driver(work, snap, objs, table_c)
        log('iteration %d: encoding' % it)
        files, bits = run_encoders(work, exe, corpus, args.encode_seconds, it)
        log('iteration %d: %d bits in all' % (it, bits))
        counts = count_symbols(files)
        tables = tables_from_counts(counts, nlsf, ltp_vq)
        if prev_bits is not None and abs(bits - prev_bits) < 0.005 * prev_bits:
            log('total bits moved %.2f %%: settled' % (100.0 * abs(bits - prev_bits) / prev_bits))
            break
        prev_bits = bits
    return tables


# ---------------------------------------------------------------- high band

# The split band's QMF prototype, taps 0..31 (the other half mirrors them).
QMF_H0_HALF = [2, -7, -7, 18, 15, -39, -25, 75, 35, -130, -41, 212, 38, -327, -17, 483, -32, -689, 124, 956,
               -283, -1307, 543, 1780, -973, -2467, 1733, 3633, -3339, -6409, 9059, 30153]
# Rows of the first high-band LSP stage that the decoder's format fixes.
HB_FIXED_ROWS = {
    0: [5773, 8765, 14301, 20042, 24103, 26271, 28519, 30521],
    1: [5693, 8328, 12939, 17349, 23791, 26376, 28634, 30611],
    255: [3637, 7277, 10913, 14556, 18203, 21845, 25487, 29124],
}
HB_ORDER = 8
HB_MIN_Q15, HB_MAX_Q15 = 2874, 31175


def qmf_high_band(x):
    """The high band of the split: the encoder's analysis filter on the halved
    input, decimated by 2 (floating point; the training only needs where the
    spectra lie)."""
    h = np.array(QMF_H0_HALF + QMF_H0_HALF[::-1], dtype=np.float64)
    sign = np.array([(-1.0) ** (m + 1) for m in range(64)])
    y = scipy.signal.lfilter(h * sign, [1.0], x * 0.5) / 32768.0
    return y[::2]


def high_band_nlsfs(corpus, fs):
    """Q15 NLSFs of order 8 of every active 20 ms frame of the high band at
    split rate fs, as the encoder analyses its 4 sub-frames together."""
    x = resample(corpus, 48000, fs)
    hb = qmf_high_band(x)
    full = x[::2]
    n = fs // 100  # a 20 ms frame of the band
    win = np.hanning(n)
    out = []
    for start in range(0, len(hb) - n, n):
        if np.mean(full[start:start + n] ** 2) < 100.0:
            continue
        seg = hb[start:start + n]
        if np.mean(seg ** 2) < 1.0:
            continue
        nlsf, _ = lpc_nlsf(seg, win, HB_ORDER)
        if nlsf is not None:
            out.append(nlsf)
    return out


def train_highband_cdbk1(args):
    """256 codewords for the first stage of the high band's LSP quantiser: a
    fixed-seed weighted k-means (Laroia weights) of the high-band NLSFs of the
    training corpus at both split rates. Codewords increase inside
    2874..31175; the rows the format fixes are kept."""
    corpus = build_corpus(args.work, np.random.default_rng([args.seed, 1]), seconds_target=args.seconds)
    X = []
    for fs in (16000, 32000):
        v = high_band_nlsfs(corpus, fs)
        log('high band %d Hz: %d frames' % (fs, len(v)))
        X += v
    X = np.array(X, dtype=np.float64)
    Wt = np.array([laroia_weights(v.astype(np.int64)) for v in X], dtype=np.float64)
    rng = np.random.default_rng([args.seed, 3])
    free = 256 - len(HB_FIXED_ROWS)
    C, _ = weighted_kmeans(X, Wt, free, rng)
    C = C[np.argsort(C[:, 0], kind='stable')]
    rows = []
    it = iter(C)
    for i in range(256):
        if i in HB_FIXED_ROWS:
            rows.append(list(HB_FIXED_ROWS[i]))
            continue
        c = np.sort(np.round(next(it)).astype(np.int64))
        # Strictly increasing inside the range, a step of at least 1 apart.
        for k in range(HB_ORDER):
            lo = HB_MIN_Q15 + k
            hi = HB_MAX_Q15 - (HB_ORDER - 1 - k)
            c[k] = min(max(c[k], lo), hi)
            if k and c[k] <= c[k - 1]:
                c[k] = c[k - 1] + 1
        rows.append([int(v) for v in c])
    return rows


def write_highband_c(path, rows, seed):
    lines = ['/* First stage of the ZUBE high band\'s LSP quantiser (Q15): a weighted',
             ' * k-means of high-band NLSFs of the training corpus, seed %d, written by' % seed,
             ' * tools/train_tables.py --stage highband. Rows 0, 1 and 255 are fixed by',
             ' * the payload format. */',
             '#include "speech_codecs/zube/zube_splitband.h"',
             '',
             'const int32_t highband_lsp_cdbk1_fix[256][8] = {']
    for r in rows:
        lines.append('  {' + ', '.join(str(v) for v in r) + '},')
    lines.append('};')
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')


# ---------------------------------------------------------------- stages

def stage_codebooks(args, rng):
    """NLSF and LTP codebooks; cached in the work folder under the seed and a
    digest of this script, so a rerun of the counting stage starts at once."""
    with open(os.path.abspath(__file__), 'rb') as f:
        digest = hashlib.sha256(f.read()).hexdigest()[:16]
    cache = os.path.join(args.work, 'codebooks_%d_%s.pickle' % (args.seed, digest))
    if os.path.exists(cache):
        with open(cache, 'rb') as f:
            return pickle.load(f)
    result = train_codebooks(args, rng)
    with open(cache, 'wb') as f:
        pickle.dump(result, f)
    return result


def train_codebooks(args, rng):
    work = args.work
    corpus = build_corpus(work, np.random.default_rng([args.seed, 1]), seconds_target=args.seconds)
    frames = {}
    for fs, order in ((8000, 10), (16000, 16), (12000, 16), (24000, 16)):
        cache = os.path.join(work, 'analysis_v%d_%d.pickle' % (ANALYSIS_VERSION, fs))
        if os.path.exists(cache):
            with open(cache, 'rb') as f:
                frames[fs] = pickle.load(f)
            continue
        log('analysing %d Hz, order %d' % (fs, order))
        frames[fs] = frame_analysis(resample(corpus, 48000, fs), fs, order)
        with open(cache, 'wb') as f:
            pickle.dump(frames[fs], f)
    nlsf = {}
    for name, (order, sizes) in NLSF_STAGES.items():
        voiced = name.startswith('CB0')
        fr = []
        for fs, f in frames.items():
            if (order == 10) == (fs == 8000):
                fr += [v for v in f if v['voiced'] == voiced]
        log('NLSF %s: %d frames' % (name, len(fr)))
        nlsf[name] = train_nlsf(fr, order, sizes, rng)
    # The LTP codebooks serve every rate: all rates' voiced frames train them.
    ltp_vq, ltp_counts = train_ltp(frames, rng)
    return nlsf, ltp_vq, ltp_counts


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--stage', choices=['codebooks', 'counts', 'highband'], default='codebooks')
    ap.add_argument('--work', default=os.path.join(ROOT, 'build-tables'))
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--seconds', type=float, default=600.0, help='clean corpus length')
    ap.add_argument('--encode-seconds', type=float, default=120.0, help='corpus seconds per encoder setting')
    ap.add_argument('--max-iterations', type=int, default=6)
    ap.add_argument('--out', default=os.path.join(ROOT, 'speech_codecs', 'zube', 'core', 'zube_tables_trained.c'))
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.stage == 'highband':
        out = args.out
        if out.endswith('zube_tables_trained.c'):
            out = os.path.join(ROOT, 'speech_codecs', 'zube', 'zube_highband_tables.c')
        write_highband_c(out, train_highband_cdbk1(args), args.seed)
        return
    rng = np.random.default_rng([args.seed, 2])
    nlsf, ltp_vq, ltp_counts = stage_codebooks(args, rng)
    counts = prior_tables()
    counts['ltp'] = ltp_counts
    if args.stage == 'counts':
        corpus = build_corpus(args.work, None, seconds_target=args.seconds)
        tables = stage_counts(args, nlsf, ltp_vq, counts, corpus)
        note = 'codebooks from the corpus, probability tables from the encoder\'s counts, seed %d' % args.seed
    else:
        tables = tables_from_counts(counts, nlsf, ltp_vq)
        note = 'codebooks from the corpus, probability tables from priors, seed %d' % args.seed
    write_c(args.out, tables, note)


if __name__ == '__main__':
    main()
