// The engine's application interface: the engine object, its start-up
// contexts and argument records, the media interface, the packet observer
// and the exported C entry points.
//
// Results are 0 for success and negative codes for failures; the positive
// code of a failure names its text in the error table
// (getTavixRtcEngineErrorDescription). Every operation returns -7 before the
// engine is started, unless its own checks come first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sdk/rtc/engine/api/json_wrapper.h"
#include "sdk/rtc/engine/api/network_info.h"
#include "sdk/rtc/engine/api/rtc_device_manager.h"
#include "sdk/rtc/engine/api/rtc_engine_event_handler.h"
#include "sdk/rtc/engine/api/rtc_engine_parameter.h"
#include "sdk/rtc/engine/api/rtc_string.h"
#include "sdk/rtc/engine/api/video_net_options.h"

namespace tavix {
namespace media {
class IAudioFrameObserver;
class IVideoFrameObserver;
class IExternalVideoRenderFactory;

// The media interface (queryInterface id 4): one object per engine, owned by
// it; release() does nothing. Each registration returns -7 when the media
// engine lacks the entry point, else the entry point's result.
class IMediaEngine {
 public:
  virtual void release() = 0;
  virtual int registerAudioFrameObserver(IAudioFrameObserver* observer) = 0;
  virtual int registerVideoFrameObserver(IVideoFrameObserver* observer) = 0;
  virtual int registerVideoRenderFactory(IExternalVideoRenderFactory* factory) = 0;

 protected:
  virtual ~IMediaEngine() {}
};
}  // namespace media

namespace rtc {
namespace protocol {
class CmdSeiLayout;
}
// The engine context of a started engine.
class RtcContext;

enum INTERFACE_ID_TYPE {
  RTC_IID_AUDIO_DEVICE_MANAGER = 1,
  RTC_IID_VIDEO_DEVICE_MANAGER = 2,
  RTC_IID_RTC_ENGINE_PARAMETER = 3,
  RTC_IID_MEDIA_ENGINE = 4,
  RTC_IID_RTC_ENGINE = 44221,
};

enum CHANNEL_PROFILE_TYPE {
  CHANNEL_PROFILE_COMMUNICATION = 0,
  CHANNEL_PROFILE_LIVE_BROADCASTING = 1,
  CHANNEL_PROFILE_GAME = 2,
};

enum CLIENT_ROLE_TYPE {
  CLIENT_ROLE_BROADCASTER = 1,
  CLIENT_ROLE_AUDIENCE = 2,
};

// A row of the call layer's video profile table; the values are the
// profile numbers themselves.
using VIDEO_PROFILE_TYPE = int;

enum QUALITY_REPORT_FORMAT_TYPE {
  QUALITY_REPORT_JSON = 0,
  QUALITY_REPORT_HTML = 1,
};

struct RtcEngineContext {
  IRtcEngineEventHandler* eventHandler = nullptr;
  const char* appId = nullptr;
};

struct RtcEngineContextEx {
  IRtcEngineEventHandler* eventHandler = nullptr;
  bool isExHandler = false;
  // 0: the event-loop io engine; any other value has no engine.
  uint8_t engineType = 0;
  const char* appId = nullptr;
  // Kept and read by nothing.
  uint64_t context = 0;
  // When not empty, replaces the device identifier the engine computes.
  std::string deviceId;
  // Empty directories take the platform defaults.
  std::string configDir;
  std::string dataDir;
  std::string pluginDir;
  // Where this engine finds the services it reaches by well-known host name:
  // "HOST", "HOST:PORT", an IPv4 or IPv6 address, or "[IPv6]:PORT"; without a
  // port the service's own. An address is used as it is, with no name lookup;
  // a host name is looked up in place of the built-in one. Empty: the
  // KOLVANE_POLICY_SERVER, KOLVANE_RECORDING_SERVER, KOLVANE_REPORT_SERVER or
  // KOLVANE_REPORT_DISCOVERY_SERVER environment variable when set (for hosts
  // that start the engine with initialize()), else the built-in one. An
  // unreadable address fails initializeEx with -2. The channel-lookup, media
  // and ICE servers are the "rtc.vocs_list", "rtc.vos_list" and
  // "rtc.ice_list" parameters.
  std::string policyServer;
  std::string recordingServer;
  std::string reportServer;
  std::string reportDiscoveryServer;
  // The IPv4 or IPv6 address every UDP socket of this engine binds to (a
  // host with several addresses); empty: every address, else the
  // KOLVANE_LOCAL_ADDRESS environment variable when set. An address that
  // cannot be read fails initializeEx with -2.
  std::string localAddress;
};

struct VideoCanvas {
  void* view = nullptr;  // opaque view handle
  int renderMode = 0;
  uint32_t uid = 0;  // 0: the local user
  void* priv = nullptr;  // handed to the media engine's user manager with the view
};

struct VideoCompositingLayout {
  struct Region {
    uint32_t uid = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    int zOrder = 0;
    double alpha = 1.0;
    int renderMode = 0;
  };
  int canvasWidth = 0;
  int canvasHeight = 0;
  const char* backgroundColor = nullptr;  // may be null
  const Region* regions = nullptr;
  int regionCount = 0;
  const char* appData = nullptr;  // may be null
  int appDataLength = 0;
};

struct WebAgentVideoStats {
  uint32_t uid = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
};

// The application's packet observer. Each operation may point the view at
// bytes of its own that stay valid until it returns; false drops the packet.
class IPacketObserver {
 public:
  struct Packet {
    const unsigned char* buffer = nullptr;
    uint32_t size = 0;
  };
  virtual bool onSendAudioPacket(Packet& packet) = 0;
  virtual bool onSendVideoPacket(Packet& packet) = 0;
  virtual bool onReceiveAudioPacket(Packet& packet) = 0;
  virtual bool onReceiveVideoPacket(Packet& packet) = 0;

