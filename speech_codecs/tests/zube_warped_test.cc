// Warped autocorrelation and analysis filter: with no warping they reduce
// to the plain ones; with warping the correlation is the one of the
// all-pass-chained signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "speech_codecs/zube/core/zube_dsp.h"

namespace {

// The top 16 bits of a linear congruential generator, centred on zero and then scaled down: shift
// 3 gives values from -4096 to 4095. The same seed gives the same signal.
std::vector<int16_t> Noise(int n, uint32_t seed, int shift) {
  std::vector<int16_t> x(n);
  for (int16_t &v : x) v = static_cast<int16_t>((static_cast<int32_t>((seed = seed * 1664525u + 1013904223u) >> 16) - 32768) >> shift);
  return x;
}

TEST(ZubeWarped, WithoutWarpingIsThePlainAutocorrelation) {
  const auto x = Noise(240, 11, 3);
  int32_t corr[17];
  int scale;
  ZUBE_warped_autocorrelation_FIX(corr, &scale, x.data(), 0, 240, 16);
  for (int i = 0; i <= 16; i++) {
    double direct = 0;
    for (int n = i; n < 240; n++) direct += static_cast<double>(x[n]) * x[n - i];
    // The result is corr times 2^scale. The share of corr[0] in the tolerance is for lags whose
    // sum is close to zero, where a purely relative bound would be too tight.
    EXPECT_NEAR(std::ldexp(static_cast<double>(corr[i]), scale), direct, std::fabs(direct) * 1e-3 + 2e-4 * std::ldexp(corr[0], scale)) << i;
  }
  // Normalised to 29 bits, leaving headroom.
  EXPECT_GE(corr[0], 1 << 28);
  EXPECT_LT(corr[0], 1 << 29);
}

TEST(ZubeWarped, WarpedCorrelationMatchesAFloatAllpassChain) {
  const auto x = Noise(320, 5, 2);
  const double lambda = 0.3;
  const int order = 8;
  int32_t corr[9];
  int scale;
  // The warping is passed in Q16 and truncated: 0.3 becomes 19660. As an int16_t it has to stay
  // below 0.5.
  ZUBE_warped_autocorrelation_FIX(corr, &scale, x.data(), static_cast<int16_t>(lambda * 65536), 320, order);
  // y_0 = x, y_{i+1} = allpass(y_i) with (z^-1 - lambda) / (1 - lambda z^-1).
  std::vector<std::vector<double>> y(order + 1, std::vector<double>(320, 0.0));
  for (int n = 0; n < 320; n++) y[0][n] = x[n];
  // Each section filters the finished output of the one before, starting from zero state.
  for (int i = 0; i < order; i++) {
    for (int n = 0; n < 320; n++) {
      const double prev_in = n ? y[i][n - 1] : 0.0, prev_out = n ? y[i + 1][n - 1] : 0.0;
      y[i + 1][n] = prev_in - lambda * y[i][n] + lambda * prev_out;
    }
  }
  for (int i = 0; i <= order; i++) {
    double c = 0;
    for (int n = 0; n < 320; n++) c += y[0][n] * y[i][n];
    EXPECT_NEAR(std::ldexp(static_cast<double>(corr[i]), scale), c, 0.01 * std::ldexp(corr[0], scale)) << i;
  }
}

TEST(ZubeWarped, AnalysisFilterWithoutWarpingIsAPlainFir) {
  // Shift 4 keeps samples within 2048 in magnitude. The coefficient magnitudes sum to 1.875, so
  // outputs stay within 5888 and never saturate.
  const auto x = Noise(200, 3, 4);
  const int16_t a_Q13[4] = {8192, -4096, 2048, 1024};  // 1, -0.5, 0.25, 0.125
  int32_t state[5] = {0};
  std::vector<int16_t> out(200);
  ZUBE_warped_LPC_analysis_filter_FIX(state, out.data(), a_Q13, x.data(), 0, 200, 4);
  for (int n = 0; n < 200; n++) {
    double pred = 0;
    for (int j = 0; j < 4; j++)
      if (n > j) pred += a_Q13[j] / 8192.0 * x[n - j - 1];
    EXPECT_NEAR(out[n], x[n] - pred, 1.01) << n;
  }
}

}  // namespace
