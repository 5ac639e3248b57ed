#include "modules/video_coding/media_optimization.h"

#include <gtest/gtest.h>

#include "modules/video_coding/frame_dropper.h"

namespace TavixRTC {
namespace {

using media_optimization::MediaOptimization;

// Clocks start well above 0: 0 reads as "no time" in the arrival history.
constexpr int64_t kStartUs = 1000000000;

TEST(MediaOptimizationTest, IncomingRateFromArrivalTimes) {
  SimulatedClock clock(kStartUs);
  MediaOptimization mo(&clock);
  mo.EnableFrameDropper(false);
  for (int i = 0; i < 31; ++i) {
    mo.DropFrame();
    clock.AdvanceTimeMilliseconds(66);
  }
  EXPECT_EQ(15u, mo.InputFrameRate());
  // After a pause of more than 2 s only the frames since count.
  clock.AdvanceTimeMilliseconds(2500);
  mo.DropFrame();
  clock.AdvanceTimeMilliseconds(100);
  mo.DropFrame();
  EXPECT_EQ(10u, mo.InputFrameRate());
}

TEST(MediaOptimizationTest, PiecesOfOneTimestampAreOneSentFrame) {
  SimulatedClock clock(kStartUs);
  MediaOptimization mo(&clock);
  mo.SetEncodingData(1000000, 500000, 640, 360, 30, 1, 1200);
  mo.UpdateWithEncodedData(600, 9000, 0, kVideoFrameDelta);
  mo.UpdateWithEncodedData(400, 9000, 0, kVideoFrameDelta);
  EXPECT_EQ(1u, mo.SentFrameRate());
  clock.AdvanceTimeMilliseconds(100);
  mo.UpdateWithEncodedData(1000, 18000, 0, kVideoFrameDelta);
  // Two frames 9000 ticks (100 ms) apart: 10 frames/s.
  EXPECT_EQ(10u, mo.SentFrameRate());
  // 2000 bytes over 100 ms.
  EXPECT_EQ(160000u, mo.SentBitRate());
  // Time stamps wrap without breaking the rate.
  MediaOptimization wrapped(&clock);
  wrapped.UpdateWithEncodedData(100, 0xFFFFDCD8u, 0, kVideoFrameDelta);  // 2^32 - 9000
  clock.AdvanceTimeMilliseconds(100);
  wrapped.UpdateWithEncodedData(100, 0, 0, kVideoFrameDelta);
  EXPECT_EQ(10u, wrapped.SentFrameRate());
  clock.AdvanceTimeMilliseconds(1001);
  EXPECT_EQ(0u, wrapped.SentBitRate());
  EXPECT_EQ(0u, wrapped.SentFrameRate());
}

TEST(MediaOptimizationTest, TargetIsCappedByTheMaximum) {
  SimulatedClock clock(kStartUs);
  MediaOptimization mo(&clock);
  mo.SetEncodingData(540000, 200000, 640, 360, 15, 1, 1200);
  EXPECT_EQ(540000u, mo.SetTargetRates(900000));
  EXPECT_EQ(300000u, mo.SetTargetRates(300000));
}

TEST(FrameDropperTest, KeyFrameIsPaidBackOverTheSpread) {
  FrameDropper dropper;
  dropper.SetRates(300, 30);
  dropper.Fill(3750, false);  // 30 kbit key frame
  EXPECT_EQ(0.0f, dropper.accumulator());
  EXPECT_EQ(15, dropper.key_frame_count());
  // Each leak pays 2 kbit of the key frame and drains 10: the bucket stays empty
  // and the spread counts down once per leak.
  for (int i = 0; i < 15; ++i) {
    dropper.Fill(1000, true);  // 8 kbit
    dropper.Leak(30);
  }
  EXPECT_EQ(0, dropper.key_frame_count());
  // With the rate known the spread is half a second of frames.
  dropper.Fill(3750, false);
  EXPECT_EQ(15, dropper.key_frame_count());
  dropper.Leak(12);
  dropper.Fill(3750, true);
}

TEST(FrameDropperTest, DisabledNeverDrops) {
  FrameDropper dropper;
  dropper.SetRates(10, 30);
  dropper.Enable(false);
  for (int i = 0; i < 100; ++i) {
    dropper.Fill(10000, true);
    dropper.Leak(30);
    EXPECT_FALSE(dropper.DropFrame());
  }
}

// A bucket that is always full drives the ratio to its cap of 0.96: at most
// 24 drops between two kept frames.
TEST(FrameDropperTest, AtTheCapAtMost24DropsInARow) {
  FrameDropper dropper;
  dropper.SetRates(10, 30);
  int longest = 0;
  int run = 0;
  for (int i = 0; i < 600; ++i) {
    dropper.Fill(20000, true);
    dropper.Leak(30);
    if (dropper.DropFrame()) {
      ++run;
      longest = std::max(longest, run);
    } else {
      run = 0;
    }
  }
  EXPECT_NEAR(0.96f, dropper.drop_ratio(), 1e-6);
  EXPECT_EQ(24, longest);
  // At 5 frames/s the 4 s limit (20 frames) binds first.
  FrameDropper slow;
  slow.SetRates(10, 5);
  longest = run = 0;
  for (int i = 0; i < 600; ++i) {
    slow.Fill(20000, true);
    slow.Leak(5);
    if (slow.DropFrame()) {
      ++run;
      longest = std::max(longest, run);
    } else {
      run = 0;
    }
  }
  EXPECT_EQ(20, longest);
}

// Frames a quarter above the drain, filled only when kept: the dropper settles
// at dropping about one frame in five, spread out rather than in runs.
TEST(FrameDropperTest, ModerateOvershootDropsSomeFrames) {
  FrameDropper dropper;
  dropper.SetRates(300, 30);
  int drops = 0;
  int longest = 0;
  int run = 0;
  for (int i = 0; i < 3000; ++i) {
    dropper.Leak(30);
    if (dropper.DropFrame()) {
      ++drops;
      longest = std::max(longest, ++run);
      continue;
    }
    run = 0;
    dropper.Fill(1563, true);  // 12.5 kbit against a drain of 10
  }
  EXPECT_GT(drops, 3000 / 10);
  EXPECT_LT(drops, 3000 * 3 / 10);
  EXPECT_LE(longest, 2);
}

}  // namespace
}  // namespace TavixRTC
