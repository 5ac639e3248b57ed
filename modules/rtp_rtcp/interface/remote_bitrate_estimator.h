// The receive-side bandwidth estimate as the RTP layer sees it: the observer
// told of new estimates and the estimator fed with incoming packets. The
// estimators live in the bitrate controller, above this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/interface/rtcp_observers.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/module.h"

namespace TavixRTC {

class RemoteBitrateObserver {
 public:
  virtual ~RemoteBitrateObserver() {}
  virtual void OnReceiveBitrateChanged(const std::vector<unsigned int>& ssrcs,
                                       unsigned int bitrate) = 0;
};

enum RateControlType { kMimdControl = 0, kAimdControl = 1 };

class RemoteBitrateEstimator : public RtcpRttObserver, public Module {
 public:
  ~RemoteBitrateEstimator() override {}
  virtual void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                              const RTPHeader& header) = 0;
  virtual void RemoveStream(unsigned int ssrc) = 0;
  // False until there is a valid estimate.
  virtual bool LatestEstimate(std::vector<unsigned int>* ssrcs, unsigned int* bitrate_bps) const = 0;
  virtual bool GetStats(void* output) const = 0;
};

}  // namespace TavixRTC
