// The media packet encryption of a call in channel "fuzz" with master key
// "fuzz", for the encrypted-payload target and for the corpus generator,
// which encrypts its seeds on the send side of the same filter and key.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "sdk/rtc/call_base/signal_collection.h"
#include "sdk/rtc/engine/call_context_api.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/packet_encryption.h"
#include "sdk/rtc/engine/rtc_context.h"
#include "tests/support/temp_dir.h"

namespace tavix {
namespace rtc {
namespace fuzzing {

// Just what the filter reads of a call.
class EncryptionCall : public IEngineCallContext {
 public:
  explicit EncryptionCall(RtcContext& c) : context_(c), parameters_(c.parameters()) {}
  const std::string& channelName() const override { return channel_; }
  uint32_t localUid() const override { return 1; }
  uint32_t joinStartTime() const override { return 0; }
  int mode() const override { return CALL_MODE_IN_CALL; }
  bool isLinkUp() const override { return true; }
  int keyState() const override { return 0; }
  ICallStat* getCallStat() override { return nullptr; }
  CallParameterCollection& parameters() override { return parameters_; }
  SignalCollection& signals() override { return signals_; }
  RtcContext& rtcContext() override { return context_; }
  int startCall(protocol::CmdJoinChannel&) override { return 0; }
  int stopCall() override { return 0; }
  int startEchoTest() override { return 0; }
  int stopEchoTest() override { return 0; }
  void setSeiInfo(const protocol::CmdSeiLayout&) override {}
  int setVideoProfileEx(protocol::CmdSetVideoProfileEx&) override { return 0; }
  bool hasCallManager() override { return false; }
  int sendStreamMessage(uint16_t, uint32_t, std::string) override { return 0; }
  bool hasCallReporter() override { return false; }
  int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats&) override { return 0; }
  int sendExternalVarnelCounters(const protocol::CmdReportVarnelCounters&) override { return 0; }
  int sendCallRating(const std::string&, int, const std::string&) override { return 0; }
  bool hasMediaEngine() override { return false; }
  int startVideoRenderer(uint32_t) override { return 0; }
  uint64_t serverTimeMs() const override { return 0; }
  uint64_t serverTimeLocalMs() const override { return 0; }

 private:
  RtcContext& context_;
  std::string channel_ = "fuzz";
  SignalCollection signals_;
  CallParameterCollection parameters_;
};

// One per process: the engine's context keeps process-wide state.
struct EncryptionSetup {
  EncryptionSetup() {
    engine = static_cast<IRtcEngineEx*>(createTavixRtcEngine());
    RtcEngineContextEx start;
    start.appId = "0123456789abcdef0123456789abcdef";
    // The context's cache files go to a directory of the process's own,
    // removed when it ends.
    const std::string dir = kolvane::test::MakeTempDir("kolvane-fuzz-");
    if (!dir.empty()) {
      start.dataDir = dir;
      dataDir() = dir;
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dataDir(), ignored);
      });
    }
    context.reset(new RtcContext(*engine, start));
    context->startService(start);
    call.reset(new EncryptionCall(*context));
    context->parameters().setParameter("rtc.encryption.master_key", "fuzz");
    filter.reset(new PacketEncryption(*call));
  }
  ~EncryptionSetup() {
    filter.reset();
    call.reset();
    context.reset();
    engine->release();
  }
  EncryptionSetup(const EncryptionSetup&) = delete;
  EncryptionSetup& operator=(const EncryptionSetup&) = delete;

  static std::string& dataDir() {
    static std::string* dir = new std::string();
    return *dir;
  }

  IRtcEngineEx* engine;
  std::unique_ptr<RtcContext> context;
  std::unique_ptr<EncryptionCall> call;
  std::unique_ptr<PacketEncryption> filter;
};

}  // namespace fuzzing
}  // namespace rtc
}  // namespace tavix
