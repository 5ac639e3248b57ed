// The network observers of a call. An observer collects what the call
// already measures (listener statistics, the media engine's audio and video
// reports, the media-server link samples, the device's endpoint quality),
// counts the call's own media packets as a filter of the call manager,
// exchanges a short status record with the other users every 2000 ms,
// chooses audio tactics from the tactics table and, in the communication
// profile, opens and closes a second media-server link for audio. It tells
// the application each user's network quality.
//
// One implementation serves both observers; the broadcasting one (a
// broadcaster of a live channel) differs by its policy: it adapts the local
// frame rate to the uplink bandwidth and never applies an audio tactic nor
// opens the dual link. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/io_engine.h"
#include "sdk/protocol/commands.h"
#include "sdk/protocol/netob_messages.h"
#include "sdk/protocol/report_messages.h"
#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/call_base/net_options.h"
#include "sdk/rtc/call_base/signal_data.h"
#include "sdk/rtc/netob/media_link_qos.h"
#include "sdk/rtc/netob/tactics.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

class CallContext;
class CallManager;

namespace netob {

using protocol::netob::p_lastmile_audio_stat;
using protocol::netob::p_lastmile_ob;
using protocol::netob::p_lastmile_video_ob;
using protocol::netob::p_lastmile_video_stat;

// What an observer needs from the engine beyond the call.
struct ObserverEnvironment {
  std::string sdkVersion = "default";
  // The engine's network-quality notice: uid (0 local), up and down grades.
  std::function<void(uint32_t uid, int tx, int rx)> onNetworkStat;
};

enum class ObserverKind { kCommunication, kBroadcasting };

struct PacketInfo {
  uint32_t seq = 0;
  uint32_t length = 0;
  uint32_t ts = 0;
};

struct LastMileStatus {
  uint32_t listenerLoss = 0;
  uint32_t frameLoss = 0;
  uint32_t jitter = 0;
  uint32_t rtt = 0;
  uint32_t maxLoss = 0;
  uint32_t peerUpLoss = 0;
  uint32_t peerDownLoss = 0;
};

struct frameRecvInfo {
  uint32_t frameId = 0;
  uint32_t packets = 0;
  uint64_t lastPacketMs = 0;
  bool complete = false;
  uint64_t bitmap = 0;
};

struct VideoRecvStat {
  static constexpr uint64_t kOldFrameMs = 12000;
  // Frames tracked at once per user; a sender's frame numbers are outside
  // input, and 12 s of them could otherwise grow the table without bound.
  static constexpr size_t kMaxFrames = 4096;
  uint32_t listenerLoss = 0;
  uint32_t secondLoss = 0;
  uint32_t receivedBitrate = 0;
  uint32_t receivedFrameRate = 0;
  uint32_t packetRate = 0;
  uint32_t delay = 0;
  uint32_t qp = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t lastPacketMs = 0;
  uint32_t decoded = 0;
  uint32_t decodeFailed = 0;
  uint32_t rendered = 0;
  uint32_t streamType = 0;
  uint32_t bytes = 0;
  uint32_t highestFrame = 0;
  uint32_t firstFrame = 0;
  uint32_t highestSeq = 0;
  uint32_t firstSeq = 0;
  bool seenPacket = false;  // the interval's first packet set the first values
  std::map<uint32_t, frameRecvInfo> frames;

  uint32_t getCompleteCount() const;
  void removeCompleteFrames();
  void removeOldFrames(uint64_t now);
  void clearCounters();
};

// Serial-number arithmetic of the wrapping packet fields.
uint32_t serialDiff16(uint32_t newer, uint32_t older);
uint32_t serialDiff24(uint32_t newer, uint32_t older);
uint32_t serialMax16(uint32_t a, uint32_t b);
uint32_t serialMax24(uint32_t a, uint32_t b);
// Copies of a status record for c = peer downlink + local uplink loss.
int statusCopies(int32_t c);
// The communication grades: 0..10 → 1 ... 51..100 → 5, no value → 0.
int communicationGrade(int64_t loss);
// The broadcasting grades: 0..5 → 1 ... 21 and more → 5, negative → 0.
int broadcastingGrade(int64_t loss);

class NetObserverBase : public INetObserver, public sigslot::has_slots<> {
 public:
  static constexpr uint64_t kStatusIntervalMs = 2000;
  static constexpr size_t kMaxUsers = 128;
  static constexpr uint32_t kMaxPlayoutDelayMs = 10000;

  NetObserverBase(ObserverKind kind, CallManager& manager, ObserverEnvironment env);
  ~NetObserverBase() override;
  NetObserverBase(const NetObserverBase&) = delete;
  NetObserverBase& operator=(const NetObserverBase&) = delete;

