// onRtcStats from the engine's side to the delegate's reportRtcStats: on the
// delegate queue, against performSelector:onThread:withObject:waitUntilDone:NO
// into a thread running its run loop; each round hands over kEvents events and
// waits for the last to arrive. The counters give both costs per event and
// their ratio (kit over run loop).
#import <Foundation/Foundation.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "benchmark/benchmark.h"
#import "sdk/objc/TavixRtcEngineKit.h"
#include "sdk/objc/tests/recording_engine.h"

namespace {
constexpr int kEvents = 1000;
std::atomic<int> received{0};
}  // namespace

@interface BenchDelegate : NSObject <TavixRtcEngineDelegate>
@end

@implementation BenchDelegate
- (void)rtcEngine:(TavixRtcEngineKit*)engine reportRtcStats:(TavixRtcStats*)stats {
  (void)engine;
  (void)stats;
  received.fetch_add(1, std::memory_order_release);
}
- (void)takeStats:(TavixRtcStats*)stats {
  (void)stats;
  received.fetch_add(1, std::memory_order_release);
}
- (void)runLoop:(id)unused {
  (void)unused;
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  // A port keeps the run loop running while nothing is queued.
  [[NSRunLoop currentRunLoop] addPort:[NSPort port] forMode:NSDefaultRunLoopMode];
  while (![[NSThread currentThread] isCancelled]) {
    NSAutoreleasePool* inner = [[NSAutoreleasePool alloc] init];
    [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.05]];
    [inner release];
  }
  [pool release];
}
@end

namespace {

void WaitFor(int count) {
  while (received.load(std::memory_order_acquire) < count) std::this_thread::yield();
}

void DelegateQueueAgainstRunLoop(benchmark::State& state) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  objc_api::testing::ScopedRecordingEngine maker;
  BenchDelegate* delegate = [[BenchDelegate alloc] init];
  TavixRtcEngineKit* kit = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@"0123456789abcdef0123456789abcdef"
                                                                    delegate:delegate];
  kit.isDispatchedMainQueue = NO;
  auto* handler = kit.eventHandler;
  NSThread* loop = [[NSThread alloc] initWithTarget:delegate selector:@selector(runLoop:) object:nil];
  [loop start];
  tavix::rtc::RtcStats stats;
  stats.duration = 1;
  double kitNs = 0, loopNs = 0;
  for (auto _ : state) {
    received = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvents; ++i) handler->onRtcStats(stats);
    WaitFor(kEvents);
    auto t1 = std::chrono::steady_clock::now();
    received = 0;
    for (int i = 0; i < kEvents; ++i) {
      NSAutoreleasePool* p = [[NSAutoreleasePool alloc] init];
      TavixRtcStats* object = [[TavixRtcStats alloc] init];
      object.duration = stats.duration;
      [delegate performSelector:@selector(takeStats:) onThread:loop withObject:object waitUntilDone:NO];
      [object release];
      [p release];
    }
    WaitFor(kEvents);
    auto t2 = std::chrono::steady_clock::now();
    kitNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    loopNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double events = double(state.iterations()) * kEvents;
  state.counters["kit_ns_per_event"] = kitNs / events;
  state.counters["runloop_ns_per_event"] = loopNs / events;
  state.counters["ratio"] = loopNs > 0 ? kitNs / loopNs : 0;
  [loop cancel];
  [loop release];
  kit.tavixRtcEngineDelegate = nil;
  [kit release];
  [delegate release];
  [pool release];
}
BENCHMARK(DelegateQueueAgainstRunLoop)->Unit(benchmark::kMillisecond);

}  // namespace
