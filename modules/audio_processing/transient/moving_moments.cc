/*
 * Keeps a ring of the last length_ values with running sums, so each new value costs the same
 * whatever the window length.
 */
#include "modules/audio_processing/transient/moving_moments.h"

#include <algorithm>

namespace TavixRTC {

MovingMoments::MovingMoments(size_t length) : length_(length), queue_(length, 0.0f) {}

void MovingMoments::CalculateMoments(const float* in, size_t n, float* first, float* second) {
  for (size_t i = 0; i < n; ++i) {
    const double x = in[i];
    const double o = queue_[oldest_];
    queue_[oldest_] = in[i];
    oldest_ = (oldest_ + 1) % length_;
    sum_ += x - o;
    sum_of_squares_ += x * x - o * o;
    // The ring starts as zeros and the divisor is fixed: with length 4, a first input of 8 gives a
    // mean of 2.
    first[i] = static_cast<float>(sum_ / length_);
    second[i] = static_cast<float>(std::max(0.0, sum_of_squares_ / length_));
  }
}

}  // namespace TavixRTC
