// The media engine's side of the call's bridge: it holds the chat engine,
// binds its audio and video engines, chooses the media-engine mode, carries
// packets between the media engine's threads and the call's engine thread,
// and turns the media engine's events and statistics into the call's. It
// reaches the call only through IBridgeHost, so that the call layer's
// bridge object (and tests) give it the engine thread, the parameter store
// and the notifier.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "chat_engine/bridge/packet_conversion.h"
#include "chat_engine/bridge/video_stats.h"
#include "chat_engine/include/chat_engine.h"
#include "sdk/rtc/call_base/net_options.h"
#include "sdk/rtc/call_base/rtc_packet.h"

namespace tavix {
namespace rtc {
namespace che {

class IBridgeHost {
 public:
  using JitterStatistics = media::IJitterStatistics::JitterStatistics;

  // Any thread.
  virtual bool connected() const = 0;
  virtual int64_t nowMs() const = 0;
  // Milliseconds of the wall clock, for the audio reports.
  virtual int64_t wallClockMs() const;
  // Queues |task| for the engine thread; false when the queue is full.
  virtual bool post(std::function<void()> task) = 0;

  // Engine thread.
  virtual int channelProfile() const = 0;
  virtual int clientRole() const = 0;
  virtual int peerCount() const = 0;
  virtual bool videoEnabled() const = 0;
  // Writes a JSON object of "che." values through the parameter store.
  virtual int applyParameters(const std::string& json) = 0;
  virtual void sendAudio(audio_packet_t& packet) = 0;
  virtual void sendVideo(video_packet_t& packet) = 0;
  // A packed back-channel message (a PVideoRtcp) for the call to send: to
  // the other users as a broadcast, or to the media server.
  virtual void sendVideoRtcp(std::string&& packed, bool toServer) {
    (void)packed;
    (void)toServer;
  }
  virtual void onEvent(int code) = 0;
  virtual void onError(int code) = 0;
  virtual void onWarning(int code) = 0;
  virtual void onFirstLocalAudioFrame(int elapsedMs) = 0;
  virtual void onAudioDeviceStateChange(const std::string& id, int type, int state) = 0;
  virtual void onAudioVolumeIndication(const media::IJitterStatistics::SpeakerInfo* list, int count,
                                       int totalVolume) = 0;
  // One period's video statistics, converted (engine thread).
  virtual void onVideoStats(VideoStatsBundle& bundle) { (void)bundle; }
  // The media engine's first frames and size changes (engine thread): a
  // first frame drawn (|local|, or a remote user's), a remote user's first
  // frame decoded, a user's picture size.
  virtual void onFirstVideoFrame(bool local, unsigned uid, int width, int height, int elapsedMs) {
    (void)local, (void)uid, (void)width, (void)height, (void)elapsedMs;
  }
  virtual void onRemoteFirstVideoDecoded(unsigned uid, int width, int height) {
    (void)uid, (void)width, (void)height;
  }
  virtual void onVideoSizeChanged(unsigned uid, int width, int height, int rotation) {
    (void)uid, (void)width, (void)height, (void)rotation;
  }
  // Whether the call's peer manager knows |uid| (engine thread).
  virtual bool knowsPeer(unsigned uid) const {
    (void)uid;
    return true;
  }
  // When the call's join started, on nowMs()'s clock.
  virtual int64_t joinStartMs() const { return nowMs(); }
  // The call's video settings the media engine follows.
  virtual bool videoPreview() const { return false; }
  virtual bool localVideoCapture() const { return true; }
  virtual std::string videoCodecName() const { return std::string(); }
  virtual bool webH264Interop() const { return false; }
  // The call context is in a call (its call mode 1).
  virtual bool inCall() const { return connected(); }
  // The video profile's width, height, frame rate and kbit/s; false while
  // the call has none.
  virtual bool videoProfileOptions(VideoNetOptions& options) {
    (void)options;
    return false;
  }
  // The call's audio settings for a new media call; |codec| keeps the
  // codec name |options| points to (null for none).
  virtual void audioOptions(AudioNetOptions& options, std::string& codec) {
    (void)options;
    (void)codec;
  }
  // Writes a counter of the call reporter when its list is that long.
  virtual void setReporterCounter(size_t index, uint32_t value) {
    (void)index;
    (void)value;
  }
  // The call's audio report of a remote user (engine thread).
  virtual void onAudioReport(uint32_t uid, const JitterStatistics& stats, uint64_t reportMs) {
    (void)uid;
    (void)stats;
    (void)reportMs;
  }

