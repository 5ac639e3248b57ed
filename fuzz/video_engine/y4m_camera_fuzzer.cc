// Y4M files played by the file camera.
#include "fuzz/video_engine/capture_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::RunY4mCameraInput(data, size);
  return 0;
}
