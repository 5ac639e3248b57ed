// The encoder's global pitch: confirmation by close candidates, the five-frame hold,
// clearing by silent frames, and the running maximum.
#include <gtest/gtest.h>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_global_pitch.h"
}

namespace {

HvxcGlobalPitch Confirmed(float lag) {
  HvxcGlobalPitch gp = {};
  CheckGlobalPitch(&gp, lag, 0.7f, 0, 3000, 1);  // first candidate: no pitch yet
  EXPECT_EQ(gp.g, 0.0f);
  EXPECT_EQ(gp.flag, 1);
  CheckGlobalPitch(&gp, lag + 1, 0.7f, lag, 3000, 1);  // a close second confirms it
  EXPECT_EQ(gp.g, lag + 1);
  return gp;
}

TEST(HvxcGlobalPitchTest, TwoCloseCandidatesSetIt) {
  HvxcGlobalPitch gp = Confirmed(60);
  EXPECT_EQ(gp.g_max, 61.0f);
  EXPECT_EQ(gp.cand, 61.0f);
  // A far candidate that is no octave of it clears it at once.
  CheckGlobalPitch(&gp, 90, 0.7f, 61, 3000, 1);
  EXPECT_EQ(gp.g, 0.0f);
  EXPECT_EQ(gp.hold, 1);
  EXPECT_EQ(gp.g_max, 61.0f);
}

TEST(HvxcGlobalPitchTest, HeldFiveFramesWithoutConfirmation) {
  HvxcGlobalPitch gp = Confirmed(60);
  for (int fr = 0; fr < 4; ++fr) {
    CheckGlobalPitch(&gp, 100, 0.1f, 61, 3000, 1);  // no candidate
    EXPECT_EQ(gp.g, 61.0f) << fr;
    EXPECT_EQ(gp.flag, 0);
  }
  CheckGlobalPitch(&gp, 100, 0.1f, 61, 3000, 1);
  EXPECT_EQ(gp.g, 0.0f);
  EXPECT_EQ(gp.g_prev, 61.0f);
  EXPECT_EQ(gp.hold, 0);
}

TEST(HvxcGlobalPitchTest, FiveSilentFramesClearIt) {
  HvxcGlobalPitch gp = Confirmed(60);
  for (int fr = 0; fr < 4; ++fr) {
    // Still confirmed each frame (so the hold never runs out), but silent.
    CheckGlobalPitch(&gp, 61, 0.7f, 61, 3000, 0);
    EXPECT_EQ(gp.g, 61.0f) << fr;
  }
  CheckGlobalPitch(&gp, 61, 0.7f, 61, 3000, 0);
  EXPECT_EQ(gp.g, 0.0f);
  EXPECT_EQ(gp.g_prev, 61.0f);
  // Another class resets the count.
  HvxcGlobalPitch other = Confirmed(60);
  for (int fr = 0; fr < 8; ++fr) CheckGlobalPitch(&other, 61, 0.7f, 61, 3000, fr % 4 ? 0 : 1);
  EXPECT_EQ(other.g, 61.0f);
}

TEST(HvxcGlobalPitchTest, WeakCloseFramesStayCandidates) {
  HvxcGlobalPitch gp = Confirmed(60);
  // c = 0.35 at a moderate level, within 7 of the last candidate: confirms again.
  CheckGlobalPitch(&gp, 64, 0.35f, 61, 500, 1);
  EXPECT_EQ(gp.g, 64.0f);
  EXPECT_EQ(gp.hold, 1);
  EXPECT_EQ(gp.g_max, 64.0f);
  // Too quiet: not a candidate, the hold counts.
  CheckGlobalPitch(&gp, 64, 0.35f, 64, 300, 1);
  EXPECT_EQ(gp.flag, 0);
  EXPECT_EQ(gp.hold, 2);
}

}  // namespace
