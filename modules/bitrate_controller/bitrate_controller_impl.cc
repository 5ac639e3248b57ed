/*
 * Divides the send-side bandwidth estimate among the registered observers. Receiver estimates,
 * loss reports, registrations and the periodic Process pass all go through UpdateAndNotify, which
 * changes the estimator, has PrepareNotification work out the shares and then calls the observers.
 * The RTCP adapter first condenses a list of report blocks into one loss figure. Where both locks
 * are needed, the notify lock is taken before the controller lock.
 */
#include "modules/bitrate_controller/bitrate_controller_impl.h"

#include <algorithm>
#include <limits>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

namespace {
constexpr int64_t kProcessIntervalMs = 25;

// Adds in 64 bits and clamps, so that two maxima of 4294967295 sum to 4294967295 instead of
// wrapping.
uint32_t SaturatedAdd(uint32_t a, uint32_t b) {
  const uint64_t sum = uint64_t{a} + b;
  return static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
}
}  // namespace

void RtcpBandwidthObserverImpl::OnReceivedEstimatedBitrate(uint32_t bitrate) {
  owner_->OnReceivedEstimatedBitrate(bitrate);
}

// Averages the loss of the blocks, each weighted by the packets its source advanced since its
// previous report. With 100 packets at loss 10 and 300 at loss 50, the result is (1000 + 15000 +
// 200) / 400 = 40, where an unweighted mean would give 30.
void RtcpBandwidthObserverImpl::OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks,
                                                             uint16_t rtt, int64_t now_ms) {
  if (report_blocks.empty()) return;
  int64_t fraction_lost_aggregate = 0;
  int64_t total_number_of_packets = 0;
  for (const RTCPReportBlock& block : report_blocks) {
    auto seq_num_it = ssrc_to_last_received_extended_high_seq_num_.find(block.sourceSSRC);
    int64_t number_of_packets = 0;
    // A new source, or one whose numbers went backwards, counts nothing.
    if (seq_num_it != ssrc_to_last_received_extended_high_seq_num_.end() &&
        block.extendedHighSeqNum > seq_num_it->second) {
      number_of_packets = static_cast<int64_t>(block.extendedHighSeqNum) - seq_num_it->second;
    }
    fraction_lost_aggregate += number_of_packets * block.fractionLost;
    total_number_of_packets += number_of_packets;
    // Stored even when the number went backwards, so the next report is measured from the source's
    // new position.
    ssrc_to_last_received_extended_high_seq_num_[block.sourceSSRC] = block.extendedHighSeqNum;
  }
  // Without new packets there is nothing to divide by; the report still goes on with zero loss and
  // zero packets, which carries the round-trip time to the estimator.
  if (total_number_of_packets == 0) {
    fraction_lost_aggregate = 0;
  } else {
    // Adding half the divisor rounds to nearest instead of down.
    fraction_lost_aggregate =
        (fraction_lost_aggregate + total_number_of_packets / 2) / total_number_of_packets;
  }
  if (fraction_lost_aggregate > 255) return;
  owner_->OnReceivedRtcpReceiverReport(
      static_cast<uint8_t>(fraction_lost_aggregate), rtt,
      static_cast<int>(std::min<int64_t>(total_number_of_packets, std::numeric_limits<int>::max())),
      now_ms);
}

BitrateController* BitrateController::CreateBitrateController(Clock* clock, bool enforce_min_bitrate) {
  return new BitrateControllerImpl(clock, enforce_min_bitrate);
}

// last_enforce_min_bitrate_ starts as the opposite of the setting, so the first
// PrepareNotification sees a change whatever the estimate is.
BitrateControllerImpl::BitrateControllerImpl(Clock* clock, bool enforce_min_bitrate)
    : clock_(clock),
      last_bitrate_update_ms_(0),
      critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      notify_critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      enforce_min_bitrate_(enforce_min_bitrate),
      reserved_bitrate_bps_(0),
      last_bitrate_bps_(0),
      last_fraction_loss_(0),
      last_rtt_ms_(0),
      last_enforce_min_bitrate_(!enforce_min_bitrate),
      bitrate_observers_modified_(false),
      last_reserved_bitrate_bps_(0) {}

BitrateControllerImpl::~BitrateControllerImpl() {}

