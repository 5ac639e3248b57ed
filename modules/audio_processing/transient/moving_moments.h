// Running mean and mean square over the last `length` values of a stream.
#pragma once

#include <cstddef>
#include <vector>

namespace TavixRTC {

class MovingMoments {
 public:
  explicit MovingMoments(size_t length);

  // For each of the n inputs, first[i] and second[i] are the mean and the mean
  // square of the window ending at in[i].
  void CalculateMoments(const float* in, size_t n, float* first, float* second);

 private:
  const size_t length_;
  std::vector<float> queue_;
  size_t oldest_ = 0;
  // Sums kept in double and the moments floored at 0: float sums of values
  // entering and leaving drift below zero over hours of audio.
  double sum_ = 0.0;
  double sum_of_squares_ = 0.0;
};

}  // namespace TavixRTC
