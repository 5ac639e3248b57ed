// Peers' status records of uris 2 to 5, cut and mutated, into both network
// observers.
#include <cstddef>
#include <cstdint>

#include "sdk/rtc/netob/tests/payload_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  tavix::rtc::netob::testing::drivePayloads(data, size);
  return 0;
}
