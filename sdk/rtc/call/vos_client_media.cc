// What a logged-in media-server link carries: the call's outgoing media as
// the server's messages, the server's media as packets for the call manager,
// the subscriptions, the choice of a peer's video stream, and the
// retransmissions in both directions (video answers paced in live
// broadcasting).
#include <algorithm>
#include <cinttypes>

#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/protocol/message.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/call/peer_manager.h"
#include "sdk/rtc/call/vos_client.h"

namespace tavix {
namespace rtc {

namespace {

using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_WARN;
using commons::ip::sockaddr_t;

// These byte counts are added to a payload's size when rates and the pending list are reckoned.
// The list's size goes up in onVideoRexferReq4 and down in TimeToSendPacket and DropRexferPacket,
// so all three must add the same kVideoAnswerOverhead or pendingSize_ drifts. A 1000-byte video
// answer counts as 1072.
constexpr uint32_t kVideoAnswerOverhead = 72;
constexpr uint32_t kAudioAnswerOverhead = 56;
constexpr uint32_t kVideoSendOverhead = 64;
// An IPv4 header without options (20 bytes) and a UDP header (8), which the socket's own length
// does not include.
constexpr uint32_t kIpUdpOverhead = 28;

// Keeps the low 16 bits, so the stamp wraps every 65536 ms: 70000 becomes 4464. Only differences
// between nearby stamps mean anything to a receiver.
uint16_t stamp16(uint64_t ms) { return static_cast<uint16_t>(ms); }

}  // namespace

// The seven frame-descriptor bytes of a packet in the six header bytes.
protocol::Video3Header packHeader(const video_packet_t& p) {
  protocol::Video3Header h;
  h.frame = p.frame;
  h.infoA = p.descriptor[2];
  h.infoB = p.descriptor[3];
  // Two descriptor bytes share one header byte, four bits each: 2 and 1 become 0x21. Values above
  // 15 lose their upper bits, so both must stay in 0 to 15 to survive the trip through
  // unpackHeader.
  h.kinds = static_cast<uint8_t>(((p.descriptor[0] & 15) << 4) | (p.descriptor[1] & 15));
  h.infoC = p.descriptor[4];
  h.flags = protocol::Video3Header::makeFlags(p.descriptor[5]);
  h.infoD = p.descriptor[6];
  return h;
}

// Splits kinds back into the two nibbles and copies the other bytes as they stand. Both the fresh
// and the resent video path rely on it, so a change to the layout has to be made here and in
// packHeader together.
void unpackHeader(const protocol::Video3Header& h, video_packet_t& p) {
  p.frame = h.frame;
  p.descriptor[0] = static_cast<uint8_t>(h.kinds >> 4);
  p.descriptor[1] = static_cast<uint8_t>(h.kinds & 15);
  p.descriptor[2] = h.infoA;
  p.descriptor[3] = h.infoB;
  p.descriptor[4] = h.infoC;
  p.descriptor[5] = h.flags;
  p.descriptor[6] = h.infoD;
}

namespace {

// Null when the call has no peer manager, and also when it has one of another class; callers have
// to test the result.
PeerManager* peersOf(CallContext& call) { return dynamic_cast<PeerManager*>(call.peerManager()); }

}  // namespace

uint16_t oldestSequence(const std::set<uint16_t>& seqs) {
  // Numeric order breaks at the wrap: {65534, 65535, 0, 1} starts at 65534.
  uint16_t oldest = *seqs.begin();
  // Each number replaces the candidate when the candidate is newer than it. For the set above the
  // walk starts at 0, keeps it against 1, moves to 65534 because 0 - 65534 is 2 in 16 bits, and
  // stays there against 65535. The answer is meaningful only while all the numbers lie within half
  // the range of each other.
  for (uint16_t s : seqs) {
    if (seqNewer(oldest, s)) oldest = s;
  }
  return oldest;
}

void VosClient::registerMediaHandlers() {
  dispatcher_.add_handler<protocol::PAudioData_v2>(this, &VosClient::onAudioData);
  dispatcher_.add_handler<protocol::PAudioRexferRes_v2>(this, &VosClient::onAudioDataRexfer);
  // The three separate video messages share one template, which tells the streams apart by the
  // message type itself.
  dispatcher_.add_handler<protocol::PVideoDataHigh>(this, &VosClient::onRecvVideoData<protocol::PVideoDataHigh>);
  dispatcher_.add_handler<protocol::PVideoDataLow>(this, &VosClient::onRecvVideoData<protocol::PVideoDataLow>);
  dispatcher_.add_handler<protocol::PVideoDataMedium>(this, &VosClient::onRecvVideoData<protocol::PVideoDataMedium>);
  dispatcher_.add_handler<protocol::PVideoData3>(this, &VosClient::onVideoData3);
  dispatcher_.add_handler<protocol::PStreamMessage>(this, &VosClient::onDataStreamMessage);
  dispatcher_.add_handler<protocol::PStreamMessageRexferred>(this, &VosClient::onDataStreamMessageRexferred);
  dispatcher_.add_handler<protocol::PStreamMessageSync>(this, &VosClient::onDataStreamMessageSync);
  dispatcher_.add_handler<protocol::PStreamMessageNak>(this, &VosClient::onDataStreamMessageNak);
  dispatcher_.add_handler<protocol::PBroadcastPacket>(this, &VosClient::onBroadcast);
  dispatcher_.add_handler<protocol::PBroadcastPacket3>(this, &VosClient::onBroadcast3);
  dispatcher_.add_handler<protocol::PTavixRTCPToClient>(this, &VosClient::onTavixRTCPToClient);
  dispatcher_.add_handler<protocol::PVideoSwitchStreamReq>(this, &VosClient::onVideoSwitchStream);
  dispatcher_.add_handler<protocol::PVideoStreamSwitchRes>(this, &VosClient::onVideoStreamSwitchRes);
  dispatcher_.add_handler<protocol::PAudioRexferReq_v2>(this, &VosClient::onAudioRexferReq);
  dispatcher_.add_handler<protocol::PVideoRexferReq4>(this, &VosClient::onVideoRexferReq4);
  dispatcher_.add_handler<protocol::PVideoRexferRes4>(this, &VosClient::onVideoRexferRes4);
  // These two answers are taken and ignored. The matching requests are spaced by the link's own
  // clocks, lastSwitchRequest_ and lastSubscriptionSync_, and do not wait for a reply.
  dispatcher_.add_handler(protocol::PVideoBitrateRes::URI, [](commons::unpacker&, const sockaddr_t*, bool) {});
  dispatcher_.add_handler(protocol::PStreamSubscriptionRes::URI, [](commons::unpacker&, const sockaddr_t*, bool) {});
}

// The sender's time is passed on as it came: audio and video senders here write only 16 bits of
// it, data streams 32. The arrival time is the link's last receive time, not the moment of this
// call, so handling delay does not enter it.
template <typename Packet>
void VosClient::fillReceived(Packet& p, uint32_t uid, uint32_t seq, uint64_t sentTs, const std::string& payload) const {
  p.uid = uid;
  p.sequence = seq;
  p.sent_ts = sentTs;
  p.recv_ts = receiveTime();
  p.payload = payload;
  p.link_id = linkId_;
}

// Before anything has been received lastReceive_ is 0, which would date a packet to the clock's
// start, so the current time takes its place.
uint64_t VosClient::receiveTime() const { return lastReceive_ != 0 ? lastReceive_ : commons::steady_now_ms(); }

// Either video bit is enough: stream bits 5 give 5 & 6 = 4, true, while bits 1, audio alone, give
// 0.
bool VosClient::subscribesVideo() const { return (call_.dataSet().streamType() & 6) != 0; }

// ---- sends -------------------------------------------------------------------

int VosClient::sendAudioPacket(audio_packet_t& p) {
  if (!loggedIn_) return -3;
  const CallParams& params = call_.params();
  // Disabled or muted audio is refused before a message is built, so it reaches neither the socket
  // nor the quality counters.
  if (!params.audioEnabled.value() || params.audioMuteMe.value()) return -5;
  protocol::PAudioData_v2 m;
  stampOwn(m);
  m.seq = static_cast<uint16_t>(p.sequence);
  m.sentTs = stamp16(p.sent_ts);
  m.length = static_cast<uint16_t>(p.payload.size() + protocol::PAudioData_v2::kLengthOverhead);
  m.codec = p.codec;
  m.ts = p.ts;
  m.payload = p.payload;
  int r = sendToServer(m);
  // Only packets the socket accepted count as sent.
  if (r == 0) qos_.countAudioSent();
  return r;
}

int VosClient::sendVideoPacket(video_packet_t& p) {
  if (!loggedIn_) return -3;
  const CallParams& params = call_.params();
  if (!params.videoEnabled.value() || params.videoMuteMe.value()) return -5;
  protocol::PVideoData3 m;
  stampOwn(m);
  m.seq = static_cast<uint16_t>(p.sequence);
  m.sentTs = stamp16(p.sent_ts);
  m.header = packHeader(p);
  m.payload = p.payload;
  // Counted before the send and whatever its result, because onRexfer derives the video rate, and
  // from it the pacer's budget, from this sum. Retransmissions go to rexferBytes_ instead, so they
  // do not raise their own budget. A 1000-byte payload adds 1064.
  videoBytes_ += p.payload.size() + kVideoSendOverhead;
  int r = sendToServer(m);
  if (r == 0) qos_.countVideoSent();
  return r;
}

int VosClient::sendStreamMessage(data_stream_packet_t& p) {
  if (!loggedIn_) return -3;
  protocol::PStreamMessage m;
  stampOwn(m);
  m.streamId = p.stream_id;
  m.seq = p.sequence;
  // The low 32 bits of the millisecond clock, which wrap after about 49.7 days.
  m.ts = static_cast<uint32_t>(p.sent_ts);
  m.payload = p.payload;
  return sendToServer(m);
}

int VosClient::sendStreamMessageNak(protocol::PStreamMessageNak& nak) {
  if (!loggedIn_) return -3;
  // The message goes out as the caller filled it: unlike the other sends here, the channel and
  // user ids are not stamped, so the caller has to set them.
  return sendToServer(nak);
}

int VosClient::sendStreamMessageSync(data_stream_sync_packet_t& p) {
  if (!loggedIn_) return -3;
  protocol::PStreamMessageSync m;
  stampOwn(m);
  m.streamId = p.stream_id;
  m.seq = p.sequence;
  m.ts = static_cast<uint32_t>(p.sent_ts);
  m.lastSeq = p.last_sequence;
  return sendToServer(m);
}

int VosClient::sendBroadcast(broadcast_packet_t& p) {
  if (!loggedIn_) return -3;
  // Profile 1 is live broadcasting and role 2 its audience. A packet with flag1 set passes even
  // from the audience.
  if (call_.params().channelProfile.value() == 1 && call_.clientRole() == 2 && p.flag1 == 0) {
    commons::log(LOG_FILTER_WARN, "[vos] audience should not broadcast stuff");
    return -5;
  }
  protocol::PBroadcastPacket3 m;
  stampOwn(m);
  m.seq = static_cast<uint16_t>(p.sequence);
  m.sentTs = stamp16(p.sent_ts);
  m.packet = p.payload;
  size_t length = 0;
  // This send goes to the socket directly because the statistics need the datagram's length, which
  // sendToServer does not return. It therefore has to test for itself that the socket exists and
  // is bound.
  if (udp_ == nullptr || !udp_->binded()) return -13;
  int r = udp_->send_message(server_, m, length);
  if (r == 0 && call_.callManager() != nullptr && call_.callManager()->getCallStat() != nullptr) {
    call_.callManager()->getCallStat()->addTxBroadcastBytes(static_cast<uint32_t>(length + kIpUdpOverhead));
  }
  return r;
}

int VosClient::sendBroadcast_compat(std::string&& message) {
  if (!loggedIn_) return -3;
  // The older form has no flag to exempt a packet, so the audience of a live broadcast is refused
  // outright.
  if (call_.params().channelProfile.value() == 1 && call_.clientRole() == 2) return -5;
  protocol::PBroadcastPacket m;
  stampOwn(m);
  m.packet = std::move(message);
  return sendToServer(m);
}

int VosClient::sendTavixRTCPPacket(const std::string& payload) {
  if (!loggedIn_) return -3;
  protocol::PTavixRTCPToVos m;
  stampOwn(m);
  m.payload = payload;
  return sendToServer(m);
}

int VosClient::sendUserReport(const commons::packet& report) {
  if (!loggedIn_) return -3;
  protocol::PUserReport m;
  stampOwn(m);
  // The report travels packed as a string inside the message, so this link needs to know nothing
  // of its fields.
  m.report = protocol::pack_to_string(report);
  return sendToServer(m);
}

int VosClient::getBitrateLimitation() const {
  int limit = call_.params().videoBitrateLimit.value();
  // Zero and negative settings both mean that no limit is set, and callers see that as -1.
  return limit > 0 ? limit : -1;
}

// ---- subscriptions and stream choice ------------------------------------------

void VosClient::updateSubscribedStreams(bool) {
  // The slot's argument is not used; the request is built from the data set as it stands now.
  // Before login there is no server to tell, so the change is left out.
  if (loggedIn_) resyncSubscribedStreams();
}

void VosClient::resyncSubscribedStreams() {
  if (call_.params().channelProfile.value() == 1) {
    commons::log(LOG_FILTER_DEBUG, "[ch%d] omit sync stream, for live broadcasting", linkId_);
    return;
  }
  uint64_t now = commons::steady_now_ms();
  // Unwanted video calls this once per packet, so without the interval each such packet would
  // cause a request. A call within it is dropped, not queued: after a sync at 10000 ms one at
  // 11500 does nothing and one at 12000 sends.
  if (lastSubscriptionSync_ != 0 && now - lastSubscriptionSync_ < kSubscriptionIntervalMs) return;
  unsigned bits = call_.dataSet().streamType();
  if (CallManager* manager = call_.callManager()) {
    if (ICallReporter* reporter = manager->callReporter()) {
      // The slot is written only when the reporter's table reaches index 74; a shorter table is
      // left alone.
      if (reporter->counters().size() >= 75) reporter->counters()[74] = bits;
    }
  }
  commons::log(LOG_FILTER_DEBUG, "[ch%d] sync stream type to %s", linkId_, formatSubscribedStreams(bits).c_str());
  protocol::PStreamSubscriptionReq m;
  stampOwn(m);
  m.streams = bits;
  sendToServer(m);
  // The interval starts whatever the send returned, so a failing socket is not tried again for
  // each packet either.
  lastSubscriptionSync_ = now;
}

// Runs after a video packet has been handed on and compares the stream that arrived with the one
// wanted from that peer. An unknown peer or an expected value of 255 asks for nothing. Otherwise
// the request is unforced, so a run of packets from the wrong stream leads to one request per
// interval, not one per packet.
void VosClient::checkVideoStream(uint32_t uid, int streamType) {
  PeerManager* peers = peersOf(call_);
  int expected = 0;
  if (peers == nullptr || !peers->getPeerExpectedVideoStreamType(uid, expected)) return;
  if (expected == 255 || expected == streamType) return;
  switchVideoStream(uid, expected, false);
}

int VosClient::switchVideoStream(uint32_t uid, int streamType, bool force) {
  if (!loggedIn_) return -3;
  uint64_t now = commons::steady_now_ms();
  // One clock serves all peers, so an unforced request for one user also holds back those for
  // others during the next 2 s. A forced request skips the wait.
  if (!force && lastSwitchRequest_ != 0 && now - lastSwitchRequest_ < kSwitchIntervalMs) return -12;
  int r;
  // Outside live broadcasting the request has no id and is not timed. The live form carries the id
  // of the latest switch chosen through onSwitchVideoStream, and its progress is reported.
  if (call_.params().channelProfile.value() != 1) {
    commons::log(LOG_FILTER_DEBUG, "[ch%d] request video stream %d for user %u", linkId_, streamType, uid);
    protocol::PVideoBitrateReq m;
    m.cid = call_.cid();
    m.uid = call_.uid();
    m.peerUid = uid;
    m.streamType = static_cast<uint32_t>(streamType);
    r = sendToServer(m);
  } else {
    commons::log(LOG_FILTER_DEBUG, "[ch%d] request live video stream %d request id %d for user %u", linkId_, streamType,
                 switchRequestId_, uid);
    protocol::PVideoStreamSwitchReq m;
    m.cid = call_.cid();
    m.uid = call_.uid();
    m.peerUid = uid;
    m.requestId = switchRequestId_;
    m.streamType = static_cast<uint8_t>(streamType);
    r = sendToServer(m);
    // A switch still unanswered after 10 s is reported as code 3 and closed. No timer drives this:
    // it is noticed only when a later request passes here. With a start at 5000 ms, a request at
    // 15000 ms or later reports it, and setting switchEnd_ keeps it from being reported twice.
    if (switchEnd_ == 0 && switchBegin_ != 0 && now - switchBegin_ >= 10000) {
      switchEnd_ = now;
      call_.signals().switchVideoStreamReport.emit(3, switchUid_, switchStream_, switchRequestId_, switchBegin_,
                                                    switchEnd_);
    }
  }
  // A failed send does not start the interval, so the next packet of the wrong stream may try
  // again at once.
  if (r == 0) lastSwitchRequest_ = now;
  return r;
}

void VosClient::onSwitchVideoStream(unsigned uid, int streamType) {
  if (call_.params().channelProfile.value() == 1) {
    // The id and the switch state must be set before switchVideoStream runs, since it puts the id
    // into the request and reads the two times for its 10 s test. Zero in switchEnd_ marks the
    // switch as open. A new choice made before the answer replaces the open one, which then gets
    // no closing report.
    ++switchRequestId_;
    switchBegin_ = commons::steady_now_ms();
    switchEnd_ = 0;
    switchUid_ = uid;
    switchStream_ = streamType;
    call_.signals().switchVideoStreamReport.emit(1, uid, streamType, switchRequestId_, switchBegin_, 0);
  }
  switchVideoStream(uid, streamType, true);
}

void VosClient::onVideoStreamSwitchRes(protocol::PVideoStreamSwitchRes& m, const sockaddr_t*, bool) {
  commons::log(LOG_FILTER_DEBUG, "[ch%d] switch live video stream response code %d", linkId_, static_cast<int>(m.code));
  // Only a successful answer to an open switch ends it. A repeated answer finds switchEnd_ set and
  // is ignored, so one switch yields one closing report: code 2 here, or code 3 when it timed out.
  if (m.code != 0 || switchEnd_ != 0 || switchBegin_ == 0) return;
  switchEnd_ = commons::steady_now_ms();
  call_.signals().switchVideoStreamReport.emit(2, m.peerUid, m.streamType, m.requestId, switchBegin_, switchEnd_);
}

void VosClient::onVideoSwitchStream(protocol::PVideoSwitchStreamReq& m, const sockaddr_t*, bool) {
  // A request meant for another user must not make this client's encoder change streams.
  if (m.toUid != call_.uid()) return;
  commons::log(LOG_FILTER_DEBUG, "[ch%d] receive key frame request from user %u to %u", linkId_, m.fromUid, m.toUid);
  if (MediaEngine* engine = call_.mediaEngine()) {
    engine->requestSwitchVideoStream(m.fromUid, static_cast<video_packet_t::VIDEO_STREAM_TYPE>(m.streamType));
  }
}

// ---- received media ------------------------------------------------------------

namespace {

// Senders whose streams are followed at most; a packet of a sender beyond
// them passes unjudged (the engine's own doors judge it again).
constexpr size_t kMostGatedStreams = 4096;

template <typename Key>
bool Admit(std::map<Key, TavixRTC::StreamGate>& gates, Key key, const TavixRTC::StreamGate::Limits& limits,
           uint16_t seq, uint32_t ts, int64_t frame) {
  auto gate = gates.find(key);
  if (gate == gates.end()) {
    // A full table stops only new keys; streams that already have a gate are still judged by it.
    if (gates.size() >= kMostGatedStreams) return true;
    gate = gates.emplace(key, TavixRTC::StreamGate(limits)).first;
  }
  return gate->second.Admit(seq, ts, static_cast<int64_t>(commons::steady_now_ms()), frame);
}

}  // namespace

// Anybody in the channel can stamp packets with another user's id (the
// server forwards what a member sends), and one numbered far off that
// user's stream would count as loss, ask for resends of numbers never sent
// and drag every estimator behind it off.
bool VosClient::admitAudio(uint32_t uid, uint16_t seq, uint32_t ts) {
  // Audio has no frame number, so -1 is passed in its place.
  if (Admit(audioGates_, uid, TavixRTC::StreamGate::AudioLimits(), seq, ts, -1)) return true;
  // Logs the first refusal and then numbers 1000, 2000 and so on, so that a flood of bad packets
  // does not become a flood of log lines.
  if (++refusedMedia_ == 1 || refusedMedia_ % 1000 == 0) {
    commons::log(LOG_FILTER_WARN, "[ch%d] %llu media packets refused, numbered off their stream (audio of %u)", linkId_,
                 static_cast<unsigned long long>(refusedMedia_), uid);
  }
  return false;
}

int VosClient::admitVideo(uint32_t uid, int streamType, uint16_t seq, uint32_t frame) {
  // The video header carries no media time, and its numbers and frames alone
  // cannot follow a stream through a long attack (a stream judged by them
  // alone was kept out for good after 15 s of garbage): the video unpacker
  // judges each packet by its own number, time and frame. Here a second
  // stream type of a sender whose other stream flows must show itself.
  const uint64_t key = (uint64_t{uid} << 4) | (static_cast<unsigned>(streamType) & 15u);
  if (videoStreams_.count(key) != 0) return 1;
  // The user id fills the key's upper bits, so all streams of one user lie side by side in the
  // set. For user 5 the search starts at 80; finding 81 gives 81 >> 4 = 5, another stream of the
  // same user, while finding 96 gives 6 and means there is none.
  auto other = videoStreams_.lower_bound(uint64_t{uid} << 4);
  if (other == videoStreams_.end() || (*other >> 4) != uid) {
    // A user's first stream is admitted without a trial. When the set is full it still passes but
    // is not recorded, so its next packet takes this same path.
    if (videoStreams_.size() < kMostGatedStreams) videoStreams_.insert(key);
    return 1;
  }
  auto trial = videoTrials_.find(key);
  if (trial == videoTrials_.end()) {
    // Trials are capped because each may hold a whole packet, and user ids are chosen by whoever
    // sends. The one with the lowest key makes room, not the oldest. Its held packet goes too, so
    // that a later trial of that stream does not find a stale one.
    if (videoTrials_.size() >= 256) {
      heldVideo_.erase(videoTrials_.begin()->first);
      videoTrials_.erase(videoTrials_.begin());
    }
    TavixRTC::StreamGate::Limits limits = TavixRTC::StreamGate::VideoLimits();
    limits.probation = true;
    trial = videoTrials_.emplace(key, TavixRTC::StreamGate(limits)).first;
  }
  // The media time is given as 0 because the video header has none; number, arrival time and frame
  // have to decide.
  if (!trial->second.Admit(seq, 0, static_cast<int64_t>(commons::steady_now_ms()), frame)) return 0;  // held
  // From here on the stream is known and later packets return 1 at the first test. The trial has
  // done its work and frees its place.
  videoStreams_.insert(key);
  videoTrials_.erase(trial);
  return 2;
}

// Fresh and resent audio take the same path; count is false for resent packets, which keeps them
// out of the received count. The order matters: the gate comes before delivery and before the
// resend list, so a refused number neither reaches the call manager nor moves lastAudioSeq_.
template <typename Message>
void VosClient::onAudio(Message& m, bool count) {
  if ((call_.dataSet().streamType() & 1) == 0) return;
  if (!admitAudio(m.uid, m.seq, m.ts)) return;
  audio_packet_t p;
  fillReceived(p, m.uid, m.seq, m.sentTs, m.payload);
  p.ts = m.ts;
  p.codec = m.codec;
  p.vad = m.payload.empty() ? 0 : 1;
  if (CallManager* manager = call_.callManager()) manager->onRecvAudioPacket(p);
  if (count) qos_.countAudioReceived();
  // The resend list is worked out against this sender's own last number;
  // it never moves back, so a late or repeated packet asks for nothing old.
  auto last = lastAudioSeq_.find(m.uid);
  // A sender not heard before has no last number; 0xFFFF takes its place, the number just before 0
  // in serial order.
  uint16_t previous = last == lastAudioSeq_.end() ? static_cast<uint16_t>(0xFFFF) : last->second;
  std::set<uint16_t> missing;
  PeerManager* peers = peersOf(call_);
  if (peers != nullptr && peers->getAudioResendList(p, previous, missing)) sendAudioResendReq(m.uid, std::move(missing));
  if (last == lastAudioSeq_.end()) {
    // Beyond 4096 senders no last number is stored, so the map cannot grow with invented user ids.
    if (lastAudioSeq_.size() < 4096) lastAudioSeq_[m.uid] = m.seq;
  } else if (seqNewer(m.seq, last->second)) {
    last->second = m.seq;
  }
}

void VosClient::onAudioData(protocol::PAudioData_v2& m, const sockaddr_t*, bool) { onAudio(m, true); }

void VosClient::onAudioDataRexfer(protocol::PAudioRexferRes_v2& m, const sockaddr_t*, bool) { onAudio(m, false); }

template <typename Message>
void VosClient::onRecvVideoData(Message& m, const sockaddr_t*, bool) {
  // These messages name their stream by type alone: high is 0, low is 1 and medium is 2.
  int streamType = Message::URI == protocol::PVideoDataHigh::URI  ? 0
                   : Message::URI == protocol::PVideoDataLow::URI ? 1
                                                                  : 2;
  // Video arriving without a subscription shows that the server's view differs from the data set.
  // The packet is dropped and the subscription sent again, at most once per interval.
  if (!subscribesVideo()) {
    resyncSubscribedStreams();
    return;
  }
  video_packet_t p;
  fillReceived(p, m.uid, m.seq, m.sentTs, m.payload);
  p.frame = m.frame;
  // Translates the older flag bits into the descriptor the current message carries. Flags 0x18
  // give 2 here and 1 in descriptor[4]; with 0x80 also set, 0x98, this byte becomes 0.
  p.descriptor[0] = ((m.flags & 0x80) == 0 && (m.flags & 0x10) != 0) ? 2 : 0;
  p.descriptor[1] = static_cast<uint8_t>(streamType);
  p.descriptor[4] = (m.flags & 0x08) ? 1 : 3;
  if (CallManager* manager = call_.callManager()) manager->onRecvVideoPacket(p);
  checkVideoStream(m.uid, streamType);
}

void VosClient::onVideoData3(protocol::PVideoData3& m, const sockaddr_t*, bool) {
  if (!subscribesVideo()) {
    resyncSubscribedStreams();
    return;
  }
  // Must be built exactly as in admitVideo, because the trials and the held packets are looked up
  // by the same key.
  const uint64_t key = (uint64_t{m.uid} << 4) | (static_cast<unsigned>(m.header.streamType()) & 15u);
  const int admitted = admitVideo(m.uid, m.header.streamType(), m.seq, m.header.frame);
  if (admitted == 0) {
    // A stream on trial keeps one packet; a further packet that does not prove the stream replaces
    // it.
    if (videoTrials_.count(key) != 0) heldVideo_[key] = m;
    return;
  }
  auto held = heldVideo_.find(key);
  if (held != heldVideo_.end()) {
    // The packet is moved out before its entry is erased, since it is delivered afterwards.
    protocol::PVideoData3 first = std::move(held->second);
    heldVideo_.erase(held);
    // Held and proving packets go out in order: with 100 held, 101 admits the stream and the
    // engine gets 100, then 101. A packet still held when the stream was admitted by other means
    // (result 1) is out of date and is discarded.
    if (admitted == 2 && seqNewer(m.seq, first.seq)) deliverVideo(first);
  }
  deliverVideo(m);
}

void VosClient::deliverVideo(protocol::PVideoData3& m) {
  video_packet_t p;
  fillReceived(p, m.uid, m.seq, m.sentTs, m.payload);
  unpackHeader(m.header, p);
  commons::log(LOG_FILTER_DEBUG, "Time %llu [Resend Receiver] Receive packet %u.\n",
               static_cast<unsigned long long>(commons::steady_now_ms()), static_cast<unsigned>(m.seq));
  if (CallManager* manager = call_.callManager()) manager->onRecvVideoPacket(p);
  qos_.countVideoReceived();
  // The check comes after delivery: a packet of the wrong stream is still handed on while the
  // change is requested.
  checkVideoStream(m.uid, p.streamType());
}

void VosClient::onDataStreamMessage(protocol::PStreamMessage& m, const sockaddr_t*, bool) {
  data_stream_packet_t p;
  fillReceived(p, m.uid, m.seq, m.ts, m.payload);
  p.stream_id = m.streamId;
  if (CallManager* manager = call_.callManager()) manager->onRecvStreamMessagePacket(p);
}

void VosClient::onDataStreamMessageRexferred(protocol::PStreamMessageRexferred& m, const sockaddr_t*, bool) {
  data_stream_rexferred_packet_t p;
  fillReceived(p, m.uid, m.seq, m.ts, m.payload);
  p.stream_id = m.streamId;
  // The time this client put into its request, echoed by the sender, ties the answer to the
  // request that caused it.
  p.nak_ts = m.requestTs;
  if (CallManager* manager = call_.callManager()) manager->onRecvStreamMessageRexferredPacket(p);
}

void VosClient::onDataStreamMessageSync(protocol::PStreamMessageSync& m, const sockaddr_t*, bool) {
  // A sync carries no payload to deliver, so it goes straight to the peer manager and not through
  // the call manager.
  if (PeerManager* peers = peersOf(call_)) peers->syncStreamMessage(m);
}

void VosClient::onDataStreamMessageNak(protocol::PStreamMessageNak& m, const sockaddr_t*, bool) {
  // Only a request for this client's own messages is answered.
  if (m.peerUid != call_.uid()) return;
  CallManager* manager = call_.callManager();
  DataStreamPacketCache* cache = manager != nullptr ? manager->dataStreamCache() : nullptr;
  if (cache == nullptr) return;
  for (uint32_t seq : m.seqs) {
    data_stream_packet_t p;
    // Messages no longer in the cache are skipped without a reply; each one found goes out as an
    // answer of its own.
    if (!cache->find(m.streamId, seq, p)) continue;
    protocol::PStreamMessageRexferred answer;
    answer.cid = call_.cid();
    answer.uid = call_.uid();
    answer.streamId = m.streamId;
    answer.seq = seq;
    answer.ts = static_cast<uint32_t>(p.sent_ts);
    answer.payload = p.payload;
    // Echoed unchanged so that the requester can match the answer to its request; ts above keeps
    // the time of the first send.
    answer.requestTs = m.requestTs;
    sendToServer(answer);
  }
}

void VosClient::onBroadcast(protocol::PBroadcastPacket& m, const sockaddr_t*, bool) {
  // User id 0 names no sender, so the packet is dropped before it is counted or delivered.
  if (m.uid == 0) return;
  CallManager* manager = call_.callManager();
  if (manager == nullptr) return;
  if (manager->getCallStat() != nullptr) {
    manager->getCallStat()->addRxBroadcastBytes(lastDatagramSize_);
  }
  rtc_packet_t p;
  p.uid = m.uid;
  p.payload = m.packet;
  p.link_id = linkId_;
  manager->onRecvBroadcastPacket(p, false);
}

void VosClient::onBroadcast3(protocol::PBroadcastPacket3& m, const sockaddr_t*, bool) {
  if (m.uid == 0) return;
  CallManager* manager = call_.callManager();
  if (manager == nullptr) return;
  if (manager->getCallStat() != nullptr) {
    manager->getCallStat()->addRxBroadcastBytes(lastDatagramSize_);
  }
  broadcast_packet_t p;
  fillReceived(p, m.uid, m.seq, m.sentTs, m.packet);
  manager->onRecvBroadcastPacket3(p);
}

void VosClient::onTavixRTCPToClient(protocol::PTavixRTCPToClient& m, const sockaddr_t*, bool) {
  commons::log(LOG_FILTER_DEBUG, "[ch%d] receive tavix rtcp packet from vos", linkId_);
  if (CallManager* manager = call_.callManager()) manager->onRecvVideoRtcpPacket(m.uid, m.payload, true);
}

// ---- retransmission -----------------------------------------------------------

int VosClient::sendAudioResendReq(uint32_t uid, std::set<uint16_t>&& seqs) {
  if (!loggedIn_) return -3;
  // Without an audio subscription the resent packets would be dropped on arrival by onAudio, so
  // they are not asked for.
  if ((call_.dataSet().streamType() & 1) == 0) return -5;
  protocol::PAudioRexferReq_v2 m;
  stampOwn(m);
  m.peerUid = uid;
  m.seqs = std::move(seqs);
  return sendToServer(m);
}

int VosClient::sendVideoRexferReq4(uint32_t uid, uint32_t value, int count, const uint16_t* seqs, uint8_t streamType) {
  protocol::PVideoRexferReq4 m;
  stampOwn(m);
  m.peerUid = uid;
  // The set sorts the numbers and removes duplicates. A null array leaves it empty, and the
  // request is still sent.
  for (int i = 0; i < count && seqs != nullptr; ++i) m.seqs.insert(seqs[i]);
  // The answer brings this value back in requestTs, and onVideoRexferRes4 hands it on as the
  // packet's request_value.
  m.requestTs = value;
  m.streamType = streamType;
  commons::log(LOG_FILTER_DEBUG, "[ch%d] send video rexfer data from user %u to %u", linkId_, call_.uid(), uid);
  for (uint16_t s : m.seqs) {
    commons::log(LOG_FILTER_DEBUG, "Time %llu [Resend Receiver] send rexfer request, packet %u.\n",
                 static_cast<unsigned long long>(commons::steady_now_ms()), static_cast<unsigned>(s));
  }
  return sendToServer(m);
}

void VosClient::startRexfer() {
  rexferTimer_ = services_.createTimer([this] { onRexfer(); }, kRexferTimerMs);
  // With the initial estimate of 500000 bit/s the pacer starts at 500000 * 0.4 / 1000 = 200
  // kbit/s.
  pacer_ = std::make_unique<pacing::PacedSender>(this, rexferTargetKbps(), 1.0f,
                                                 [] { return static_cast<int64_t>(commons::steady_now_ms()); });
  // The new pacer knows nothing of earlier answers, so the list must start empty with it. Keys
  // left behind would be worse than entries: every later request for those packets would be
  // refused as already pending.
  pending_.clear();
  pendingKeys_.clear();
  pendingSize_ = 0;
  windowStart_ = commons::steady_now_ms();
  // The byte counters run on through restarts; taking their present values as the base keeps
  // earlier traffic out of the first window.
  windowVideoBytes_ = videoBytes_;
  windowRexferBytes_ = rexferBytes_;
}

void VosClient::onAudioRexferReq(protocol::PAudioRexferReq_v2& m, const sockaddr_t*, bool) {
  // Only a request for this client's own audio is answered.
  if (m.peerUid != call_.uid()) return;
  const CallParams& params = call_.params();
  if (!params.audioEnabled.value()) {
    resyncSubscribedStreams();
    return;
  }
  CallManager* manager = call_.callManager();
  AudioPacketCache* cache = manager != nullptr ? manager->audioCache() : nullptr;
  if (params.audioMuteMe.value() || cache == nullptr) return;
  bool live = params.channelProfile.value() == 1;
  for (uint16_t seq : m.seqs) {
    audio_packet_t p;
    if (!cache->find(seq, p)) continue;
    protocol::PAudioRexferRes_v2 answer;
    answer.cid = call_.cid();
    answer.uid = call_.uid();
    answer.seq = static_cast<uint16_t>(p.sequence);
    answer.sentTs = stamp16(p.sent_ts);
    answer.length = static_cast<uint16_t>(p.payload.size() + protocol::PAudioRexferRes_v2::kLengthOverhead);
    answer.codec = p.codec;
    answer.ts = p.ts;
    answer.payload = p.payload;
    if (sendToServer(answer) == 0) {
      qos_.countAudioSent();
      // Only live broadcasting runs the window in onRexfer that turns these bytes into a reported
      // rate.
      if (live) rexferBytes_ += p.payload.size() + kAudioAnswerOverhead;
    }
  }
}

void VosClient::onVideoRexferReq4(protocol::PVideoRexferReq4& m, const sockaddr_t*, bool) {
  const unsigned long long now = commons::steady_now_ms();
  commons::log(LOG_FILTER_DEBUG, "Time %llu [Resend Sender] receive video resend request packet.\n", now);
  commons::log(LOG_FILTER_DEBUG, "[ch%d] receive video resend request from user %u to %u", linkId_, m.uid, m.peerUid);
  // Only a request for this client's own video is answered.
  if (m.peerUid != call_.uid()) return;
  const CallParams& params = call_.params();
  CallManager* manager = call_.callManager();
  VideoPacketCache* cache = manager != nullptr ? manager->videoCache() : nullptr;
  if (!params.videoEnabled.value() || params.videoMuteMe.value() || cache == nullptr) return;
  // oldestSequence needs a non-empty set, hence the first size test. Requests for 64 numbers or
  // more do not move the pacer's mark.
  if (pacer_ != nullptr && !m.seqs.empty() && m.seqs.size() < 64) pacer_->updateOldestRexfer(oldestSequence(m.seqs));
  for (uint16_t seq : m.seqs) {
    video_packet_t p;
    p.setStreamType(m.streamType);
    // Only stream types 0 and 1 are answered. The type is set on the packet beforehand because the
    // cache receives it together with the number.
    if (m.streamType > 1 || !cache->find(seq, p)) {
      commons::log(LOG_FILTER_DEBUG, "Time %llu [Resend Sender] resend request packet %u, not found in cache.\n", now,
                   static_cast<unsigned>(seq));
      continue;
    }
    if (pacer_ != nullptr && pacer_->Enabled()) pacer_->OnRecvRexferReq(seq);
    // Number and stream type share one key, so the same number may be pending once for each
    // stream: packet 100 of stream 1 gives 6553601.
    uint32_t key = (static_cast<uint32_t>(seq) << 16) | m.streamType;
    if (pendingKeys_.count(key) != 0) {
      commons::log(LOG_FILTER_DEBUG, "Time %llu [Resend Sender] resend request packet %u, already pending.\n", now,
                   static_cast<unsigned>(seq));
      continue;
    }
    uint32_t size = static_cast<uint32_t>(p.payload.size()) + kVideoAnswerOverhead;
    // The list may hold at most about 4 s of video at the estimated rate, 0.125 turning bits into
    // bytes. At 500000 bit/s that is 250000 bytes; an answer reaching the limit is dropped, as it
    // would wait too long to be of use.
    if (pendingSize_ + size >= averageVideoRate_ * 4 * 0.125) {
      commons::log(LOG_FILTER_DEBUG,
                   "Time %llu [Resend Sender] resend request packet %u, dropped because to many pending. packet size "
                   "%u, m_pendingSize %u, m_averageVideoRate %.2f\n",
                   now, static_cast<unsigned>(seq), size, pendingSize_, averageVideoRate_);
      continue;
    }
    protocol::PVideoRexferRes4 answer;
    answer.cid = call_.cid();
    answer.uid = call_.uid();
    answer.seq = seq;
    answer.sentTs = stamp16(p.sent_ts);
    answer.requestTs = m.requestTs;
    answer.header = packHeader(p);
    answer.payload = p.payload;
    // A true result means the pacer has not taken the packet, so it goes out at once, as it does
    // without a pacer. On false the answer waits in pending_ until the pacer calls
    // TimeToSendPacket or DropRexferPacket.
    bool sendNow = pacer_ == nullptr || pacer_->SendPacket(pacing::PacedSender::kNormalPriority, 0, key, -1,
                                                           static_cast<int>(size));
    if (sendNow) {
      commons::log(LOG_FILTER_DEBUG,
                   "Time %llu [Resend Sender] resend request packet %u, send instantly because pacedSender failed.\n",
                   now, static_cast<unsigned>(seq));
      if (sendToServer(answer) == 0) {
        qos_.countVideoSent();
        rexferBytes_ += size;
      }
      continue;
    }
    commons::log(LOG_FILTER_DEBUG, "Time %llu [Resend Sender] resend request packet %u, pushed into pending list.\n",
                 now, static_cast<unsigned>(seq));
    // The answer is moved into the list, so it must not be read after this line. List, key set and
    // size change together, and each removal has to undo all three.
    pending_.emplace_back(std::move(answer), key);
    pendingKeys_.insert(key);
    pendingSize_ += size;
    ++pendingTotal_;
  }
  commons::log(LOG_FILTER_DEBUG, "Time %llu [Resend Sender] rexfer pending size %u bytes.\n", now, pendingSize_);
}

// The pacer decides when to send and this list decides what: the oldest entry goes out whichever
// key the pacer names. Stream 0 is the one onVideoRexferReq4 queues under; for any other, or an
// empty list, nothing is sent.
bool VosClient::TimeToSendPacket(unsigned int ssrc, unsigned int, long long) {
  if (ssrc != 0 || pending_.empty()) return false;
  auto entry = std::move(pending_.front());
  pending_.pop_front();
  // Freed before the send, so that a new request for this packet can be queued again.
  pendingKeys_.erase(entry.second);
  uint32_t size = static_cast<uint32_t>(entry.first.payload.size()) + kVideoAnswerOverhead;
  commons::log(LOG_FILTER_DEBUG, "Time %llu [Resend Sender] resend packet %u, remaining packets %u.\n",
               static_cast<unsigned long long>(commons::steady_now_ms()), static_cast<unsigned>(entry.first.seq),
               static_cast<unsigned>(pending_.size()));
  if (sendToServer(entry.first) == 0) qos_.countVideoSent();
  // Taking the smaller value keeps the unsigned size from wrapping below zero.
  pendingSize_ -= std::min(pendingSize_, size);
  rexferBytes_ += size;
  ++sentFromPending_;
  // True even when the socket refused the datagram: the entry has already left the list and cannot
  // be offered again.
  return true;
}

bool VosClient::DropRexferPacket(unsigned int) {
  if (pending_.empty()) return false;
  auto& entry = pending_.front();
  // The size and the number are read before pop_front, which ends the life of the entry they come
  // from. Dropped bytes are not added to rexferBytes_, since they never used the link.
  uint32_t size = static_cast<uint32_t>(entry.first.payload.size()) + kVideoAnswerOverhead;
  commons::log(LOG_FILTER_DEBUG, "Time %llu [Resend Sender] drop rexfer request %u, remaining packets %u.\n",
               static_cast<unsigned long long>(commons::steady_now_ms()), static_cast<unsigned>(entry.first.seq),
               static_cast<unsigned>(pending_.size() - 1));
  pendingKeys_.erase(entry.second);
  pending_.pop_front();
  pendingSize_ -= std::min(pendingSize_, size);
  return true;
}

void VosClient::onRexfer() {
  // The pacer runs on every tick; everything below the elapsed test runs only about once a second.
  if (pacer_ != nullptr) pacer_->Process();
  uint64_t now = commons::steady_now_ms();
  uint64_t elapsed = now - windowStart_;
  if (elapsed <= 1000) return;
  // Bytes * 8 / ms * 1000 gives bit/s. With 127500 bytes in 1020 ms the window measures 1000000;
  // from an average of 500000 the next line makes 425000 + 150000 = 575000, so the pacer's target
  // rises from 200 to about 230 kbit/s. The small weight keeps one burst or pause from swinging
  // it.
  double measured = static_cast<double>(videoBytes_ - windowVideoBytes_) * 8 / static_cast<double>(elapsed) * 1000;
  averageVideoRate_ = averageVideoRate_ * 0.85 + measured * 0.15;
  windowStart_ = now;
  windowVideoBytes_ = videoBytes_;
  int target = rexferTargetKbps();
  commons::log(LOG_FILTER_DEBUG, "Paced sender video rexfer target bitrate %d.\n", target);
  if (pacer_ != nullptr) pacer_->UpdateBitrate(target, -1, -1);
  // Bits per millisecond are kbit/s, so no further factor is needed: 25500 bytes in 1020 ms give
  // 200. The elapsed test above also rules out a division by zero.
  int rate = static_cast<int>((rexferBytes_ - windowRexferBytes_) * 8 / elapsed);
  if (MediaEngine* engine = call_.mediaEngine()) engine->setActualSendBitrate(-1, rate);
  windowRexferBytes_ = rexferBytes_;
}

void VosClient::onVideoRexferRes4(protocol::PVideoRexferRes4& m, const sockaddr_t*, bool) {
  if (!subscribesVideo()) {
    resyncSubscribedStreams();
    return;
  }
  commons::log(LOG_FILTER_DEBUG, "[ch%d] receive video resend response from user %u", linkId_, m.uid);
  // A resent packet takes part in a stream's trial, but one that does not prove the stream is
  // dropped here, not held as in onVideoData3.
  if (admitVideo(m.uid, m.header.streamType(), m.seq, m.header.frame) == 0) return;
  video_packet_t p;
  fillReceived(p, m.uid, m.seq, m.sentTs, m.payload);
  unpackHeader(m.header, p);
  // The flags tell the receiver that this is a resend answer and that request_value, set next,
  // holds a value.
  p.flags = video_packet_t::FLAG_RESEND_ANSWER | video_packet_t::FLAG_REQUEST_VALUE;
  p.request_value = m.requestTs;
  commons::log(LOG_FILTER_DEBUG, "Time %llu [Resend Receiver] Recved rexfer packet, packet number %u.\n",
               static_cast<unsigned long long>(commons::steady_now_ms()), static_cast<unsigned>(m.seq));
  if (CallManager* manager = call_.callManager()) manager->onRecvVideoPacket(p);
  qos_.countVideoReceived();
}

}  // namespace rtc
}  // namespace tavix
