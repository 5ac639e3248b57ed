#include <cmath>
#include <cstdint>

#include "chat_engine/chat_engine_impl.h"

namespace tavix {
namespace media {

int ValidateVideoParameters(int* width, int* height, int* frameRate, int* bitrate, bool flag) {
  if (width == nullptr || height == nullptr || frameRate == nullptr || bitrate == nullptr) return 0;
  int bits = 0;
  const bool landscape = *width > *height;
  const uint32_t widthLimit = landscape ? 4096 : 2160;
  const uint32_t heightLimit = landscape ? 2160 : 4096;
  // Rounded up to a multiple of 4 in 64 bits, so that the largest values do
  // not wrap before the limit is applied.
  auto fit = [&bits](int* value, uint32_t limit, int tooLarge, int tooSmall) {
    const uint64_t rounded = (static_cast<uint64_t>(static_cast<uint32_t>(*value)) + 3) & ~uint64_t{3};
    if (rounded > limit) {
      *value = static_cast<int>(limit);
      bits |= tooLarge;
    } else if (rounded < 64) {
      *value = 64;
      bits |= tooSmall;
    } else {
      *value = static_cast<int>(rounded);
    }
  };
  fit(width, widthLimit, 1, 2);
  fit(height, heightLimit, 4, 8);
  if (static_cast<uint32_t>(*frameRate) >= 61) {
    *frameRate = 60;
    bits |= 16;
  } else if (*frameRate == 0) {
    *frameRate = 1;
    bits |= 32;
  }
  const double base = 200000.0 * std::pow(*frameRate / 15.0, 0.6) *
                      std::pow(static_cast<double>(*width) * *height / 640.0 / 360.0, 0.75);
  const int64_t baseRate = static_cast<int64_t>(base);
  const int64_t minimum = flag ? baseRate : 2 * baseRate;
  const int64_t maximum = flag ? 3 * baseRate : 6 * baseRate;
  // A negative bitrate is below any minimum (not a huge unsigned value).
  const int64_t given = *bitrate;
  if (given > maximum) {
    *bitrate = static_cast<int>(maximum);
    bits |= 64;
  } else if (given < minimum) {
    *bitrate = static_cast<int>(minimum);
    bits |= 128;
  }
  return bits;
}

}  // namespace media
}  // namespace tavix
