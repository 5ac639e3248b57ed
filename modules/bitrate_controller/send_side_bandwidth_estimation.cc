/*
 * Sets the send bitrate from reported packet loss, round-trip time and the receiver's own
 * estimate. UpdateReceiverBlock gathers loss until enough packets are covered, then UpdateEstimate
 * raises, holds or lowers the rate according to the smoothed loss. Increases start from the lowest
 * rate of the last second, which UpdateMinHistory maintains. Both UpdateEstimate and
 * UpdateReceiverEstimate finish through CapBitrateToThresholds, so receiver and configured limits
 * apply at once.
 */
#include "modules/bitrate_controller/send_side_bandwidth_estimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
constexpr int64_t kBweIncreaseIntervalMs = 1000;
constexpr int64_t kBweDecreaseIntervalMs = 300;
constexpr int64_t kStartPhaseMs = 2000;
constexpr int64_t kBweConverganceTimeMs = 20000;
constexpr int kLimitNumPackets = 20;

// RFC 3448 section 3.1: s = 1000 bytes, b = 1, t_RTO = 4R.
uint32_t CalcTfrcBps(uint16_t rtt_ms, uint8_t loss) {
  // Avoids dividing by zero; as a lower bound in the caller, 0 has no effect.
  if (rtt_ms == 0 || loss == 0) return 0;
  const double r = static_cast<double>(rtt_ms) / 1000;
  const double b = 1;
  const double t_rto = 4.0 * r;
  const double p = static_cast<double>(loss) / 255;
  const double s = 1000.0;
  const double x = s / (r * std::sqrt(2 * b * p / 3) +
                        (t_rto * (3 * std::sqrt(3 * b * p / 8) * p * (1 + 32 * p * p))));
  // Converts bytes to bits per second. An RTT of 100 ms and a loss of 51 (p = 0.2) give about
  // 42900 bps.
  return static_cast<uint32_t>(x * 8);
}
}  // namespace

SendSideBandwidthEstimation::SendSideBandwidthEstimation()
    : accumulate_lost_packets_q8_(0),
      accumulate_expected_packets_(0),
      bitrate_(0),
      min_bitrate_configured_(0),
      max_bitrate_configured_(0),
      time_last_receiver_block_ms_(0),
      last_fraction_loss_(0),
      last_round_trip_time_ms_(0),
      bwe_incoming_(0),
      time_last_decrease_ms_(0),
      first_report_time_ms_(-1),
      initially_lost_packets_(0),
      bitrate_at_2_seconds_kbps_(0),
      uma_update_state_(0),
      skip_receiver_estimate_cap_(false) {}

SendSideBandwidthEstimation::~SendSideBandwidthEstimation() {}

// Clearing the history makes the next increase start from this rate instead of an older, lower
// one.
void SendSideBandwidthEstimation::SetSendBitrate(uint32_t bitrate) {
  bitrate_ = bitrate;
  min_bitrate_history_.clear();
}

// The limits take effect the next time the rate is capped; a maximum of 0 means no upper limit.
void SendSideBandwidthEstimation::SetMinMaxBitrate(uint32_t min_bitrate, uint32_t max_bitrate) {
  min_bitrate_configured_ = min_bitrate;
  max_bitrate_configured_ = max_bitrate;
}

void SendSideBandwidthEstimation::SetMinBitrate(uint32_t min_bitrate) {
  min_bitrate_configured_ = min_bitrate;
}

void SendSideBandwidthEstimation::CurrentEstimate(uint32_t* bitrate, uint8_t* loss,
                                                  uint32_t* rtt) const {
  *bitrate = bitrate_;
  *loss = last_fraction_loss_;
  *rtt = last_round_trip_time_ms_;
}

// Can lower the rate immediately but does not raise it to the receiver's value; 0 means there is
// no receiver estimate.
void SendSideBandwidthEstimation::UpdateReceiverEstimate(uint32_t bandwidth) {
  bwe_incoming_ = bandwidth;
  bitrate_ = CapBitrateToThresholds(bitrate_);
}

void SendSideBandwidthEstimation::UpdateReceiverBlock(uint8_t fraction_loss, uint32_t rtt,
                                                      int number_of_packets, int64_t now_ms) {
  if (first_report_time_ms_ == -1) first_report_time_ms_ = now_ms;
  last_round_trip_time_ms_ = static_cast<uint16_t>(std::min<uint32_t>(rtt, 0xFFFF));
  // Loss is weighted by packet count: 12 packets at 64 and 8 at 128 sum to 1792, and over 20
  // packets that is 89. A report with no packets skips this and reuses the last loss.
  if (number_of_packets > 0) {
    // Loss times packets in 64 bits: large packet counts no longer wrap.
    accumulate_lost_packets_q8_ += static_cast<int64_t>(fraction_loss) * number_of_packets;
    accumulate_expected_packets_ += number_of_packets;
    if (accumulate_expected_packets_ >= kLimitNumPackets) {
      last_fraction_loss_ = static_cast<uint8_t>(
          std::min<int64_t>(255, accumulate_lost_packets_q8_ / accumulate_expected_packets_));
      accumulate_lost_packets_q8_ = 0;
      accumulate_expected_packets_ = 0;
    } else {
      // Too few packets to judge loss, so the rate is left alone; the sums and the RTT are kept.
      return;
    }
  }
  time_last_receiver_block_ms_ = now_ms;
  UpdateEstimate(now_ms);
  // The shift turns 1/256 units into whole lost packets.
  UpdateUmaStats(now_ms, static_cast<int>(rtt),
                 (static_cast<int64_t>(fraction_loss) * number_of_packets) >> 8);
}

