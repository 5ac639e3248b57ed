/*
 * Supplies monotonic ticks, wall-clock time and NTP time. TickTime scales the Mach counter to
 * nanoseconds, or returns a settable fake value; RealTimeClock takes its plain timestamps from
 * TickTime but its NTP time from CurrentTimeVal, so the two need not advance together when the
 * system time is changed. SimulatedClock derives NTP time from its own millisecond time.
 */
#include "system_wrappers/interface/clock.h"

#include <cstdlib>

#include "platform/mach/mach.h"
#include "system_wrappers/interface/tick_time.h"

namespace TavixRTC {

bool TickTime::use_fake_clock_ = false;
int64_t TickTime::fake_ticks_ = 0;

int64_t TickTime::QueryOsForTicks() {
  if (use_fake_clock_) return fake_ticks_;
  // Read once; a second simultaneous first reader reads the same values.
  static const platform::MachTimebaseInfo timebase = [] {
    platform::MachTimebaseInfo info = platform::MachTimebase();
    // A zero denominator would make the division below fail on each reading.
    if (info.denom == 0) abort();
    return info;
  }();
  // Multiplying before dividing keeps the precision: with numer 125 and denom 3, 24 counts give
  // 1000 ns.
  return static_cast<int64_t>(platform::MachAbsoluteTime() * timebase.numer / timebase.denom);
}

// Ticks are nanoseconds, so 5 ms is stored as 5000000. The switch applies to the whole process.
void TickTime::UseFakeClock(int64_t ms) {
  use_fake_clock_ = true;
  fake_ticks_ = ms * 1000000;
}

// Shows only while the fake clock is on, and a later UseFakeClock overwrites the sum.
void TickTime::AdvanceFakeClock(int64_t ms) { fake_ticks_ += ms * 1000000; }

void TickTime::UseRealClock() { use_fake_clock_ = false; }

int64_t Clock::NtpToMs(uint32_t seconds, uint32_t fractions) {
  // The added 0.5 rounds to the nearest millisecond. A fraction close to a full second can reach
  // 1000, which the sum below carries into the next second.
  const double ms = static_cast<double>(fractions) / (kMagicNtpFractionalUnit / 1000.0) + 0.5;
  return 1000 * static_cast<int64_t>(seconds) + static_cast<int64_t>(ms);
}

Clock* Clock::GetRealTimeClock() {
  // Created on first use and never deleted, so it stays usable while other static objects are
  // destroyed.
  static Clock* const clock = new UnixRealTimeClock();
  return clock;
}

int64_t RealTimeClock::TimeInMilliseconds() { return TickTime::MillisecondTimestamp(); }

int64_t RealTimeClock::TimeInMicroseconds() { return TickTime::MicrosecondTimestamp(); }

namespace {

// Wall-clock seconds in the NTP era and the fraction of the second.
void NtpParts(const timeval& tv, uint32_t& seconds, double& fraction) {
  // Moves the Unix epoch to the NTP one; the unsigned sum wraps modulo 2^32.
  seconds = static_cast<uint32_t>(tv.tv_sec) + kNtpJan1970;
  fraction = tv.tv_usec / 1e6;
  if (fraction >= 1) {
    fraction -= 1;
    seconds++;
  } else if (fraction < -1) {
    fraction += 1;
    seconds--;
  }
}

}  // namespace

void RealTimeClock::CurrentNtp(uint32_t& seconds, uint32_t& fractions) {
  double fraction;
  NtpParts(CurrentTimeVal(), seconds, fraction);
  fractions = static_cast<uint32_t>(fraction * kMagicNtpFractionalUnit + 0.5);
}

int64_t RealTimeClock::CurrentNtpInMilliseconds() {
  uint32_t seconds;
  double fraction;
  NtpParts(CurrentTimeVal(), seconds, fraction);
  return 1000 * static_cast<int64_t>(seconds) + static_cast<int64_t>(1000.0 * fraction + 0.5);
}

timeval UnixRealTimeClock::CurrentTimeVal() const {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return tv;
}

void SimulatedClock::CurrentNtp(uint32_t& seconds, uint32_t& fractions) {
  const int64_t now_ms = TimeInMilliseconds();
  // At 1500 ms the seconds are 1 + kNtpJan1970 and the fraction is half of
  // kMagicNtpFractionalUnit.
  seconds = static_cast<uint32_t>(now_ms / 1000) + kNtpJan1970;
  fractions = static_cast<uint32_t>((now_ms % 1000) * kMagicNtpFractionalUnit / 1000);
}

int64_t SimulatedClock::CurrentNtpInMilliseconds() {
  return TimeInMilliseconds() + 1000LL * kNtpJan1970;
}

}  // namespace TavixRTC

// Counts from the Unix epoch, not from boot, and so follows changes to the system time.
int64_t OS_GetTickCount() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}
