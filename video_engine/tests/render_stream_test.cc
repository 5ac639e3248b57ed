// An incoming stream driven turn by turn on a simulated clock, and the same
// stream on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "system_wrappers/interface/clock.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/trace_lines.h"
#include "common_video/video_frame_utils.h"
#include "common_video/tests/test_frames.h"
#include "video_engine/render/incoming_video_stream.h"
#include "video_engine/tests/render_test_util.h"

namespace TavixRTC {
namespace {

class RenderStreamTest : public ::testing::Test {
 protected:
  explicit RenderStreamTest(uint32_t id = 7) : clock_(1000000 * 1000), stream_(1, id, &clock_) {
    stream_.SetRenderCallback(&callback_);
    stream_.SetStreamListener(&listener_);
  }
  int Deliver(uint32_t ts, int64_t tag = 0) {
    I420VideoFrame f;
    test::MakeNoiseFrame(&f, 64, 32, ts);
    f.set_timestamp(ts);
    f.set_render_time_ms(clock_.TimeInMilliseconds());
    f.set_frame_tag(tag);
    return stream_.RenderFrame(stream_.StreamId(), f);
  }

  SimulatedClock clock_;
  test::RecordingListener listener_;
  test::RecordingCallback callback_;
  IncomingVideoStream stream_;
};

TEST_F(RenderStreamTest, FramesRefusedWhileStopped) {
  EXPECT_EQ(-1, Deliver(3000));
  EXPECT_EQ(1, listener_.Count("recv"));  // counted as received all the same
  stream_.StartWithoutThread();
  EXPECT_EQ(0, Deliver(6000));
}

TEST_F(RenderStreamTest, FirstFrameDrawnReportedWithoutAStatistic) {
  stream_.StartWithoutThread();
  Deliver(3000);
  stream_.IncomingVideoStreamProcess();
  EXPECT_EQ(1, listener_.Count("first"));
  EXPECT_EQ(0, listener_.Count("stat"));
  EXPECT_EQ(1, listener_.Count("pic"));
  clock_.AdvanceTimeMilliseconds(40);
  Deliver(6600);
  stream_.IncomingVideoStreamProcess();
  EXPECT_EQ(1, listener_.Count("first"));
  EXPECT_EQ(1, listener_.Count("stat"));
  EXPECT_EQ((std::vector<uint32_t>{3000, 6600}), callback_.Timestamps());
}

TEST_F(RenderStreamTest, FrameWhoseViewChangedSizeIsNotDrawn) {
  stream_.StartWithoutThread();
  callback_.ChangeSize();
  Deliver(3000);
  stream_.IncomingVideoStreamProcess();
  EXPECT_TRUE(callback_.Timestamps().empty());
  ASSERT_EQ(1, listener_.Count("view"));
  for (const auto& e : listener_.Events()) {
    if (e.what == "view") {
      EXPECT_EQ(7u, e.uid);
      EXPECT_EQ(320, e.a);
      EXPECT_EQ(240, e.b);
    }
  }
  clock_.AdvanceTimeMilliseconds(40);
  Deliver(6600);
  stream_.IncomingVideoStreamProcess();
  EXPECT_EQ((std::vector<uint32_t>{6600}), callback_.Timestamps());
}

TEST_F(RenderStreamTest, StartImageShownUntilTheFirstFrame) {
  I420VideoFrame start;
  test::MakeNoiseFrame(&start, 16, 16, 1);
  start.set_timestamp(77);
  stream_.SetStartImage(start);
  stream_.StartWithoutThread();
  for (int i = 0; i < 3; ++i) stream_.IncomingVideoStreamProcess();
  EXPECT_EQ((std::vector<uint32_t>{77, 77, 77}), callback_.Timestamps());
  Deliver(3000);
  stream_.IncomingVideoStreamProcess();
  stream_.IncomingVideoStreamProcess();
  EXPECT_EQ((std::vector<uint32_t>{77, 77, 77, 3000}), callback_.Timestamps());
}

TEST_F(RenderStreamTest, TimeoutImageAfterFramesStop) {
  I420VideoFrame timeout;
  test::MakeNoiseFrame(&timeout, 16, 16, 1);
  timeout.set_timestamp(55);
  stream_.SetTimeoutImage(timeout, 500);
  stream_.StartWithoutThread();
  Deliver(3000);
  stream_.IncomingVideoStreamProcess();
  clock_.AdvanceTimeMilliseconds(500);
  stream_.IncomingVideoStreamProcess();
  EXPECT_EQ((std::vector<uint32_t>{3000}), callback_.Timestamps());
  clock_.AdvanceTimeMilliseconds(1);
  stream_.IncomingVideoStreamProcess();
  EXPECT_EQ((std::vector<uint32_t>{3000, 55}), callback_.Timestamps());
}

// An external callback's frames keep their render time in the last rendered
// frame: at 0 the start image came back between frames.
TEST_F(RenderStreamTest, ExternalDeliveriesKeepTheRenderTime) {
  test::RecordingCallback external;
  I420VideoFrame start;
  test::MakeNoiseFrame(&start, 16, 16, 1);
  start.set_timestamp(77);
  stream_.SetStartImage(start);
  stream_.SetExternalCallback(&external);
  stream_.StartWithoutThread();
  Deliver(3000);
  stream_.IncomingVideoStreamProcess();
  stream_.IncomingVideoStreamProcess();
  EXPECT_EQ((std::vector<uint32_t>{3000}), external.Timestamps());
  EXPECT_TRUE(callback_.Timestamps().empty());
  I420VideoFrame last;
  stream_.GetLastRenderedFrame(last);
  EXPECT_EQ(clock_.TimeInMilliseconds(), last.render_time_ms());
}

TEST_F(RenderStreamTest, MirroringFlipsThePixels) {
  stream_.EnableMirroring(true, false, true);
  stream_.StartWithoutThread();
  I420VideoFrame f, expected;
  test::MakeNoiseFrame(&f, 64, 32, 9);
  expected.CreateEmptyFrame(64, 32, 64, 32, 32);
  ASSERT_EQ(0, MirrorI420LeftRight(&f, &expected));
  I420VideoFrame original;
  original.CopyFrame(f);
  ASSERT_FALSE(test::SamePixels(original, expected));
  f.set_timestamp(3000);
  f.set_render_time_ms(clock_.TimeInMilliseconds());
  stream_.RenderFrame(7, f);
  stream_.IncomingVideoStreamProcess();
  I420VideoFrame last;
  stream_.GetLastRenderedFrame(last);
  EXPECT_TRUE(test::SamePixels(expected, last));
}

TEST_F(RenderStreamTest, IncomingRateOverEachSecond) {
  stream_.StartWithoutThread();
  // The first frame starts the count; the 25 frames of the next second (one
  // every 40 ms) give 25 per second.
  for (int i = 0; i <= 25; ++i) {
    Deliver(3000u * (i + 1));
    clock_.AdvanceTimeMilliseconds(40);
  }
  EXPECT_EQ(25u, stream_.IncomingRate());
}

TEST_F(RenderStreamTest, FrameDelayTracedWhenFarTooLong) {
  test::TraceLines traces;
  stream_.StartWithoutThread();
  Deliver(3000, clock_.TimeInMilliseconds() - 6000);
  stream_.IncomingVideoStreamProcess();
  EXPECT_TRUE(traces.Saw("frame delayed 6000 too long"));
}

class LocalRenderStreamTest : public RenderStreamTest {
 protected:
  LocalRenderStreamTest() : RenderStreamTest(4097) {}
};

TEST_F(LocalRenderStreamTest, LocalStreamReportedAsUidZeroWithoutStatistics) {
  stream_.StartWithoutThread();
  for (int i = 0; i < 3; ++i) {
    Deliver(3000u * (i + 1));
    stream_.IncomingVideoStreamProcess();
    clock_.AdvanceTimeMilliseconds(40);
  }
  EXPECT_EQ(0, listener_.Count("recv"));
  EXPECT_EQ(0, listener_.Count("stat"));
  for (const auto& e : listener_.Events()) {
    if (e.what == "pic") {
      EXPECT_EQ(0u, e.uid);
    }
  }
  EXPECT_EQ(3, listener_.Count("pic"));
}

// Real threads: a producer delivering 90 frames at 30 fps in bursts of three;
// the stream thread draws each once, in order. The stream paces on a clock the
// test steps by a frame's interval once the frame before is drawn: on the real
// clock a render thread woken late on a busy machine finds two frames due and
// rightly shows only the newer, so a lost frame would then say nothing.
TEST(RenderStreamThreadTest, BurstsAllDrawnInOrderNoneTwice) {
  test::SteppedClock clock;
  IncomingVideoStream stream(1, 9, &clock);
  test::RecordingCallback callback;
  stream.SetRenderCallback(&callback);
  ASSERT_EQ(0, stream.Start());
  size_t drawn = 0;
  for (int burst = 0; burst < 30; ++burst) {
    for (int k = 0; k < 3; ++k) {
      int n = burst * 3 + k + 1;
      I420VideoFrame f;
      test::MakeNoiseFrame(&f, 64, 32, n);
      f.set_timestamp(3000u * n);
      f.set_render_time_ms(clock.TimeInMilliseconds());
      ASSERT_EQ(0, stream.RenderFrame(9, f));
    }
    // The next burst comes once this one is drawn, as a decoder that waits on
    // its jitter buffer would deliver them; each frame is due 33 ms after the
    // one before, and the next but one not before 60 ms.
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(callback.WaitFor(++drawn)) << drawn;
      clock.Advance(34);
    }
  }
  stream.Stop();
  std::vector<uint32_t> ts = callback.Timestamps();
  ASSERT_EQ(90u, ts.size());
  for (size_t i = 0; i < ts.size(); ++i) EXPECT_EQ(3000u * (i + 1), ts[i]);
}

// The render path's three threads as a call runs them: a decoder thread
// that holds the engine's participant lock while it hands a frame over, the
// engine thread swapping the stream's external renderer and listener, and
// the stream thread whose listener takes the participant lock (a view whose
// size changes on every frame). Each takes its locks in the order the header
// gives, so they all finish; taken as before (the engine thread nesting the
// thread lock in the stream lock) they could deadlock, and the thread
// sanitizer reported the cycle at once.
class ParticipantListener : public VideoRenderListener {
 public:
  explicit ParticipantListener(std::mutex& participant) : participant_(participant) {}
  void onFirstVideoFrameDrawed(uint32_t, int, int) override { Touch(); }
  void onRemoteVideoRenderStat(uint32_t, int, int, int) override { Touch(); }
  void onViewSizeChanged(uint32_t, int, int) override { Touch(); }
  void onNewPicRendered(uint32_t, int, int) override { Touch(); }
  // Comes on the decoder thread, which holds the participant lock already
  // (the engine counts it under a statistics lock of its own).
  void onRemoteVideoRenderRecvStat(uint32_t) override { ++received; }
  void onRendererError(uint32_t, VideoRenderType) override { Touch(); }
  std::atomic<int> calls{0};
  std::atomic<int> received{0};

