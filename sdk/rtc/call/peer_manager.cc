/*
 * Keeps the table of remote users, decides which senders may enter it and hands packets to the
 * Peer they belong to. Media from an unknown uid is tracked as a candidate: its packets may be
 * held until the server names the uid or the table has room, and are replayed once it is a user. A
 * user who leaves has its flags and expected video type stored in states_, and they are put back
 * on its return. Signals run slots that may change the table, so a Peer pointer held across one
 * has to be looked up again.
 */
#include "sdk/rtc/call/peer_manager.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_manager.h"

namespace tavix {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;
using commons::steady_now_ms;

// True needs a boolean "mute" and a uid other than 0. A missing uid reads as 0 and fails too, by
// which time uid has been overwritten with 0 while mute is untouched.
bool getJsonObjectValues(const commons::cjson::JsonWrapper& object, uint32_t& uid, bool& mute) {
  if (!object.isBoolean("mute")) return false;
  uid = object.getUIntValue("uid", 0);
  if (uid == 0) return false;
  mute = object.getBooleanValue("mute", false);
  return true;
}

// Raises the data set's version when a change of the peer's state changed
// what this client subscribes to from it.
class PeerManager::PeerStreamSubscriptionUpdater {
 public:
  // The subscription is recorded here and compared in the destructor, so the object must be
  // declared before the change and the peer must outlive it. Muting audio turns bits 5 into 4 and
  // raises the version once; setting the same value again leaves it alone.
  PeerStreamSubscriptionUpdater(CallContext& call, Peer& peer)
      : call_(call), peer_(peer), before_(peer.getSubscribedStreams()) {}
  ~PeerStreamSubscriptionUpdater() {
    if (peer_.getSubscribedStreams() != before_) call_.dataSet().incVersion();
  }
  PeerStreamSubscriptionUpdater(const PeerStreamSubscriptionUpdater&) = delete;
  PeerStreamSubscriptionUpdater& operator=(const PeerStreamSubscriptionUpdater&) = delete;

