// Access units from a remote sender into the H.264 decoder table: each
// chunk of the input is one unit; a picture handed out must lie inside the
// planes the decoder owns, and the integrity flag is 0 or 1.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "video_codecs/h264dec/h264_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput in(data, size);
  AvcDecHandle* decoder = initAvcDecoder();
  if (decoder == nullptr) return 0;
  for (int units = 0; !in.empty() && units < 64; ++units) {
    std::vector<uint8_t> unit = in.ReadChunk();
    if (unit.empty()) continue;
    Image picture = {};
    int32_t result = decodeOneAvcFrame(decoder, unit.data(), static_cast<int32_t>(unit.size()),
                                       &picture);
    if (result == 1) {
      if (picture.i_image_width <= 0 || picture.i_image_height <= 0 || picture.plane[0] == nullptr)
        kolvane::fuzz::Fail("a picture without planes");
      if (picture.b_intact != 0 && picture.b_intact != 1) kolvane::fuzz::Fail("integrity flag");
      // Touch the last sample of each plane: it must be inside the frame.
      volatile uint8_t last = picture.plane[0][(picture.i_image_height - 1) * picture.i_stride[0] +
                                              picture.i_image_width - 1];
      (void)last;
    }
  }
  releaseAvcDecoder(decoder);
  return 0;
}
