// Frame pacing of the acknowledged mode on simulated millisecond times.
#include <gtest/gtest.h>

#include "video_codecs/vp8/vp8_frame_limiter.h"

namespace kolvane {
namespace vp8 {
namespace {

// A full history at an even pace up to |last|.
void Fill(Vp8FrameLimiter* l, uint32_t last, uint32_t step) {
  for (int i = Vp8FrameLimiter::kHistory - 1; i >= 0; --i) l->Record(last - step * i);
}

TEST(Vp8FrameLimiter, At12fpsSoonerThan41msSkipsLaterThan83msPasses) {
  Vp8FrameLimiter l;
  l.set_rate(12);
  EXPECT_EQ(83u, l.Interval());
  const uint32_t t = 50000;
  Fill(&l, t, 83);
  EXPECT_TRUE(l.Skip(t + 40));
  EXPECT_FALSE(l.Skip(t + 84));
  EXPECT_FALSE(l.Skip(t + 2000));
}

TEST(Vp8FrameLimiter, BetweenTheBoundsTheLastSecondDecides) {
  Vp8FrameLimiter l;
  l.set_rate(12);
  const uint32_t t = 90000;
  // Twelve frames 50 ms apart fill the last second with 12 intervals: full.
  Fill(&l, t, 50);
  EXPECT_TRUE(l.Skip(t + 60));
  // Ten frames a second leave room for one more.
  Vp8FrameLimiter paced;
  paced.set_rate(12);
  Fill(&paced, t, 100);
  EXPECT_FALSE(paced.Skip(t + 60));
}

TEST(Vp8FrameLimiter, EmptyHistoryAndWrapLetThrough) {
  Vp8FrameLimiter l;
  l.set_rate(12);
  EXPECT_FALSE(l.Skip(1234));
  // Times across the 32-bit wrap behave as anywhere else.
  const uint32_t t = 0xffffffc0u;
  Fill(&l, t, 83);
  EXPECT_TRUE(l.Skip(t + 40));
  EXPECT_FALSE(l.Skip(t + 84));
}

}  // namespace
}  // namespace vp8
}  // namespace kolvane
