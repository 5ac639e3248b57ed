/* The long-term predictor of the low half band: a fractional-delay comb
 * filter with a five-tap damper, lag and gain interpolated within each
 * sub-frame. */
#include <math.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modules/audio_coding/codecs/isac_float/isac_analysis.h"

enum { kSegments = 5, kSegmentSamples = 12, kTaps = 9, kFractions = 8 };
enum { kFrameWithLookahead = kIsacHalfFrameSamples + kIsacLookahead };

static const double kDamping[kIsacPitchDampOrder] = {-0.07, 0.25, 0.64, 0.25, -0.07};

static const double kInterpolation[kFractions][kTaps] = {
    {-0.02239172458614, 0.06653315052934, -0.16515880017569, 0.60701333734125, 0.64671399919202,
     -0.20249000396417, 0.09926548334755, -0.04765933793109, 0.01754159521746},
    {-0.01985640750434, 0.05816126837866, -0.13991265473714, 0.44560418147643, 0.79117042386876,
     -0.20266133815188, 0.09585268418555, -0.04533310458084, 0.01654127246314},
    {-0.01463300534216, 0.0422988847506, -0.09897034715253, 0.28284326017787, 0.90385267956632,
     -0.16976950138649, 0.07704272393639, -0.03584218578311, 0.01295781500709},
    {-0.00764851320885, 0.02184035544377, -0.04985561057281, 0.13083306574393, 0.97545011664662,
     -0.10177807997561, 0.04400901776474, -0.02010737175166, 0.00719783432422},
    {-0.0, 0.0, -1e-14, 1e-14, 0.99999999999999, 1e-14, -1e-14, 0.0, -0.0},
    {0.00719783432422, -0.02010737175166, 0.04400901776474, -0.10177807997562, 0.97545011664663,
     0.13083306574393, -0.0498556105728, 0.02184035544377, -0.00764851320885},
    {0.0129578150071, -0.03584218578312, 0.0770427239364, -0.1697695013865, 0.90385267956634,
     0.28284326017785, -0.09897034715252, 0.04229888475059, -0.01463300534216},
    {0.01654127246315, -0.04533310458085, 0.09585268418557, -0.2026613381519, 0.79117042386878,
     0.4456041814764, -0.13991265473712, 0.05816126837865, -0.01985640750433}};

typedef enum { kPre, kPost, kPreLookahead, kPreGains } FilterMode;

/* Working state of one frame. */
typedef struct {
  /* History, the frame, and room for the taps of a delay below one tap
   * span, which read ahead of the written samples. */
  double buffer[kIsacPitchBufferSize + kFrameWithLookahead + kTaps];
  double damper[kIsacPitchDampOrder];
  int offset;        /* whole part of the delay */
  const double* row; /* fractional interpolation */
  double gain;
  /* Gain-derivative mode. */
  int derivatives;
  double multiplier[kIsacPitchSubframes];
  double derivative_damper[kIsacPitchSubframes][kIsacPitchDampOrder];
} FrameWork;

/* Delay taps for a lag. A fraction that rounds to 8/8 is the next whole
 * sample: row 0 with the offset one smaller gives the same delay. */
static void SetDelay(FrameWork* w, double lag) {
  const double offset = nearbyint(lag + 1.5 + 0.5);
  const double fraction = offset - (lag + 1.5);
  int row = (int)nearbyint(kFractions * fraction - 0.5);
  int whole = (int)offset;
  if (row >= kFractions) {
    row = 0;
    whole -= 1;
  }
  if (row < 0) row = 0;
  /* Lags outside the analysis range (20-140) must not reach outside the
   * buffer. */
  if (whole < 0) whole = 0;
  if (whole > kIsacPitchBufferSize) whole = kIsacPitchBufferSize;
  w->offset = whole;
  w->row = kInterpolation[row];
}

