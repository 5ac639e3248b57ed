// What a trace line costs its caller: a filtered-out line should cost one bit
// test and no lock; a queued line one formatting and a copy into the queue.
#include <benchmark/benchmark.h>

#include <memory>

#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/trace.h"

namespace {

using TavixRTC::Trace;

// A sink, so that queued lines are written (and not kept back).
class NullCallback : public TavixRTC::TraceCallback {
 public:
  void Print(TavixRTC::TraceLevel, const char*, int) override {}
};

void BM_FilteredLine(benchmark::State& state) {
  Trace::CreateTrace();
  Trace::level_filter_ = TavixRTC::kTraceError;
  for (auto _ : state) {
    Trace::Add(TavixRTC::kTraceDebug, TavixRTC::kTraceVoice, 0, "value %d", 42);
  }
  Trace::ReturnTrace();
}
BENCHMARK(BM_FilteredLine)->ThreadRange(1, 4);

void BM_QueuedLine(benchmark::State& state) {
  Trace::CreateTrace();
  NullCallback callback;
  Trace::SetTraceCallback(&callback);
  Trace::level_filter_ = TavixRTC::kTraceAll;
  int queued = 0;
  for (auto _ : state) {
    Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, 0, "value %d", 42);
    // Empty the queues before they fill: a full queue drops lines, which costs less.
    if (++queued == 400) {
      state.PauseTiming();
      Trace::Flush();
      queued = 0;
      state.ResumeTiming();
    }
  }
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
}
BENCHMARK(BM_QueuedLine);

void BM_FilteredLogMessage(benchmark::State& state) {
  Trace::level_filter_ = TavixRTC::kTraceError;
  for (auto _ : state) {
    LOG(LS_WARNING) << "value " << 42;
  }
}
BENCHMARK(BM_FilteredLogMessage);

void BM_EventSetWait(benchmark::State& state) {
  std::unique_ptr<TavixRTC::EventWrapper> event(TavixRTC::EventWrapper::Create());
  for (auto _ : state) {
    event->Set();
    benchmark::DoNotOptimize(event->Wait(0));
  }
}
BENCHMARK(BM_EventSetWait);

}  // namespace
