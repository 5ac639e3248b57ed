// LPC analysis, LSF conversion and residual of the HVXC encoder against the
// independent reference (speech_codecs/hvxc/tools/hvxc_ref.py), bit for bit, and the
// rule for frequencies the LSF search cannot find.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_lpc.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_bits.h"
#include "speech_codecs/hvxc/testdata/hvxc_golden.h"

namespace {

using hvxc_test::ExpectSameBits;

// The encoder's fixed analysis settings: 256-point Hamming (not normalised) and
// bandwidth expansion 0.9902^k.
void Settings(float* window, float* gamma) {
  // The divisor is 256, not 255, so the window is periodic: 0.08 at n = 0, its peak of 1.0 at n =
  // 128, and no second 0.08 at the end. The arithmetic is in double and rounded once to float;
  // rearranging it could break the bitwise match.
  for (int n = 0; n < 256; ++n) window[n] = float(0.54 - 0.46 * std::cos(2.0 * M_PI * n / 256));
  // The powers start at 1 because the leading 1 of A(z) is not stored and needs no scaling.
  for (int k = 0; k < 10; ++k) gamma[k] = float(std::pow(0.9902, k + 1));
}

TEST(HvxcLpcTest, SettingsMatchReference) {
  float window[256], gamma[10];
  Settings(window, gamma);
  ExpectSameBits(kGoldHamWindow, window, 256, "window");
  ExpectSameBits(kGoldGammaBe, gamma, 10, "gamma");
}

TEST(HvxcLpcTest, AnalysisLsfAndResidualMatchReference) {
  HvxcResidue res;
  HvxcResidueInit(&res);
  for (int w = 0; w < kGoldLpcWindows; ++w) {
    const float* in = kGoldLpcIn + 256 * w;
    float coef[10], rc = 99;
    // The layout arrays have one entry each, matching the window count of 1 passed last.
    const int offsets[] = {0}, sizes[] = {256};
    const float* windows[] = {kGoldHamWindow};
    ASSERT_EQ(celp_lpc_analysis(in, coef, &rc, offsets, sizes, windows, kGoldGammaBe, 10, 1), 0);
    ExpectSameBits(kGoldLpcCoef + 10 * w, coef, 10, "coef");
    ExpectSameBits(kGoldLpcRc + w, &rc, 1, "rc");

    float a[11] = {1};
    // The analysis returns predictor coefficients, while the LSF search and the residual filter
    // take A(z) with its leading 1, so the signs flip: 0.9 becomes -0.9.
    for (int k = 0; k < 10; ++k) a[k + 1] = -coef[k];
    float lsf[10] = {};
    // The return value is 1 only when all ten frequencies are found. When fewer are, only those
    // found are compared with the reference.
    EXPECT_EQ(pc2lsf(lsf, a, 10), kGoldLsfFound[w] == 10 ? 1 : 0) << w;
    ExpectSameBits(kGoldLsf + 10 * w, lsf, kGoldLsfFound[w], "lsf");
    for (int k = 1; k < 10; ++k) EXPECT_GT(lsf[k], lsf[k - 1]) << w << " " << k;

    float r[256];
    // The residual state runs on from window to window, so the windows must be processed in golden
    // order.
    IPC_calc_residue256(&res, in, a, r);
    ExpectSameBits(kGoldResidual + 256 * w, r, 256, "residual");
  }
}

TEST(HvxcLpcTest, ZeroWindowGivesFlatFilterAndEvenLsfs) {
  float window[256], gamma[10];
  Settings(window, gamma);
  const float zero[256] = {};
  float coef[10], rc = 5;
  ASSERT_EQ(PHI_lpc_analysis(zero, coef, &rc, window, 0, 256, gamma, 10), 0);
  EXPECT_EQ(rc, 0.0f);
  for (float c : coef) EXPECT_EQ(c, 0.0f);
  const float a[11] = {1};
  float lsf[10];
  ASSERT_EQ(pc2lsf(lsf, a, 10), 1);
  // With A(z) = 1 the ten frequencies divide the range from 0 to pi into eleven equal parts, the
  // first at about 0.286.
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(lsf[k], (k + 1) * M_PI / 11, 2e-3) << k;
}

TEST(HvxcLpcTest, NonFiniteInputEndsTheRecursion) {
  float window[256], gamma[10];
  Settings(window, gamma);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float bad : {inf, -inf, nan}) {
    std::vector<float> x(256, 100.0f);
    // The window is 1.0 at sample 128, so the bad value reaches the recursion at full strength.
    x[128] = bad;
    float coef[10], rc;
    ASSERT_EQ(PHI_lpc_analysis(x.data(), coef, &rc, window, 0, 256, gamma, 10), 0);
    EXPECT_TRUE(std::isfinite(rc)) << bad;
    for (float c : coef) EXPECT_TRUE(std::isfinite(c)) << bad;
  }
}

