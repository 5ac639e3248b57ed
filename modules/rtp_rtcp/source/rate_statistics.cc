#include "modules/rtp_rtcp/source/rate_statistics.h"

namespace TavixRTC {

RateStatistics::RateStatistics(int64_t max_window_size_ms, float scale)
    : buckets_(new Bucket[max_window_size_ms > 0 ? max_window_size_ms : 1]),
      scale_(scale),
      max_window_size_ms_(max_window_size_ms > 0 ? max_window_size_ms : 1) {
  Reset();
}

RateStatistics::~RateStatistics() {}

void RateStatistics::Reset() {
  accumulated_count_ = 0;
  num_samples_ = 0;
  oldest_time_ = -max_window_size_ms_;
  oldest_index_ = 0;
  current_window_size_ms_ = max_window_size_ms_;
  for (int64_t i = 0; i < max_window_size_ms_; ++i) buckets_[i] = Bucket{0, 0};
}

void RateStatistics::Update(uint64_t count, int64_t now_ms) {
  if (now_ms < oldest_time_) return;
  EraseOld(now_ms);
  if (!IsInitialized()) oldest_time_ = now_ms;
  int64_t index = oldest_index_ + (now_ms - oldest_time_);
  if (index >= max_window_size_ms_) index -= max_window_size_ms_;
  buckets_[index].sum += count;
  buckets_[index].samples += 1;
  accumulated_count_ += count;
  num_samples_ += 1;
}

uint32_t RateStatistics::Rate(int64_t now_ms) {
  EraseOld(now_ms);
  if (num_samples_ == 0) return 0;
  const int64_t active_window = now_ms - oldest_time_ + 1;
  if (active_window <= 1 || (num_samples_ <= 1 && active_window < current_window_size_ms_)) {
    return 0;
  }
  const float scale = scale_ / static_cast<float>(active_window);
  return static_cast<uint32_t>(static_cast<float>(accumulated_count_) * scale + 0.5f);
}

void RateStatistics::EraseOld(int64_t now_ms) {
  if (!IsInitialized()) return;
  const int64_t new_oldest = now_ms - current_window_size_ms_;
  if (new_oldest < oldest_time_) return;
  while (num_samples_ > 0 && oldest_time_ <= new_oldest) {
    Bucket& bucket = buckets_[oldest_index_];
    accumulated_count_ -= bucket.sum;
    num_samples_ -= bucket.samples;
    bucket = Bucket{0, 0};
    if (++oldest_index_ >= max_window_size_ms_) oldest_index_ = 0;
    ++oldest_time_;
  }
  oldest_time_ = new_oldest + 1;
}

bool RateStatistics::SetWindowSize(int64_t window_size_ms, int64_t now_ms) {
  if (window_size_ms < 1 || window_size_ms > max_window_size_ms_) return false;
  current_window_size_ms_ = window_size_ms;
  EraseOld(now_ms);
  return true;
}

}  // namespace TavixRTC
