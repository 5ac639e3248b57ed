// A 160-byte audio packet from a capture thread through the bridge's
// sendAudioPacket to a call-manager stand-in on the engine thread, beside the
// bare hand-over: the same copy of the bytes, queued under a lock and woken
// with libevent's cross-thread event_active. Goal: at most 2.0.
#include <event2/event.h>
#include <event2/thread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "chat_engine/bridge/bridge_core.h"

namespace {

using tavix::rtc::audio_packet_t;
using tavix::rtc::video_packet_t;

// Pushes batches of 256 packets to a libevent thread by two routes and waits after each batch
// until the thread has handled all of them. One route goes through the bridge, which reaches the
// thread by the host's post and ends in its sendAudio; the other posts a copy directly. Both share
// one engine thread and finish with a memcpy and an atomic count, so the difference is the
// bridge's own work.
constexpr size_t kBatch = 256;
constexpr unsigned short kBytes = 160;

// An engine thread: a libevent loop that runs what other threads queue.
class EngineThread {
 public:
  EngineThread() {
    // Must come before event_base_new: only a base created afterwards gets the locks that
    // event_active from another thread relies on.
    evthread_use_pthreads();
    base_ = event_base_new();
    // Has no descriptor and is not added to the base, so it fires only through event_active.
    wake_ = event_new(base_, -1, 0, &EngineThread::OnWake, this);
    // Without the flag the loop would return at once, as no event is pending. The thread starts
    // last, when base_ and wake_ are set.
    thread_ = std::thread([this] { event_base_loop(base_, EVLOOP_NO_EXIT_ON_EMPTY); });
  }
  ~EngineThread() {
    // The loop is stopped and the thread joined before the event and the base it uses are freed.
    event_base_loopbreak(base_);
    thread_.join();
    event_free(wake_);
    event_base_free(base_);
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      tasks_.push_back(std::move(task));
    }
    // Activated after the push, so the handler finds the task. Several activations may merge into
    // one wake-up, which is why OnWake takes the whole queue.
    event_active(wake_, EV_READ, 0);
  }

 private:
  static void OnWake(evutil_socket_t, short, void* self) {
    auto* t = static_cast<EngineThread*>(self);
    std::deque<std::function<void()>> run;
    {
      std::lock_guard<std::mutex> guard(t->lock_);
      // Swapping keeps the lock short: tasks run without it, so posting threads are not held up
      // and a task may itself post.
      run.swap(t->tasks_);
    }
    for (auto& task : run) task();
  }

  event_base* base_;
  event* wake_;
  std::thread thread_;
  std::mutex lock_;
  std::deque<std::function<void()>> tasks_;
};

// The call as the bridge sees it; the call manager's send copies the bytes
// out and counts the packet.
class BenchHost : public tavix::rtc::che::IBridgeHost {
 public:
  explicit BenchHost(EngineThread& engine) : engine_(engine) {}
  bool connected() const override { return true; }
  int64_t nowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool post(std::function<void()> task) override {
    engine_.post(std::move(task));
    return true;
  }
  int channelProfile() const override { return 0; }
  int clientRole() const override { return 1; }
  int peerCount() const override { return 1; }
  bool videoEnabled() const override { return false; }
  int applyParameters(const std::string&) override { return 0; }
  void sendAudio(audio_packet_t& p) override {
    // The sink holds exactly kBytes, the size of each frame sent here; a larger payload would need
    // a larger sink.
    std::memcpy(sink, p.payload.data(), p.payload.size());
    // The release pairs with the acquire in WaitFor, so the copied bytes are visible once the
    // count is seen.
    sent.fetch_add(1, std::memory_order_release);
  }
  void sendVideo(video_packet_t&) override {}
  void onEvent(int) override {}
  void onError(int) override {}
  void onWarning(int) override {}
  void onFirstLocalAudioFrame(int) override {}
  void onAudioDeviceStateChange(const std::string&, int, int) override {}
  void onAudioVolumeIndication(const tavix::media::IJitterStatistics::SpeakerInfo*, int, int) override {}

  char sink[kBytes] = {};
  std::atomic<size_t> sent{0};

 private:
  EngineThread& engine_;
};

void WaitFor(const std::atomic<size_t>& count, size_t target) {
  while (count.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

void AudioPacketToTheEngineThread(benchmark::State& state) {
  EngineThread engine;
  BenchHost host(engine);
  tavix::rtc::che::BridgeCore bridge(host, nullptr);
  unsigned char frame[kBytes];
  for (unsigned i = 0; i < kBytes; ++i) frame[i] = static_cast<unsigned char>(i);

  char bareSink[kBytes] = {};
  std::atomic<size_t> bareCount{0};
  // Wraps to 0 after 65536 packets, that is 256 batches, and the timestamp of 160 per packet
  // restarts with it: sequence 3 gives 480.
  unsigned short sequence = 0;
  size_t expected = 0, bareExpected = 0;
  kolvane::bench::AlternatingRatio(
      state, 1,
      [&](size_t) {
        // The capture thread is this one: the engine thread runs the sends.
        for (size_t i = 0; i < kBatch; ++i, ++sequence) bridge.sendAudioPacket(frame, kBytes, 0, 1, 160u * sequence, sequence);
        expected += kBatch;
        WaitFor(host.sent, expected);
      },
      [&](size_t) {
        for (size_t i = 0; i < kBatch; ++i) {
          // Shared ownership keeps the bytes alive until the task has run, and makes the lambda
          // copyable, as std::function requires.
          auto copy = std::make_shared<std::string>(reinterpret_cast<const char*>(frame), kBytes);
          engine.post([copy, &bareSink, &bareCount] {
            std::memcpy(bareSink, copy->data(), copy->size());
            bareCount.fetch_add(1, std::memory_order_release);
          });
        }
        bareExpected += kBatch;
        WaitFor(bareCount, bareExpected);
      });
  state.counters["packets_per_batch"] = kBatch;
  state.counters["dropped"] = static_cast<double>(bridge.droppedPackets());
  benchmark::DoNotOptimize(host.sink);
  benchmark::DoNotOptimize(bareSink);
}
// The sends run on the engine thread, so wall time is what covers the whole hand-over.
BENCHMARK(AudioPacketToTheEngineThread)->UseRealTime();

}  // namespace
