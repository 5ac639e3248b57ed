// A clock that only the test moves, safe to read on the engine's threads while
// the test thread steps it: for tests of real threads whose logic reads time.
#pragma once

#include <atomic>
#include <cstdint>

#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace test {

class SteppedClock : public Clock {
 public:
  explicit SteppedClock(int64_t start_ms = int64_t(1) << 32) : ms_(start_ms) {}
  int64_t TimeInMilliseconds() override { return ms_.load(); }
  int64_t TimeInMicroseconds() override { return ms_.load() * 1000; }
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) override {
    const int64_t ms = ms_.load();
    seconds = static_cast<uint32_t>(ms / 1000 + kNtpJan1970);
    fractions = static_cast<uint32_t>((ms % 1000) * 4294967.296);
  }
  int64_t CurrentNtpInMilliseconds() override { return ms_.load() + int64_t(kNtpJan1970) * 1000; }
  void Advance(int64_t ms) { ms_.fetch_add(ms); }

 private:
  std::atomic<int64_t> ms_;
};

}  // namespace test
}  // namespace TavixRTC
