// One event from a notifier call to the application's callback on the
// notification thread: packed into its record, queued, decoded and called.
// The yardstick is a bare push of a closure doing the same callback onto a
// worker task. "ratio" is events per second over bare pushes per second,
// measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "sdk/commons/task_queue.h"
#include "sdk/rtc/engine/api/rtc_engine_event_handler.h"
#include "tests/support/null_event_handler.h"
#include "sdk/rtc/engine/rtc_engine_notification.h"

namespace {

using tavix::rtc::AudioVolumeInfo;
using tavix::rtc::LocalVideoStats;
using tavix::rtc::RemoteVideoStats;
using tavix::rtc::RtcStats;
using tavix::rtc::USER_OFFLINE_REASON_TYPE;

// Counts onUserJoined; every other callback is empty.
class CountingHandler : public kolvane::test::NullEventHandler {
 public:
  std::atomic<long> joined{0};
  void onUserJoined(unsigned int, int) override { joined.fetch_add(1, std::memory_order_release); }
};

// Below the worker task's own limit of waiting tasks, so the bare pushes
// lose nothing either.
constexpr int kBatch = 500;

void waitFor(const std::atomic<long>& counter, long target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

double secondsOf(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_NotifierToCallback(benchmark::State& state) {
  CountingHandler app;
  tavix::rtc::RtcEngineNotification notifier(&app, false);
  long expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) notifier.onPeerJoined(7, i);
    expected += kBatch;
    waitFor(app.joined, expected);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  notifier.stopAsyncHandler(true);
}
BENCHMARK(BM_NotifierToCallback)->UseRealTime();

void BM_BareTaskPush(benchmark::State& state) {
  CountingHandler app;
  tavix::commons::async_task task("BareTaskBench", true);
  long expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) task.push_back([&app, i] { app.onUserJoined(7, i); });
    expected += kBatch;
    waitFor(app.joined, expected);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  task.stop(true);
}
BENCHMARK(BM_BareTaskPush)->UseRealTime();

void BM_NotifierOverBareRatio(benchmark::State& state) {
  CountingHandler viaNotifier;
  CountingHandler viaTask;
  tavix::rtc::RtcEngineNotification notifier(&viaNotifier, false);
  tavix::commons::async_task task("BareTaskBench", true);
  double notifierSeconds = 0;
  double bareSeconds = 0;
  long expected = 0;
  for (auto _ : state) {
    expected += kBatch;
    notifierSeconds += secondsOf([&] {
      for (int i = 0; i < kBatch; ++i) notifier.onPeerJoined(7, i);
      waitFor(viaNotifier.joined, expected);
    });
    bareSeconds += secondsOf([&] {
      for (int i = 0; i < kBatch; ++i) task.push_back([&viaTask, i] { viaTask.onUserJoined(7, i); });
      waitFor(viaTask.joined, expected);
    });
  }
  const double events = static_cast<double>(expected);
  state.counters["events_per_s"] = events / notifierSeconds;
  state.counters["bare_per_s"] = events / bareSeconds;
  state.counters["ratio"] = (events / notifierSeconds) / (events / bareSeconds);
  notifier.stopAsyncHandler(true);
  task.stop(true);
}
BENCHMARK(BM_NotifierOverBareRatio)->UseRealTime();

}  // namespace