RtcpBandwidthObserver* BitrateControllerImpl::CreateRtcpBandwidthObserver() {
  return new RtcpBandwidthObserverImpl(this);
}

template <typename F>
void BitrateControllerImpl::UpdateAndNotify(F&& update) {
  // Held from the update to the last callback, so observers hear of changes in the order they were
  // made. The shares are copied into a local list, which lets the controller lock go before any
  // observer runs.
  CriticalSectionScoped notify(notify_critsect_.get());
  Allocation allocation;
  uint8_t fraction_loss = 0;
  uint32_t rtt = 0;
  {
    CriticalSectionScoped cs(critsect_.get());
    update();
    if (!PrepareNotification(&allocation, &fraction_loss, &rtt)) return;
  }
  for (const auto& a : allocation) a.first->OnNetworkChanged(a.second, fraction_loss, rtt);
}

void BitrateControllerImpl::SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate,
                                               uint32_t min_bitrate, uint32_t max_bitrate) {
  UpdateAndNotify([&] {
    auto it = std::find_if(bitrate_observers_.begin(), bitrate_observers_.end(),
                           [observer](const auto& p) { return p.first == observer; });
    if (it != bitrate_observers_.end()) {
      it->second = BitrateConfiguration{start_bitrate, min_bitrate, max_bitrate};
    } else {
      bitrate_observers_.push_back(
          {observer, BitrateConfiguration{start_bitrate, min_bitrate, max_bitrate}});
    }
    // The start bitrate is applied only while this is the sole observer; one that joins others
    // shares the running estimate instead of resetting it.
    if (bitrate_observers_.size() == 1) bandwidth_estimation_.SetSendBitrate(start_bitrate);
    // A new or changed observer is told its share now, not at the next change
    // of the estimate.
    bitrate_observers_modified_ = true;
    uint32_t sum_min = 0, sum_max = 0;
    for (const auto& p : bitrate_observers_) {
      sum_min = SaturatedAdd(sum_min, p.second.min_bitrate);
      sum_max = SaturatedAdd(sum_max, p.second.max_bitrate);
    }
    // The estimate may range over what the observers can use together: minima of 30000 and 50000
    // with maxima of 500000 and 2000000 give limits of 80000 and 2500000.
    bandwidth_estimation_.SetMinMaxBitrate(sum_min, sum_max);
  });
}

void BitrateControllerImpl::RemoveBitrateObserver(BitrateObserver* observer) {
  // Taking the notify lock waits for callbacks in progress on another thread, so the observer is
  // not called from there once this returns. The others are not told here; the modified flag makes
  // the next update share out the bitrate again.
  CriticalSectionScoped notify(notify_critsect_.get());
  CriticalSectionScoped cs(critsect_.get());
  bitrate_observers_.remove_if([observer](const auto& p) { return p.first == observer; });
  bitrate_observers_modified_ = true;
}

bool BitrateControllerImpl::AvailableBandwidth(uint32_t* bandwidth) const {
  CriticalSectionScoped cs(critsect_.get());
  uint32_t bitrate;
  uint8_t fraction_loss;
  uint32_t rtt;
  bandwidth_estimation_.CurrentEstimate(&bitrate, &fraction_loss, &rtt);
  // A zero estimate counts as none, and the output is left untouched.
  if (bitrate == 0) return false;
  *bandwidth = bitrate - std::min(bitrate, reserved_bitrate_bps_);
  return true;
}

int32_t BitrateControllerImpl::TimeUntilNextProcess() {
  CriticalSectionScoped cs(critsect_.get());
  const int64_t left = last_bitrate_update_ms_ + kProcessIntervalMs - clock_->TimeInMilliseconds();
  // An overdue pass gives 0, not a negative wait.
  return static_cast<int32_t>(std::max<int64_t>(0, left));
}

int32_t BitrateControllerImpl::Process() {
  if (TimeUntilNextProcess() > 0) return 0;
  // Read before the callbacks, so the time they take counts towards the next interval.
  const int64_t now = clock_->TimeInMilliseconds();
  UpdateAndNotify([&] { bandwidth_estimation_.UpdateEstimate(now); });
  CriticalSectionScoped cs(critsect_.get());
  last_bitrate_update_ms_ = now;
  return 0;
}

void BitrateControllerImpl::OnReceivedEstimatedBitrate(uint32_t bitrate) {
  UpdateAndNotify([&] { bandwidth_estimation_.UpdateReceiverEstimate(bitrate); });
}