 private:
  CallContext& call_;
  Peer& peer_;
  uint32_t before_;
};

// Only connections are made here; the timers wait for joinedChannel. Starting lastHousekeeping_ at
// the present time puts the first full sweep kFullSweepMs away.
PeerManager::PeerManager(CallContext& call) : call_(call), lastHousekeeping_(steady_now_ms()) {
  SignalCollection& signals = call_.signals();
  signals.joinedChannel.connect(this, &PeerManager::onJoinedChannel);
  signals.switchVideoStream.connect(this, &PeerManager::onSwitchVideoStream);
  signals.clientRoleChanged.connect(this, &PeerManager::onClientRoleChanged);
  signals.muteAllPeersVideo.connect(this, &PeerManager::onMuteAllPeersVideo);
  CallParams& params = call_.params();
  params.audioMutePeer.connectObserver(this,
                                       [this](const PeerMuteValue& v) { onMutePeerAudio(v); });
  params.videoMutePeer.connectObserver(this,
                                       [this](const PeerMuteValue& v) { onMutePeerVideo(v); });
}

// Signals and parameter observers are cut first, so that none of them reaches a table being
// emptied. The cached pointer goes before peers_ frees the object it points to.
PeerManager::~PeerManager() {
  disconnect_all();
  disconnectAllParams();
  cachePeer_ = nullptr;
  cacheUid_ = 0;
  peers_.clear();
  states_.clear();
  quickTimer_.reset();
  slowTimer_.reset();
}

// Null comes back when the call has no peer manager or one of another class.
PeerManager* PeerManager::from(CallContext& call) {
  return dynamic_cast<PeerManager*>(call.peerManager());
}

// ---- look-up ---------------------------------------------------------------

Peer* PeerManager::findPeer(uint32_t uid) {
  // One entry is cached, so a row of packets from the same user costs a single table look-up. The
  // pointer stays good when the table grows, since the Peer lives on the heap, but it must be
  // cleared when the user leaves. A miss is not cached.
  if (cachePeer_ && cacheUid_ == uid) return cachePeer_;
  auto it = peers_.find(uid);
  if (it == peers_.end()) return nullptr;
  cacheUid_ = uid;
  cachePeer_ = it->second.get();
  return cachePeer_;
}

const Peer* PeerManager::lookup(uint32_t uid) const {
  auto it = peers_.find(uid);
  return it == peers_.end() ? nullptr : it->second.get();
}

// A copy for walks that emit signals: a slot may add or remove users, which would upset an
// iterator over peers_.
std::vector<uint32_t> PeerManager::uids() const {
  std::vector<uint32_t> out;
  out.reserve(peers_.size());
  for (const auto& item : peers_) out.push_back(item.first);
  return out;
}

bool PeerManager::flagOf(uint32_t uid, uint64_t bit, bool& value) const {
  const Peer* peer = lookup(uid);
  if (!peer) return false;
  value = peer->hasFlag(bit);
  return true;
}

// The pointer is good only while the entry stays: the user's return erases it, and so may stateFor
// when it makes room.
const PeerState* PeerManager::rememberedState(uint32_t uid) const {
  auto it = states_.find(uid);
  return it == states_.end() ? nullptr : &it->second;
}

PeerState& PeerManager::stateFor(uint32_t uid) {
  auto it = states_.find(uid);
  if (it != states_.end()) return it->second;
  if (states_.size() >= kMaxStates) {
    // The user offline the longest goes first; states the application made
    // for users never seen (offline time 0) only when no other is left.
    auto victim = states_.begin();
    uint64_t oldest = std::numeric_limits<uint64_t>::max();
    for (auto s = states_.begin(); s != states_.end(); ++s) {
      // A time of 0 becomes the largest key, so any dated entry beats it. Offline times 0, 500 and
      // 300 lose the one with 300; if all are 0, the victim stays the first entry.
      uint64_t key =
          s->second.offlineTime != 0 ? s->second.offlineTime : std::numeric_limits<uint64_t>::max();
      if (key < oldest || victim == states_.end()) {
        oldest = key;
        victim = s;
      }
    }
    states_.erase(victim);
  }
  return states_[uid];
}

// ---- online and offline -----------------------------------------------------

Peer* PeerManager::createPeer(uint32_t uid) {
  // A full table is logged once for each uid. The set of warned uids is emptied when it reaches
  // kMaxWarnedUids, so it stays bounded at the price of an occasional repeated warning.
  if (peers_.size() >= kMaxPeers) {
    if (limitWarned_.size() >= kMaxWarnedUids) limitWarned_.clear();
    if (limitWarned_.insert(uid).second) {
      log(LOG_FILTER_WARN, "[pm] peer limit %u reached, uid %u ignored",
          static_cast<unsigned>(kMaxPeers), uid);
    }
    return nullptr;
  }
  auto owned = std::make_unique<Peer>(call_, uid);
  Peer* peer = owned.get();
  peers_.emplace(uid, std::move(owned));
  if (!doSetPeerOnline(uid, peer)) return nullptr;
  // The peerJoined slots have run by now and may have taken the user offline, so the pointer from
  // above is not returned unchecked; null is possible here as well.
  return findPeer(uid);
}

bool PeerManager::doSetPeerOnline(uint32_t uid, Peer* peer) {
  uint64_t now = steady_now_ms();
  auto remembered = states_.find(uid);
  if (remembered != states_.end()) {
    PeerState& state = remembered->second;
    // Packets still on their way when a user leaves would bring it straight back, so for
    // kTooQuickMs it is refused and the new Peer is freed. The cache does not point to it yet.
    // Entries the application made have offline time 0 and skip this test.
    if (state.offlineTime != 0 && now < state.offlineTime + kTooQuickMs) {
      log(LOG_FILTER_WARN, "[pm] recv packet from peer %u too quickly, drop it", uid);
      peers_.erase(uid);
      return false;
    }
    state.offlineTime = 0;
    {
      // The inner block ends the updater's life before peerJoined is emitted, so its slots already
      // see the raised version. Restored flags include mutes that were set while the user was
      // away.
      PeerStreamSubscriptionUpdater updater(call_, *peer);
      peer->setFlags(state.flags);
      peer->setLastHeard(0);
      peer->setExpectedVideoStreamType(state.expectedVideoStreamType);
      states_.erase(remembered);
    }
  }
  // The cache is set before the signal, so a slot that looks the user up finds it at once.
  cacheUid_ = uid;
  cachePeer_ = peer;
  log(LOG_FILTER_INFO, "[pm] peer %u is online", uid);
  int elapsed =
      static_cast<int>(static_cast<uint32_t>(now) - static_cast<uint32_t>(call_.joinTime()));
  call_.signals().peerJoined.emit(uid, elapsed);
  return true;
}

void PeerManager::doSetPeerOffline(uint32_t uid, int reason) {
  auto it = peers_.find(uid);
  if (it == peers_.end()) return;
  // The peer leaves the table before anyone hears of it, so no look-up from a
  // slot can find it again; it is freed after the signal.
  std::unique_ptr<Peer> peer = std::move(it->second);
  peers_.erase(it);
  // Proof of a stream does not outlast the stay: a user who returns has to show a run again.
  proven_.erase(uid);
  unproven_.erase(uid);
  // Saved before the signal, so a slot can already read the remembered state. The offline time
  // also starts the kTooQuickMs wait that doSetPeerOnline enforces.
  PeerState& state = stateFor(uid);
  state.flags = peer->flags();
  state.expectedVideoStreamType = static_cast<int8_t>(peer->expectedVideoStreamType());
  state.offlineTime = steady_now_ms();
  static const char* const kReasons[] = {"quit", "dropped", "become audience"};
  // The range test guards the array index; a reason outside 0 to 2 is logged as a number.
  if (reason >= 0 && reason <= 2) {
    log(LOG_FILTER_INFO, "[pm] peer %u is offline: %s", uid, kReasons[reason]);
  } else {
    log(LOG_FILTER_INFO, "[pm] peer %u is offline: reason %d", uid, reason);
  }
  // Without this findPeer would go on handing out the Peer that is freed when this method ends.
  if (cacheUid_ == uid) {
    cacheUid_ = 0;
    cachePeer_ = nullptr;
  }
  call_.signals().peerOffline.emit(uid, reason);
  // The media engine lets go of the user's paths on the signal or soon after.
  heapReturn_.noteFreed(steady_now_ms());
}

void PeerManager::setPeerQuit(uint32_t uid, int reason) {
  doSetPeerOffline(uid, reason);
}

// ---- receive filters ----------------------------------------------------------

bool PeerManager::refusesSender(uint32_t uid) {
  if (uid == 0) return true;
  // Our own uid relayed back (or forged) must not make us a remote user.
  if (uid != call_.uid()) return false;
  // The counter goes up with each such packet, but only the first one is logged, so a steady relay
  // does not fill the log.
  if (ownUidPackets_++ == 0) log(LOG_FILTER_WARN, "[pm] packet claims the local uid %u, dropped", uid);
  return true;
}

// Used for broadcast and data stream packets. Filtering goes on only with a known or newly made
// user. A new one starts in unproven_ with an empty tracker, which makes it one of the first to go
// when makeRoom needs a place.
template <class Packet, class Filter>
int PeerManager::filterOrCreate(Packet& p, Filter&& filter) {
  if (refusesSender(p.uid)) return 1;
  Peer* peer = findPeer(p.uid);
  if (!peer) {
    // Not media: no stream can show itself, so only a uid the server named
    // is a user while it names the channel's users.
    if (serverNames_ && !namedByServer(p.uid)) return 1;
    peer = createPeer(p.uid);
    if (!peer) return 1;
    // No stream showed itself yet, named or not.
    unproven_[p.uid] = RunTracker();
  }
  return filter(*peer);
}

int PeerManager::RunTracker::longest() const {
  int most = audio.length;
  for (const Run& v : video) most = std::max(most, v.length);
  return most;
}

// A run grows while each packet lies 1 to kFollowPackets ahead of the last; a copy, an older
// packet or a larger jump starts it again at length 1. The signed 16-bit step copes with the wrap:
// from 65534 to 2 it is 4. The result is true from kRunPackets on. The first packet of a tracker
// also sets restarted.
bool PeerManager::noteRun(Run& run, uint32_t sequence, uint32_t ts, uint64_t at, bool audio, bool& restarted) {
  bool follows = false;
  if (run.have) {
    const int step = static_cast<int16_t>(static_cast<uint16_t>(sequence) - static_cast<uint16_t>(run.sequence));
    const uint64_t elapsed = at > run.at ? at - run.at : 0;
    follows = step > 0 && step <= kFollowPackets;
    if (follows && audio) {
      // The fastest clock the codecs use is 48 ticks a millisecond; packets
      // bunch on the way by up to kNearMs.
      const int64_t ticks = static_cast<int32_t>(ts - run.ts);
      // The timestamp may neither go back nor outrun the clock. A packet 20 ms after the last may
      // be up to (20 + kNearMs) * 48 ticks ahead, so the 960 ticks of 20 ms at the fastest clock
      // fit. Video is spared this test.
      follows = ticks >= 0 && ticks <= static_cast<int64_t>(elapsed + kNearMs) * 48;
    }
  }
  restarted = !follows;
  run.length = follows ? run.length + 1 : 1;
  run.have = true;
  run.sequence = sequence;
  run.ts = ts;
  run.at = at;
  return run.length >= kRunPackets;
}

PeerManager::Candidate& PeerManager::candidateFor(uint32_t uid) {
  auto it = candidates_.find(uid);
  if (it != candidates_.end()) return it->second;
  if (candidates_.size() >= kMaxCandidates) {
    // The one seen least goes, the longest unheard of those: a flood of uids
    // each seen once cannot push out one seen again.
    auto victim = candidates_.begin();
    for (auto c = candidates_.begin(); c != candidates_.end(); ++c) {
      // Among candidates with seen 1 and turn 8, seen 1 and turn 5, and seen 3 and turn 2, the
      // second goes: the count decides first, and the turn only between equals.
      if (c->second.seen < victim->second.seen ||
          (c->second.seen == victim->second.seen && c->second.turn < victim->second.turn))
        victim = c;
    }
    dropCandidate(victim);
  }
  return candidates_[uid];
}

// heldTotal_ is the sum of all held queues, so candidates must be removed through here; a plain
// erase would leave their packets counted against the budget for good. The iterator must point to
// an entry.
void PeerManager::dropCandidate(std::unordered_map<uint32_t, Candidate>::iterator it) {
  heldTotal_ -= it->second.held.size();
  candidates_.erase(it);
}

// Frees one place in a full table, or returns false when no user may go. Users without a proven
// stream go first, whatever their age, and among them the one unheard the longest; one never heard
// counts as time 0. Uid 0 can mean "no victim" because refusesSender keeps it out of the table.
bool PeerManager::makeRoom(uint32_t uid) {
  uint32_t victim = 0;
  uint64_t oldest = std::numeric_limits<uint64_t>::max();
  for (const auto& u : unproven_) {
    const Peer* peer = lookup(u.first);
    const uint64_t heard = peer != nullptr ? peer->lastHeard() : 0;
    if (victim == 0 || heard < oldest) {
      victim = u.first;
      oldest = heard;
    }
  }
  if (victim != 0) {
    log(LOG_FILTER_WARN, "[pm] peer table full: user %u, whose stream never showed itself, makes room for %u", victim,
        uid);
    doSetPeerOffline(victim, kReasonDropped);
    return true;
  }
  // Every user showed a stream: the one quiet the longest goes, when it has
  // been quiet long enough (copies under a uid are a run that stops).
  const uint64_t now = steady_now_ms();
  // Proven users are safe until they have been silent for kQuietMs, so a newcomer cannot push out
  // one who is still sending.
  for (const auto& item : peers_) {
    const uint64_t heard = item.second->lastHeard();
    if (item.first != uid && now >= heard + kQuietMs && (victim == 0 || heard < oldest)) {
      victim = item.first;
      oldest = heard;
    }
  }
  if (victim == 0) return false;
  log(LOG_FILTER_WARN, "[pm] peer table full: user %u, quiet for %llu ms, makes room for %u", victim,
      static_cast<unsigned long long>(now - oldest), uid);
  doSetPeerOffline(victim, kReasonDropped);
  return true;
}

// A complete run is enough until the server has named anyone; from then on the uid must also carry
// a current name.
bool PeerManager::provenBy(uint32_t uid, const RunTracker& runs) const {
  return runs.ran && (!serverNames_ || namedByServer(uid));
}

// named_ keeps each uid's place in namedOrder_, and both hold the same uids. A repeated name moves
// to the back with a new time, so the front is the oldest; the eviction here and the expiry in
// onTimer both depend on that order.
void PeerManager::noteNamed(uint32_t uid, uint64_t now) {
  auto found = named_.find(uid);
  if (found != named_.end()) {
    namedOrder_.erase(found->second);
  } else if (named_.size() >= kMaxNamed) {
    // The name given longest ago makes room: the server's latest names count.
    named_.erase(namedOrder_.front().first);
    namedOrder_.pop_front();
  }
  named_[uid] = namedOrder_.insert(namedOrder_.end(), {uid, now});
}

// Packets go out in the order they came. With a call manager they enter at its receive methods, as
// media packets do; without one only the filters here see them.
void PeerManager::replayHeld(std::deque<Held>& held) {
  CallManager* manager = call_.callManager();
  for (Held& h : held) {
    if (h.video) {
      if (manager != nullptr) {
        manager->onRecvVideoPacket(h.videoPacket);
      } else {
        onFilterVideoPacket(h.videoPacket);
      }
    } else if (manager != nullptr) {
      manager->onRecvAudioPacket(h.audio);
    } else {
      onFilterAudioPacket(h.audio);
    }
  }
}

// Common path of audio and video. A known user's packet goes to its Peer, and may complete the run
// that proves the user. An unknown sender becomes a candidate, and its packet is then held,
// refused, or makes it a user. 1 tells the caller to pass the packet no further, which also covers
// packets kept for replay.
template <class Packet>
int PeerManager::filterMedia(Packet& p) {
  constexpr bool kVideo = std::is_same<Packet, video_packet_t>::value;
  if (refusesSender(p.uid)) return 1;
  const uint32_t uid = p.uid;
  const uint64_t now = p.recv_ts != 0 ? p.recv_ts : steady_now_ms();
  uint32_t ts = 0;
  if constexpr (!kVideo) ts = p.ts;
  const auto runOf = [&p](RunTracker& t) -> Run& {
    if constexpr (kVideo) {
      // Each stream type has its own run, so two types sent side by side do not break each other's
      // sequence. The remainder folds types onto three trackers: 4 would share the one of 1.
      return t.video[p.streamType() % 3];
    } else {
      (void)p;
      return t.audio;
    }
  };
  const auto deliver = [&](Peer& peer) {
    if constexpr (kVideo) {
      return filterVideo(&peer, uid, p);
    } else {
      return peer.onFilterAudioPacket(p);
    }
  };
  if (Peer* peer = findPeer(uid)) {
    auto u = unproven_.find(uid);
    if (u != unproven_.end()) {
      bool restarted = false;
      u->second.lastSeen = now;
      if (noteRun(runOf(u->second), p.sequence, ts, now, !kVideo, restarted)) u->second.ran = true;
      // The run may have been completed earlier, before the server gave the name, so this is asked
      // after each packet and not only when ran changes. The packet is delivered in either case.
      if (provenBy(uid, u->second)) {
        unproven_.erase(u);
        proven_.insert(uid);
      }
    }
    return deliver(*peer);
  }
  const bool named = namedByServer(uid);
  Candidate& candidate = candidateFor(uid);
  candidate.runs.lastSeen = now;
  // The count stops at its maximum: wrapping to 0 would make the most active candidate the first
  // to be evicted.
  if (candidate.seen < std::numeric_limits<uint32_t>::max()) ++candidate.seen;
  // A counter instead of a time gives each packet its own rank, so two candidates never tie on
  // when they were last heard.
  candidate.turn = ++mediaTurn_;
  bool restarted = false;
  if (noteRun(runOf(candidate.runs), p.sequence, ts, now, !kVideo, restarted)) candidate.runs.ran = true;
  // Held audio 10 and 11 followed by packet 9 starts a new run, so both are dropped while held
  // video stays. For video only packets of the same stream type go.
  if (restarted) {
    // What the kind held lies off the run the packet begins.
    const size_t before = candidate.held.size();
    candidate.held.erase(std::remove_if(candidate.held.begin(), candidate.held.end(),
                                        [&](const Held& h) {
                                          if constexpr (kVideo) {
                                            return h.video && h.videoPacket.streamType() == p.streamType();
                                          } else {
                                            return !h.video;
                                          }
                                        }),
                         candidate.held.end());
    heldTotal_ -= before - candidate.held.size();
  }
  // While the server names the channel's users it alone tells who is one:
  // a member can send a run of copies as well as a stream. A name alone
  // makes a user, not a proven one: a forged pong can give it.
  const bool proven = provenBy(uid, candidate.runs);
  // Keeps a copy for replay and returns 1. At kMaxHeld the uid loses its own oldest packet, so the
  // total does not change; otherwise, at kMaxHeldTotal, another packet pays. heldPackets_ counts
  // packets that came here, not those still kept.
  const auto hold = [this, &candidate, &p] {
    Held h;
    if constexpr (kVideo) {
      h.video = true;
      h.videoPacket = p;
    } else {
      h.audio = p;
    }
    ++heldPackets_;
    if (candidate.held.size() >= kMaxHeld) {
      candidate.held.pop_front();
      --heldTotal_;
    } else if (heldTotal_ >= kMaxHeldTotal) {
      // Past the budget the packet takes the place of the oldest packet of
      // the uid heard of longest ago.
      Candidate* oldest = nullptr;
      // This candidate has just received the highest turn, so it gives up a packet of its own only
      // when no other candidate holds one.
      for (auto& c : candidates_) {
        if (!c.second.held.empty() && (oldest == nullptr || c.second.turn < oldest->turn)) oldest = &c.second;
      }
      if (oldest == nullptr) return 1;
      oldest->held.pop_front();
      --heldTotal_;
    }
    candidate.held.push_back(std::move(h));
    ++heldTotal_;
    return 1;
  };
  // An unnamed uid waits here; its packets are replayed if the server names it and another media
  // packet of it arrives.
  if (serverNames_ && !named) return hold();
  // Only a proven sender may push another user out. An unproven one facing a full table has its
  // packet held.
  if (peers_.size() >= kMaxPeers && proven) makeRoom(uid);
  // Taken before createPeer, whose null does not tell a full table from a user refused for
  // returning too soon. The first is worth waiting for, the second is not.
  const bool full = peers_.size() >= kMaxPeers;
  Peer* peer = createPeer(uid);
  if (!peer) {
    if (full) return hold();
    dropCandidate(candidates_.find(uid));  // too quick after its leave: what it held goes too
    return 1;
  }
  if (proven) {
    proven_.insert(uid);
  } else {
    // The runs are carried over, so packets counted as a candidate still count towards the proof.
    unproven_[uid] = candidate.runs;
  }
  std::deque<Held> held;
  held.swap(candidate.held);
  // The queue is empty after the swap, so dropCandidate subtracts nothing and these packets leave
  // the total just once. The candidate goes before the replay, whose packets must find a user and
  // not be held again.
  heldTotal_ -= held.size();
  dropCandidate(candidates_.find(uid));
  replayHeld(held);
  // The replay may have run slots that took the user offline. The present packet is delivered
  // last, behind the older ones.
  peer = findPeer(uid);
  if (!peer) return 1;
  return deliver(*peer);
}

int PeerManager::onFilterAudioPacket(audio_packet_t& p) { return filterMedia(p); }

// The first video packet turns the user's video on by itself, without waiting for updatePeerState.
// The flag is set before the signal, so a nested call does not announce it twice.
int PeerManager::filterVideo(Peer* peer, uint32_t uid, video_packet_t& p) {
  if (!peer->hasFlag(Peer::kVideoEnabled)) {
    peer->setFlag(Peer::kVideoEnabled, true);
    onPeerEnableVideo(uid, true);
    // A slot may have taken the user offline.
    peer = findPeer(uid);
    if (!peer) return 1;
  }
  int result = peer->onFilterVideoPacket(p);
  // Peer stamps its time before filtering, so this is the packet's receive time even when the
  // filter refused it.
  lastVideoTime_ = peer->lastHeard();
  return result;
}

int PeerManager::onFilterVideoPacket(video_packet_t& p) { return filterMedia(p); }

int PeerManager::onFilterBroadcastPacket(broadcast_packet_t& p) {
  // A packet with flag1 set is dropped before any look-up, so it neither makes a user nor counts
  // as hearing from one.
  if (refusesSender(p.uid) || p.flag1 != 0) return 1;
  if (Peer* peer = findPeer(p.uid)) {
    peer->setLastHeard(p.recv_ts);
    return peer->onFilterBroadcastPacket(p);
  }
  // Video control from a user not yet seen goes on without making it a peer.
  if (p.flag2 != 0) return 0;
  return filterOrCreate(p, [&p](Peer& peer) { return peer.onFilterBroadcastPacket(p); });
}

int PeerManager::onFilterDataStreamPacket(data_stream_packet_t& p) {
  if (refusesSender(p.uid)) return 1;
  // An empty payload ends a stream; from an unknown uid there is nothing to end, and it must not
  // make a user.
  if (p.payload.empty() && !findPeer(p.uid)) return 1;
  return filterOrCreate(p, [&p](Peer& peer) { return peer.onFilterDataStreamPacket(p); });
}

int PeerManager::onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& p) {
  if (refusesSender(p.uid)) return 1;
  if (p.payload.empty() && !findPeer(p.uid)) return 1;
  return filterOrCreate(p, [&p](Peer& peer) { return peer.onFilterDataStreamRexferredPacket(p); });
}

