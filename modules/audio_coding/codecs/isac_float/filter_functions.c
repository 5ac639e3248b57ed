/* The double-precision filter primitives and the band-split front end. */
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modules/audio_coding/codecs/isac_float/isac_analysis.h"

static const float kUpperApFactors[2] = {0.0347f, 0.3826f};
static const float kLowerApFactors[2] = {0.1544f, 0.744f};
static const float kCompositeApFactors[4] = {0.0347f, 0.1544f, 0.3826f, 0.744f};
static const float kTransform1[8] = {-0.00158678507f, 0.00127157813f,  -0.00104805676f,
                                     0.000848372467f, 0.00134467985f,  -0.00107756548f,
                                     0.000888147915f, -0.000718930736f};
static const float kTransform2[8] = {-0.00170686038f, 0.00136780110f,  -0.00112736528f,
                                     0.000912570569f, 0.00103094277f,  -0.000826150761f,
                                     0.000680927536f, -0.000551191682f};
static const float kHpC0 = -1.94895953f;
static const float kHpC1 = 0.94984516f;
static const float kHpC2 = -0.05101826f;
static const float kHpC3 = 0.05015484f;

/* The unit-gain recursion of the weighting filter's order, its six outputs
 * of history in registers rather than read back from memory each sample
 * (the same subtractions in the same order). */
static void AllPoleUnitOrder6(double* inout, const double* coef, int length) {
  const double c1 = coef[1], c2 = coef[2], c3 = coef[3], c4 = coef[4], c5 = coef[5], c6 = coef[6];
  double y1 = inout[-1], y2 = inout[-2], y3 = inout[-3], y4 = inout[-4], y5 = inout[-5], y6 = inout[-6];
  for (int n = 0; n < length; n++) {
    double sum = inout[n];
    sum -= c1 * y1;
    sum -= c2 * y2;
    sum -= c3 * y3;
    sum -= c4 * y4;
    sum -= c5 * y5;
    sum -= c6 * y6;
    inout[n] = sum;
    y6 = y5;
    y5 = y4;
    y4 = y3;
    y3 = y2;
    y2 = y1;
    y1 = sum;
  }
}

void TavixRtcIsac_AllPoleFilter(double* inout, const double* coef, int length, int order) {
  if (coef[0] > 0.9999 && coef[0] < 1.0001 && order == 6) {
    AllPoleUnitOrder6(inout, coef, length);
  } else if (coef[0] > 0.9999 && coef[0] < 1.0001) {
    for (int n = 0; n < length; n++) {
      double sum = inout[n];
      for (int k = 1; k <= order; k++) sum -= coef[k] * inout[n - k];
      inout[n] = sum;
    }
  } else {
    const double scale = 1.0 / coef[0];
    for (int n = 0; n < length; n++) {
      inout[n] *= scale;
      for (int k = 1; k <= order; k++) inout[n] -= scale * coef[k] * inout[n - k];
    }
  }
}

/* Two output samples side by side when |out| does not overlap the inputs it
 * reads, each lane summing in the order k = 0, 1, ... as alone. */
void TavixRtcIsac_AllZeroFilter(const double* in, const double* coef, int length, int order,
                                double* out) {
  int n = 0;
#if defined(__SSE2__)
  if (out + length <= in - order || out >= in + length) {
    for (; n + 2 <= length; n += 2) {
      __m128d sum = _mm_mul_pd(_mm_set1_pd(coef[0]), _mm_loadu_pd(in + n));
      for (int k = 1; k <= order; k++)
        sum = _mm_add_pd(sum, _mm_mul_pd(_mm_set1_pd(coef[k]), _mm_loadu_pd(in + n - k)));
      _mm_storeu_pd(out + n, sum);
    }
  }
#endif
  for (; n < length; n++) {
    double sum = coef[0] * in[n];
    for (int k = 1; k <= order; k++) sum += coef[k] * in[n - k];
    out[n] = sum;
  }
}

void TavixRtcIsac_ZeroPoleFilter(const double* in, const double* zero_coef, const double* pole_coef,
                                 int length, int order, double* out) {
  TavixRtcIsac_AllZeroFilter(in, zero_coef, length, order, out);
  TavixRtcIsac_AllPoleFilter(out, pole_coef, length, order);
}

