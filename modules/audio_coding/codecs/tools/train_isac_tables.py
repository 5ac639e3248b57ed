#!/usr/bin/python3
"""Trains the iSAC floating-point codec's tables and writes them as C.

Writes modules/audio_coding/codecs/isac_float/isac_tables_trained.c:

  - the LPC correlation window: one monotone cubic (PCHIP) curve through its
    given points and those of the fixed-point codec's Q15 window (that one is
    this window times 2^21), the free stretch at the start nudged so that the
    window sums to 1;
  - the pitch-gain reconstruction tables by their sine formula;
  - from the codec's own analysis of the training speech (band split, pitch
    analysis and quantised pitch gains from the C library, the lower band's
    masking analysis of isac_ref.py): the pitch-lag reconstruction means
    (cell centroids of the transformed lags; the given ones as given), the
    lower band's LAR means, its 18 x 18 within-sub-frame KLT (eigenvectors by
    rising variance, the strongest columns turned among themselves so that
    row 0 ends in the given value), the level counts of the 108 shape coefficients
    (0.1 .. 99.9 % ranges fitted to 578 levels, the first nine single), the
    shape and gain levels (cell centroids);
  - every CDF of those fields from the symbol counts, add-one smoothed,
    strictly increasing from 0 to 65535, bisection tables padded with 65535.
    The lower band's fields counted here do not depend on the distributions
    they are coded with, so one counting pass is final;
  - the lower band's gains counted again through the wideband encoder at
    10-32 kbit/s (its byte limit may rescale them): their bits under the
    trained distributions and under their own counts' differ by 0.4 %, under
    the 0.5 % that would replace them;
  - the upper band's shape and gain distributions from the super-wideband
    encoder's own packets (the codec interface at 38-56 kbit/s, 12 and 16 kHz
    bandwidth), counted again until the bits move by less than 0.5 %.

Corpus and seed are the ZUBE training's (speech_codecs/zube/tools): en_male
and seeded synthesised speech, clean and in noise; en_female and de_male
never train. A rerun with the same seed, tools and C sources writes the same
file. Intermediate files go to --work (never committed):

    /usr/bin/python3 modules/audio_coding/codecs/tools/train_isac_tables.py \\
        --work build-tables --seed 1
"""

import argparse
import ctypes
import hashlib
import math
import os
import pickle
import subprocess
import sys

import numpy as np
import scipy.interpolate

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..', '..'))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, 'speech_codecs', 'zube', 'tools'))
import isac_ref  # noqa: E402  the masking analysis
import train_tables as zube  # noqa: E402  corpus, CDFs from counts

C_DIR = os.path.join(ROOT, 'modules', 'audio_coding', 'codecs', 'isac_float')
OUT = os.path.join(C_DIR, 'isac_tables_trained.c')

# ---------------------------------------------------------------- fixed values

WINDOW_POINTS = {0: 0.0, 1: 1e-08, 50: 0.00023946, 100: 0.00195799, 150: 0.00600973,
                 201: 0.00949294, 255: 0.00015881}
WINDOW_Q15_HEAD = [0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 5, 6, 8, 10, 12, 14]
WINDOW_Q15_TAIL = [9583, 8998, 8399, 7787, 7162, 6527, 5883, 5231, 4576, 3919, 3265, 2620, 1990,
                   1386, 825, 333]

PITCH_T = [[-0.5, -0.5, -0.5, -0.5],
           [0.67082039, 0.2236068, -0.2236068, -0.67082039],
           [0.5, -0.5, -0.5, 0.5],
           [0.2236068, -0.67082039, 0.67082039, -0.2236068]]
GAIN_LOWER = [-7, -2, -1]
# Lag classes: lower and upper index limits of the four transformed lags, step.
LAG_CLASSES = {
    'Lo': ([-140, -9, 0, -4], [-20, 9, 0, 4], 2.0, 128),
    'Mid': ([-280, -17, 0, -9], [-40, 17, 0, 9], 1.0, 256),
    'Hi': ([-552, -34, 0, -16], [-80, 32, 0, 17], 0.5, 512),
}
MEAN_LAG2_LO_HEAD = [-17.2138507, -15.82678944, -14.07123081]
MEAN_LAG2_LO_TAIL = [15.74855713, 17.10976611]
MEAN_LAG4_LO = [-7.76246496, -5.9208398, -3.94095226, -1.89502305, 0.03724681, 1.93054221,
                3.96443467, 5.91726366, 7.78434291]

