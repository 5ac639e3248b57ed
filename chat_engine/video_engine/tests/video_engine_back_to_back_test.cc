// Back to back over the seeded link: the order of the rendered frames and
// their quality, with and without loss, in both modes and with both codecs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "chat_engine/video_engine/tests/video_engine_call_support.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

using Result = CallResult;

Result RunCall(bool standard, int codecIndex, int seconds, double loss, uint32_t seed, int burst = 1) {
  CallOptions o;
  o.standard = standard;
  o.codecIndex = codecIndex;
  o.seconds = seconds;
  o.loss = loss;
  o.seed = seed;
  o.burst = burst;
  return RunCall(o);
}

void ExpectInOrder(const Result& r, double share, const char* what) {
  const int backwards = CountBackwards(r.numbers);
  double sum = 0, worst = 100;
  for (double p : r.psnrs) {
    sum += p;
    worst = std::min(worst, p);
  }
  printf("%s: %zu of %d frames rendered (%.1f %%), PSNR mean %.2f dB worst %.2f dB, %d of %d "
         "packets dropped\n",
         what, r.numbers.size(), r.frames, 100.0 * r.numbers.size() / r.frames,
         r.psnrs.empty() ? 0.0 : sum / r.psnrs.size(), worst, r.droppedAtoB, r.sentAtoB);
  EXPECT_EQ(0, backwards) << what;
  EXPECT_GE(static_cast<double>(r.numbers.size()), InTime(share) * r.frames) << what;
}

TEST(VideoEngineBackToBack, CustomModeVp8RendersEveryFrameInOrder) {
  Result r = RunCall(false, 0, 30, 0.0, 1);
  ExpectInOrder(r, 0.99, "custom VP8");
}

TEST(VideoEngineBackToBack, StandardModeVp8RendersEveryFrameInOrder) {
  Result r = RunCall(true, 0, 30, 0.0, 2);
  ExpectInOrder(r, 0.99, "standard VP8");
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix

namespace tavix {
namespace media {
namespace testing {
namespace {

TEST(VideoEngineBackToBack, CustomModeH264RendersInOrder) {
  Result r = RunCall(false, 1, 30, 0.0, 3);
  // The H.264 encoder's own rate control skips frames at the back channel's
  // start rate here (about one in eight): what renders is in order.
  ExpectInOrder(r, 0.85, "custom H.264");
}

TEST(VideoEngineBackToBack, StandardModeH264RendersEveryFrameInOrder) {
  Result r = RunCall(true, 1, 30, 0.0, 4);
  ExpectInOrder(r, 0.99, "standard H.264");
}

TEST(VideoEngineBackToBack, CustomModeVp8UnderRandomLoss) {
  Result r = RunCall(false, 0, 10, 0.10, 5);
  ExpectInOrder(r, 0.95, "custom VP8, 10 % loss");
  printf("loss after FEC at B: %d %%\n", r.lossAfterFec);
  EXPECT_LT(r.lossAfterFec, 100 * r.droppedAtoB / std::max(1, r.sentAtoB));
}

TEST(VideoEngineBackToBack, CustomModeVp8UnderBurstLoss) {
  // 5 % of the packets, in bursts of 3.
  Result r = RunCall(false, 0, 10, 0.05 / 3, 7, 3);
  ExpectInOrder(r, 0.95, "custom VP8, 5 % loss in bursts of 3");
}

TEST(VideoEngineBackToBack, StandardModeVp8UnderRandomLoss) {
  Result r = RunCall(true, 0, 10, 0.10, 6);
  // Without ULPFEC on the send side a lost packet costs its frame and the
  // frames up to the next key frame: about a third render here (the figure
  // is printed); what renders is in order.
  ExpectInOrder(r, 0.25, "standard VP8, 10 % loss");
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix
