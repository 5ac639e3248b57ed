/*
 * Scores a chunk of audio for clicks. Detect feeds the chunk to the wavelet tree, compares each
 * leaf sample with the moments of the window before it, averages the scores over time, weights
 * them by the loudness of an optional reference and maps the result to 0..1. The tree, the moments
 * and the recent results carry over between calls, so chunks must come in stream order.
 */
#include "modules/audio_processing/transient/transient_detector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "modules/audio_processing/transient/daubechies_8_wavelet_coeffs.h"

namespace TavixRTC {

namespace {
constexpr int kTransientLengthMs = 30;
constexpr int kChunksAtStartupToDelete = 3;
constexpr float kDetectThreshold = 16.0f;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

// At 16000 Hz a chunk is 160 samples, each leaf gets 20 of them, and the moments span 480 / 8 = 60
// leaf samples.
TransientDetector::TransientDetector(int sample_rate_hz)
    : samples_per_chunk_(sample_rate_hz / 100),
      previous_results_(kChunksAtStartupToDelete, 0.0f),
      chunks_at_startup_left_to_delete_(kChunksAtStartupToDelete) {
  // Whole leaves: the chunk is cut down to a multiple of 8.
  samples_per_chunk_ -= samples_per_chunk_ % kLeaves;
  wpd_tree_.reset(new WPDTree(samples_per_chunk_, kDaubechies8HighPassCoefficients,
                              kDaubechies8LowPassCoefficients, kDaubechies8CoefficientsLength,
                              kLevels));
  tree_leaves_data_length_ = samples_per_chunk_ / kLeaves;
  const size_t moments_length =
      static_cast<size_t>(sample_rate_hz * kTransientLengthMs / 1000) / kLeaves;
  for (int i = 0; i < kLeaves; ++i)
    moving_moments_.emplace_back(new MovingMoments(moments_length));
  first_moments_.resize(tree_leaves_data_length_);
  second_moments_.resize(tree_leaves_data_length_);
}

float TransientDetector::Detect(const float* data, size_t data_length,
                                const float* reference_data, size_t reference_length) {
  if (data == nullptr || data_length < samples_per_chunk_) return -1.0f;
  if (wpd_tree_->Update(data, samples_per_chunk_) != 0) return -1.0f;

  float result = 0.0f;
  for (int i = 0; i < kLeaves; ++i) {
    const WPDNode* leaf = wpd_tree_->NodeAt(kLevels, i);
    const float* x = leaf->data();
    moving_moments_[i]->CalculateMoments(x, tree_leaves_data_length_, first_moments_.data(),
                                         second_moments_.data());
    // Each sample against the moments of the window before it.
    float unbiased = x[0] - last_first_moment_[i];
    // The divisor is the mean square of the window; FLT_MIN makes silence after silence score 0
    // instead of dividing zero by zero.
    result += unbiased * unbiased / (last_second_moment_[i] + FLT_MIN);
    for (size_t j = 1; j < tree_leaves_data_length_; ++j) {
      unbiased = x[j] - first_moments_[j - 1];
      result += unbiased * unbiased / (second_moments_[j - 1] + FLT_MIN);
    }
    last_first_moment_[i] = first_moments_[tree_leaves_data_length_ - 1];
    last_second_moment_[i] = second_moments_[tree_leaves_data_length_ - 1];
  }
  result /= tree_leaves_data_length_;
  result *= ReferenceDetectionValue(reference_data, reference_length);

  // The first three chunks still feed the tree and the moments, but report 0 because the window is
  // not yet filled with real audio.
  if (chunks_at_startup_left_to_delete_ > 0) {
    --chunks_at_startup_left_to_delete_;
    result = 0.0f;
  }
  if (result >= kDetectThreshold) {
    result = 1.0f;
  } else {
    // Smooth step from 0 at 0 to 1 at the threshold.
    const double c = (std::cos(result * kPi / kDetectThreshold + kPi) + 1.0) * 0.5;
    // A score of 8 is halfway: c = 0.5, so the result is 0.25.
    result = static_cast<float>(c * c);
  }
  previous_results_.pop_front();
  previous_results_.push_back(result);
  // The queue stays three entries long, so a click keeps its value for this chunk and the next
  // two.
  return *std::max_element(previous_results_.begin(), previous_results_.end());
}

float TransientDetector::ReferenceDetectionValue(const float* data, size_t length) {
  if (data == nullptr || length < 2) {
    using_reference_ = false;
    return 1.0f;
  }
  float energy = 0.0f;
  for (size_t i = 1; i < length; ++i) energy += data[i] * data[i];
  if (energy == 0.0f) {
    using_reference_ = false;
    return 1.0f;
  }
  // A logistic step on the energy relative to its running mean: a ratio of 0.2 gives 0.5, a ratio
  // of 1 almost 1, and a nearly silent reference about 0.02, which all but cancels the detection.
  const float value =
      1.0f / (1.0f + std::exp(20.0f * (0.2f - energy / reference_energy_)));
  reference_energy_ = 0.99f * reference_energy_ + 0.01f * energy;
  using_reference_ = true;
  return value;
}

}  // namespace TavixRTC
