// The call's counter reports driven by outside bytes: every envelope must
// write, read back and stay under the report service's datagram limit.
#include <cstddef>
#include <cstdint>

#include "sdk/rtc/report/call/counter_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (tavix::rtc::driveCallCounters(data, size).faults != 0) __builtin_trap();
  return 0;
}
