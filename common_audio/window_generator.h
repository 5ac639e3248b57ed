// Analysis windows.
#pragma once

#include <cstddef>

namespace TavixRTC {

class WindowGenerator {
 public:
  // window[i] = 0.5 (1 - cos(2 pi i / (length - 1))); length > 1.
  static void Hanning(int length, float* window);
  // Kaiser-Bessel-derived window: symmetric, and for even lengths
  // w[i]^2 + w[i + length/2]^2 = 1, so that half-overlapped blocks windowed
  // twice add back to the signal. length > 1.
  static void KaiserBesselDerived(float alpha, size_t length, float* window);

  WindowGenerator() = delete;
};

}  // namespace TavixRTC
