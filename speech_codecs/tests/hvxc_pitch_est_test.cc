// The HVXC encoder's pitch estimation in both delay modes against the independent
// reference (speech_codecs/hvxc/tools/hvxc_ref.py) frame by frame, bit for bit, and
// its choice between the two searches.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_pitch_est.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_bits.h"
#include "speech_codecs/hvxc/testdata/hvxc_golden.h"

namespace {

using hvxc_test::ExpectSameBits;

constexpr int kRow = 8;  // lag, high-band peak, three normalised values, g, class, level

TEST(HvxcPitchEstTest, BothDelayModesMatchReference) {
  const float* want[2] = {kGoldPestOut0, kGoldPestOut1};
  for (int delay = 0; delay < 2; ++delay) {
    static HvxcPitchEstimator est;  // large work areas: not on the stack
    HvxcPitchEstimatorInit(&est, delay);
    int voiced = 0;
    for (int fr = 0; fr < kGoldPestFrames; ++fr) {
      float got[kRow] = {};
      pitch_estimation(&est, kGoldPestIn + 160 * fr, got + 2, kGoldPestVuv[fr], &got[0], &got[1]);
      got[5] = est.gp.g;
      got[6] = float(est.last.cls);
      got[7] = est.last.level;
      const float* w = want[delay] + kRow * fr;
      for (int i = 0; i < kRow; ++i) {
        EXPECT_EQ(hvxc_test::Bits(w[i]), hvxc_test::Bits(got[i]))
            << "delay " << delay << " frame " << fr << " field " << i << ": want " << w[i] << " got " << got[i];
      }
      voiced += got[0] != 148.0f;
    }
    std::printf("delay mode %d: %d of %d frames with a lag\n", delay, voiced, kGoldPestFrames);
    EXPECT_GT(voiced, kGoldPestFrames / 2);
  }
}

TEST(HvxcPitchEstTest, SilenceWithoutGlobalPitchGivesNoLag) {
  for (int delay = 0; delay < 2; ++delay) {
    static HvxcPitchEstimator est;
    HvxcPitchEstimatorInit(&est, delay);
    std::vector<float> quiet(256, 2.0f);  // energy 1024 < 4096
    for (int fr = 0; fr < 4; ++fr) {
      float norms[3] = {9, 9, 9}, lag = 0, hi = 9;
      pitch_estimation(&est, quiet.data(), norms, fr % 2, &lag, &hi);
      EXPECT_EQ(lag, 148.0f) << delay << " " << fr;
      EXPECT_EQ(hi, 0.0f);
      EXPECT_EQ(est.gp.g, 0.0f);
      for (int i = 0; i < 2 + delay; ++i) EXPECT_EQ(norms[i], 0.0f);
    }
  }
}

TEST(HvxcPitchEstTest, ChoiceBetweenSearches) {
  struct Case {
    float a_lag, a_norm, a_ratio;
    int a_peaks;
    float b_lag, b_norm, b_ratio;
    float g;
    int want;
  } cases[] = {
      {100, 0.9f, 3.0f, 5, 103, 0.1f, 1.0f, 0, 1},    // within 4 %: low-pass
      {100, 0.9f, 3.0f, 5, 97, 0.1f, 1.0f, 60, 1},    // within 4 % below
      {100, 0.9f, 3.0f, 5, 104, 0.1f, 1.0f, 0, 1},    // 4 % exactly is not within: ratio rule
      {100, 0.9f, 1.0f, 5, 104, 0.1f, 1.0f, 0, -1},   // ... and equal ratios: neither
      {100, 0.9f, 1.0f, 41, 50, 0.1f, 1.0f, 0, 1},    // too many high-pass peaks
      {100, 0.5f, 1.0f, 5, 50, 0.61f, 1.0f, 0, 1},    // low-pass clearly more periodic
      {100, 0.5f, 1.0f, 5, 50, 0.6f, 1.0f, 0, -1},    // 1.2 times exactly is not more
      {100, 0.5f, 1.0f, 5, 50, 0.5f, 1.0f, 55, 0},    // with a global pitch, as the rule is written
      {100, 0.5f, 1.0f, 5, 50, 0.5f, 1.0f, 95, 1},
      {100, 0.5f, 1.0f, 5, 50, 0.5f, 1.0f, 75, 0},    // equal distances: high-pass
  };
  for (const Case& c : cases) {
    static HvxcPitchResult a, b;
    a.lag = c.a_lag;
    a.norm = c.a_norm;
    a.ratio = c.a_ratio;
    a.npeaks = c.a_peaks;
    b.lag = c.b_lag;
    b.norm = c.b_norm;
    b.ratio = c.b_ratio;
    b.npeaks = 3;
    EXPECT_EQ(DecidePitchPrm(&a, &b, c.g), c.want) << c.a_lag << " " << c.b_lag << " " << c.g;
  }
}

}  // namespace