 protected:
  virtual ~IBridgeHost() {}
};

class BridgeCore : public media::IAudioTransport,
                   public media::IVideoListener,
                   public media::IJitterStatistics,
                   public media::IChatEngineObserver {
 public:
  // Engine-thread tasks waiting at most; one more is dropped and counted.
  static constexpr int kQueueCapacity = 1000;
  // The most speakers one report carries.
  static constexpr int kMaxSpeakers = 128;

  // Takes |chat| (released at destruction); it may be null.
  BridgeCore(IBridgeHost& host, media::IChatEngine* chat);
  ~BridgeCore() override;
  BridgeCore(const BridgeCore&) = delete;
  BridgeCore& operator=(const BridgeCore&) = delete;

  // The chat engine's init with this object as observer, then the audio
  // engine bound: 0, -7 without a chat engine, -1 when init fails.
  int initializeEngine();
  int initAudio();
  int initVideo();

  int startCall();
  int stopCall();
  bool isInCall() const;
  // A joined call: the media call starts unless it runs.
  void onJoinedChannel();
  // The preview on: every remote render stops, the local video goes on;
  // else the video stops. Then the media call.
  void onLeaveChannel();
  void onPeersChanged();

  // The mode of "che.engine_mode" for the call's profile and role; -1 for an
  // unknown profile.
  int determineMediaEngineMode() const;
  // Writes "che.engine_mode" when the mode changed (or |force|); -5 with
  // nothing written for an unknown profile.
  int onApplicationModeChanged(bool force);
  int appliedEngineMode() const { return appliedEngineMode_; }
  // "vp8" 0, "h264" 1, "evp" and "default" 6, "e264" 7; -2 for others.
  int setVideoCodec(const char* name);
  int currentVideoCodec() const { return currentVideoCodec_; }
  // "che.audio.codec.name": -7 without a chat engine, -2 for no name.
  int setAudioCodec(const char* name);

  // Video on and off (engine thread). enableVideo binds the video engine and
  // starts it when the call runs or the preview is on; disableVideo stops
  // capture and every render (event 1007 when something ran).
  int enableVideo();
  int disableVideo();
  int startVideo();
  // Capture and local render: -1501 (error 1501) without the right to use
  // the camera, another capture failure error 1003 with its result.
  int startLocalVideo();
  int startRemoteVideo(unsigned uid);
  // uid 0 stops every remote render.
  int stopRemoteVideo(unsigned uid);

  // Settings from the call's tactics and profile.
  int setAudioNetOptions(const AudioNetOptions& options);
  int setVideoNetOptions(const VideoNetOptions& options);
  int applyVideoProfile();
  // The call's audio settings into the audio engine, after each call start.
  int setupAudioOptions();
  // A type above 2 is -2 with the video engine untouched.
  int requestSwitchVideoStream(unsigned uid, int type);
  // The send gaps since the last collection (reset by reading them).
  int takeMaxAudioSendGapMs() { return maxAudioGap_.exchange(0); }
  int takeMaxVideoSendGapMs() { return maxVideoGap_.exchange(0); }

  // Received packets (engine thread, the call manager's filter).
  int onFilterAudioPacket(audio_packet_t& packet);
  // The engine thread's part (a version-0 sender's custom VP8 switches the
  // encoder to it once its stream has shown itself, bit 1 of the flags
  // cleared), then the intake.
  int onFilterVideoPacket(video_packet_t& packet);
  void prepareReceivedVideo(video_packet_t& packet);
  // The media engine's intake of a prepared packet (a worker's, with
  // encryption on).
  void deliverVideoPacket(const video_packet_t& packet);

  // IAudioTransport (capture thread).
  int sendAudioPacket(const unsigned char* data, unsigned short length, int payloadType, int flag,
                      unsigned timestamp, unsigned short sequence) override;

  // IVideoListener (encode, decode and render threads).
  int sendVideoPacket(const PacketInfo& info) override;
  int sendVideoRtcpPacket(unsigned uid, const uint8_t* data, uint16_t length, bool toServer) override;
  void onRemoteFirstFrameDrawed(int, unsigned uid, int width, int height) override;
  void onLocalFirstFrameDrawed(int width, int height) override;
  void onRemoteFirstFrameDecoded(unsigned uid, int width, int height) override;
  void onRemoteVideoInterrupted(unsigned uid, int ms) override;
  // Converts the period's records here and hands a copy to the engine
  // thread; nothing while not connected.
  void onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remotes, int count) override;
  void switchVideoStream(unsigned, VideoStreamType) override {}
  void onBandWidthLevelChanged(int) override {}
  void onVideoViewSizeChanged(int, int, int) override {}
  void onEncodeVideoSEI(char**, int*) override {}
  void onVideoSizeChanged(unsigned uid, int width, int height, int rotation) override;

