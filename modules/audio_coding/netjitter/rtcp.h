// Receiver-report figures (highest number with wraps, loss, interarrival
// jitter) over the jitter buffer's frame index.
#pragma once

#include <stdint.h>

#include "modules/audio_coding/netjitter/netjitter.h"

namespace TavixRTC {

class Rtcp {
 public:
  Rtcp() { Init(0); }
  void Init(uint16_t start_sequence_number);
  void Update(uint16_t sequence_number, uint32_t rtp_timestamp, uint32_t receive_timestamp);
  // |no_reset| keeps the interval open, so repeated reads agree.
  void GetStatistics(bool no_reset, RtcpStatistics* stats);

  uint16_t cycles() const { return cycles_; }
  uint32_t received_packets() const { return received_packets_; }

 private:
  uint16_t cycles_;
  uint16_t max_seq_no_;
  uint16_t base_seq_no_;
  uint32_t received_packets_;
  uint32_t received_packets_prior_;
  uint32_t expected_prior_;
  uint32_t jitter_;  // Q4
  int32_t transit_;
};

}  // namespace TavixRTC
