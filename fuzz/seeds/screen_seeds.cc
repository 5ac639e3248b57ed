// Seeds of the desktop image target: a well-formed window picture with a
// cursor inside the frame, one with short rows, and one whose cursor hangs
// over the frame's top-left corner.
#include <cstring>

#include "fuzz/seeds/seeds.h"

namespace {

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Seed(uint32_t width, uint32_t height, uint32_t stride, uint16_t data_bytes,
                          uint32_t position) {
  std::vector<uint8_t> out;
  Put32(&out, width);   // ReadRange(0, 70)
  Put32(&out, height);
  out.push_back(1);     // 32 bits a pixel
  Put32(&out, stride);
  out.push_back(static_cast<uint8_t>(data_bytes));
  out.push_back(static_cast<uint8_t>(data_bytes >> 8));
  for (uint16_t i = 0; i < data_bytes; ++i) out.push_back(static_cast<uint8_t>(i * 7));
  Put32(&out, 11);  // cursor 12 x 12 (1 + 11)
  Put32(&out, 11);
  for (int i = 0; i < 12 * 12; ++i) Put32(&out, i % 3 == 0 ? 0x80402010u : 0xff336699u);
  Put32(&out, 3);  // hot spot
  Put32(&out, 5);
  Put32(&out, 47);  // frame 48 x 48
  Put32(&out, 47);
  Put32(&out, position);
  Put32(&out, position);
  return out;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(screen) {
  kolvane::fuzz::WriteSeed("desktop_image_fuzzer", "window_8x4", Seed(8, 4, 32, 128, 120));
  kolvane::fuzz::WriteSeed("desktop_image_fuzzer", "short_rows", Seed(8, 4, 28, 112, 120));
  kolvane::fuzz::WriteSeed("desktop_image_fuzzer", "cursor_top_left", Seed(2, 2, 8, 16, 99));
}
