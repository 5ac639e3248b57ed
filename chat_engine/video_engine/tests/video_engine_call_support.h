// Two engines in one process, each the other's remote user: A captures
// numbered frames, its packets cross a seeded link to B, B's back-channel
// packets cross back, and B's decoded frames are read for their number and
// compared with the source. Tests may change the call before each frame and
// see every packet A sends.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "chat_engine/video_engine/tests/video_engine_test_support.h"
#include "common_video/video_frame_utils.h"

namespace tavix {
namespace media {
namespace testing {

// Sanitizer builds run the codecs several times slower than real time: the
// shares of frames that must render in time and the time limits are eased
// there; the order, the events and the quality are held as everywhere. The
// calls run in real time, so on a machine whose cores are all busy the
// sender's encode pass falls behind now and then and its frame dropper skips
// a frame (1.3 % of a 30 s call beside two whole test runs): plain builds
// allow two points of the share for that. The figure is printed either way.
#if defined(KOLVANE_SANITIZED)  // the build defines it for every sanitizer, whichever compiler
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif
// A share of frames that must render, as the build allows.
inline double InTime(double share) { return kSlowBuild ? share * 0.6 : share - 0.02; }
// A time limit, as the build allows.
inline double Limit(double value) { return kSlowBuild ? value * 3 : value; }

constexpr unsigned kUidA = 1001;
constexpr unsigned kUidB = 2002;

// One direction of the link: packets wait in a queue and a thread of the
// link hands them on, as a network would, dropping a seeded share.
class LinkDirection {
 public:
  // |burst| packets go at each loss (the loss share is of single losses).
  LinkDirection(uint32_t seed, double loss, int burst = 1) : rng_(seed), loss_(loss), burst_(burst) {
    thread_ = std::thread([this] { Run(); });
  }
  ~LinkDirection() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Send(std::function<void()> delivery) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++sent;
    if (dropping_ > 0 || std::uniform_real_distribution<double>(0, 1)(rng_) < loss_) {
      dropping_ = dropping_ > 0 ? dropping_ - 1 : burst_ - 1;
      ++dropped;
      return;
    }
    queue_.push_back(std::move(delivery));
    cv_.notify_all();
  }
  void SetLoss(double loss) {
    std::lock_guard<std::mutex> lock(mutex_);
    loss_ = loss;
  }
  // Holds what is sent (a delivery under way finishes first) ...
  void Pause() {
    std::unique_lock<std::mutex> lock(mutex_);
    paused_ = true;
    cv_.wait(lock, [this] { return !delivering_; });
  }
  // ... and drops what was held, then carries on.
  void DropHeldAndResume() {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    paused_ = false;
    cv_.notify_all();
  }
  std::atomic<int> sent{0}, dropped{0};

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || (!paused_ && !queue_.empty()); });
      if (stop_) return;
      std::function<void()> next = std::move(queue_.front());
      queue_.pop_front();
      delivering_ = true;
      lock.unlock();
      next();
      lock.lock();
      delivering_ = false;
      cv_.notify_all();
    }
  }
  std::mt19937 rng_;
  double loss_;
  int burst_;
  int dropping_ = 0;  // packets of the current burst still to drop
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  bool paused_ = false;
  bool delivering_ = false;
  std::thread thread_;
};

