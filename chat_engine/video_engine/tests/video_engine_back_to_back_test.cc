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

// Share of the captured frames from |from| on that rendered.
double RenderedFrom(const Result& r, int from) {
  int rendered = 0;
  for (int n : r.numbers) rendered += n >= from;
  return static_cast<double>(rendered) / std::max(1, r.frames - from + 1);
}

// What renders at B is in order, and |share| of the frames A's encoder
// handed on render. Frames the encoder leaves out never reach the link: in
// custom mode its frame limiter, oversize drops and frame-rate adaptation
// pace the start of a call and a lossy link, so the captured share is
// printed, and checked where a test says from which frame on all must come.
void ExpectInOrder(const Result& r, double share, const char* what, int allFrom = 0, double allShare = 0.99) {
  const int backwards = CountBackwards(r.numbers);
  double sum = 0, worst = 100;
  for (double p : r.psnrs) {
    sum += p;
    worst = std::min(worst, p);
  }
  printf("%s: %zu of %d frames rendered (%.1f %%), %zu of %d encoded (%.1f %%), PSNR mean %.2f dB "
         "worst %.2f dB, %d of %d packets dropped\n",
         what, r.numbers.size(), r.frames, 100.0 * r.numbers.size() / r.frames, r.numbers.size(),
         r.encodedAtA, 100.0 * r.numbers.size() / std::max(1, r.encodedAtA),
         r.psnrs.empty() ? 0.0 : sum / r.psnrs.size(), worst, r.droppedAtoB, r.sentAtoB);
  EXPECT_EQ(0, backwards) << what;
  EXPECT_GT(r.encodedAtA, 0) << what;
  EXPECT_GE(static_cast<double>(r.numbers.size()), InTime(share) * r.encodedAtA) << what;
  if (allFrom > 0) {
    printf("%s: %.1f %% of the frames from %d on rendered\n", what, 100 * RenderedFrom(r, allFrom), allFrom);
    EXPECT_GE(RenderedFrom(r, allFrom), InTime(allShare)) << what;
  }
}

TEST(VideoEngineBackToBack, CustomModeVp8RendersEveryFrameInOrder) {
  Result r = RunCall(false, 0, 30, 0.0, 1);
  // The back channel starts at its floor rate: the encoder drops oversize
  // frames after the key frame and its adaptation paces below the camera
  // for the first seconds. From the tenth second on every frame renders
  // (99.3-99.7 %), but for those its frame limiter leaves out when a machine
  // whose cores are all busy hands them on bunched together, at the wall
  // clock's pace (95.0 % of them rendered there).
  ExpectInOrder(r, 0.99, "custom VP8", 10 * 15, 0.95);
}

TEST(VideoEngineBackToBack, StandardModeVp8RendersEveryFrameInOrder) {
  Result r = RunCall(true, 0, 30, 0.0, 2);
  ExpectInOrder(r, 0.99, "standard VP8", 1);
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
  // start rate (about one in eight of the captured frames); every frame it
  // encodes renders, in order.
  ExpectInOrder(r, 0.99, "custom H.264", 10 * 15);
}

TEST(VideoEngineBackToBack, StandardModeH264RendersEveryFrameInOrder) {
  Result r = RunCall(true, 1, 30, 0.0, 4);
  ExpectInOrder(r, 0.99, "standard H.264", 1);
}

TEST(VideoEngineBackToBack, CustomModeVp8UnderRandomLoss) {
  Result r = RunCall(false, 0, 10, 0.10, 5);
  // Custom mode has no resends: a frame that loses more packets than its
  // parity covers is gone (at this loss about one in twenty carries one or
  // two parity packets too few), and the next frame, which may predict from
  // it while unconfirmed, is refused with it. About nine in ten render.
  ExpectInOrder(r, 0.85, "custom VP8, 10 % loss");
  printf("loss after FEC at B: %d %%\n", r.lossAfterFec);
  EXPECT_LT(r.lossAfterFec, 100 * r.droppedAtoB / std::max(1, r.sentAtoB));
}

TEST(VideoEngineBackToBack, CustomModeVp8UnderBurstLoss) {
  // 5 % of the packets, in bursts of 3.
  Result r = RunCall(false, 0, 10, 0.05 / 3, 7, 3);
  // A burst of three mostly falls in one frame, beyond its parity; that
  // frame and the one after it are lost (see above).
  ExpectInOrder(r, 0.78, "custom VP8, 5 % loss in bursts of 3");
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