void SendSideBandwidthEstimation::UpdateUmaStats(int64_t now_ms, int, int64_t lost_packets) {
  if (first_report_time_ms_ == -1 || now_ms - first_report_time_ms_ < kStartPhaseMs) {
    // Each report adds below 2^31; the sum stops at the top of its range.
    initially_lost_packets_ =
        lost_packets > std::numeric_limits<int64_t>::max() - initially_lost_packets_
            ? std::numeric_limits<int64_t>::max()
            : initially_lost_packets_ + lost_packets;
  } else if (uma_update_state_ == 0) {
    // Taken once, from the first update after the start phase, rounded to the nearest kbps.
    bitrate_at_2_seconds_kbps_ = static_cast<int>((bitrate_ + 500) / 1000);
    uma_update_state_ = 1;
  } else if (uma_update_state_ == 1 && now_ms - first_report_time_ms_ >= kBweConverganceTimeMs) {
    uma_update_state_ = 2;
  }
}

void SendSideBandwidthEstimation::UpdateEstimate(int64_t now_ms) {
  // With probing enabled and no loss yet, the start phase jumps straight to a higher receiver
  // estimate instead of climbing step by step.
  if (ProbingExperimentIsEnabled() && last_fraction_loss_ == 0 &&
      (first_report_time_ms_ == -1 || now_ms - first_report_time_ms_ < kStartPhaseMs) &&
      bwe_incoming_ > bitrate_) {
    bitrate_ = CapBitrateToThresholds(bwe_incoming_);
    // Older, lower entries would pull the next increase back below the new rate.
    min_bitrate_history_.clear();
    min_bitrate_history_.push_back(std::make_pair(now_ms, bitrate_));
    return;
  }
  // Must run first: it always appends an entry, so front() below is valid.
  UpdateMinHistory(now_ms);
  if (time_last_receiver_block_ms_ != 0) {
    // Loss up to 5/256, about 2 %, allows an increase: a minimum of 300000 becomes 324000 plus
    // 1000. Loss up to 26/256, about 10 %, leaves the rate as it is.
    if (last_fraction_loss_ <= 5) {
      // Up 8 % a second from the lowest rate of the last second.
      bitrate_ = static_cast<uint32_t>(min_bitrate_history_.front().second * 1.08 + 0.5) + 1000;
    } else if (last_fraction_loss_ <= 26) {
      // Hold.
    } else if (now_ms - time_last_decrease_ms_ >=
               static_cast<int64_t>(last_round_trip_time_ms_) + kBweDecreaseIntervalMs) {
      // Starts the wait of one RTT plus 300 ms, which lets a cut show in the reports before
      // another follows.
      time_last_decrease_ms_ = now_ms;
      // Cuts by half the loss share: 1000000 at a loss of 128 becomes 750000. The product needs 64
      // bits.
      bitrate_ = static_cast<uint32_t>(
          (static_cast<uint64_t>(bitrate_) * (512 - last_fraction_loss_)) / 512);
      // The loss-throughput formula is a lower bound for the cut.
      bitrate_ = std::max(bitrate_, CalcTfrcBps(last_round_trip_time_ms_, last_fraction_loss_));
    }
  }
  bitrate_ = CapBitrateToThresholds(bitrate_);
}

// Keeps rates strictly rising from front to back, so the front is the minimum of the last second.
// Entries 1000 ms old are dropped, and those not below the new rate are removed: 500, 600, 700
// followed by 550 leaves 500, 550.
void SendSideBandwidthEstimation::UpdateMinHistory(int64_t now_ms) {
  while (!min_bitrate_history_.empty() &&
         now_ms - min_bitrate_history_.front().first + 1 > kBweIncreaseIntervalMs) {
    min_bitrate_history_.pop_front();
  }
  while (!min_bitrate_history_.empty() && bitrate_ <= min_bitrate_history_.back().second) {
    min_bitrate_history_.pop_back();
  }
  min_bitrate_history_.push_back(std::make_pair(now_ms, bitrate_));
}

// The minimum is applied last and wins over the other limits: a receiver estimate of 80000 with a
// minimum of 100000 gives 100000.
uint32_t SendSideBandwidthEstimation::CapBitrateToThresholds(uint32_t bitrate) {
  if (!skip_receiver_estimate_cap_ && bwe_incoming_ > 0 && bitrate > bwe_incoming_) {
    bitrate = bwe_incoming_;
  }
  if (max_bitrate_configured_ > 0 && bitrate > max_bitrate_configured_) {
    bitrate = max_bitrate_configured_;
  }
  if (bitrate < min_bitrate_configured_) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1,
               "Estimated available bandwidth %u kbps is below configured min bitrate %u kbps.",
               bitrate / 1000, min_bitrate_configured_ / 1000);
    bitrate = min_bitrate_configured_;
  }
  return bitrate;
}

}  // namespace TavixRTC
