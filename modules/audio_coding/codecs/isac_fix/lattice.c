/*
 * The fixed-point codec's normalised lattice filters: the encoder's
 * whitening (all-zero) lattice and the decoder's all-pole synthesis, over
 * six sub-frames of 40 samples with per-sub-frame coefficients and gains.
 */
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"

enum { kSubFrames = 6, kSubFrameLength = 40, kMaxOrder = 12 };

static int Norm(int32_t x) {
  return x == 0 ? 0 : TavixRtcSpl_NormW32(x);
}

/* cos of the lattice angles, sqrt(1 - sth^2) in Q15. */
static void Cosines(const int16_t* sth, int order, int16_t* cth) {
  TavixRtcSpl_SqrtOfOneMinusXSquared(sth, order, cth);
}

void TavixRtcIsacfix_FilterMaLoopC(int16_t sth, int16_t cth, int32_t inv_cth, const int32_t* g,
                                   int32_t* g_next, int32_t* f) {
  for (int n = 0; n < kSubFrameLength - 1; ++n) {
    f[n] = TavixRtcIsacfix_L(inv_cth, TavixRtcSpl_AddWrapW32(f[n], TavixRtcIsacfix_M15(sth, g[n])));
    g_next[n] = TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M15(cth, g[n]), TavixRtcIsacfix_M15(sth, f[n]));
  }
}

void TavixRtcIsacfix_NormLatticeFilterMa(int16_t order, int32_t* state, const int16_t* in,
                                         const int16_t* rc, const int32_t* gains, int16_t band,
                                         int16_t* out) {
  if (order < 1 || order > kMaxOrder) return;
  for (int u = 0; u < kSubFrames; ++u) {
    const int16_t* sth = rc + u * order;
    int16_t cth[kMaxOrder];
    Cosines(sth, order, cth);
    /* The analysis divides by cth: at least 1 (a coefficient of -32768
     * gives 0). */
    for (int k = 0; k < order; ++k) {
      if (cth[k] < 1) cth[k] = 1;
    }
    const int32_t gain = gains[2 * u + band];
    const int n = Norm(gain);
    int32_t g_all = TavixRtcSpl_LShiftW32(gain, n);
    int32_t inv[kMaxOrder];
    for (int k = 0; k < order; ++k) {
      g_all = TavixRtcIsacfix_M15(cth[k], g_all);
      inv[k] = TavixRtcSpl_DivW32W16(0x7FFFFFFF, cth[k]);
    }
    const int32_t g16 = g_all >> 16;

    int32_t f[kSubFrameLength];
    int32_t g[kMaxOrder + 1][kSubFrameLength];
    const int16_t* x = in + u * kSubFrameLength;
    for (int i = 0; i < kSubFrameLength; ++i) f[i] = g[0][i] = TavixRtcSpl_LShiftW32(x[i], 15);

    /* The first sample meets the previous sub-frame's state. */
    int32_t t = f[0];
    for (int i = 1; i <= order; ++i) {
      t = TavixRtcIsacfix_L(inv[i - 1],
                            TavixRtcSpl_AddWrapW32(t, TavixRtcIsacfix_M15(sth[i - 1], state[i - 1])));
      g[i][0] = TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M15(cth[i - 1], state[i - 1]),
                                       TavixRtcIsacfix_M15(sth[i - 1], t));
    }
    for (int k = 0; k < order; ++k) {
      TavixRtcIsacfix_FilterMaLoopC(sth[k], cth[k], inv[k], g[k], g[k + 1] + 1, f + 1);
    }
    f[0] = t;
    int16_t* y = out + u * kSubFrameLength;
    for (int i = 0; i < kSubFrameLength; ++i) {
      const int32_t v = TavixRtcIsacfix_M16(g16, f[i]);
      y[i] = (int16_t)(9 - n >= 0 ? TavixRtcSpl_LShiftW32(v, 9 - n) : v >> (n - 9));
    }
    for (int i = 0; i <= order; ++i) state[i] = g[i][kSubFrameLength - 1];
  }
}

/* (a b -/+ c d + 2^14) >> 15 in 64 bits, saturated to 16 bits. */
static inline int16_t Round15(int32_t a, int32_t b, int32_t c, int32_t d, int sign) {
  const int64_t v = (int64_t)a * b + sign * ((int64_t)c * d) + 16384;
  return TavixRtcSpl_SatW32ToW16(TavixRtcSpl_SatW64ToW32(v >> 15));
}

static void FilterArLoopSaturating(int16_t* g, int16_t* f, const int16_t* cth, const int16_t* sth,
                                   int order) {
  for (int n = 0; n < kSubFrameLength - 1; ++n) {
    int16_t a = f[n + 1];
    for (int k = order - 1; k >= 0; --k) {
      const int16_t a2 = Round15(cth[k], a, sth[k], g[k], -1);
      g[k + 1] = Round15(sth[k], a, cth[k], g[k], 1);
      a = a2;
    }
    f[n + 1] = a;
    g[0] = a;
  }
}

