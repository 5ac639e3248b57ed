// Hands the receive-side bandwidth estimate to one RTP/RTCP module as REMB data:
// at most every 200 ms, or at once when the estimate drops by more than 3 %.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "modules/rtp_rtcp/interface/remote_bitrate_estimator.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {

class RtpRtcp;

class VieRemb : public RemoteBitrateObserver {
 public:
  explicit VieRemb(Clock* clock = Clock::GetRealTimeClock());
  ~VieRemb() override;
  VieRemb(const VieRemb&) = delete;
  VieRemb& operator=(const VieRemb&) = delete;

  void AddReceiveChannel(RtpRtcp* rtp_rtcp);
  // Returns once no report is being handed to a module any more, so a caller
  // may delete the module it removed.
  void RemoveReceiveChannel(RtpRtcp* rtp_rtcp);
  void AddRembSender(RtpRtcp* rtp_rtcp);
  void RemoveRembSender(RtpRtcp* rtp_rtcp);
  bool InUse() const;

  void OnReceiveBitrateChanged(const std::vector<unsigned int>& ssrcs,
                               unsigned int bitrate) override;

 private:
  void WaitForReport(std::unique_lock<std::mutex>& lock);

  Clock* clock_;
  mutable std::mutex list_lock_;
  std::condition_variable report_done_;
  int reports_in_flight_ = 0;
  int64_t last_remb_time_;
  uint32_t last_send_bitrate_ = 0;
  std::list<RtpRtcp*> receive_modules_;
  std::list<RtpRtcp*> rembed_modules_;
  uint32_t bitrate_ = 0;
};

}  // namespace TavixRTC