# The given transforms and ranges of the lower band, shared with the reference.
LPC_MEANS_GAIN = isac_ref.LPC_MEANS_GAIN
KLT_T1_GAIN = isac_ref.KLT_T1_GAIN
KLT_T2_GAIN = isac_ref.KLT_T2_GAIN
KLT_T2_SHAPE = isac_ref.KLT_T2_SHAPE
QUANT_MIN_GAIN = isac_ref.QUANT_MIN_GAIN
MAX_IND_GAIN = isac_ref.MAX_IND_GAIN
OFFSET_GAIN = isac_ref.OFFSET_GAIN
T1_ROW0_END = 0.98889721
SHAPE_FIRST = -0.91232981, 0.26258634, -0.33716701
SHAPE_LEVELS = 578
SHAPE_SINGLE = 9
SCALE_LO = float(np.float32(2.1))
SCALE_HI = float(np.float32(0.45))
UB12_LEVELS = [13, 15, 19, 27, 19, 24, 32, 48]
UB16_LEVELS = [13, 15, 17, 29, 15, 16, 20, 35, 20, 20, 27, 54, 25, 27, 33, 70]
UB_GAIN_LEVELS = [17, 20, 25, 45, 77, 170]

# Bottlenecks the training frames are analysed at (the gains follow the
# rate's signal-to-noise target).
RATES = list(range(10000, 56001, 2000))


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- window

def lpc_corr_window():
    pts = dict(WINDOW_POINTS)
    for i, v in enumerate(WINDOW_Q15_HEAD):
        pts.setdefault(i, v / 2.0 ** 21)
    for i, v in enumerate(WINDOW_Q15_TAIL):
        pts.setdefault(240 + i, v / 2.0 ** 21)
    xs = sorted(pts)
    curve = scipy.interpolate.PchipInterpolator(xs, [pts[x] for x in xs])
    w = curve(np.arange(256))
    for x in xs:
        w[x] = pts[x]
    # The stretch between the fixed head and index 150 is free: a bump that
    # vanishes at the fixed points there takes up what the sum misses.
    bump = np.zeros(256)
    anchors = [x for x in xs if 15 <= x <= 150]
    for a, b in zip(anchors, anchors[1:]):
        i = np.arange(a + 1, b)
        bump[i] = w[i] * np.sin(np.pi * (i - a) / (b - a))
    w = w + bump * (1.0 - w.sum()) / bump.sum()
    for x in xs:
        w[x] = pts[x]
    # Make the sum exact in doubles on the largest free entry of the stretch.
    k = int(np.argmax(bump))
    w[k] += 1.0 - math.fsum(w)
    assert abs(math.fsum(w) - 1.0) < 1e-15, math.fsum(w)
    assert int(np.argmax(w)) == 201 and np.all(w >= 0)
    return [float(v) for v in w]


# ---------------------------------------------------------------- pitch gains

def pitch_gain_tables():
    """round(4096 sin(sum_k T[k][m] (i_k + lower_k) / 8)) for the 144 combined
    indices 18 i0 + 3 i1 + i2."""
    tabs = [[0] * 144 for _ in range(4)]
    for i0 in range(8):
        for i1 in range(6):
            for i2 in range(3):
                c = [(i0 + GAIN_LOWER[0]) / 8.0, (i1 + GAIN_LOWER[1]) / 8.0,
                     (i2 + GAIN_LOWER[2]) / 8.0]
                for m in range(4):
                    s = sum(PITCH_T[k][m] * c[k] for k in range(3))
                    tabs[m][18 * i0 + 3 * i1 + i2] = int(round(4096 * math.sin(s)))
    assert tabs[0][:3] == [843, 1092, 1336]
    return tabs


# ---------------------------------------------------------------- C analysis

