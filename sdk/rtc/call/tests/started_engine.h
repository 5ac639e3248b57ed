// A real engine started on fresh configuration, data and log folders, for the
// tests that check what the engine context wires up on its own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "sdk/rtc/call/engine_call_context.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "tests/support/local_services.h"
#include "tests/support/null_event_handler.h"
#include "tests/support/temp_dir.h"

namespace tavix {
namespace rtc {
namespace testing {

class StartedEngine {
 public:
  static constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

  StartedEngine() {
    base_ = kolvane::test::MakeTempDir("kolvane-engine-");
    if (base_.empty()) return;
    ::mkdir((base_ + "/Data").c_str(), 0700);
    ::mkdir((base_ + "/Logs").c_str(), 0700);
  }
  ~StartedEngine() {
    stop();
    kolvane::test::RemoveTree(base_);
  }
  StartedEngine(const StartedEngine&) = delete;
  StartedEngine& operator=(const StartedEngine&) = delete;

  // The configuration file the call context reads at its start.
  void writeConfigFile(const std::string& json) { std::ofstream(base_ + "/tavixsdk.json") << json; }

  // |handler| takes the events; null: they are dropped.
  bool start(IRtcEngineEventHandler* handler = nullptr) {
    if (base_.empty()) return false;
    registerEngineCallContext();
    engine_ = static_cast<IRtcEngineEx*>(createTavixRtcEngine());
    if (engine_ == nullptr) return false;
    RtcEngineContextEx context;
    context.eventHandler = handler != nullptr ? handler : &handler_;
    context.appId = kAppId;
    context.configDir = base_;
    context.dataDir = base_ + "/Data";
    context.pluginDir = base_;
    services.apply(context);
    return engine_->initializeEx(context) == 0;
  }
  void stop() {
    if (engine_ != nullptr) engine_->release(true);
    engine_ = nullptr;
  }

  // Runs |fn| on the engine thread and gives its result (false when it did
  // not run within a generous deadline).
  template <typename Fn>
  bool onEngineThread(Fn fn) {
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    if (engine_->runOnWorkerThread([this, done, fn] { done->set_value(fn(*engine_->getRtcContext())); }) != 0) {
      return false;
    }
    return result.wait_for(std::chrono::seconds(30)) == std::future_status::ready && result.get();
  }

  // Where the engine's services are: all on loopback, set before start().
  kolvane::test::LocalServices services;

  IRtcEngineEx& engine() { return *engine_; }
  const std::string& folder() const { return base_; }

 private:
  std::string base_;
  kolvane::test::NullEventHandler handler_;
  IRtcEngineEx* engine_ = nullptr;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