/* Each lag's sum runs in its own lane in the order n = 0, 1, ...: eight lags
 * side by side (four independent chains) over the samples they share, then
 * each lane's last terms alone, so every r[lag] is the same sum as one lag
 * at a time. Lanes past |order| are dropped. */
void TavixRtcIsac_AutoCorr(double* r, const double* x, size_t N, int order) {
  int lag = 0;
#if defined(__SSE2__)
  for (; lag + 1 <= order && (size_t)lag + 7 < N; lag += 8) {
    const size_t shared = N - (size_t)lag - 7;
    __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd(), c = _mm_setzero_pd(), d = _mm_setzero_pd();
    const double* y = x + lag;
    for (size_t n = 0; n < shared; n++) {
      const __m128d v = _mm_set1_pd(x[n]);
      a = _mm_add_pd(a, _mm_mul_pd(v, _mm_loadu_pd(y + n)));
      b = _mm_add_pd(b, _mm_mul_pd(v, _mm_loadu_pd(y + n + 2)));
      c = _mm_add_pd(c, _mm_mul_pd(v, _mm_loadu_pd(y + n + 4)));
      d = _mm_add_pd(d, _mm_mul_pd(v, _mm_loadu_pd(y + n + 6)));
    }
    double sums[8];
    _mm_storeu_pd(sums, a);
    _mm_storeu_pd(sums + 2, b);
    _mm_storeu_pd(sums + 4, c);
    _mm_storeu_pd(sums + 6, d);
    const int lanes = order - lag + 1 < 8 ? order - lag + 1 : 8;
    for (int j = 0; j < lanes; j++) {
      for (size_t n = shared; n + (size_t)(lag + j) < N; n++) sums[j] += x[n] * x[n + lag + j];
      r[lag + j] = sums[j];
    }
  }
#endif
  for (; lag <= order; lag++) {
    double sum = 0.0;
    for (size_t n = 0; n + (size_t)lag < N; n++) sum += x[n] * x[n + lag];
    r[lag] = sum;
  }
}

void TavixRtcIsac_BwExpand(double* out, const double* in, double coef, int16_t length) {
  double chirp = coef;
  if (length < 1) return;
  out[0] = in[0];
  for (int i = 1; i < length; i++) {
    out[i] = chirp * in[i];
    chirp *= coef;
  }
}

double TavixRtcIsac_LevDurb(double* a, double* k, const double* r, size_t order) {
  a[0] = 1.0;
  if (r[0] < 1e-10) {
    for (size_t i = 0; i < order; i++) {
      k[i] = 0.0;
      a[i + 1] = 0.0;
    }
    return 0.0;
  }
  if (order == 0) return r[0];
  a[1] = k[0] = -r[1] / r[0];
  double alpha = r[0] + r[1] * k[0];
  for (size_t m = 1; m < order; m++) {
    double sum = r[m + 1];
    for (size_t i = 0; i < m; i++) sum += a[i + 1] * r[m - i];
    k[m] = -sum / alpha;
    alpha += k[m] * sum;
    const size_t half = (m + 1) / 2;
    for (size_t i = 0; i < half; i++) {
      const double lo = a[i + 1];
      const double hi = a[m - i];
      a[i + 1] = lo + k[m] * hi;
      a[m - i] = hi + k[m] * lo;
    }
    a[m + 1] = k[m];
  }
  return alpha;
}

void TavixRtcIsac_InitPreFilterbank(PreFilterBankState* state) {
  memset(state, 0, sizeof(*state));
}

/* One first-order all-pass section over a sequence: o = a x + s, s = x - a o. */
static void AllPassSection(float* data, int n, float factor, float* state) {
  float s = *state;
  for (int i = 0; i < n; i++) {
    const float x = data[i];
    const float o = factor * x + s;
    s = x - factor * o;
    data[i] = o;
  }
  *state = s;
}

/* Sections one after another. Each sample passes every section before the
 * next sample enters (the same arithmetic as section by section over the
 * whole sequence, but the sections' recursions overlap in the processor). */
