// Received media payloads into the packet decryption: the header, the
// ciphertext and the checksum all come from the network.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/rtc/call_base/signal_collection.h"
#include "sdk/rtc/engine/call_context_api.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/packet_encryption.h"
#include "sdk/rtc/engine/rtc_context.h"

namespace {

using namespace tavix::rtc;

// Just what the filter reads of a call.
class Call : public IEngineCallContext {
 public:
  explicit Call(RtcContext& c) : context_(c), parameters_(c.parameters()) {}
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

struct Setup {
  Setup() {
    engine = static_cast<IRtcEngineEx*>(createTavixRtcEngine());
    RtcEngineContextEx start;
    start.appId = "0123456789abcdef0123456789abcdef";
    // The context's cache files go to a directory of the fuzzer's own.
    char dir[] = "/tmp/kolvane-fuzz-XXXXXX";
    if (mkdtemp(dir) != nullptr) start.dataDir = dir;
    context.reset(new RtcContext(*engine, start));
    context->startService(start);
    call.reset(new Call(*context));
    context->parameters().setParameter("rtc.encryption.master_key", "fuzz");
    filter.reset(new PacketEncryption(*call));
  }
  IRtcEngineEx* engine;
  std::unique_ptr<RtcContext> context;
  std::unique_ptr<Call> call;
  std::unique_ptr<PacketEncryption> filter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup();
  if (size < 2) return 0;
  // The first two bytes are the packet's own sequence number.
  audio_packet_t audio;
  audio.uid = 5;
  audio.vad = 1;
  audio.sequence = static_cast<uint16_t>(data[0] << 8 | data[1]);
  audio.payload.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t before = audio.payload.size();
  setup->filter->onFilterAudioPacket(audio);
  if (audio.payload.size() > before) __builtin_trap();
  video_packet_t video;
  video.uid = 5;
  video.sequence = audio.sequence;
  video.payload.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  setup->filter->onFilterVideoPacket(video);
  return 0;
}