// ---- timers -------------------------------------------------------------------

void PeerManager::onJoinedChannel(int linkId) {
  (void)linkId;
  ICallHost& host = call_.host();
  // Each timer is created once: a second joinedChannel finds it and leaves it running.
  if (!slowTimer_) slowTimer_ = host.createTimer([this] { onTimer(); }, kSlowTimerMs);
  if (!quickTimer_) quickTimer_ = host.createTimer([this] { onQuickTimer(); }, kQuickTimerMs);
}

void PeerManager::onTimer() {
  uint64_t now = steady_now_ms();
  bool full = false;
  if (now - lastHousekeeping_ >= kFullSweepMs) {
    lastHousekeeping_ = now;
    full = true;
  }
  for (auto& item : peers_) item.second->sweep(now, full);
  // Uids that stopped before showing a stream, and names no pong gave lately.
  for (auto c = candidates_.begin(); c != candidates_.end();) {
    // The successor is taken first, since dropCandidate makes c invalid.
    auto next = std::next(c);
    if (now - c->second.runs.lastSeen > kNamedMs) dropCandidate(c);
    c = next;
  }
  // Names lie in order of age, so the walk stops at the first one still current.
  while (!namedOrder_.empty() && now - namedOrder_.front().second > kNamedMs) {
    named_.erase(namedOrder_.front().first);
    namedOrder_.pop_front();
  }
  onListenerStat(now);
  heapReturn_.poll(now);
}

