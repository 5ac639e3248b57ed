/*
 * Passes one remote user's packets through its duplicate filters and gathers its reception
 * figures. A media packet stamps lastHeard_, meets the mute flags and its filter, and counts in
 * the statistics only when it gets through; 0 lets it go on. Video goes through videoScreener_, or
 * in profile 1 through a VideoStream that is rebuilt when the type changes. Timer calls turn the
 * gathered state into signals and into requests for missing data stream messages.
 */
#include "sdk/rtc/call/peer.h"

#include <algorithm>
#include <vector>

#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_manager.h"

namespace tavix {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;
using commons::steady_now_ms;

// The statistics count the packet whatever the screener answers, unlike audio and video, where a
// refused packet returns before it is counted.
int Peer::PeerDataStream::onFilterPacket(data_stream_packet_t& p) {
  int result = screener.onFilterPacket(p);
  stat.onFilterPacket(p);
  return result;
}

int Peer::PeerDataStream::onFilterPacket(data_stream_rexferred_packet_t& p) {
  int result = screener.onFilterPacket(p);
  stat.onFilterPacket(p);
  return result;
}

// In profile 1 the expected type starts at -1, which matches neither type in getSubscribedStreams,
// so no video bit is set until a type is asked for.
Peer::Peer(CallContext& call, uint32_t uid)
    : call_(&call),
      uid_(uid),
      audioScreener_(call),
      broadcastScreener_(call),
      audioStat_(call),
      videoStat_(call),
      expectedVideoStreamType_(call.params().channelProfile.value() == 1 ? -1 : 0) {
  int profile = call.params().channelProfile.value();
  // Every profile but the live broadcast filters video duplicates plainly.
  if (profile != 1) videoScreener_ = std::make_unique<PacketScreener>(call);
}

Peer::~Peer() = default;

// The time is stamped before the mute test, so a user muted here still counts as heard and is not
// dropped for silence. Muted packets reach neither the screener nor the statistics.
int Peer::onFilterAudioPacket(audio_packet_t& p) {
  lastHeard_ = p.recv_ts;
  if (hasFlag(kLocalAudioMute)) return 1;
  if (audioScreener_.onFilterPacket(p) != 0) return 1;
  audioStat_.onFilterPacket(p);
  if (hasFlag(kFirstAudioSeen)) return 0;
  // The bit travels with the flag word that PeerManager keeps for a user who leaves, so one who
  // returns with its state restored causes no second notice.
  setFlag(kFirstAudioSeen, true);
  // Unsigned 32-bit subtraction survives a wrap of the low word: join time 0xFFFFFF00 and now
  // 0x00000100 give 512 ms.
  int elapsed = static_cast<int>(static_cast<uint32_t>(steady_now_ms()) -
                                 static_cast<uint32_t>(call_->joinTime()));
  log(LOG_FILTER_INFO, "onFirstRemoteAudioFrame uid %u codec %d elapsed %d", uid_, p.codec,
      elapsed);
  call_->host().notifier().onFirstRemoteAudioFrame(uid_, elapsed);
  return 0;
}

int Peer::onFilterVideoPacket(video_packet_t& p) {
  lastHeard_ = p.recv_ts;
  // A late resend of the type just left must not switch the actual type back, which would rebuild
  // an existing VideoStream.
  if ((p.flags & video_packet_t::FLAG_RESEND_ANSWER) && p.streamType() != actualVideoStreamType_)
    return 1;
  // Type and source are taken over before the mute test, so they follow the sender even while its
  // video is muted here.
  setActualVideoStreamType(p.streamType());
  bool source = (p.descriptor[5] & kDescriptorVideoSource) != 0;
  if (source != hasFlag(kVideoSource)) setFlag(kVideoSource, source);
  if (hasFlag(kLocalVideoMute)) return 1;
  if (call_->params().channelProfile.value() != 1) {
    // A profile without a plain filter (none but 0, 1 and 2 are known)
    // filters nothing rather than fail.
    if (videoScreener_ && videoScreener_->onFilterPacket(p) != 0) return 1;
  } else {
    if (!videoStream_)
      videoStream_ = std::make_unique<VideoStream>(*call_, p.streamType(), uid_, kVideoWindow);
    if (videoStream_->onFilterPacket(p) != 0) return 1;
  }
  videoStat_.onFilterPacket(p);
  return 0;
}

// Must run before the packet is filtered, so that a new type meets a fresh filter. With type 1
// expected and 0 actual, the first packet of type 1 renews the screener and the statistics; the
// next finds 1 already actual and leaves them alone.
bool Peer::setActualVideoStreamType(int type) {
  if (videoStream_ && videoStream_->streamType() != type) {
    videoStream_ = std::make_unique<VideoStream>(*call_, type, uid_, kVideoWindow);
  }
  if (expectedVideoStreamType_ == type && actualVideoStreamType_ != type) {
    // The stream the application asked for has just arrived.
    if (videoScreener_) videoScreener_ = std::make_unique<PacketScreener>(*call_);
    videoStat_.reset();
  }
  actualVideoStreamType_ = static_cast<uint8_t>(type);
  return true;
}

void Peer::resetVideoStream() {
  int profile = call_->params().channelProfile.value();
  if (profile != 1) {
    log(LOG_FILTER_WARN, "[pm] resetVideoStream expects role of %u but %u detected", 1u,
        static_cast<unsigned>(profile));
    return;
  }
  if (!videoStream_) {
    log(LOG_FILTER_INFO, "[pm] resetVideoStream is not necessary.");
    return;
  }
  // The type is saved before the stream goes and given to the new one, so the next packet of that
  // type is not taken for a switch.
  int type = videoStream_->streamType();
  videoStream_.reset();
  videoStream_ = std::make_unique<VideoStream>(*call_, type, uid_, kVideoWindow);
  videoStat_.reset();
}

int Peer::onFilterBroadcastPacket(broadcast_packet_t& p) {
  lastHeard_ = p.recv_ts;
  return broadcastScreener_.onFilterPacket(p);
}

// Null means the user already has kMaxDataStreams streams; a known id is still found then, since
// the look-up comes first. The warning is given once in the life of the Peer.
Peer::PeerDataStream* Peer::findOrCreateDataStream(uint16_t streamId) {
  auto it = dataStreams_.find(streamId);
  if (it != dataStreams_.end()) return it->second.get();
  if (dataStreams_.size() >= kMaxDataStreams) {
    if (!streamLimitWarned_) {
      streamLimitWarned_ = true;
      log(LOG_FILTER_WARN, "[pm] peer %u has %u data streams, stream %u ignored", uid_,
          static_cast<unsigned>(dataStreams_.size()), static_cast<unsigned>(streamId));
    }
    return nullptr;
  }
  auto stream = std::make_unique<PeerDataStream>(*call_, uid_, streamId);
  PeerDataStream* raw = stream.get();
  dataStreams_.emplace(streamId, std::move(stream));
  return raw;
}

const Peer::PeerDataStream* Peer::dataStream(uint16_t id) const {
  auto it = dataStreams_.find(id);
  return it == dataStreams_.end() ? nullptr : it->second.get();
}

int Peer::onFilterDataStreamPacket(data_stream_packet_t& p) {
  if (p.payload.empty()) {
    // The sender ended the stream: what waits behind a gap goes with it.
    dataStreams_.erase(p.stream_id);
    return 1;
  }
  PeerDataStream* stream = findOrCreateDataStream(p.stream_id);
  // A refused stream returns before the stamp, so its packets alone do not keep the user online.
  if (!stream) return 1;
  lastHeard_ = p.recv_ts;
  return stream->onFilterPacket(p);
}

int Peer::onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& p) {
  PeerDataStream* stream = findOrCreateDataStream(p.stream_id);
  if (!stream) return 1;
  lastHeard_ = p.recv_ts;
  return stream->onFilterPacket(p);
}

