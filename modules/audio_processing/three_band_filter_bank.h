// The 48 kHz three-band split: a 12-phase polyphase bank of sparse low-pass
// filters with cosine modulation, giving three 16 kHz-rate bands of a block
// and joining them again (with the banks' delay, not sample-exact).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace TavixRTC {

// out[i] = sum_j x(i - j * sparsity - offset) * coeff[j], carrying the
// needed tail of the input from block to block.
class SparseFIRFilter {
 public:
  SparseFIRFilter(const float* nonzero_coeffs, size_t num_nonzero_coeffs, size_t sparsity,
                  size_t offset);
  void Filter(const float* in, size_t length, float* out);

 private:
  const size_t sparsity_;
  const size_t offset_;
  const std::vector<float> nonzero_coeffs_;
  std::vector<float> state_;
  // The state followed by the block, so that every tap reads one run.
  std::vector<float> history_;
};

class ThreeBandFilterBank {
 public:
  static constexpr size_t kNumBands = 3;

  explicit ThreeBandFilterBank(size_t length);
  // |length| full-band samples into three bands of length / 3.
  void Analysis(const float* in, size_t length, float* const* out);
  // Three bands of |split_length| into 3 * split_length samples.
  void Synthesis(const float* const* in, size_t split_length, float* out);

 private:
  void DownModulate(const float* in, size_t split_length, size_t offset, float* const* out);
  void UpModulate(const float* const* in, size_t split_length, size_t offset, float* out);

  std::vector<float> in_buffer_;
  std::vector<float> out_buffer_;
  std::vector<std::unique_ptr<SparseFIRFilter>> analysis_filters_;
  std::vector<std::unique_ptr<SparseFIRFilter>> synthesis_filters_;
  float dct_modulation_[12][kNumBands];
};

}  // namespace TavixRTC
