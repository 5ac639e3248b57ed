// LPC analysis: line spectrum search, windows, analysis filters, residual
// energies and the frame's LPC search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "speech_codecs/zube/core/zube_dsp.h"

namespace {

TEST(ZubeA2Nlsf, RoundTripThroughTheFilter) {
  for (int d : {10, 16}) {
    std::vector<int32_t> nlsf(d);
    for (int k = 0; k < d; k++) nlsf[k] = (k + 1) * 32768 / (d + 1) + ((k * 37) % 11 - 5) * 90;
    std::vector<int16_t> a(d);
    ZUBE_NLSF2A_stable(a.data(), nlsf.data(), d);
    std::vector<int32_t> A(d), back(d);
    for (int k = 0; k < d; k++) A[k] = a[k] * 16;
    ZUBE_A2NLSF(back.data(), A.data(), d);
    for (int k = 0; k < d; k++) EXPECT_NEAR(back[k], nlsf[k], 12) << "order " << d << " line " << k;
  }
}

TEST(ZubeA2Nlsf, UnfindableSpectrumFallsBackToEvenSpacing) {
  // A wildly non-minimum-phase filter: no expansion brings all its line
  // pairs onto the unit circle.
  int32_t A[16] = {0};
  A[5] = 5 * 65536;
  int32_t nlsf[16];
  ZUBE_A2NLSF(nlsf, A, 16);
  for (int k = 0; k < 16; k++) EXPECT_EQ(nlsf[k], 1927 * (k + 1)) << k;
}

TEST(ZubeWindow, HalfSineRisesAndFalls) {
  for (int len = 16; len <= 120; len += 4) {
    std::vector<int16_t> ones(len, 16384), up(len), down(len);
    ZUBE_apply_sine_window_new(up.data(), ones.data(), 1, len);
    ZUBE_apply_sine_window_new(down.data(), ones.data(), 2, len);
    for (int k = 0; k < len; k++) {
      // sin(pi (k + 1) / (2 (len + 1))) and its mirror, within the recursion's
      // accuracy.
      const double w_up = std::sin(M_PI * (k + 1) / (2.0 * (len + 1)));
      const double w_down = std::sin(M_PI / 2 + M_PI * (k + 1) / (2.0 * (len + 1)));
      EXPECT_NEAR(up[k] / 16384.0, w_up, 0.015) << len << " " << k;
      EXPECT_NEAR(down[k] / 16384.0, w_down, 0.015) << len << " " << k;
    }
  }
}

TEST(ZubeFilters, AnalysisAndMaPredictionAgree) {
  const int16_t B[4] = {4096, -2048, 1024, -512};  // 1, -0.5, 0.25, -0.125
  std::vector<int16_t> x(200);
  uint32_t seed = 5;
  for (int16_t &v : x) v = static_cast<int16_t>(static_cast<int32_t>((seed = seed * 1664525u + 1013904223u) >> 20) - 2048);
  std::vector<int16_t> y1(x.size()), y2(x.size());
  int16_t S16[4] = {0};
  int32_t S32[4] = {0};
  ZUBE_LPC_analysis_filter(x.data(), B, S16, y1.data(), 100, 4);
  ZUBE_LPC_analysis_filter(x.data() + 100, B, S16, y1.data() + 100, 100, 4);  // state carries over
  ZUBE_MA_Prediction(x.data(), B, S32, y2.data(), 200, 4);
  for (size_t n = 0; n < x.size(); n++) {
    double pred = 0;
    for (int j = 0; j < 4; j++)
      if (n >= static_cast<size_t>(j + 1)) pred += B[j] / 4096.0 * x[n - j - 1];
    EXPECT_NEAR(y1[n], x[n] - pred, 0.51) << n;
    EXPECT_EQ(y1[n], y2[n]) << n;
  }
  // Saturation instead of wrapping: x[1] - (-4) x[0] is far out of range.
  const int16_t big[2] = {-16384, 0};
  const int16_t up[2] = {32767, 32767}, down[2] = {-32768, -32768};
  int16_t S[2] = {0}, out[2];
  ZUBE_LPC_analysis_filter(up, big, S, out, 2, 2);
  EXPECT_EQ(out[1], 32767);
  S[0] = S[1] = 0;
  ZUBE_LPC_analysis_filter(down, big, S, out, 2, 2);
  EXPECT_EQ(out[1], -32768);
}

TEST(ZubeResidual, CovarianceFormMatchesDirectComputation) {
  // e - 2 w'c + c'Wc with W = [[4, 1], [1, 3]] * 2^20, w = [2, 1] * 2^20,
  // e = 10 * 2^20, c = [0.5, -0.25] in Q14.
  const int32_t W[4] = {4 << 20, 1 << 20, 1 << 20, 3 << 20};
  const int32_t w[2] = {2 << 20, 1 << 20};
  const int16_t c[2] = {8192, -4096};
  const double exact = (10 - 2 * (2 * 0.5 + 1 * -0.25) + (4 * 0.25 + 2 * 1 * 0.5 * -0.25 + 3 * 0.0625)) * (1 << 20);
  const int32_t got = ZUBE_residual_energy16_covar_FIX(c, W, w, 10 << 20, 2, 14);
  EXPECT_NEAR(got, exact, exact * 1e-3);
  // Never below 1.
  const int16_t far_off[2] = {0, 0};
  const int32_t zero_w[2] = {0, 0};
  EXPECT_EQ(ZUBE_residual_energy16_covar_FIX(far_off, W, zero_w, 0, 2, 14), 1);
}

TEST(ZubeResidual, SubframeEnergiesScaleWithTheGains) {
  const int sub = 40, order = 10, block = sub + order;
  std::vector<int16_t> x(4 * block);
  uint32_t seed = 9;
  for (int16_t &v : x) v = static_cast<int16_t>(static_cast<int32_t>((seed = seed * 1664525u + 1013904223u) >> 22) - 512);
  int16_t a[2][16] = {{0}};  // no prediction: the residual is the signal
  const int32_t gains[4] = {65536, 2 * 65536, 65536 / 2, 3 * 65536};
  int32_t nrg[4];
  int q[4];
  ZUBE_residual_energy_FIX(nrg, q, x.data(), a, gains, sub, order);
  for (int i = 0; i < 4; i++) {
    double direct = 0;
    for (int n = 0; n < sub; n++) direct += static_cast<double>(x[i * block + order + n]) * x[i * block + order + n];
    direct *= static_cast<double>(gains[i]) * gains[i];  // the gains' own scale stays in
    EXPECT_NEAR(std::ldexp(static_cast<double>(nrg[i]), -q[i]), direct, direct * 1e-3) << i;
  }
}

TEST(ZubeFindLpc, ResonanceAndInterpolationChoice) {
  // A stationary two-resonance signal at 16 kHz, order 16, 5 ms sub-frames.
  const int order = 16, sub = 80, block = sub + order;
  std::vector<int16_t> x(4 * block);
  std::vector<double> excitation(x.size());
  double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
  uint32_t seed = 3;
  for (size_t n = 0; n < x.size(); n++) {
    int16_t &v = x[n];
    const double e = static_cast<int32_t>(((seed = seed * 1664525u + 1013904223u) >> 16) % 201) - 100.0;
    const double y = 1.6 * y1 - 0.9 * y2 + e;
    const double z = -0.5 * z1 - 0.8 * z2 + y;
    excitation[n] = 0.5 * e;
    y2 = y1;
    y1 = y;
    z2 = z1;
    z1 = z;
    v = static_cast<int16_t>(std::lround(std::fmax(-32768, std::fmin(32767, z * 0.5))));
  }
  int32_t nlsf[16], prev[16];
  int interp;
  for (int k = 0; k < order; k++) prev[k] = (k + 1) * 32768 / 17;
  ZUBE_find_LPC_FIX(nlsf, &interp, prev, 0, order, x.data(), block);
  EXPECT_EQ(interp, 4);
  for (int k = 1; k < order; k++) EXPECT_GT(nlsf[k], nlsf[k - 1]) << k;
  // The coded filter whitens the signal: the residual comes down to about
  // the excitation.
  int16_t a[16];
  ZUBE_NLSF2A_stable(a, nlsf, order);
  std::vector<int16_t> res(x.size());
  int16_t S[16] = {0};
  ZUBE_LPC_analysis_filter(x.data(), a, S, res.data(), static_cast<int>(x.size()), order);
  double ex = 0, er = 0, ee = 0;
  for (size_t n = order; n < x.size(); n++) {
    ex += static_cast<double>(x[n]) * x[n];
    er += static_cast<double>(res[n]) * res[n];
    ee += excitation[n] * excitation[n];
  }
  EXPECT_LT(er, ex / 4);
  EXPECT_LT(er, 1.5 * ee);

  // With the same spectrum as the previous frame, interpolation may only be
  // chosen when it is strictly better; the index stays in 0..4.
  ZUBE_find_LPC_FIX(prev, &interp, nlsf, 1, order, x.data(), block);
  EXPECT_GE(interp, 0);
  EXPECT_LE(interp, 4);

  // Silence: no crash, an increasing line spectrum.
  std::vector<int16_t> zero(4 * block, 0);
  ZUBE_find_LPC_FIX(nlsf, &interp, prev, 1, order, zero.data(), block);
  for (int k = 1; k < order; k++) EXPECT_GE(nlsf[k], nlsf[k - 1]) << k;
}

}  // namespace