void Peer::onListenerStat(uint64_t now, uint32_t uid) {
  protocol::simple_receive_stat_data record;
  // -1 stands for no new figure. One fresh figure is enough for audioVideoSync, and the other then
  // goes out as -1. The record is shared by the calls below, so each result is used before the
  // next call.
  int audioJitter = -1, videoJitter = -1;
  SignalCollection& signals = call_->signals();
  if (audioStat_.onListenerStat(now, uid, record)) {
    lost_ = record.loss.lossLate800;
    audioJitter = record.jitter.p95;
    signals.audioListenerStat.emit(uid, record);
  }
  if (videoStat_.onListenerStat(now, uid, record)) {
    if (videoStream_) videoStream_->updateListenerStat(record);
    videoJitter = record.jitter.p95;
    signals.videoListenerStat.emit(uid, record);
  }
  if (audioJitter != -1 || videoJitter != -1)
    signals.audioVideoSync.emit(uid, audioJitter, videoJitter);
  // The ids are copied because a slot that changed dataStreams_ could invalidate an iterator held
  // across the emit.
  std::vector<uint16_t> ids;
  ids.reserve(dataStreams_.size());
  for (const auto& item : dataStreams_) ids.push_back(item.first);
  for (uint16_t id : ids) {
    auto it = dataStreams_.find(id);
    if (it == dataStreams_.end()) continue;
    if (it->second->stat.onListenerStat(now, uid, record))
      signals.dataStreamListenerStat.emit(uid, id, record);
  }
}