// The engine core's side of one engine: its packets go to the peer as the
// bridge carries them (the record's fields travel, the bytes are copied).
class LinkListener : public RecordingObserver, public DummyVideoListener {
 public:
  using Tap = std::function<void(const PacketInfo&)>;
  LinkListener(LinkDirection* link, std::atomic<VideoEngine*>* peer, unsigned fromUid, Tap tap = nullptr)
      : link_(link), peer_(peer), fromUid_(fromUid), tap_(std::move(tap)) {}
  int sendVideoPacket(const PacketInfo& info) override {
    if (tap_) tap_(info);
    auto bytes = std::make_shared<std::vector<uint8_t>>(info.data, info.data + info.length);
    PacketInfo copy = info;
    std::atomic<VideoEngine*>* peer = peer_;
    const unsigned uid = fromUid_;
    link_->Send([bytes, copy, peer, uid]() mutable {
      copy.data = bytes->data();
      if (VideoEngine* engine = peer->load()) engine->receiveNetPacket(uid, copy);
    });
    return 0;
  }
  int sendVideoRtcpPacket(unsigned, const uint8_t* data, uint16_t length, bool) override {
    auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + length);
    std::atomic<VideoEngine*>* peer = peer_;
    const unsigned uid = fromUid_;
    link_->Send([bytes, peer, uid] {
      if (VideoEngine* engine = peer->load()) {
        engine->receiveRtcpPacket(uid, bytes->data(), static_cast<unsigned>(bytes->size()), false);
      }
    });
    // The bridge answers the bytes it took.
    return length;
  }
  void onRemoteFirstFrameDecoded(unsigned uid, int, int) override {
    std::lock_guard<std::mutex> lock(eventsLock_);
    firstDecoded.push_back(uid);
  }
  struct Size {
    unsigned uid;
    int width, height;
  };
  void onVideoSizeChanged(unsigned uid, int width, int height, int) override {
    std::lock_guard<std::mutex> lock(eventsLock_);
    sizes.push_back({uid, width, height});
  }
  void onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remote, int count) override {
    std::lock_guard<std::mutex> lock(eventsLock_);
    locals.push_back(local);
    remotes.emplace_back(remote, remote + count);
  }
  std::vector<unsigned> FirstDecoded() {
    std::lock_guard<std::mutex> lock(eventsLock_);
    return firstDecoded;
  }
  std::vector<Size> Sizes() {
    std::lock_guard<std::mutex> lock(eventsLock_);
    return sizes;
  }
  std::vector<LocalVideoStat> Locals() {
    std::lock_guard<std::mutex> lock(eventsLock_);
    return locals;
  }
  std::vector<std::vector<RemoteVideoStat>> Remotes() {
    std::lock_guard<std::mutex> lock(eventsLock_);
    return remotes;
  }

 private:
  LinkDirection* link_;
  std::atomic<VideoEngine*>* peer_;
  unsigned fromUid_;
  Tap tap_;
  std::mutex eventsLock_;
  std::vector<unsigned> firstDecoded;
  std::vector<Size> sizes;
  std::vector<LocalVideoStat> locals;
  std::vector<std::vector<RemoteVideoStat>> remotes;
};

// A camera for the call: paints picture n at a size, and reads the number
// back from a decoded picture (-1 or out of range when it cannot).
struct CallCamera {
  std::function<void(int n, int width, int height, TavixRTC::I420VideoFrame* frame)> paint;
  std::function<int(const TavixRTC::I420VideoFrame& frame, int frames)> read;
};

// The numbered frames of the tests' own support (a textured scene with the
// number drawn in glyphs).
inline CallCamera NumberedCamera() {
  auto cache = std::make_shared<std::unique_ptr<NumberedFrames>>();
  auto size = std::make_shared<std::pair<int, int>>(0, 0);
  CallCamera camera;
  camera.paint = [cache, size](int n, int width, int height, TavixRTC::I420VideoFrame* frame) {
    if (size->first != width || size->second != height || !*cache) {
      *size = {width, height};
      *cache = std::make_unique<NumberedFrames>(width, height, 15);
    }
    (*cache)->Make(n, frame);
  };
  camera.read = [](const TavixRTC::I420VideoFrame& frame, int frames) {
    return NumberedFrames::ReadNumber(frame.buffer(TavixRTC::kYPlane), frame.stride(TavixRTC::kYPlane), 1, frames);
  };
  return camera;
}

