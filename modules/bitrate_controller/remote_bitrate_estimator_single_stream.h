// The receive-side estimator: one over-use detector per SSRC, one rate
// controller and one bitrate counter; a 1000 ms module also run at once on
// over-use. Both factories make it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "modules/bitrate_controller/remote_rate_control.h"
#include "modules/rtp_rtcp/interface/remote_bitrate_estimator.h"

namespace TavixRTC {

class Clock;
class CriticalSectionWrapper;

// State shared between the entry points is guarded by crit_sect_. The clock and observer are raw
// pointers that are not deleted here, so they must outlive the object.
class RemoteBitrateEstimatorSingleStream : public RemoteBitrateEstimator {
 public:
  // A null observer is accepted and simply gets no reports; the clock is used unchecked.
  RemoteBitrateEstimatorSingleStream(RemoteBitrateObserver* observer, Clock* clock);
  ~RemoteBitrateEstimatorSingleStream() override;

  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size, const RTPHeader& header) override;
  int32_t Process() override;
  // Returns milliseconds: 0 before the first Process, negative when a run is overdue. After a run
  // at 5000, a call at 5400 gives 600.
  int32_t TimeUntilNextProcess() override;
  void OnRttUpdate(uint32_t rtt) override;
  void RemoveStream(unsigned int ssrc) override;
  bool LatestEstimate(std::vector<unsigned int>* ssrcs, unsigned int* bitrate_bps) const override;
  bool GetStats(void*) const override { return false; }

  size_t NumStreams() const;

 private:
  void UpdateEstimate(int64_t now_ms);

  Clock* clock_;
  // Entries appear with the first packet and go on RemoveStream or after more than 2000 ms of
  // silence. SSRC lists come out in ascending order.
  std::map<unsigned int, std::unique_ptr<OveruseDetector>> overuse_detectors_;
  // Sums the bytes of all streams together.
  BitRateStats incoming_bitrate_;
  RemoteRateControl remote_rate_;
  RemoteBitrateObserver* observer_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  // Stays -1 until the first Process; updates triggered by packets do not move it.
  int64_t last_process_time_;
};

struct RemoteBitrateEstimatorFactory {
  virtual ~RemoteBitrateEstimatorFactory() {}
  virtual RemoteBitrateEstimator* Create(RemoteBitrateObserver* observer, Clock* clock,
                                         RateControlType control_type,
                                         uint32_t min_bitrate_bps) const;
};

struct AbsoluteSendTimeRemoteBitrateEstimatorFactory : public RemoteBitrateEstimatorFactory {
  RemoteBitrateEstimator* Create(RemoteBitrateObserver* observer, Clock* clock,
                                 RateControlType control_type,
                                 uint32_t min_bitrate_bps) const override;
};

}  // namespace TavixRTC
