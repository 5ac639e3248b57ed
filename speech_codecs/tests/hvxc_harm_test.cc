// Harmonic amplitude analysis of the HVXC encoder and the envelope resampler against
// the independent reference (speech_codecs/hvxc/tools/hvxc_ref.py), bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_harm.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_bits.h"
#include "speech_codecs/hvxc/testdata/hvxc_golden.h"

namespace {

using hvxc_test::ExpectSameBits;

// Checks harmonic analysis, envelope resampling and quantisation, first against golden values and
// then on small inputs whose outcome can be worked out by hand. The tables are built on the first
// call here and then shared by the tests through a const reference, so no test can alter what
// another one sees. Amplitudes travel in column 2 of the records: harm_srew leaves them there and
// harm_quant is given them there.
const HvxcHarmTables& Tables() {
  static HvxcHarmTables t;
  static bool made = false;
  if (!made) {
    HvxcHarmTablesInit(&t);
    made = true;
  }
  return t;
}

TEST(HvxcHarmTest, TablesMatchReference) {
  ExpectSameBits(kGoldBsamp, Tables().bsamp, kHvxcBss, "bsamp");
  ExpectSameBits(kGoldFCoef, Tables().f_coef, kHvxcFCoef, "f_coef");
  // The window's spectrum peaks at frequency 0 and is symmetric about it.
  EXPECT_NEAR(Tables().bsamp[1023], Tables().bsamp[1025], 1e-5f * Tables().bsamp[1024]);
  // Index 1024 is the centre of the sampled spectrum, so no other entry may exceed it.
  for (int i = 0; i < kHvxcBss; ++i) EXPECT_LE(Tables().bsamp[i], Tables().bsamp[1024]);
  EXPECT_EQ(Tables().f_coef[32], 1.0f);
}

TEST(HvxcHarmTest, AnalysisMatchesReference) {
  for (int c = 0; c < kGoldHarmCases; ++c) {
    HvxcAmRecord am[kHvxcHarmonics];
    for (int h = 0; h < kHvxcHarmonics; ++h) {
      // Column 2 starts from golden input rather than zero, because the comparison below covers
      // all rows, including any the analysis leaves as they were.
      am[h][0] = am[h][1] = 0.0f;
      am[h][2] = kGoldHarmAmIn[128 * c + h];
    }
    float lag = 0, X[256];
    // Starting at 7 makes the later check for 0 prove that the call set the mode.
    int mode = 7;
    ASSERT_EQ(harm_srew(&Tables(), kGoldHarmIn + 256 * c, 256, -48, &lag, am, X, &mode, kGoldHarmLagIn[c]), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(lag, kGoldHarmLagOut[c]) << c;
    ExpectSameBits(kGoldHarmSpec + 256 * c, X, 256, "spectrum");
    float got[kHvxcHarmonics];
    for (int h = 0; h < kHvxcHarmonics; ++h) got[h] = am[h][2];
    ExpectSameBits(kGoldHarmAm + 128 * c, got, kHvxcHarmonics, "amplitudes");
  }
}

TEST(HvxcHarmTest, LagRulesAndRefusedShapes) {
  // Lags above 143.5 are used as they are; a refined lag below 20 reads 20.0.
  EXPECT_EQ(kGoldHarmLagIn[5], 143.75f);
  // These checks read the golden arrays, not the analysis; the test above ties the code to the
  // same values. They fail if regenerated data no longer holds these edge cases.
  EXPECT_EQ(kGoldHarmLagOut[5], 143.75f);
  EXPECT_EQ(kGoldHarmLagOut[6], 148.0f);
  EXPECT_EQ(kGoldHarmLagOut[3], 20.0f);
  // A pulse train of period 40.3 refines to within a quarter sample.
  EXPECT_NEAR(kGoldHarmLagOut[0], 40.3f, 0.25f);
  HvxcAmRecord am[kHvxcHarmonics] = {};
  float lag = -1, X[256];
  int mode = 7;
  std::vector<float> res(256, 1.0f);
  // A length of 255 and an offset of 0 are both refused, and the preset lag and mode must survive,
  // so the shape has to be checked before the outputs are written.
  EXPECT_EQ(harm_srew(&Tables(), res.data(), 255, -48, &lag, am, X, &mode, 50.0f), -1);
  EXPECT_EQ(harm_srew(&Tables(), res.data(), 256, 0, &lag, am, X, &mode, 50.0f), -1);
  EXPECT_EQ(lag, -1.0f);
  EXPECT_EQ(mode, 7);
}

TEST(HvxcHarmTest, AmplitudesFollowAPureHarmonic) {
  // One harmonic at 1 kHz (bin 32 at lag 64 is harmonic 8): its amplitude dominates.
  std::vector<float> x(256);
  for (int n = 0; n < 256; ++n) x[n] = float(1000.0 * std::cos(2.0 * M_PI * 8.0 * n / 64.0));
  HvxcAmRecord am[kHvxcHarmonics] = {};
  float lag = 0, X[256];
  int mode = 0;
  ASSERT_EQ(harm_srew(&Tables(), x.data(), 256, -48, &lag, am, X, &mode, 64.0f), 0);
  // At lag 64 harmonic 32 falls on half the sampling rate, so the loop covers the whole band.
  // Every other amplitude must stay below a tenth of the one at 8.
  for (int h = 0; h <= 32; ++h) {
    if (h != 8) {
      EXPECT_LT(am[h][2], 0.1f * am[8][2]) << h;
    }
  }
}

TEST(HvxcHarmTest, ResamplerMatchesReference) {
  // Both steps are on one frequency axis: an envelope point is about 22.1 wide, and a harmonic at
  // lag 20 is 2048 / 20 = 102.4 wide. The return trip swaps the two steps.
  const float s_env = 972.8f / 44.0f;
  const float lags[kGoldResampleCases] = {20.0f, 33.5f, 57.0f, 80.5f, 120.0f, 147.0f};
  for (int c = 0; c < kGoldResampleCases; ++c) {
    const int n = kGoldResampleCfg[2 * c], h2 = kGoldResampleCfg[2 * c + 1];
    const float s_harm = 2048.0f / lags[c];
    std::vector<float> work(8 * 128), env(45), back(128, 0.0f);
    // Lengths are passed as last indices, not counts: 44 yields 45 points and h2 yields h2 + 1. A
    // golden row therefore holds 45 envelope points followed by room for 128 harmonics, 173 in
    // all.
    IpAmFIR_Deci_r(&Tables(), kGoldResampleIn + 128 * c, n, work.data(), env.data(), 44, s_harm, s_env);
    ExpectSameBits(kGoldResampleOut + 173 * c, env.data(), 45, "envelope");
    IpAmFIR_Deci_r(&Tables(), env.data(), 44, work.data(), back.data(), h2, s_env, s_harm);
    ExpectSameBits(kGoldResampleOut + 173 * c + 45, back.data(), size_t(h2 + 1), "harmonics");
  }
}

TEST(HvxcHarmTest, ResamplerKeepsAFlatEnvelopeFlat) {
  std::vector<float> x(41, 500.0f), work(8 * 128), out(45);
  IpAmFIR_Deci_r(&Tables(), x.data(), 40, work.data(), out.data(), 44, 2048.0f / 80.0f, 972.8f / 44.0f);
  // The tolerance is 5 percent of the flat level, and points 0 to 3 at the low edge are not held
  // to it.
  for (int k = 4; k <= 44; ++k) EXPECT_NEAR(out[k], 500.0f, 25.0f) << k;
}

TEST(HvxcHarmTest, QuantisationMatchesReference) {
  const HvxcEnvBooks books = {kGoldQuantGains, kGoldQuantShape1, kGoldQuantShape2, kGoldQuantCb4k};
  for (int c = 0; c < kGoldQuantCases; ++c) {
    HvxcAmRecord am[kHvxcHarmonics];
    for (int h = 0; h < kHvxcHarmonics; ++h) {
      am[h][0] = am[h][1] = 0.0f;
      am[h][2] = kGoldQuantAm[128 * c + h];
    }
    // A row of 11 holds the quantised lag, then seven indices for the enhanced run (two shapes,
    // gain, four splits), then three for the run without enhancement.
    const float* want = kGoldQuantOut + 11 * c;
    for (int enhance = 1; enhance >= 0; --enhance) {
      // A negative first index marks an unvoiced case, in which the indices are expected to keep
      // their initial -1.
      const int vuv = want[1] < 0 ? 0 : 3;
      // Reloaded on each pass because harm_quant overwrites the lag with its quantised value.
      float lag = kGoldQuantLag[c];
      int shape[2] = {-1, -1}, gain = -1, enh[4] = {-1, -1, -1, -1};
      ASSERT_EQ(harm_quant(&Tables(), &books, am, &lag, kGoldQuantWeights + 128 * c, 0, vuv, enhance, shape, &gain,
                           enh),
                0);
      EXPECT_EQ(lag, want[0]) << c;
      const float* idx = enhance ? want + 1 : want + 8;
      EXPECT_EQ(shape[0], int(idx[0])) << c << " " << enhance;
      EXPECT_EQ(shape[1], int(idx[1])) << c << " " << enhance;
      EXPECT_EQ(gain, int(idx[2])) << c << " " << enhance;
      for (int s = 0; s < 4; ++s) EXPECT_EQ(enh[s], enhance ? int(idx[3 + s]) : -1) << c << " " << s;
    }
  }
  // Unvoiced frames leave every index alone; other normalisation modes are refused.
  HvxcAmRecord am[kHvxcHarmonics] = {};
  float lag = 60.2f;
  int shape[2] = {-1, -1}, gain = -1, enh[4] = {-1, -1, -1, -1};
  EXPECT_EQ(harm_quant(&Tables(), &books, am, &lag, kGoldQuantWeights, 1, 3, 1, shape, &gain, enh), -1);
  // The refusal comes before the lag is rounded, so a refused call leaves it at 60.2.
  EXPECT_EQ(lag, 60.2f);
  EXPECT_EQ(harm_quant(&Tables(), &books, am, &lag, kGoldQuantWeights, 0, 0, 1, shape, &gain, enh), 0);
  // The lag is rounded even when the frame is unvoiced; only the indices are left alone.
  EXPECT_EQ(lag, 60.0f);
  EXPECT_EQ(shape[0], -1);
  EXPECT_EQ(gain, -1);
  EXPECT_EQ(enh[0], -1);
}

TEST(HvxcHarmTest, ZeroEnergyShapePairNeverWins) {
  // The first pair searched (row 0 of both books) cancels out: it has no energy and
  // must score 0, not NaN, so that a pair that does describe the envelope wins and
  // the gain stays finite.
  std::vector<float> gains(32), sh1(16 * 44, 0.5f), sh2(16 * 44, 0.25f), cb(128 * 2 + 1024 * 4 + 512 * 4 + 64 * 4, 0);
  for (int k = 0; k < 32; ++k) gains[k] = 10.0f * (k + 1);
  // Every row of sh1 is 0.5, so this row of -0.5 cancels against all 16 of them, not just the
  // first. Any other pair sums to 0.75 at each point and has energy.
  for (int k = 0; k < 44; ++k) sh2[k] = -sh1[k];
  const HvxcEnvBooks books = {gains.data(), sh1.data(), sh2.data(), cb.data()};
  HvxcAmRecord am[kHvxcHarmonics] = {};
  for (int h = 1; h < kHvxcHarmonics; ++h) am[h][2] = 100.0f;
  std::vector<float> weights(128, 1.0f);
  float lag = 50.0f;
  int shape[2] = {-1, -1}, gain = -1, enh[4] = {-1, -1, -1, -1};
  ASSERT_EQ(harm_quant(&Tables(), &books, am, &lag, weights.data(), 0, 3, 1, shape, &gain, enh), 0);
  EXPECT_FALSE(shape[0] == 0 && shape[1] == 0);
  EXPECT_GT(gain, 0);
  for (int s = 0; s < 4; ++s) {
    EXPECT_GE(enh[s], 0);
    EXPECT_LT(enh[s], kHvxcEnhSize[s]);
  }
}

TEST(HvxcHarmTest, SplitSearchTakesTheNearestWeightedRow) {
  // The four split books lie end to end in one array: 128 rows of 2, then 1024, 512 and 64 rows of
  // 4. Filling with 1000 keeps the rows not edited below far from the targets.
  std::vector<float> cb(128 * 2 + 1024 * 4 + 512 * 4 + 64 * 4, 1000.0f);
  cb[2 * 17] = 5.0f;  // split 0, row 17 = (5, -3)
  cb[2 * 17 + 1] = -3.0f;
  cb[2 * 90] = 5.0f;  // row 90 the same: the earlier row wins
  cb[2 * 90 + 1] = -3.0f;
  const HvxcEnvBooks books = {nullptr, nullptr, nullptr, cb.data()};
  const float r[2] = {4.0f, -2.0f}, w[2] = {1.0f, 2.0f};
  EXPECT_EQ(StVq(&books, r, w, 0), 17);
  // The last split's rows start after the other three books.
  float* last = cb.data() + 128 * 2 + 1024 * 4 + 512 * 4;
  // Row 63 is the last of its book and matches the zero target exactly, so a search that stops one
  // row early misses it.
  for (int i = 0; i < 4; ++i) last[4 * 63 + i] = 0.0f;
  const float r4[4] = {0, 0, 0, 0}, w4[4] = {1, 1, 1, 1};
  EXPECT_EQ(StVq(&books, r4, w4, 3), 63);
}

}  // namespace