 protected:
  virtual ~IPacketObserver() {}
};

class IRtcEngine {
 public:
  // Stops the engine (with |sync| also the notification thread, waiting up
  // to 2 s) and deletes it; the pointer is invalid afterwards.
  virtual void release(bool sync = false) = 0;
  virtual int initialize(const RtcEngineContext& context) = 0;
  virtual int queryInterface(INTERFACE_ID_TYPE iid, void** inter) = 0;
  virtual const char* getVersion(int* build) = 0;
  virtual const char* getErrorDescription(int code) = 0;
  virtual int joinChannel(const char* channelKey, const char* channelName, const char* info,
                          uint32_t uid) = 0;
  virtual int leaveChannel() = 0;
  virtual int renewChannelKey(const char* channelKey) = 0;
  virtual int setChannelProfile(CHANNEL_PROFILE_TYPE profile) = 0;
  virtual int setClientRole(CLIENT_ROLE_TYPE role, const char* permissionKey) = 0;
  virtual int startEchoTest() = 0;
  virtual int stopEchoTest() = 0;
  virtual int enableLastmileTest() = 0;
  virtual int disableLastmileTest() = 0;
  virtual int enableVideo() = 0;
  virtual int disableVideo() = 0;
  virtual int startPreview() = 0;
  virtual int stopPreview() = 0;
  virtual int setVideoProfile(VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight) = 0;
  virtual int setupRemoteVideo(const VideoCanvas& canvas) = 0;
  virtual int setupLocalVideo(const VideoCanvas& canvas) = 0;
  virtual int enableAudio() = 0;
  virtual int disableAudio() = 0;
  virtual int getCallId(util::AutoPtr<util::IString>& callId) = 0;
  virtual int rate(const char* callId, int rating, const char* description) = 0;
  virtual int complain(const char* callId, const char* description) = 0;
  virtual int registerPacketObserver(IPacketObserver* observer) = 0;
  virtual int setEncryptionMode(const char* encryptionMode) = 0;
  virtual int setEncryptionSecret(const char* secret) = 0;
  virtual int createDataStream(int* streamId, bool reliable, bool ordered) = 0;
  virtual int sendStreamMessage(int streamId, const char* data, size_t length) = 0;
  virtual int setVideoCompositingLayout(const VideoCompositingLayout& layout) = 0;
  virtual int clearVideoCompositingLayout() = 0;

