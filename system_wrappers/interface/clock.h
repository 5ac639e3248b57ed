// Clocks of the media engine: a monotonic time in ms and us, and the wall-clock
// time in NTP form. SimulatedClock is advanced by hand in tests.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace TavixRTC {

// Seconds from 1900-01-01 (NTP epoch) to 1970-01-01.
constexpr uint32_t kNtpJan1970 = 2208988800UL;
// NTP fraction units per millisecond (2^32 / 1000).
constexpr double kMagicNtpFractionalUnit = 4.294967296E+9;

class Clock {
 public:
  virtual ~Clock() {}
  // Monotonic, not the wall clock.
  virtual int64_t TimeInMilliseconds() = 0;
  virtual int64_t TimeInMicroseconds() = 0;
  // The wall-clock time as an NTP time stamp.
  virtual void CurrentNtp(uint32_t& seconds, uint32_t& fractions) = 0;
  virtual int64_t CurrentNtpInMilliseconds() = 0;

  static int64_t NtpToMs(uint32_t seconds, uint32_t fractions);

  // The one real clock of the process; never freed, never to be deleted.
  static Clock* GetRealTimeClock();
};

class RealTimeClock : public Clock {
 public:
  int64_t TimeInMilliseconds() override;
  int64_t TimeInMicroseconds() override;
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) override;
  int64_t CurrentNtpInMilliseconds() override;

  virtual timeval CurrentTimeVal() const = 0;
};

class UnixRealTimeClock : public RealTimeClock {
 public:
  timeval CurrentTimeVal() const override;
};

class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t initial_time_us) : time_us_(initial_time_us) {}
  ~SimulatedClock() override {}

  int64_t TimeInMilliseconds() override { return (time_us_ + 500) / 1000; }
  int64_t TimeInMicroseconds() override { return time_us_; }
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) override;
  int64_t CurrentNtpInMilliseconds() override;

  void AdvanceTimeMilliseconds(int64_t ms) { time_us_ += 1000 * ms; }
  void AdvanceTimeMicroseconds(int64_t us) { time_us_ += us; }

 private:
  int64_t time_us_;
};

}  // namespace TavixRTC

// Wall-clock milliseconds since 1970.
int64_t OS_GetTickCount();
