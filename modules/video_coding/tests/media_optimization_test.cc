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
  EXPECT_EQ(14, dropper.key_frame_count());
  EXPECT_EQ(0.0f, dropper.accumulator());
  // While a spread runs, a big delta frame and another key frame go into the
  // bucket whole instead of starting a spread of their own.
  dropper.Fill(3750, true);
  EXPECT_FLOAT_EQ(30.0f, dropper.accumulator());
  dropper.Fill(3750, false);
  EXPECT_FLOAT_EQ(60.0f, dropper.accumulator());
  EXPECT_EQ(14, dropper.key_frame_count());
  for (int i = 0; i < 14; ++i) dropper.Leak(12);
  EXPECT_EQ(0, dropper.key_frame_count());
  // The next key frame is spread over half a second at 12 frames/s.
  dropper.Fill(3750, false);
  EXPECT_EQ(6, dropper.key_frame_count());
}

// Half a second of frames, but never fewer than five: a key frame at low
// frame rates is paid back over five leaks, one share per leak.
TEST(FrameDropperTest, KeyFrameSpreadIsAtLeastFiveFrames) {
  const struct {
    uint32_t rate;
    int spread;
  } cases[] = {{1, 5}, {5, 5}, {8, 5}, {9, 5}, {10, 5}, {11, 6}, {12, 6}, {30, 15}, {60, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    FrameDropper dropper;
    dropper.SetRates(300, static_cast<float>(c.rate));
    dropper.Leak(c.rate);  // the rate is known from the first frame on
    dropper.Fill(3750, false);
    EXPECT_EQ(c.spread, dropper.key_frame_count());
    for (int i = 0; i < c.spread; ++i) dropper.Leak(c.rate);
    EXPECT_EQ(0, dropper.key_frame_count());
  }
  // At 5 frames/s and 10 kbit/s each leak drains 2 kbit and pays 8 of a
  // 40 kbit key frame: the bucket grows by 6 for five leaks, then drains.
  FrameDropper dropper;
  dropper.SetRates(10, 5);
  dropper.Leak(5);
  dropper.Fill(5000, false);
  const float levels[] = {6, 12, 18, 24, 30, 28, 26};
  for (float level : levels) {
    dropper.Leak(5);
    EXPECT_FLOAT_EQ(level, dropper.accumulator());
  }
}

// Above its maximum the bucket feeds 1 into the drop ratio; beyond 1.3 times
// the maximum the ratio reacts faster (base 0.8 instead of 0.9).
TEST(FrameDropperTest, OvershootBeyondThirtyPercentRaisesTheRatioFaster) {
  // 300 kbit/s at 30 frames/s: maximum 150 kbit, 10 kbit drained per leak. One
  // frame of |bytes| fills the bucket, the leak leaves 8 x bytes / 1000 - 10.
  const struct {
    size_t bytes;
    float level;
    float ratio;
  } cases[] = {
      {20000, 150.0f, 0.0f},    // at the maximum: not above it
      {20001, 150.008f, 0.1f},  // just above the maximum
      {25624, 194.992f, 0.1f},  // just under 1.3 x 150 = 195
      {25626, 195.008f, 0.2f},  // just over it
      {30000, 230.0f, 0.2f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    FrameDropper dropper;
    dropper.SetRates(300, 30);
    dropper.Fill(c.bytes, true);
    dropper.Leak(30);
    EXPECT_NEAR(c.level, dropper.accumulator(), 1e-3);
    EXPECT_NEAR(c.ratio, dropper.drop_ratio(), 1e-6);
  }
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
