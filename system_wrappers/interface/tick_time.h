// The engine's monotonic tick clock (nanoseconds), with a process-wide fake
// clock for tests.
#pragma once

#include <cstdint>

namespace TavixRTC {

class TickTime {
 public:
  TickTime() : ticks_(0) {}
  explicit TickTime(int64_t ticks) : ticks_(ticks) {}

  // Now, from the fake clock when it is on.
  static TickTime Now() { return TickTime(QueryOsForTicks()); }
  static int64_t MillisecondTimestamp() { return QueryOsForTicks() / 1000000; }
  static int64_t MicrosecondTimestamp() { return QueryOsForTicks() / 1000; }

  int64_t Ticks() const { return ticks_; }
  int64_t Milliseconds() const { return ticks_ / 1000000; }
  int64_t Microseconds() const { return ticks_ / 1000; }

  // Nanoseconds since an arbitrary fixed start; the fake ticks when the fake
  // clock is on.
  static int64_t QueryOsForTicks();

  // The fake clock starts at |ms| milliseconds and moves only when advanced.
  static void UseFakeClock(int64_t ms);
  static void AdvanceFakeClock(int64_t ms);
  // Back to the system's ticks.
  static void UseRealClock();

  static bool use_fake_clock_;
  static int64_t fake_ticks_;

 private:
  int64_t ticks_;
};

}  // namespace TavixRTC
