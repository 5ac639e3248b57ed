// Window pictures of any layout copied into frames, and cursors of any size,
// hot spot and place drawn into frames of any size.
#include "fuzz/video_engine/desktop_image_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::RunDesktopImageInput(data, size);
  return 0;
}
