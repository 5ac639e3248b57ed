// Two engines in one process, each the other's remote user: A captures
// numbered frames, its packets cross a seeded link to B, B's back-channel
// packets cross back, and B's decoded frames are read for their number and
// compared with the source.
#include <gtest/gtest.h>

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
#include <thread>
#include <vector>

#include "chat_engine/video_engine/tests/video_engine_test_support.h"
#include "video_engine/common_video/video_frame_utils.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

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
  std::atomic<int> sent{0}, dropped{0};

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      std::function<void()> next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      next();
      lock.lock();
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
  std::thread thread_;
};

// The engine core's side of one engine: its packets go to the peer as the
// bridge carries them (the record's fields travel, the bytes are copied).
class LinkListener : public RecordingObserver, public DummyVideoListener {
 public:
  LinkListener(LinkDirection* link, std::atomic<VideoEngine*>* peer, unsigned fromUid)
      : link_(link), peer_(peer), fromUid_(fromUid) {}
  int sendVideoPacket(const PacketInfo& info) override {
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
  void onRemoteFirstFrameDecoded(unsigned uid, int, int) override { firstDecoded.push_back(uid); }
  std::vector<unsigned> firstDecoded;

 private:
  LinkDirection* link_;
  std::atomic<VideoEngine*>* peer_;
  unsigned fromUid_;
};

// B's test renderer for A's stream: reads each frame's number and PSNR.
class FrameReader : public TavixRTC::ViEFrameCallback {
 public:
  explicit FrameReader(int frames) : frames_(frames) {}
  void DeliverFrame(int, TavixRTC::I420VideoFrame* frame, int, const uint32_t*) override {
    const int n = NumberedFrames::ReadNumber(frame->buffer(TavixRTC::kYPlane),
                                             frame->stride(TavixRTC::kYPlane), 1, frames_);
    double psnr = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = sources_.find(n);
      if (it != sources_.end()) psnr = TavixRTC::I420PSNR(&it->second, frame);
      numbers_.push_back(n);
      psnrs_.push_back(psnr);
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
  }
  bool WaitForNumber(int n, std::chrono::seconds wait) {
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

 private:
  int frames_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, TavixRTC::I420VideoFrame> sources_;
  std::vector<int> numbers_;
  std::vector<double> psnrs_;
};

struct Result {
  int frames = 0;
  std::vector<int> numbers;
  std::vector<double> psnrs;
  int sentAtoB = 0, droppedAtoB = 0;
  int lossAfterFec = 0;  // the largest B measured, percent
};

// A sends |seconds| of 640 x 360 at 15 fps to B over the link.
Result RunCall(bool standard, int codecIndex, int seconds, double loss, uint32_t seed, int burst = 1) {
  // Declared first, so that they outlive the engines whose threads call them.
  std::atomic<VideoEngine*> engineA{nullptr}, engineB{nullptr};
  auto aToB = std::make_unique<LinkDirection>(seed, loss, burst);
  auto bToA = std::make_unique<LinkDirection>(seed + 1, 0.0);
  LinkListener listenerA(aToB.get(), &engineB, kUidA), listenerB(bToA.get(), &engineA, kUidB);
  EngineFixture a(standard, codecIndex), b(standard, codecIndex);
  // A's camera knows its orientation: its pictures are upright.
  a.input.orientationResult = 0;
  // The standard mode is the live profiles' choice.
  if (standard) {
    a.collection.set_engine_mode(1);
    b.collection.set_engine_mode(1);
  }
  Result result;
  result.frames = seconds * 15;
  FrameReader reader(result.frames);
  engineA = &a.MakeAndInit();
  engineB = &b.MakeAndInit();
  engineA.load()->setListener(&listenerA);
  engineB.load()->setListener(&listenerB);
  engineA.load()->setMaxVideoBitrate(500000);
  engineB.load()->RegisterFrameCallback(static_cast<int>(kUidA), &reader);
  EXPECT_EQ(0, engineA.load()->startCapture(nullptr));
  SteppedCapturer* capturer = a.capturer();
  NumberedFrames frames(640, 360, 15);
  const auto start = std::chrono::steady_clock::now();
  for (int n = 1; n <= result.frames; ++n) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(n * 1000 / 15));
    TavixRTC::I420VideoFrame frame;
    frames.Make(n, &frame);
    reader.AddSource(n, frame);
    capturer->Deliver(&frame);
  }
  // The last frames reach B within the wait, or the run ends as it is (under
  // loss the last frame may never come: a shorter wait).
  reader.WaitForNumber(result.frames - 1, loss > 0 ? std::chrono::seconds(5) : kWait);
  engineA.load()->stopCapture();
  result.numbers = reader.numbers();
  result.psnrs = reader.psnrs();
  result.lossAfterFec = engineB.load()->remoteReceiveStat(kUidA).lossAfterFec;
  result.sentAtoB = aToB->sent;
  result.droppedAtoB = aToB->dropped;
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

void ExpectInOrder(const Result& r, double share, const char* what) {
  int backwards = 0;
  for (size_t i = 1; i < r.numbers.size(); ++i) backwards += r.numbers[i] <= r.numbers[i - 1];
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
  EXPECT_GE(static_cast<double>(r.numbers.size()), share * r.frames) << what;
}

TEST(VideoEngineBackToBack, CustomModeVp8RendersEveryFrameInOrder) {
  Result r = RunCall(false, 0, 10, 0.0, 1);
  ExpectInOrder(r, 0.99, "custom VP8");
}

TEST(VideoEngineBackToBack, StandardModeVp8RendersEveryFrameInOrder) {
  Result r = RunCall(true, 0, 10, 0.0, 2);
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
  Result r = RunCall(false, 1, 10, 0.0, 3);
  // The H.264 encoder's own rate control skips frames at the back channel's
  // start rate here (about one in eight): what renders is in order.
  ExpectInOrder(r, 0.85, "custom H.264");
}

TEST(VideoEngineBackToBack, StandardModeH264RendersEveryFrameInOrder) {
  Result r = RunCall(true, 1, 10, 0.0, 4);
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