DRIVER = r'''
#include <string.h>
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/isac_float/isac_analysis.h"
typedef struct TrainState {
  PreFilterBankState pre;
  PitchAnalysisState pitch;
  IsacBitstream stream;
} TrainState;
size_t train_state_size(void) { return sizeof(TrainState); }
void train_init(TrainState* s) {
  memset(s, 0, sizeof(*s));
  TavixRtcIsac_InitPreFilterbank(&s->pre);
  TavixRtcIsac_InitPitchAnalysis(&s->pitch);
}
/* One 30 ms frame as the lower-band encoder analyses it: the pre-filtered
 * look-ahead low band (264), the high band (240), the unquantised lags and the
 * quantised Q12 gains with their combined index. */
void train_frame(TrainState* s, const float* in, double* lo264, double* hi240, double* lags,
                 int16_t* gains_q12, int* gain_index) {
  float lp[240], hp[240];
  double lp_la[240];
  double gains[4];
  IsacPitchIndices saved;
  TavixRtcIsac_SplitAndFilterFloat(in, lp, hp, lp_la, hi240, &s->pre);
  TavixRtcIsac_PitchAnalysis(lp_la, lo264, &s->pitch, lags, gains);
  for (int k = 0; k < 4; ++k) gains_q12[k] = (int16_t)(gains[k] * 4096.0);
  TavixRtcIsac_ResetBitstream(&s->stream);
  TavixRtcIsac_EncodePitchGain(gains_q12, &s->stream, &saved);
  *gain_index = saved.gain_index;
}
/* The super-wideband encoder through the codec interface, 48 kHz in, for the
 * upper band's counts. */
size_t count_state_size(void) { return sizeof(IsacInstance); }
int count_init(void* memory) {
  IsacInstance* inst = NULL;
  if (TavixRtcIsac_Assign(&inst, memory) != 0) return -1;
  if (TavixRtcIsac_SetEncSampRate(inst, 48000) != 0) return -1;
  return TavixRtcIsac_EncoderInit(inst, 1);
}
/* A wideband encoder, 16 kHz in, for the lower band's gain counts. */
int count_init_wideband(void* memory) {
  IsacInstance* inst = NULL;
  if (TavixRtcIsac_Assign(&inst, memory) != 0) return -1;
  return TavixRtcIsac_EncoderInit(inst, 1);
}
/* One 30 ms packet (480 samples) at a rate: 0 with its 12 gain indices, or
 * -1 on an error. */
int count_packet_wideband(IsacInstance* inst, const int16_t* in, int rate, int* gain) {
  if (TavixRtcIsac_Control(inst, rate, 30) != 0) return -1;
  uint8_t out[kIsacMaxEncodedBytes];
  int n = 0;
  for (int b = 0; b < 3; ++b) {
    n = TavixRtcIsac_Encode(inst, in + 160 * b, out);
    if (n < 0) return -1;
  }
  if (n == 0) return -1;
  memcpy(gain, inst->lb_enc.saved.lpc_gain_index, 12 * sizeof(int));
  return 0;
}
/* One 30 ms packet (1440 samples) at a total rate. Returns the bandwidth of
 * an upper band the packet carries (0 without one, -1 on an error) with its
 * shape and gain indices. */
int count_packet(IsacInstance* inst, const int16_t* in, int rate, int* shape, int* gain) {
  if (TavixRtcIsac_Control(inst, rate, 30) != 0) return -1;
  uint8_t out[kIsacMaxEncodedBytes];
  int n = 0;
  for (int b = 0; b < 3; ++b) {
    n = TavixRtcIsac_Encode(inst, in + 480 * b, out);
    if (n < 0) return -1;
  }
  const int lower = (int)inst->lb_enc.stream.stream_index;
  if (n < lower + 5 || out[lower] <= 5) return 0;
  memcpy(shape, inst->ub_enc.saved.lpc_shape_index, sizeof(inst->ub_enc.saved.lpc_shape_index));
  memcpy(gain, inst->ub_enc.saved.lpc_gain_index, sizeof(inst->ub_enc.saved.lpc_gain_index));
  return inst->bandwidth_khz;
}
'''

SPL_DIR = os.path.join(ROOT, 'common_audio', 'signal_processing')


def c_sources():
    """The codec's sources without the file being trained, and the signal
    processing kernels they call."""
    own = sorted(os.path.join(C_DIR, f) for f in os.listdir(C_DIR)
                 if f.endswith('.c') and f != 'isac_tables_trained.c')
    return own + sorted(os.path.join(SPL_DIR, f) for f in os.listdir(SPL_DIR) if f.endswith('.c'))


def build_library(work, tables=None):
    """The codec of the tree linked with `tables` (by default a stand-in: the
    analysis reads no trained table, the stand-in keeps the link whole)."""
    text = render_c(tables if tables is not None else standin_tables(), 'tables under training')
    h = hashlib.sha256(DRIVER.encode() + text.encode())
    for p in c_sources() + [os.path.join(C_DIR, 'isac.h'), os.path.join(C_DIR, 'isac_analysis.h')]:
        with open(p, 'rb') as f:
            h.update(f.read())
    digest = h.hexdigest()[:16]
    lib = os.path.join(work, 'isac_train_%s.so' % digest)
    if not os.path.exists(lib):
        drv = os.path.join(work, 'isac_train_driver.c')
        with open(drv, 'w') as f:
            f.write(DRIVER)
        path = os.path.join(work, 'isac_train_tables_%s.c' % digest)
        with open(path, 'w') as f:
            f.write(text)
        cc = os.environ.get('CC', 'cc')
        subprocess.run([cc, '-O2', '-std=c11', '-shared', '-fPIC', '-I', ROOT, drv, path] +
                       c_sources() + ['-o', lib, '-lm', '-lpthread'], check=True)
    return ctypes.CDLL(lib), digest


