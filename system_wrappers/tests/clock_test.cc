// Tick clock, real and simulated clocks, NTP conversion.
#include "system_wrappers/interface/clock.h"

#include <ctime>

#include "gtest/gtest.h"
#include "system_wrappers/interface/tick_time.h"

namespace TavixRTC {
namespace {

// Pins down the arithmetic that turns ticks and wall-clock time into milliseconds, microseconds
// and NTP time. The real-time clock reads through TickTime, so the case that installs a fake tick
// source must put the real one back before it ends. The NTP cases don't depend on system time:
// they use a simulated clock seeded in microseconds, or a subclass that returns a fixed timeval.
// Both check that NtpToMs agrees with CurrentNtpInMilliseconds for the same instant.
TEST(ClockTest, NtpToMs) {
  struct Case {
    uint32_t seconds;
    uint32_t fractions;
    int64_t ms;
  };
  // Fractions count units of 2^-32 s and the result is rounded: 4294967 units are 0.9999999 ms and
  // give 1, and 0xFFFFFFFF gives a full 1000. The last row needs a 64-bit product.
  const Case cases[] = {{1, 0x80000000u, 1500},
                        {0, 4294967u, 1},
                        {0, 0, 0},
                        {0, 0xFFFFFFFFu, 1000},
                        {0xFFFFFFFFu, 0, 4294967295000LL}};
  for (const Case& c : cases) EXPECT_EQ(c.ms, Clock::NtpToMs(c.seconds, c.fractions));
}

TEST(ClockTest, FakeTickClockDrivesTheRealTimeClock) {
  TickTime::UseFakeClock(1000);
  TickTime::AdvanceFakeClock(5);
  Clock* clock = Clock::GetRealTimeClock();
  EXPECT_EQ(clock, Clock::GetRealTimeClock());
  EXPECT_EQ(1005, clock->TimeInMilliseconds());
  EXPECT_EQ(1005000, clock->TimeInMicroseconds());
  EXPECT_EQ(1005, TickTime::Now().Milliseconds());
  TickTime::UseRealClock();
  // Back on the system's monotonic clock, whatever it reads (a machine just
  // started reads less than the fake did).
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  // Both tick reads lie between two system readings in nanoseconds, so no fixed value is needed.
  const int64_t a = TickTime::QueryOsForTicks();
  const int64_t b = TickTime::QueryOsForTicks();
  clock_gettime(CLOCK_MONOTONIC, &after);
  EXPECT_LE(a, b);
  EXPECT_GE(a, before.tv_sec * 1000000000LL + before.tv_nsec);
  EXPECT_LE(b, after.tv_sec * 1000000000LL + after.tv_nsec);
}

TEST(ClockTest, SimulatedClockRoundsAndAdvances) {
  SimulatedClock at1499(1499);
  EXPECT_EQ(1, at1499.TimeInMilliseconds());
  SimulatedClock clock(1500);
  EXPECT_EQ(2, clock.TimeInMilliseconds());
  clock.AdvanceTimeMilliseconds(3);
  // 1500 + 3000 + 250 = 4750 us, which rounds to the 5 ms in the NTP check.
  clock.AdvanceTimeMicroseconds(250);
  EXPECT_EQ(4750, clock.TimeInMicroseconds());
  EXPECT_EQ(2208988800000LL + 5, clock.CurrentNtpInMilliseconds());
  SimulatedClock ntp(1234567000);  // 1234.567 s
  uint32_t seconds = 0, fractions = 0;
  ntp.CurrentNtp(seconds, fractions);
  EXPECT_EQ(2208988800u + 1234u, seconds);
  // The cast cuts the fraction down by less than one unit, so rounding in NtpToMs still recovers
  // 567 ms.
  EXPECT_EQ(static_cast<uint32_t>(567 * 4294967296.0 / 1000), fractions);
  EXPECT_EQ(ntp.CurrentNtpInMilliseconds(), Clock::NtpToMs(seconds, fractions));
}

// Replaces just the wall-clock source, so the inherited NTP code runs on a known time.
class FixedClock : public RealTimeClock {
 public:
  explicit FixedClock(timeval tv) : tv_(tv) {}
  timeval CurrentTimeVal() const override { return tv_; }

 private:
  timeval tv_;
};

TEST(ClockTest, RealClockNtpFromWallClock) {
  FixedClock half({0, 500000});
  uint32_t seconds = 0, fractions = 0;
  half.CurrentNtp(seconds, fractions);
  EXPECT_EQ(2208988800u, seconds);
  EXPECT_EQ(2147483648u, fractions);
  EXPECT_EQ(2208988800500LL, half.CurrentNtpInMilliseconds());
  FixedClock later({1700000000, 999999});
  later.CurrentNtp(seconds, fractions);
  EXPECT_EQ(static_cast<uint32_t>(1700000000u + 2208988800u), seconds);
  // 999.999 ms rounds up to the next second.
  EXPECT_EQ(1000LL * seconds + 1000, Clock::NtpToMs(seconds, fractions));
  EXPECT_EQ(1000LL * seconds + 1000, later.CurrentNtpInMilliseconds());
}

TEST(ClockTest, OsTickCountIsWallClockMilliseconds) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  const int64_t before = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  const int64_t now = OS_GetTickCount();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 1000);
}

}  // namespace
}  // namespace TavixRTC
