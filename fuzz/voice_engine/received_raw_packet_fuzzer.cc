// The voice engine's receive path on packets made from the input: any user,
// payload type, timestamp and body of 0-2100 bytes into an initialised
// engine whose mixer decodes them, with playout pulls between. Every packet
// must be read inside its bytes and every pull stay inside its buffer.
#include <cstddef>
#include <cstdint>

#include "voice_engine/tests/raw_packet_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* failure = TavixRTC::test::DriveReceivedRawPackets(data, size)) kolvane::fuzz::Fail(failure);
  return 0;
}
