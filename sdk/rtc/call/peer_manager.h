// The call's registry of remote users and the first receive filter of every
// received packet. A user comes online with its first acceptable packet and
// goes offline on a quit, on becoming an audience member, or when nothing was
// heard from it for the peer offline period. Online users have a Peer; users
// that went offline, and users the application addressed before they were
// seen, have a remembered state that is applied when they come (back). The
// manager applies the application's per-user mute requests and stream
// choices, reacts to client-role changes, runs the per-user timers and
// answers the per-user questions of the other components. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sdk/commons/io_engine.h"
#include "sdk/commons/json_wrapper.h"
#include "sdk/protocol/commands.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/call/call_params.h"
#include "sdk/rtc/call/heap_return.h"
#include "sdk/rtc/call/peer.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

class CallContext;

// The remembered state of a user that is not online.
struct PeerState {
  int8_t expectedVideoStreamType = -1;
  uint64_t offlineTime = 0;  // steady ms; 0: made by an application request
  uint64_t flags = 0;
};

// Reads {"uid": <user id>, "mute": true|false}; false unless "mute" is a
// boolean and "uid" is present and not 0.
bool getJsonObjectValues(const commons::cjson::JsonWrapper& object, uint32_t& uid, bool& mute);

class PeerManager : public IPeerManager, public sigslot::has_slots<>, public CallParamOwner {
 public:
  static constexpr uint64_t kSlowTimerMs = 1000;
  static constexpr uint64_t kQuickTimerMs = 50;
  static constexpr uint64_t kFullSweepMs = 60000;
  static constexpr uint64_t kTooQuickMs = 1000;
  static constexpr size_t kMaxPeers = 128;
  static constexpr size_t kMaxStates = 1024;
  static constexpr size_t kMaxWarnedUids = 4096;

  enum OfflineReason { kReasonQuit = 0, kReasonDropped = 1, kReasonAudience = 2 };

  explicit PeerManager(CallContext& call);
  ~PeerManager() override;
  PeerManager(const PeerManager&) = delete;
  PeerManager& operator=(const PeerManager&) = delete;

  // The call's peer manager when it is this kind; null otherwise.
  static PeerManager* from(CallContext& call);