void PeerManager::onListenerStat(uint64_t now) {
  // Before the call is joined nobody is dropped for silence and no statistics go out.
  if (!call_.joined()) return;
  int period = call_.params().peerOfflinePeriod.value();
  // The walk goes over a copy of the user ids: signals emitted on the way
  // may change the table, and dropped users leave it.
  for (uint32_t uid : uids()) {
    auto it = peers_.find(uid);
    if (it == peers_.end()) continue;
    Peer& peer = *it->second;
    uint64_t heard = peer.lastHeard();
    // A period of 0 or less turns the check off, and a user with time 0, never heard since it came
    // online, is spared. With period 20000 and last heard at 1000, the user stays at 21000 and is
    // dropped at 21001.
    if (period > 0 && heard != 0 &&
        static_cast<uint32_t>(now - heard) > static_cast<uint32_t>(period)) {
      doSetPeerOffline(uid, kReasonDropped);
      continue;
    }
    peer.onListenerStat(now, uid);
  }
}

void PeerManager::onQuickTimer() {
  uint64_t now = steady_now_ms();
  for (uint32_t uid : uids()) {
    auto it = peers_.find(uid);
    if (it != peers_.end()) it->second->checkStreamMessage(now);
  }
}

// ---- user state -----------------------------------------------------------------

