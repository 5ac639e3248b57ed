/*
 * Copies each sent packet into a cache as it passes the send filters, and copies it back out by
 * sequence number when it has to be sent again. The filter methods return 0 whether or not they
 * kept the packet, so caching never changes what is sent. Entries are keyed by 16-bit sequence
 * numbers, and each store also sweeps the cache it wrote to with the current steady time. The
 * lookups write to their output only on a hit.
 */
#include "sdk/rtc/call/sent_packet_caches.h"

#include <cstring>

#include "sdk/commons/steady_clock.h"

namespace tavix {
namespace rtc {

int AudioPacketCache::onFilterAudioPacket(audio_packet_t& p) {
  // A payload of 1500 bytes is kept and one of 1501 is not; the limit also ensures that the length
  // fits the 16-bit field below.
  if (p.vad == 0 || p.payload.size() > kMaxCachedPayload) return 0;
  AudioPacket r;
  r.sent_ts = p.sent_ts;
  r.ts = p.ts;
  r.sequence = static_cast<uint16_t>(p.sequence);
  r.length = static_cast<uint16_t>(p.payload.size());
  r.vad = p.vad;
  r.codec = p.codec;
  r.payload = p.payload;
  cache_.set_entry(r.sequence, std::move(r));
  cache_.sweep(commons::steady_now_ms());
  return 0;
}

bool AudioPacketCache::find(unsigned short sequence, audio_packet_t& out) const {
  const AudioPacket* r = cache_.get_entry(sequence);
  if (!r) return false;
  out.ts = r->ts;
  out.sequence = r->sequence;
  out.sent_ts = r->sent_ts;
  out.vad = r->vad;
  out.codec = r->codec;
  out.reserved = 0;
  out.payload = r->payload;
  out.length = r->length;
  return true;
}

// Does not check the payload size itself: the caller must have applied the limit.
void VideoPacketSubCache::store(const video_packet_t& p) {
  VideoPacket r;
  r.sent_ts = p.sent_ts;
  r.sequence = static_cast<uint16_t>(p.sequence);
  r.length = static_cast<uint16_t>(p.payload.size());
  r.frame = p.frame;
  std::memcpy(r.descriptor, p.descriptor, sizeof(r.descriptor));
  r.payload = p.payload;
  cache_.set_entry(r.sequence, std::move(r));
  cache_.sweep(commons::steady_now_ms());
}

bool VideoPacketSubCache::find(unsigned short sequence, video_packet_t& out) const {
  const VideoPacket* r = cache_.get_entry(sequence);
  if (!r) return false;
  out.sequence = r->sequence;
  out.sent_ts = r->sent_ts;
  out.payload = r->payload;
  out.length = r->length;
  out.frame = r->frame;
  std::memcpy(out.descriptor, r->descriptor, sizeof(out.descriptor));
  return true;
}

int VideoPacketCache::onFilterVideoPacket(video_packet_t& p) {
  uint8_t type = p.streamType();
  // The type is checked before it is used as an index, since there are just two sub-caches.
  if (type <= 1 && p.payload.size() <= kMaxCachedPayload) streams_[type].store(p);
  return 0;
}

bool VideoPacketCache::find(unsigned short sequence, video_packet_t& out) const {
  uint8_t type = out.streamType();
  if (type > 1) return false;
  return streams_[type].find(sequence, out);
}

void VideoPacketCache::sweep(unsigned long long nowMs) {
  for (auto& s : streams_) s.sweep(nowMs);
}

int DataStreamPacketCache::onFilterDataStreamPacket(data_stream_packet_t& p) {
  if (p.payload.size() > kMaxCachedPayload) return 0;
  DataStreamPacket r;
  r.stream_id = p.stream_id;
  r.sent_ts = p.sent_ts;
  r.sequence = p.sequence;
  r.length = static_cast<uint16_t>(p.payload.size());
  r.payload = p.payload;
  // The first message of a stream creates that stream's cache.
  auto& cache = streams_[p.stream_id];
  // Sequence 70000 is stored under key 4464, so a lookup of 4464 reaches this entry and is turned
  // down by the comparison with the whole number.
  cache.set_entry(static_cast<uint16_t>(p.sequence), std::move(r));
  cache.sweep(commons::steady_now_ms());
  return 0;
}

bool DataStreamPacketCache::find(unsigned short streamId, unsigned int sequence, data_stream_packet_t& out) const {
  auto stream = streams_.find(streamId);
  if (stream == streams_.end()) return false;
  const DataStreamPacket* r = stream->second.get_entry(static_cast<uint16_t>(sequence));
  // The key holds only the low 16 bits; a message 65536 numbers away is not it.
  if (!r || r->sequence != sequence) return false;
  out.stream_id = r->stream_id;
  out.sequence = r->sequence;
  out.sent_ts = r->sent_ts;
  out.payload = r->payload;
  out.length = r->length;
  return true;
}

void DataStreamPacketCache::sweep(unsigned long long nowMs) {
  for (auto& s : streams_) s.second.sweep(nowMs);
}

}  // namespace rtc
}  // namespace tavix
