// The lower band's masking analysis over consecutive frames (a silent one
// among them) and the analysis lattice, against the Python reference: within
// 1e-9 relative for the double-precision model, 1e-5 for the single-precision
// lattice.
#include <cmath>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/tests/isac_masking_golden.h"

namespace {

using namespace isac_masking_golden;

TEST(IsacMasking, ModelMatchesTheReference) {
  MaskingState m;
  TavixRtcIsac_InitMasking(&m);
  const int frames = static_cast<int>(sizeof(kS2nr) / sizeof(kS2nr[0]));
  for (int f = 0; f < frames; ++f) {
    double lo[78], hi[42];
    TavixRtcIsac_GetLpcCoefLb(kInLo + 264 * f, kInHi + 240 * f, &m, kS2nr[f], kGainsQ12 + 4 * f, lo, hi);
    for (int i = 0; i < 78; ++i) {
      const double want = kLo[78 * f + i];
      ASSERT_NEAR(lo[i], want, 1e-9 * std::fmax(1.0, std::fabs(want))) << "frame " << f << " lo " << i;
    }
    for (int i = 0; i < 42; ++i) {
      const double want = kHi[42 * f + i];
      ASSERT_NEAR(hi[i], want, 1e-9 * std::fmax(1.0, std::fabs(want))) << "frame " << f << " hi " << i;
    }
  }
}

TEST(IsacMasking, LatticeMatchesTheReference) {
  int offset_in = 0, offset_coef = 0;
  for (int order : {12, 6}) {
    float F[13] = {0}, G[13] = {0};
    for (int call = 0; call < 2; ++call) {
      std::vector<float> in(kLatticeIn + offset_in, kLatticeIn + offset_in + 240);
      double out[240];
      TavixRtcIsac_NormLatticeFilterMa(order, F, G, in.data(), kLatticeCoef + offset_coef, out);
      double peak = 1.0;
      for (int n = 0; n < 240; ++n) peak = std::fmax(peak, std::fabs(kLatticeOut[offset_in + n]));
      for (int n = 0; n < 240; ++n) {
        ASSERT_NEAR(out[n], kLatticeOut[offset_in + n], 1e-5 * peak) << order << " " << call << " " << n;
      }
      offset_in += 240;
      offset_coef += 6 * (order + 1);
    }
  }
}

// Reflection coefficients at or past 1 are kept within +-0.9999, so the
// lattice never divides by a zero complement.
TEST(IsacMasking, LatticeStaysFiniteAtTheStabilityLimit) {
  double a[7] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0};
  float sth[6], cth[6];
  TavixRtcIsac_Dir2Lat(a, 6, sth, cth);
  EXPECT_FLOAT_EQ(sth[5], 0.9999f);
  for (float c : cth) EXPECT_GT(c, 0.0f);
  double coef[6 * 7];
  for (int u = 0; u < 6; ++u) {
    coef[7 * u] = 1.0;
    for (int i = 1; i <= 6; ++i) coef[7 * u + i] = (i == 6) ? -1.5 : 0.0;
  }
  float in[240], F[7] = {0}, G[7] = {0};
  for (int n = 0; n < 240; ++n) in[n] = (n % 7) * 100.0f - 300.0f;
  double out[240];
  TavixRtcIsac_NormLatticeFilterMa(6, F, G, in, coef, out);
  for (double v : out) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
