// Frame-rate decimation: drops frames so that the incoming rate meets the target.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/clock.h"

namespace TavixRTC {

// Turns arrival times into a rate estimate and the estimate into keep or drop decisions. The two
// counters and the overshoot modifier carry the drop pattern from one DropFrame call to the next,
// so one instance serves one stream. Reset also returns the rate limits to their defaults.
class VPMVideoDecimator {
 public:
  // |clock| null takes the real-time clock.
  explicit VPMVideoDecimator(Clock* clock = nullptr);

  void Reset();
  void EnableTemporalDecimation(bool enable) { enable_temporal_decimation_ = enable; }
  int32_t SetMaxFramerate(uint32_t max_frame_rate);
  int32_t SetTargetframe_rate(uint32_t frame_rate);
  bool DropFrame();
  void UpdateIncomingframe_rate();
  uint32_t Decimatedframe_rate();
  uint32_t Inputframe_rate();

 private:
  static constexpr int kFrameCountHistorySize = 90;
  static constexpr int64_t kFrameHistoryWindowMs = 2000;
  void ProcessIncomingframe_rate(int64_t now);

  Clock* clock_;
  // Rounding remainder carried between decisions; it may be negative.
  int32_t overshoot_modifier_ = 0;
  uint32_t drop_count_ = 0;
  uint32_t keep_count_ = 0;
  uint32_t target_frame_rate_ = 30;
  float incoming_frame_rate_ = 0;
  uint32_t max_frame_rate_ = 60;
  // Newest first, in milliseconds; 0 marks an unused slot.
  int64_t incoming_frame_times_[kFrameCountHistorySize];
  bool enable_temporal_decimation_ = true;
};

}  // namespace TavixRTC
