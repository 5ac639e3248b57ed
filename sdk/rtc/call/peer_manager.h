// The call's registry of remote users and the first receive filter of every
// received packet. A user comes online with its first acceptable packet and
// goes offline on a quit, on becoming an audience member, or when nothing was
// heard from it for the peer offline period. Online users have a Peer; users
// that went offline, and users the application addressed before they were
// seen, have a remembered state that is applied when they come (back). The
// manager applies the application's per-user mute requests and stream
// choices, reacts to client-role changes, runs the per-user timers and
// answers the per-user questions of the other components. Engine thread only.
//
// Anybody in a channel can stamp packets with an id nobody holds, so a uid
// seen only in packets is not a user yet. The media server's pongs list the
// channel's other users (with their delays): once it has named anybody, a
// uid it has not named lately is no user, and its media waits (a few packets
// held, going on in order once the server names it: a user who just joined
// is named by the next pong, within 2 s). While the server names nobody (a
// direct path, a server that lists no one) a uid's first packet makes it a
// user. Either way a user is proven only once its stream shows itself (a run
// of kRunPackets, each numbered just after the one before and timed no
// earlier), and named too while the server names users: a name alone, which
// a forged pong can give as well, holds no place. When the table is full a
// proven newcomer takes the place of a user that never showed a stream, or
// else of one quiet for kQuietMs. The named list keeps the latest names: a
// new name pushes out the one given longest ago.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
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
  // A stream shows itself by this many packets, each following the one
  // before (at 20-120 ms a packet, 0.1-0.7 s of audio; a few of a video
  // frame's packets).
  static constexpr int kRunPackets = 6;
  static constexpr int kFollowPackets = 8;
  static constexpr uint64_t kNearMs = 500;
  // Uids whose packets wait, and what each holds: a few packets of each, and
  // no more than kMaxHeldTotal of all (a flood of uids each seen once churns
  // through the list's newest places, leaving a uid seen again its own).
  static constexpr size_t kMaxCandidates = 1024;
  static constexpr size_t kMaxHeld = 48;
  static constexpr size_t kMaxHeldTotal = 4096;
  // A name the server gave counts this long after its last pong naming it.
  static constexpr uint64_t kNamedMs = 10000;
  static constexpr size_t kMaxNamed = 4096;
  // A proven user heard of neither media nor anything else for this long
  // gives its place in a full table to a proven newcomer.
  static constexpr uint64_t kQuietMs = 2000;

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
  // Whether the server named |uid| in a recent pong.
  bool namedByServer(uint32_t uid) const;
  // Media packets of uids that were not users yet: held, and refused (their
  // uid never became a user, or it fell out of the waiting list).
  uint64_t heldPackets() const { return heldPackets_; }
  size_t candidateCount() const { return candidates_.size(); }
  size_t heldNow() const { return heldTotal_; }
  // Whether an online user's stream showed itself (named by the server too,
  // while it names users).
  bool provenPeer(uint32_t uid) const { return proven_.count(uid) != 0; }
  size_t namedCount() const { return named_.size(); }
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

  // Where a uid's audio and video stand in making a run.
  struct Run {
    bool have = false;
    uint32_t sequence = 0;
    uint32_t ts = 0;
    uint64_t at = 0;
    int length = 0;
  };
  struct RunTracker {
    Run audio;
    Run video[3];
    uint64_t lastSeen = 0;
    bool ran = false;  // a run of kRunPackets came, of any kind
    int longest() const;
  };
  struct Held {
    bool video = false;
    audio_packet_t audio;
    video_packet_t videoPacket;
  };
  struct Candidate {
    RunTracker runs;
    std::deque<Held> held;
    uint32_t seen = 0;  // packets
    uint64_t turn = 0;  // the number of the media packet it sent last, of all
  };
  // Notes a media packet in |runs|; true when it ends a run of kRunPackets.
  // |restarted|: the packet began the kind's run again.
  static bool noteRun(Run& run, uint32_t sequence, uint32_t ts, uint64_t at, bool audio, bool& restarted);
  template <class Packet>
  int filterMedia(Packet& p);
  bool makeRoom(uint32_t uid);
  void replayHeld(std::deque<Held>& held);
  Candidate& candidateFor(uint32_t uid);
  void dropCandidate(std::unordered_map<uint32_t, Candidate>::iterator it);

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
  std::unordered_map<uint32_t, Candidate> candidates_;
  // Online users whose stream has not shown itself yet (made by their first
  // packet while the server names nobody, or by a broadcast), with their runs.
  std::unordered_map<uint32_t, RunTracker> unproven_;
  std::unordered_set<uint32_t> proven_;
  // The names the server gave, the one given longest ago first: uid and the
  // steady ms of the last pong naming it.
  using NamedOrder = std::list<std::pair<uint32_t, uint64_t>>;
  NamedOrder namedOrder_;
  std::unordered_map<uint32_t, NamedOrder::iterator> named_;
  void noteNamed(uint32_t uid, uint64_t now);
  // Whether |uid| may be proven by its tracker's run.
  bool provenBy(uint32_t uid, const RunTracker& runs) const;
  bool serverNames_ = false;
  uint64_t heldPackets_ = 0;
  size_t heldTotal_ = 0;
  uint64_t mediaTurn_ = 0;
};

}  // namespace rtc
}  // namespace tavix
