#include "modules/audio_coding/main/acm2/initial_delay_manager.h"

#include <algorithm>

#include "modules/audio_coding/main/acm2/nack.h"

namespace TavixRTC {
namespace acm2 {

InitialDelayManager::InitialDelayManager(int initial_delay_ms, int late_packet_threshold)
    : initial_delay_ms_(initial_delay_ms), late_packet_threshold_(late_packet_threshold) {
  last_packet_rtp_info_.header.payloadType = 255;
}

int InitialDelayManager::MaxSyncPackets() const {
  if (timestamp_step_ == 0 || sample_rate_hz_ <= 0) return 1;
  const int64_t packet_ms = static_cast<int64_t>(timestamp_step_) * 1000 / sample_rate_hz_;
  if (packet_ms <= 0) return std::max(1, 2 * initial_delay_ms_);
  return static_cast<int>(std::max<int64_t>(1, 2 * initial_delay_ms_ / packet_ms));
}

void InitialDelayManager::UpdateLastReceivedPacket(const TavixRtcRTPHeader& rtp_info,
                                                   uint32_t receive_timestamp, PacketType type,
                                                   bool new_codec, int sample_rate_hz,
                                                   SyncStream* sync_stream) {
  if (type == kAvtPacket) {
    sync_stream->num_sync_packets = 0;
    return;
  }
  const uint16_t seq = rtp_info.header.sequenceNumber;
  const uint16_t last_seq = last_packet_rtp_info_.header.sequenceNumber;
  if (last_packet_type_ != kUndefinedPacket && !IsNewerSequenceNumber(seq, last_seq)) {
    sync_stream->num_sync_packets = 0;
    return;
  }
  if (sample_rate_hz > 0) sample_rate_hz_ = sample_rate_hz;

  if (new_codec || audio_payload_type_ == 255) {
    timestamp_step_ = 0;
    audio_payload_type_ = type == kAudioPacket ? rtp_info.header.payloadType : 255;
    RecordLastPacket(rtp_info, receive_timestamp, type);
    sync_stream->num_sync_packets = 0;
    buffered_audio_ms_ = 0;
    buffering_ = true;
    UpdatePlayoutTimestamp(rtp_info, sample_rate_hz);
    return;
  }

  const uint32_t timestamp_increase =
      last_packet_type_ == kUndefinedPacket
          ? 0
          : rtp_info.header.timestamp - last_packet_rtp_info_.header.timestamp;
  if (buffering_) {
    if (sample_rate_hz > 0)
      buffered_audio_ms_ += static_cast<int64_t>(timestamp_increase) * 1000 / sample_rate_hz;
    UpdatePlayoutTimestamp(rtp_info, sample_rate_hz);
    if (buffered_audio_ms_ >= initial_delay_ms_) buffering_ = false;
  }

  if (seq == static_cast<uint16_t>(last_seq + 1)) {
    if (last_packet_type_ == kAudioPacket) timestamp_step_ = timestamp_increase;
    RecordLastPacket(rtp_info, receive_timestamp, type);
    sync_stream->num_sync_packets = 0;
    return;
  }

  const uint16_t sequence_gap = seq - last_seq;
  int n = static_cast<int>(static_cast<uint16_t>(sequence_gap - 1)) - 2;
  if (last_packet_type_ == kSyncPacket) ++n;
  if (n >= 1 && audio_payload_type_ != 255) {
    if (timestamp_step_ == 0) timestamp_step_ = timestamp_increase / sequence_gap;
    n = std::min(n, MaxSyncPackets());
    sync_stream->num_sync_packets = n;
    sync_stream->timestamp_step = timestamp_step_;
    sync_stream->rtp_info = rtp_info;
    const uint32_t back = static_cast<uint32_t>(n + 1);
    sync_stream->rtp_info.header.sequenceNumber = static_cast<uint16_t>(seq - back);
    sync_stream->rtp_info.header.timestamp = rtp_info.header.timestamp - back * timestamp_step_;
    sync_stream->rtp_info.header.payloadType = audio_payload_type_;
    sync_stream->receive_timestamp = receive_timestamp - back * timestamp_step_;
  } else {
    sync_stream->num_sync_packets = 0;
  }
  RecordLastPacket(rtp_info, receive_timestamp, type);
}

void InitialDelayManager::RecordLastPacket(const TavixRtcRTPHeader& rtp_info,
                                           uint32_t receive_timestamp, PacketType type) {
  last_packet_type_ = type;
  last_receive_timestamp_ = receive_timestamp;
  last_packet_rtp_info_ = rtp_info;
}

void InitialDelayManager::UpdatePlayoutTimestamp(const TavixRtcRTPHeader& rtp_info,
                                                 int sample_rate_hz) {
  playout_timestamp_ = rtp_info.header.timestamp -
                       static_cast<uint32_t>(static_cast<int64_t>(sample_rate_hz) *
                                             initial_delay_ms_ / 1000);
}

void InitialDelayManager::LatePackets(uint32_t timestamp_now, SyncStream* sync_stream) {
  sync_stream->num_sync_packets = 0;
  if (timestamp_step_ == 0 || last_packet_type_ < kAvtPacket || audio_payload_type_ == 255)
    return;
  const uint32_t k = (timestamp_now - last_receive_timestamp_) / timestamp_step_;
  if (k < static_cast<uint32_t>(late_packet_threshold_)) return;

  const bool after_sync = last_packet_type_ == kSyncPacket;
  int64_t count = after_sync ? k : static_cast<int64_t>(k) - 1;
  count = std::min<int64_t>(count, MaxSyncPackets());
  if (count <= 0) return;
  const uint32_t first_offset = after_sync ? 1 : 2;
  sync_stream->num_sync_packets = static_cast<int>(count);
  sync_stream->timestamp_step = timestamp_step_;
  sync_stream->rtp_info = last_packet_rtp_info_;
  sync_stream->rtp_info.header.sequenceNumber =
      static_cast<uint16_t>(last_packet_rtp_info_.header.sequenceNumber + first_offset);
  sync_stream->rtp_info.header.timestamp =
      last_packet_rtp_info_.header.timestamp + first_offset * timestamp_step_;
  sync_stream->rtp_info.header.payloadType = audio_payload_type_;
  sync_stream->receive_timestamp = last_receive_timestamp_ + first_offset * timestamp_step_;

  // The last of these sync packets becomes the last packet seen.
  const uint32_t advance = static_cast<uint32_t>(count) + first_offset - 1;
  last_packet_rtp_info_.header.sequenceNumber =
      static_cast<uint16_t>(last_packet_rtp_info_.header.sequenceNumber + advance);
  last_packet_rtp_info_.header.timestamp += advance * timestamp_step_;
  last_receive_timestamp_ += advance * timestamp_step_;
  last_packet_rtp_info_.header.payloadType = audio_payload_type_;
  last_packet_type_ = kSyncPacket;
}

bool InitialDelayManager::GetPlayoutTimestamp(uint32_t* playout_timestamp) const {
  if (!buffering_) return false;
  *playout_timestamp = playout_timestamp_;
  return true;
}

}  // namespace acm2
}  // namespace TavixRTC
