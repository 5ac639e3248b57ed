// The call's media-engine bridge: the call layer's MediaEngine over
// BridgeCore. It gives the core the call's engine thread, parameter store and
// notifier, follows the call's signals (join, leave, peers), runs the call's
// two-second media statistics tick and, while media-packet encryption is on,
// hands received packets to the media engine on the workers "RtcAudioThread"
// and "RtcVideoThread" rather than on the engine thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "chat_engine/bridge/bridge_core.h"
#include "sdk/commons/task_queue.h"
#include "sdk/commons/io_engine.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call_base/media_engine.h"
#include "sdk/rtc/engine/config_engine.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {
class CallStat;

namespace che {

class CallBridge : public MediaEngine,
                   public MediaEngineEvents,
                   public IBridgeHost,
                   public sigslot::has_slots<> {
 public:
  // The period of the media statistics tick.
  static constexpr uint64_t kStatsPeriodMs = 2000;

  // Takes |chat| (may be null: the call then runs without media). Made and
  // used on the engine thread.
  CallBridge(CallContext& call, media::IChatEngine* chat);
  ~CallBridge() override;
  CallBridge(const CallBridge&) = delete;
  CallBridge& operator=(const CallBridge&) = delete;

  BridgeCore& core() { return *core_; }
  // Whether the receive workers run (encryption on, between join and leave).
  bool hasWorkers() const { return audioTask_ != nullptr; }
  int statsTicks() const { return statsTicks_; }

  // MediaEngine (engine thread).
  int onFilterAudioPacket(audio_packet_t& p) override;
  int onFilterVideoPacket(video_packet_t& p) override;
  void onRecvVideoRtcpPacket(unsigned uid, std::string& data, bool fromServer) override;
  void startVideoRenderer(unsigned uid) override;
  int setAudioNetOptions(const AudioNetOptions& options) override { return core_->setAudioNetOptions(options); }
  int setVideoNetOptions(const VideoNetOptions& options) override { return core_->setVideoNetOptions(options); }
  void onRequestPeerKeyFrame(unsigned uid) override;
  int getSendTargetBitrate(unsigned& bitrate) const override;
  int requestSwitchVideoStream(unsigned uid, video_packet_t::VIDEO_STREAM_TYPE type) override;
  int setVideoMinimumPlayout(unsigned uid, int delayMs) override;
  void setActualSendBitrate(int first, int second) override;
  void onApplicationModeChanged(bool force) override { core_->onApplicationModeChanged(force); }
  int applyVideoProfile() override { return core_->applyVideoProfile(); }
  void notifyPeerNetworkType(unsigned uid, int networkType) override;

  // MediaEngineEvents.
  int getEngineEvents(uint32_t (&words)[33]) override;

  // IBridgeHost.
  bool connected() const override { return connected_.load(); }
  int64_t nowMs() const override;
  bool post(std::function<void()> task) override;
  int channelProfile() const override { return call_.params().channelProfile.value(); }
  int clientRole() const override { return call_.clientRole(); }
  int peerCount() const override;
  bool videoEnabled() const override { return call_.params().videoEnabled.value(); }
  int applyParameters(const std::string& json) override { return call_.host().applyParameters(json) ? 0 : -1; }
  void sendAudio(audio_packet_t& packet) override;
  void sendVideo(video_packet_t& packet) override;
  void sendVideoRtcp(std::string&& packed, bool toServer) override;
  void onEvent(int code) override { call_.host().notifier().onMediaEvent(code); }
  void onError(int code) override { call_.host().notifier().onError(code); }
  void onWarning(int code) override { call_.host().notifier().onWarning(code); }
  void onFirstLocalAudioFrame(int elapsedMs) override { call_.host().notifier().onFirstLocalAudioFrame(elapsedMs); }
  void onFirstVideoFrame(bool local, unsigned uid, int width, int height, int elapsedMs) override;
  void onRemoteFirstVideoDecoded(unsigned uid, int width, int height) override;
  void onVideoSizeChanged(unsigned uid, int width, int height, int rotation) override {
    call_.host().notifier().onVideoSizeChanged(uid, width, height, rotation);
  }
  bool knowsPeer(unsigned uid) const override;
  int64_t joinStartMs() const override { return static_cast<int64_t>(call_.joinTime()); }
  void onAudioDeviceStateChange(const std::string& id, int type, int state) override;
  void onAudioVolumeIndication(const media::IJitterStatistics::SpeakerInfo* list, int count,
                               int totalVolume) override;
  // Users the peer manager no longer knows are dropped, then the call's
  // videoStat signal carries the message.
  void onVideoStats(VideoStatsBundle& bundle) override;
  bool videoPreview() const override { return call_.params().videoPreview.value(); }
  bool localVideoCapture() const override { return call_.params().videoCapture.value(); }
  std::string videoCodecName() const override { return call_.params().videoCodec.value(); }
  bool webH264Interop() const override { return call_.params().webH264Interop.value(); }
  bool inCall() const override { return call_.callMode() == Config::CALL_MODE_CALL; }
  bool videoProfileOptions(VideoNetOptions& options) override { return call_.getVideoProfileOptions(options); }
  void setReporterCounter(size_t index, uint32_t value) override;
  void audioOptions(AudioNetOptions& options, std::string& codec) override;
  // The remote user's audio report as the call's audioStat signal, and its
  // counts into the call statistics.
  void onAudioReport(uint32_t uid, const JitterStatistics& stats, uint64_t reportMs) override;

 private:
  // Call signals (engine thread).
  void onJoinedChannel(int linkId);
  void onLeaveChannel();
  void onPeersChanged(unsigned uid, int value);
  void onTimer();
  void onEnableVideo(bool on);
  // The send gaps into the reporter's counters 24 and 25.
  void onCollectInboundPerfCounters(commons::perf_counter_data& counters);
  // The receive workers' queues.
  void onCollectOutboundPerfCounters(commons::perf_counter_data& counters);

  // The call's statistics, when the call has a call manager.
  CallStat* callStat();

  void startWorkers();
  // Joins both workers: no task of theirs runs once this returns.
  void stopWorkers();

  // The store's handler of the "che." keys that no key object answers: a
  // read is the chat engine's question (device lists, counts, names, the
  // current devices); a write is not its to take, so the store keeps it.
  class ParameterReader : public IRtcParameter {
   public:
    explicit ParameterReader(BridgeCore& core) : core_(core) {}
    int onSetParameter(const std::string&, cJSON* const&) override { return -4; }
    int onGetParameter(const std::string& key, const char* arguments,
                       commons::cjson::JsonWrapper& answer) override;

   private:
    BridgeCore& core_;
  };

  CallContext& call_;
  std::unique_ptr<BridgeCore> core_;
  std::unique_ptr<ParameterReader> reader_;
  std::atomic<bool> connected_{false};
  std::unique_ptr<commons::async_task> audioTask_;
  std::unique_ptr<commons::async_task> videoTask_;
  std::unique_ptr<commons::timer_base> statsTimer_;
  int statsTicks_ = 0;
  // Worker tasks still waiting when the bridge goes find it gone.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace che
}  // namespace rtc
}  // namespace tavix
