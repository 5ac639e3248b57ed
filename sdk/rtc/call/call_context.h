// The one object that holds a call's state for the whole life of an engine.
// The engine makes it on its thread when it starts (task context 2); every
// component of the call layer gets a reference and reaches through it the
// engine (ICallHost), the "rtc." values, the signal collection and its
// sibling components. It turns join, leave and echo test into the call modes
// and reacts to parameter changes. Engine thread only, except getSeiInfo,
// which the media-engine bridge calls from its encoding thread.
#pragma once

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/json_wrapper.h"
#include "sdk/commons/udp_server.h"
#include "sdk/protocol/commands.h"
#include "sdk/rtc/call_base/media_engine.h"
#include "sdk/rtc/call_base/signal_collection.h"
#include "sdk/rtc/call_base/video_commands.h"
#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/call/call_host.h"
#include "sdk/rtc/call/call_params.h"
#include "sdk/rtc/call/sync_data_set.h"
#include "sdk/rtc/engine/task_context.h"

namespace tavix {
namespace media {
class MediaEngineParameterCollection;
}  // namespace media
namespace rtc {

class CallManager;

namespace Config {
enum CallMode { CALL_MODE_IDLE = 0, CALL_MODE_CALL = 1, CALL_MODE_ECHO_TEST = 2 };
}

// Connection states of the call.
enum ConnectionState { CONNECTION_STATE_LOST = 1, CONNECTION_STATE_CONNECTED = 2, CONNECTION_STATE_REFUSED = 3 };

// What the call reporter reports when the next call is joined.
struct CallReportCache {
  int lastmileQuality = 0;
  int lastmileNetworkState = -1;
  std::string notTerminatedSid;  // "was not terminated properly"
  std::string notJoinedSid;      // "was not joined successfully"
  void clear() {
    notTerminatedSid.clear();
    notJoinedSid.clear();
  }
};

// Users of the media-engine bridge: preview, calls and the reference keys.
class SharedMediaEngine {
 public:
  void addRef(CallContext& call);
  void delRef();
  void releaseAll();
  MediaEngine* get() const { return engine_.get(); }
  uint32_t count() const { return count_; }

 private:
  uint32_t count_ = 0;
  std::unique_ptr<MediaEngine> engine_;
};

class CallContext : public TaskContextBase<2>, public CallParamOwner {
 public:
  using SignalCollection = rtc::SignalCollection;

  // |factory| makes the call's components; it must outlive the context.
  CallContext(ICallHost& host, CallComponentFactory& factory, const std::string& configDirectory);
  ~CallContext() override;
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  // Commands of the engine API.
  int startCall(protocol::CmdJoinChannel& cmd);
  int stopCall();
  int startEchoTest();
  int stopEchoTest();
  void resetToIdleMode();
  int muteLocalAudioStream(bool mute);
  int muteLocalVideoStream(bool mute);
  int setVideoProfileEx(protocol::CmdSetVideoProfileEx& cmd);
  bool isVideoProfileAcceptable(protocol::CmdSetVideoProfileEx& cmd);
  void revalidateVideoParameters();
  // Revalidates a custom profile for |channelProfile|.
  void revalidateVideoParameters(int channelProfile);
  void setSeiInfo(const protocol::CmdSeiLayout& layout);
  // The application's own SEI bytes, else the encoder's, else none.
  std::vector<uint8_t> getSeiInfo();
  void switchVideoStream(uint32_t uid, int streamType);
  bool getVideoProfileOptions(VideoNetOptions& options);
  bool isEncryptionEnabled() const;
  int networkType() const;
  // The media server confirmed a client role.
  void onClientRoleChanged(int role);
  int doLastmileTest(bool enable);
  void onMediaEngineModeChanged(bool localViewChanged);

  // The default handler of "rtc." keys that no table declares.
  int onSetParameter(const char* key, const cJSON* value);
  int onGetParameter(const char* key, const char* args, commons::cjson::JsonWrapper& out);

  // Components and services.
  ICallHost& host() { return host_; }
  CallComponentFactory& factory() { return factory_; }
  SignalCollection& signals() { return signals_; }
  CallParams& params() { return *params_; }
  const CallParams& params() const { return *params_; }
  CallManager* callManager() { return callManager_.get(); }
  IPeerManager* peerManager() { return peerManager_.get(); }
  MediaEngine* mediaEngine() { return mediaEngine_.get(); }
  SharedMediaEngine& sharedMediaEngine() { return mediaEngine_; }
  // The media engine's "che." collection on the engine's parameter store;
  // null where the process has no media engine. Its owner keeps it past the
  // media engine.
  media::MediaEngineParameterCollection* mediaEngineParameters() const { return mediaEngineParameters_; }
  void setMediaEngineParameters(media::MediaEngineParameterCollection* collection) {
    mediaEngineParameters_ = collection;
  }
  // Inline and virtual underneath, so that a bridge outside this library
  // reaches it.
  IMediaPacketSender* mediaPacketSender() { return factory_.mediaPacketSender(*this); }
  ILastMileTest* lastMileTest() { return lastMileTest_.get(); }
  IRecordingService* recordingService() { return recordingService_.get(); }
  IPolicyService* policyService() { return policyService_.get(); }
  ISeiEncoder* seiEncoder() { return seiEncoder_.get(); }
  std::shared_ptr<commons::port_allocator> portAllocator() const { return portAllocator_; }
  const commons::socks5_client* proxyServer() const { return proxy_.get(); }
  SyncDataSet& dataSet() { return dataSet_; }
  CallReportCache& reportCache() { return reportCache_; }

