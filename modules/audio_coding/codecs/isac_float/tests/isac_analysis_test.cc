// The iSAC analysis routines the voice-activity processing uses: band split,
// filter primitives, pitch filter and pitch analysis.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac_analysis.h"

namespace {

// The output vectors start at 1, so the zero checks also prove that all 240 entries of each band
// were written rather than left alone.
TEST(IsacFrontEnd, SilenceStaysSilent) {
  PreFilterBankState state;
  TavixRtcIsac_InitPreFilterbank(&state);
  std::vector<float> in(480, 0.f), lp(240, 1.f), hp(240, 1.f);
  std::vector<double> lp_la(240, 1.0), hp_la(240, 1.0);
  TavixRtcIsac_SplitAndFilterFloat(in.data(), lp.data(), hp.data(), lp_la.data(), hp_la.data(),
                                   &state);
  for (int i = 0; i < 240; ++i) {
    EXPECT_EQ(0.f, lp[i]);
    EXPECT_EQ(0.f, hp[i]);
    EXPECT_EQ(0.0, lp_la[i]);
    EXPECT_EQ(0.0, hp_la[i]);
  }
}

// The filter bank's high-pass stage is recomputed here by hand, and its last 48 output samples are
// then looked up in the state the split leaves behind.
TEST(IsacFrontEnd, LookaheadBuffersHoldTheLastSamplesNewestFirst) {
  PreFilterBankState state;
  TavixRtcIsac_InitPreFilterbank(&state);
  std::mt19937 rng(5);
  std::vector<float> in(480), lp(240), hp(240);
  std::vector<double> lp_la(240), hp_la(240);
  // The cast to int comes before the subtraction because rng() is unsigned: 0 - 1000 would
  // otherwise wrap to a huge value instead of giving -1000.
  for (float& v : in) v = float(int(rng() % 2000) - 1000);
  // The high-passed input, as the front end forms it.
  std::vector<float> y(480);
  // Both delays start at zero, matching a freshly initialised state.
  float s0 = 0, s1 = 0;
  for (int n = 0; n < 480; ++n) {
    // The zeros and poles are merged into one coefficient per delay: -0.05101826 - 1.94895953 is
    // about -1.99998 and 0.05015484 + 0.94984516 is 1, a numerator that nearly cancels a constant
    // input. y must be formed before s0 and s1 move on. The comparison below is exact, so a change
    // of precision or order of operations here can break it.
    y[n] = in[n] + -0.05101826f * s0 + 0.05015484f * s1;
    const float t = in[n] - -1.94895953f * s0 - 0.94984516f * s1;
    s1 = s0;
    s0 = t;
  }
  TavixRtcIsac_SplitAndFilterFloat(in.data(), lp.data(), hp.data(), lp_la.data(), hp_la.data(),
                                   &state);
  for (int k = 0; k < 24; ++k) {
    // Odd samples belong to the upper branch and even ones to the lower: k = 0 checks y[479] and
    // y[478], k = 23 checks y[433] and y[432].
    EXPECT_EQ(y[479 - 2 * k], state.upper_la_buffer[k]) << k;
    EXPECT_EQ(y[478 - 2 * k], state.lower_la_buffer[k]) << k;
  }
}

// A sine in the low band comes out of the low band, one in the high band out
// of the high band (after the first frames).
TEST(IsacFrontEnd, BandsSeparate) {
  // One tone on each side of 4000 Hz, the middle of the 0 to 8000 Hz range of a 16 kHz signal.
  for (double hz : {1000.0, 6000.0}) {
    PreFilterBankState state;
    TavixRtcIsac_InitPreFilterbank(&state);
    double e_lp = 0, e_hp = 0;
    std::vector<float> in(480), lp(240), hp(240);
    std::vector<double> lp_la(240), hp_la(240);
    for (int f = 0; f < 20; ++f) {
      // The phase runs on from f * 480, so frames join without a jump; a break at each boundary
      // would spread energy into the other band.
      for (int n = 0; n < 480; ++n)
        in[n] = float(8000 * std::sin(2 * M_PI * hz * (f * 480 + n) / 16000));
      TavixRtcIsac_SplitAndFilterFloat(in.data(), lp.data(), hp.data(), lp_la.data(), hp_la.data(),
                                       &state);
      // Frames 0 to 3 still carry the filters' start from zero state, so only the remaining 16
      // count towards the energies.
      if (f < 4) continue;
      for (int k = 0; k < 240; ++k) {
        e_lp += double(lp[k]) * lp[k];
        e_hp += double(hp[k]) * hp[k];
      }
    }
    // 30 dB means the tone's own band holds over 1000 times the energy of the other.
    if (hz < 4000)
      EXPECT_GT(10 * std::log10(e_lp / e_hp), 30.0);
    else
      EXPECT_GT(10 * std::log10(e_hp / e_lp), 30.0);
  }
}

TEST(IsacPrimitives, LevinsonDurbinAndFilters) {
  double a[5], k[4];
  // With r[0] this close to zero, a plain recursion would divide 0.5 by 1e-11. The expected result
  // is instead the trivial predictor: a = 1, 0, 0, 0, 0, zero reflection coefficients and zero
  // error.
  const double tiny[5] = {1e-11, 0.5, 0.2, 0.1, 0.0};
  EXPECT_EQ(0.0, TavixRtcIsac_LevDurb(a, k, tiny, 4));
  EXPECT_EQ(1.0, a[0]);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(0.0, a[i + 1]);
    EXPECT_EQ(0.0, k[i]);
  }
  // First-order process x[n] = 0.5 x[n-1] + e: r[k] = 0.5^k.
  const double r[3] = {1.0, 0.5, 0.25};
  double a2[3], k2[2];
  // Stage one gives k = -0.5 / 1 and leaves an error of 1 - 0.25 = 0.75. Stage two finds 0.25 -
  // 0.5 * 0.5 = 0, so the second coefficient and the error stay as they are.
  const double err = TavixRtcIsac_LevDurb(a2, k2, r, 2);
  EXPECT_NEAR(-0.5, a2[1], 1e-12);
  EXPECT_NEAR(0.0, a2[2], 1e-12);
  EXPECT_NEAR(0.75, err, 1e-12);

