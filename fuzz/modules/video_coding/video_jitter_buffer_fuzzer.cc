// Packet runs into the video jitter buffer with NACK, each error mode, frames
// fetched, made decodable and released; layout in jitter_buffer_drive.h.
#include <cstddef>
#include <cstdint>

#include "modules/video_coding/tests/jitter_buffer_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TavixRTC::test::DriveJitterBuffer(data, size);
  return 0;
}
