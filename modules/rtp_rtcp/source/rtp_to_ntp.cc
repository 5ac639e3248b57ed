#include "modules/rtp_rtcp/interface/rtp_to_ntp.h"

#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace synchronization {

int CheckForWrapArounds(uint32_t new_timestamp, uint32_t old_timestamp) {
  if (new_timestamp < old_timestamp) {
    if (static_cast<int32_t>(new_timestamp - old_timestamp) > 0) return 1;
  } else if (static_cast<int32_t>(old_timestamp - new_timestamp) > 0) {
    return -1;
  }
  return 0;
}

bool CompensateForWrapAround(uint32_t new_timestamp, uint32_t old_timestamp,
                             int64_t* compensated_timestamp) {
  const int wraps = CheckForWrapArounds(new_timestamp, old_timestamp);
  if (wraps < 0) return false;  // reordered across a wrap
  *compensated_timestamp = static_cast<int64_t>(new_timestamp) + (static_cast<int64_t>(wraps) << 32);
  return true;
}

bool CalculateFrequency(int64_t rtcp_ntp_ms1, uint32_t rtp_timestamp1, int64_t rtcp_ntp_ms2,
                        uint32_t rtp_timestamp2, double* frequency_khz) {
  if (rtcp_ntp_ms1 <= rtcp_ntp_ms2) return false;
  const uint32_t rtp_diff = rtp_timestamp1 - rtp_timestamp2;
  *frequency_khz = static_cast<double>(rtp_diff) / static_cast<double>(rtcp_ntp_ms1 - rtcp_ntp_ms2);
  // Equal timestamps give no clock to map through.
  return *frequency_khz > 0;
}

bool RtpToNtpMs(int64_t rtp_timestamp, const RtcpList& rtcp, int64_t* rtp_timestamp_in_ms) {
  if (rtcp.size() != 2) return false;
  const RtcpMeasurement& newer = rtcp.front();
  const RtcpMeasurement& older = rtcp.back();
  const int64_t ntp_new = Clock::NtpToMs(newer.ntp_secs, newer.ntp_frac);
  const int64_t ntp_old = Clock::NtpToMs(older.ntp_secs, older.ntp_frac);
  int64_t newer_unwrapped;
  if (!CompensateForWrapAround(newer.rtp_timestamp, older.rtp_timestamp, &newer_unwrapped)) {
    return false;
  }
  double frequency_khz;
  if (!CalculateFrequency(ntp_new, static_cast<uint32_t>(newer_unwrapped), ntp_old,
                          older.rtp_timestamp, &frequency_khz)) {
    return false;
  }
  const double offset = static_cast<double>(newer_unwrapped) - frequency_khz * ntp_new;
  int64_t unwrapped;
  if (!CompensateForWrapAround(static_cast<uint32_t>(rtp_timestamp), older.rtp_timestamp,
                               &unwrapped)) {
    return false;
  }
  const double result = (static_cast<double>(unwrapped) - offset) / frequency_khz + 0.5;
  if (result < 0) return false;
  *rtp_timestamp_in_ms = static_cast<int64_t>(result);
  return true;
}

}  // namespace synchronization
}  // namespace TavixRTC
