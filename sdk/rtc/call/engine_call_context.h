// The call context as a running engine holds it: the call layer's
// CallContext behind the engine's call face, with the engine's side of the
// call host (timers, data streams, notices and parameters of the engine
// context) and the component factory that builds the call's parts on the
// engine's sockets. The engine makes it on its thread through the maker
// registered here and owns it as task context 2.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_host.h"
#include "sdk/rtc/call/rtc_lookup_engine.h"
#include "sdk/rtc/engine/call_context_api.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/parameter_helper.h"
#include "sdk/rtc/engine/rtc_context.h"

namespace tavix {
namespace rtc {

class EngineCallContext;

// ICallHost and ICallNotifier over the engine context.
class EngineCallHost : public ICallHost, public ICallNotifier {
 public:
  EngineCallHost(RtcContext& context, EngineCallContext& owner) : context_(context), owner_(owner) {}

  // ICallHost.
  const std::string& appId() const override { return context_.appId(); }
  std::unique_ptr<commons::timer_base> createTimer(std::function<void()> fn, uint64_t ms) override;
  void sleepMs(unsigned ms) override;
  bool hasNetworkEngine() const override { return context_.ioEngine() != nullptr; }
  commons::io_engine_base* ioEngine() override { return context_.ioEngine(); }
  // What the report service sent; 0 before it was first needed.
  uint32_t reportBytes() const override {
    IReportService* service = context_.reportServiceIfMade();
    return service ? service->sentBytes() : 0;
  }
  int networkType() const override { return context_.currentNetwork().network_type; }
  bool postToEngineThread(std::function<void()> task) override {
    return context_.engine().runOnWorkerThread(std::move(task)) >= 0;
  }
  call_signal<bool, int, int>& networkChangeSignal() override;
  IPacketObserver* packetObserver() const override { return context_.packetObserver(); }
  std::mutex& dataStreamLock() override { return context_.dataStreams().lock(); }
  std::vector<DataStreamEntry>& dataStreams() override { return context_.dataStreams().streamsLocked(); }
  void resetDataStreamCounter() override { context_.dataStreams().resetCounterLocked(); }
  std::string lastSid() const override { return lastSid_; }
  std::string failedSid() const override { return failedSid_; }
  void setLastSid(const std::string& sid) override { lastSid_ = sid; }
  void setFailedSid(const std::string& sid) override { failedSid_ = sid; }
  void flushCache() override { context_.cache().flush(); }
  int setMediaParameter(const char* key, bool value) override;
  bool applyParameters(const std::string& json) override;
  bool applyNetworkParameters(const std::string& json) override;
  bool setMediaParameterHandler(IRtcParameter* handler, bool add) override;
  void setLogFile(const std::string& path, unsigned long maxSize) override;
  void setLogFilter(unsigned bits) override;
  ICallNotifier& notifier() override { return *this; }

  // ICallNotifier.
  void onError(int code) override { context_.notifier().onError(code, nullptr); }
  void onWarning(int code) override { context_.notifier().onWarning(code, nullptr); }
  void onApiCallExecuted(const char* name, int result) override {
    context_.notifier().onApiCallExecuted(name != nullptr ? name : "", result);
  }
  bool suppressApiCallReports(bool suppress) override;
  void onStartCall(CallContext* call) override;
  void onEndCall(CallContext* call) override;
  void onStopEchoTest() override { context_.notifier().onStopEchoTest(); }
  int onJoinedChannel() override;
  void onConnectionLost() override;
  void onConnectionInterrupted() override;
  void onRtcStats(const RtcStats& stats) override { context_.notifier().onRtcStats(stats); }
  void onLeaveChannel(const RtcStats& stats) override { context_.notifier().onLeaveChannel(stats); }
  void onStreamMessage(uint32_t uid, uint16_t streamId, const char* data, size_t length) override {
    context_.notifier().onStreamMessage(uid, streamId, data, length);
  }
  void onFirstRemoteAudioFrame(uint32_t uid, int elapsed) override {
    context_.notifier().onFirstRemoteAudioFrame(uid, elapsed);
  }
  bool onCustomizedSei(const void** data, int* length) override;
  void onMediaEvent(int code) override;
  void onFirstLocalAudioFrame(int elapsed) override { context_.notifier().onFirstLocalAudioFrame(elapsed); }
  void onAudioVolumeIndication(const std::vector<std::pair<uint32_t, uint32_t>>& speakers,
                               int totalVolume) override;
  void onAudioDeviceStateChange(const std::string& id, int type, int state) override {
    context_.notifier().onAudioDeviceStateChange(id.c_str(), type, state);
  }
  void onFirstRemoteVideoDecoded(uint32_t uid, int width, int height, int elapsed) override {
    context_.notifier().onFirstFrameDecoded(uid, width, height, elapsed);
  }
  void onVideoSizeChanged(uint32_t uid, int width, int height, int rotation) override {
    context_.notifier().onVideoSizeChanged(uid, width, height, rotation);
  }

