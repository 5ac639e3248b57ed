/*
 * Declares the controller that shares the send-side estimate among observers, and the adapter that
 * feeds it RTCP feedback. The adapter turns report blocks into a single loss figure and calls the
 * controller, which keeps the estimator, the observer list and the values of the last round. A new
 * round is compared with those values to decide whether observers need calling.
 */
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "modules/bitrate_controller/bitrate_controller.h"
#include "modules/bitrate_controller/send_side_bandwidth_estimation.h"

namespace TavixRTC {

class CriticalSectionWrapper;

class BitrateControllerImpl : public BitrateController {
 public:
  BitrateControllerImpl(Clock* clock, bool enforce_min_bitrate);
  ~BitrateControllerImpl() override;

  RtcpBandwidthObserver* CreateRtcpBandwidthObserver() override;
  bool AvailableBandwidth(uint32_t* bandwidth) const override;
  void SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate, uint32_t min_bitrate,
                          uint32_t max_bitrate) override;
  void RemoveBitrateObserver(BitrateObserver* observer) override;
  void EnforceMinBitrate(bool) override {}
  void SetReservedBitrate(uint32_t) override {}
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  // From the adapter.
  void OnReceivedEstimatedBitrate(uint32_t bitrate);
  void OnReceivedRtcpReceiverReport(uint8_t fraction_loss, uint32_t rtt, int number_of_packets,
                                    int64_t now_ms);

 private:
  struct BitrateConfiguration {
    uint32_t start_bitrate;
    uint32_t min_bitrate;
    uint32_t max_bitrate;
  };
  // Pairs each observer with its share in bits per second, filled under the controller lock and
  // read after its release.
  typedef std::vector<std::pair<BitrateObserver*, uint32_t>> Allocation;

  // Under the controller lock: the shares to hand out, or false for none.
  bool PrepareNotification(Allocation* allocation, uint8_t* fraction_loss, uint32_t* rtt);
  // Takes the notify lock, then the controller lock for the shares, and calls
  // the observers with only the notify lock held.
  template <typename F>
  void UpdateAndNotify(F&& update);

  Clock* clock_;
  int64_t last_bitrate_update_ms_;
  // Guards the estimator, the observer list and the last-round values; not held while observers
  // are called.
  std::unique_ptr<CriticalSectionWrapper> critsect_;
  // Serialises rounds of callbacks; take it before critsect_, never while holding that one.
  std::unique_ptr<CriticalSectionWrapper> notify_critsect_;
  SendSideBandwidthEstimation bandwidth_estimation_;
  // Kept in registration order, which decides who is served first when the estimate falls short of
  // the minima.
  std::list<std::pair<BitrateObserver*, BitrateConfiguration>> bitrate_observers_;
  bool enforce_min_bitrate_;
  uint32_t reserved_bitrate_bps_;
  uint32_t last_bitrate_bps_;
  uint8_t last_fraction_loss_;
  uint32_t last_rtt_ms_;
  bool last_enforce_min_bitrate_;
  // Set on registration and removal to force a new round even if the estimate has not moved.
  bool bitrate_observers_modified_;
  uint32_t last_reserved_bitrate_bps_;
};

class RtcpBandwidthObserverImpl : public RtcpBandwidthObserver {
 public:
  explicit RtcpBandwidthObserverImpl(BitrateControllerImpl* owner) : owner_(owner) {}
  void OnReceivedEstimatedBitrate(uint32_t bitrate) override;
  void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, uint16_t rtt,
                                    int64_t now_ms) override;

 private:
  // Highest extended sequence number last reported for each source; the difference to the next
  // report gives its packet count.
  std::map<uint32_t, uint32_t> ssrc_to_last_received_extended_high_seq_num_;
  // Not owned; the controller must outlive the adapter, which belongs to whoever created it.
  BitrateControllerImpl* owner_;
};

}  // namespace TavixRTC
