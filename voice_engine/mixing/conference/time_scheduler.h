// Tells a periodic task how long until its next period, and how many it fell
// behind.
#pragma once

#include <cstdint>
#include <mutex>

namespace TavixRTC {

class Clock;

class TimeScheduler {
 public:
  explicit TimeScheduler(uint32_t period_ms, Clock* clock = nullptr);
  int32_t UpdateScheduler();
  int32_t TimeToNextUpdate(int32_t& ms) const;

 private:
  mutable std::mutex mutex_;
  Clock* clock_;
  bool started_ = false;
  int64_t mark_ms_ = 0;
  uint32_t period_ms_;
  uint32_t missed_ = 0;
};

}  // namespace TavixRTC