 protected:
  virtual ~IRtcEngine() {}
};

class IRtcEngineEx : public IRtcEngine {
 public:
  virtual int initializeEx(const RtcEngineContextEx& context) = 0;
  virtual int setVideoCanvas(const VideoCanvas& canvas) = 0;
  // Queues the JSON object text for the engine's thread; per-key results
  // arrive as onApiCallExecuted.
  virtual int setParameters(const char* parameters) = 0;
  // Reads a JSON array of keys ("key" or "key:arguments") on the engine's
  // thread, waiting up to 10000 ms for the answer object.
  virtual int getParameters(const char* parameters, commons::cjson::JsonWrapper& result) = 0;
  virtual int setProfile(const char* profile, bool merge) = 0;
  virtual int getProfile(commons::cjson::JsonWrapper& result) = 0;
  virtual int notifyNetworkChange(commons::network::network_info_t&& info) = 0;
  virtual int sendReportMessage(const char* data, size_t length, int type) = 0;
  virtual int getOptionsByVideoProfile(int profile, VideoNetOptions& options) = 0;
  // The engine context, null before the engine is started.
  virtual RtcContext* getRtcContext() = 0;
  virtual int setLogCallback(bool enabled) = 0;
  virtual int makeQualityReportUrl(const char* channel, uint32_t listenerUid, uint32_t speakerUid,
                                   QUALITY_REPORT_FORMAT_TYPE format,
                                   util::AutoPtr<util::IString>& url) = 0;
  virtual const char* getSourceVersion() const = 0;
  virtual int reportWebAgentVideoStats(const WebAgentVideoStats& stats) = 0;
  virtual int printLog(int level, const char* message) = 0;
  virtual int setVideoProfileEx(int width, int height, int frameRate, int bitrate) = 0;
  virtual int runOnWorkerThread(std::function<void()>&& task) = 0;
  virtual int reportVarnelCounters(int* counterIds, int* values, int count, uint32_t uid) = 0;
  virtual int setVideoCompositingLayout2(protocol::CmdSeiLayout& layout) = 0;

  // The version text; stores the build number through |build| when not null.
  static const char* getSdkVersion(int* build);
};

inline AParameter::AParameter(IRtcEngine& engine) { initialize(&engine); }

inline AParameter::AParameter(IRtcEngine* engine) { initialize(engine); }

inline void AParameter::initialize(IRtcEngine* engine) {
  if (engine == nullptr) return;
  void* inter = nullptr;
  if (engine->queryInterface(RTC_IID_RTC_ENGINE_PARAMETER, &inter) == 0 && inter != nullptr) {
    if (parameter_ != nullptr) parameter_->release();
    parameter_ = static_cast<IRtcEngineParameter*>(inter);
  }
}

}  // namespace rtc
}  // namespace tavix

namespace tavix {
namespace config {
class IConfigEngine;
}
}  // namespace tavix

extern "C" {
// A new engine, not started; the caller frees it with release().
tavix::rtc::IRtcEngine* createTavixRtcEngine();
// The text of a positive error or warning code; the empty text for any other.
const char* getTavixRtcEngineErrorDescription(int code);
// "1.11.1"; stores the build number through |build| when not null.
const char* getTavixRtcEngineVersion(int* build);
int setTavixRtcEngineExternalSymbolLoader(void* (*loader)(const char* name));
int registerTavixPacketObserver(tavix::rtc::IRtcEngine* engine, tavix::rtc::IPacketObserver* observer);
// A parameter store that belongs to no engine; the caller owns it.
tavix::config::IConfigEngine* createTavixConfigEngine();
// For tests: the process sees a network of one wired port holding
// |localAddress| (IPv4 or IPv6) with its default route, and engines started
// afterwards bind their UDP sockets to it unless their start settings name
// another address; null or empty restores the machine's network. 0, or -2
// for a text that is not an address.
int setTavixRtcEngineNetworkForTesting(const char* localAddress);
}
