// Raw pictures of any type, size, stride and length handed to the capture module.
#include "fuzz/video_engine/capture_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::RunCaptureFrameInput(data, size);
  return 0;
}