void PeerManager::updatePeerHeartbeat(uint32_t uid) {
  if (Peer* peer = findPeer(uid)) peer->setLastHeard(steady_now_ms());
}

// Bit 1 is audio muted, 2 video muted and 16 video enabled, so 17 means muted audio with video on.
// Only a difference from the stored flag is signalled, which lets the same state arrive repeatedly
// without noise.
void PeerManager::updatePeerState(uint32_t uid, uint32_t state) {
  Peer* peer = findPeer(uid);
  if (!peer) return;
  bool audioMuted = (state & 1) != 0;
  if (audioMuted != peer->hasFlag(Peer::kRemoteAudioMute)) {
    peer->setFlag(Peer::kRemoteAudioMute, audioMuted);
    onPeerMuteAudio(uid, audioMuted);
    // The slots may have freed the Peer, so the old pointer must not be used beyond the signal.
    if (!(peer = findPeer(uid))) return;
  }
  bool videoEnabled = (state & 16) != 0;
  if (videoEnabled != peer->hasFlag(Peer::kVideoEnabled)) {
    peer->setFlag(Peer::kVideoEnabled, videoEnabled);
    onPeerEnableVideo(uid, videoEnabled);
    if (!(peer = findPeer(uid))) return;
  }
  // With video off in this call the remote mute bit is neither stored nor signalled, so the flag
  // keeps its earlier value.
  if (call_.params().videoEnabled.value()) {
    bool videoMuted = (state & 2) != 0;
    if (videoMuted != peer->hasFlag(Peer::kRemoteVideoMute)) {
      peer->setFlag(Peer::kRemoteVideoMute, videoMuted);
      onPeerMuteVideo(uid, videoMuted);
    }
  }
  // Bit 5 (a web client) is the call manager's: it marks the call only for a
  // user that was online before this broadcast.
}

