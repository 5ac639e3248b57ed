// Click detector: the 16 kHz band cut into the 8 leaves of a three-level
// wavelet-packet tree; each leaf sample scored by how far it departs from the
// mean and variance of the leaf's last 30 ms.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "modules/audio_processing/transient/moving_moments.h"
#include "modules/audio_processing/transient/wpd_tree.h"

namespace TavixRTC {

class TransientDetector {
 public:
  static constexpr int kLevels = 3;
  static constexpr int kLeaves = 1 << kLevels;

  explicit TransientDetector(int sample_rate_hz);

  // A detection value in 0..1, or -1 when the tree cannot take the data.
  float Detect(const float* data, size_t data_length, const float* reference_data,
               size_t reference_length);

  bool using_reference() const { return using_reference_; }
  size_t samples_per_chunk() const { return samples_per_chunk_; }

 private:
  float ReferenceDetectionValue(const float* data, size_t length);

  size_t samples_per_chunk_;
  std::unique_ptr<WPDTree> wpd_tree_;
  size_t tree_leaves_data_length_;
  std::vector<std::unique_ptr<MovingMoments>> moving_moments_;
  std::vector<float> first_moments_;
  std::vector<float> second_moments_;
  float last_first_moment_[kLeaves] = {};
  float last_second_moment_[kLeaves] = {};
  std::deque<float> previous_results_;
  int chunks_at_startup_left_to_delete_ = 3;
  float reference_energy_ = 1.0f;
  bool using_reference_ = false;
};

}  // namespace TavixRTC
