// The HVXC encoder's unvoiced excitation coder against the independent reference
// (speech_codecs/hvxc/tools/hvxc_ref.py), frame by frame over a run of classes, and
// its zero-input and reset behaviour.
#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_vxc.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_golden.h"

namespace {

const float kGains1[16] = {16.25f, 41, 81.25f, 191, 376.25f, 517.25f, 607, 814.25f,
                           1033, 1171.75f, 1432.25f, 1573.5f, 1784.25f, 2009.25f, 2850.5f, 4692};
const float kGains2[8] = {14.5f, 175.5f, 761.5f, 410, 8478, 1285.5f, 3835, 2151.5f};

HvxcVxcBooks SeededBooks() { return {kGains1, kGoldVxcShape1, kGains2, kGoldVxcShape2}; }

struct Out {
  int shape1[2], gain1[2], shape2[4], gain2[4];
};

TEST(HvxcVxcTest, FramesMatchReference) {
  const HvxcVxcBooks books = SeededBooks();
  HvxcVxc v;
  HvxcVxcInit(&v);
  for (int fr = 0; fr < kGoldVxcFrames; ++fr) {
    Out o;
    td_encoder(&v, &books, kGoldVxcIn + 160 * fr, kGoldVxcLsp + 10 * fr, kGoldVxcQlsp + 10 * fr, kGoldVxcVuv[fr], 1,
               o.shape1, o.gain1, o.shape2, o.gain2);
    if (kGoldVxcVuv[fr] != 0) continue;
    const int* want = kGoldVxcOut + 12 * fr;
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(o.shape1[s], want[2 * s]) << fr << " " << s;
      EXPECT_EQ(o.gain1[s], want[2 * s + 1]) << fr << " " << s;
    }
    for (int q = 0; q < 4; ++q) {
      EXPECT_EQ(o.shape2[q], want[4 + 2 * q]) << fr << " " << q;
      EXPECT_EQ(o.gain2[q], want[5 + 2 * q]) << fr << " " << q;
    }
  }
}

TEST(HvxcVxcTest, SilenceFromRestTakesTheSmallestGainAndShapeZero) {
  const HvxcVxcBooks books = SeededBooks();
  HvxcVxc v;
  HvxcVxcInit(&v);
  std::vector<float> zero(160, 0.0f);
  Out o;
  td_encoder(&v, &books, zero.data(), kGoldVxcLsp, kGoldVxcQlsp, 0, 1, o.shape1, o.gain1, o.shape2, o.gain2);
  // Nothing correlates positively with the first sub-frame's zero target; later ones
  // see only the ringing of the smallest excitation.
  EXPECT_EQ(o.shape1[0], 0);
  for (int s = 0; s < 2; ++s) EXPECT_EQ(o.gain1[s], 0);
  for (int q = 0; q < 4; ++q) EXPECT_EQ(o.gain2[q], 0);
}

TEST(HvxcVxcTest, FrameAfterVoicedStartsFromRest) {
  // The same unvoiced frame coded by a fresh coder and by one that has run (and then
  // seen a voiced frame) gives the same indices: the voiced frame resets the filters.
  // (After a voiced frame the plain synthesis restarts at each 80-sample sub-frame,
  // so the 4000 bit/s stage agrees on the first sub-frame's two quarters.)
  const HvxcVxcBooks books = SeededBooks();
  HvxcVxc fresh, used;
  HvxcVxcInit(&fresh);
  HvxcVxcInit(&used);
  Out a, b, dummy;
  for (int fr = 0; fr < 3; ++fr) {
    td_encoder(&used, &books, kGoldVxcIn + 160 * fr, kGoldVxcLsp, kGoldVxcQlsp, 0, 1, dummy.shape1, dummy.gain1,
               dummy.shape2, dummy.gain2);
  }
  td_encoder(&used, &books, kGoldVxcIn, kGoldVxcLsp, kGoldVxcQlsp, 3, 1, dummy.shape1, dummy.gain1, dummy.shape2,
             dummy.gain2);
  const float* x = kGoldVxcIn + 160 * 5;
  td_encoder(&fresh, &books, x, kGoldVxcLsp, kGoldVxcQlsp, 0, 1, a.shape1, a.gain1, a.shape2, a.gain2);
  td_encoder(&used, &books, x, kGoldVxcLsp, kGoldVxcQlsp, 0, 1, b.shape1, b.gain1, b.shape2, b.gain2);
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(a.shape1[s], b.shape1[s]);
    EXPECT_EQ(a.gain1[s], b.gain1[s]);
  }
  for (int q = 0; q < 2; ++q) {
    EXPECT_EQ(a.shape2[q], b.shape2[q]);
    EXPECT_EQ(a.gain2[q], b.gain2[q]);
  }
}

TEST(HvxcVxcTest, WeightingTapsOfAFlatFilterAreAnImpulse) {
  float a[11] = {1}, h[12];
  SpectralWeightingFilter(a, h);
  EXPECT_EQ(h[0], 1.0f);
  for (int k = 1; k < 12; ++k) EXPECT_EQ(h[k], 0.0f);
}

}  // namespace