void BitrateControllerImpl::OnReceivedRtcpReceiverReport(uint8_t fraction_loss, uint32_t rtt,
                                                         int number_of_packets, int64_t now_ms) {
  UpdateAndNotify([&] {
    bandwidth_estimation_.UpdateReceiverBlock(fraction_loss, rtt, number_of_packets, now_ms);
  });
}

bool BitrateControllerImpl::PrepareNotification(Allocation* allocation, uint8_t* fraction_loss,
                                                uint32_t* rtt) {
  uint32_t bitrate;
  bandwidth_estimation_.CurrentEstimate(&bitrate, fraction_loss, rtt);
  bitrate -= std::min(bitrate, reserved_bitrate_bps_);
  // Observers are called only if something they would be told, or a setting behind it, differs
  // from the previous round.
  if (!bitrate_observers_modified_ && bitrate == last_bitrate_bps_ &&
      *fraction_loss == last_fraction_loss_ && *rtt == last_rtt_ms_ &&
      last_enforce_min_bitrate_ == enforce_min_bitrate_ &&
      last_reserved_bitrate_bps_ == reserved_bitrate_bps_) {
    return false;
  }
  last_bitrate_bps_ = bitrate;
  last_fraction_loss_ = *fraction_loss;
  last_rtt_ms_ = *rtt;
  last_enforce_min_bitrate_ = enforce_min_bitrate_;
  last_reserved_bitrate_bps_ = reserved_bitrate_bps_;
  bitrate_observers_modified_ = false;
  // The values above are recorded even with nobody to tell; a later registration sets the modified
  // flag and so still gets its share.
  if (bitrate_observers_.empty()) return false;

  uint32_t sum_min_bitrates = 0;
  for (const auto& p : bitrate_observers_) sum_min_bitrates = SaturatedAdd(sum_min_bitrates, p.second.min_bitrate);
  // The estimate does not exceed the minima. Enforcing grants every minimum and raises the
  // estimate to their sum; otherwise they are filled in registration order until the bitrate runs
  // out, so 70000 over minima of 50000 and 30000 gives 50000 and 20000.
  if (bitrate <= sum_min_bitrates) {
    if (enforce_min_bitrate_) {
      for (const auto& p : bitrate_observers_) allocation->push_back({p.first, p.second.min_bitrate});
      bandwidth_estimation_.SetSendBitrate(sum_min_bitrates);
    } else {
      uint32_t left = bitrate;
      for (const auto& p : bitrate_observers_) {
        const uint32_t share = std::min(left, p.second.min_bitrate);
        allocation->push_back({p.first, share});
        left -= share;
      }
    }
    return true;
  }
  const size_t count = bitrate_observers_.size();
  // Each observer gets its minimum plus an equal part of the surplus. The checks above ensure that
  // the subtraction cannot wrap and that count is not zero.
  uint32_t bitrate_per_observer = static_cast<uint32_t>((bitrate - sum_min_bitrates) / count);
  // Ascending maximum, equal maxima in registration order.
  std::vector<std::pair<BitrateObserver*, BitrateConfiguration>> ordered(bitrate_observers_.begin(),
                                                                         bitrate_observers_.end());
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return a.second.max_bitrate < b.second.max_bitrate;
  });
  // Ascending order lets what a capped observer cannot use pass to those still to come. With
  // 600000, two minima of 100000 and maxima of 150000 and 1000000, the surplus part is 200000; the
  // first stops at 150000 and leaves 150000 over, so the second gets 100000 + 350000 = 450000.
  size_t remaining = count;
  for (const auto& p : ordered) {
    --remaining;
    const uint32_t allowance = SaturatedAdd(p.second.min_bitrate, bitrate_per_observer);
    if (p.second.max_bitrate < allowance) {
      allocation->push_back({p.first, p.second.max_bitrate});
      // After the last observer there is no one to pass the excess to, and the division would be
      // by zero.
      if (remaining > 0) {
        bitrate_per_observer = SaturatedAdd(
            bitrate_per_observer,
            static_cast<uint32_t>((allowance - p.second.max_bitrate) / remaining));
      }
    } else {
      allocation->push_back({p.first, allowance});
    }
  }
  return true;
}

}  // namespace TavixRTC