/* One sample of the filter: the delayed sample interpolated from |x| by
 * |row| (returned), the damper's history d0..d4 shifted and its output
 * subtracted from in[n], in[n] + out[n] written to written[n]. */
static inline double FilterSample(const double* x, const double* row, double gain, double* d0, double* d1,
                                  double* d2, double* d3, double* d4, const double* in, double* out,
                                  double* written, int n) {
  double v = 0.0;
  for (int t = 0; t < kTaps; t++) v += x[t] * row[t];
  *d4 = *d3;
  *d3 = *d2;
  *d2 = *d1;
  *d1 = *d0;
  *d0 = gain * v;
  double y = 0.0;
  y += *d0 * kDamping[0];
  y += *d1 * kDamping[1];
  y += *d2 * kDamping[2];
  y += *d3 * kDamping[3];
  y += *d4 * kDamping[4];
  out[n] = in[n] - y;
  written[n] = in[n] + out[n];
  return v;
}

/* The segment's own path: the damper's history and the delay in locals, so
 * the per-sample shift stays in registers. With SSE2 and a delay of at least
 * ten samples (no sample of a pair reads the other's output), two samples
 * run side by side, each lane with the sums of FilterSample in its order.
 * Each sample's interpolated delayed value goes to |v| when it is given. */
static void FilterSegmentPlain(FrameWork* w, const double* in, double* out, int start, int count,
                               double* v) {
  const double* row = w->row;
  const double gain = w->gain;
  double* buffer = w->buffer + kIsacPitchBufferSize - w->offset;
  double* written = w->buffer + kIsacPitchBufferSize;
  int n = start;
#if defined(__SSE2__)
  if (w->offset >= 10 && count % 2 == 0) {
    /* p1 holds g v of samples n - 2 and n - 1, p2 of n - 4 and n - 3, p3 of
     * n - 6 and n - 5 (its upper lane alone is kept). */
    __m128d p1 = _mm_set_pd(w->damper[0], w->damper[1]);
    __m128d p2 = _mm_set_pd(w->damper[2], w->damper[3]);
    __m128d p3 = _mm_set_pd(w->damper[4], 0.0);
    const __m128d g = _mm_set1_pd(gain);
    for (; n < start + count; n += 2) {
      const double* x = buffer + n;
      __m128d vv = _mm_setzero_pd();
      for (int t = 0; t < kTaps; t++) vv = _mm_add_pd(vv, _mm_mul_pd(_mm_loadu_pd(x + t), _mm_set1_pd(row[t])));
      const __m128d d = _mm_mul_pd(g, vv);
      __m128d y = _mm_setzero_pd();
      y = _mm_add_pd(y, _mm_mul_pd(d, _mm_set1_pd(kDamping[0])));
      y = _mm_add_pd(y, _mm_mul_pd(_mm_shuffle_pd(p1, d, 1), _mm_set1_pd(kDamping[1])));
      y = _mm_add_pd(y, _mm_mul_pd(p1, _mm_set1_pd(kDamping[2])));
      y = _mm_add_pd(y, _mm_mul_pd(_mm_shuffle_pd(p2, p1, 1), _mm_set1_pd(kDamping[3])));
      y = _mm_add_pd(y, _mm_mul_pd(p2, _mm_set1_pd(kDamping[4])));
      const __m128d i = _mm_loadu_pd(in + n);
      const __m128d o = _mm_sub_pd(i, y);
      _mm_storeu_pd(out + n, o);
      _mm_storeu_pd(written + n, _mm_add_pd(i, o));
      if (v) _mm_storeu_pd(v + (n - start), vv);
      p3 = p2;
      p2 = p1;
      p1 = d;
    }
    _mm_storeh_pd(&w->damper[0], p1);
    _mm_storel_pd(&w->damper[1], p1);
    _mm_storeh_pd(&w->damper[2], p2);
    _mm_storel_pd(&w->damper[3], p2);
    _mm_storeh_pd(&w->damper[4], p3);
    return;
  }
#endif
  double d0 = w->damper[0], d1 = w->damper[1], d2 = w->damper[2], d3 = w->damper[3], d4 = w->damper[4];
  for (; n < start + count; n++) {
    const double value = FilterSample(buffer + n, row, gain, &d0, &d1, &d2, &d3, &d4, in, out, written, n);
    if (v) v[n - start] = value;
  }
  w->damper[0] = d0;
  w->damper[1] = d1;
  w->damper[2] = d2;
  w->damper[3] = d3;
  w->damper[4] = d4;
}

