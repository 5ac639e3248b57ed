// An application handler whose callbacks all do nothing, for test programs and
// benchmarks that care about a few events: derive and override those.
#pragma once

#include "sdk/rtc/engine/api/rtc_engine_event_handler.h"

namespace kolvane {
namespace test {

// Gives each callback it declares an empty body, so a derived class overrides the few events it
// cares about and the rest are ignored. It holds no state and the callbacks do not call one
// another. The aliases let a derived class name the event types in its overrides without the
// tavix::rtc prefix.
class NullEventHandler : public tavix::rtc::IRtcEngineEventHandler {
 public:
  using AudioVolumeInfo = tavix::rtc::AudioVolumeInfo;
  using RtcStats = tavix::rtc::RtcStats;
  using LocalVideoStats = tavix::rtc::LocalVideoStats;
  using RemoteVideoStats = tavix::rtc::RemoteVideoStats;
  using USER_OFFLINE_REASON_TYPE = tavix::rtc::USER_OFFLINE_REASON_TYPE;

  // An override in a derived class needs exactly these parameter types; with a different list it
  // hides this one and the event still ends up here. Marking it override turns such a slip into a
  // compile error.
  void onJoinChannelSuccess(const char*, unsigned int, int) override {}
  void onRejoinChannelSuccess(const char*, unsigned int, int) override {}
  void onWarning(int, const char*) override {}
  void onError(int, const char*) override {}
  void onAudioQuality(unsigned int, int, unsigned short, unsigned short) override {}
  void onAudioVolumeIndication(const AudioVolumeInfo*, unsigned int, int) override {}
  void onLeaveChannel(const RtcStats&) override {}
  void onRtcStats(const RtcStats&) override {}
  void onAudioDeviceStateChanged(const char*, int, int) override {}
  void onVideoDeviceStateChanged(const char*, int, int) override {}
  void onNetworkQuality(unsigned int, int, int) override {}
  void onLastmileQuality(int) override {}
  void onFirstLocalVideoFrame(int, int, int) override {}
  // This callback, onVideoSizeChanged and onFirstRemoteVideoFrame take the same parameter list, so
  // the compiler cannot notice a body placed under the wrong one of the three names.
  void onFirstRemoteVideoDecoded(unsigned int, int, int, int) override {}
  void onVideoSizeChanged(unsigned int, int, int, int) override {}
  void onFirstRemoteVideoFrame(unsigned int, int, int, int) override {}
  void onUserJoined(unsigned int, int) override {}
  void onUserOffline(unsigned int, USER_OFFLINE_REASON_TYPE) override {}
  void onUserMuteAudio(unsigned int, bool) override {}
  void onUserMuteVideo(unsigned int, bool) override {}
  void onUserEnableVideo(unsigned int, bool) override {}
  void onApiCallExecuted(const char*, int) override {}
  void onLocalVideoStats(const LocalVideoStats&) override {}
  void onRemoteVideoStats(const RemoteVideoStats&) override {}
  void onCameraReady() override {}
  void onVideoStopped() override {}
  void onConnectionLost() override {}
  void onConnectionInterrupted() override {}
  void onRefreshRecordingServiceStatus(int) override {}
  // The arguments are not touched, here or in the other callbacks, so nothing is copied or kept
  // from the pointers they receive.
  void onStreamMessage(unsigned int, int, const char*, size_t) override {}
  void onStreamMessageError(unsigned int, int, int, int, int) override {}
  void onMediaEngineLoadSuccess() override {}
  void onMediaEngineStartCallSuccess() override {}
  void onRequestChannelKey() override {}
  void onFirstLocalAudioFrame(int) override {}
  void onFirstRemoteAudioFrame(unsigned int, int) override {}
};

}  // namespace test
}  // namespace kolvane
