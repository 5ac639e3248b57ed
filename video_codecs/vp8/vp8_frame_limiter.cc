#include "video_codecs/vp8/vp8_frame_limiter.h"

namespace kolvane {
namespace vp8 {

void Vp8FrameLimiter::Reset() {
  for (auto& e : history_) e = Entry();
}

void Vp8FrameLimiter::Record(uint32_t now) {
  for (int i = kHistory - 1; i > 0; --i) history_[i] = history_[i - 1];
  history_[0].time = now;
  history_[0].interval = Interval();
}

bool Vp8FrameLimiter::Skip(uint32_t now) const {
  const uint32_t interval = Interval();
  if (history_[0].time != 0) {
    const uint32_t since = now - history_[0].time;
    if (since < interval / 2) return true;
    if (since > interval) return false;
  }
  // The last second, shortened by an eighth of a frame.
  const uint32_t window_start = now + interval / 8 - 1000;
  uint32_t inside = 0;
  int count = 0;
  for (const Entry& e : history_) {
    if (e.interval == 0) return false;
    // Older than the window: the difference to now exceeds the window's span.
    if (now - e.time > now - window_start) break;
    inside += e.interval;
    ++count;
  }
  if (count == 0 || count == kHistory) return false;
  return interval + inside > 1000 + interval / 8;
}

}  // namespace vp8
}  // namespace kolvane
