// Received audio and video records, outgoing packets of any claimed size and
// stream, speakers reports and engine errors through the bridge core.
#include <cstddef>
#include <cstdint>

#include "chat_engine/bridge/tests/bridge_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix::rtc::che::testing::DriveBridge(data, size);
  return 0;
}
