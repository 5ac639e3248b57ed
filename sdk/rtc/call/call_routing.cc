// The call manager's packet paths: outgoing media through the send lists to
// the direct path or the media-server links, received media through the
// receive lists, and the in-channel broadcast messages both ways.
#include <mutex>
#include <utility>
#include <vector>

#include "sdk/commons/log.h"
#include "sdk/commons/packet.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/protocol/message.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_manager.h"

namespace tavix {
namespace rtc {

using commons::steady_now_ms;
namespace broadcast = protocol::broadcast;

// ---- outgoing media ----------------------------------------------------------

int CallManager::onSendAudioPacket(audio_packet_t& p) {
  // An empty packet or a muted microphone ends here with 0, which the caller cannot tell from a
  // sent packet. The statistics hooks are not reached, so muted packets count neither as sent nor
  // as failed.
  if (p.payload.empty() || call_.params().audioMuteMe.value()) return 0;
  // A packet without a creation time gets one, so the cache's age is right.
  if (p.sent_ts == 0) p.sent_ts = steady_now_ms();
  // The creation time is kept aside because doSendAudioPacket stamps sent_ts again after the
  // filters. A packet created at 1000 and restamped at 1012 reports a delay of 12 ms; if the stamp
  // did not move forward, the delay is 0.
  uint64_t created = p.sent_ts;
  if (callStat_) callStat_->onBeginSendAudioPacket(p);
  int result = doSendAudioPacket(p);
  if (callStat_) callStat_->onEndSendAudioPacket(result, p.sent_ts > created ? p.sent_ts - created : 0);
  return result;
}

// Runs the send filters, then tries the direct path, and falls back to the media-server links when
// that path is absent or returns nonzero. A nonzero filter result stops the packet and is returned
// unchanged; after the filters the result is 0 whatever the links do.
int CallManager::doSendAudioPacket(audio_packet_t& p) {
  p.uid = 0;
  p.length = static_cast<uint16_t>(p.payload.size());
  int result = runFilters(audioSend_, p);
  if (result != 0) return result;
  p.sent_ts = steady_now_ms();
  if (p2p_ && p2p_->sendAudioPacket(p) == 0) return 0;
  // Packets with vad 0 do not use the links' audio call. They travel as an in-channel broadcast
  // message, which dispatchBroadcast on the other side turns back into an audio packet.
  if (p.vad == 0) {
    sendSilentAudioPacket(p);
  } else if (vos_) {
    vos_->sendAudioPacket(p);
  }
  return 0;
}

// Packs a silent packet as PAudioData_v2 and sends it as a broadcast. The sequence and the send
// time keep their low 16 bits, so a sent_ts of 70000 goes out as 4464. The real uid goes in
// because the receiver compares it with the carrier's uid and drops a mismatch.
int CallManager::sendSilentAudioPacket(audio_packet_t& p) {
  protocol::PAudioData_v2 m;
  m.cid = call_.cid();
  m.uid = call_.uid();
  m.seq = static_cast<uint16_t>(p.sequence);
  m.sentTs = static_cast<uint16_t>(p.sent_ts);
  m.length = static_cast<uint16_t>(p.payload.size() + protocol::PAudioData_v2::kLengthOverhead);
  m.codec = p.codec;
  m.ts = p.ts;
  m.payload = p.payload;
  std::string bytes = protocol::pack_to_string(m);
  if (bytes.empty()) return -1;
  return sendBroadcastPacket(std::move(bytes), false, true);
}

// Follows the same path as audio, with two differences: all nonzero filter results are reduced to
// 1, and the statistics hook at the end gets the packet too, as the filters left it. The result
// reflects the filters, not whether a link took the packet.
int CallManager::onSendVideoPacket(video_packet_t& p) {
  if (p.payload.empty() || call_.params().videoMuteMe.value()) return 0;
  if (p.sent_ts == 0) p.sent_ts = steady_now_ms();
  uint64_t created = p.sent_ts;
  if (callStat_) callStat_->onBeginSendVideoPacket(p);
  p.uid = 0;
  p.length = static_cast<uint16_t>(p.payload.size());
  int result = runFilters(videoSend_, p) != 0 ? 1 : 0;
  if (result == 0) {
    p.sent_ts = steady_now_ms();
    if (!(p2p_ && p2p_->sendVideoPacket(p) == 0) && vos_) vos_->sendVideoPacket(p);
  }
  if (callStat_) callStat_->onEndSendVideoPacket(p, result, p.sent_ts > created ? p.sent_ts - created : 0);
  return result;
}

// Audience members send no RTCP and get 0 back. A message meant for the server goes to the
// media-server links; without those it falls through to the broadcast path.
// rtcpOverOlderBroadcast_ picks the kind of broadcast and is set in dispatchBroadcast when a
// peer's RTCP arrives by the older route.
int CallManager::onSendVideoRtcpPacket(std::string&& rtcpMessage, bool toServer) {
  if (isAudience()) return 0;
  if (toServer && vos_) return vos_->sendVideoRtcpPacket(std::move(rtcpMessage));
  if (!rtcpOverOlderBroadcast_) return sendBroadcastPacket(std::move(rtcpMessage), false, true);
  return sendBroadcastPacket_compat(std::move(rtcpMessage));
}

// ---- received media ---------------------------------------------------------

int CallManager::onRecvAudioPacket(audio_packet_t& p) {
  // Muting all peers returns 1 before the filters and the statistics, so such packets are not
  // counted as received or as failed.
  if (call_.params().audioMutePeers.value()) return 1;
  return doRecvAudioPacket(p);
}

int CallManager::doRecvAudioPacket(audio_packet_t& p) {
  p.length = static_cast<uint16_t>(p.payload.size());
  uint64_t start = steady_now_ms();
  // The filters do the receiving work, so the time measured around them is the full local handling
  // time handed to the statistics.
  int result = runFilters(audioRecv_, p);
  if (callStat_) callStat_->onEndRecvAudioPacket(p, result, static_cast<int>(steady_now_ms() - start));
  return result;
}

int CallManager::onRecvVideoPacket(video_packet_t& p) {
  if (call_.params().videoMutePeers.value()) return 1;
  p.length = static_cast<uint16_t>(p.payload.size());
  uint64_t start = steady_now_ms();
  int result = runFilters(videoRecv_, p);
  if (callStat_) callStat_->onEndRecvVideoPacket(p, result, static_cast<int>(steady_now_ms() - start));
  return result;
}

void CallManager::onRecvVideoRtcpPacket(unsigned uid, std::string& data, bool fromServer) {
  if (MediaEngine* media = call_.mediaEngine()) media->onRecvVideoRtcpPacket(uid, data, fromServer);
}

// ---- sending broadcast messages ---------------------------------------------

int CallManager::sendBroadcastPacket(const commons::packet& message, bool allowAudience) {
  std::string bytes = protocol::pack_to_string(message);
  // An empty string is how a message that could not be packed shows up, so nothing is sent and no
  // broadcast sequence number is used.
  if (bytes.empty()) return -1;
  return sendBroadcastPacket(std::move(bytes), allowAudience, true);
}

// Wraps packed bytes in a carrier packet. Each call takes the next value of broadcastSeq_, also
// when the send then fails, so a gap in the numbers does not prove a loss on the way.
int CallManager::sendBroadcastPacket(std::string&& message, bool allowAudience, bool viaPeerToPeer) {
  broadcast_packet_t p;
  p.uid = call_.uid();
  p.sequence = broadcastSeq_++;
  p.sent_ts = steady_now_ms();
  p.recv_ts = 0;
  p.link_id = -1;
  p.payload = message;  // the caller's string keeps its contents
  p.length = static_cast<uint16_t>(p.payload.size());
  p.flag1 = allowAudience ? 1 : 0;
  p.flag2 = 0;
  return sendBroadcastPacket(p, viaPeerToPeer);
}

// Tries the direct path first if allowed, then the server links. Handing the packet to the server
// links counts as success. Without them the caller gets the direct path's own error, or -1 when no
// path was tried.
int CallManager::sendBroadcastPacket(broadcast_packet_t& p, bool viaPeerToPeer) {
  int result = -1;
  if (viaPeerToPeer && p2p_) {
    result = p2p_->sendBroadcastPacket(p);
    if (result == 0) return 0;
  }
  if (vos_) {
    vos_->sendBroadcastPacket(p);
    return 0;
  }
  return result;
}

int CallManager::sendBroadcastPacket_compat(const commons::packet& message) {
  std::string bytes = protocol::pack_to_string(message);
  if (bytes.empty()) return -1;
  return sendBroadcastPacket_compat(std::move(bytes));
}

// The older broadcast form goes through the server links alone, never the direct path, and carries
// no sequence number or flags from here. The result is 0 even when there are no links.
int CallManager::sendBroadcastPacket_compat(std::string&& message) {
  if (vos_) vos_->sendBroadcastPacket_compat(std::move(message));
  return 0;
}

int CallManager::sendNetObMessage(std::string&& payload) {
  // Audience members get -5, which differs from the -1 used here for a message that cannot be
  // packed.
  if (isAudience()) return -5;
  broadcast::PNetOb m;
  m.payload = payload;
  return sendBroadcastPacket(m, false);
}

// ---- receiving broadcast messages -------------------------------------------

namespace {

// Reads the inner header; false for a payload that is no whole message.
bool readHeader(const std::string& payload, uint32_t& key) {
  commons::unpacker up(payload.data(), payload.size());
  uint16_t serverType = 0, uri = 0;
  // The length limit is tested before the header is parsed, so an oversized payload is refused
  // without reading it. |key| is written only on success.
  if (payload.size() > commons::packer::kMaxLength || !commons::event_dispatcher::parse_event(up, serverType, uri)) {
    return false;
  }
  key = broadcast::key(serverType, uri);
  return true;
}

// Reads the whole inner message into |m|; false when its body is short.
template <class M>
bool readBody(const std::string& payload, M& m) {
  commons::unpacker up(payload.data(), payload.size());
  uint16_t serverType = 0, uri = 0;
  if (!commons::event_dispatcher::parse_event(up, serverType, uri)) return false;
  // parse_event has moved the read position, so it is set back to byte 2 before unmarshall reads
  // the message. The failed() check afterwards catches a body that ends too early; without it |m|
  // could be used half filled.
  up.set_position(2);
  m.unmarshall(up);
  return !up.failed();
}

}  // namespace

// Entry for the current kind of broadcast. Leaving messages are settled before the filters run;
// everything else passes the filters and then dispatchBroadcast. flag1 and flag2 are written into
// the caller's packet, so the caller can read them after the return.
int CallManager::onRecvBroadcastPacket3(broadcast_packet_t& p) {
  uint32_t key = 0;
  if (!readHeader(p.payload, key)) return -1;
  p.length = static_cast<uint16_t>(p.payload.size());
  if (key == broadcast::key_of<broadcast::PVideoRtcp>()) p.flag2 = 1;
  IPeerManager* peers = call_.peerManager();
  // This must stay ahead of the filters: a filter that adds unknown senders would otherwise bring
  // back the peer that is just leaving. It also skips the heartbeat.
  if (key == broadcast::key_of<broadcast::PQuit>()) {
    if (peers) peers->setPeerQuit(p.uid, 0);
    p.flag1 = 1;
    return 0;
  }
  if (key == broadcast::key_of<broadcast::PPeerState>()) {
    broadcast::PPeerState state;
    if (!readBody(p.payload, state)) return -1;
    // A peer that reports itself as audience is taken out like one that quits, but with reason 2
    // instead of 0. Its state message therefore never reaches onRecvPeerState by this route.
    if (state.flags & broadcast::PPeerState::kAudience) {
      if (peers) peers->setPeerQuit(p.uid, 2);
      p.flag1 = 1;
      return 0;
    }
  }
  // Whether the sender was known before this message: the peer manager's
  // filter may add it.
  bool senderKnown = peers && peers->hasPeer(p.uid);
  // A nonzero result drops the message before any handler sees it and goes back to the caller.
  int result = runFilters(broadcastRecv_, p);
  if (result != 0) return result;
  dispatchBroadcast(p.uid, p.payload, p, true, senderKnown);
  return 0;
}

// Entry that runs no filters and handles no message early. |fromCurrent| is passed on so that
// dispatchBroadcast can tell which kind of broadcast the peer used.
int CallManager::onRecvBroadcastPacket(rtc_packet_t& p, bool fromCurrent) {
  uint32_t key = 0;
  if (!readHeader(p.payload, key)) return -1;
  p.length = static_cast<uint16_t>(p.payload.size());
  IPeerManager* peers = call_.peerManager();
  bool senderKnown = peers && peers->hasPeer(p.uid);
  dispatchBroadcast(p.uid, p.payload, p, fromCurrent, senderKnown);
  return 0;
}

// Acts on one message by its key. In the switch, break means the message counts as a sign of life
// and updates the sender's heartbeat, while return skips it. Messages that are unknown, ignored or
// cut short therefore do not keep a peer alive.
void CallManager::dispatchBroadcast(uint32_t uid, const std::string& payload, const rtc_packet_t& carrier,
                                    bool fromCurrent, bool senderKnown) {
  uint32_t key = 0;
  if (!readHeader(payload, key)) return;
  IPeerManager* peers = call_.peerManager();
  switch (key) {
    case broadcast::key_of<broadcast::PMuteAudio>():
      if (peers) peers->setPeerRemoteMuteAudioState(uid, true);
      break;
    case broadcast::key_of<broadcast::PUnmuteAudio>():
      if (peers) peers->setPeerRemoteMuteAudioState(uid, false);
      break;
    case broadcast::key_of<broadcast::PMuteVideo>():
      if (peers) peers->setPeerRemoteMuteVideoState(uid, true);
      break;
    case broadcast::key_of<broadcast::PUnmuteVideo>():
      if (peers) peers->setPeerRemoteMuteVideoState(uid, false);
      break;
    // onRecvBroadcastPacket3 handles this message itself, so this case serves the other entry. A
    // heartbeat after it would contradict the quit.
    case broadcast::key_of<broadcast::PQuit>():
      if (peers) peers->setPeerQuit(uid, 0);
      return;  // no heartbeat
    case broadcast::key(broadcast::kIgnoredServerType2, 0):
    case broadcast::key(broadcast::kIgnoredServerType9, 0):
      return;
    case broadcast::key_of<broadcast::PVideoRtcp>(): {
      broadcast::PVideoRtcp m;
      if (!readBody(payload, m)) return;
      // Target 0 addresses everyone. RTCP meant for another user is not processed, yet it still
      // counts as a heartbeat of its sender.
      if (m.targetUid == 0 || m.targetUid == call_.uid()) {
        if (MediaEngine* media = call_.mediaEngine()) media->onRecvVideoRtcpPacket(uid, m.payload, false);
        // One such message from a peer on the older route switches our own RTCP to
        // sendBroadcastPacket_compat in onSendVideoRtcpPacket.
        if (!fromCurrent) rtcpOverOlderBroadcast_ = true;
      }
      break;
    }
    case broadcast::key_of<broadcast::PNetOb>(): {
      broadcast::PNetOb m;
      if (!readBody(payload, m)) return;
      if (netob_) netob_->onRecvNetObPayload(uid, m.payload);
      break;
    }
    case broadcast::key_of<broadcast::PUnsupportedAudioCodec>(): {
      broadcast::PUnsupportedAudioCodec m;
      if (!readBody(payload, m)) return;
      onCodecHint(uid, true, m.codecs, senderKnown);
      break;
    }
    case broadcast::key_of<broadcast::PUnsupportedVideoCodec>(): {
      broadcast::PUnsupportedVideoCodec m;
      if (!readBody(payload, m)) return;
      onCodecHint(uid, false, m.codecs, senderKnown);
      break;
    }
    case broadcast::key_of<broadcast::PPeerState>(): {
      broadcast::PPeerState m;
      if (!readBody(payload, m)) return;
      onRecvPeerState(uid, m, senderKnown);
      break;
    }
    case broadcast::key_of<protocol::PAudioData_v2>(): {
      protocol::PAudioData_v2 m;
      if (!readBody(payload, m)) return;
      // Silent audio is the carrier's sender's own: another inner uid would
      // let one user speak as another.
      if (m.uid != uid) return;
      audio_packet_t a;
      a.uid = uid;
      // The sequence and send time are the 16-bit values from the message, so a.sent_ts must not
      // be subtracted from the full-width recv_ts to get a delay.
      a.sequence = m.seq;
      a.sent_ts = m.sentTs;
      a.recv_ts = carrier.recv_ts ? carrier.recv_ts : steady_now_ms();
      a.link_id = carrier.link_id;
      a.payload = m.payload;
      a.length = static_cast<uint16_t>(a.payload.size());
      a.codec = m.codec;
      a.ts = m.ts;
      a.vad = 0;
      // Going through onRecvAudioPacket applies the mute check, the filters and the statistics as
      // for other audio. The result is ignored, so silent audio keeps the peer alive even while
      // peers are muted.
      onRecvAudioPacket(a);
      break;
    }
    default:
      return;  // unknown: no heartbeat
  }
  // The peer manager is fetched again because the handlers above have run since |peers| was read.
  if (IPeerManager* still = call_.peerManager()) still->updatePeerHeartbeat(uid);
}

void CallManager::onRecvPeerState(uint32_t uid, const broadcast::PPeerState& state, bool senderKnown) {
  if (IPeerManager* peers = call_.peerManager()) peers->updatePeerState(uid, state.flags);
  // The byte is read as signed, so 255 on the wire becomes network type -1.
  int networkType = static_cast<int8_t>(state.netType);
  if (MediaEngine* media = call_.mediaEngine()) media->notifyPeerNetworkType(uid, networkType);
  // The flag is treated as if the peer had sent a video codec hint with id 100, so the checks in
  // onCodecHint apply here too. Once a web peer has been seen the hint is not repeated.
  if ((state.flags & broadcast::PPeerState::kVideoCodecD) && !call_.webPeerSeen()) {
    onCodecHint(uid, false, std::vector<uint8_t>{100}, senderKnown);
  }
  if (netob_) {
    netob::PeerState peerState;
    peerState.networkType = networkType;
    netob_->onRecvPeerState(uid, peerState);
  }
}

void CallManager::onCodecHint(uint32_t uid, bool audio, const std::vector<uint8_t>& codecs, bool senderKnown) {
  if (codecs.empty()) return;
  // Only a peer already in the call may change the local codec: never a
  // sender first heard in this message, nobody as uid 0 and never ourselves.
  if (!senderKnown || uid == 0 || uid == call_.uid()) return;
  // This comes before the media engine and codec checks, so a hint with an unknown codec id still
  // marks the call as having a web peer.
  onWebClientJoined(uid);
  MediaEngine* media = call_.mediaEngine();
  if (!media) return;
  // The first id in the list decides and the rest are ignored: {120, 85} selects OPUS, while {7,
  // 120} changes no codec.
  uint8_t id = codecs.front();
  if (audio) {
    const char* name = id == 120 ? "OPUS" : id == 85 ? "QELT" : id == 84 ? "VORT" : nullptr;
    if (!name) return;
    AudioNetOptions options;
    options.codec = name;
    media->setAudioNetOptions(options);
  } else if (id == 100) {
    VideoNetOptions options;
    options.codec = 0;
    media->setVideoNetOptions(options);
  }
}

void CallManager::onWebClientJoined(uint32_t uid) {
  if (call_.webPeerSeen()) return;
  // The flag is set before the signal is emitted, so a handler that leads back here does not emit
  // it twice.
  call_.setWebPeerSeen(true);
  call_.signals().webSdkPeerJoined.emit(uid);
}

// ---- data streams -----------------------------------------------------------

int CallManager::sendStreamMessage(unsigned short streamId, unsigned int sequence, std::string&& payload) {
  // The send list is built on the first message. It is given a plain pointer to the cache, which
  // dataStreamCache_ owns, so the cache must stay alive as long as the list uses it.
  if (!dataStreamSend_) {
    dataStreamCache_ = std::make_unique<DataStreamPacketCache>();
    dataStreamSend_ = std::make_unique<DataStreamFilterList>();
    addFilter(*dataStreamSend_, dataStreamCache_.get(), 2);
  }
  // The sync timer stops with a lost link; the first message after that
  // starts it again.
  if (!dataStreamTimer_) {
    dataStreamTimer_ = call_.host().createTimer([this] { onDataStreamTimer(); }, kDataStreamTickMs);
  }
  data_stream_packet_t p;
  p.uid = 0;
  p.sequence = sequence;
  p.stream_id = streamId;
  p.payload = payload;
  p.length = static_cast<uint16_t>(p.payload.size());
  p.sent_ts = steady_now_ms();
  // A message stopped by a filter still returns 0, so the sender does not learn of it here.
  if (runFilters(*dataStreamSend_, p) != 0) return 0;
  p.sent_ts = steady_now_ms();
  if (p2p_ && p2p_->sendStreamMessage(p) == 0) return 0;
  if (vos_) vos_->sendStreamMessage(p);
  return 0;
}

// Raises each stream's counter and copies the entry under the lock, then sends after releasing it,
// so no link code runs with dataStreamLock held. A counter of 4 is stored as 5, and 5 is sent.
void CallManager::onDataStreamTimer() {
  std::vector<DataStreamEntry> due;
  {
    std::lock_guard<std::mutex> guard(call_.host().dataStreamLock());
    for (DataStreamEntry& e : call_.host().dataStreams()) {
      ++e.syncCounter;
      due.push_back(e);
    }
  }
  for (const DataStreamEntry& e : due) sendStreamMessageSync(e.streamId, e.syncCounter, e.lastSequence);
}

int CallManager::sendStreamMessageSync(unsigned short streamId, unsigned int syncCounter, unsigned int lastSequence) {
  data_stream_sync_packet_t p;
  p.sequence = syncCounter;
  p.stream_id = streamId;
  p.last_sequence = lastSequence;
  p.sent_ts = steady_now_ms();
  p.link_id = -1;
  if (p2p_ && p2p_->sendStreamMessageSync(p) == 0) return 0;
  if (vos_) vos_->sendStreamMessageSync(p);
  return 0;
}

int CallManager::sendStreamMessageNak(protocol::PStreamMessageNak& nak) {
  if (p2p_ && p2p_->sendStreamMessageNak(nak) == 0) return 0;
  if (vos_) vos_->sendStreamMessageNak(nak);
  return 0;
}

// Marks the end of each stream with an empty message one past its last sequence number: after 41
// comes 42. The entries are copied first so that sendStreamMessage runs without the lock.
int CallManager::sendDataStreamsEnd() {
  std::vector<DataStreamEntry> streams;
  {
    std::lock_guard<std::mutex> guard(call_.host().dataStreamLock());
    streams = call_.host().dataStreams();
  }
  for (const DataStreamEntry& e : streams) sendStreamMessage(e.streamId, e.lastSequence + 1, std::string());
  return 0;
}

// Shared by ordinary and rexferred packets. The receive list is built on the first packet, with
// the peer manager as a filter, and a nonzero filter result keeps the message from the
// application.
template <class Packet>
int CallManager::deliverStreamMessage(Packet& p) {
  if (!dataStreamRecv_) {
    dataStreamRecv_ = std::make_unique<DataStreamFilterList>();
    addFilter(*dataStreamRecv_, call_.peerManager(), 1);
  }
  p.length = static_cast<uint16_t>(p.payload.size());
  int result = runFilters(*dataStreamRecv_, p);
  if (result == 0) call_.host().notifier().onStreamMessage(p.uid, p.stream_id, p.payload.data(), p.payload.size());
  return result;
}

int CallManager::onRecvStreamMessagePacket(data_stream_packet_t& p) { return deliverStreamMessage(p); }

int CallManager::onRecvStreamMessageRexferredPacket(data_stream_rexferred_packet_t& p) {
  return deliverStreamMessage(p);
}

int CallManager::sendVideoRexferRequest4(unsigned uid, unsigned requestValue, int count,
                                         const unsigned short* sequences, unsigned char streamType) {
  // This request has no direct-path variant; without server links it does nothing and returns 0.
  if (vos_) vos_->sendVideoRexferReq4(uid, requestValue, count, sequences, streamType);
  return 0;
}

}  // namespace rtc
}  // namespace tavix
