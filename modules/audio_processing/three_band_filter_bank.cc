/*
 * Splits a full-rate block into three bands at a third of the rate and joins them again. Analysis
 * deals the input into three interleaved phases, runs each through four of its twelve
 * SparseFIRFilters and adds every result into all three bands with a cosine weight; Synthesis goes
 * the opposite way through twelve filters of its own. The filters carry their input tail from call
 * to call, so one object serves one continuous stream whose blocks must come in order. Both
 * directions use in_buffer_ and out_buffer_ as scratch space and so must not run at the same time.
 */
#include "modules/audio_processing/three_band_filter_bank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavixRTC {
namespace {

template <typename T>
T CheckedDivExact(T a, T b) {
  CHECK(a % b == static_cast<T>(0));
  return a / b;
}

const size_t kSparsity = 4;
const size_t kNumCoeffs = 4;
// One row per polyphase branch, kSparsity * kNumBands = 12. Row r, column m acts as tap r + 12 * m
// of a single 48-tap low-pass, so row 7, column 1 is tap 19. That low-pass is symmetric, which
// makes row 11 - r the reverse of row r.
const size_t kNumPhases = 12;

// Row r serves filter r of both banks.
const float kLowpassCoeffs[kNumPhases][kNumCoeffs] = {
    {-0.00047749f, -0.00496888f, +0.16547118f, +0.00425496f},
    {-0.00173287f, -0.01585778f, +0.14989004f, +0.00994113f},
    {-0.00304815f, -0.02536082f, +0.12154542f, +0.01157993f},
    {-0.00383509f, -0.02982767f, +0.08543175f, +0.00983212f},
    {-0.00346946f, -0.02587886f, +0.04760441f, +0.00607594f},
    {-0.00154717f, -0.01136076f, +0.01387458f, +0.00186353f},
    {+0.00186353f, +0.01387458f, -0.01136076f, -0.00154717f},
    {+0.00607594f, +0.04760441f, -0.02587886f, -0.00346946f},
    {+0.00983212f, +0.08543175f, -0.02982767f, -0.00383509f},
    {+0.01157993f, +0.12154542f, -0.02536082f, -0.00304815f},
    {+0.00994113f, +0.14989004f, -0.01585778f, -0.00173287f},
    {+0.00425496f, +0.16547118f, -0.00496888f, -0.00047749f}};

}  // namespace

SparseFIRFilter::SparseFIRFilter(const float* nonzero_coeffs, size_t num_nonzero_coeffs,
                                 size_t sparsity, size_t offset)
    : sparsity_(sparsity),
      offset_(offset),
      nonzero_coeffs_(nonzero_coeffs, nonzero_coeffs + num_nonzero_coeffs) {
  CHECK_GE(num_nonzero_coeffs, 1u);
  CHECK_GE(sparsity, 1u);
  // The last tap reaches back furthest: four taps at sparsity 4 and offset 2 need 4 * 3 + 2 = 14
  // past samples, taken as silence before the first block.
  state_.assign(sparsity_ * (num_nonzero_coeffs - 1) + offset_, 0.f);
}

// in and out must be separate buffers, because in is read again for the state after out has been
// written.
void SparseFIRFilter::Filter(const float* in, size_t length, float* out) {
  const size_t n = nonzero_coeffs_.size();
  const size_t state_size = state_.size();
  // Tap by tap over the whole block: each output still sums its taps in
  // order from the first, starting from zero, so every sum keeps its bits,
  // and the inner loop reads and writes consecutive samples.
  history_.resize(state_size + length);
  std::copy(state_.begin(), state_.end(), history_.begin());
  std::copy(in, in + length, history_.begin() + static_cast<long>(state_size));
  std::fill(out, out + length, 0.f);
  for (size_t j = 0; j < n; ++j) {
    const float c = nonzero_coeffs_[j];
    const float* __restrict x = history_.data() + state_size - (j * sparsity_ + offset_);
    float* __restrict y = out;
    for (size_t i = 0; i < length; ++i) y[i] += x[i] * c;
  }
  if (state_.empty()) return;
  if (length >= state_.size()) {
    std::memcpy(state_.data(), in + length - state_.size(), state_.size() * sizeof(float));
  } else {
    // A block shorter than the state keeps part of the old tail: with 14 state samples and a block
    // of 5, the newest 9 move to the front and the 5 follow.
    std::memmove(state_.data(), state_.data() + length, (state_.size() - length) * sizeof(float));
    std::memcpy(state_.data() + state_.size() - length, in, length * sizeof(float));
  }
}