  // IJitterStatistics.
  int GetJitterStatistics(int uid, JitterStatistics* stats) override;
  int GetRecapStatistics(unsigned char* buffer, int length) override;
  int GetJitterStatisticsByPkt(int uid, long long* value, unsigned short* count) override;
  int GetSpeakersReport(SpeakerInfo* list, int count, int totalVolume) override;

  // IChatEngineObserver.
  void OnChatEngineEvent(int code) override;
  void OnChatEngineError(int code) override;
  void OnChatEngineWarning(int code) override;
  void OnChatEngineStatus(int) override {}
  void OnAudioDeviceStateChange(const char* id, int type, int state) override;
  void OnVideoDeviceStateChange(const char*, int, int) override {}

  // The audio report's delay fields of a jitter record: j5 - j4 (0 when j4
  // is absent or j5 is below it) and the delay sum, which stops at 65535.
  static uint32_t ReportSpan(const JitterStatistics& stats);
  static uint16_t ReportDelay(uint32_t peerDelay, const JitterStatistics& stats, uint16_t callDelay);

  // The chat engine's answer to a "che." question as JSON text: 0, -7
  // without a chat engine, else the chat engine's code.
  int getParameter(const char* key, const char* args, std::string& text);
  // The chat engine's event words: 0, or -7 without a chat engine.
  int getEngineEvents(media::ChatEngineEventData& events) {
    return chat_ != nullptr ? chat_->getEngineEvents(events) : -7;
  }
  media::IVideoEngine* videoEngine() const { return video_; }

  // Counters of the send paths.
  int maxAudioSendGapMs() const { return maxAudioGap_.load(); }
  uint64_t droppedPackets() const { return dropped_.load(); }
  uint64_t refusedVideoPackets() const { return refusedVideo_.load(); }

 private:
  // Posts |task| with the bridge's liveness: a task that runs after the
  // bridge went does nothing.
  bool postAlive(std::function<void()> task);
  static int Gap(int64_t last, int64_t now);

  IBridgeHost& host_;
  media::IChatEngine* chat_;
  media::IAudioEngine* audio_ = nullptr;
  media::IVideoEngine* video_ = nullptr;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<int>> queued_ = std::make_shared<std::atomic<int>>(0);

  // Written on the capture and encode threads, read and reset on the engine
  // thread.
  std::atomic<int64_t> lastAudioSendMs_{0};
  std::atomic<int> maxAudioGap_{0};
  std::atomic<int64_t> lastVideoSendMs_{0};
  std::atomic<int> maxVideoGap_{0};
  std::atomic<uint16_t> highStreamSeq_{0};
  std::atomic<uint16_t> lowStreamSeq_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> refusedVideo_{0};
  std::atomic<bool> dropWarned_{false};

  bool firstAudioSent_ = false;
  // Between startCall and stopCall (engine thread); the number changes at
  // both, and a queued packet carries the one it was captured under.
  bool callLive_ = false;
  std::atomic<uint32_t> callNumber_{0};
  int64_t callStartMs_ = 0;
  int64_t localVideoStartMs_ = 0;
  bool soloBroadcaster_ = true;
  int appliedEngineMode_ = -1;
  int currentVideoCodec_ = 99;
  // A version-0 sender's custom VP8 run per uid and stream type (engine
  // thread): the last such packet's sequence and how many followed each
  // other up to it. One forged packet does not move the encoder; the
  // stream's own packets, numbered one after the other, do.
  struct OldVp8Run {
    uint16_t last = 0;
    int length = 0;
  };
  std::unordered_map<uint64_t, OldVp8Run> oldVp8Runs_;
};

}  // namespace che
}  // namespace rtc
}  // namespace tavix
