// The HVXC encoder's voiced/unvoiced decisions (fixed and variable rate) against the
// independent reference (speech_codecs/hvxc/tools/hvxc_ref.py), frame by frame, and
// the variable-rate background pattern.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_pitch_est.h"
#include "speech_codecs/hvxc/src/hvxc_vuv.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_bits.h"
#include "speech_codecs/hvxc/testdata/hvxc_golden.h"

namespace {

// Values per frame in the golden output: row fr starts at kRow * fr, and its columns follow the
// order of the got array below.
constexpr int kRow = 9;

// The fixed and variable rate decisions each get their own HvxcVuv because both carry state from
// frame to frame; sharing one would let either decision disturb the other.
struct Rig {
  HvxcPitchEstimator est;
  HvxcHarmTables tabs;
  HvxcVuv fixed, variable;
  HvxcAmRecord am[kHvxcHarmonics];
};

TEST(HvxcVuvTest, BothRatesMatchReference) {
  static Rig rig;
  HvxcPitchEstimatorInit(&rig.est, 0);
  HvxcHarmTablesInit(&rig.tabs);
  HvxcVuvInit(&rig.fixed);
  HvxcVuvInit(&rig.variable);
  for (auto& r : rig.am) r[0] = r[1] = r[2] = 0.0f;
  int prev = 0, voiced = 0, background = 0;
  for (int fr = 0; fr < kGoldVuvFrames; ++fr) {
    // Frames advance by 160 samples while the analysis window is 256 long, so neighbouring windows
    // share 96: frame 0 covers 0 to 255 and frame 1 covers 160 to 415.
    const float* w = kGoldVuvIn + 160 * fr;
    float norms[3], lag, hi, rl, X[256];
    pitch_estimation(&rig.est, w, norms, prev, &lag, &hi);
    int nm;
    ASSERT_EQ(harm_srew(&rig.tabs, w, 256, -48, &rl, rig.am, X, &nm, lag), 0);
    // The refined lag goes in by address and is compared after the call, so the reference row
    // holds its value as vuv_decision leaves it.
    float lag2 = rl;
    const int cls = vuv_decision(&rig.fixed, &rig.tabs, w, &lag2, rig.am, X, norms, hi);
    const int cvr = HvxcVUVDecisionVR(&rig.variable, w, norms, hi);
    // The fixed-rate class feeds the next frame's pitch estimation, so one wrong decision can
    // spread. When several frames fail, start with the first.
    prev = cls;
    const float got[kRow] = {float(cls),        lag2,          float(cvr),        float(rig.fixed.zc), rig.fixed.fr.m,
                             rig.fixed.fr.prev_P, rig.variable.vr.prev_P, rig.variable.vr.m, rig.variable.ref};
    const float* want = kGoldVuvOut + kRow * fr;
    for (int i = 0; i < kRow; ++i) {
      EXPECT_EQ(hvxc_test::Bits(want[i]), hvxc_test::Bits(got[i]))
          << "frame " << fr << " field " << i << ": want " << want[i] << " got " << got[i];
    }
    voiced += cls != 0;
    background += cvr == 1;
  }
  std::printf("fixed rate: %d of %d frames voiced; variable rate: %d background frames\n", voiced,
              kGoldVuvFrames, background);
  // Both outcomes have to occur in the input, or the match would leave one of them untried.
  EXPECT_GT(voiced, 0);
  EXPECT_LT(voiced, kGoldVuvFrames);
}

TEST(HvxcVuvTest, ZeroCrossingsCountStrictSignChanges) {
  std::vector<float> x(256, 1.0f);
  EXPECT_EQ(CntZeroXP(x.data()), 0);
  for (int n = 0; n < 256; ++n) x[n] = n % 2 ? 1.0f : -1.0f;
  // 256 alternating samples hold 255 sign changes, yet the count is 160: only a frame's worth of
  // the window is examined.
  EXPECT_EQ(CntZeroXP(x.data()), 160);
  // The samples run 0, 1, 1, 0, -1, -1 and repeat, so no two neighbours have opposite signs.
  for (int n = 0; n < 256; ++n) x[n] = n % 3 == 0 ? 0.0f : (n % 6 < 3 ? 1.0f : -1.0f);
  // Every change passes through an exact 0, which changes nothing.
  EXPECT_EQ(CntZeroXP(x.data()), 0);
}

TEST(HvxcVuvTest, SteadyBackgroundInVariableRate) {
  // Quiet steady noise, decided unvoiced every frame: once the tracked minimum makes
  // the frames background-like, three class 0 frames, then eight class 1 and one class
  // 0, repeating.
  static HvxcVuv v;
  HvxcVuvInit(&v);
  // The seed fixes the generator's output, but the standard leaves the normal distribution's
  // algorithm open, so the samples can differ between standard libraries.
  std::mt19937 rng(3);
  std::normal_distribution<float> n(0.0f, 40.0f);
  std::string seq;
  const float norms[3] = {0.1f, 0.1f, 0.1f};
  std::vector<float> w(256);
  for (float& s : w) s = n(rng);
  for (int fr = 0; fr < 200; ++fr) {
    // The last 96 samples move to the front and 160 new ones follow, giving the same overlap as
    // real frames.
    std::copy(w.begin() + 160, w.end(), w.begin());
    for (int i = 96; i < 256; ++i) w[i] = n(rng);
    seq += char('0' + HvxcVUVDecisionVR(&v, w.data(), norms, 0.0f));
  }
  std::printf("%s\n", seq.c_str());
  const size_t first = seq.find('1');
  ASSERT_NE(first, std::string::npos);
  // At least three digits must precede the first '1', otherwise the substr below would start
  // before the string.
  ASSERT_GE(first, 3u);
  EXPECT_EQ(seq.substr(first - 3, 3), "000");
  const std::string period = "111111110";
  // Only whole periods are compared and a shorter rest is ignored. With the first '1' at 20, the
  // remaining 180 digits would make 20 periods.
  for (size_t at = first; at + period.size() <= seq.size(); at += period.size()) {
    EXPECT_EQ(seq.substr(at, period.size()), period) << at;
  }
}

}  // namespace