// A delay of 20 gives 60, raised to the floor of 100 ms; a delay of 50 gives 150.
void Peer::checkStreamMessage(uint64_t now) {
  // The interval in 32 bits: three times a large delay does not wrap to a
  // few milliseconds.
  uint32_t interval = std::max<uint32_t>(100, 3u * delay_);
  for (auto& item : dataStreams_) {
    StreamMessageScreener& screener = item.second->screener;
    if (screener.checkStreamBroken(now)) continue;
    protocol::PStreamMessageNak nak;
    nak.cid = call_->cid();
    nak.uid = call_->uid();
    nak.peerUid = uid_;
    nak.streamId = item.first;
    screener.getResendSeqList(now, interval, nak.seqs);
    if (nak.seqs.empty()) continue;
    nak.requestTs = static_cast<uint32_t>(now);
    if (CallManager* manager = call_->callManager()) manager->sendStreamMessageNak(nak);
  }
}

void Peer::syncStreamMessage(const protocol::PStreamMessageSync& sync) {
  auto it = dataStreams_.find(sync.streamId);
  if (it == dataStreams_.end()) return;
  it->second->screener.touch(sync.lastSeq);
}

void Peer::sweep(uint64_t now, bool full) {
  // The media filters keep a number for their whole memory, as they do when
  // a packet arrives: swept up to now, a copy arriving just after the sweep
  // (the second link's, or a resend's) passed as new.
  const uint64_t forget = now > PacketScreener::kMaxAgeMs ? now - PacketScreener::kMaxAgeMs : 0;
  audioScreener_.sweep(forget, full);
  if (videoScreener_) videoScreener_->sweep(forget, full);
  broadcastScreener_.sweep(forget, full);
  for (auto& item : dataStreams_) item.second->screener.sweep(now, full);
}

// Bit 1 is audio, 2 is video of type 1 and 4 is video of type 0. With local streams 7, no mute and
// type 0 expected the result is 5; an expected -1 or 2 adds no video bit.
uint32_t Peer::getSubscribedStreams() const {
  uint32_t local = call_->dataSet().streamType();
  uint32_t bits = 0;
  if ((local & 1) && !hasFlag(kLocalAudioMute)) bits |= 1;
  if ((local & 6) && !hasFlag(kLocalVideoMute)) {
    if (expectedVideoStreamType_ == 1) bits |= 2;
    if (expectedVideoStreamType_ == 0) bits |= 4;
  }
  return bits;
}

void Peer::updateVideoStats(const protocol::PRemoteVideoStat& stat) {
  // The bytes received so far: a running total that wraps at 32 bits.
  videoReceived_ += stat.extra.value2;
  width_ = stat.extra.width;
  height_ = stat.extra.height;
  frameRate_ = static_cast<uint16_t>(stat.receivedFrameRate);
}

void Peer::updateVosRtt(int rtt) {
  if (videoStream_) videoStream_->setRtt(std::max(rtt, 200));
}

bool Peer::getAudioResendList(const rtc_packet_t& p, uint16_t lastSeq,
                              std::set<uint16_t>& missing) {
  return audioScreener_.getResendSeqList(p, lastSeq, missing);
}

}  // namespace rtc
}  // namespace tavix