def analyse(work, seed, seconds):
    lib, digest = build_library(work)
    with open(os.path.abspath(__file__), 'rb') as f:
        mine = hashlib.sha256(f.read() + open(isac_ref.__file__, 'rb').read()).hexdigest()[:16]
    cache = os.path.join(work, 'isac_analysis_%d_%s_%s.pickle' % (seed, digest, mine))
    if os.path.exists(cache):
        with open(cache, 'rb') as f:
            return pickle.load(f)
    corpus = zube.build_corpus(work, np.random.default_rng([seed, 1]), seconds_target=seconds)
    x16 = np.round(zube.resample(corpus, 48000, 16000))
    x16 = np.clip(x16, -32768, 32767).astype(np.float32)
    rng = np.random.default_rng([seed, 55])
    window = np.array(lpc_corr_window())
    state = ctypes.create_string_buffer(lib.train_state_size())
    lib.train_init(state)
    masking = isac_ref.MaskingLb(window)
    dp = ctypes.POINTER(ctypes.c_double)
    lo264 = (ctypes.c_double * 264)()
    hi240 = (ctypes.c_double * 240)()
    lags = (ctypes.c_double * 4)()
    gq12 = (ctypes.c_int16 * 4)()
    gidx = ctypes.c_int()
    frames = len(x16) // 480
    out = {'lars': np.zeros((frames, 6, 20)), 'lags': np.zeros((frames, 4)),
           'gains_q12': np.zeros((frames, 4), dtype=np.int64), 'gain_index': np.zeros(frames, dtype=np.int64)}
    for n in range(frames):
        frame = np.ascontiguousarray(x16[480 * n:480 * (n + 1)])
        lib.train_frame(state, frame.ctypes.data_as(ctypes.POINTER(ctypes.c_float)),
                        ctypes.cast(lo264, dp), ctypes.cast(hi240, dp), ctypes.cast(lags, dp), gq12,
                        ctypes.byref(gidx))
        rate = RATES[int(rng.integers(0, len(RATES)))]
        s2nr = -23.0 + 0.48 * rate / 1000.0
        lo, hi = masking.analyse(np.array(lo264[:]), np.array(hi240[:]), s2nr, list(gq12))
        out['lars'][n] = isac_ref.poly2lar_lb(lo, hi)
        out['lags'][n] = lags[:]
        out['gains_q12'][n] = gq12[:]
        out['gain_index'][n] = gidx.value
        if n % 5000 == 0:
            log('analysis: frame %d of %d' % (n, frames))
    with open(cache, 'wb') as f:
        pickle.dump(out, f)
    return out


# ---------------------------------------------------------------- training

def cdf_counts(counts):
    return zube.cdf_from_counts(counts)


def padded(cdf, size):
    assert len(cdf) <= size
    return cdf + [65535] * (size - len(cdf))


def median_start(cdf):
    return zube.median_index(cdf)


def train_pitch(a, t):
    t['pitch_gain_cdf'] = padded(cdf_counts(np.bincount(a['gain_index'], minlength=144)[:144]), 256)
    sums = a['gains_q12'].sum(axis=1)
    cls = np.where(sums < 3277, 0, np.where(sums < 6554, 1, 2))
    T = np.array(PITCH_T)
    v = a['lags'] @ T.T
    for c, name in enumerate(('Lo', 'Mid', 'Hi')):
        lower, upper, step, first = LAG_CLASSES[name]
        vv = v[cls == c]
        idx = [np.clip(np.round(vv[:, k] / step).astype(np.int64), lower[k], upper[k]) - lower[k]
               for k in range(4)]
        for k in range(4):
            n = upper[k] - lower[k] + 1
            cdf = cdf_counts(np.bincount(idx[k], minlength=n))
            t['lag_cdf%d_%s' % (k + 1, name)] = padded(cdf, first) if k == 0 else cdf
        for k in (1, 3):
            n = upper[k] - lower[k] + 1
            means = []
            for i in range(n):
                cell = vv[idx[k] == i, k]
                means.append(float(cell.mean()) if len(cell) else (i + lower[k]) * step)
            t['mean_lag%d_%s' % (k + 1, name)] = means
        t['mean_lag3_%s' % name] = [0.0]
    m = t['mean_lag2_Lo']
    m[:3] = MEAN_LAG2_LO_HEAD
    m[-2:] = MEAN_LAG2_LO_TAIL
    t['mean_lag4_Lo'] = list(MEAN_LAG4_LO)
    log('pitch: %d Lo, %d Mid, %d Hi frames' % tuple(int((cls == c).sum()) for c in range(3)))


