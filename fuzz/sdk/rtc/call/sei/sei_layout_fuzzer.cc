// Layout payloads into decode (what it accepts must encode and read back the
// same) and application commands into the encoder; see the driver.
#include <cstddef>
#include <cstdint>

#include "sdk/rtc/call/sei/tests/sei_layout_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!tavix::rtc::sei_test::DriveLayout(data, size)) kolvane::fuzz::Fail("layout property");
  return 0;
}