  // All-pole: coef[0] near 1 takes the plain path, 2 halves first.
  double buf[4] = {0, 0, 4, 4};  // two history samples, then data
  const double unit[2] = {1.00005, 0.5};
  // The filter works in place and reads earlier outputs from before the pointer, so the history
  // must sit directly in front of the data. Dividing by 1.00005 would give about 3.9998, so the
  // exact 4.0 shows that no normalisation took place.
  TavixRtcIsac_AllPoleFilter(buf + 2, unit, 2, 1);
  EXPECT_DOUBLE_EQ(4.0, buf[2]);
  EXPECT_DOUBLE_EQ(4.0 - 0.5 * 4.0, buf[3]);
  double buf2[3] = {0, 4, 4};
  const double two[2] = {2.0, 0.5};
  // Here both the input and the feedback coefficient are divided by 2: 4 / 2 = 2, then 4 / 2 -
  // 0.25 * 2 = 1.5.
  TavixRtcIsac_AllPoleFilter(buf2 + 1, two, 2, 1);
  EXPECT_DOUBLE_EQ(2.0, buf2[1]);
  EXPECT_DOUBLE_EQ(2.0 - 0.25 * 2.0, buf2[2]);

  double out[3] = {9, 9, 9};
  const double in[3] = {7, 8, 9};
  // A length of 1 writes only out[0]; the 9 in out[1] must survive.
  TavixRtcIsac_BwExpand(out, in, 0.5, 1);
  EXPECT_EQ(7.0, out[0]);
  EXPECT_EQ(9.0, out[1]);
  // Element i is scaled by 0.5 to the power i: 8 * 0.5 = 4 and 9 * 0.25 = 2.25.
  TavixRtcIsac_BwExpand(out, in, 0.5, 3);
  EXPECT_EQ(4.0, out[1]);
  EXPECT_EQ(9.0 / 4, out[2]);

