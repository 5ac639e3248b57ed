// The list of sequence numbers of one incoming stream that are missing or
// late, each with an estimate of when it would be played, so that a caller
// can ask which packets are still worth a retransmission for a round trip.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

// Sequence-number order modulo 2^16, shared with the jitter buffer.
#include "modules/audio_coding/netjitter/delay_manager.h"

namespace TavixRTC {
namespace acm2 {

class Nack {
 public:
  static constexpr size_t kNackListSizeLimit = 500;

  struct NackElement {
    int32_t time_to_play_ms;
    uint32_t estimated_timestamp;
    bool is_missing;
  };
  // Keyed by the sequence number unwrapped into 64 bits around the last
  // received packet, so that the order stays total across wrap-arounds and
  // long jumps (a modulo-2^16 comparator is no strict ordering once keys span
  // half the number space).
  using NackList = std::map<int64_t, NackElement>;

  static Nack* Create(int nack_threshold_packets);

  void UpdateSampleRate(int sample_rate_hz);
  void UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp);
  // The sequence number is the RTP header's of the last packet the jitter
  // buffer extracted, the same number space as the received packets.
  void UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp);
  std::vector<uint16_t> GetNackList(int round_trip_time_ms) const;
  // A copy of the whole list, keyed by the plain sequence number, in list order.
  std::vector<std::pair<uint16_t, NackElement>> GetNackListCopy() const;
  int SetMaxNackListSize(size_t max_nack_list_size);
  void Reset();

  int sample_rate_khz() const { return sample_rate_khz_; }
  int samples_per_packet() const { return samples_per_packet_; }

 private:
  explicit Nack(int nack_threshold_packets);

  int64_t Unwrap(uint16_t sequence_number) const;
  void UpdateSamplesPerPacket(uint16_t sequence_number, uint32_t timestamp);
  uint32_t EstimateTimestamp(int64_t sequence_number) const;
  int32_t TimeToPlay(uint32_t timestamp) const;
  void UpdateList(int64_t sequence_number);
  void ChangeFromLateToMissing(int64_t sequence_number);
  void AddToList(int64_t sequence_number);
  void LimitNackListSize();
  void UpdateEstimatedPlayoutTimeBy10ms();

  const int nack_threshold_packets_;
  uint16_t sequence_num_last_received_rtp_ = 0;
  uint32_t timestamp_last_received_rtp_ = 0;
  bool any_rtp_received_ = false;
  uint16_t sequence_num_last_decoded_rtp_ = 0;
  uint32_t timestamp_last_decoded_rtp_ = 0;
  bool any_rtp_decoded_ = false;
  int sample_rate_khz_ = 48;
  int samples_per_packet_ = 960;
  NackList nack_list_;
  size_t max_nack_list_size_ = kNackListSizeLimit;
  // The unwrapped value of the last received sequence number.
  int64_t last_received_unwrapped_ = 0;
};

}  // namespace acm2
}  // namespace TavixRTC
