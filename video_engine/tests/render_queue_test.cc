// The render queue of one stream on a simulated clock: which frames it takes,
// when each is due, and the target buffering delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "system_wrappers/interface/clock.h"
#include "common_video/tests/test_frames.h"
#include "video_engine/render/video_render_frames.h"

namespace TavixRTC {
namespace {

constexpr int64_t kStartMs = 100000;

class RenderQueueTest : public ::testing::Test {
 protected:
  explicit RenderQueueTest(uint32_t stream_id = 7)
      : clock_(kStartMs * 1000), frames_(stream_id, &clock_) {}

  // A frame with the RTP timestamp |ts| due |render_offset_ms| from now.
  int Add(uint32_t ts, int64_t render_offset_ms = 0) {
    I420VideoFrame f;
    test::MakeNoiseFrame(&f, 32, 16, ts);
    f.set_timestamp(ts);
    f.set_render_time_ms(clock_.TimeInMilliseconds() + render_offset_ms);
    return frames_.AddFrame(&f);
  }
  // The timestamp of the frame released now, or 0 for none.
  uint32_t Pop() {
    I420VideoFrame* f = frames_.FrameToRender();
    if (f == nullptr) return 0;
    uint32_t ts = f->timestamp();
    frames_.ReturnFrame(f);
    return ts;
  }