  double rr[3] = {5, 5, 5};
  const double x[4] = {1, 2, 3, 4};
  // The sums run over the overlapping part only: lag 1 is 1*2 + 2*3 + 3*4 = 20 and lag 2 is 1*3 +
  // 2*4 = 11.
  TavixRtcIsac_AutoCorr(rr, x, 4, 2);
  EXPECT_EQ(30.0, rr[0]);
  EXPECT_EQ(20.0, rr[1]);
  EXPECT_EQ(11.0, rr[2]);
  TavixRtcIsac_AutoCorr(rr, x, 4, -1);
  EXPECT_EQ(30.0, rr[0]);
}

TEST(IsacPitchFilter, ZeroGainsPassTheInput) {
  PitchFilterState state;
  TavixRtcIsac_InitPitchFilter(&state);
  // 264 samples are a 240-sample frame plus 24 of lookahead.
  std::vector<double> in(264), out(264);
  for (int i = 0; i < 264; ++i) in[i] = std::sin(i * 0.1) * 1000;
  const double lags[4] = {40, 40, 40, 40};
  const double gains[4] = {0, 0, 0, 0};
  TavixRtcIsac_PitchfilterPre_la(in.data(), out.data(), &state, lags, gains);
  for (int i = 0; i < 264; ++i) EXPECT_DOUBLE_EQ(in[i], out[i]);
  // The history advanced by the 240 samples: in + out = 2 in.
  EXPECT_DOUBLE_EQ(2 * in[239], state.history[189]);
  // The frame's last lag is kept as the starting point for the next frame's interpolation.
  EXPECT_EQ(40.0, state.old_lag);
}

TEST(IsacPitchFilter, PostModeScalesTheGains) {
  PitchFilterState state;
  TavixRtcIsac_InitPitchFilter(&state);
  std::vector<double> in(240, 1.0), out(240);
  const double lags[4] = {50, 50, 50, 50};
  // The gains are overwritten in place with -1.3 times their value, so 0.1 becomes -0.13 and 0.4
  // becomes -0.52. A caller that needs the originals has to keep a copy.
  double gains[4] = {0.1, 0.2, 0.3, 0.4};
  TavixRtcIsac_PitchfilterPost(in.data(), out.data(), &state, lags, gains);
  EXPECT_DOUBLE_EQ(-0.13, gains[0]);
  EXPECT_DOUBLE_EQ(-0.52, gains[3]);
}

// The derivative signals match the change of the output with each gain.
TEST(IsacPitchFilter, GainDerivativesMatchDifferences) {
  std::mt19937 rng(3);
  std::vector<double> in(264);
  for (double& v : in) v = double(int(rng() % 2000) - 1000);
  PitchFilterState state;
  TavixRtcIsac_InitPitchFilter(&state);
  // A filled history gives the first samples of the frame something to echo, so the first gain
  // already has an effect there.
  for (int i = 0; i < 190; ++i) state.history[i] = double(int(rng() % 2000) - 1000);
  state.old_lag = 44;
  state.old_gain = 0.2;
  const double lags[4] = {45, 46, 47, 48};
  double gains[4] = {0.2, 0.25, 0.3, 0.3};
  double out[264], d[4][264];
  const PitchFilterState before = state;
  TavixRtcIsac_PitchfilterPre_gains(in.data(), out, d, &state, lags, gains);
  EXPECT_EQ(0, std::memcmp(&before, &state, sizeof(state)));  // not changed
  for (int k = 0; k < 4; ++k) {
    const double h = 1e-5;
    double g2[4];
    std::memcpy(g2, gains, sizeof(g2));
    // Only gain k moves, and every run starts from the same saved state, so the whole change in
    // output is due to that gain.
    g2[k] += h;
    double out2[264], d2[4][264];
    PitchFilterState s2 = before;
    TavixRtcIsac_PitchfilterPre_gains(in.data(), out2, d2, &s2, lags, g2);
    // Derivative of the output sample ~ derivative signal (an approximation
    // of the interpolated gain path).
    double num = 0, err = 0;
    for (int n = 0; n < 264; ++n) {
      const double fd = (out2[n] - out[n]) / h;
      num += fd * fd;
      err += (fd - d[k][n]) * (fd - d[k][n]);
    }
    // The squared mismatch may reach a tenth of the energy of the measured derivative; the small
    // constant keeps the bound above zero if that energy vanishes.
    EXPECT_LT(err, 0.1 * num + 1e-6) << k;
  }
}