#if defined(__SSE2__)
/* The gain-derivative segment with the four derivative signals side by side:
 * |lanes| holds sample n's derivatives j = 0..3 together, lanes j and j + 1
 * in one register, each lane with the same sums in the same order as one
 * signal at a time. A derivative past the current sub-frame is never written
 * and stays zero: its lane is masked to +0 (its damper history is all zero
 * too). */
typedef double DerivativeLanes[kFrameWithLookahead][kIsacPitchSubframes];

static void FilterSegmentDerivatives(FrameWork* w, const double* in, double* out, DerivativeLanes lanes,
                                     int start, int count, int subframe) {
  const __m128d all = _mm_castsi128_pd(_mm_set1_epi32(-1));
  const __m128d none = _mm_setzero_pd();
  const __m128d live01 = _mm_unpacklo_pd(all, subframe >= 1 ? all : none);
  const __m128d live23 = _mm_unpacklo_pd(subframe >= 2 ? all : none, subframe >= 3 ? all : none);
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d multiplier01 = _mm_loadu_pd(w->multiplier);
  const __m128d multiplier23 = _mm_loadu_pd(w->multiplier + 2);
  const __m128d gain = _mm_set1_pd(w->gain);
  __m128d dd01[kIsacPitchDampOrder], dd23[kIsacPitchDampOrder];
  for (int i = 0; i < kIsacPitchDampOrder; i++) {
    dd01[i] = _mm_set_pd(w->derivative_damper[1][i], w->derivative_damper[0][i]);
    dd23[i] = _mm_set_pd(w->derivative_damper[3][i], w->derivative_damper[2][i]);
  }
  /* The filter's own path first: the derivatives read only its delayed
   * values. */
  double vs[kFrameWithLookahead];
  FilterSegmentPlain(w, in, out, start, count, vs);
  const double* row = w->row;
  const int offset = w->offset;
  for (int n = start; n < start + count; n++) {
    const double v = vs[n - start];
    for (int i = kIsacPitchDampOrder - 1; i > 0; i--) {
      dd01[i] = dd01[i - 1];
      dd23[i] = dd23[i - 1];
    }
    __m128d sum01 = _mm_setzero_pd(), sum23 = _mm_setzero_pd();
    const int lowest = offset - n > 0 ? offset - n : 0;
    for (int t = kTaps - 1; t >= lowest; t--) {
      const int index = n - offset + t;
      if (index < kFrameWithLookahead) {
        const __m128d r = _mm_set1_pd(row[t]);
        sum01 = _mm_add_pd(sum01, _mm_mul_pd(_mm_load_pd(&lanes[index][0]), r));
        sum23 = _mm_add_pd(sum23, _mm_mul_pd(_mm_load_pd(&lanes[index][2]), r));
      }
    }
    const __m128d vv = _mm_set1_pd(v);
    dd01[0] = _mm_and_pd(live01, _mm_add_pd(_mm_mul_pd(multiplier01, vv), _mm_mul_pd(gain, sum01)));
    dd23[0] = _mm_and_pd(live23, _mm_add_pd(_mm_mul_pd(multiplier23, vv), _mm_mul_pd(gain, sum23)));
    __m128d d01 = _mm_setzero_pd(), d23 = _mm_setzero_pd();
    for (int i = 0; i < kIsacPitchDampOrder; i++) {
      const __m128d k = _mm_set1_pd(kDamping[i]);
      d01 = _mm_add_pd(d01, _mm_mul_pd(dd01[i], k));
      d23 = _mm_add_pd(d23, _mm_mul_pd(dd23[i], k));
    }
    _mm_store_pd(&lanes[n][0], _mm_and_pd(live01, _mm_xor_pd(d01, sign)));
    _mm_store_pd(&lanes[n][2], _mm_and_pd(live23, _mm_xor_pd(d23, sign)));
  }
  for (int i = 0; i < kIsacPitchDampOrder; i++) {
    _mm_storel_pd(&w->derivative_damper[0][i], dd01[i]);
    _mm_storeh_pd(&w->derivative_damper[1][i], dd01[i]);
    _mm_storel_pd(&w->derivative_damper[2][i], dd23[i]);
    _mm_storeh_pd(&w->derivative_damper[3][i], dd23[i]);
  }
}
#endif

