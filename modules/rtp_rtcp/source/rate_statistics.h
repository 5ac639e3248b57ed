// A rate over a sliding window of one-millisecond buckets: counts added at
// times, the rate of what lies in the window, scaled (8000 with bytes gives bits
// per second).
#pragma once

#include <cstdint>
#include <memory>

namespace TavixRTC {

class RateStatistics {
 public:
  RateStatistics(int64_t max_window_size_ms, float scale);
  ~RateStatistics();

  void Reset();
  // Ignored for a time before the window's oldest bucket.
  void Update(uint64_t count, int64_t now_ms);
  uint32_t Rate(int64_t now_ms);
  // False unless 1 <= window_size_ms <= the maximum window.
  bool SetWindowSize(int64_t window_size_ms, int64_t now_ms);
  bool IsInitialized() const { return oldest_time_ + max_window_size_ms_ != 0; }

 private:
  void EraseOld(int64_t now_ms);

  struct Bucket {
    uint64_t sum;
    uint64_t samples;
  };
  std::unique_ptr<Bucket[]> buckets_;
  uint64_t accumulated_count_;
  uint64_t num_samples_;
  int64_t oldest_time_;
  int32_t oldest_index_;
  const float scale_;
  const int64_t max_window_size_ms_;
  int64_t current_window_size_ms_;
};

}  // namespace TavixRTC
