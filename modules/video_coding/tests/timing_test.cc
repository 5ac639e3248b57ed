// Playout timing: extrapolation from RTP time, the bounded delay change, the
// decode-time filter, the time-stamp map, and the receiver's fetch rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/video_coding/receiver.h"
#include "modules/video_coding/tests/receive_packets.h"
#include "modules/video_coding/tests/simulated_events.h"
#include "modules/video_coding/timing.h"

namespace TavixRTC {
namespace {

using test::MakePacket;
using test::OwnedPacket;
using test::PacketSpec;

// RTP time runs at 90 ticks per millisecond, so 99000 lies 9000 ticks or 100 ms after the first
// frame, and 87000 lies 33 ms before it. With no frame seen, the result is -1.
TEST(TimestampExtrapolator, UsesArrivalThenTheFilter) {
  SimulatedClock clock(5000000);
  VCMTimestampExtrapolator extrapolator(&clock);
  EXPECT_EQ(-1, extrapolator.ExtrapolateLocalTime(90000));
  extrapolator.Update(5000, 90000);
  // One frame: its arrival plus the time-stamp difference.
  EXPECT_EQ(5000 + 100, extrapolator.ExtrapolateLocalTime(99000));
  EXPECT_EQ(5000 - 33, extrapolator.ExtrapolateLocalTime(87000));
  // The last update is frame 59, so the check at frame 70 extrapolates 11 frames ahead and depends
  // on the learned slope.
  for (int i = 1; i < 60; ++i) extrapolator.Update(5000 + 33 * i, 90000 + 2970u * i);
  // The filter's slope: 2970 ticks per 33 ms.
  EXPECT_NEAR(5000 + 33 * 70, extrapolator.ExtrapolateLocalTime(90000 + 2970u * 70), 1);
}

// The time stamp starts 100 frames below the 32-bit limit: i = 100 gives 0xFFFFFFFF and i = 101
// wraps to 2969. Local time must keep rising by 33 ms per frame across that step.
TEST(TimestampExtrapolator, MapsAcrossTheWrap) {
  SimulatedClock clock(0);
  VCMTimestampExtrapolator extrapolator(&clock);
  uint32_t rtp = 0xFFFFFFFFu - 2970u * 100;
  for (int i = 0; i < 200; ++i, rtp += 2970) {
    const int64_t local = 1000 + 33 * i;
    extrapolator.Update(local, rtp);
    EXPECT_NEAR(static_cast<double>(local),
                static_cast<double>(extrapolator.ExtrapolateLocalTime(rtp)), 1.0)
        << i;
  }
  // And back over it: an older frame maps before the wrap.
  EXPECT_NEAR(1000 + 33 * 90, static_cast<double>(extrapolator.ExtrapolateLocalTime(
                                  0xFFFFFFFFu - 2970u * 10)), 1.0);
}

TEST(Timing, DelayMovesAtMostAHundredMillisecondsPerMediaSecond) {
  SimulatedClock clock(0);
  VCMTiming timing(&clock);
  timing.set_render_delay(0);
  timing.SetJitterDelay(20);
  timing.UpdateCurrentDelay(90000);
  EXPECT_EQ(20u, timing.current_delay_ms());
  timing.SetJitterDelay(500);
  // Under 900 ticks allows no change, and the last time stamp stays.
  timing.UpdateCurrentDelay(90000 + 899);
  EXPECT_EQ(20u, timing.current_delay_ms());
  timing.UpdateCurrentDelay(90000 + 9000);
  EXPECT_EQ(30u, timing.current_delay_ms());
  // An older frame allows no change (its unsigned difference was huge).
  timing.UpdateCurrentDelay(90000);
  EXPECT_EQ(30u, timing.current_delay_ms());
  // Across the 32-bit wrap: 0xFFFFFF00 -> 0x00015F90 is one media second.
  VCMTiming wrap(&clock);
  wrap.set_render_delay(0);
  wrap.SetJitterDelay(20);
  wrap.UpdateCurrentDelay(0xFFFFFF00u - 90000);
  wrap.UpdateCurrentDelay(0xFFFFFF00u);
  wrap.SetJitterDelay(500);
  // 90000 ticks allow 100 ms, so the delay goes from 20 to 120 and stays short of the 500 asked
  // for.
  wrap.UpdateCurrentDelay(0xFFFFFF00u + 90000);
  EXPECT_EQ(120u, wrap.current_delay_ms());
}

// The minimum playout delay is a floor, not an addend: with a minimum of 40 and a jitter delay of
// 70 the result is 70 ms after now, not 110.
TEST(Timing, RenderTimeBeforeAnyFrameIsNowPlusTheDelay) {
  SimulatedClock clock(3000000);
  VCMTiming timing(&clock);
  timing.set_min_playout_delay(40);
  EXPECT_EQ(3000 + 40, timing.RenderTimeMs(123456, 3000));
  timing.SetJitterDelay(70);
  EXPECT_EQ(3000 + 70, timing.RenderTimeMs(123456, 3000));
}

// The early decode times stay out of the maximum but still show up as the latest decode time, 7
// ms. The sixth, 612 - 600 = 12 ms, is the first to count.
TEST(CodecTimer, IgnoresTheFirstFiveDecodeTimes) {
  SimulatedClock clock(0);
  VCMTiming timing(&clock);
  for (int i = 0; i < 5; ++i) timing.StopDecodeTimer(0, 100 * i, 100 * i + 7);
  int decode = 0, max_decode = 0, current = 0, target = 0, jitter = 0, min_playout = 0,
      render = 0;
  timing.GetTimings(&decode, &max_decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(0, max_decode);
  EXPECT_EQ(7, decode);
  timing.StopDecodeTimer(0, 600, 612);
  timing.GetTimings(&decode, &max_decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(12, max_decode);
}

// The 33rd entry is stored over the oldest one and reported with -1. The data elements serve only
// as distinct addresses; their values are never read.
TEST(TimestampMap, HoldsThirtyTwoAndPopsInRtpOrder) {
  VCMTimestampMap map(32);
  int data[40];
  for (int i = 0; i < 32; ++i) EXPECT_EQ(0, map.Add(1000u + i, &data[i])) << i;
  EXPECT_EQ(-1, map.Add(1032u, &data[32]));
  EXPECT_EQ(nullptr, map.Pop(1000u));  // overwritten
  EXPECT_EQ(nullptr, map.Pop(500u));   // older than all: nothing removed
  EXPECT_EQ(&data[1], map.Pop(1001u));
  EXPECT_EQ(&data[5], map.Pop(1005u));

  // After a wrap the older entries are the numerically larger ones.
  VCMTimestampMap wrapped(32);
  wrapped.Add(0xFFFFF000u, &data[0]);
  wrapped.Add(0x00000100u, &data[1]);
  EXPECT_EQ(&data[1], wrapped.Pop(0x00000100u));
  // The map is empty although 0xFFFFF000 was never asked for: popping an entry also drops the
  // older ones.
  EXPECT_TRUE(wrapped.IsEmpty());
}

class ReceiverTest : public ::testing::Test {
 protected:
  ReceiverTest()
      : clock_(10000000),
        events_(&clock_),
        timing_(&clock_),
        receiver_(&timing_, &clock_, &events_, 1, 1, true) {
    receiver_.Reset();
  }

  // With both first and marker set, a single packet makes a complete frame.
  int32_t InsertFrame(uint16_t seq, uint32_t ts, FrameType type) {
    PacketSpec spec;
    spec.seq = seq;
    spec.timestamp = ts;
    spec.first = true;
    spec.marker = true;
    spec.type = type;
    OwnedPacket p = MakePacket(spec, 200);
    return receiver_.InsertPacket(p.packet, 0, 0);
  }

  // Declared first because members are initialised in this order and the others receive a pointer
  // to the clock.
  SimulatedClock clock_;
  test::SimulatedEventFactory events_;
  VCMTiming timing_;
  VCMReceiver receiver_;
};

TEST_F(ReceiverTest, MinimumDelayBoundsAndMaximumVideoDelay) {
  EXPECT_EQ(-1, receiver_.SetMinReceiverDelay(10001));
  EXPECT_EQ(-1, receiver_.SetMinReceiverDelay(-1));
  EXPECT_EQ(0, receiver_.SetMinReceiverDelay(200));
  EXPECT_EQ(10200, receiver_.max_video_delay_ms());
  timing_.Reset();  // keeps the minimum playout delay
  EXPECT_EQ(200u, timing_.min_playout_delay());
}

// Each row inserts a frame that arrives now, so its render time is now plus the minimum delay. At
// 51 ms it is held back, yet render_ms is still filled in; at 50 ms it is handed out. The wait
// time of 0 keeps the simulated clock still.
TEST_F(ReceiverTest, LivePumpTakesFramesAtMostFiftyMillisecondsEarly) {
  struct Case {
    int min_delay;
    bool handed_out;
  } cases[] = {{51, false}, {50, true}};
  for (const Case& c : cases) {
    receiver_.Reset();
    timing_.Reset();
    ASSERT_EQ(0, receiver_.SetMinReceiverDelay(c.min_delay));
    ASSERT_EQ(0, InsertFrame(100, 3000, kVideoFrameKey));
    int64_t render_ms = 0;
    VCMEncodedFrame* frame = receiver_.FrameForDecodingEx(0, &render_ms);
    EXPECT_EQ(clock_.TimeInMilliseconds() + c.min_delay, render_ms);
    EXPECT_EQ(c.handed_out, frame != nullptr) << c.min_delay;
    receiver_.ReleaseFrame(frame);
  }
}

TEST_F(ReceiverTest, DelayBeyondTheMaximumFlushesAndResetsTiming) {
  ASSERT_EQ(0, InsertFrame(1, 3000, kVideoFrameKey));
  // Set on the timing object directly: SetMinReceiverDelay refuses 10001, and for values it
  // accepts it raises the maximum as well.
  timing_.set_min_playout_delay(10001);  // a render time past the 10000 ms bound
  int64_t render_ms = 0;
  EXPECT_EQ(nullptr, receiver_.FrameForDecoding(0, render_ms, true));
  // Both start at 1 so that the zeros below prove the buffer is empty.
  uint32_t first = 1, last = 1;
  receiver_.jitter_buffer()->RenderBufferSize(&first, &last);
  EXPECT_EQ(0u, first);
  EXPECT_EQ(0u, last);
  EXPECT_EQ(0u, timing_.current_delay_ms());
  // The next frame starts afresh, inside the bound again.
  timing_.set_min_playout_delay(0);
  ASSERT_EQ(0, InsertFrame(2, 6000, kVideoFrameKey));
  VCMEncodedFrame* frame = receiver_.FrameForDecoding(0, render_ms, true);
  EXPECT_NE(nullptr, frame);
  receiver_.ReleaseFrame(frame);
}

TEST_F(ReceiverTest, RetransmittedFramesStartTheMappingWhenThereIsNone) {
  receiver_.SetNackMode(kNack, -1, -1);
  receiver_.SetNackSettings(250, 450, 0);
  PacketSpec spec;
  spec.timestamp = 3000;
  spec.type = kVideoFrameKey;
  spec.seq = 10;
  spec.first = true;
  OwnedPacket first = MakePacket(spec, 100);
  spec.seq = 12;
  spec.first = false;
  spec.marker = true;
  OwnedPacket last = MakePacket(spec, 100);
  // spec is reused, so marker must be cleared again: 11 is the middle packet, between 10 (first)
  // and 12 (marker).
  spec.seq = 11;
  spec.marker = false;
  OwnedPacket resent = MakePacket(spec, 100);
  ASSERT_EQ(0, receiver_.InsertPacket(first.packet, 0, 0));
  ASSERT_EQ(0, receiver_.InsertPacket(last.packet, 0, 0));
  EXPECT_FALSE(timing_.HasTimestampEstimate());
  // 11 was missing: the frame completes with a retransmission, and it is the
  // only frame the mapping could start from.
  ASSERT_EQ(0, receiver_.InsertPacket(resent.packet, 0, 0));
  EXPECT_TRUE(timing_.HasTimestampEstimate());
}

// Frames 0 and 10 leave 1 to 9 missing, nine entries. Room for 8 gets no partial list: the count
// is set to 0.
TEST_F(ReceiverTest, NackListLongerThanTheCallersRoomIsRefused) {
  receiver_.SetNackMode(kNack, -1, -1);
  receiver_.SetNackSettings(250, 450, 0);
  InsertFrame(0, 3000, kVideoFrameKey);
  InsertFrame(10, 6000, kVideoFrameDelta);
  uint16_t list[16];
  uint16_t count = 99;
  EXPECT_EQ(kNackNeedMoreMemory, receiver_.NackList(list, 8, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(kNackOk, receiver_.NackList(list, 16, &count));
  EXPECT_EQ(9, count);
  EXPECT_EQ(1, list[0]);
  EXPECT_EQ(9, list[8]);
}

// The dual receiver starts passive, begins receiving on an incomplete frame, and returns to
// passive when a complete frame arrives while it waits for the primary decode.
TEST_F(ReceiverTest, DualStateFollowsThePrimaryFrames) {
  VCMTiming dual_timing(&clock_, 1, 2, &timing_);
  VCMReceiver dual(&dual_timing, &clock_, &events_, 1, 2, false);
  dual.Initialize();
  EXPECT_EQ(kPassive, dual.State());
  dual.SetNackMode(kNack, -1, -1);
  VCMFrameBuffer incomplete;
  incomplete.SetState(kStateIncomplete);
  dual.UpdateState(incomplete);  // not complete: the dual decoder starts
  EXPECT_EQ(kReceiving, dual.State());
  dual.UpdateState(kWaitForPrimaryDecode);
  VCMFrameBuffer complete;
  complete._completeFrame = true;
  complete._frameType = kDeltaFrame;
  dual.UpdateState(complete);
  EXPECT_EQ(kPassive, dual.State());
}

}  // namespace
}  // namespace TavixRTC