/* The same recursion without saturation, in wrapping 32-bit arithmetic:
 * returns 0 when some value left 16 bits (its results are then not used).
 * While every value fits, the sums fit too (one factor of each sum is a
 * cosine of 1..32767), so the results equal the saturating form's. The
 * range test collects bits off the recursion's path instead of clamping on
 * it; the loop runs for every decoded sample of both bands. */
static inline int FilterArLoopFits(int16_t* g, int16_t* f, const int16_t* cth, const int16_t* sth,
                                   const int order) {
  uint32_t outside = 0;
  for (int n = 0; n < kSubFrameLength - 1; ++n) {
    int32_t a = f[n + 1];
    for (int k = order - 1; k >= 0; --k) {
      const uint32_t c = (uint32_t)(int32_t)cth[k], s = (uint32_t)(int32_t)sth[k];
      const uint32_t gk = (uint32_t)(int32_t)g[k], ua = (uint32_t)a;
      const int32_t a2 = (int32_t)(c * ua - s * gk + 16384u) >> 15;
      const int32_t g2 = (int32_t)(s * ua + c * gk + 16384u) >> 15;
      outside |= ((uint32_t)a2 + 32768u) | ((uint32_t)g2 + 32768u);
      g[k + 1] = (int16_t)g2;
      a = a2;
    }
    f[n + 1] = (int16_t)a;
    g[0] = (int16_t)a;
  }
  return (outside & 0xFFFF0000u) == 0;
}

void TavixRtcIsacfix_FilterArLoop(int16_t* g, int16_t* f, const int16_t* cth, const int16_t* sth,
                                  int16_t order) {
  int16_t g_in[kMaxOrder + 1], f_in[kSubFrameLength];
  memcpy(g_in, g, (size_t)(order + 1) * sizeof(*g));
  memcpy(f_in, f, sizeof(f_in));
  /* The bands' orders as constants, so that their loops unroll. */
  int fits;
  if (order == 12) {
    fits = FilterArLoopFits(g, f, cth, sth, 12);
  } else if (order == 6) {
    fits = FilterArLoopFits(g, f, cth, sth, 6);
  } else {
    fits = FilterArLoopFits(g, f, cth, sth, order);
  }
  if (fits) return;
  /* Rare: a value saturates; the whole sub-frame again with the clamps. */
  memcpy(g, g_in, (size_t)(order + 1) * sizeof(*g));
  memcpy(f, f_in, sizeof(f_in));
  FilterArLoopSaturating(g, f, cth, sth, order);
}

void TavixRtcIsacfix_NormLatticeFilterAr(int16_t order, int16_t* state, const int32_t* in,
                                         const int16_t* rc, const int32_t* gains, int16_t band,
                                         int16_t* out) {
  if (order < 1 || order > kMaxOrder) return;
  for (int u = 0; u < kSubFrames; ++u) {
    const int16_t* sth = rc + u * order;
    int16_t cth[kMaxOrder];
    Cosines(sth, order, cth);
    int32_t g_all = TavixRtcSpl_LShiftW32(gains[2 * u + band], 10);
    for (int k = 0; k < order; ++k) g_all = TavixRtcIsacfix_M15(cth[k], g_all);
    const int sh = Norm(g_all);
    const int16_t d = (int16_t)(sh >= 16 ? TavixRtcSpl_LShiftW32(g_all, sh - 16) : g_all >> (16 - sh));
    int16_t* y = out + u * kSubFrameLength;
    if (d == 0) {
      /* A zero gain (only crafted bytes give one) silences the sub-frame
       * rather than dividing by zero. */
      memset(y, 0, kSubFrameLength * sizeof(*y));
      continue;
    }
    const int32_t inv = TavixRtcSpl_DivW32W16(0x7FFFFFFF, d);
    const int16_t i16v = (int16_t)(inv >> 2);
    const int r = 28 - sh;
    int16_t f[kSubFrameLength];
    const int32_t* x = in + u * kSubFrameLength;
    for (int i = 0; i < kSubFrameLength; ++i) {
      int32_t t = TavixRtcIsacfix_M16(i16v, TavixRtcSpl_LShiftW32(x[i], 1));
      t = r > 0 ? t >> r : TavixRtcSpl_LShiftW32(t, -r);
      f[i] = TavixRtcSpl_SatW32ToW16(t);
    }
    int16_t g[kMaxOrder + 1];
    int16_t f0 = f[0];
    for (int i = order; i >= 1; --i) {
      const int16_t f1 = Round15(cth[i - 1], f0, sth[i - 1], state[i - 1], -1);
      g[i] = Round15(sth[i - 1], f0, cth[i - 1], state[i - 1], 1);
      f0 = f1;
    }
    g[0] = f0;
    f[0] = f0;
    TavixRtcIsacfix_FilterArLoop(g, f, cth, sth, order);
    memcpy(y, f, sizeof(f));
    memcpy(state, g, (size_t)(order + 1) * sizeof(*state));
  }
}
