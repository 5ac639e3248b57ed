// What the engine tells the application: the event handler interfaces, the
// statistics records their callbacks carry and the numbers of the event
// records an extended handler sees in onEvent.
//
// Every callback runs on the engine's notification thread, one at a time, in
// the order the engine produced the events. Pointers handed to a callback are
// valid only while it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavix {
namespace rtc {

// Why a remote user left; passed through from the call layer unchanged.
enum USER_OFFLINE_REASON_TYPE {
  USER_OFFLINE_QUIT = 0,
  USER_OFFLINE_DROPPED = 1,
  USER_OFFLINE_BECOME_AUDIENCE = 2,
};

// Numbers of the event records. A number travels beside its record (the
// first argument of onEvent); events without payload have no record.
enum RTC_EVENT {
  RTC_EVENT_ERROR = 101,
  RTC_EVENT_WARNING = 102,
  RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS = 1002,
  RTC_EVENT_CAMERA_READY = 1005,
  RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS = 1006,
  RTC_EVENT_VIDEO_STOPPED = 1007,
  RTC_EVENT_TRANSPORT_QUALITY = 1101,
  RTC_EVENT_AUDIO_QUALITY = 1102,
  RTC_EVENT_MEDIA_ENGINE_EVENT = 1104,
  RTC_EVENT_AUDIO_DEVICE_STATE_CHANGED = 1105,
  RTC_EVENT_API_CALL_EXECUTED = 1106,
  RTC_EVENT_VIDEO_DEVICE_STATE_CHANGED = 1107,
  RTC_EVENT_REQUEST_CHANNEL_KEY = 1108,
  RTC_EVENT_JOIN_CHANNEL = 13001,
  RTC_EVENT_LEAVE_CHANNEL = 13006,
  RTC_EVENT_NETWORK_QUALITY = 13007,
  RTC_EVENT_USER_OFFLINE = 13008,
  RTC_EVENT_RTC_STATS = 13010,
  RTC_EVENT_USER_JOINED = 13013,
  RTC_EVENT_USER_MUTE_AUDIO = 13014,
  RTC_EVENT_USER_MUTE_VIDEO = 13015,
  RTC_EVENT_USER_ENABLE_VIDEO = 13016,
  RTC_EVENT_LASTMILE_QUALITY = 13017,
  RTC_EVENT_RECAP = 14000,
  RTC_EVENT_AUDIO_VOLUME_INDICATION = 14001,
  RTC_EVENT_FIRST_REMOTE_VIDEO_FRAME = 14002,
  RTC_EVENT_LOCAL_VIDEO_STATS = 14003,
  RTC_EVENT_REMOTE_VIDEO_STATS = 14004,
  RTC_EVENT_FIRST_LOCAL_VIDEO_FRAME = 14005,
  RTC_EVENT_FIRST_REMOTE_VIDEO_DECODED = 14007,
  RTC_EVENT_CONNECTION_LOST = 14008,
  RTC_EVENT_STREAM_MESSAGE = 14009,
  RTC_EVENT_CONNECTION_INTERRUPTED = 14010,
  RTC_EVENT_REFRESH_RECORDING_SERVICE_STATUS = 14011,
  RTC_EVENT_STREAM_MESSAGE_ERROR = 14012,
  RTC_EVENT_VIDEO_SIZE_CHANGED = 14013,
  RTC_EVENT_FIRST_LOCAL_AUDIO_FRAME = 14014,
  RTC_EVENT_FIRST_REMOTE_AUDIO_FRAME = 14015,
};

// The media-engine event code that means an audio mixing file has ended.
constexpr int MEDIA_ENGINE_AUDIO_EVENT_MIXING_FINISHED = 10;

struct RtcStats {
  uint32_t duration = 0;  // seconds of the call
  uint32_t txBytes = 0;
  uint32_t rxBytes = 0;
  uint16_t txKBitrate = 0;
  uint16_t rxKBitrate = 0;
  uint16_t rxAudioKBitrate = 0;
  uint16_t txAudioKBitrate = 0;
  uint16_t rxVideoKBitrate = 0;
  uint16_t txVideoKBitrate = 0;
  uint32_t users = 0;
  double cpuAppUsage = 0;    // per cent
  double cpuTotalUsage = 0;  // per cent
};

struct LocalVideoStats {
  int sentBitrate = 0;
  int sentFrameRate = 0;
};

struct RemoteVideoStats {
  uint32_t uid = 0;
  int delay = 0;
  int width = 0;
  int height = 0;
  int receivedBitrate = 0;
  int receivedFrameRate = 0;
  int rxStreamType = 0;
};

struct AudioVolumeInfo {
  uint32_t uid = 0;
  uint32_t volume = 0;
};

class IRtcEngineEventHandler {
 public:
  virtual ~IRtcEngineEventHandler() {}
  virtual void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) = 0;
  virtual void onRejoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) = 0;
  // |text| may be null.
  virtual void onWarning(int code, const char* text) = 0;
  virtual void onError(int code, const char* text) = 0;
  virtual void onAudioQuality(unsigned int uid, int quality, unsigned short delay,
                              unsigned short lost) = 0;
  // |speakers| is null when there are none.
  virtual void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int speakerCount,
                                       int totalVolume) = 0;
  virtual void onLeaveChannel(const RtcStats& stats) = 0;
  virtual void onRtcStats(const RtcStats& stats) = 0;
  virtual void onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) = 0;
  virtual void onAudioMixingFinished() {}
  virtual void onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) = 0;
  virtual void onNetworkQuality(unsigned int uid, int txQuality, int rxQuality) = 0;
  virtual void onLastmileQuality(int quality) = 0;
  virtual void onFirstLocalVideoFrame(int width, int height, int elapsed) = 0;
  virtual void onFirstRemoteVideoDecoded(unsigned int uid, int width, int height, int elapsed) = 0;
  virtual void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) = 0;
  virtual void onFirstRemoteVideoFrame(unsigned int uid, int width, int height, int elapsed) = 0;
  virtual void onUserJoined(unsigned int uid, int elapsed) = 0;
  virtual void onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) = 0;
  virtual void onUserMuteAudio(unsigned int uid, bool muted) = 0;
  virtual void onUserMuteVideo(unsigned int uid, bool muted) = 0;
  virtual void onUserEnableVideo(unsigned int uid, bool enabled) = 0;
  // |error| is the absolute value of the operation's result.
  virtual void onApiCallExecuted(const char* api, int error) = 0;
  virtual void onLocalVideoStats(const LocalVideoStats& stats) = 0;
  virtual void onRemoteVideoStats(const RemoteVideoStats& stats) = 0;
  virtual void onCameraReady() = 0;
  virtual void onVideoStopped() = 0;
  virtual void onConnectionLost() = 0;
  virtual void onConnectionInterrupted() = 0;
  virtual void onRefreshRecordingServiceStatus(int status) = 0;
  virtual void onStreamMessage(unsigned int uid, int streamId, const char* data, size_t length) = 0;
  virtual void onStreamMessageError(unsigned int uid, int streamId, int code, int missed,
                                    int cached) = 0;
  virtual void onMediaEngineLoadSuccess() = 0;
  virtual void onMediaEngineStartCallSuccess() = 0;
  virtual void onRequestChannelKey() = 0;
  virtual void onFirstLocalAudioFrame(int elapsed) = 0;
  virtual void onFirstRemoteAudioFrame(unsigned int uid, int elapsed) = 0;
};

