// The send-side estimate from receiver reports (loss, round-trip time) and
// the receiver's own estimate: +8 %/s under 2 % loss, hold to 10 %, cut
// above, never below the TCP-friendly rate.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

namespace TavixRTC {

class SendSideBandwidthEstimation {
 public:
  SendSideBandwidthEstimation();
  virtual ~SendSideBandwidthEstimation();

  void CurrentEstimate(uint32_t* bitrate, uint8_t* loss, uint32_t* rtt) const;
  void UpdateEstimate(int64_t now_ms);
  void UpdateReceiverEstimate(uint32_t bandwidth);
  void UpdateReceiverBlock(uint8_t fraction_loss, uint32_t rtt, int number_of_packets,
                           int64_t now_ms);
  void SetSendBitrate(uint32_t bitrate);
  void SetMinMaxBitrate(uint32_t min_bitrate, uint32_t max_bitrate);
  void SetMinBitrate(uint32_t min_bitrate);
  uint32_t min_bitrate() const { return min_bitrate_configured_; }

 protected:
  virtual bool ProbingExperimentIsEnabled() const { return false; }

 private:
  uint32_t CapBitrateToThresholds(uint32_t bitrate);
  void UpdateMinHistory(int64_t now_ms);
  void UpdateUmaStats(int64_t now_ms, int rtt, int64_t lost_packets);

  std::deque<std::pair<int64_t, uint32_t>> min_bitrate_history_;
  int64_t accumulate_lost_packets_q8_;
  int64_t accumulate_expected_packets_;
  uint32_t bitrate_;
  uint32_t min_bitrate_configured_;
  uint32_t max_bitrate_configured_;
  int64_t time_last_receiver_block_ms_;
  uint8_t last_fraction_loss_;
  uint16_t last_round_trip_time_ms_;
  uint32_t bwe_incoming_;
  int64_t time_last_decrease_ms_;
  int64_t first_report_time_ms_;
  // Summed from the peer's reports, which may claim 2^31 losses each.
  int64_t initially_lost_packets_;
  int bitrate_at_2_seconds_kbps_;
  int uma_update_state_;
  bool skip_receiver_estimate_cap_;
};

}  // namespace TavixRTC
