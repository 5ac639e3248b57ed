/*
 * Filters blocks of samples recursively: each output is a weighted sum of recent inputs minus a
 * weighted sum of recent outputs. Create checks the coefficients, the constructor copies and
 * normalises them, and Filter carries the last samples over to the next call, so blocks must come
 * in stream order and each stream needs its own object.
 */
#include "modules/audio_processing/vad/pole_zero_filter.h"

#include <algorithm>
#include <cstring>

namespace TavixRTC {

PoleZeroFilter* PoleZeroFilter::Create(const float* numerator_coefficients, size_t order_numerator,
                                       const float* denominator_coefficients,
                                       size_t order_denominator) {
  // An order of n means n + 1 coefficients, and the arrays hold 25, so these checks must come
  // before the constructor's copies. The caller owns the returned object.
  if (order_numerator > kMaxFilterOrder || order_denominator > kMaxFilterOrder ||
      denominator_coefficients == nullptr || numerator_coefficients == nullptr ||
      denominator_coefficients[0] == 0) {
    return nullptr;
  }
  return new PoleZeroFilter(numerator_coefficients, order_numerator, denominator_coefficients,
                            order_denominator);
}

PoleZeroFilter::PoleZeroFilter(const float* numerator_coefficients, size_t order_numerator,
                               const float* denominator_coefficients, size_t order_denominator)
    : order_numerator_(order_numerator),
      order_denominator_(order_denominator),
      highest_order_(std::max(order_denominator, order_numerator)) {
  std::memcpy(numerator_coefficients_, numerator_coefficients,
              sizeof(numerator_coefficients_[0]) * (order_numerator_ + 1));
  std::memcpy(denominator_coefficients_, denominator_coefficients,
              sizeof(denominator_coefficients_[0]) * (order_denominator_ + 1));
  // Taken as a copy because the loop below divides element 0 itself. With denominator 2, 1 and
  // numerator 4 the result is 1, 0.5 and 2; Filter relies on the leading 1 and never divides.
  const float scale = denominator_coefficients_[0];
  if (scale != 1) {
    for (size_t n = 0; n <= order_numerator_; n++) numerator_coefficients_[n] /= scale;
    for (size_t n = 0; n <= order_denominator_; n++) denominator_coefficients_[n] /= scale;
  }
  std::memset(past_input_, 0, sizeof(past_input_));
  std::memset(past_output_, 0, sizeof(past_output_));
}

int PoleZeroFilter::Filter(const int16_t* in, size_t num_input_samples, float* output) {
  if (in == nullptr || output == nullptr) return -1;
  if (order_numerator_ == 2 && order_denominator_ == 2) {
    // The voice analysis's high-pass: the same sums in the same order, its
    // two inputs and outputs of history in registers instead of read back.
    const float b0 = numerator_coefficients_[0], b1 = numerator_coefficients_[1],
                b2 = numerator_coefficients_[2];
    const float a1 = denominator_coefficients_[1], a2 = denominator_coefficients_[2];
    // History is stored oldest first, so index 1 is the previous sample and index 0 the one
    // before. Both paths share this layout.
    int16_t x1 = past_input_[1], x2 = past_input_[0];
    float y1 = past_output_[1], y2 = past_output_[0];
    for (size_t t = 0; t < num_input_samples; ++t) {
      const int16_t x = in[t];
      float y = b0 * x;
      y += b1 * x1;
      y += b2 * x2;
      y -= a1 * y1;
      y -= a2 * y2;
      output[t] = y;
      // The older value must be moved before the newer one is overwritten, or both would end up
      // holding the current sample.
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
    }
    past_input_[0] = x2;
    past_input_[1] = x1;
    past_output_[0] = y2;
    past_output_[1] = y1;
    return 0;
  }
  // x[t - k] and y[t - k] come from the past arrays while t < k.
  for (size_t t = 0; t < num_input_samples; ++t) {
    float y = numerator_coefficients_[0] * in[t];
    for (size_t k = 1; k <= order_numerator_; ++k) {
      // With order 3, t = 1 and k = 2 the wanted sample is the last one of the previous block, at
      // index 3 + 1 - 2 = 2.
      const float x = t >= k ? in[t - k] : past_input_[order_numerator_ + t - k];
      y += numerator_coefficients_[k] * x;
    }
    for (size_t k = 1; k <= order_denominator_; ++k) {
      const float past = t >= k ? output[t - k] : past_output_[order_denominator_ + t - k];
      y -= denominator_coefficients_[k] * past;
    }
    output[t] = y;
  }
  // Keep the last inputs and outputs, oldest first.
  for (size_t k = 0; k < order_numerator_; ++k) {
    // A block shorter than the order keeps part of the old history: with order 3 and one sample,
    // src runs -2, -1, 0, so two old values move down and the new one goes last. Reads are never
    // behind the slot being written, so ascending k works in place.
    const long src = static_cast<long>(num_input_samples) - static_cast<long>(order_numerator_) +
                     static_cast<long>(k);
    past_input_[k] = src >= 0 ? in[src] : past_input_[order_numerator_ + src];
  }
  float new_past[kMaxFilterOrder];
  for (size_t k = 0; k < order_denominator_; ++k) {
    const long src = static_cast<long>(num_input_samples) - static_cast<long>(order_denominator_) +
                     static_cast<long>(k);
    new_past[k] = src >= 0 ? output[src] : past_output_[order_denominator_ + src];
  }
  std::memcpy(past_output_, new_past, sizeof(float) * order_denominator_);
  return 0;
}

}  // namespace TavixRTC
