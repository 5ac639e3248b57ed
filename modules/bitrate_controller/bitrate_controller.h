// Shares the send-side estimate among the encoders registered for it and
// tells them when it changes; a 25 ms module.
#pragma once

#include <cstdint>

#include "modules/rtp_rtcp/interface/rtcp_observers.h"
#include "system_wrappers/interface/module.h"

namespace TavixRTC {

class Clock;

class BitrateObserver {
 public:
  virtual ~BitrateObserver() {}
  virtual void OnNetworkChanged(uint32_t target_bitrate, uint8_t fraction_loss, uint32_t rtt) = 0;
};

class BitrateController : public Module {
 public:
  // Caller owns the result.
  static BitrateController* CreateBitrateController(Clock* clock, bool enforce_min_bitrate);
  ~BitrateController() override {}

  // An adapter the RTCP receiver calls; the caller owns it.
  virtual RtcpBandwidthObserver* CreateRtcpBandwidthObserver() = 0;
  virtual bool AvailableBandwidth(uint32_t* bandwidth) const = 0;
  virtual void SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate,
                                  uint32_t min_bitrate, uint32_t max_bitrate) = 0;
  virtual void RemoveBitrateObserver(BitrateObserver* observer) = 0;
  virtual void EnforceMinBitrate(bool enforce_min_bitrate) = 0;
  virtual void SetReservedBitrate(uint32_t reserved_bitrate_bps) = 0;
};

}  // namespace TavixRTC