// B's test renderer for A's stream: reads each frame's number and PSNR.
class FrameReader : public TavixRTC::ViEFrameCallback {
 public:
  FrameReader(int frames, CallCamera camera) : frames_(frames), camera_(std::move(camera)) {}
  void DeliverFrame(int, TavixRTC::I420VideoFrame* rendered, int, const uint32_t*) override {
    // A picture the sender's resolution ladder made smaller is read at the
    // camera's size, scaled back as a viewer's window would show it.
    TavixRTC::I420VideoFrame scaled;
    TavixRTC::I420VideoFrame* frame = rendered;
    int sourceWidth, sourceHeight;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sourceWidth = sourceWidth_;
      sourceHeight = sourceHeight_;
    }
    if (sourceWidth > 0 && (rendered->width() != sourceWidth || rendered->height() != sourceHeight)) {
      TavixRTC::Scaler scaler;
      if (scaler.Set(rendered->width(), rendered->height(), sourceWidth, sourceHeight, TavixRTC::kI420,
                     TavixRTC::kI420, TavixRTC::kScaleBilinear) == 0 &&
          scaler.Scale(*rendered, &scaled) == 0) {
        frame = &scaled;
      }
    }
    const int n = camera_.read(*frame, frames_);
    double psnr = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = sources_.find(n);
      if (it != sources_.end() && it->second.width() == frame->width() &&
          it->second.height() == frame->height()) {
        psnr = TavixRTC::I420PSNR(&it->second, frame);
      }
      numbers_.push_back(n);
      psnrs_.push_back(psnr);
      widths_.push_back(rendered->width());
      times_.push_back(std::chrono::steady_clock::now());
      // Older sources are not needed again.
      while (!sources_.empty() && sources_.begin()->first < n - 30) sources_.erase(sources_.begin());
    }
    cv_.notify_all();
  }
  bool ProcessVideoFrame(TavixRTC::I420VideoFrame*) override { return true; }
  void DelayChanged(int, int) override {}
  int GetPreferedFrameSettings(int*, int*, int*) override { return -1; }
  void ProviderDestroyed(int) override {}

  void AddSource(int n, const TavixRTC::I420VideoFrame& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_[n].CopyFrame(frame);
    sourceWidth_ = frame.width();
    sourceHeight_ = frame.height();
  }
  bool WaitForNumber(int n, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, wait, [&] { return !numbers_.empty() && numbers_.back() >= n; });
  }
  std::vector<int> numbers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_;
  }
  std::vector<double> psnrs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return psnrs_;
  }
  std::vector<int> widths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return widths_;
  }
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  int frames_;
  CallCamera camera_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, TavixRTC::I420VideoFrame> sources_;
  std::vector<int> numbers_;
  std::vector<double> psnrs_;
  int sourceWidth_ = 0, sourceHeight_ = 0;
  std::vector<int> widths_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

struct CallResult {
  int frames = 0;
  std::vector<int> numbers;
  std::vector<double> psnrs;
  std::vector<int> widths;
  int sentAtoB = 0, droppedAtoB = 0;
  // Frames A's encoder handed on (distinct frame numbers of its main
  // stream's packets): what the encoder left out never reaches the link.
  int encodedAtA = 0;
  int lossAfterFec = 0;  // the largest B measured, percent
  std::vector<unsigned> firstDecodedAtB;
  std::vector<LinkListener::Size> sizesAtB;
};

// What a running call gives the test's hook before each frame.
struct Call {
  VideoEngine* a = nullptr;
  VideoEngine* b = nullptr;
  EngineFixture* fixtureA = nullptr;
  EngineFixture* fixtureB = nullptr;
  LinkDirection* aToB = nullptr;
  LinkListener* listenerA = nullptr;
  LinkListener* listenerB = nullptr;
  FrameReader* reader = nullptr;
  // The capture size and rate from this frame on; the hook may change them.
  int width = 640, height = 360;
  int fps = 15;
  // Set by the hook: this frame is not captured (A pauses).
  bool skip = false;
};

struct CallOptions {
  bool standard = false;
  int codecIndex = 0;
  int seconds = 10;
  int fps = 15;         // the capture ceiling, and the rate unless the hook changes it
  int frames = 0;       // 0: seconds x fps
  double loss = 0;
  uint32_t seed = 1;
  int burst = 1;
  int maxBitrate = 500000;
  // Called before frame n (from 1) is captured.
  std::function<void(int n, Call& call)> beforeFrame;
  // Every packet A hands its listener.
  LinkListener::Tap tap;
  // What A's camera shows (null: the numbered frames).
  CallCamera camera;
};