 private:
  void Touch() {
    std::lock_guard<std::mutex> lock(participant_);
    ++calls;
  }
  std::mutex& participant_;
};

class ResizingCallback : public test::RecordingCallback {
 public:
  bool CheckViewSizeChanged(int& w, int& h) override {
    ChangeSize();
    return test::RecordingCallback::CheckViewSizeChanged(w, h);
  }
};

TEST(RenderStreamThreadTest, DecoderEngineAndStreamThreadsTakeTheLocksInOneOrder) {
  std::mutex participant;
  ParticipantListener listener(participant);
  ResizingCallback callback;
  test::RecordingCallback external;
  IncomingVideoStream stream(1, 9);
  stream.SetRenderCallback(&callback);
  stream.SetStreamListener(&listener);
  ASSERT_EQ(0, stream.Start());
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0}, swaps{0};
  std::thread decoder([&] {
    for (uint32_t n = 1; !stop; ++n) {
      I420VideoFrame f;
      test::MakeNoiseFrame(&f, 64, 32, n);
      f.set_timestamp(3000u * n);
      f.set_render_time_ms(Clock::GetRealTimeClock()->TimeInMilliseconds());
      {
        std::lock_guard<std::mutex> lock(participant);
        stream.RenderFrame(9, f);
      }
      ++delivered;
      std::this_thread::yield();
    }
  });
  std::thread engine([&] {
    for (int i = 0; !stop; ++i) {
      stream.SetExternalCallback(i % 2 == 0 ? &external : nullptr);
      stream.SetStreamListener(&listener);
      ++swaps;
      // Lets the others at the locks (a spinning setter starves them).
      std::this_thread::yield();
    }
  });
  // Until the stream thread has called the listener a few hundred times
  // while the other two ran: a deadlock stops all three, and the wait ends
  // the test rather than the build's time limit.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (listener.calls < 300 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  const bool finished = listener.calls >= 300;
  if (!finished) {
    std::fprintf(stderr, "the render path's threads deadlocked: %d frames, %d swaps, %d listener calls\n",
                 delivered.load(), swaps.load(), listener.calls.load());
    std::abort();
  }
  stop = true;
  decoder.join();
  engine.join();
  stream.Stop();
  EXPECT_GT(delivered.load(), 0);
  EXPECT_GT(swaps.load(), 0);
}

}  // namespace
}  // namespace TavixRTC