static void FilterSegment(FrameWork* w, const double* in, double* out,
                          double (*derivatives)[kFrameWithLookahead], int start, int count,
                          int subframe) {
  if (!w->derivatives) {
    FilterSegmentPlain(w, in, out, start, count, NULL);
    return;
  }
  for (int n = start; n < start + count; n++) {
    const int p = kIsacPitchBufferSize + n;
    for (int i = kIsacPitchDampOrder - 1; i > 0; i--) w->damper[i] = w->damper[i - 1];
    double v = 0.0;
    for (int t = 0; t < kTaps; t++) v += w->buffer[p - w->offset + t] * w->row[t];
    w->damper[0] = w->gain * v;
    double y = 0.0;
    for (int i = 0; i < kIsacPitchDampOrder; i++) y += w->damper[i] * kDamping[i];
    out[n] = in[n] - y;
    w->buffer[p] = in[n] + out[n];

    if (!w->derivatives) continue;
    for (int j = 0; j < kIsacPitchSubframes; j++) {
      double* dd = w->derivative_damper[j];
      for (int i = kIsacPitchDampOrder - 1; i > 0; i--) dd[i] = dd[i - 1];
    }
    for (int j = 0; j <= subframe; j++) {
      double sum = 0.0;
      const int lowest = w->offset - n > 0 ? w->offset - n : 0;
      for (int t = kTaps - 1; t >= lowest; t--) {
        const int index = n - w->offset + t;
        if (index < kFrameWithLookahead) sum += derivatives[j][index] * w->row[t];
      }
      w->derivative_damper[j][0] = w->multiplier[j] * v + w->gain * sum;
      double d = 0.0;
      for (int i = 0; i < kIsacPitchDampOrder; i++) d += w->derivative_damper[j][i] * kDamping[i];
      derivatives[j][n] = -d;
    }
  }
}

/* One segment of the frame, through the side-by-side derivatives when there
 * are any. */
static void RunSegment(FrameWork* w, const double* in, double* out,
                       double (*derivatives)[kFrameWithLookahead], void* lanes, int start, int count,
                       int subframe) {
#if defined(__SSE2__)
  if (w->derivatives) {
    FilterSegmentDerivatives(w, in, out, (double(*)[kIsacPitchSubframes])lanes, start, count, subframe);
    return;
  }
#else
  (void)lanes;
#endif
  FilterSegment(w, in, out, derivatives, start, count, subframe);
}

