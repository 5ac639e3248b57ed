// Frame pacing of the acknowledged mode: a frame is skipped when it comes
// too soon after the previous one, or when the last second already holds a
// frame rate's worth of frames. Times are 32-bit milliseconds (vp8_time())
// and compared as unsigned differences, so they may wrap.
#pragma once

#include <cstdint>

namespace kolvane {
namespace vp8 {

class Vp8FrameLimiter {
 public:
  static constexpr int kHistory = 72;

  void Reset();
  void set_rate(double fps) { rate_ = fps > 0 ? fps : 1; }
  double rate() const { return rate_; }
  // The frame interval at the current rate, ms.
  uint32_t Interval() const { return static_cast<uint32_t>(1000.0 / rate_); }

  // True: skip the frame arriving at |now|.
  bool Skip(uint32_t now) const;
  // A frame was encoded at |now|.
  void Record(uint32_t now);

 private:
  struct Entry {
    uint32_t time = 0;
    uint32_t interval = 0;
  };
  double rate_ = 12.0;
  Entry history_[kHistory];  // newest first
};

}  // namespace vp8
}  // namespace kolvane