def klt_t1(s):
    """Eigenvectors of the pooled 18-value covariance by rising variance; the
    strongest columns turned among themselves so that row 0 ends in the given
    value: the last two when row 0 reaches that far within their plane,
    otherwise the fewest last columns that do (our speech needs three)."""
    cov = s.T @ s / len(s)
    val, vec = np.linalg.eigh(cov)
    order = np.argsort(val, kind='stable')
    vec = vec[:, order]
    for k in range(18):
        j = int(np.argmax(np.abs(vec[:, k])))
        if vec[j, k] < 0:
            vec[:, k] = -vec[:, k]
    m = 2
    while np.linalg.norm(vec[0, 18 - m:]) < T1_ROW0_END:
        m += 1
    B = vec[:, 18 - m:]          # the columns turned, weakest first
    p = B[0, :].copy()           # their row-0 entries
    ph = p / np.linalg.norm(p)
    e = np.zeros(m)
    e[-1] = 1.0                  # the strongest column as it was
    w = e - np.dot(e, ph) * ph   # its part across row 0's direction
    w /= np.linalg.norm(w)
    alpha = T1_ROW0_END / np.linalg.norm(p)
    q = alpha * ph + math.sqrt(1.0 - alpha * alpha) * w
    # The others: Gram-Schmidt of the original columns against q, in order.
    basis = []
    for i in range(m - 1):
        x = e * 0
        x[i] = 1.0
        x = x - np.dot(x, q) * q
        for b in basis:
            x = x - np.dot(x, b) * b
        basis.append(x / np.linalg.norm(x))
    basis.append(q)
    vec[:, 18 - m:] = B @ np.array(basis).T
    assert abs(vec[0, 17] - T1_ROW0_END) < 1e-12
    vec[0, 17] = T1_ROW0_END
    assert np.allclose(vec.T @ vec, np.eye(18), atol=1e-12)
    log('klt: last %d columns turned' % m)
    return vec


def fit_levels(u, total, single):
    """Per coefficient (QuantMin, MaxInd): 0.1..99.9 % ranges, widened or narrowed
    at the end whose cell holds the most or fewest values until the counts
    sum to `total`, the first `single` with one level."""
    n = u.shape[1]
    lo = np.round(np.percentile(u, 0.1, axis=0)).astype(np.int64)
    hi = np.round(np.percentile(u, 99.9, axis=0)).astype(np.int64)
    lo[:single] = 0
    hi[:single] = 0
    r = np.round(u).astype(np.int64)

    def count(k, v):
        return int(np.sum(r[:, k] == v))

    while int(np.sum(hi - lo + 1)) != total:
        if int(np.sum(hi - lo + 1)) < total:
            # Widen where most values fall outside.
            best = None
            for k in range(single, n):
                for side, v in ((0, lo[k] - 1), (1, hi[k] + 1)):
                    out = int(np.sum(r[:, k] < lo[k])) if side == 0 else int(np.sum(r[:, k] > hi[k]))
                    key = (out, -k, -side)
                    if best is None or key > best[0]:
                        best = (key, k, side)
            _, k, side = best
            if side == 0:
                lo[k] -= 1
            else:
                hi[k] += 1
        else:
            best = None
            for k in range(single, n):
                if hi[k] == lo[k]:
                    continue
                for side, v in ((0, lo[k]), (1, hi[k])):
                    key = (count(k, v), k, side)
                    if best is None or key < best[0]:
                        best = (key, k, side)
            _, k, side = best
            if side == 0:
                lo[k] += 1
            else:
                hi[k] -= 1
    return [int(-v) for v in lo], [int(v) for v in hi - lo]


def centroids(u, qmin, maxind):
    levels, idx = [], np.zeros(u.shape, dtype=np.int64)
    for k in range(u.shape[1]):
        i = np.clip(np.round(u[:, k]).astype(np.int64) + qmin[k], 0, maxind[k])
        idx[:, k] = i
        for j in range(maxind[k] + 1):
            cell = u[i == j, k]
            levels.append(float(cell.mean()) if len(cell) else float(j - qmin[k]))
    return levels, idx


def two_d_klt(x, t1, t2):
    """x: (frames, 6, m) -> u (frames, 6 m) with u[18 j + k] of the coding."""
    t = x @ t1
    u = np.einsum('jn,fnk->fjk', t2, t)
    return u.reshape(len(x), -1)


