/*
 * Fills caller-provided float arrays with a raised-cosine window or a Kaiser-Bessel-derived one,
 * after checking the pointer and that the length exceeds 1.
 */
#include "common_audio/window_generator.h"

#include <cmath>
#include <complex>

#include "system_wrappers/interface/checks.h"

namespace TavixRTC {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Modified Bessel function of the first kind, order 0: the polynomial
// approximation in y = (x / 3.75)^2 the window has always been computed with.
std::complex<float> I0(std::complex<float> x) {
  const std::complex<float> y = x / 3.75f;
  const std::complex<float> y2 = y * y;
  return 1.0f + y2 * (3.5156229f +
                      y2 * (3.0899424f +
                            y2 * (1.2067492f +
                                  y2 * (0.2659732f + y2 * (0.0360768f + y2 * 0.0045813f)))));
}

}  // namespace

void WindowGenerator::Hanning(int length, float* window) {
  CHECK_GT(length, 1);
  CHECK(window != nullptr);
  for (int i = 0; i < length; ++i)
    window[i] = static_cast<float>(0.5 * (1 - std::cos(2 * kPi * i / (length - 1))));
}

void WindowGenerator::KaiserBesselDerived(float alpha, size_t length, float* window) {
  CHECK_GT(length, 1U);
  CHECK(window != nullptr);

  const size_t half = (length + 1) / 2;
  float sum = 0.0f;
  for (size_t i = 0; i <= half; ++i) {
    // For odd lengths the last r passes 1: length 5 and i = 3 give r = 1.4 and 1 - r * r = -0.96,
    // whose root is imaginary, hence the complex type.
    const std::complex<float> r = (4.0f * i) / length - 1.0f;
    sum += I0(static_cast<float>(kPi) * alpha * std::sqrt(1.0f - r * r)).real();
    window[i] = sum;
  }
  // The first half still holds running sums. Each is divided by the total, rooted and mirrored,
  // which also overwrites the extra sum left at window[half].
  for (size_t i = length - 1; i >= half; --i) {
    window[length - i - 1] = std::sqrt(window[length - i - 1] / sum);
    window[i] = window[length - i - 1];
  }
  // The middle element has no mirror partner: for length 5 the loop covers indices 4 and 3 and
  // leaves window[2].
  if (length % 2 == 1) window[half - 1] = std::sqrt(window[half - 1] / sum);
}

}  // namespace TavixRTC