// The flag changes before the signal and an equal value ends here, so a slot that sets the same
// state again does not loop.
void PeerManager::setPeerRemoteMuteAudioState(uint32_t uid, bool muted) {
  Peer* peer = findPeer(uid);
  if (!peer || peer->hasFlag(Peer::kRemoteAudioMute) == muted) return;
  peer->setFlag(Peer::kRemoteAudioMute, muted);
  onPeerMuteAudio(uid, muted);
}

void PeerManager::setPeerRemoteMuteVideoState(uint32_t uid, bool muted) {
  Peer* peer = findPeer(uid);
  if (!peer || peer->hasFlag(Peer::kRemoteVideoMute) == muted) return;
  peer->setFlag(Peer::kRemoteVideoMute, muted);
  onPeerMuteVideo(uid, muted);
}

void PeerManager::onPeerMuteAudio(uint32_t uid, bool muted) {
  log(LOG_FILTER_INFO, "[pm] peer %u has %s audio", uid, muted ? "muted" : "unmuted");
  call_.signals().peerMuteAudio.emit(uid, muted);
}

void PeerManager::onPeerMuteVideo(uint32_t uid, bool muted) {
  log(LOG_FILTER_INFO, "[pm] peer %u has %s video", uid, muted ? "muted" : "unmuted");
  call_.signals().peerMuteVideo.emit(uid, muted);
}

