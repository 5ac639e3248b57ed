// Video and back-channel packets of any shape, from up to eight remote users,
// into the video engine's receive side in either mode and codec.
#include <cstddef>
#include <cstdint>

#include "chat_engine/video_engine/tests/receive_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix::media::testing::DriveReceive(data, size);
  return 0;
}
