// The one random draw behind every SSRC, first sequence number and RTX identity
// of the process: the system's entropy source, so that senders started in the
// same instant (or in forked processes) still differ, and no user of the C
// library's shared generator can steer or repeat them.
#pragma once

#include <cstdint>

namespace TavixRTC {

// A random 32-bit value; every call is drawn independently, so SSRC and first
// sequence number never come out equal by construction.
uint32_t random_32();

}  // namespace TavixRTC