void PeerManager::onPeerEnableVideo(uint32_t uid, bool enabled) {
  log(LOG_FILTER_INFO, "[pm] peer %u has %s video", uid, enabled ? "enabled" : "disabled");
  call_.signals().peerEnableVideo.emit(uid, enabled);
}

// For an online user the flag changes at once and the version rises if the subscription differs.
// For anyone else the choice waits in states_ and is applied by doSetPeerOnline.
void PeerManager::onMutePeerAudio(const PeerMuteValue& value) {
  if (value.uid == 0) return;
  log(LOG_FILTER_INFO, "[pm] mute audio peer %u muted %s", value.uid,
      value.mute ? "true" : "false");
  if (Peer* peer = findPeer(value.uid)) {
    PeerStreamSubscriptionUpdater updater(call_, *peer);
    peer->setFlag(Peer::kLocalAudioMute, value.mute);
    return;
  }
  PeerState& state = stateFor(value.uid);
  state.flags = value.mute ? (state.flags | Peer::kLocalAudioMute)
                           : (state.flags & ~uint64_t{Peer::kLocalAudioMute});
}

void PeerManager::onMutePeerVideo(const PeerMuteValue& value) {
  if (value.uid == 0) return;
  log(LOG_FILTER_INFO, "[pm] mute video peer %u muted %s", value.uid,
      value.mute ? "true" : "false");
  if (Peer* peer = findPeer(value.uid)) {
    // Done for mute and unmute alike. It leaves the expected type and the flags alone, so it has
    // no part in the comparison the updater makes.
    peer->resetVideoStream();
    PeerStreamSubscriptionUpdater updater(call_, *peer);
    peer->setFlag(Peer::kLocalVideoMute, value.mute);
    return;
  }
  PeerState& state = stateFor(value.uid);
  state.flags = value.mute ? (state.flags | Peer::kLocalVideoMute)
                           : (state.flags & ~uint64_t{Peer::kLocalVideoMute});
}

// Going from type 0 to 1 changes the video bit from 4 to 2 and so raises the version. The Peer's
// filter and statistics are renewed only when a packet of the new type arrives. For a user not
// online the type is remembered.
void PeerManager::onSwitchVideoStream(unsigned uid, int streamType) {
  if (Peer* peer = findPeer(uid)) {
    PeerStreamSubscriptionUpdater updater(call_, *peer);
    peer->setExpectedVideoStreamType(streamType);
    return;
  }
  stateFor(uid).expectedVideoStreamType = static_cast<int8_t>(streamType);
  log(LOG_FILTER_WARN, "[pm] cannot find peer %u", uid);
}

void PeerManager::onClientRoleChanged(int oldRole, int newRole) {
  (void)oldRole;
  log(LOG_FILTER_INFO, "[pm] onClientRoleChanged. new: %u. resetVideoStream for %u peers",
      static_cast<unsigned>(newRole), static_cast<unsigned>(peers_.size()));
  // Peers outside profile 1 return from this call without a change.
  for (auto& item : peers_) item.second->resetVideoStream();
}

void PeerManager::onMuteAllPeersVideo(bool muted) {
  (void)muted;
  for (auto& item : peers_) item.second->resetVideoStream();
}

// ---- questions of the other components -----------------------------------------

bool PeerManager::expectedStreamType(uint32_t uid, int& type) const {
  // An expected type of -1 counts as no answer here, and type is left untouched.
  const Peer* peer = lookup(uid);
  if (!peer || peer->expectedVideoStreamType() < 0) return false;
  type = peer->expectedVideoStreamType();
  return true;
}

bool PeerManager::getPeerExpectedVideoStreamType(uint32_t uid, int& type) const {
  const Peer* peer = lookup(uid);
  if (!peer) return false;
  // The cast turns -1 into 255, so unlike expectedStreamType this succeeds for a user with no type
  // chosen.
  type = static_cast<uint8_t>(peer->expectedVideoStreamType());
  return true;
}

bool PeerManager::getPeerActualVideoStreamType(uint32_t uid, int& type) const {
  const Peer* peer = lookup(uid);
  if (!peer) return false;
  type = peer->actualVideoStreamType();
  return true;
}

bool PeerManager::getPeerLastRxVideoSource(uint32_t uid, bool& source) const {
  return flagOf(uid, Peer::kVideoSource, source);
}

std::unordered_map<uint32_t, unsigned> PeerManager::subscriptions() const {
  std::unordered_map<uint32_t, unsigned> out;
  for (const auto& item : peers_) out[item.first] = item.second->getSubscribedStreams();
  return out;
}

bool PeerManager::getAllPeerStreamSubscriptions(std::unordered_map<uint32_t, uint32_t>& out) const {
  // Entries already in the map stay unless a current user has the same uid; the map is not cleared
  // first.
  for (const auto& item : peers_) out[item.first] = item.second->getSubscribedStreams();
  return true;
}

std::vector<protocol::PPeerState_v2> PeerManager::getAllPeerStates() const {
  std::vector<protocol::PPeerState_v2> out;
  getAllPeerStates(out);
  return out;
}

