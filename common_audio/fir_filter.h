// Streaming FIR filter over float samples: consecutive blocks filter as one
// continuous signal.
#ifndef COMMON_AUDIO_FIR_FILTER_H_
#define COMMON_AUDIO_FIR_FILTER_H_

#include <cstddef>

namespace TavixRTC {

class FIRFilter {
 public:
  // The portable filter, or null for null or empty coefficients or a zero
  // maximum input length. The caller owns the filter.
  static FIRFilter* Create(const float* coefficients, size_t coefficients_length,
                           size_t max_input_length);

  virtual ~FIRFilter() {}

  // Filters length samples of in into out (separate buffers).
  virtual void Filter(const float* in, size_t length, float* out) = 0;
};

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_FIR_FILTER_H_
