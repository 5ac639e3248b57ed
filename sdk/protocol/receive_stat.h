// The client's receive statistics of one user and one media kind over a window
// of received packets, as its listener reports carry them.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/protocol/report_messages.h"

namespace tavix {
namespace rtc {
namespace protocol {

struct received_packet {
  uint32_t seq = 0;
  uint16_t sentTs = 0;      // low 16 bits of the sender's ms clock
  int64_t receivedMs = 0;   // monotonic ms
  uint32_t size = 0;        // payload bytes
};

// Windows shorter than this, or spanning fewer or more sequence numbers, say
// too little (or too much) to be reported.
constexpr int64_t kMinReceiveWindowMs = 1000;
constexpr int64_t kMinReceiveWindowSeqs = 10;
constexpr int64_t kMaxReceiveWindowSeqs = 2499;

// Fills |out| from the window, packets in arrival order; false (and |out| left
// as it was) when the window is too short in time or its sequence span is out of
// range. delay is left 0: the call layer sets it where it knows the user's delay.
bool compute_receive_stat(const std::vector<received_packet>& window,
                          simple_receive_stat_data* out);

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
