// Maps an RTP timestamp of a remote stream onto its sender's NTP clock (ms)
// from two (NTP, RTP) pairs of that stream's sender reports, across 32-bit
// timestamp wraps, refusing reordered input.
#pragma once

#include <cstdint>
#include <list>

namespace TavixRTC {
namespace synchronization {

struct RtcpMeasurement {
  RtcpMeasurement() : ntp_secs(0), ntp_frac(0), rtp_timestamp(0) {}
  RtcpMeasurement(uint32_t ntp_secs, uint32_t ntp_frac, uint32_t timestamp)
      : ntp_secs(ntp_secs), ntp_frac(ntp_frac), rtp_timestamp(timestamp) {}
  uint32_t ntp_secs;
  uint32_t ntp_frac;
  uint32_t rtp_timestamp;
};

// The newer pair first, the older last.
typedef std::list<RtcpMeasurement> RtcpList;

// 1 for a forward wrap, -1 for a backward one (reordering), else 0.
int CheckForWrapArounds(uint32_t new_timestamp, uint32_t old_timestamp);
bool CompensateForWrapAround(uint32_t new_timestamp, uint32_t old_timestamp,
                             int64_t* compensated_timestamp);
// False unless the newer NTP time is later and the clocks give a frequency.
bool CalculateFrequency(int64_t rtcp_ntp_ms1, uint32_t rtp_timestamp1, int64_t rtcp_ntp_ms2,
                        uint32_t rtp_timestamp2, double* frequency_khz);
bool RtpToNtpMs(int64_t rtp_timestamp, const RtcpList& rtcp, int64_t* timestamp_in_ms);

}  // namespace synchronization
}  // namespace TavixRTC
