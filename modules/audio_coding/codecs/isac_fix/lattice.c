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

static int16_t Round15(int32_t a, int32_t b, int32_t c, int32_t d, int sign) {
  /* (a b -/+ c d + 2^14) >> 15 in 64 bits, saturated. */
  const int64_t v = (int64_t)a * b + sign * ((int64_t)c * d) + 16384;
  return TavixRtcSpl_SatW32ToW16(TavixRtcSpl_SatW64ToW32(v >> 15));
}

void TavixRtcIsacfix_FilterArLoop(int16_t* g, int16_t* f, const int16_t* cth, const int16_t* sth,
                                  int16_t order) {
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
