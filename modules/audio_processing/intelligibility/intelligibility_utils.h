// Building blocks of the intelligibility enhancer: running power per bin, a
// rate-limited gain per bin, and the fixed-size hand-over queue of noise
// estimates from the capture side to the render side.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace TavixRTC {
namespace intelligibility {

template <typename T>
class PowerEstimator {
 public:
  PowerEstimator(size_t num_freqs, float decay)
      : power_(num_freqs, 0.0f), decay_(decay), initial_decay_(0.99f) {}

  // Faster at first, so that the estimate is usable after a second.
  void Step(const T* data) {
    const float d = step_count_ < kInitialSteps ? initial_decay_ : decay_;
    if (step_count_ < kInitialSteps) ++step_count_;
    for (size_t i = 0; i < power_.size(); ++i) {
      const float magnitude = Magnitude(data[i]);
      power_[i] = (1 - d) * magnitude * magnitude + d * power_[i];
    }
  }

  const std::vector<float>& power() const { return power_; }

 private:
  static constexpr int kInitialSteps = 100;
  static float Magnitude(float x) { return std::fabs(x); }
  static float Magnitude(const std::complex<float>& x) { return std::hypot(x.real(), x.imag()); }

  std::vector<float> power_;
  const float decay_;
  const float initial_decay_;
  int step_count_ = 0;
};

// Moves each bin's gain towards its target by at most relative_change_limit
// per call, within 0.01..100.
class GainApplier {
 public:
  GainApplier(size_t num_freqs, float relative_change_limit);

  void Apply(const std::complex<float>* in, std::complex<float>* out);
  std::vector<float>& target() { return target_; }
  const std::vector<float>& current() const { return current_; }

 private:
  const size_t num_freqs_;
  const float relative_change_limit_;
  std::vector<float> target_;
  std::vector<float> current_;
};

// A ring of pre-sized vectors exchanged by swapping, so no copy and no
// allocation happens when an item passes. No lock of its own: its users hold
// the processing module's lock.
class SwapQueue {
 public:
  SwapQueue(size_t capacity, size_t item_size);

  // False (item untouched) when full or when the item is not item_size long.
  bool Insert(std::vector<float>* item);
  // False when empty.
  bool Remove(std::vector<float>* item);
  size_t size() const { return num_elements_; }

 private:
  const size_t item_size_;
  size_t next_write_ = 0;
  size_t next_read_ = 0;
  size_t num_elements_ = 0;
  std::vector<std::vector<float>> items_;
};

}  // namespace intelligibility
}  // namespace TavixRTC
