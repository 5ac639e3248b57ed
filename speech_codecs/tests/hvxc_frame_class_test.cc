// The pitch estimator's frame classifier against our reference over a stream of
// speech-like, noise and near-silent frames, and its class boundaries.
#include <gtest/gtest.h>

#include <set>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_common.h"
#include "speech_codecs/hvxc/src/hvxc_frame_class.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_bits.h"
#include "speech_codecs/hvxc/testdata/hvxc_golden.h"

namespace {

// Feeds the golden frames to HvxcClassifyFrame in stream order through one shared state, since a
// frame's result may depend on the frames before it. The state is declared without an initialiser,
// so the first call on it passes 1 as the fourth argument and later calls pass 0.
TEST(HvxcFrameClassTest, MatchesReference) {
  float coef[256];
  IPC_makeCoef(coef, 256);
  HvxcFrameClassState st;
  std::set<int> seen;
  for (int fr = 0; fr < kGoldClassFrames; ++fr) {
    HvxcFrameClass c;
    std::vector<float> w(kGoldClassIn + 256 * fr, kGoldClassIn + 256 * (fr + 1));
    const std::vector<float> before = w;
    HvxcClassifyFrame(&st, w.data(), coef, fr == 0, &c);
    EXPECT_EQ(w, before);  // the caller's window is not touched
    const float got[5] = {float(c.cls), c.balance, c.level, c.variation, c.deviation};
    hvxc_test::ExpectSameBits(kGoldClassOut + 5 * fr, got, 5, "class");
    seen.insert(c.cls);
  }
  // All three classes must turn up in the stream, or the comparison above could pass without
  // exercising one of them.
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2}));
}

TEST(HvxcFrameClassTest, SilenceIsClassZeroWithDefaultVariation) {
  float coef[256];
  IPC_makeCoef(coef, 256);
  HvxcFrameClassState st;
  std::vector<float> w(256, 0.0f);
  HvxcFrameClass c;
  HvxcClassifyFrame(&st, w.data(), coef, 1, &c);
  EXPECT_EQ(c.cls, 0);
  EXPECT_EQ(c.balance, 0.0f);
  EXPECT_EQ(c.level, 0.0f);
  EXPECT_EQ(c.variation, 0.1f);
  EXPECT_EQ(st.even, 1);
  // The first call left the count at 1; four of these calls bring it to 5 and the other four must
  // leave it there.
  for (int fr = 0; fr < 8; ++fr) HvxcClassifyFrame(&st, w.data(), coef, 0, &c);
  EXPECT_EQ(st.even, 5);  // saturates
}

}  // namespace