  SimulatedClock clock_;
  VideoRenderFrames frames_;
};

TEST_F(RenderQueueTest, LateFrameRefusedBehindOthersTakenAlone) {
  EXPECT_EQ(1, Add(3000, -600));  // an empty queue takes even a late frame
  EXPECT_EQ(-1, Add(6000, -600));
  EXPECT_EQ(2, Add(6000, -500));  // exactly 500 ms late is not too old
  EXPECT_EQ(-1, Add(9000, 10001));
  EXPECT_EQ(3, Add(9000, 10000));
}

TEST_F(RenderQueueTest, FrameTooFarAheadRefusedEvenIntoEmptyQueue) {
  EXPECT_EQ(-1, Add(3000, 10001));
  EXPECT_EQ(0u, frames_.QueuedFrames());
}

TEST_F(RenderQueueTest, HundredFramesHeldTheNextRefused) {
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(i, Add(3000u * i)) << i;
  EXPECT_EQ(-1, Add(3000u * 101));
  // A frame taken out and handed back makes room through the free list.
  EXPECT_EQ(3000u, Pop());
  EXPECT_EQ(1u, frames_.FreeFrames());
  EXPECT_EQ(100, Add(3000u * 102));
  EXPECT_EQ(0u, frames_.FreeFrames());
}

// Texture frames hold no pixels but a place in the queue all the same.
class FakeHandle : public NativeHandle {
 public:
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override { return --refs; }
  void* GetHandle() override { return this; }
  int refs = 0;
};

TEST_F(RenderQueueTest, TextureFramesCountTowardTheLimit) {
  FakeHandle handle;
  for (int i = 1; i <= 100; ++i) {
    TextureVideoFrame f(&handle, 64, 64, 3000u * i, clock_.TimeInMilliseconds());
    ASSERT_EQ(i, frames_.AddFrame(&f));
  }
  TextureVideoFrame extra(&handle, 64, 64, 303000, clock_.TimeInMilliseconds());
  EXPECT_EQ(-1, frames_.AddFrame(&extra));
  frames_.ReleaseAllFrames();
  EXPECT_EQ(1, handle.refs);  // only |extra| still holds it: every queued copy let go
}

TEST_F(RenderQueueTest, FramesAreSwappedInTheCallerKeepsRecycledBuffers) {
  I420VideoFrame f;
  test::MakeNoiseFrame(&f, 32, 16, 5);
  I420VideoFrame copy;
  copy.CopyFrame(f);
  const uint8_t* pixels = f.buffer(kYPlane);
  f.set_timestamp(90);
  f.set_render_time_ms(clock_.TimeInMilliseconds());
  ASSERT_EQ(1, frames_.AddFrame(&f));
  I420VideoFrame* queued = frames_.FrameToRender();
  ASSERT_NE(nullptr, queued);
  EXPECT_EQ(pixels, queued->buffer(kYPlane));  // no copy was made
  EXPECT_TRUE(test::SamePixels(copy, *queued));
  frames_.ReturnFrame(queued);
}

TEST_F(RenderQueueTest, LoneFrameAfterReleaseWaitsByItsTimestamp) {
  Add(90000);
  ASSERT_EQ(90000u, Pop());  // the first frame ever goes at once
  Add(93000);                // 3000 ticks later, alone: 3000 * (1 - 1/32) / 90
  EXPECT_EQ(32u, frames_.TimeToNextFrameRelease());
  clock_.AdvanceTimeMilliseconds(15);
  EXPECT_EQ(0u, Pop());  // 17 ms still to wait
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_EQ(93000u, Pop());
}

TEST_F(RenderQueueTest, SixteenQueuedHalveTheWait) {
  Add(90000);
  ASSERT_EQ(90000u, Pop());
  for (int i = 1; i <= 16; ++i) Add(90000 + 3000u * i);
  // 3000 * (1 - 16/32) / 90 = 16 ms, not above the 16 ms release bound.
  EXPECT_EQ(16u, frames_.TimeToNextFrameRelease());
  EXPECT_EQ(93000u, Pop());
}

TEST_F(RenderQueueTest, FirstReleaseGivesTheHeadAlone) {
  for (int i = 1; i <= 3; ++i) Add(3000u * i);
  EXPECT_EQ(3000u, Pop());
  EXPECT_EQ(2u, frames_.QueuedFrames());
}

TEST_F(RenderQueueTest, LateFramesCollapseToTheNewest) {
  Add(90000);
  ASSERT_EQ(90000u, Pop());
  for (int i = 1; i <= 5; ++i) Add(90000 + 3000u * i);
  clock_.AdvanceTimeMilliseconds(400);  // all five are due
  EXPECT_EQ(105000u, Pop());
  EXPECT_EQ(0u, frames_.QueuedFrames());
  EXPECT_EQ(5u, frames_.FreeFrames());  // the four skipped went back to the free list
  EXPECT_EQ(0u, Pop());
}

TEST_F(RenderQueueTest, FramesLeaveAsTheirTimestampsComeDue) {
  Add(90000);
  ASSERT_EQ(90000u, Pop());
  for (int i = 1; i <= 3; ++i) Add(90000 + 3000u * i);
  int released = 0;
  for (int ms = 0; ms < 200 && released < 3; ++ms) {
    if (Pop() != 0) ++released;
    clock_.AdvanceTimeMilliseconds(1);
  }
  EXPECT_EQ(3, released);
}

TEST_F(RenderQueueTest, TargetDelayHoldsUntilTheSpanReachesIt) {
  ASSERT_EQ(0, frames_.SetVideoDelayInMs(200));
  EXPECT_EQ(200, frames_.GetVideoDelayInMs());
  EXPECT_EQ(-1, frames_.SetVideoDelayInMs(-1));
  Add(90000);
  ASSERT_EQ(90000u, Pop());
  // Frames 33 ms apart: the queue holds them until 200 ms of them wait.
  uint32_t ts = 90000;
  for (int i = 0; i < 5; ++i) {
    ts += 3000;
    Add(ts);
    clock_.AdvanceTimeMilliseconds(33);
    EXPECT_EQ(0u, Pop()) << i;
  }
  ts += 3000;
  Add(ts);  // the span is now 6 * 3000 = 18,000 ticks, the target
  clock_.AdvanceTimeMilliseconds(33);
  EXPECT_NE(0u, Pop());
}

TEST_F(RenderQueueTest, TargetDelayGivesWayAfter200msWithoutAPop) {
  frames_.SetVideoDelayInMs(200);
  Add(90000);
  ASSERT_EQ(90000u, Pop());
  Add(93000);
  clock_.AdvanceTimeMilliseconds(200);
  EXPECT_EQ(0u, Pop());
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_EQ(93000u, Pop());
}

TEST_F(RenderQueueTest, TargetDelayGivesWayAtFortyOneWaiting) {
  frames_.SetVideoDelayInMs(5000);  // a span far beyond what 41 frames cover
  Add(90000);
  ASSERT_EQ(90000u, Pop());
  for (int i = 1; i <= 40; ++i) Add(90000 + 30u * i);
  EXPECT_EQ(0u, Pop());
  Add(90000 + 30u * 41);
  EXPECT_NE(0u, Pop());
}

class LocalRenderQueueTest : public RenderQueueTest {
 protected:
  LocalRenderQueueTest() : RenderQueueTest(4097) {}
};

TEST_F(LocalRenderQueueTest, LocalStreamIgnoresTheTargetDelay) {
  frames_.SetVideoDelayInMs(200);
  Add(90000);
  ASSERT_EQ(90000u, Pop());
  Add(93000);
  clock_.AdvanceTimeMilliseconds(32);
  EXPECT_EQ(93000u, Pop());
}

TEST_F(RenderQueueTest, ReleaseAllFramesResetsDelaysAndRecords) {
  frames_.SetVideoDelayInMs(300);
  EXPECT_EQ(-1, frames_.SetRenderDelay(9));
  EXPECT_EQ(-1, frames_.SetRenderDelay(501));
  EXPECT_EQ(0, frames_.SetRenderDelay(100));
  Add(90000);
  Add(93000);
  frames_.ReleaseAllFrames();
  EXPECT_EQ(0u, frames_.QueuedFrames());
  EXPECT_EQ(0, frames_.GetVideoDelayInMs());
  EXPECT_EQ(10u, frames_.RenderDelay());
  EXPECT_EQ(200u, frames_.TimeToNextFrameRelease());
  // With the release record cleared the next frame goes at once again.
  Add(500000);
  EXPECT_EQ(500000u, Pop());
}

// A stream at 15 frames a second over a network of 60 +/- 30 ms (order kept),
// its render thread polling every 5 ms, while the sync module raises the
// target delay. Raising the delay must only hold frames back: each one is
// still shown, in order, none collapsed into a later one.
struct TargetSchedule {
  const char* name;
  std::vector<std::pair<int, int>> steps;  // (ms into the call, target delay ms)
};

void PrintTo(const TargetSchedule& schedule, std::ostream* os) { *os << schedule.name; }

class RisingTargetDelayTest : public ::testing::TestWithParam<TargetSchedule> {};

TEST_P(RisingTargetDelayTest, EveryFrameIsShownInOrder) {
  SimulatedClock clock(kStartMs * 1000);
  VideoRenderFrames frames(7, &clock);
  constexpr int kCallMs = 10000;
  constexpr int kFrameMs = 66;
  uint32_t seed = 12345;
  auto next_random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % 61) - 30;
  };
  std::vector<std::pair<int, uint32_t>> arrivals;  // (ms, timestamp)
  int last_arrival = 0;
  for (int capture = 0, n = 0; capture < kCallMs; capture += kFrameMs, ++n) {
    last_arrival = std::max(last_arrival, capture + 60 + next_random());
    arrivals.emplace_back(last_arrival, 900000u + 6000u * static_cast<uint32_t>(n));
  }
  const std::vector<std::pair<int, int>>& steps = GetParam().steps;
  size_t next_frame = 0;
  size_t next_step = 0;
  std::vector<uint32_t> shown;
  for (int ms = 0; ms < kCallMs + 2000; ++ms) {
    while (next_step < steps.size() && steps[next_step].first <= ms)
      ASSERT_EQ(0, frames.SetVideoDelayInMs(steps[next_step++].second));
    while (next_frame < arrivals.size() && arrivals[next_frame].first <= ms) {
      I420VideoFrame f;
      test::MakeNoiseFrame(&f, 32, 16, arrivals[next_frame].second);
      f.set_timestamp(arrivals[next_frame].second);
      f.set_render_time_ms(clock.TimeInMilliseconds());
      ASSERT_GT(frames.AddFrame(&f), 0) << "frame " << next_frame;
      ++next_frame;
    }
    if (ms % 5 == 0) {
      if (I420VideoFrame* f = frames.FrameToRender()) {
        shown.push_back(f->timestamp());
        frames.ReturnFrame(f);
      }
    }
    clock.AdvanceTimeMilliseconds(1);
  }
  ASSERT_EQ(arrivals.size(), shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    ASSERT_EQ(arrivals[i].second, shown[i]) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SyncSteps, RisingTargetDelayTest,
    ::testing::Values(
        // The steps the sync module took in a call under 10 % loss, once a second.
        TargetSchedule{"MeasuredOncePerSecond",
                       {{2000, 45}, {3000, 76}, {4000, 139}, {5000, 183}, {6000, 234},
                        {7000, 270}, {8000, 294}, {9000, 310}}},
        // A peer's audio delay stepping from about 100 to 300 ms at once.
        TargetSchedule{"OneStepOf200ms", {{1000, 100}, {3000, 300}}},
        // The target falling back leaves the queue pacing by timestamps alone.
        TargetSchedule{"RiseThenFall", {{1000, 300}, {5000, 40}}}),
    [](const ::testing::TestParamInfo<TargetSchedule>& info) { return info.param.name; });

}  // namespace
}  // namespace TavixRTC
