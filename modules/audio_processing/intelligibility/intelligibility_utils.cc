#include "modules/audio_processing/intelligibility/intelligibility_utils.h"

#include <algorithm>

namespace TavixRTC {
namespace intelligibility {

namespace {
constexpr float kEpsilon = 1.1920929e-7f;
}  // namespace

GainApplier::GainApplier(size_t num_freqs, float relative_change_limit)
    : num_freqs_(num_freqs),
      relative_change_limit_(relative_change_limit),
      target_(num_freqs, 1.0f),
      current_(num_freqs, 1.0f) {}

void GainApplier::Apply(const std::complex<float>* in, std::complex<float>* out) {
  for (size_t i = 0; i < num_freqs_; ++i) {
    const float factor =
        std::clamp(target_[i] / (current_[i] + kEpsilon), 1 - relative_change_limit_,
                   1 + relative_change_limit_);
    current_[i] = std::clamp(current_[i] * factor, 0.01f, 100.0f);
    out[i] = std::sqrt(std::fabs(current_[i])) * in[i];
  }
}

SwapQueue::SwapQueue(size_t capacity, size_t item_size)
    : item_size_(item_size), items_(capacity, std::vector<float>(item_size, 0.0f)) {}

bool SwapQueue::Insert(std::vector<float>* item) {
  if (num_elements_ == items_.size() || item->size() != item_size_) return false;
  std::swap(*item, items_[next_write_]);
  next_write_ = (next_write_ + 1) % items_.size();
  ++num_elements_;
  return true;
}

bool SwapQueue::Remove(std::vector<float>* item) {
  if (num_elements_ == 0) return false;
  std::swap(*item, items_[next_read_]);
  next_read_ = (next_read_ + 1) % items_.size();
  --num_elements_;
  return true;
}

}  // namespace intelligibility
}  // namespace TavixRTC