TEST(IsacPitchFilter, LagJumpStartsAtTheNewLag) {
  std::vector<double> in(264, 0.0), a(264), b(264);
  // A single impulse over an empty history makes the position of each echo show the delay in use.
  in[0] = 1000;
  const double gains[4] = {0.4, 0.4, 0.4, 0.4};
  const double lags[4] = {100, 100, 100, 100};
  PitchFilterState s1, s2;
  TavixRtcIsac_InitPitchFilter(&s1);
  TavixRtcIsac_InitPitchFilter(&s2);
  s1.old_lag = 50;  // 100 > 1.5 x 50: no interpolation from 50
  // This state already sits at lag 100 and serves as the reference. With equal old gains, the old
  // lag is the only difference between the two runs.
  s2.old_lag = 100;
  s1.old_gain = 0.4;
  s2.old_gain = 0.4;
  TavixRtcIsac_PitchfilterPre_la(in.data(), a.data(), &s1, lags, gains);
  TavixRtcIsac_PitchfilterPre_la(in.data(), b.data(), &s2, lags, gains);
  for (int i = 0; i < 264; ++i) EXPECT_DOUBLE_EQ(b[i], a[i]) << i;
}

// Gives the filter's response to one impulse at a constant lag. The old lag and gain equal the new
// ones, so interpolation across the frame changes nothing and the lag alone decides the result.
std::vector<double> ImpulseThrough(double lag) {
  std::vector<double> in(264, 0.0), out(264);
  in[0] = 1000;
  PitchFilterState s;
  TavixRtcIsac_InitPitchFilter(&s);
  s.old_lag = lag;
  s.old_gain = 0.5;
  const double lags[4] = {lag, lag, lag, lag};
  const double gains[4] = {0.5, 0.5, 0.5, 0.5};
  TavixRtcIsac_PitchfilterPre_la(in.data(), out.data(), &s, lags, gains);
  return out;
}

// Lag 19.5 rounds its delay (ties to even) to a fraction of 8/8: that is the
// next whole sample, the same delay as a lag just below 19.5.
TEST(IsacPitchFilter, WholeSampleFractionKeepsTheDelay) {
  const std::vector<double> at = ImpulseThrough(19.5);
  // An offset of 1e-9 is too small to alter the echo by itself; it only settles which way the tie
  // at 19.5 rounds.
  const std::vector<double> below = ImpulseThrough(19.5 - 1e-9);
  const std::vector<double> above = ImpulseThrough(19.5 + 1e-9);
  for (int i = 0; i < 264; ++i) EXPECT_DOUBLE_EQ(below[i], at[i]) << i;
  // Just above, the other rounding gives nearly the same echo.
  double diff = 0, energy = 0;
  for (int i = 0; i < 264; ++i) {
    diff += (above[i] - at[i]) * (above[i] - at[i]);
    energy += at[i] * at[i];
  }
  EXPECT_LT(diff, 0.05 * energy);
}

