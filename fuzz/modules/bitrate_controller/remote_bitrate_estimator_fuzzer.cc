// Received RTP packets into the receive-side bandwidth estimator (either
// factory, either control), with round-trip updates and removed streams; the
// driver is shared with the seeded mutation test.
#include <cstddef>
#include <cstdint>

#include "modules/bitrate_controller/tests/estimator_fuzz_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  volatile uint64_t sink = TavixRTC::estimator_fuzz::Drive(data, size);
  (void)sink;
  return 0;
}