def train_lpc(a, t):
    lars = a['lars']
    gains = lars[:, :, :2]
    shape = lars[:, :, 2:]
    means = shape.mean(axis=0)  # (6, 18)
    means.reshape(-1)[:3] = SHAPE_FIRST
    scale = np.array([SCALE_LO] * 12 + [SCALE_HI] * 6)
    s = (shape - means[None]) * scale[None, None]
    t1 = klt_t1(s.reshape(-1, 18))
    u = two_d_klt(s, t1, np.array(KLT_T2_SHAPE))
    qmin, maxind = fit_levels(u, SHAPE_LEVELS, SHAPE_SINGLE)
    levels, idx = centroids(u, qmin, maxind)
    t['means_shape'] = [float(v) for v in means.reshape(-1)]
    t['t1_shape'] = [[float(v) for v in row] for row in t1]
    t['qmin_shape'] = qmin
    t['maxind_shape'] = maxind
    t['offset_shape'] = [int(v) for v in np.concatenate([[0], np.cumsum(np.array(maxind) + 1)[:-1]])]
    t['levels_shape'] = levels
    cdfs = [cdf_counts(np.bincount(idx[:, k], minlength=maxind[k] + 1)) for k in range(108)]
    t['cdf_shape'] = cdfs
    t['init_shape'] = [median_start(c) for c in cdfs]
    # Gains: the given transforms and ranges, trained levels and counts.
    g = (np.log(np.maximum(gains, 1e-10)) - np.array(LPC_MEANS_GAIN).reshape(6, 2)[None]) * 4.0
    ug = two_d_klt(g, np.array(KLT_T1_GAIN), np.array(KLT_T2_GAIN))
    glev, gidx = centroids(ug, QUANT_MIN_GAIN, MAX_IND_GAIN)
    assert len(glev) == 392
    t['levels_gain'] = glev
    t['cdf_gain'] = [cdf_counts(np.bincount(gidx[:, k], minlength=MAX_IND_GAIN[k] + 1))
                     for k in range(12)]
    log('lpc: shape levels %d, mean shape bits %.1f, gain bits %.1f' % (
        len(levels), mean_bits(idx, cdfs), mean_bits(gidx, t['cdf_gain'])))


# Total rates of the super-wideband counting: each upper bandwidth's share.
SWB_RATES = list(range(38000, 56001, 2000))
SWB_SEGMENT = 100  # packets (3 s) at one rate: the upper band runs on between changes


