// Seeds of push_frame_fuzzer: frames as applications push them (whole planes
// of the common codes, an odd height, four-byte pixels, pixel buffers of both
// kinds) and one of a refused code.
#include <cstdint>
#include <vector>

#include "fuzz/seeds/seeds.h"

namespace {

// The fuzzer's header: code, stride and height (big-endian), four crops,
// rotation in quarter turns, time stamp.
std::vector<uint8_t> Header(int format, int stride, int height, int crop, int rotation) {
  return {static_cast<uint8_t>(format), static_cast<uint8_t>(stride >> 8), static_cast<uint8_t>(stride),
          static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height), static_cast<uint8_t>(crop),
          static_cast<uint8_t>(crop), static_cast<uint8_t>(crop), static_cast<uint8_t>(crop),
          static_cast<uint8_t>(rotation), 0, 0, 0x03, 0xe8};
}

std::vector<uint8_t> Frame(int format, int stride, int height, size_t bytes, int crop = 0, int rotation = 0) {
  std::vector<uint8_t> seed = Header(format, stride, height, crop, rotation);
  for (size_t i = 0; i < bytes; ++i) seed.push_back(static_cast<uint8_t>(i * 7 + 3));
  return seed;
}

std::vector<uint8_t> PixelBuffer(bool bgra, int width, int height, int lumaPad, int chromaPad, int gap) {
  std::vector<uint8_t> seed = Header(12, 0, 0, 2, 0);
  seed.insert(seed.end(), {static_cast<uint8_t>(bgra ? 1 : 0), static_cast<uint8_t>(width - 1),
                           static_cast<uint8_t>(height - 1), static_cast<uint8_t>(lumaPad),
                           static_cast<uint8_t>(chromaPad), static_cast<uint8_t>(gap)});
  return seed;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(push_frame) {
  using kolvane::fuzz::WriteSeed;
  WriteSeed("push_frame_fuzzer", "i420_32x24", Frame(1, 32, 24, 32 * 24 + 2 * 16 * 12));
  WriteSeed("push_frame_fuzzer", "nv12_odd_height", Frame(8, 32, 25, 32 * 25 + 32 * 13, 1, 1));
  WriteSeed("push_frame_fuzzer", "four_byte_pixels", Frame(2, 16, 8, 4 * 16 * 8, 2, 2));
  WriteSeed("push_frame_fuzzer", "short_buffer", Frame(1, 32, 24, 100));
  WriteSeed("push_frame_fuzzer", "refused_code", Frame(10, 32, 24, 32 * 24 * 2));
  WriteSeed("push_frame_fuzzer", "nv12_buffer_apart", PixelBuffer(false, 33, 17, 12, 20, 40));
  WriteSeed("push_frame_fuzzer", "bgra_buffer_wide", PixelBuffer(true, 20, 10, 16, 0, 0));
}