 private:
  RtcContext& context_;
  EngineCallContext& owner_;
  // Stands in for the monitor's signal while the engine has no monitor.
  call_signal<bool, int, int> networkChanged_;
  std::string lastSid_;
  std::string failedSid_;
  friend class EngineCallContext;
};

// The bridge's packets posted to the engine's thread, where they go to the
// call manager as the bridge hands them over.
class EngineMediaPacketSender : public IMediaPacketSender {
 public:
  EngineMediaPacketSender(RtcContext& context, EngineCallContext& owner, CallContext& call)
      : context_(context), owner_(owner), call_(call) {}
  int sendAudioPacket(const audio_packet_t& p) override { return post(p); }
  int sendVideoPacket(const video_packet_t& p) override { return post(p); }
  int reportAudioStat(uint32_t uid, uint16_t networkDelay, uint16_t bufferDelay, uint16_t lost,
                      uint16_t maxLost) override;
  CallContext& call() { return call_; }

 private:
  template <class Packet>
  int post(const Packet& p);

  RtcContext& context_;
  EngineCallContext& owner_;
  CallContext& call_;
  // Tasks still queued when this object goes find it gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

// The call's parts built on the engine context: the lookup-based last-mile
// test, the media-server links, the policy service and, when the process
// exports its entry point, the media-engine bridge.
class EngineComponentFactory : public CallComponentFactory {
 public:
  EngineComponentFactory(RtcContext& context, EngineCallContext& owner)
      : context_(context), owner_(owner), lookup_(context) {}
  std::unique_ptr<MediaEngine> createMediaEngine(CallContext& call) override;
  IMediaPacketSender* mediaPacketSender(CallContext& call) override;
  std::unique_ptr<ILastMileTest> createLastMileTest(CallContext& call) override;
  std::unique_ptr<IVosController> createVosController(CallManager& manager) override;
  std::unique_ptr<IP2PController> createP2PController(CallManager& manager) override;
  std::unique_ptr<IPolicyService> createPolicyService(CallContext& call) override;
  std::unique_ptr<ICallReporter> createCallReporter(CallContext& call) override;
  std::unique_ptr<ISystemMonitor> createSystemMonitor(CallContext& call) override;
  // The media-packet encryption over the engine's crypto adapter.
  std::unique_ptr<IPacketEncryption> createPacketEncryption(CallContext& call) override;
  netob::INetObserver* createNetObserver(CallManager& manager, bool broadcasting) override;
  // The media engine's event words, when the call's bridge gives them.
  int getEngineEvents(CallContext& call, uint32_t (&words)[33]) override;

