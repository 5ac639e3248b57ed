// A capped link to one user: a token bucket of a given rate in front of a
// short first-in-first-out queue, as a slow access link with a small router
// buffer behaves. Each packet offered is given the time it leaves, or is
// dropped when it would wait longer than the queue holds. Time is the
// caller's (microseconds of any steady clock), so the arithmetic is exact
// under a simulated clock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tavix {
namespace testservice {

class RateCap {
 public:
  // The longest a packet may wait in the queue before it is dropped instead.
  static constexpr int64_t kQueueUs = 150000;
  // The bucket holds 20 ms of the rate, but at least two full datagrams, so a
  // packet of an MTU never waits for more than the bucket can ever hold.
  static constexpr int64_t kBurstUs = 20000;
  static constexpr size_t kMinBurstBytes = 3000;

  explicit RateCap(uint32_t kbits) : kbits_(std::max<uint32_t>(kbits, 1)) {
    burstBytes_ = std::max<double>(kMinBurstBytes, BytesIn(kBurstUs));
  }

  uint32_t kbits() const { return kbits_; }
  uint64_t passed() const { return passed_; }
  uint64_t dropped() const { return dropped_; }

  // Whether a packet of |bytes| offered at |nowUs| goes: true with the time
  // it leaves (never before |nowUs|, never before the packet offered ahead of
  // it), false when the queue would hold it too long.
  bool Admit(int64_t nowUs, size_t bytes, int64_t* departUs) {
    // |fullAt_| is when the bucket would be full again once every packet
    // admitted so far has taken its tokens; before that it holds
    // burst - rate * (fullAt_ - t).
    const double full = std::max<double>(fullAt_, static_cast<double>(nowUs));
    // The packet may leave once the bucket holds its bytes.
    double leave = full - UsFor(burstBytes_ - static_cast<double>(bytes));
    leave = std::max({leave, static_cast<double>(nowUs), static_cast<double>(lastDepartUs_)});
    if (leave - static_cast<double>(nowUs) > kQueueUs) {
      ++dropped_;
      return false;
    }
    fullAt_ = full + UsFor(static_cast<double>(bytes));
    lastDepartUs_ = static_cast<int64_t>(leave + 0.5);
    if (lastDepartUs_ < nowUs) lastDepartUs_ = nowUs;
    *departUs = lastDepartUs_;
    ++passed_;
    return true;
  }

 private:
  double BytesIn(int64_t us) const { return static_cast<double>(us) * kbits_ / 8000.0; }
  double UsFor(double bytes) const { return bytes * 8000.0 / kbits_; }

  uint32_t kbits_;
  double burstBytes_ = 0;
  double fullAt_ = -1e18;
  int64_t lastDepartUs_ = INT64_MIN;
  uint64_t passed_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace testservice
}  // namespace tavix
