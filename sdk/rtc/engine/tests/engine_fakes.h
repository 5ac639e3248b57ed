// Stand-ins for what lies above the engine in the tests of the engine object,
// its context and services: a call context that records the tasks' calls,
// the factory that hands it to the engine, and an engine context running its
// own event loop on a thread, as "RtcEngineThread" does.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/rtc/call_base/signal_collection.h"
#include "sdk/rtc/engine/call_context_api.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/rtc_context.h"
#include "sdk/rtc/engine/tests/engine_test_support.h"

namespace tavix {
namespace rtc {
namespace testing {

// A fresh directory under the system's temporary directory.
std::string makeTempDir();

class FakeCallContext : public IEngineCallContext {
 public:
  explicit FakeCallContext(RtcContext& context)
      : context_(context), parameters_(new CallParameterCollection(context.parameters())) {}
  ~FakeCallContext() override;

  // ICallContext.
  const std::string& channelName() const override { return channel; }
  uint32_t localUid() const override { return uid; }
  uint32_t joinStartTime() const override { return 0; }
  int mode() const override { return callMode; }
  bool isLinkUp() const override { return true; }
  int keyState() const override { return 0; }
  ICallStat* getCallStat() override { return nullptr; }
  CallParameterCollection& parameters() override { return *parameters_; }
  SignalCollection& signals() override { return signals_; }

  // IEngineCallContext.
  RtcContext& rtcContext() override { return context_; }
  int startCall(protocol::CmdJoinChannel& cmd) override;
  int stopCall() override;
  int startEchoTest() override { return note("startEchoTest"), 0; }
  int stopEchoTest() override { return note("stopEchoTest"), 0; }
  void setSeiInfo(const protocol::CmdSeiLayout& layout) override;
  int setVideoProfileEx(protocol::CmdSetVideoProfileEx& cmd) override;
  bool hasCallManager() override { return true; }
  int sendStreamMessage(uint16_t streamId, uint32_t sequence, std::string payload) override;
  bool hasCallReporter() override { return true; }
  int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& cmd) override;
  int sendExternalVarnelCounters(const protocol::CmdReportVarnelCounters& cmd) override;
  int sendCallRating(const std::string& callId, int rating, const std::string& description) override;
  bool hasMediaEngine() override { return true; }
  int startVideoRenderer(uint32_t uid) override;
  uint64_t serverTimeMs() const override { return serverMs; }
  uint64_t serverTimeLocalMs() const override { return serverLocalMs; }

  // What the tasks did, in order.
  std::vector<std::string> calls() const;
  bool waitForCall(const std::string& call) const;

  std::string channel = "channel";
  uint32_t uid = 0;
  int callMode = CALL_MODE_IDLE;
  uint64_t serverMs = 0;
  uint64_t serverLocalMs = 0;

  // The one made by the factory below, while it lives.
  static std::atomic<FakeCallContext*> current;

 private:
  void note(const std::string& call);

  RtcContext& context_;
  SignalCollection signals_;
  std::unique_ptr<CallParameterCollection> parameters_;
  mutable std::mutex lock_;
  mutable std::condition_variable cv_;
  std::vector<std::string> calls_;
};

// Registers the fake call context's maker for its life (and removes any
// other while it lives).
class ScopedCallContextFactory {
 public:
  ScopedCallContextFactory();
  ~ScopedCallContextFactory();
};

// An engine context over a parameter engine, with its event loop running on
// a thread of its own and the services started there.
class ContextLoop {
 public:
  // |adjust| may change the start settings before the context is made.
  explicit ContextLoop(IRtcEngineEventHandler* handler = nullptr, bool extended = false,
                       const std::function<void(RtcEngineContextEx&)>& adjust = nullptr);
  ~ContextLoop();

  RtcContext& context() { return *context_; }
  // Runs |task| on the loop's thread and waits for it.
  void runSync(std::function<void()> task);
  std::thread::id threadId() const { return threadId_; }

 private:
  ParameterEngine engine_;
  std::unique_ptr<RtcContext> context_;
  std::unique_ptr<commons::async_queue_base<std::function<void()>, commons::cjson::JsonWrapper>> queue_;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
