// Outside bytes into the network observers: the input is cut into status
// records (a u8 length, then that many bytes; the first byte picks the
// observer kind and the sender), each handed to the observer as a peer's
// payload, read as each record kind of uris 2 to 5, with status cycles
// between. Shared by the seeded test and the libFuzzer target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/protocol/netob_messages.h"
#include "sdk/rtc/netob/tests/netob_fixture.h"

namespace tavix {
namespace rtc {
namespace netob {
namespace testing {

// Reads |bytes| as a record of type P the way a receiver does; true when it
// read whole. Never reads past the bytes.
template <class P>
bool readRecord(const std::string& bytes) {
  if (bytes.size() < 6) return false;
  commons::unpacker up(bytes.data(), bytes.size());
  up.set_position(2);
  P p;
  p.unmarshall(up);
  return up.ok();
}

inline void drivePayloads(const uint8_t* data, size_t size) {
  if (size == 0) return;
  uint8_t head = data[0];
  NetObCall call((head & 1) ? 1 : 0, 1, "", 38);
  call.linkUp();
  NetObserverBase& ob = call.ob();
  uint32_t sender = 9 + ((head >> 1) & 3);
  size_t pos = 1;
  while (pos < size) {
    size_t n = data[pos++];
    if (n > size - pos) n = size - pos;
    std::string record(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    ob.onRecvNetObPayload(sender, record);
    readRecord<p_lastmile_ob>(record);
    readRecord<p_lastmile_video_ob>(record);
    readRecord<p_lastmile_audio_stat>(record);
    readRecord<p_lastmile_video_stat>(record);
    if (n % 3 == 0) call.sim.advance(2000);
    call.sample(1, n % 101, (n * 7) % 101);
  }
  call.sim.advance(2000);
}

}  // namespace testing
}  // namespace netob
}  // namespace rtc
}  // namespace tavix