  // INetObserver.
  int onFilterAudioPacket(audio_packet_t& p) override;
  int onFilterVideoPacket(video_packet_t& p) override;
  void release() override { delete this; }
  void onRecvPeerState(uint32_t, const PeerState&) override {}
  void onRecvNetObPayload(uint32_t uid, const std::string& payload) override;
  void onCallStat() override;

  // The status cycle (the timer's work).
  void onTimer();
  void sendAudioStatusToPeer();
  void sendVideoStatusToPeer();

  // Tactics.
  bool getLastMileTactics(uint32_t lossRate, LastMileTactics& tactics) const;
  void onAudioStratelyData(const p_lastmile_ob& ob);
  void handleAudioLastMileTactics(uint32_t lossRate, LastMileTactics key);
  // True when the tactic in force came from the audio rows while video is
  // now sent or received, or from the video rows while neither is.
  bool tacticFromOtherMode() const;
  uint32_t codecCode(const std::string& codec) const { return tactics_.codecCode(codec); }

  // Link quality.
  uint32_t getLocalUpLinkLostRate() const;
  uint32_t getLocalDownLinkLostRate() const;
  int getLocalUpLinkQos() const;
  int getLocalDownLinkQos() const;
  uint32_t getLocalUpLinkRTT() const;
  uint32_t getLocalDownLinkRTT() const { return getLocalUpLinkRTT(); }
  uint32_t getPeerUpLinkLostRate(uint32_t uid) const;
  uint32_t getPeerDownLinkLostRate(uint32_t uid) const;
  int grade(int64_t loss) const;

  // Dual audio link.
  void setDualAudioLinkTactics(int linkId, BasicMediaLinkQos* record);
  bool isNeedOpenDualAudioLink();
  bool openDualAudioLink();
  bool isNeedCloseAudioLink(int linkId);
  bool closeDualAudioLinkExpt(int linkId);
  bool isDualAudioLink() const { return dualLinkOpen_; }
  bool isSupportDualAudioLink() const { return tactics_.allowDualLink; }

  // Video ladder (broadcasting).
  bool handleVideoLastMileTactics();
  int getQosUpLink() const;
  int getQosDownLink() const;

  // For tests and the application's view.
  const TacticsTable& tactics() const { return tactics_; }
  const LastMileTactics& currentTactic() const { return current_; }
  uint64_t holdUntil() const { return holdUntil_; }
  bool isPoorDevice() const { return localPoor_; }
  bool isPeerPoorDevice() const { return peerPoor_; }
  const std::map<uint32_t, LastMileStatus>& peerStatus() const { return peerStatus_; }
  const std::map<uint32_t, VideoRecvStat>& videoRecv() const { return videoRecv_; }
  const std::map<int, std::unique_ptr<BasicMediaLinkQos>>& links() const { return links_; }
  const BasicMediaLinkQos& videoLink() const { return *videoLink_; }
  uint32_t droppedForeignRecords() const { return droppedForeign_; }
  // The loss rate of the latest peer record that reached a choice, and how
  // many did.
  uint32_t lastChoiceLoss() const { return lastChoiceLoss_; }
  uint32_t choiceCount() const { return choiceCount_; }
  size_t packetTableEntries() const { return sentAudio_.size() + sentVideo_.size() + recvAudio_.size() + recvVideo_.size(); }
  uint32_t videoLevel() const { return videoLevel_; }
  int resolutionMode() const { return mode_; }
  bool needHandle() const { return needHandle_; }

 protected:
  bool broadcasting() const { return kind_ == ObserverKind::kBroadcasting; }

 private:
  struct VideoSend {
    uint32_t bwe = 0, lost = 0, kbps = 0, fps = 0, rtt = 0, qp = 0, fec = 0, width = 0, height = 0;
    uint32_t bytes = 0, lastFrame = 0, lastSeq = 0, firstFrame = 0, firstSeq = 0;
    bool seen = false;
  };
  struct Rung {
    uint32_t threshold, level, holdMs, fps;
  };

  void onAudioListenerStat(unsigned uid, const protocol::simple_receive_stat_data& stat);
  void onVideoListenerStat(unsigned uid, const protocol::simple_receive_stat_data& stat);
  void onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2&);
  void onVideoStat(const protocol::PVideoStats& stats);
  void onVosQosStat(int linkId, const signal::VosQosData& data);
  void onSpeakerStat(int, const protocol::PSpeakerReport&) {}
  void onEndpointQuality(const signal::EndpointQualityData& data);
  void onWebSdkPeerJoined(unsigned uid);
  void onJoinChannel(const protocol::CmdJoinChannel& cmd);
  void onPeerOffline(unsigned uid, int reason);

