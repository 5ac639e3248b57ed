// Drives the call's counter reports from arbitrary bytes: the bytes choose
// the call's settings, the counter writes and every report entry point, and
// each envelope handed over must write, read back and stay under the
// service's datagram limit. The fuzz target and the seeded test share it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavix {
namespace rtc {

struct CounterDriveResult {
  size_t envelopes = 0;
  size_t faults = 0;  // envelopes that did not read back or were too long
};

CounterDriveResult driveCallCounters(const uint8_t* data, size_t size);

}  // namespace rtc
}  // namespace tavix
