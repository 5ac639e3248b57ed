/* Quantisation and coding of the lower band's LPC gains through the
 * two-dimensional KLT (within a sub-frame, then across the six). */
#include <math.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/isac_float/isac_tables.h"

enum { kSubframes = 6, kLoStride = 13, kHiStride = 7 };

static const double kLpcMeansGain[kIsacLbGains] = {
    -6.86881911, -5.35075273, -6.8679268,  -5.36200897, -6.86401538, -5.36921533,
    -6.86802969, -5.36893966, -6.86538097, -5.36315063, -6.85535304, -5.35155315};
static const double kKltT1Gain[2][2] = {{-0.79742827, 0.60341375}, {0.60341375, 0.79742827}};
static const double kKltT2Gain[kSubframes][kSubframes] = {
    {0.14572837, -0.45446306, 0.61990621, -0.52197033, 0.32145074, -0.110269},
    {-0.20698282, 0.48962182, -0.27127933, -0.33627476, 0.65094037, -0.32715751},
    {0.40262573, -0.47844405, -0.33876075, 0.44130653, 0.37383966, -0.39964662},
    {-0.5173048, 0.06611973, 0.49030187, 0.47512886, -0.02141226, -0.51129451},
    {-0.58578569, -0.39132064, -0.13187771, 0.15649421, 0.40735596, 0.54396897},
    {0.40381276, 0.40904942, 0.41179766, 0.41167576, 0.40840251, 0.40468132}};
static const int16_t kQuantMinGain[kIsacLbGains] = {3, 6, 4, 6, 6, 9, 5, 16, 11, 34, 32, 47};
static const int16_t kMaxIndGain[kIsacLbGains] = {6, 12, 8, 14, 10, 19, 12, 31, 22, 56, 52, 138};
static const int16_t kOffsetGain[kIsacLbGains] = {0, 7, 20, 29, 44, 55, 75, 88, 120, 143, 200, 253};
static const uint16_t kInitIndexGain[kIsacLbGains] = {3, 6, 4, 7, 5, 10, 6, 16, 11, 28, 26, 69};

/* Indices of the 12 gains. */
static void GainIndices(const double* lo, const double* hi, int* indices) {
  double g[kIsacLbGains], t[kIsacLbGains];
  for (int j = 0; j < kSubframes; ++j) {
    /* A silent sub-frame's gain of 0 has no logarithm. */
    const double l = lo[kLoStride * j] < 1e-10 ? 1e-10 : lo[kLoStride * j];
    const double h = hi[kHiStride * j] < 1e-10 ? 1e-10 : hi[kHiStride * j];
    g[2 * j] = (log(l) - kLpcMeansGain[2 * j]) * 4.0;
    g[2 * j + 1] = (log(h) - kLpcMeansGain[2 * j + 1]) * 4.0;
  }
  for (int j = 0; j < kSubframes; ++j) {
    for (int k = 0; k < 2; ++k) {
      t[2 * j + k] = g[2 * j] * kKltT1Gain[0][k] + g[2 * j + 1] * kKltT1Gain[1][k];
    }
  }
  for (int j = 0; j < kSubframes; ++j) {
    for (int k = 0; k < 2; ++k) {
      double u = 0.0;
      for (int n = 0; n < kSubframes; ++n) u += t[2 * n + k] * kKltT2Gain[j][n];
      const double r = nearbyint(u); /* ties to even */
      int i = !(r > -1e6) ? -1000000 : (r > 1e6 ? 1000000 : (int)r);
      i += kQuantMinGain[2 * j + k];
      if (i < 0) i = 0;
      if (i > kMaxIndGain[2 * j + k]) i = kMaxIndGain[2 * j + k];
      indices[2 * j + k] = i;
    }
  }
}

/* Gains from their indices: the inverse transforms of the levels. */
static void GainsFromIndices(const int* indices, double* gains) {
  double v[kIsacLbGains], t[kIsacLbGains];
  for (int k = 0; k < kIsacLbGains; ++k) v[k] = TavixRtcIsac_kQKltLevelsGain[kOffsetGain[k] + indices[k]];
  for (int j = 0; j < kSubframes; ++j) {
    for (int k = 0; k < 2; ++k) {
      t[2 * j + k] = v[2 * j] * kKltT1Gain[k][0] + v[2 * j + 1] * kKltT1Gain[k][1];
    }
  }
  for (int j = 0; j < kSubframes; ++j) {
    for (int k = 0; k < 2; ++k) {
      double u = 0.0;
      for (int n = 0; n < kSubframes; ++n) u += t[2 * n + k] * kKltT2Gain[n][j];
      gains[2 * j + k] = exp(u / 4.0 + kLpcMeansGain[2 * j + k]);
    }
  }
}

void TavixRtcIsac_TranscodeLPCCoef(const double* lo, const double* hi, int* indices) {
  GainIndices(lo, hi, indices);
}

void TavixRtcIsac_EncodeLpcGainLb(double* lo, double* hi, IsacBitstream* stream, int* indices) {
  double gains[kIsacLbGains];
  GainIndices(lo, hi, indices);
  GainsFromIndices(indices, gains);
  for (int j = 0; j < kSubframes; ++j) {
    lo[kLoStride * j] = gains[2 * j];
    hi[kHiStride * j] = gains[2 * j + 1];
  }
  TavixRtcIsac_EncHistMulti(stream, indices, TavixRtcIsac_kQKltCdfGain, kIsacLbGains);
}

int TavixRtcIsac_DecodeLpcGainsLb(IsacBitstream* stream, double* gains) {
  int indices[kIsacLbGains];
  const int r = TavixRtcIsac_DecHistOneStepMulti(indices, stream, TavixRtcIsac_kQKltCdfGain,
                                                 kInitIndexGain, kIsacLbGains);
  if (r < 0) return r;
  for (int k = 0; k < kIsacLbGains; ++k) {
    if (indices[k] > kMaxIndGain[k]) return -3;
  }
  GainsFromIndices(indices, gains);
  return 0;
}