class IRtcEngineEventHandlerEx : public IRtcEngineEventHandler {
 public:
  virtual void onAudioTransportQuality(unsigned int uid, unsigned int bitrate, unsigned short delay,
                                       unsigned short lost) {
    (void)uid, (void)bitrate, (void)delay, (void)lost;
  }
  virtual void onVideoTransportQuality(unsigned int uid, unsigned int bitrate, unsigned short delay,
                                       unsigned short lost) {
    (void)uid, (void)bitrate, (void)delay, (void)lost;
  }
  virtual void onRecap(const char* data, int length) { (void)data, (void)length; }
  // Sees every event record before its callback; |record| is null for events
  // without payload. True consumes the record: its callback is not made.
  virtual bool onEvent(RTC_EVENT id, std::string* record) {
    (void)id, (void)record;
    return false;
  }
  // A log line of the media engine, on the thread that writes it (not an
  // event record).
  virtual void onLogEvent(int level, const char* message, int length) {
    (void)level, (void)message, (void)length;
  }
  virtual void onMediaEngineEvent(int code) { (void)code; }
  // Asked for by the call layer directly, on the engine's thread.
  virtual bool onCustomizedSei(const void** data, int* length) {
    (void)data, (void)length;
    return false;
  }
};

}  // namespace rtc
}  // namespace tavix