static void FilterFrame(const double* in, PitchFilterState* state, const double* lags,
                        const double* gains, FilterMode mode, double* out,
                        double (*derivatives)[kFrameWithLookahead]) {
#if defined(__SSE2__)
  /* The derivatives sample by sample, the four signals side by side. */
  _Alignas(16) DerivativeLanes lanes_storage;
  void* lanes = lanes_storage;
  if (mode == kPreGains) memset(lanes_storage, 0, sizeof(lanes_storage));
#else
  void* lanes = NULL;
#endif
  FrameWork w;
  memset(&w, 0, sizeof(w)); /* the buffer past the written samples reads as 0 */
  memcpy(w.buffer, state->history, sizeof(state->history));
  memcpy(w.damper, state->damper_state, sizeof(w.damper));
  w.derivatives = mode == kPreGains;
#if !defined(__SSE2__)
  /* (With SSE2 every derivative sample is copied from the lanes at the end.) */
  if (w.derivatives)
    memset(derivatives, 0, sizeof(double) * kIsacPitchSubframes * kFrameWithLookahead);
#endif

  double old_lag = state->old_lag;
  double old_gain = state->old_gain;
  if (lags[0] > 1.5 * old_lag || lags[0] < 0.67 * old_lag) {
    old_lag = lags[0];
    old_gain = gains[0];
    if (w.derivatives) w.multiplier[0] = 1.0;
  }

  double lag = old_lag, gain = old_gain;
  int n = 0;
  for (int m = 0; m < kIsacPitchSubframes; m++) {
    const double lag_step = (lags[m] - old_lag) / kSegments;
    const double gain_step = (gains[m] - old_gain) / kSegments;
    lag = old_lag;
    gain = old_gain;
    for (int s = 0; s < kSegments; s++) {
      lag += lag_step;
      gain += gain_step;
      SetDelay(&w, lag);
      w.gain = gain;
      if (w.derivatives) {
        w.multiplier[m] += 0.2;
        if (w.multiplier[m] > 1.0) w.multiplier[m] = 1.0;
        if (m > 0) w.multiplier[m - 1] -= 0.2;
      }
      RunSegment(&w, in, out, derivatives, lanes, n, kSegmentSamples, m);
      n += kSegmentSamples;
    }
    old_lag = lags[m];
    old_gain = gains[m];
  }

  if (mode != kPreGains) {
    memcpy(state->history, &w.buffer[kIsacHalfFrameSamples], sizeof(state->history));
    memcpy(state->damper_state, w.damper, sizeof(w.damper));
    state->old_lag = old_lag;
    state->old_gain = old_gain;
  }
  if (mode == kPreLookahead || mode == kPreGains) {
    RunSegment(&w, in, out, derivatives, lanes, kIsacHalfFrameSamples, kIsacLookahead,
               kIsacPitchSubframes - 1);
  }
#if defined(__SSE2__)
  if (mode == kPreGains) {
    for (int n = 0; n < kFrameWithLookahead; n++)
      for (int j = 0; j < kIsacPitchSubframes; j++) derivatives[j][n] = lanes_storage[n][j];
  }
#endif
}

void TavixRtcIsac_InitPitchFilter(PitchFilterState* state) {
  memset(state, 0, sizeof(*state));
  state->old_lag = 50.0;
  state->old_gain = 0.0;
}

void TavixRtcIsac_PitchfilterPre(const double* in, double* out, PitchFilterState* state,
                                 const double* lags, const double* gains) {
  FilterFrame(in, state, lags, gains, kPre, out, NULL);
}

void TavixRtcIsac_PitchfilterPost(const double* in, double* out, PitchFilterState* state,
                                  const double* lags, double* gains) {
  for (int i = 0; i < kIsacPitchSubframes; i++) gains[i] *= -1.3;
  FilterFrame(in, state, lags, gains, kPost, out, NULL);
}

void TavixRtcIsac_PitchfilterPre_la(const double* in, double* out, PitchFilterState* state,
                                    const double* lags, const double* gains) {
  FilterFrame(in, state, lags, gains, kPreLookahead, out, NULL);
}

void TavixRtcIsac_PitchfilterPre_gains(
    const double* in, double* out, double out_derivatives[][kIsacHalfFrameSamples + kIsacLookahead],
    PitchFilterState* state, const double* lags, const double* gains) {
  FilterFrame(in, state, lags, gains, kPreGains, out, out_derivatives);
}