ThreeBandFilterBank::ThreeBandFilterBank(size_t length)
    : in_buffer_(CheckedDivExact(length, kNumBands)), out_buffer_(in_buffer_.size()) {
  for (size_t i = 0; i < kSparsity; ++i) {
    for (size_t j = 0; j < kNumBands; ++j) {
      // The filter at index r = 3 * i + j gets row r and a delay of i = r / 3 band-rate samples;
      // Analysis and Synthesis rely on this order.
      analysis_filters_.emplace_back(
          new SparseFIRFilter(kLowpassCoeffs[i * kNumBands + j], kNumCoeffs, kSparsity, i));
      synthesis_filters_.emplace_back(
          new SparseFIRFilter(kLowpassCoeffs[i * kNumBands + j], kNumCoeffs, kSparsity, i));
    }
  }
  for (size_t i = 0; i < kNumPhases; ++i)
    for (size_t j = 0; j < kNumBands; ++j)
      dct_modulation_[i][j] =
          static_cast<float>(2.0 * std::cos(2.0 * M_PI * i * (2.0 * j + 1.0) / kNumPhases));
}

void ThreeBandFilterBank::Analysis(const float* in, size_t length, float* const* out) {
  CHECK(in_buffer_.size() == CheckedDivExact(length, kNumBands));
  for (size_t b = 0; b < kNumBands; ++b) std::memset(out[b], 0, in_buffer_.size() * sizeof(float));
  for (size_t i = 0; i < kNumBands; ++i) {
    // Phase i lies i samples behind the newest of each group of three: i = 0 reads 2, 5, 8 and i =
    // 2 reads 0, 3, 6.
    for (size_t k = 0; k < in_buffer_.size(); ++k) in_buffer_[k] = in[3 * k + 2 - i];
    for (size_t j = 0; j < kSparsity; ++j) {
      const size_t offset = i + j * kNumBands;
      analysis_filters_[offset]->Filter(in_buffer_.data(), in_buffer_.size(), out_buffer_.data());
      DownModulate(out_buffer_.data(), out_buffer_.size(), offset, out);
    }
  }
}

void ThreeBandFilterBank::Synthesis(const float* const* in, size_t split_length, float* out) {
  CHECK(in_buffer_.size() == split_length);
  std::memset(out, 0, kNumBands * in_buffer_.size() * sizeof(float));
  for (size_t i = 0; i < kNumBands; ++i) {
    for (size_t j = 0; j < kSparsity; ++j) {
      const size_t offset = i + j * kNumBands;
      UpModulate(in, in_buffer_.size(), offset, in_buffer_.data());
      synthesis_filters_[offset]->Filter(in_buffer_.data(), in_buffer_.size(), out_buffer_.data());
      // Each phase fills its own third of the output; the factor 3 makes up for the two empty
      // places between samples when the rate is tripled.
      for (size_t k = 0; k < out_buffer_.size(); ++k) out[3 * k + i] += kNumBands * out_buffer_[k];
    }
  }
}

void ThreeBandFilterBank::DownModulate(const float* in, size_t split_length, size_t offset,
                                       float* const* out) {
  for (size_t b = 0; b < kNumBands; ++b)
    for (size_t k = 0; k < split_length; ++k) out[b][k] += dct_modulation_[offset][b] * in[k];
}

void ThreeBandFilterBank::UpModulate(const float* const* in, size_t split_length, size_t offset,
                                     float* out) {
  std::memset(out, 0, split_length * sizeof(float));
  for (size_t b = 0; b < kNumBands; ++b)
    for (size_t k = 0; k < split_length; ++k) out[k] += dct_modulation_[offset][b] * in[b][k];
}

}  // namespace TavixRTC
