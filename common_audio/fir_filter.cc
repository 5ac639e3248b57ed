/*
 * Convolves a float stream with fixed coefficients in direct form. The factory screens its
 * arguments and returns the concrete filter; each Filter call reads the saved tail of earlier
 * input plus the new block, then refreshes that tail. Calls must therefore follow stream order,
 * with one instance per stream.
 */
#include "common_audio/fir_filter.h"

#include <cstring>
#include <memory>

namespace TavixRTC {

class FIRFilterC : public FIRFilter {
 public:
  // The state starts zeroed, so the first outputs behave as if silence came before the stream.
  FIRFilterC(const float* coefficients, size_t coefficients_length)
      : coefficients_length_(coefficients_length),
        state_length_(coefficients_length - 1),
        coefficients_(new float[coefficients_length_]),
        state_(new float[state_length_ > 0 ? state_length_ : 1]()) {
    // Stored reversed so that each output is a forward dot product.
    for (size_t i = 0; i < coefficients_length_; ++i)
      coefficients_[i] = coefficients[coefficients_length_ - i - 1];
  }

  void Filter(const float* in, size_t length, float* out) override {
    const size_t n = coefficients_length_;
    for (size_t i = 0; i < length; ++i) {
      float sum = 0.f;
      size_t j = 0;
      // The first outputs still reach back into the previous block.
      for (; i < state_length_ && j < state_length_ - i; ++j) sum += state_[i + j] * coefficients_[j];
      // With 3 coefficients, output 1 takes state_[1], then in[0] and in[1]. The unsigned index
      // cannot wrap, since i + j has reached state_length_ by now.
      for (; j < n; ++j) sum += in[i + j - state_length_] * coefficients_[j];
      out[i] = sum;
    }
    // Keep the last state_length_ inputs, oldest first.
    if (length >= state_length_) {
      std::memcpy(state_.get(), &in[length - state_length_], state_length_ * sizeof(float));
    } else {
      // With 4 saved samples and 1 new one, the newest 3 move to the front and the new one lands
      // at index 3. The ranges can overlap, hence memmove.
      std::memmove(state_.get(), &state_[length], (state_length_ - length) * sizeof(float));
      std::memcpy(&state_[state_length_ - length], in, length * sizeof(float));
    }
  }

 private:
  size_t coefficients_length_;
  size_t state_length_;
  std::unique_ptr<float[]> coefficients_;
  std::unique_ptr<float[]> state_;
};

FIRFilter* FIRFilter::Create(const float* coefficients, size_t coefficients_length,
                             size_t max_input_length) {
  if (coefficients == nullptr || coefficients_length == 0 || max_input_length == 0) {
    return nullptr;
  }
  return new FIRFilterC(coefficients, coefficients_length);
}

}  // namespace TavixRTC