TEST(HvxcLpcTest, RefusedShapesWriteNothing) {
  // The arrays have room for the refused orders as well, so the shape check is what is tested and
  // not an overrun.
  float window[256], gamma[21] = {};
  Settings(window, gamma);
  const float x[256] = {1};
  float coef[22] = {7}, rc = 7;
  // Order 21 is one above the limit of 20; order 0 and a window of length 0 are refused as well.
  EXPECT_EQ(PHI_lpc_analysis(x, coef, &rc, window, 0, 256, gamma, 21), -1);
  EXPECT_EQ(PHI_lpc_analysis(x, coef, &rc, window, 0, 256, gamma, 0), -1);
  EXPECT_EQ(PHI_lpc_analysis(x, coef, &rc, window, 0, 0, gamma, 10), -1);
  EXPECT_EQ(coef[0], 7.0f);
  EXPECT_EQ(rc, 7.0f);
  float a[23] = {1}, lsf[22] = {7};
  EXPECT_EQ(pc2lsf(lsf, a, 22), -1);
  // Odd orders are refused even when they are below the limit.
  EXPECT_EQ(pc2lsf(lsf, a, 9), -1);
  EXPECT_EQ(lsf[0], 7.0f);
  // Any even order up to 20 works: A(z) = 1 of order 20 has LSFs k pi / 21.
  ASSERT_EQ(pc2lsf(lsf, a, 20), 1);
  for (int k = 0; k < 20; ++k) EXPECT_NEAR(lsf[k], (k + 1) * M_PI / 21, 2e-3) << k;
}

TEST(HvxcLpcTest, ChebyshevSeriesValue) {
  // 1 T0 + 2 T1 + 3 T2 at x = 0.5: 1 + 1 + 3 (2 0.25 - 1) = 0.5.
  const float c[] = {1, 2, 3};
  EXPECT_FLOAT_EQ(FNevChebP(c, 3, 0.5f), 0.5f);
  // At x = 1 every T is 1, giving 1 + 2 + 3 = 6; at x = -1 the odd term changes sign, giving 1 - 2
  // + 3 = 2.
  EXPECT_FLOAT_EQ(FNevChebP(c, 3, 1.0f), 6.0f);
  EXPECT_FLOAT_EQ(FNevChebP(c, 3, -1.0f), 2.0f);
}

TEST(HvxcLpcTest, UnfoundLsfsTakeThePreviousFrames) {
  const int kBad = 3;
  for (int b = 0; b < kBad; ++b) {
    float lsf[10];
    EXPECT_EQ(pc2lsf(lsf, kGoldBadA + 11 * b, 10), 0) << b;
  }
  HvxcLsfTrack t;
  HvxcLsfTrackInit(&t);
  for (int k = 0; k < 10; ++k) EXPECT_FLOAT_EQ(t.prev[k], float((k + 1) * M_PI / 11));
  // A bad frame, a good one, two bad ones: the first falls back on k pi / 11, the
  // later ones on the frame before.
  float a0[11] = {1};
  float window[256], gamma[10], coef[10], rc;
  Settings(window, gamma);
  ASSERT_EQ(PHI_lpc_analysis(kGoldLpcIn, coef, &rc, window, 0, 256, gamma, 10), 0);
  for (int k = 0; k < 10; ++k) a0[k + 1] = -coef[k];
  const float* frames[] = {kGoldBadA, a0, kGoldBadA + 11, kGoldBadA + 22};
  std::vector<float> got;
  for (const float* a : frames) {
    float lsf[10];
    // The tracker fills all ten values even when the search fails, and keeps them for the next
    // frame, so the order of these calls decides the result.
    HvxcLsfTrackAnalyse(&t, lsf, a);
    got.insert(got.end(), lsf, lsf + 10);
  }
  ExpectSameBits(kGoldTrackLsf, got.data(), 40, "track");
  EXPECT_EQ(t.failures, unsigned(kGoldTrackFailures[0]));
  // The first bad frame has no earlier frame to lean on, so its last value is the starting one, 10
  // pi / 11.
  EXPECT_EQ(got[9], float(10 * M_PI / 11));
  const int found3 = kGoldBadFound[2];
  // Offsets 30 and 20 are the fourth and third frames. From the first frequency not found onward,
  // the fourth repeats the third's output, which was itself partly filled in.
  for (int k = found3; k < 10; ++k) EXPECT_EQ(got[30 + k], got[20 + k]) << k;
}

TEST(HvxcLpcTest, FirstResidualUsesZeroHistoryAndMayAliasInput) {
  float a[11] = {1, -0.9f};
  std::vector<float> w(256, 1000.0f);
  HvxcResidue r;
  HvxcResidueInit(&r);
  float out[256];
  IPC_calc_residue256(&r, w.data(), a, out);
  EXPECT_EQ(out[0], 1000.0f);
  // 1000 - 0.9 * 1000 = 100, whereas the first sample had only zeros before it and passes
  // unchanged.
  EXPECT_FLOAT_EQ(out[1], 100.0f);
  // In place: the next history still comes from the input, 150..159.
  std::vector<float> ramp(256);
  for (int i = 0; i < 256; ++i) ramp[i] = float(i);
  IPC_calc_residue256(&r, ramp.data(), a, ramp.data());
  // The ten samples kept are those just before position 160, where the next window begins. Read
  // after the in-place write they would be residuals, such as 150 - 0.9 * 149 = 15.9, so they must
  // be taken from the input first.
  EXPECT_EQ(r.hist[0], 150.0f);
  EXPECT_EQ(r.hist[9], 159.0f);
  // The sample before the ramp is the last one kept from the constant window, 1000, so the result
  // is -900.
  EXPECT_FLOAT_EQ(ramp[0], 0.0f - 0.9f * 1000.0f);
}

}  // namespace
