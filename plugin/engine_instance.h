// One embed of the plug-in: its own engine, joined to the channel the page
// names, answering the page's device requests, logging the engine's events to
// the console and drawing the video the media engine hands its renderers.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ppapi/instance.h"
#include "platform/ppapi/var.h"
#include "platform/ppapi/view.h"
#include "plugin/device_manager.h"
#include "plugin/video_renderer.h"
#include "sdk/rtc/engine/api/external_video_render.h"
#include "sdk/rtc/engine/api/rtc_engine.h"

namespace quenlow {

enum _EncryptionType { kEncryptionNone = 0, kEncryptionAes128Xts = 1, kEncryptionAes256Xts = 2 };

class EngineInstance : public pp::Instance,
                       public tavix::media::IExternalVideoRenderFactory,
                       public tavix::rtc::IRtcEngineEventHandlerEx {
 public:
  explicit EngineInstance(PP_Instance instance);
  ~EngineInstance() override;

  bool Init(uint32_t argc, const char* argn[], const char* argv[]) override;
  void DidChangeView(const pp::View& view) override;
  using pp::Instance::DidChangeView;
  void HandleMessage(const pp::Var& message) override;
  tavix::media::IExternalVideoRender* createRenderInstance(
      const tavix::media::ExternalVideoRenerContext& context) override;

  void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override;
  void onWarning(int warn, const char* msg) override;
  void onError(int err, const char* msg) override;
  void onAudioQuality(unsigned int uid, int quality, unsigned short delay, unsigned short lost) override;
  void onAudioVolumeIndication(const tavix::rtc::AudioVolumeInfo* speakers,
                               unsigned int speakerCount, int totalVolume) override;
  void onLeaveChannel(const tavix::rtc::RtcStats& stats) override;
  void onRtcStats(const tavix::rtc::RtcStats& stats) override;
  // The engine's log lines (on the thread that writes them): the network
  // tactics' moves to other rows go to the console.
  void onLogEvent(int level, const char* message, int length) override;
  void onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
  void onAudioMixingFinished() override;
  void onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
  void onNetworkQuality(unsigned int uid, int txQuality, int rxQuality) override;
  void onLastmileQuality(int) override {}
  void onFirstLocalVideoFrame(int width, int height, int elapsed) override;
  void onFirstRemoteVideoDecoded(unsigned int uid, int width, int height, int elapsed) override;
  void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) override;
  void onFirstRemoteVideoFrame(unsigned int uid, int width, int height, int elapsed) override;
  void onUserJoined(unsigned int uid, int elapsed) override;
  void onUserOffline(unsigned int uid, tavix::rtc::USER_OFFLINE_REASON_TYPE reason) override;
  void onUserMuteAudio(unsigned int uid, bool muted) override;
  void onUserMuteVideo(unsigned int uid, bool muted) override;
  void onUserEnableVideo(unsigned int uid, bool enabled) override;
  void onApiCallExecuted(const char*, int) override {}
  void onLocalVideoStats(const tavix::rtc::LocalVideoStats&) override {}
  void onRemoteVideoStats(const tavix::rtc::RemoteVideoStats& stats) override;
  void onCameraReady() override;
  void onVideoStopped() override;
  void onConnectionLost() override;
  void onConnectionInterrupted() override;
  void onRefreshRecordingServiceStatus(int status) override;
  void onStreamMessage(unsigned int, int, const char*, size_t) override {}
  void onStreamMessageError(unsigned int uid, int streamId, int code, int missed,
                            int cached) override;
  void onMediaEngineLoadSuccess() override;
  void onMediaEngineStartCallSuccess() override;
  void onRequestChannelKey() override;
  void onFirstLocalAudioFrame(int elapsed) override;
  void onFirstRemoteAudioFrame(unsigned int uid, int elapsed) override;

  // Operations over the engine; each failed call is logged and the next step runs.
  void EnableVideo(int profile);
  void JoinChannel(const std::string& key, const std::string& channel, int encryptionType,
                   const std::string& secret);
  void SetupEncryption(int type, const std::string& secret);
  void StartLocalVideo();
  void StopLocalVideo();
  void SetupLocalVideo(void* view);
  void SetupRemoteVideo(void* view, unsigned int uid);
  void StopAllRemoteVideo();
  void LeaveChannel();
  void MuteAllRemotePeers();
  void UnmuteAllRemotePeers();

  // Registers this instance as the process-wide render factory through its
  // own engine (null: none); false when that fails.
  bool RegisterRenderFactory(tavix::media::IExternalVideoRenderFactory* factory);

  // The view handles of the local preview and of all remote video.
  static void* LocalView() { return reinterpret_cast<void*>(static_cast<intptr_t>(-1)); }
  static void* RemoteView() { return reinterpret_cast<void*>(static_cast<intptr_t>(-2)); }

 private:
  void MuteRemotePeers(bool mute);
  pp::Var HandleCommand(const std::string& command, const pp::VarDictionary& request, bool* ok);

  tavix::util::AutoPtr<tavix::rtc::IRtcEngine> engine_;
  std::mutex renderer_lock_;  // the renderer is handed out on render threads
  std::shared_ptr<VideoRenderer> renderer_;
  std::unique_ptr<DeviceManager> device_manager_;
  std::mutex users_lock_;
  std::list<unsigned int> remote_users_;
  // Under users_lock_: the remote users whose first picture was decoded, the
  // latest last, and the one the remote area is bound to (0: none). All
  // remote video shares one area: when its user leaves, it goes to another.
  std::list<unsigned int> decoded_users_;
  unsigned int area_uid_ = 0;
  // Under users_lock_: steady ms each decoded user's video was last seen
  // flowing (its first picture, statistics with frames). A user newly
  // decoded takes the area only from one whose video stood still this long.
  std::map<unsigned int, int64_t> video_seen_ms_;
  static constexpr int64_t kAreaStillMs = 6000;
  static int64_t SteadyMs();
  bool AreaVideoFlows() const;
  // The "uid" attribute: the user this embed joins as (0: the service picks).
  uint32_t join_uid_ = 0;
  // Set when destruction starts: callbacks then make no engine calls.
  std::atomic<bool> destroying_{false};
};

}  // namespace quenlow