 private:
  RtcContext& context_;
  EngineCallContext& owner_;
  RtcLookupEngine lookup_;
  std::unique_ptr<EngineMediaPacketSender> sender_;
};

// The call reporter and the system monitor live above the call layer: their
// library registers its makers here when it loads. Without them a call has
// neither, and the report senders answer -4.
struct CallReportMakers {
  std::unique_ptr<ICallReporter> (*reporter)(EngineCallContext& owner, CallContext& call) = nullptr;
  std::unique_ptr<ISystemMonitor> (*monitor)(EngineCallContext& owner, CallContext& call) = nullptr;
  // The rating report, which needs no call.
  int (*rating)(EngineCallContext& owner, const std::string& callId, int rating,
                const std::string& description) = nullptr;
};
void setCallReportMakers(const CallReportMakers& makers);
CallReportMakers callReportMakers();

// The network observers live above the call layer too: their library sets
// this maker when it loads. Without it a call runs without network tactics.
using NetObserverMaker = netob::INetObserver* (*)(RtcContext& context, CallManager& manager, bool broadcasting);
void setNetObserverMaker(NetObserverMaker maker);

class EngineCallContext : public IEngineCallContext, public ParameterHasSlots {
 public:
  EngineCallContext(RtcContext& context, const std::string& configDir);
  ~EngineCallContext() override;
  EngineCallContext(const EngineCallContext&) = delete;
  EngineCallContext& operator=(const EngineCallContext&) = delete;

  CallContext& call() { return *call_; }
  EngineCallHost& host() { return host_; }

  // ICallContext.
  const std::string& channelName() const override { return call_->channelName(); }
  // The link may announce the join before the call manager marks it joined.
  uint32_t localUid() const override { return call_->joined() || linkUp_.load() ? call_->uid() : 0; }
  uint32_t joinStartTime() const override { return static_cast<uint32_t>(call_->joinTime()); }
  int mode() const override { return call_->callMode(); }
  bool isLinkUp() const override { return linkUp_.load(); }
  int keyState() const override { return keyState_.load(); }
  ICallStat* getCallStat() override;
  CallParameterCollection& parameters() override { return parameters_; }
  SignalCollection& signals() override { return call_->signals(); }

  // IEngineCallContext.
  RtcContext& rtcContext() override { return context_; }
  int startCall(protocol::CmdJoinChannel& cmd) override;
  int stopCall() override;
  int startEchoTest() override;
  int stopEchoTest() override;
  void setSeiInfo(const protocol::CmdSeiLayout& layout) override { call_->setSeiInfo(layout); }
  int setVideoProfileEx(protocol::CmdSetVideoProfileEx& cmd) override { return call_->setVideoProfileEx(cmd); }
  bool hasCallManager() override { return call_->callManager() != nullptr; }
  int sendStreamMessage(uint16_t streamId, uint32_t sequence, std::string payload) override;
  bool hasCallReporter() override;
  int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& cmd) override;
  int sendExternalVarnelCounters(const protocol::CmdReportVarnelCounters& cmd) override;
  int sendCallRating(const std::string& callId, int rating, const std::string& description) override;
  bool hasMediaEngine() override { return call_->mediaEngine() != nullptr; }
  int startVideoRenderer(uint32_t uid) override;
  uint64_t serverTimeMs() const override { return call_->serverTimeMs(); }
  uint64_t serverTimeLocalMs() const override { return call_->serverTimeLocalMs(); }
  uint64_t serverTimeAt(uint64_t localMs) const override { return call_->serverTimeAt(localMs); }

  void setLinkUp(bool up) { linkUp_.store(up); }
  void setKeyState(int state) { keyState_.store(state); }

 private:
  // Writes from the application or the network reach the call's values and
  // hooks; values without a hook are copied before each call.
  void connectParameters();
  void copyPlainParameters();
  // The end of a call resets the mutes and the master key on the call's side;
  // the store is told too, so the next call does not bring an old key back.
  void copyCallEndValues();

  RtcContext& context_;
  EngineCallHost host_;
  EngineComponentFactory factory_;
  CallParameterCollection parameters_;
  // Made before the call context and freed after it, so that the media
  // engine the call holds never outlives it.
  std::unique_ptr<media::MediaEngineParameterCollection> mediaParameters_;
  std::unique_ptr<CallContext> call_;
  std::unique_ptr<IRtcParameter> defaultHandler_;
  std::atomic<bool> linkUp_{false};
  std::atomic<int> keyState_{0};
};

// Registers the maker of EngineCallContext with the engine. The library
// does it once at load; calling it again changes nothing.
void registerEngineCallContext();

}  // namespace rtc
}  // namespace tavix