static inline void AllPassChain(float* data, int n, const float* factors, int sections, float* states) {
  if (sections > 4) {
    for (int j = 0; j < sections; j++) AllPassSection(data, n, factors[j], &states[j]);
    return;
  }
  float s[4] = {0.f, 0.f, 0.f, 0.f};
  for (int j = 0; j < sections; j++) s[j] = states[j];
  for (int i = 0; i < n; i++) {
    float x = data[i];
    for (int j = 0; j < sections; j++) {
      const float o = factors[j] * x + s[j];
      s[j] = x - factors[j] * o;
      x = o;
    }
    data[i] = x;
  }
  for (int j = 0; j < sections; j++) states[j] = s[j];
}

/* Two channels through their own two-section chains, side by side. */
static void AllPassPairs(float* c1, const float* f1, float* s1, float* c2, const float* f2, float* s2, int n) {
  float a0 = s1[0], a1 = s1[1], b0 = s2[0], b1 = s2[1];
  for (int i = 0; i < n; i++) {
    const float x = c1[i];
    const float o = f1[0] * x + a0;
    a0 = x - f1[0] * o;
    const float p = f1[1] * o + a1;
    a1 = o - f1[1] * p;
    c1[i] = p;
    const float y = c2[i];
    const float q = f2[0] * y + b0;
    b0 = y - f2[0] * q;
    const float r = f2[1] * q + b1;
    b1 = q - f2[1] * r;
    c2[i] = r;
  }
  s1[0] = a0;
  s1[1] = a1;
  s2[0] = b0;
  s2[1] = b1;
}

/* Second-order high-pass section: y = x + p s0 + q s1, t = x - a1 s0 - a2 s1. */
static void HighpassSection(float* data, int n, float a1, float a2, float p, float q, float* state) {
  float s0 = state[0], s1 = state[1];
  for (int i = 0; i < n; i++) {
    const float x = data[i];
    data[i] = x + p * s0 + q * s1;
    const float t = x - a1 * s0 - a2 * s1;
    s1 = s0;
    s0 = t;
  }
  state[0] = s0;
  state[1] = s1;
}

/* The backward (time-reversed) path of one channel: |y| holds 480 high-passed
 * samples and |first| selects the channel's samples (479 odd, 478 even). */
static void BackwardChannel(const float* y, int first, float* channel, float* la_buffer,
                            float* composite_states) {
  float v[kIsacHalfFrameSamples];
  for (int k = 0; k < kIsacHalfFrameSamples; k++) v[k] = y[first - 2 * k];
  float states[4] = {0.f, 0.f, 0.f, 0.f};
  AllPassChain(v, kIsacHalfFrameSamples, kCompositeApFactors, 4, states);
  for (int k = 0; k < kIsacHalfFrameSamples; k++)
    channel[kIsacHalfFrameSamples + kIsacLookahead - 1 - k] = v[k];
  memcpy(composite_states, states, sizeof(states));
  AllPassChain(la_buffer, kIsacLookahead, kCompositeApFactors, 4, states);
  for (int k = 0; k < kIsacLookahead; k++) {
    channel[kIsacLookahead - 1 - k] = la_buffer[k];
    la_buffer[k] = y[first - 2 * k];
  }
}

/* The look-ahead path from the high-passed block |y|: no phase equalisation,
 * no delay. Its all-pass states are its own; a null |HP_la| skips the upper
 * band. */
static void LookaheadBands(const float* y, double* LP_la, double* HP_la, PreFilterBankState* state) {
  float ch1[kIsacHalfFrameSamples], ch2[kIsacHalfFrameSamples];
  for (int k = 0; k < kIsacHalfFrameSamples; k++) {
    ch1[k] = y[2 * k + 1];
    ch2[k] = y[2 * k];
  }
  AllPassPairs(ch1, kUpperApFactors, state->upper_la_ap_state, ch2, kLowerApFactors, state->lower_la_ap_state,
               kIsacHalfFrameSamples);
  for (int k = 0; k < kIsacHalfFrameSamples; k++) LP_la[k] = (double)(0.5f * (ch1[k] + ch2[k]));
  if (HP_la == NULL) return;
  for (int k = 0; k < kIsacHalfFrameSamples; k++) HP_la[k] = (double)(0.5f * (ch1[k] - ch2[k]));
}

