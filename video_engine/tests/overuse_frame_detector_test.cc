#include "video_engine/capture/overuse_frame_detector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace TavixRTC {
namespace {

constexpr int64_t kStartUs = 1000000000;

class OveruseTest : public ::testing::Test {
 protected:
  OveruseTest() : clock_(kStartUs), detector_(&clock_, 12.0f, 22.0f) {}

  // |count| frames |interval_ms| apart.
  void Capture(int count, int interval_ms) {
    for (int i = 0; i < count; ++i) {
      clock_.AdvanceTimeMilliseconds(interval_ms);
      detector_.FrameCaptured(640, 480);
    }
  }
  // Three frames 33 ms apart, then a gap of 150 ms: a standard deviation far
  // above 22 ms (long intervals weigh more in the filters).
  void CaptureIrregular(int count) {
    for (int i = 0; i < count; ++i) {
      clock_.AdvanceTimeMilliseconds(i % 4 == 3 ? 150 : 33);
      detector_.FrameCaptured(640, 480);
    }
  }
  void ProcessAt(int64_t advance_ms) {
    clock_.AdvanceTimeMilliseconds(advance_ms);
    detector_.Process();
  }

  SimulatedClock clock_;
  OveruseFrameDetector detector_;
};

TEST_F(OveruseTest, SteadyCaptureFallsBelowTwelveAtSample246) {
  detector_.FrameCaptured(640, 480);  // no sample yet
  EXPECT_EQ(0u, detector_.SampleCount());
  Capture(14, 33);
  EXPECT_FLOAT_EQ(17.0f, detector_.StdDev());
  int first_below = 0;
  for (int n = 15; n <= 300 && first_below == 0; ++n) {
    Capture(1, 33);
    if (detector_.StdDev() < 12.0f) first_below = n;
  }
  EXPECT_EQ(246, first_below);
  // The filtered variance: 289 x 0.997^232.
  EXPECT_NEAR(std::sqrt(289.0 * std::pow(0.997, 232)), detector_.StdDev(), 1e-3);
}

TEST_F(OveruseTest, NoDecisionBeforeFifteenSamples) {
  CaptureIrregular(14);
  for (int i = 0; i < 4; ++i) ProcessAt(5000);
  EXPECT_EQ(0, detector_.last_overuse_time_ms());
  EXPECT_EQ(0, detector_.last_rampup_time_ms());
}

TEST_F(OveruseTest, TimeUntilNextProcess) {
  EXPECT_EQ(0, detector_.TimeUntilNextProcess());
  detector_.Process();
  EXPECT_EQ(5000, detector_.TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(6000);
  EXPECT_EQ(-1000, detector_.TimeUntilNextProcess());
  // A call before the next time does nothing.
  detector_.Process();
  clock_.AdvanceTimeMilliseconds(1000);
  detector_.Process();
  EXPECT_EQ(4000, detector_.TimeUntilNextProcess());
}

// Frames keep coming while the checks run: a gap without frames would itself
// be one long interval.
// Overuse right after each return to normal use doubles the delay up to
// 120 s; one 30 s or more after it resets the delay.
TEST_F(OveruseTest, RampUpDelayBacksOff) {
  Capture(300, 33);  // steady: deviation below 12
  ProcessAt(0);
  const int64_t first_rampup = detector_.last_rampup_time_ms();
  ASSERT_GT(first_rampup, 0);
  EXPECT_EQ(30000, detector_.rampup_delay_ms());

  const int expected[] = {60000, 120000, 120000};
  for (int expect : expected) {
    // Two consecutive checks at or above 22 ms decide overuse, within 30 s of
    // the return to normal use.
    CaptureIrregular(90);
    ProcessAt(0);
    EXPECT_LT(detector_.last_overuse_time_ms(), detector_.last_rampup_time_ms());
    CaptureIrregular(90);
    ProcessAt(0);
    EXPECT_EQ(expect, detector_.rampup_delay_ms());
    EXPECT_EQ(clock_.TimeInMilliseconds(), detector_.last_overuse_time_ms());
    // Back to steady frames: normal use once the delay has passed since the
    // previous return to normal use.
    const int64_t overuse_time = detector_.last_overuse_time_ms();
    const int64_t previous_rampup = detector_.last_rampup_time_ms();
    for (int i = 0; i < 100 && detector_.last_rampup_time_ms() < overuse_time; ++i) {
      Capture(152, 33);  // about 5 s
      ProcessAt(0);
    }
    ASSERT_GT(detector_.last_rampup_time_ms(), overuse_time);
    EXPECT_GE(detector_.last_rampup_time_ms() - previous_rampup, expect);
  }
  // Overuse 30 s or more after the return to normal use resets the delay.
  Capture(1060, 33);
  CaptureIrregular(90);
  ProcessAt(0);
  CaptureIrregular(90);
  ProcessAt(0);
  EXPECT_EQ(30000, detector_.rampup_delay_ms());
}

TEST_F(OveruseTest, QuickRampUpAfterNormalUse) {
  Capture(300, 33);
  ProcessAt(0);
  const int64_t first = detector_.last_rampup_time_ms();
  ASSERT_GT(first, 0);
  ProcessAt(5000);
  EXPECT_EQ(first, detector_.last_rampup_time_ms());
  ProcessAt(5000);
  EXPECT_EQ(first + 10000, detector_.last_rampup_time_ms());
}

TEST_F(OveruseTest, SizeChangeStartsTheStatisticsAgain) {
  Capture(20, 33);
  EXPECT_EQ(19u, detector_.SampleCount());  // the first frame gives no sample
  clock_.AdvanceTimeMilliseconds(33);
  detector_.FrameCaptured(320, 240);
  EXPECT_EQ(0u, detector_.SampleCount());
  clock_.AdvanceTimeMilliseconds(33);
  detector_.FrameCaptured(320, 240);
  EXPECT_EQ(1u, detector_.SampleCount());
}

TEST_F(OveruseTest, SingleHighCheckDecidesNothing) {
  Capture(20, 33);
  CaptureIrregular(300);
  EXPECT_FALSE(detector_.IsOverusing());
  EXPECT_TRUE(detector_.IsOverusing());
  EXPECT_FALSE(detector_.IsUnderusing(clock_.TimeInMilliseconds()));
}

// The capturer's overuse threshold: a check counts at a standard deviation of
// 22 ms or more and not just below it. Two intervals of 33 ms and one of 90 ms
// over and over walk the deviation up from 17 ms, to and fro across the
// threshold, in steps of tenths.
TEST_F(OveruseTest, ChecksCountFromTwentyTwoMilliseconds) {
  Capture(15, 33);
  int just_below = 0;
  int just_above = 0;
  for (int i = 0; i < 3000 && detector_.StdDev() < 23.0f; ++i) {
    Capture(1, i % 3 == 2 ? 90 : 33);
    const float deviation = detector_.StdDev();
    detector_.IsOverusing();
    // The second check in a row decides exactly when both count.
    EXPECT_EQ(deviation >= 22.0f, detector_.IsOverusing()) << deviation;
    if (deviation >= 21.9f && deviation < 22.0f) ++just_below;
    if (deviation >= 22.0f && deviation < 22.1f) ++just_above;
  }
  EXPECT_GE(detector_.StdDev(), 23.0f);
  EXPECT_GT(just_below, 0);
  EXPECT_GT(just_above, 0);
}

}  // namespace
}  // namespace TavixRTC