  void onSendAudioPacket(const audio_packet_t& p);
  void onRecvAudioPacket(const audio_packet_t& p);
  void onSendVideoPacket(const video_packet_t& p);
  void onRecvVideoPacket(const video_packet_t& p);

  LastMileStatus* statusEntry(uint32_t uid, bool create);
  VideoRecvStat* videoEntry(uint32_t uid, bool create);
  void takeLocalVideo(const protocol::PLocalVideoStat& local, bool withFec);
  void takeRemoteVideo(const protocol::PVideoStats& stats);
  size_t peerCount() const;
  uint32_t localLoss(bool up) const;
  uint32_t peerLoss(uint32_t uid, bool up) const;
  size_t onlineLinks(int* onlyId) const;
  void sendCopies(const commons::packet& record, int copies);
  std::string packRecord(const commons::packet& record) const;
  int copyCount() const;
  bool runLadder(const Rung* rungs, size_t count, uint32_t gate1, uint32_t gate2, const Rung* fallback,
                 bool keepLevelOnFallback);
  void applyLadderRung(const Rung& rung);
  void sendVideoOptions(const VideoNetOptions& options);
  ICallReporter* reporter() const;
  void report2(std::string text);
  std::string joinText() const;
  std::unique_ptr<BasicMediaLinkQos> makeLinkQos() const;

  const ObserverKind kind_;
  CallManager& manager_;
  CallContext& call_;
  ObserverEnvironment env_;
  TacticsTable tactics_;
  LastMileTactics current_;
  uint64_t holdUntil_ = 0;

  std::map<uint16_t, PacketInfo> sentAudio_, sentVideo_;
  std::map<uint32_t, std::vector<PacketInfo>> recvAudio_, recvVideo_;
  std::vector<uint32_t> sentFrameRates_;
  std::map<int, std::unique_ptr<BasicMediaLinkQos>> links_;
  std::unique_ptr<BasicMediaLinkQos> videoLink_;
  std::unique_ptr<commons::timer_base> timer_;

  uint32_t latestListenerLoss_ = 0, latestFrameLoss_ = 0, latestJitter_ = 0, latestRtt_ = 0, latestMaxLoss_ = 0;
  VideoSend video_;
  std::map<uint32_t, LastMileStatus> peerStatus_;
  std::map<uint32_t, VideoRecvStat> videoRecv_;
  bool warnedStatusFull_ = false, warnedVideoFull_ = false;
  std::string appId_;
  uint32_t cpu_ = 0;
  uint32_t audioSent_ = 0, audioRecv_ = 0;
  int profile_ = 0;
  uint32_t audioSeq_ = 0, videoSeq_ = 0;
  uint64_t lastAudioRecvMs_ = 0, lastVideoRecvMs_ = 0;
  bool dualLinkOpen_ = false;
  bool localVideoActive_ = false;
  bool videoStatSeen_ = false;
  bool videoStatSinceCycle_ = false;  // a video report came since the last status cycle
  bool webClient_ = false;
  bool localPoor_ = false;
  bool peerPoor_ = false;
  uint32_t droppedForeign_ = 0;
  uint32_t lastChoiceLoss_ = 0;
  uint32_t choiceCount_ = 0;
  // What asked for the next choice, told with the rows it lands on.
  std::string choiceReason_;

  // Broadcasting only.
  VideoNetOptions profileOptions_;
  bool needHandle_ = false;
  int mode_ = 0;
  uint32_t videoLevel_ = 0;
  uint64_t videoHoldUntil_ = 0;
  uint32_t lastBwe_ = 0;
  uint32_t maxBitrate_ = 600;
  uint32_t lastLadderFps_ = 0;  // the frame rate last sent (at join or by the ladder)
};

namespace communication {
using netob::LastMileTactics;
using netob::p_lastmile_audio_stat;
using netob::p_lastmile_ob;
using netob::p_lastmile_video_ob;
using netob::p_lastmile_video_stat;
class NetObserver : public NetObserverBase {
 public:
  NetObserver(CallManager& manager, ObserverEnvironment env = {})
      : NetObserverBase(ObserverKind::kCommunication, manager, std::move(env)) {}
};
}  // namespace communication

namespace broadcasting {
using netob::LastMileTactics;
using netob::p_lastmile_audio_stat;
using netob::p_lastmile_ob;
using netob::p_lastmile_video_ob;
using netob::p_lastmile_video_stat;
class NetObserver : public NetObserverBase {
 public:
  NetObserver(CallManager& manager, ObserverEnvironment env = {})
      : NetObserverBase(ObserverKind::kBroadcasting, manager, std::move(env)) {}
};
}  // namespace broadcasting

}  // namespace netob
}  // namespace rtc
}  // namespace tavix
