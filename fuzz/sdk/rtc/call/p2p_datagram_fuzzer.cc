// Datagrams of any uri into a joined direct-path controller whose other user
// is connected, from the ICE server's, the peer's or a stranger's address,
// with time passing and video offered between them (the call layer's seeded
// test runs the same driver). Nothing may crash, read out of bounds or grow a
// table past its bound.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "sdk/rtc/call/tests/p2p_datagram_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!tavix::rtc::testing::DriveP2PDatagrams(data, size)) kolvane::fuzz::Fail("a table grew past its bound");
  return 0;
}
