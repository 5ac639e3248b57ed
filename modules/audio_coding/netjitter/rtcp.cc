#include "modules/audio_coding/netjitter/rtcp.h"

#include <stdlib.h>

#include <algorithm>

namespace TavixRTC {

void Rtcp::Init(uint16_t start_sequence_number) {
  cycles_ = 0;
  max_seq_no_ = start_sequence_number;
  base_seq_no_ = start_sequence_number;
  received_packets_ = 0;
  received_packets_prior_ = 0;
  expected_prior_ = 0;
  jitter_ = 0;
  transit_ = 0;
}

void Rtcp::Update(uint16_t sequence_number, uint32_t rtp_timestamp, uint32_t receive_timestamp) {
  ++received_packets_;
  if (static_cast<int16_t>(sequence_number - max_seq_no_) >= 0) {
    if (max_seq_no_ > sequence_number) ++cycles_;
    max_seq_no_ = sequence_number;
  }
  const int32_t transit = static_cast<int32_t>(rtp_timestamp - receive_timestamp);
  if (received_packets_ > 1) {
    // 64 bits: a transit jump near 2^31 overflowed the Q4 shift.
    const int64_t d = static_cast<int64_t>(transit_) - transit;
    const int64_t jitter = static_cast<int64_t>(jitter_) +
                           ((((d < 0 ? -d : d) << 4) - static_cast<int64_t>(jitter_) + 8) >> 4);
    jitter_ = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(jitter, 0), 0xFFFFFFFFll));
  }
  transit_ = transit;
}

void Rtcp::GetStatistics(bool no_reset, RtcpStatistics* stats) {
  if (!stats) return;
  stats->extended_max_sequence_number = (static_cast<uint32_t>(cycles_) << 16) + max_seq_no_;
  const uint32_t expected = stats->extended_max_sequence_number - base_seq_no_ + 1;
  stats->cumulative_lost = (received_packets_ != 0 && expected > received_packets_)
                               ? std::min<uint32_t>(expected - received_packets_, 0xFFFFFF)
                               : 0;
  const uint32_t expected_prior = expected_prior_;
  const uint32_t received_prior = received_packets_prior_;
  if (!no_reset) {
    expected_prior_ = expected;
    received_packets_prior_ = received_packets_;
  }
  stats->fraction_lost = 0;
  if (expected != expected_prior) {
    const uint32_t expected_since = expected - expected_prior;
    const int32_t lost_since =
        static_cast<int32_t>(expected_since - (received_packets_ - received_prior));
    if (lost_since > 0 && received_packets_ != 0) {
      stats->fraction_lost = static_cast<uint8_t>(std::min<uint64_t>(
          (static_cast<uint64_t>(lost_since) << 8) / expected_since, 255));
    }
  }
  stats->jitter = jitter_ >> 4;
}

}  // namespace TavixRTC
