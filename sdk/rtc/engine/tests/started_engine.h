// An engine made through the exported entry point and started with
// directories of the test's own, its handler recording every callback.
#pragma once

#include <functional>
#include <future>
#include <string>

#include "sdk/rtc/engine/rtc_engine.h"
#include "sdk/rtc/engine/tests/engine_fakes.h"
#include "sdk/rtc/engine/tests/engine_test_support.h"

namespace tavix {
namespace rtc {
namespace testing {

constexpr const char* kTestAppId = "0123456789abcdef0123456789abcdef";

class StartedEngine {
 public:
  // With |callLayer| the fake call context's maker is registered first.
  explicit StartedEngine(bool callLayer = true);
  ~StartedEngine();

  IRtcEngineEx* operator->() { return engine_; }
  IRtcEngineEx* get() { return engine_; }
  RtcEngine& impl() { return *static_cast<RtcEngine*>(engine_); }
  RecordingHandler& handler() { return handler_; }
  RtcContext& context() { return *engine_->getRtcContext(); }
  // The call context the start task made (null without the call layer).
  FakeCallContext* call() { return FakeCallContext::current.load(); }
  // Runs |task| on "RtcEngineThread" and waits for it.
  void onLoop(std::function<void()> task);

 private:
  std::unique_ptr<ScopedCallContextFactory> factory_;
  RecordingHandler handler_;
  IRtcEngineEx* engine_ = nullptr;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