TEST(IsacPitchAnalysis, PulseTrainAt125Hz) {
  PreFilterBankState bank;
  TavixRtcIsac_InitPreFilterbank(&bank);
  PitchAnalysisState state;
  TavixRtcIsac_InitPitchAnalysis(&state);
  std::vector<float> in(480), lp(240), hp(240);
  std::vector<double> lp_la(240), hp_la(240), out(264);
  double lags[4], gains[4];
  for (int f = 0; f < 20; ++f) {
    // One pulse every 128 samples at 16 kHz is 125 Hz. Counting on from f * 480 keeps the spacing
    // across frames, and as 480 is no multiple of 128 the pulses fall at changing places within
    // the frame.
    for (int n = 0; n < 480; ++n) in[n] = ((f * 480 + n) % 128 == 0) ? 10000.f : 0.f;
    TavixRtcIsac_SplitAndFilterFloat(in.data(), lp.data(), hp.data(), lp_la.data(), hp_la.data(),
                                     &bank);
    // The analysis takes the lookahead version of the low band, which has half the input rate, so
    // the period of 128 samples becomes a lag of 64.
    TavixRtcIsac_PitchAnalysis(lp_la.data(), out.data(), &state, lags, gains);
    for (int k = 0; k < 4; ++k) {
      EXPECT_GE(lags[k], 20.0);
      EXPECT_LE(lags[k], 140.0);
      EXPECT_GE(gains[k], 0.0);
      EXPECT_LE(gains[k], 0.45);
    }
    // The range limits hold from the first frame; the right pitch is expected only once three
    // frames have filled the state.
    if (f < 3) continue;
    for (int k = 0; k < 4; ++k) {
      // A tolerance of 1 also rules out locking to half or twice the period, 32 or 128, both of
      // which lie inside the allowed lag range.
      EXPECT_NEAR(64.0, lags[k], 1.0) << "frame " << f;
      EXPECT_GT(gains[k], 0.2) << "frame " << f;
    }
  }
}

TEST(IsacPitchAnalysis, SilenceKeepsGainsZero) {
  PitchAnalysisState state;
  TavixRtcIsac_InitPitchAnalysis(&state);
  std::vector<double> in(240, 0.0), out(264);
  double lags[4], gains[4];
  TavixRtcIsac_PitchAnalysis(in.data(), out.data(), &state, lags, gains);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(0.0, gains[k]);
    // Silence has no energy to normalise a correlation by, so a lag that is not finite would point
    // to a division of zero by zero.
    EXPECT_TRUE(std::isfinite(lags[k]));
    EXPECT_GE(lags[k], 20.0);
    EXPECT_LE(lags[k], 140.0);
  }
  for (double v : out) EXPECT_EQ(0.0, v);
}

TEST(IsacPitchAnalysis, RandomInputsStayInRange) {
  std::mt19937 rng(11);
  PitchAnalysisState state;
  TavixRtcIsac_InitPitchAnalysis(&state);
  std::vector<double> in(240), out(264);
  double lags[4], gains[4];
  for (int f = 0; f < 200; ++f) {
    // The amplitude jumps between 0.01 and 1000000 from frame to frame while the state is carried
    // over, so quiet frames meet a loud history and the reverse. The conversion to double before
    // subtracting 2 keeps the unsigned remainder from wrapping.
    const double amp = std::pow(10.0, double(rng() % 9) - 2);
    for (double& v : in) v = amp * (double(rng() % 20001) / 10000.0 - 1.0);
    TavixRtcIsac_PitchAnalysis(in.data(), out.data(), &state, lags, gains);
    for (int k = 0; k < 4; ++k) {
      // Comparisons with NaN are false, so a NaN lag or gain fails here as well.
      ASSERT_TRUE(lags[k] >= 20.0 && lags[k] <= 140.0) << lags[k];
      ASSERT_TRUE(gains[k] >= 0.0 && gains[k] <= 0.45) << gains[k];
    }
  }
}

}  // namespace