def count_upper_band(work, corpus48, seed, t):
    """The upper band's shape and gain indices of every packet the
    super-wideband encoder (linked with the tables `t`) codes from the corpus,
    at rates drawn per segment."""
    lib, _ = build_library(work, t)
    state = ctypes.create_string_buffer(lib.count_state_size())
    assert lib.count_init(state) == 0
    pcm = np.ascontiguousarray(np.clip(np.round(corpus48), -32768, 32767).astype(np.int16))
    rng = np.random.default_rng([seed, 56])
    shape = (ctypes.c_int * 16)()
    gain = (ctypes.c_int * 12)()
    idx = {12: ([], []), 16: ([], [])}
    rate = SWB_RATES[0]
    ip = ctypes.POINTER(ctypes.c_int16)
    for n in range(len(pcm) // 1440):
        if n % SWB_SEGMENT == 0:
            rate = SWB_RATES[int(rng.integers(0, len(SWB_RATES)))]
        block = pcm[1440 * n:1440 * (n + 1)]
        bw = lib.count_packet(state, block.ctypes.data_as(ip), rate, shape, gain)
        assert bw >= 0, n
        if bw == 12:
            idx[12][0].append(shape[:8])
            idx[12][1].append(gain[:6])
        elif bw == 16:
            idx[16][0].append(shape[:16])
            idx[16][1].append(gain[:6])
            idx[16][1].append(gain[6:12])
    return {k: (np.array(a, dtype=np.int64), np.array(b, dtype=np.int64)) for k, (a, b) in idx.items()}


def check_lower_band_gains(work, corpus48, seed, t):
    """The lower band's gain indices as the wideband encoder (with the trained
    tables) codes them at 10000..32000 bit/s, where its byte limit may rescale
    the gains: when their bits under the trained distributions and under
    their own counts' differ by 0.5 %% or more, the counts' distributions
    replace the trained ones."""
    lib, _ = build_library(work, t)
    state = ctypes.create_string_buffer(lib.count_state_size())
    assert lib.count_init_wideband(state) == 0
    x16 = np.round(zube.resample(corpus48, 48000, 16000))
    pcm = np.ascontiguousarray(np.clip(x16, -32768, 32767).astype(np.int16))
    rng = np.random.default_rng([seed, 57])
    gain = (ctypes.c_int * 12)()
    rows = []
    rate = RATES[0]
    ip = ctypes.POINTER(ctypes.c_int16)
    for n in range(len(pcm) // 480):
        if n % SWB_SEGMENT == 0:
            rate = min(RATES[int(rng.integers(0, len(RATES)))], 32000)
        block = pcm[480 * n:480 * (n + 1)]
        assert lib.count_packet_wideband(state, block.ctypes.data_as(ip), rate, gain) == 0, n
        rows.append(gain[:])
    idx = np.array(rows, dtype=np.int64)
    trained = mean_bits(idx, t['cdf_gain'])
    recounted = [cdf_counts(np.bincount(idx[:, k], minlength=MAX_IND_GAIN[k] + 1)[:MAX_IND_GAIN[k] + 1])
                 for k in range(12)]
    own = mean_bits(idx, recounted)
    log('lower-band gains through the encoder: %.3f bits a frame under the trained distributions, '
        '%.3f under their own counts' % (trained, own))
    if abs(trained - own) >= 0.005 * own:
        t['cdf_gain'] = recounted
        log('lower-band gain distributions taken from the encoder counts')


def upper_band_bits(counted, t):
    s12, g12 = counted[12]
    s16, g16 = counted[16]
    gains = np.concatenate([g12, g16])
    return (mean_bits(s12, t['ub12']) * len(s12) + mean_bits(s16, t['ub16']) * len(s16) +
            mean_bits(gains, t['ub_gain']) * len(gains))


def train_upper_band(work, seed, seconds, t):
    """Distributions of the upper band's fields from the encoder's counts,
    counted again with the new distributions until the bits they cost move by
    less than 0.5 %% (the limiter makes the indices depend a little on them)."""
    corpus = zube.build_corpus(work, np.random.default_rng([seed, 1]), seconds_target=seconds)
    check_lower_band_gains(work, corpus, seed, t)
    before = None
    for attempt in range(6):
        counted = count_upper_band(work, corpus, seed, t)
        s12, g12 = counted[12]
        s16, g16 = counted[16]
        gains = np.concatenate([g12, g16])
        t['ub12'] = [cdf_counts(np.bincount(s12[:, k], minlength=n)[:n]) for k, n in enumerate(UB12_LEVELS)]
        t['ub16'] = [cdf_counts(np.bincount(s16[:, k], minlength=n)[:n]) for k, n in enumerate(UB16_LEVELS)]
        t['ub_gain'] = [cdf_counts(np.bincount(gains[:, k], minlength=n)[:n]) for k, n in enumerate(UB_GAIN_LEVELS)]
        bits = upper_band_bits(counted, t)
        log('upper band: %d frames at 12 kHz, %d at 16 kHz, %.0f bits (pass %d)' % (
            len(s12), len(s16), bits, attempt + 1))
        if before is not None and abs(bits - before) < 0.005 * before:
            return
        before = bits
    raise RuntimeError('upper-band distributions did not settle')


def mean_bits(idx, cdfs):
    bits = 0.0
    for k, c in enumerate(cdfs):
        p = np.diff(np.array(c, dtype=np.float64)) / 65535.0
        bits += float(np.mean(-np.log2(p[idx[:, k]])))
    return bits


def uniform(n):
    return [int(round(65535.0 * k / n)) for k in range(n + 1)]


def standin_tables():
    """Every table with uniform distributions and centre levels: what the
    analysis is built with, and the form the trained file takes."""
    t = {'window': lpc_corr_window(), 'pitch_gains': pitch_gain_tables(),
         'pitch_gain_cdf': padded(uniform(144), 256)}
    for name, (lower, upper, step, first) in LAG_CLASSES.items():
        for k in range(4):
            n = upper[k] - lower[k] + 1
            t['lag_cdf%d_%s' % (k + 1, name)] = padded(uniform(n), first) if k == 0 else uniform(n)
        for k in (1, 3):
            t['mean_lag%d_%s' % (k + 1, name)] = [(i + lower[k]) * step
                                                  for i in range(upper[k] - lower[k] + 1)]
        t['mean_lag3_%s' % name] = [0.0]
    t['means_shape'] = list(SHAPE_FIRST) + [0.0] * 105
    t['t1_shape'] = [[1.0 if i == j else 0.0 for j in range(18)] for i in range(18)]
    t['maxind_shape'] = [0] * 9 + [5] * 74 + [4] * 25
    t['qmin_shape'] = [m // 2 for m in t['maxind_shape']]
    t['offset_shape'] = [int(v) for v in np.concatenate([[0], np.cumsum(np.array(t['maxind_shape']) + 1)[:-1]])]
    t['levels_shape'] = [float(i - t['qmin_shape'][k]) for k in range(108)
                         for i in range(t['maxind_shape'][k] + 1)]
    t['cdf_shape'] = [uniform(m + 1) for m in t['maxind_shape']]
    t['init_shape'] = [median_start(c) for c in t['cdf_shape']]
    t['levels_gain'] = [float(i - QUANT_MIN_GAIN[k]) for k in range(12) for i in range(MAX_IND_GAIN[k] + 1)]
    t['cdf_gain'] = [uniform(m + 1) for m in MAX_IND_GAIN]
    t['ub12'] = [uniform(n) for n in UB12_LEVELS]
    t['ub16'] = [uniform(n) for n in UB16_LEVELS]
    t['ub_gain'] = [uniform(n) for n in UB_GAIN_LEVELS]
    return t


# ---------------------------------------------------------------- output

def fmt_int(values, per_line=12):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join(str(int(v)) for v in values[i:i + per_line]) + ',')
    return '\n'.join(lines)


def fmt_double(values, per_line=4):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join(repr(float(v)) for v in values[i:i + per_line]) + ',')
    return '\n'.join(lines)


def arr(kind, name, values, static=False):
    f = fmt_double if kind == 'double' else fmt_int
    return '%sconst %s %s[%d] = {\n%s\n};\n' % ('static ' if static else '', kind, name, len(values), f(values))


def ptr_table(name, prefix, tables):
    out = []
    for i, c in enumerate(tables):
        out.append(arr('uint16_t', '%s%d' % (prefix, i), c, static=True))
    out.append('const uint16_t* const %s[%d] = {\n%s\n};\n' % (
        name, len(tables), '\n'.join('    %s%d,' % (prefix, i) for i in range(len(tables)))))
    return ''.join(out)


def render_c(t, note):
    o = ['/*\n * Trained tables of the iSAC floating-point codec, written by\n'
         ' * modules/audio_coding/codecs/tools/train_isac_tables.py (%s).\n'
         ' * Do not edit: rerun the script.\n */\n' % note,
         '#include "modules/audio_coding/codecs/isac_float/isac_tables.h"\n\n',
         '/* Masking analysis correlation window. */\n',
         arr('double', 'TavixRtcIsac_kLpcCorrWindow', t['window']), '\n',
         '/* Pitch gains: 145 used entries, padded to the bisection size. */\n',
         arr('uint16_t', 'TavixRtcIsac_kQPitchGainCdf', t['pitch_gain_cdf'])]
    for m in range(4):
        o.append(arr('int16_t', 'TavixRtcIsac_kQMeanGain%dQ12' % (m + 1), t['pitch_gains'][m]))
    for name in ('Lo', 'Mid', 'Hi'):
        o.append('\n/* Pitch lags, class %s. */\n' % name)
        for k in range(4):
            o.append(arr('uint16_t', 'TavixRtcIsac_kQPitchLagCdf%d%s' % (k + 1, name),
                         t['lag_cdf%d_%s' % (k + 1, name)]))
        for k in (2, 3, 4):
            o.append(arr('double', 'TavixRtcIsac_kQMeanLag%d%s' % (k, name), t['mean_lag%d_%s' % (k, name)]))
    o.append('\n/* Lower-band LPC shape. */\n')
    o.append(arr('double', 'TavixRtcIsac_kLpcMeansShape', t['means_shape']))
    o.append('const double TavixRtcIsac_kKltT1Shape[18][18] = {\n%s\n};\n' % '\n'.join(
        '    {\n%s\n    },' % fmt_double(row).replace('    ', '        ', 1).replace('\n    ', '\n        ')
        for row in t['t1_shape']))
    o.append(arr('int16_t', 'TavixRtcIsac_kQKltQuantMinShape', t['qmin_shape']))
    o.append(arr('int16_t', 'TavixRtcIsac_kQKltMaxIndShape', t['maxind_shape']))
    o.append(arr('int16_t', 'TavixRtcIsac_kQKltOffsetShape', t['offset_shape']))
    o.append(arr('uint16_t', 'TavixRtcIsac_kQKltInitIndexShape', t['init_shape']))
    o.append(arr('double', 'TavixRtcIsac_kQKltLevelsShape', t['levels_shape']))
    o.append(ptr_table('TavixRtcIsac_kQKltCdfShape', 'kQKltCdfShape', t['cdf_shape']))
    o.append('\n/* Lower-band LPC gains. */\n')
    o.append(arr('double', 'TavixRtcIsac_kQKltLevelsGain', t['levels_gain']))
    o.append(ptr_table('TavixRtcIsac_kQKltCdfGain', 'kQKltCdfGain', t['cdf_gain']))
    o.append('\n/* Upper-band LPC shape and gains, from the super-wideband encoder. */\n')
    o.append(ptr_table('TavixRtcIsac_kLpcShapeCdfMatUb12', 'kLpcUb12Cdf', t['ub12']))
    o.append(ptr_table('TavixRtcIsac_kLpcShapeCdfMatUb16', 'kLpcUb16Cdf', t['ub16']))
    o.append(ptr_table('TavixRtcIsac_kLpcGainCdfMat', 'kLpcGainCdf', t['ub_gain']))
    return ''.join(o)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--work', default=os.path.join(ROOT, 'build-tables'))
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--seconds', type=float, default=600.0, help='clean corpus length')
    ap.add_argument('--out', default=OUT)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    t = standin_tables()
    a = analyse(args.work, args.seed, args.seconds)
    train_pitch(a, t)
    train_lpc(a, t)
    train_upper_band(args.work, args.seed, args.seconds, t)
    with open(args.out, 'w') as f:
        f.write(render_c(t, 'seed %d' % args.seed))


if __name__ == '__main__':
    main()
