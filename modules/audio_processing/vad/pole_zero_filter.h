// A direct-form pole-zero filter of orders up to 24 on 16-bit input with
// float output, keeping its past inputs and outputs between blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavixRTC {

class PoleZeroFilter {
 public:
  // Null for an order above 24, a null coefficient array or a zero first
  // denominator coefficient.
  static PoleZeroFilter* Create(const float* numerator_coefficients, size_t order_numerator,
                                const float* denominator_coefficients, size_t order_denominator);
  // -1 for null arguments.
  int Filter(const int16_t* in, size_t num_input_samples, float* output);

 private:
  PoleZeroFilter(const float* numerator_coefficients, size_t order_numerator,
                 const float* denominator_coefficients, size_t order_denominator);

  static const size_t kMaxFilterOrder = 24;
  int16_t past_input_[kMaxFilterOrder * 2];
  float past_output_[kMaxFilterOrder * 2];
  float numerator_coefficients_[kMaxFilterOrder + 1];
  float denominator_coefficients_[kMaxFilterOrder + 1];
  size_t order_numerator_;
  size_t order_denominator_;
  size_t highest_order_;
};

}  // namespace TavixRTC
