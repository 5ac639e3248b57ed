// Exponential smoothing: filtered = a * filtered + (1 - a) * sample with
// a = alpha ^ exponent.
#pragma once

namespace TavixRTC {

class ExpFilter {
 public:
  static constexpr float kValueUndefined = -1.0f;

  explicit ExpFilter(float alpha, float max = kValueUndefined) : max_(max) { Reset(alpha); }

  // The filtered value becomes undefined; the maximum stays.
  void Reset(float alpha);
  // The first sample becomes the value; returns the new value.
  float Apply(float exponent, float sample);
  float filtered() const { return filtered_; }
  float Value() const { return filtered_; }
  void UpdateBase(float alpha);

 private:
  float alpha_;
  float filtered_;
  const float max_;
};

}  // namespace TavixRTC
