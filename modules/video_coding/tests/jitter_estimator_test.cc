// The jitter estimate: its start values, NACK and RTT terms, the RTT filter's
// jump handling, and the estimate against synthetic traces with known truth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "modules/video_coding/jitter_estimator.h"

namespace TavixRTC {
namespace {

// Feeds hand-picked and synthetic frame timings to the estimator and its helpers and compares the
// results with values worked out separately. In the two trace tests a frame first passes through
// VCMInterFrameDelay, which turns its time stamp and arrival time into a delay change, and then,
// if that call succeeds, into UpdateEstimate with its size. Frames must go in sending order,
// because both objects carry state from one frame to the next.
TEST(JitterEstimator, StartsAtElevenMilliseconds) {
  VCMJitterEstimator estimator;
  EXPECT_EQ(11, estimator.GetJitterEstimate(1.0));
  estimator.UpdateEstimate(500, 0);  // a frame without bytes changes nothing
  EXPECT_EQ(11, estimator.GetJitterEstimate(1.0));
}

TEST(JitterEstimator, RttJoinsOnlyAfterThreeNackedFrames) {
  VCMJitterEstimator estimator;
  // With multiplier 1.0 this single sample later lifts the estimate to 11 + 100 = 111; with 0.0 it
  // adds nothing.
  estimator.UpdateRtt(100);
  estimator.FrameNacked();
  estimator.FrameNacked();
  EXPECT_EQ(11, estimator.GetJitterEstimate(1.0));
  estimator.FrameNacked();
  EXPECT_EQ(111, estimator.GetJitterEstimate(1.0));
  EXPECT_EQ(11, estimator.GetJitterEstimate(0.0));
  estimator.FrameNacked();  // saturates at three
  EXPECT_EQ(111, estimator.GetJitterEstimate(1.0));
  estimator.ResetNackCount();
  EXPECT_EQ(11, estimator.GetJitterEstimate(1.0));
}

TEST(RttFilter, IgnoresLeadingZerosAndCapsSamples) {
  VCMRttFilter filter;
  filter.Update(0);
  EXPECT_EQ(0u, filter.RttMs());
  filter.Update(5000);
  EXPECT_EQ(3000u, filter.RttMs());
}

TEST(RttFilter, FiveSamplesFarBelowReplaceTheStatistics) {
  VCMRttFilter filter;
  for (int i = 0; i < 20; ++i) filter.Update(i % 2 ? 110 : 90);
  // The filter reports 110, the peak of the alternating samples, not their mean of 100.
  EXPECT_EQ(110u, filter.RttMs());
  for (int i = 0; i < 4; ++i) {
    filter.Update(20);
    EXPECT_EQ(110u, filter.RttMs()) << i;
  }
  filter.Update(20);
  EXPECT_EQ(20u, filter.RttMs());
}

TEST(InterFrameDelay, OlderTimeStampIsRefusedAndLeavesTheStoredFrame) {
  VCMInterFrameDelay delay(0);
  int64_t d = -1;
  EXPECT_TRUE(delay.CalculateDelay(9000, &d, 1000));
  EXPECT_EQ(0, d);
  // Had this frame been stored, the next one would measure 80 ms of time against 133 ms of media
  // and give -53 instead of 20.
  EXPECT_FALSE(delay.CalculateDelay(6000, &d, 1040));
  EXPECT_EQ(0, d);
  // Measured against the frame at 9000 / 1000 ms: 100 ms of media, 120 of time.
  EXPECT_TRUE(delay.CalculateDelay(18000, &d, 1120));
  EXPECT_EQ(20, d);
  EXPECT_EQ(100u, delay.CurrentTimeStampDiffMs());
}

TEST(InterFrameDelay, CountsForwardWraps) {
  VCMInterFrameDelay delay(0);
  int64_t d = 0;
  EXPECT_TRUE(delay.CalculateDelay(0xFFFFFF00u, &d, 1000));
  EXPECT_TRUE(delay.CalculateDelay(0x00000100u + 2700, &d, 1033));
  // 0x200 + 2700 ticks = 35.7 ms of media after 33 ms.
  EXPECT_EQ(33 - 36, d);
  // Numerically larger, yet 3084 ticks behind the last frame once the wrap is counted, so it is
  // refused as older.
  EXPECT_FALSE(delay.CalculateDelay(0xFFFFFF80u, &d, 1066));
}

// Frames of equal size whose network delay is Gaussian: the estimate is the
// noise threshold over the frame delays' own spread.
TEST(JitterEstimator, FollowsGaussianDelaySpread) {
  for (double sigma : {5.0, 20.0, 40.0}) {
    std::mt19937 random(17);
    std::normal_distribution<double> network(0.0, sigma);
    VCMJitterEstimator estimator;
    VCMInterFrameDelay inter_frame(0);
    std::vector<double> delays;
    std::vector<double> arrivals_behind;
    const int frames = 300;  // 10 s at 30 fps
    double previous_estimate = 0;
    int late = 0;
    for (int i = 0; i < frames; ++i) {
      const uint32_t ts = 3000u * i;
      const double send_ms = 1000.0 + i * 100.0 / 3.0;
      const double jitter = std::max(-100.0, network(random));
      const int64_t arrival = static_cast<int64_t>(std::llround(send_ms + 200.0 + jitter));
      int64_t frame_delay = 0;
      if (inter_frame.CalculateDelay(ts, &frame_delay, arrival)) {
        estimator.UpdateEstimate(frame_delay, 5000);
        // The first frame has no predecessor, so its 0 is no measurement and would distort the
        // deviation.
        if (i > 0) delays.push_back(static_cast<double>(frame_delay));
      }
      // Judged by the estimate made before this frame arrived; frames 0 to 30 are left out as
      // settling time, hence the divisor of 269 below.
      if (i > 30 && jitter > previous_estimate) ++late;
      previous_estimate = estimator.GetJitterEstimate(1.0);
    }
    double mean = 0;
    for (double d : delays) mean += d;
    mean /= delays.size();
    double var = 0;
    for (double d : delays) var += (d - mean) * (d - mean);
    const double sigma_hat = std::sqrt(var / delays.size());
    // A frame delay is the difference of two independent jitters, so sigma 20 gives a deviation
    // near 28.3 and a model value near 2.33 x 28.3 - 30 = 36. Sigma 5 would go negative and lands
    // on the floor of 1.
    const double truth = std::max(1.0, 2.33 * sigma_hat - 30.0);
    const double got = estimator.GetJitterEstimate(1.0) - 10.0;
    printf("sigma %.0f ms: frame-delay deviation %.1f ms, estimate %.1f ms, model %.1f ms, "
           "late frames %.1f %%\n",
           sigma, sigma_hat, got, truth, 100.0 * late / (frames - 31));
    EXPECT_NEAR(truth, got, std::max(2.0, 0.15 * truth)) << sigma;
  }
}

// A 1 Mbit/s bottleneck: the slope converges to its inverse capacity.
TEST(JitterEstimator, SlopeFindsTheBottleneckCapacity) {
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  VCMJitterEstimator estimator;
  VCMInterFrameDelay inter_frame(0);
  double link_free_ms = 0;
  for (int i = 0; i < 300; ++i) {
    // A large frame holds the link for 120 ms and a small one for 12, so the next five small
    // frames queue behind it before the link falls idle again.
    const uint32_t size = (i % 10 == 0) ? 15000 : 1500;
    const double send_ms = 1000.0 + i * 100.0 / 3.0;
    const double start = std::max(send_ms, link_free_ms);
    link_free_ms = start + size * 8.0 / 1000.0;  // 1 bit per us
    // The noise stays out of link_free_ms, so it blurs single arrivals without building up in the
    // queue.
    const int64_t arrival = static_cast<int64_t>(std::llround(link_free_ms + 20 + noise(random)));
    int64_t frame_delay = 0;
    if (inter_frame.CalculateDelay(3000u * i, &frame_delay, arrival))
      estimator.UpdateEstimate(frame_delay, size);
  }
  printf("slope %.5f ms/byte (capacity %.5f)\n", estimator.Slope(), 8.0 / 1000.0);
  EXPECT_NEAR(8.0 / 1000.0, estimator.Slope(), 0.2 * 8.0 / 1000.0);
}

}  // namespace
}  // namespace TavixRTC
