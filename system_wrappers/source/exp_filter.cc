/*
 * Smooths a series of samples exponentially: the first one after Reset is taken as it is, and
 * later ones are blended into the stored value, which an optional maximum caps.
 */
#include "system_wrappers/interface/exp_filter.h"

#include <cmath>

namespace TavixRTC {

void ExpFilter::Reset(float alpha) {
  alpha_ = alpha;
  filtered_ = kValueUndefined;
}

float ExpFilter::Apply(float exponent, float sample) {
  if (filtered_ == kValueUndefined) {
    filtered_ = sample;
  } else if (exponent == 1.0f) {
    filtered_ = alpha_ * filtered_ + (1 - alpha_) * sample;
  } else {
    // With alpha_ 0.9 and exponent 2, the old value weighs 0.81 and the sample 0.19, as if two
    // steps had passed.
    const float alpha = static_cast<float>(std::pow(alpha_, exponent));
    filtered_ = alpha * filtered_ + (1 - alpha) * sample;
  }
  if (max_ != kValueUndefined && filtered_ > max_) filtered_ = max_;
  return filtered_;
}

void ExpFilter::UpdateBase(float alpha) { alpha_ = alpha; }

}  // namespace TavixRTC
