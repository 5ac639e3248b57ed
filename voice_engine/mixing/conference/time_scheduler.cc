#include "voice_engine/mixing/conference/time_scheduler.h"

#include "system_wrappers/interface/clock.h"

namespace TavixRTC {

TimeScheduler::TimeScheduler(uint32_t period_ms, Clock* clock)
    : clock_(clock ? clock : Clock::GetRealTimeClock()), period_ms_(period_ms ? period_ms : 1) {}

int32_t TimeScheduler::UpdateScheduler() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_->TimeInMilliseconds();
  if (!started_) {
    started_ = true;
    mark_ms_ = now;
    return 0;
  }
  if (missed_ > 0) {
    missed_--;
    return 0;
  }
  int64_t periods = (now - mark_ms_) / period_ms_;
  if (periods < 1) periods = 1;
  mark_ms_ += periods * period_ms_;
  missed_ += static_cast<uint32_t>(periods - 1);
  return 0;
}

int32_t TimeScheduler::TimeToNextUpdate(int32_t& ms) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (missed_ > 0) {
    ms = 0;
    return 0;
  }
  const int64_t left = static_cast<int64_t>(period_ms_) - (clock_->TimeInMilliseconds() - mark_ms_);
  ms = static_cast<int32_t>(left < 0 ? 0 : left);
  return 0;
}

}  // namespace TavixRTC