// Appends to the vector without clearing it. The state bits are 1 for audio muted here, 2 for
// video muted here, 4 and 8 for received type 1 and 2, and 64 for the video source flag. Audio
// muted here with type 1 received gives 5.
bool PeerManager::getAllPeerStates(std::vector<protocol::PPeerState_v2>& out) const {
  bool logIt = (commons::log_config::enabled_filters.load() & LOG_FILTER_DEBUG) != 0;
  for (const auto& item : peers_) {
    const Peer& peer = *item.second;
    protocol::PPeerState_v2 record;
    record.uid = item.first;
    uint32_t state = 0;
    if (peer.hasFlag(Peer::kLocalAudioMute)) state |= 1;
    if (peer.hasFlag(Peer::kLocalVideoMute)) state |= 2;
    if (peer.actualVideoStreamType() == 1) state |= 4;
    if (peer.actualVideoStreamType() == 2) state |= 8;
    if (peer.hasFlag(Peer::kVideoSource)) state |= 64;
    record.state = state;
    record.width = peer.videoWidth();
    record.height = peer.videoHeight();
    record.fps = peer.videoFrameRate();
    if (logIt) {
      log(LOG_FILTER_DEBUG, "user %u state %u pstate %u width %d height %d fps %d", record.uid,
          static_cast<unsigned>(peer.flags()), state, record.width, record.height, record.fps);
    }
    out.push_back(record);
  }
  return true;
}

bool PeerManager::setPeerDelay(uint32_t uid, uint16_t delay) {
  // The server's pong lists the channel's other users: each is one it let in.
  if (uid != 0 && uid != call_.uid()) {
    // From the first name on, unknown senders need one to become users; no method here turns this
    // off again.
    serverNames_ = true;
    noteNamed(uid, steady_now_ms());
    // A user whose stream showed itself before the server named it.
    auto u = unproven_.find(uid);
    if (u != unproven_.end() && u->second.ran) {
      unproven_.erase(u);
      proven_.insert(uid);
    }
  }
  // False only says that there is no such user to take the delay. The name has been noted all the
  // same, so a held candidate can become a user with its next media packet.
  Peer* peer = findPeer(uid);
  if (!peer) return false;
  peer->setDelay(delay);
  return true;
}

// The age is tested here as well, because onTimer removes expired names only when it ticks.
bool PeerManager::namedByServer(uint32_t uid) const {
  auto it = named_.find(uid);
  return it != named_.end() && steady_now_ms() - it->second->second <= kNamedMs;
}

bool PeerManager::getPeerDelay(uint32_t uid, uint16_t& delay) const {
  const Peer* peer = lookup(uid);
  if (!peer) return false;
  delay = peer->delay();
  return true;
}

void PeerManager::onVosRttUpdated(int rtt) {
  for (auto& item : peers_) item.second->updateVosRtt(std::max(rtt, 200));
}

void PeerManager::syncStreamMessage(const protocol::PStreamMessageSync& sync) {
  if (Peer* peer = findPeer(sync.uid)) peer->syncStreamMessage(sync);
}

bool PeerManager::getAudioResendList(const rtc_packet_t& p, uint16_t lastSeq,
                                     std::set<uint16_t>& missing) {
  // With resending off the answer is false and the set is left as it came.
  if (!call_.params().resend.value()) return false;
  Peer* peer = findPeer(p.uid);
  if (!peer) return false;
  return peer->getAudioResendList(p, lastSeq, missing);
}

void PeerManager::updateVideoStats(const protocol::PRemoteVideoStat& stat) {
  if (Peer* peer = findPeer(stat.uid)) peer->updateVideoStats(stat);
}

// 0 can mean an unknown user as well as one with nothing received.
uint32_t PeerManager::getVideoReceivedBytes(uint32_t uid) const {
  const Peer* peer = lookup(uid);
  return peer ? peer->videoReceivedBytes() : 0;
}

// Sets the flag alone: the data set's version is not raised, and nothing is remembered for a user
// who is offline. onMutePeerAudio does both.
bool PeerManager::setPeerLocalMuteAudioState(uint32_t uid, bool muted) {
  Peer* peer = findPeer(uid);
  if (!peer) return false;
  peer->setFlag(Peer::kLocalAudioMute, muted);
  return true;
}

bool PeerManager::setPeerLocalMuteVideoState(uint32_t uid, bool muted) {
  Peer* peer = findPeer(uid);
  if (!peer) return false;
  peer->setFlag(Peer::kLocalVideoMute, muted);
  return true;
}

bool PeerManager::getPeerLostRate(uint32_t uid, uint16_t& lost) const {
  const Peer* peer = lookup(uid);
  if (!peer) return false;
  lost = peer->lostFigure();
  return true;
}

bool PeerManager::getPeerState(uint32_t uid, uint16_t& state) const {
  const Peer* peer = lookup(uid);
  if (!peer) return false;
  // The flag word is cut to 16 bits; the highest flag defined is 64, so none is lost.
  state = static_cast<uint16_t>(peer->flags());
  return true;
}

bool PeerManager::getPeerStreamSubscriptions(uint32_t uid, uint32_t& bits) const {
  const Peer* peer = lookup(uid);
  if (!peer) return false;
  bits = peer->getSubscribedStreams();
  return true;
}

// The worst user counts, not the average: figures 3, 12 and 7 give 12, and an empty table gives 0.
// The figures come from audio statistics only.
uint32_t PeerManager::getRxLostRate() const {
  uint32_t most = 0;
  for (const auto& item : peers_) most = std::max<uint32_t>(most, item.second->lostFigure());
  return most;
}

}  // namespace rtc
}  // namespace tavix

namespace tavix {
namespace rtc {

std::unique_ptr<IPeerManager> makePeerManager(CallContext& call) {
  return std::make_unique<PeerManager>(call);
}

}  // namespace rtc
}  // namespace tavix
