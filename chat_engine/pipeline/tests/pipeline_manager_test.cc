/*
 * Drives the frame pipeline and the participant records through their public calls. Pipeline tests
 * push generated pixel buffers into PipelineManager::Deliver, which hands converted frames
 * synchronously to a capturing destination, and the result is compared byte for byte with libyuv's
 * own output for the region that ComputeRegion reports. Participant tests cover counts, view
 * references and teardown, including threads that take the manager's lock while records are
 * removed. View references are dropped on the main queue, so counts are read only after that queue
 * has been drained.
 */
#include "chat_engine/pipeline/pipeline_manager.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/video_common.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/appkit/appkit.h"

namespace tavix {
namespace media {
namespace {

// Stands in for the video engine: it reports a codec size that a test may change between
// deliveries, and keeps a count and the latest frame. The defaults of 640 x 480 with server mode
// off apply wherever a test sets nothing.
class CapturingDestination : public PipelineDestination {
 public:
  void GetSendCodecSize(int* w, int* h) override {
    *w = width;
    *h = height;
  }
  bool ServerMode() override { return server; }
  int DeliverFrame(int, TavixRTC::I420VideoFrame& frame, int, void*) override {
    ++frames;
    // A copy is kept because the frame belongs to the pipeline, which may reuse it for the next
    // delivery; tests read the pixels after Deliver has returned.
    last.CopyFrame(frame);
    return 0;
  }
  int width = 640, height = 480;
  bool server = false;
  int frames = 0;
  TavixRTC::I420VideoFrame last;
};

// A fixed seed gives the same bytes on each run, so a mismatch can be reproduced. Noise also makes
// an offset or stride that is wrong by one pixel show up, which a flat picture would hide.
std::vector<uint8_t> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// The frame's planes without stride padding.
std::vector<uint8_t> Planes(const TavixRTC::I420VideoFrame& f) {
  std::vector<uint8_t> out;
  // Chroma sides round up, as I420 requires for odd sizes: a width of 5 has chroma rows of 3
  // bytes.
  const int w[3] = {f.width(), (f.width() + 1) / 2, (f.width() + 1) / 2};
  const int h[3] = {f.height(), (f.height() + 1) / 2, (f.height() + 1) / 2};
  const TavixRTC::PlaneType t[3] = {TavixRTC::kYPlane, TavixRTC::kUPlane, TavixRTC::kVPlane};
  for (int p = 0; p < 3; ++p) {
    for (int r = 0; r < h[p]; ++r) {
      // Rows are stepped by the stride but only the visible width is copied, so two frames with
      // different padding compare equal when their pixels do.
      const uint8_t* row = f.buffer(t[p]) + static_cast<size_t>(r) * f.stride(t[p]);
      out.insert(out.end(), row, row + w[p]);
    }
  }
  return out;
}

TEST(PipelineRegion, CentredRegionOfWideSource) {
  PipelineManager::Region r;
  ASSERT_TRUE(PipelineManager::ComputeRegion(1280, 720, 0, 0, 0, 0, 0, 640, 480, false, &r));
  // The full height is kept and the width follows the encoder's 4:3 shape: 720 * 640 / 480 = 960.
  // The 320 columns left over are split evenly, which puts x at 160.
  EXPECT_EQ(r.width, 960);
  EXPECT_EQ(r.height, 720);
  EXPECT_EQ(r.x, 160);
  EXPECT_EQ(r.y, 0);
  // A tall source is cut to the width.
  ASSERT_TRUE(PipelineManager::ComputeRegion(480, 1280, 0, 0, 0, 0, 0, 640, 360, false, &r));
  EXPECT_EQ(r.width, 480);
  EXPECT_EQ(r.height, 270);
  // The height is 480 * 360 / 640 = 270, and centring gives (1280 - 270) / 2 = 505. The expected
  // 504 is the even position below it, so that the chroma planes, at half resolution, start on a
  // whole sample.
  EXPECT_EQ(r.y, 504);
  // Server mode turns the aspect for a rotated frame.
  ASSERT_TRUE(PipelineManager::ComputeRegion(1280, 720, 0, 0, 0, 0, 90, 640, 360, true, &r));
  // With the shape turned to 360:640 the width is 720 * 360 / 640 = 405, which goes down to the
  // even 404.
  EXPECT_EQ(r.width, 404);
  EXPECT_EQ(r.height, 720);
}

TEST(PipelineRegion, RefusedGeometry) {
  PipelineManager::Region r;
  // Covers a zero or negative side, a side one above kMaxSide, negative crops, and crops that
  // leave too little. Crops of 5 and 4 on a width of 10 leave one column, which is refused just
  // like the crop of 20 that exceeds the width.
  struct Case {
    int w, h, l, t, rr, b;
  } cases[] = {{0, 10, 0, 0, 0, 0},    {10, -1, 0, 0, 0, 0}, {8193, 10, 0, 0, 0, 0},
               {10, 8193, 0, 0, 0, 0}, {10, 10, -1, 0, 0, 0}, {10, 10, 0, 0, 0, -2},
               {10, 10, 5, 0, 4, 0},   {10, 10, 0, 9, 0, 0},  {10, 10, 20, 0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_FALSE(PipelineManager::ComputeRegion(c.w, c.h, c.l, c.t, c.rr, c.b, 0, 640, 360, false, &r))
        << c.w << "x" << c.h << " " << c.l << "," << c.t << "," << c.rr << "," << c.b;
  }
  // Exactly kMaxSide on both sides is still accepted, so the limit is inclusive.
  EXPECT_TRUE(PipelineManager::ComputeRegion(8192, 8192, 0, 0, 0, 0, 0, 640, 360, false, &r));
}

// Each format against the pixel library's own conversion of the same region.
TEST(Pipeline, FormatsMatchThePixelLibrary) {
  // Formats 0 and 12 have no name in PipelineFormat and are expected to be read as I420. The last
  // field is doubled to stay an integer: 3 means 1.5 bytes per pixel, 8 means 4.
  struct Case {
    int format;
    uint32_t fourcc;
    int bytesPerPixelTimes2;
  } cases[] = {{0, libyuv::FOURCC_I420, 3}, {1, libyuv::FOURCC_I420, 3}, {2, libyuv::FOURCC_ARGB, 8},
               {3, libyuv::FOURCC_NV21, 3}, {4, libyuv::FOURCC_ABGR, 8}, {6, libyuv::FOURCC_ARGB, 8},
               {7, libyuv::FOURCC_BGRA, 8}, {8, libyuv::FOURCC_NV12, 3}, {12, libyuv::FOURCC_I420, 3}};
  struct Geometry {
    int w, h, l, t, r, b;
  } geometries[] = {{320, 240, 0, 0, 0, 0}, {333, 251, 7, 3, 5, 9}, {200, 400, 1, 11, 3, 1}};
  CapturingDestination dest;
  dest.width = 320;
  dest.height = 180;
  PipelineManager m;
  m.SetDest(&dest);
  for (const Case& c : cases) {
    for (const Geometry& g : geometries) {
      SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(g.w) + "x" + std::to_string(g.h));
      // The two extra rows' worth of bytes cover chroma that rounds up on odd sizes. For 333 x 251
      // in I420 the planes need 83583 + 2 * 167 * 126 = 125667 bytes, while the product alone
      // gives 125374.
      const size_t size = static_cast<size_t>(g.w) * g.h * c.bytesPerPixelTimes2 / 2 + g.w * 2;
      const std::vector<uint8_t> src = Noise(size, c.format * 31 + g.w);
      const int before = dest.frames;
      PipelineManager::Deliver(&m, src.data(), g.w, g.h, g.l, g.t, g.r, g.b, 0, 1000, c.format);
      ASSERT_EQ(dest.frames, before + 1);
      PipelineManager::Region r;
      ASSERT_TRUE(PipelineManager::ComputeRegion(g.w, g.h, g.l, g.t, g.r, g.b, 0, 320, 180, false, &r));
      // Without pre-processing the frame arrives at the region's size, not scaled to the codec's
      // 320 x 180; the codec size only sets the shape of the cut.
      ASSERT_EQ(dest.last.width(), r.width);
      ASSERT_EQ(dest.last.height(), r.height);
      // A quarter of the luma size is the exact chroma size only because the region's sides are
      // even.
      std::vector<uint8_t> y(static_cast<size_t>(r.width) * r.height), u(y.size() / 4), v(y.size() / 4);
      ASSERT_EQ(0, libyuv::ConvertToI420(src.data(), size, y.data(), r.width, u.data(), r.width / 2,
                                         v.data(), r.width / 2, r.x, r.y, g.w, g.h, r.width, r.height,
                                         libyuv::kRotate0, c.fourcc));
      std::vector<uint8_t> expected = y;
      expected.insert(expected.end(), u.begin(), u.end());
      expected.insert(expected.end(), v.begin(), v.end());
      EXPECT_TRUE(Planes(dest.last) == expected);
    }
  }
}

TEST(Pipeline, SplitChromaFormatTakesOneCentredRegion) {
  CapturingDestination dest;
  dest.width = 320;
  dest.height = 180;
  PipelineManager m;
  m.SetDest(&dest);
  const int w = 336, h = 250, l = 6, t = 4, rr = 2, b = 8;
  const std::vector<uint8_t> src = Noise(static_cast<size_t>(w) * h * 3 / 2, 5);
  PipelineManager::Deliver(&m, src.data(), w, h, l, t, rr, b, 0, 0, kPipelineSplitNv);
  ASSERT_EQ(dest.frames, 1);
  PipelineManager::Region r;
  ASSERT_TRUE(PipelineManager::ComputeRegion(w, h, l, t, rr, b, 0, 320, 180, false, &r));
  // The planes as the pixel library sees them: Y of stride w, U and V as
  // the halves of stride-w chroma rows; its copy of the region.
  const uint8_t* y0 = src.data();
  const uint8_t* u0 = src.data() + w * h;
  // U and V share each chroma row of w bytes, so V starts w / 2 = 168 bytes after U, and both
  // planes advance by the full w per row, not by half of it.
  const uint8_t* v0 = u0 + w / 2;
  std::vector<uint8_t> y(static_cast<size_t>(r.width) * r.height), u(y.size() / 4), v(y.size() / 4);
  ASSERT_EQ(0, libyuv::I420Copy(y0 + r.y * w + r.x, w, u0 + (r.y / 2) * w + r.x / 2, w,
                                v0 + (r.y / 2) * w + r.x / 2, w, y.data(), r.width, u.data(), r.width / 2,
                                v.data(), r.width / 2, r.width, r.height));
  std::vector<uint8_t> expected = y;
  expected.insert(expected.end(), u.begin(), u.end());
  expected.insert(expected.end(), v.begin(), v.end());
  EXPECT_TRUE(Planes(dest.last) == expected);
}

TEST(Pipeline, FormatsTwoAndSixConvertAlike) {
  CapturingDestination dest;
  PipelineManager m;
  m.SetDest(&dest);
  const std::vector<uint8_t> src = Noise(160 * 120 * 4, 9);
  PipelineManager::Deliver(&m, src.data(), 160, 120, 0, 0, 0, 0, 0, 0, 2);
  // Taken before the second delivery, which overwrites the destination's last frame.
  const std::vector<uint8_t> a = Planes(dest.last);
  PipelineManager::Deliver(&m, src.data(), 160, 120, 0, 0, 0, 0, 0, 0, 6);
  EXPECT_TRUE(Planes(dest.last) == a);
}

TEST(Pipeline, NothingWithoutDestinationContextOrWhenDisabled) {
  CapturingDestination dest;
  PipelineManager m;
  const std::vector<uint8_t> src = Noise(64 * 64 * 2, 1);
  PipelineManager::Deliver(&m, src.data(), 64, 64, 0, 0, 0, 0, 0, 0, 1);
  m.SetDest(&dest);
  PipelineManager::Deliver(nullptr, src.data(), 64, 64, 0, 0, 0, 0, 0, 0, 1);
  m.setEnable(false);
  PipelineManager::Deliver(&m, src.data(), 64, 64, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(dest.frames, 0);
  // Enabled again first, so that the zero codec width is the only reason left for dropping the
  // next frame.
  m.setEnable(true);
  dest.width = 0;
  PipelineManager::Deliver(&m, src.data(), 64, 64, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(dest.frames, 0) << "an encoder of size 0 drops the frame";
}

TEST(Pipeline, TimeBaseAndStampsIn64Bits) {
  // SimulatedClock counts in microseconds, hence the factor of 1000.
  TavixRTC::SimulatedClock clock(int64_t{50000000} * 1000);  // 50,000,000 ms
  CapturingDestination dest;
  PipelineManager m(&clock);
  m.SetDest(&dest);
  PipelineVideoSource source;
  m.RegisterSource(&source, false);
  EXPECT_TRUE(m.ExistsExtSource());
  EXPECT_EQ(source.context, &m);
  const std::vector<uint8_t> src = Noise(64 * 64 * 2, 1);
  source.deliver(source.context, src.data(), 64, 64, 0, 0, 0, 0, 0, 1000, 1);
  EXPECT_EQ(dest.last.render_time_ms(), 50000000);
  // The RTP stamp is the render time at 90 ticks per ms, cut to 32 bits: 4,500,000,000 wraps to
  // 205,032,704. The product has to be formed in 64 bits before the cut.
  EXPECT_EQ(dest.last.timestamp(), static_cast<uint32_t>(uint64_t{50000000} * 90));
  clock.AdvanceTimeMilliseconds(500);
  source.deliver(source.context, src.data(), 64, 64, 0, 0, 0, 0, 0, 1040, 1);
  // The first frame ties source time 1000 to clock time 50,000,000. The second is 40 ms later by
  // the source, so it gets 50,000,040 although the clock has moved 500 ms.
  EXPECT_EQ(dest.last.render_time_ms(), 50000040) << "the source's own time base";
  m.SetSource(&source, false);
  source.deliver(source.context, src.data(), 64, 64, 0, 0, 0, 0, 0, 7, 1);
  EXPECT_EQ(dest.last.render_time_ms(), 50000500) << "a new source starts a new time base";
}

// The counter is global because a preprocess function is a plain pointer that receives no context
// argument.
std::atomic<int> gPreprocessed{0};
void Brighten(uint8_t* y, uint8_t*, uint8_t*, int strideY, int, int w, int h, int, long long) {
  // Fills only the visible part of each luma row, stepping by the stride, which may be wider than
  // the picture.
  for (int r = 0; r < h; ++r) memset(y + r * strideY, 200, w);
  ++gPreprocessed;
}

TEST(Pipeline, PreprocessRunsAtEncoderSize) {
  CapturingDestination dest;
  dest.width = 320;
  dest.height = 240;
  PipelineManager m;
  m.SetDest(&dest);
  PipelineVideoSource source;
  // RegisterSource fills only deliver and context, so a preprocess function set beforehand stays
  // in place.
  source.preprocess = Brighten;
  m.RegisterSource(&source, true);
  const std::vector<uint8_t> src = Noise(640 * 480 * 2, 3);
  source.deliver(source.context, src.data(), 640, 480, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(gPreprocessed.load(), 1);
  EXPECT_EQ(dest.last.width(), 320);
  EXPECT_EQ(dest.last.buffer(TavixRTC::kYPlane)[0], 200);
}

class CountingThread : public ParticipantDecodingThread {
 public:
  explicit CountingThread(std::atomic<int>* stopped) : stopped_(stopped) {}
  void SetNotAlive() override { alive_ = false; }
  bool Stop() override {
    // Refuses to stop until SetNotAlive has been called, so the counter goes up only when teardown
    // makes the two calls in that order.
    if (alive_) return false;
    ++*stopped_;
    return true;
  }

 private:
  std::atomic<bool> alive_{true};
  std::atomic<int>* stopped_;
};

TEST(Participants, RecordsAndLists) {
  ParticipantManager pm;
  pm.CreateUser(0);
  // User 0 is the local user: it has a record but is left out of the remote counts.
  EXPECT_EQ(pm.getRemoteParticipants(), 0);
  Participant* a = pm.CreateUser(7);
  EXPECT_EQ(pm.CreateUser(7), a);
  pm.CreateUser(9);
  // An unpacker alone is enough to make a record online; user 9 has no receive part and is not
  // counted.
  a->unpacker = std::make_unique<ParticipantUnpacker>();
  EXPECT_EQ(pm.getRemoteParticipants(), 2);
  EXPECT_EQ(pm.getOnlineRemotePartipants(), 1);
  std::deque<uint32_t> invisible;
  pm.GetInvisibleParticipantList(invisible);
  // Users 0, 7 and 9 all lack a view, so unlike the remote counts this list includes the local
  // user.
  EXPECT_EQ(invisible.size(), 3u);
  int count = -5;
  EXPECT_EQ(pm.GetLastRequestedStreamType(7, count), -1);
  EXPECT_EQ(count, 0);
  pm.SetRequestedStreamType(7, 1);
  pm.SetRequestedStreamType(7, 1);
  EXPECT_EQ(pm.GetLastRequestedStreamType(7, count), 1);
  // Repeating the same type raises the count, and a different type starts it again at 1, as the
  // request for type 0 below shows.
  EXPECT_EQ(count, 2);
  pm.SetRequestedStreamType(7, 0);
  EXPECT_EQ(pm.GetLastRequestedStreamType(7, count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(pm.SetRotate(42, 90), -1);
  EXPECT_EQ(pm.GetCurrentStreamType(42), -1);
  EXPECT_FALSE(pm.isNewViewBound(42));
}

TEST(Participants, BindingMovesAViewAndNeedsAPendingOne) {
  ParticipantManager pm;
  // The view is used only as an address whose references are counted, so a plain int will do.
  int viewA = 0;
  EXPECT_EQ(pm.BindUserView(5, &viewA, 1, 0), -1) << "nothing pending";
  EXPECT_EQ(pm.GetParameters(5), nullptr);
  pm.PendingView(nullptr, &viewA, 5);
  EXPECT_EQ(OCObjectRetainCount(&viewA), 1);
  // Binding consumes the pending entry and creates the record for user 5, which no CreateUser call
  // had made.
  EXPECT_EQ(pm.BindUserView(5, &viewA, 1, 0), 0);
  ASSERT_NE(pm.GetParameters(5), nullptr);
  EXPECT_EQ(pm.GetParameters(5)->view, &viewA);
  pm.PendingView(nullptr, &viewA, 6);
  EXPECT_EQ(pm.BindUserView(6, &viewA, -1, 0), 0);
  EXPECT_EQ(pm.GetParameters(5)->view, nullptr);
  EXPECT_EQ(pm.GetParameters(6)->view, &viewA);
  EXPECT_EQ(pm.GetParameters(6)->renderMode, 0);
  uint32_t uid = 0;
  EXPECT_TRUE(pm.findParticipantByView(&viewA, &uid));
  EXPECT_EQ(uid, 6u);
  // Moving the view leaves user 5's old reference to be dropped on the main queue; until that runs
  // the count may still include it.
  platform::MainQueueDrain();
  EXPECT_EQ(OCObjectRetainCount(&viewA), 1) << "one reference, held by user 6";
  pm.RemoveUser(6);
  platform::MainQueueDrain();
  EXPECT_EQ(OCObjectRetainCount(&viewA), 0);
}

TEST(Participants, RemovalStopsTheDecodingThread) {
  ParticipantManager pm;
  std::atomic<int> stopped{0};
  pm.CreateUser(3)->decodingThread = std::make_unique<CountingThread>(&stopped);
  pm.RemoveUser(3);
  EXPECT_EQ(stopped.load(), 1);
  pm.CreateUser(0);
  pm.CreateUser(4)->decodingThread = std::make_unique<CountingThread>(&stopped);
  pm.SetEngine(true);
  // Switching the engine off tears down remote users, here stopping user 4's thread, but keeps
  // user 0, which goes only with Clear.
  pm.SetEngine(false);
  EXPECT_EQ(stopped.load(), 2);
  EXPECT_NE(pm.GetParameters(0), nullptr) << "the local user stays";
  pm.Clear();
  EXPECT_EQ(pm.GetParameters(0), nullptr);
}

// A decoding thread that takes the manager's lock on every turn: removing its
// user must not hold that lock while it waits for the thread to stop.
class LockingThread : public ParticipantDecodingThread {
 public:
  // The thread starts inside the initialiser list and uses alive_ and turns at once. Both are
  // declared before thread_ and so are initialised first; moving thread_ above them would let the
  // loop read them too early.
  LockingThread(ParticipantManager* pm, uint32_t uid) : thread_([this, pm, uid] {
      while (alive_) {
        if (pm->LockParameters(uid) != nullptr) {
          ++turns;
          pm->UnlockParameters(uid);
        }
        std::this_thread::yield();
      }
    }) {}
  ~LockingThread() override {
    alive_ = false;
    // Destroying a std::thread that is still joinable ends the process, so the destructor joins
    // when Stop has not already done so.
    if (thread_.joinable()) thread_.join();
  }
  void SetNotAlive() override { alive_ = false; }
  bool Stop() override {
    alive_ = false;
    if (thread_.joinable()) thread_.join();
    return true;
  }
  std::atomic<long> turns{0};

 private:
  std::atomic<bool> alive_{true};
  std::thread thread_;
};

TEST(Participants, RemovalDoesNotHoldTheLockWhileTheThreadStops) {
  ParticipantManager pm;
  Participant* p = pm.CreateUser(9);
  auto thread = std::make_unique<LockingThread>(&pm, 9);
  // Kept because ownership moves into the record below; it may be used only until RemoveUser
  // destroys the thread object.
  LockingThread* raw = thread.get();
  {
    // Installed under the lock the thread takes.
    Participant* locked = pm.LockParameters(9);
    ASSERT_EQ(locked, p);
    locked->decodingThread = std::move(thread);
    pm.UnlockParameters(9);
  }
  while (raw->turns.load() < 10) std::this_thread::yield();
  pm.RemoveUser(9);  // hangs if the record is torn down under the lock
  EXPECT_EQ(pm.GetParameters(9), nullptr);
}

TEST(Participants, ClearGivesUpWaitingForTheEngineAfterFiveSeconds) {
  ParticipantManager pm;
  pm.CreateUser(0);
  pm.SetEngine(true);  // never unset
  const auto t0 = std::chrono::steady_clock::now();
  pm.Clear();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("Clear returned after %.2f s with the engine still set\n", s);
  // The lower bound sits slightly under the five-second limit to allow for timer precision; the
  // upper one is wide so that a loaded machine still passes.
  EXPECT_GE(s, 4.9);
  EXPECT_LT(s, 30);
  EXPECT_EQ(pm.GetParameters(0), nullptr);
}

// Decoding threads read their records under LockParameters while users are
// removed; a removal must wait for the holder, never free under it.
TEST(Participants, LockedReadsWhileUsersAreRemoved) {
  ParticipantManager pm;
  for (uint32_t u = 1; u <= 64; ++u) pm.CreateUser(u);
  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> decoders;
  for (int t = 0; t < 4; ++t) {
    decoders.emplace_back([&, t] {
      uint32_t u = 1 + t;
      while (!done) {
        if (Participant* p = pm.LockParameters(u)) {
          EXPECT_EQ(p->uid, u);
          // A plain, non-atomic write that relies on the manager's lock, both against the other
          // decoders and against the record being freed.
          p->lastPacketMs++;
          pm.UnlockParameters(u);
          ++reads;
        }
        // Steps through 1..64 and wraps from 64 to 1. Removed users are simply skipped, as
        // LockParameters then returns null with the lock released.
        u = u % 64 + 1;
      }
    });
  }
  // The wait for fresh reads can finish because user u itself is still present until its removal
  // below, so the decoders have at least one record to find.
  for (uint32_t u = 1; u <= 64; ++u) {
    // Each removal waits for fresh reads, so the two overlap on any load.
    const long seen = reads.load();
    while (reads.load() < seen + 4) std::this_thread::yield();
    pm.RemoveUser(u);
    if (u % 8 == 0) pm.CreateUser(u);
  }
  done = true;
  for (auto& d : decoders) d.join();
  EXPECT_GT(reads.load(), 0);
  // Every eighth user was created again after its removal, leaving 8, 16 and so on up to 64.
  EXPECT_EQ(pm.getRemoteParticipants(), 8);
}

}  // namespace
}  // namespace media
}  // namespace tavix