  // Receive filters.
  int onFilterAudioPacket(audio_packet_t& p) override;
  int onFilterVideoPacket(video_packet_t& p) override;
  int onFilterBroadcastPacket(broadcast_packet_t& p) override;
  int onFilterDataStreamPacket(data_stream_packet_t& p) override;
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& p) override;

  // IPeerManager.
  size_t peerCount() const override { return peers_.size(); }
  bool hasPeer(uint32_t uid) const override { return peers_.count(uid) != 0; }
  bool expectedStreamType(uint32_t uid, int& type) const override;
  std::unordered_map<uint32_t, unsigned> subscriptions() const override;
  std::vector<protocol::PPeerState_v2> getAllPeerStates() const override;
  void setPeerRemoteMuteAudioState(uint32_t uid, bool muted) override;
  void setPeerRemoteMuteVideoState(uint32_t uid, bool muted) override;
  void setPeerQuit(uint32_t uid, int reason) override;
  void updatePeerHeartbeat(uint32_t uid) override;
  void updatePeerState(uint32_t uid, uint32_t state) override;

  Peer* findPeer(uint32_t uid);
  bool setPeerDelay(uint32_t uid, uint16_t delay);
  bool getPeerDelay(uint32_t uid, uint16_t& delay) const override;
  void onVosRttUpdated(int rtt);
  void syncStreamMessage(const protocol::PStreamMessageSync& sync);
  bool getAudioResendList(const rtc_packet_t& p, uint16_t lastSeq, std::set<uint16_t>& missing);
  void updateVideoStats(const protocol::PRemoteVideoStat& stat);
  uint32_t getVideoReceivedBytes(uint32_t uid) const;
  // 255 for none.
  bool getPeerExpectedVideoStreamType(uint32_t uid, int& type) const;
  bool getPeerActualVideoStreamType(uint32_t uid, int& type) const;
  bool getPeerLastRxVideoSource(uint32_t uid, bool& source) const;
  bool getAllPeerStates(std::vector<protocol::PPeerState_v2>& out) const;
  bool getAllPeerStreamSubscriptions(std::unordered_map<uint32_t, uint32_t>& out) const;
  bool getPeerLocalMuteAudioState(uint32_t uid, bool& muted) const {
    return flagOf(uid, Peer::kLocalAudioMute, muted);
  }
  bool getPeerLocalMuteVideoState(uint32_t uid, bool& muted) const {
    return flagOf(uid, Peer::kLocalVideoMute, muted);
  }
  bool getPeerRemoteMuteAudioState(uint32_t uid, bool& muted) const {
    return flagOf(uid, Peer::kRemoteAudioMute, muted);
  }
  bool getPeerRemoteMuteVideoState(uint32_t uid, bool& muted) const {
    return flagOf(uid, Peer::kRemoteVideoMute, muted);
  }
  bool setPeerLocalMuteAudioState(uint32_t uid, bool muted);
  bool setPeerLocalMuteVideoState(uint32_t uid, bool muted);
  bool getPeerLostRate(uint32_t uid, uint16_t& lost) const;
  bool getPeerState(uint32_t uid, uint16_t& state) const;
  bool getPeerStreamSubscriptions(uint32_t uid, uint32_t& bits) const;
  uint32_t getRxLostRate() const;
  // Steady ms of the last received video packet; 0 before the first.
  uint64_t lastVideoTime() const { return lastVideoTime_; }

  // The remembered state of |uid|, or null.
  const PeerState* rememberedState(uint32_t uid) const;
  size_t rememberedCount() const { return states_.size(); }
  // Received packets dropped for naming this call's own uid.
  uint64_t ownUidPackets() const { return ownUidPackets_; }
  bool timersRunning() const { return slowTimer_ != nullptr && quickTimer_ != nullptr; }
  // What users going offline freed goes back to the system once they have
  // settled (heap_return.h); the slow timer runs the pass.
  const HeapReturn& heapReturn() const { return heapReturn_; }

  void onTimer();
  void onQuickTimer();

 private:
  class PeerStreamSubscriptionUpdater;

  // True for packets that name no user (uid 0) or this call's own uid (counted).
  bool refusesSender(uint32_t uid);
  template <class Packet, class Filter>
  int filterOrCreate(Packet& p, Filter&& filter);
  Peer* createPeer(uint32_t uid);
  bool doSetPeerOnline(uint32_t uid, Peer* peer);
  void doSetPeerOffline(uint32_t uid, int reason);
  PeerState& stateFor(uint32_t uid);
  void onListenerStat(uint64_t now);
  std::vector<uint32_t> uids() const;
  const Peer* lookup(uint32_t uid) const;
  bool flagOf(uint32_t uid, uint64_t bit, bool& value) const;
  int filterVideo(Peer* peer, uint32_t uid, video_packet_t& p);

  void onJoinedChannel(int linkId);
  void onSwitchVideoStream(unsigned uid, int streamType);
  void onClientRoleChanged(int oldRole, int newRole);
  void onMutePeerAudio(const PeerMuteValue& value);
  void onMutePeerVideo(const PeerMuteValue& value);
  void onMuteAllPeersVideo(bool muted);
  void onPeerMuteAudio(uint32_t uid, bool muted);
  void onPeerMuteVideo(uint32_t uid, bool muted);
  void onPeerEnableVideo(uint32_t uid, bool enabled);

  CallContext& call_;
  std::unique_ptr<commons::timer_base> slowTimer_;
  std::unique_ptr<commons::timer_base> quickTimer_;
  std::unordered_map<uint32_t, std::unique_ptr<Peer>> peers_;
  std::unordered_map<uint32_t, PeerState> states_;
  uint32_t cacheUid_ = 0;
  Peer* cachePeer_ = nullptr;
  uint64_t lastHousekeeping_;
  uint64_t lastVideoTime_ = 0;
  std::unordered_set<uint32_t> limitWarned_;
  uint64_t ownUidPackets_ = 0;
  HeapReturn heapReturn_;
};

}  // namespace rtc
}  // namespace tavix