void TavixRtcIsac_SplitAndFilterFloat(const float* in, float* LP, float* HP, double* LP_la,
                                      double* HP_la, PreFilterBankState* state) {
  float y[kIsacFrameSamples];
  memcpy(y, in, sizeof(y));
  HighpassSection(y, kIsacFrameSamples, kHpC0, kHpC1, kHpC2, kHpC3, state->hp_state);

  float ch1[kIsacHalfFrameSamples + kIsacLookahead];
  float ch2[kIsacHalfFrameSamples + kIsacLookahead];
  float S1[4], S2[4];
  BackwardChannel(y, kIsacFrameSamples - 1, ch1, state->upper_la_buffer, S1);
  BackwardChannel(y, kIsacFrameSamples - 2, ch2, state->lower_la_buffer, S2);

  /* The backward filter's end states carry into the forward states. */
  for (int k = 0; k < 2; k++) {
    for (int n = 0; n < 4; n++) {
      state->upper_ap_state[k] += S1[n] * kTransform1[2 * k + n];
      state->lower_ap_state[k] += S2[n] * kTransform2[2 * k + n];
    }
  }
  AllPassPairs(ch1, kUpperApFactors, state->upper_ap_state, ch2, kLowerApFactors, state->lower_ap_state,
               kIsacHalfFrameSamples);
  for (int k = 0; k < kIsacHalfFrameSamples; k++) {
    LP[k] = 0.5f * (ch1[k] + ch2[k]);
    HP[k] = 0.5f * (ch1[k] - ch2[k]);
  }

  LookaheadBands(y, LP_la, HP_la, state);
}

void TavixRtcIsac_SplitLowerLookahead(const float* in, double* LP_la, PreFilterBankState* state) {
  float y[kIsacFrameSamples];
  memcpy(y, in, sizeof(y));
  HighpassSection(y, kIsacFrameSamples, kHpC0, kHpC1, kHpC2, kHpC3, state->hp_state);
  LookaheadBands(y, LP_la, NULL, state);
}

void TavixRtcIsac_InitPostFilterbank(PostFilterBankState* state) {
  memset(state, 0, sizeof(*state));
}

void TavixRtcIsac_FilterAndCombineFloat(const float* inLP, const float* inHP, float* out,
                                        PostFilterBankState* state) {
  float c1[kIsacHalfFrameSamples], c2[kIsacHalfFrameSamples];
  for (int k = 0; k < kIsacHalfFrameSamples; k++) {
    c1[k] = inLP[k] + inHP[k];
    c2[k] = inLP[k] - inHP[k];
  }
  /* The synthesis channels mirror the split's: each takes the other's
   * all-pass pair. */
  AllPassPairs(c1, kLowerApFactors, state->upper_ap_state, c2, kUpperApFactors, state->lower_ap_state,
               kIsacHalfFrameSamples);
  for (int k = 0; k < kIsacHalfFrameSamples; k++) {
    out[2 * k] = c2[k];
    out[2 * k + 1] = c1[k];
  }
  /* The two high-pass sections, each sample through both in turn. */
  float s0 = state->hp_state1[0], s1 = state->hp_state1[1];
  float t0 = state->hp_state2[0], t1 = state->hp_state2[1];
  for (int i = 0; i < kIsacFrameSamples; i++) {
    const float x = out[i];
    const float y = x + 0.01701049f * s0 + -0.01704204f * s1;
    const float u = x - -1.99701049f * s0 - 0.99714204f * s1;
    s1 = s0;
    s0 = u;
    out[i] = y + 0.00645295f * t0 + -0.00662436f * t1;
    const float v = y - -1.98645295f * t0 - 0.98672436f * t1;
    t1 = t0;
    t0 = v;
  }
  state->hp_state1[0] = s0;
  state->hp_state1[1] = s1;
  state->hp_state2[0] = t0;
  state->hp_state2[1] = t1;
}