  // Call state.
  const std::string& channelName() const { return channelName_; }
  const std::string& info() const { return info_; }
  const std::string& sid() const { return sid_; }
  void setSid(std::string&& sid) { sid_ = std::move(sid); }
  uint32_t cid() const { return cid_; }
  void setCid(uint32_t cid) { cid_ = cid; }
  uint32_t uid() const { return uid_; }
  void setUid(uint32_t uid) { uid_ = uid; }
  uint64_t joinTime() const { return joinTime_; }
  uint16_t rtt() const { return rtt_; }
  void setRtt(uint16_t rtt) { rtt_ = rtt; }
  bool joined() const { return joined_; }
  void setJoined(bool joined) { joined_ = joined; }
  bool webPeerSeen() const { return webPeerSeen_; }
  void setWebPeerSeen(bool seen) { webPeerSeen_ = seen; }
  bool becameBroadcaster() const { return becameBroadcaster_; }
  int connectionState() const { return connectionState_; }
  void setConnectionState(int state) { connectionState_ = state; }
  int callMode() const { return callMode_; }
  bool hasJoinCommand() const { return hasJoinCommand_; }
  const std::string& appTag() const { return appTag_; }
  void setAppTag(const std::string& tag) { appTag_ = tag; }
  int regionFlag() const { return regionFlag_; }
  void setRegionFlag(int flag) { regionFlag_ = flag; }
  // The server time (ms) of the last lookup answer and the local steady ms of
  // its arrival. Set by lookup answers on the engine thread, read by packet
  // encryption on the receive threads: the pair is kept under a lock of its
  // own, and serverTimeAt reads both halves of one answer.
  uint64_t serverTimeMs() const {
    std::lock_guard<std::mutex> lock(serverTimeLock_);
    return serverTimeMs_;
  }
  uint64_t serverTimeLocalMs() const {
    std::lock_guard<std::mutex> lock(serverTimeLock_);
    return serverTimeLocalMs_;
  }
  // The server's clock at steady |localMs|.
  uint64_t serverTimeAt(uint64_t localMs) const {
    std::lock_guard<std::mutex> lock(serverTimeLock_);
    return serverTimeMs_ + localMs - serverTimeLocalMs_;
  }
  void setServerTimeReference(uint64_t serverMs, uint64_t localMs) {
    std::lock_guard<std::mutex> lock(serverTimeLock_);
    serverTimeMs_ = serverMs;
    serverTimeLocalMs_ = localMs;
  }
  uint32_t joinRecordValue() const { return joinRecordValue_; }
  void setJoinRecordValue(uint32_t v) { joinRecordValue_ = v; }
  int clientRole() const { return clientRole_; }

  // "ab******ij": all but the first two and the last two characters masked.
  static std::string maskAppId(const std::string& id);

 private:
  void clear();
  void prepareContext(int mode, const protocol::CmdJoinChannel* cmd);
  void cleanupContext(int mode);
  void stopLastMileTest();
  void setupChannelProfile(int profile);
  bool initializeChannelProfileAndClientRoleSettings(int profile, int role);
  bool loadConfigFromFile(const std::string& directory);
  void connectParameterHooks();

  int onVideoProfileChanged(VideoProfileValue& value);
  void onVideoPreview(bool start);
  void onEnableAudio(bool enabled);
  void onEnableVideo(bool enabled);
  int onEncryptionMode(std::string& mode);
  int onChannelProfile(int& profile);
  int onUdpPortRange(PortRangeValue& range);
  int onProxyServer(ProxyValue& proxy);
  int onRequestChangeClientRole(ClientRoleValue& role);

  ICallHost& host_;
  CallComponentFactory& factory_;
  SignalCollection signals_;
  std::unique_ptr<CallParams> params_;
  std::unique_ptr<CallManager> callManager_;
  std::unique_ptr<IPeerManager> peerManager_;
  SharedMediaEngine mediaEngine_;
  media::MediaEngineParameterCollection* mediaEngineParameters_ = nullptr;
  std::unique_ptr<ILastMileTest> lastMileTest_;
  std::unique_ptr<IPolicyService> policyService_;
  std::unique_ptr<IRecordingService> recordingService_;
  std::unique_ptr<ISeiEncoder> seiEncoder_;
  // The encoder as the encoding thread reads it; set once, cleared at the end.
  std::atomic<ISeiEncoder*> seiEncoderPtr_{nullptr};
  // getSeiInfo calls inside the encoder; it is freed only once none is.
  std::atomic<int> seiEncoderUsers_{0};
  std::shared_ptr<commons::port_allocator> portAllocator_;
  std::unique_ptr<commons::socks5_client> proxy_;
  std::string channelName_;
  std::string info_;
  std::string sid_;
  uint32_t cid_ = 0;
  uint32_t uid_ = 0;
  uint64_t joinTime_ = 0;
  uint16_t rtt_ = 0;
  bool joined_ = false;
  bool webPeerSeen_ = false;
  bool becameBroadcaster_ = false;
  int connectionState_ = CONNECTION_STATE_CONNECTED;
  int callMode_ = Config::CALL_MODE_IDLE;
  bool hasJoinCommand_ = true;
  CallReportCache reportCache_;
  std::string appTag_;
  int regionFlag_ = -1;
  mutable std::mutex serverTimeLock_;
  uint64_t serverTimeMs_ = 0;
  uint64_t serverTimeLocalMs_ = 0;
  uint32_t joinRecordValue_ = 0;
  int clientRole_ = 2;
  SyncDataSet dataSet_;
  bool profileOneHooks_ = false;
};

}  // namespace rtc
}  // namespace tavix
