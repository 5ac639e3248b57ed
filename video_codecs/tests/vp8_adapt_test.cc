// Rate settings, oversize drops and the frame-rate and resolution
// recommendation of the acknowledged mode.
#include <gtest/gtest.h>

#include "video_codecs/vp8/vp8_adapt.h"

namespace kolvane {
namespace vp8 {
namespace {

// The rows come in pairs on either side of a limit: 147457 pixels still gets a worst_qindex of 67,
// while 147456 gets 59. A limit therefore belongs to the smaller size class, and comparing with >=
// in place of > would fail here.
TEST(Vp8Adapt, SizeTableRows) {
  struct Row {
    int64_t pixels;
    Vp8SizeSettings s;
  };
  const Row rows[] = {
      {640 * 360, {300000, 150000, 67}}, {147457, {300000, 150000, 67}},
      {147456, {300000, 150000, 59}},    {57601, {300000, 150000, 59}},
      {57600, {200000, 120000, 51}},     {14401, {200000, 120000, 51}},
      {14400, {200000, 120000, 43}},     {16 * 16, {200000, 120000, 43}},
  };
  for (const auto& r : rows) {
    const Vp8SizeSettings s = SettingsForPixels(r.pixels);
    EXPECT_EQ(r.s.max_buffer_bits, s.max_buffer_bits) << r.pixels;
    EXPECT_EQ(r.s.optimal_buffer_bits, s.optimal_buffer_bits) << r.pixels;
    EXPECT_EQ(r.s.worst_qindex, s.worst_qindex) << r.pixels;
  }
}

// The argument is in kbps and the result in bits per second. 10 would give 10000 and is raised to
// 50000, as are zero and negative rates.
TEST(Vp8Adapt, TargetHasFloorOf50kbps) {
  EXPECT_EQ(50000, TargetBandwidth(10));
  EXPECT_EQ(50000, TargetBandwidth(0));
  EXPECT_EQ(50000, TargetBandwidth(-7));
  EXPECT_EQ(300000, TargetBandwidth(300));
}

TEST(Vp8Adapt, OversizeDropsTwoThenKeeps) {
  const int64_t budget = 20000;
  int count = 0;
  const int expected[] = {1, 2, 0, 1};
  for (int e : expected) {
    // The returned count goes back in on the next call. Three frames of 60000 bits against a
    // budget of 20000 give 1, 2, then 0, which means kept, and the fourth starts a new run at 1.
    count = OversizeDropCount(3 * budget, budget, 1000, count);
    EXPECT_EQ(e, count);
  }
  EXPECT_EQ(0, OversizeDropCount(budget * 6 / 5, budget, 0, 0));
  EXPECT_EQ(0, OversizeDropCount(budget * 3 / 2, budget, 0, 0));  // between: kept
  EXPECT_EQ(1, OversizeDropCount(budget / 2, budget, -1, 0));     // buffer negative
}

// The other fields keep their defaults, so frame_count starts at 0 and the fourth call on a fresh
// record is the first that adapts.
Vp8Record Record(double fps, int q) {
  Vp8Record rec;
  rec.framerate = fps;
  rec.qindex = q;
  return rec;
}

TEST(Vp8Adapt, NoAdaptationBeforeFourthCallThenEveryFourth) {
  Vp8Record rec = Record(10, 60);
  for (int call = 1; call <= 12; ++call) {
    const Vp8Adaptation a = AdaptAfterFrame(&rec, 230400, 150000, 300000, 20000, 30);
    EXPECT_EQ(call % 4 == 0, a.adapted) << call;
    EXPECT_EQ(call, rec.frame_count);
  }
}

TEST(Vp8Adapt, FullBufferLowQuantisersRaiseBy9_5) {
  // 640x368 is none of the ladder sizes, so the resolution step leaves f.
  Vp8Record rec = Record(10, 0);
  Vp8Adaptation a;
  // Only the fourth call adapts, so the result kept from the loop is that one. The maximum of 60
  // leaves room for the full raise from 10 to 19.5.
  for (int i = 0; i < 4; ++i) a = AdaptAfterFrame(&rec, 640 * 368, 300000, 300000, 20000, 60);
  ASSERT_TRUE(a.adapted);
  EXPECT_DOUBLE_EQ(19.5, rec.framerate);
  EXPECT_EQ(0, rec.resize_request);
}

TEST(Vp8Adapt, At320x180HighAsksLargerLowAsksSmaller) {
  const int64_t px = 320 * 180;
  // Q = 51; quantisers at 4Q - 5 each sum far above 2Q: no additions.
  {
    Vp8Record rec = Record(14.5, 51);
    for (int i = 0; i < 4; ++i) AdaptAfterFrame(&rec, px, 150000, 300000, 20000, 30);
    EXPECT_EQ(1, rec.resize_request);
    // Asking for a larger picture costs 4 frames a second, 14.5 - 4; asking for a smaller one
    // below gives 4 back, 3.5 + 4.
    EXPECT_DOUBLE_EQ(10.5, rec.framerate);
  }
  {
    Vp8Record rec = Record(3.5, 51);
    Vp8Adaptation a;
    for (int i = 0; i < 4; ++i) a = AdaptAfterFrame(&rec, px, 150000, 300000, 20000, 30);
    EXPECT_EQ(-1, rec.resize_request);
    EXPECT_TRUE(a.asked_smaller);
    EXPECT_DOUBLE_EQ(7.5, rec.framerate);
  }
}

TEST(Vp8Adapt, DropsAndFallingBufferLowerRateFromEighthCall) {
  Vp8Record rec = Record(20, 67);
  int64_t level = 150000;
  for (int i = 0; i < 4; ++i) AdaptAfterFrame(&rec, 640 * 368, level, 300000, 20000, 30);
  // Fourth call: no buffer or drop terms, so nothing changes.
  EXPECT_DOUBLE_EQ(20, rec.framerate);
  // The drop and the fall in level are both set before the fifth call and must still count at the
  // eighth, when the rate is next adapted.
  rec.dropped = 1;
  level -= 60000;  // three per-frame budgets lost
  for (int i = 0; i < 4; ++i) AdaptAfterFrame(&rec, 640 * 368, level, 300000, 20000, 30);
  // 20 - 4 drops - 3 budgets.
  EXPECT_DOUBLE_EQ(13, rec.framerate);
}

TEST(Vp8Adapt, RateStaysWithinFourAndTheMaximum) {
  for (int64_t px : {int64_t{28672}, int64_t{57600}, int64_t{147456}, int64_t{230400},
                     int64_t{1280 * 720}}) {
    Vp8Record rec = Record(15, 0);
    for (int i = 0; i < 200; ++i) {
      AdaptAfterFrame(&rec, px, 300000, 300000, 20000, 15);
      ASSERT_LE(rec.framerate, 15.0) << px;
      ASSERT_GE(rec.framerate, 4.0) << px;
    }
    Vp8Record low = Record(5, 127);
    for (int i = 0; i < 200; ++i) {
      // The level falls by 25 budgets a call, far more than a rate of 5 can absorb, so only the
      // lower bound keeps it at 4.
      AdaptAfterFrame(&low, px, -500000 * i, 300000, 20000, 15);
      ASSERT_GE(low.framerate, 4.0) << px;
    }
  }
}

TEST(Vp8Adapt, BufferModelStartsOptimalAndCaps) {
  Vp8BufferModel m;
  m.Reset(150000, 300000);
  EXPECT_EQ(150000, m.level());
  m.OnFrame(20000, 5000);
  EXPECT_EQ(165000, m.level());
  // From 165000, seven empty frames already reach the cap; the rest must not push past it.
  for (int i = 0; i < 100; ++i) m.OnFrame(20000, 0);
  EXPECT_EQ(300000, m.level());
}

TEST(Vp8Adapt, ClockIsMilliseconds) {
  const uint32_t a = vp8_time();
  const uint32_t b = vp8_time();
  // Unsigned subtraction keeps the difference right even if the counter wraps between the two
  // calls.
  EXPECT_LT(static_cast<uint32_t>(b - a), 1000u);
}

}  // namespace
}  // namespace vp8
}  // namespace kolvane
