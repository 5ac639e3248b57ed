// The engine's application handler for a kit: turns each engine callback into
// Foundation values and a block that the kit queues for the delegate or the
// event's block property. It never retains the kit (the kit owns it): a callback
// works only while it holds the kit's teardown lock shared, which it merely tries,
// so a teardown that releases the engine from any thread never waits on it.
#pragma once

#include "sdk/rtc/engine/api/rtc_engine_event_handler.h"

namespace tavix {
namespace rtc {

class RtcEngineEventHandlerIosImpl : public IRtcEngineEventHandlerEx {
 public:
  explicit RtcEngineEventHandlerIosImpl(void* engineKit) : engineKit_(engineKit) {}
  ~RtcEngineEventHandlerIosImpl() override {}

  void* getEngine() const { return engineKit_; }

  void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override;
  void onWarning(int code, const char* text) override;
  void onError(int code, const char* text) override;
  void onAudioQuality(unsigned int uid, int quality, unsigned short delay,
                      unsigned short lost) override;
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int speakerCount,
                               int totalVolume) override;
  void onLeaveChannel(const RtcStats& stats) override;
  void onRtcStats(const RtcStats& stats) override;
  void onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
  void onAudioMixingFinished() override;
  void onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
  void onNetworkQuality(unsigned int uid, int txQuality, int rxQuality) override;
  void onLastmileQuality(int quality) override;
  void onFirstLocalVideoFrame(int width, int height, int elapsed) override;
  void onFirstRemoteVideoDecoded(unsigned int uid, int width, int height, int elapsed) override;
  void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) override;
  void onFirstRemoteVideoFrame(unsigned int uid, int width, int height, int elapsed) override;
  void onUserJoined(unsigned int uid, int elapsed) override;
  void onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) override;
  void onUserMuteAudio(unsigned int uid, bool muted) override;
  void onUserMuteVideo(unsigned int uid, bool muted) override;
  void onUserEnableVideo(unsigned int uid, bool enabled) override;
  void onApiCallExecuted(const char* api, int error) override;
  void onLocalVideoStats(const LocalVideoStats& stats) override;
  void onRemoteVideoStats(const RemoteVideoStats& stats) override;
  void onCameraReady() override;
  void onVideoStopped() override;
  void onConnectionLost() override;
  void onConnectionInterrupted() override;
  void onRefreshRecordingServiceStatus(int status) override;
  void onStreamMessage(unsigned int uid, int streamId, const char* data, size_t length) override;
  void onStreamMessageError(unsigned int uid, int streamId, int code, int missed,
                            int cached) override;
  void onMediaEngineLoadSuccess() override;
  void onMediaEngineStartCallSuccess() override;
  void onRequestChannelKey() override;
  void onFirstLocalAudioFrame(int elapsed) override;
  void onFirstRemoteAudioFrame(unsigned int uid, int elapsed) override;
  void onMediaEngineEvent(int event) override;

  // Both device-state callbacks come here; the type tells audio from video.
  void onDeviceStateChanged(const char* deviceId, int deviceType, int deviceState);

 protected:
  // Queues the transport-quality selector (|video| chooses which).
  void deliverTransportQuality(bool video, unsigned int uid, unsigned short delay,
                               unsigned short lost);

 private:
  void onJoin(bool rejoin, const char* channel, unsigned int uid, int elapsed);

  void* const engineKit_;
};

// The extension's bridge: transport quality reaches the delegate too.
class RtcEngineEventHandlerIosImplEx : public RtcEngineEventHandlerIosImpl {
 public:
  explicit RtcEngineEventHandlerIosImplEx(void* engineKit) : RtcEngineEventHandlerIosImpl(engineKit) {}
  ~RtcEngineEventHandlerIosImplEx() override {}

  void onAudioTransportQuality(unsigned int uid, unsigned int bitrate, unsigned short delay,
                               unsigned short lost) override;
  void onVideoTransportQuality(unsigned int uid, unsigned int bitrate, unsigned short delay,
                               unsigned short lost) override;
  // Recap data never reaches the application.
  void onRecap(const char*, int) override {}
};

}  // namespace rtc
}  // namespace tavix