// A sends |seconds| of numbered frames at |fps| to B over the link.
inline CallResult RunCall(const CallOptions& o) {
  // Declared first, so that they outlive the engines whose threads call them.
  std::atomic<VideoEngine*> engineA{nullptr}, engineB{nullptr};
  auto aToB = std::make_unique<LinkDirection>(o.seed, o.loss, o.burst);
  auto bToA = std::make_unique<LinkDirection>(o.seed + 1, 0.0);
  auto encoded = std::make_shared<std::pair<std::mutex, std::set<uint32_t>>>();
  LinkListener::Tap tap = [encoded, user = o.tap](const LinkListener::PacketInfo& info) {
    if (info.streamType == 0 && info.frameNumber != 0xFFFFFFFF) {
      std::lock_guard<std::mutex> lock(encoded->first);
      encoded->second.insert(info.frameNumber);
    }
    if (user) user(info);
  };
  LinkListener listenerA(aToB.get(), &engineB, kUidA, tap), listenerB(bToA.get(), &engineA, kUidB);
  EngineFixture a(o.standard, o.codecIndex), b(o.standard, o.codecIndex);
  // A's camera knows its orientation: its pictures are upright.
  a.input.orientationResult = 0;
  a.collection.SetValue("che.video.maxVideoFrameRate", o.fps);
  // The standard mode is the live profiles' choice.
  if (o.standard) {
    a.collection.set_engine_mode(1);
    b.collection.set_engine_mode(1);
  }
  CallResult result;
  result.frames = o.frames > 0 ? o.frames : o.seconds * o.fps;
  const CallCamera camera = o.camera.paint ? o.camera : NumberedCamera();
  FrameReader reader(result.frames, camera);
  engineA = &a.MakeAndInit();
  engineB = &b.MakeAndInit();
  engineA.load()->setListener(&listenerA);
  engineB.load()->setListener(&listenerB);
  engineA.load()->setMaxVideoBitrate(static_cast<unsigned>(o.maxBitrate));
  engineB.load()->RegisterFrameCallback(static_cast<int>(kUidA), &reader);
  EXPECT_EQ(0, engineA.load()->startCapture(nullptr));
  Call call;
  call.a = engineA.load();
  call.b = engineB.load();
  call.fixtureA = &a;
  call.fixtureB = &b;
  call.aToB = aToB.get();
  call.listenerA = &listenerA;
  call.listenerB = &listenerB;
  call.reader = &reader;
  call.fps = o.fps;
  const auto start = std::chrono::steady_clock::now();
  auto due = start;
  for (int n = 1; n <= result.frames; ++n) {
    call.skip = false;
    if (o.beforeFrame) o.beforeFrame(n, call);
    due += std::chrono::microseconds(1000000 / call.fps);
    std::this_thread::sleep_until(due);
    TavixRTC::I420VideoFrame frame;
    camera.paint(n, call.width, call.height, &frame);
    // Render time as the frame was captured (the rate may change mid-call).
    frame.set_render_time_ms(1000 + std::chrono::duration_cast<std::chrono::milliseconds>(due - start).count());
    reader.AddSource(n, frame);
    if (call.skip) continue;
    if (SteppedCapturer* capturer = a.capturer()) capturer->Deliver(&frame);
  }
  // The last frames reach B within the wait, or the run ends as it is (under
  // loss the last frame may never come: a shorter wait).
  reader.WaitForNumber(result.frames - 1, o.loss > 0 ? std::chrono::milliseconds(5000)
                                                     : std::chrono::milliseconds(kWait));
  engineA.load()->stopCapture();
  result.numbers = reader.numbers();
  result.psnrs = reader.psnrs();
  result.widths = reader.widths();
  result.lossAfterFec = engineB.load()->remoteReceiveStat(kUidA).lossAfterFec;
  {
    std::lock_guard<std::mutex> lock(encoded->first);
    result.encodedAtA = static_cast<int>(encoded->second.size());
  }
  result.sentAtoB = aToB->sent;
  result.droppedAtoB = aToB->dropped;
  result.firstDecodedAtB = listenerB.FirstDecoded();
  result.sizesAtB = listenerB.Sizes();
  // Nothing crosses any more, then the engines go.
  engineA.load()->deregisterTransport();
  engineB.load()->deregisterTransport();
  aToB.reset();
  bToA.reset();
  engineB.load()->DeregisterFrameCallback(&reader);
  engineA = nullptr;
  engineB = nullptr;
  a.engine.reset();
  b.engine.reset();
  return result;
}

// How often a rendered number is not above the one before it.
inline int CountBackwards(const std::vector<int>& numbers) {
  int backwards = 0;
  for (size_t i = 1; i < numbers.size(); ++i) backwards += numbers[i] <= numbers[i - 1];
  return backwards;
}

inline double MeanPsnr(const std::vector<double>& psnrs) {
  double sum = 0;
  int count = 0;
  for (double p : psnrs) {
    if (p <= 0) continue;  // no source of that size to compare with
    sum += p;
    ++count;
  }
  return count > 0 ? sum / count : 0;
}

}  // namespace testing
}  // namespace media
}  // namespace tavix
