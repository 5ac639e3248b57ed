// Seeds of the direct-path datagram target: every message the controller
// handles from the sender it counts from and from a stranger, and all of them
// in turn with time passing.
#include "fuzz/seeds/seeds.h"
#include "sdk/rtc/call/tests/p2p_datagram_driver.h"

KOLVANE_FUZZ_SEEDS(p2p) {
  for (const auto& seed : tavix::rtc::testing::P2PDatagramSeeds()) {
    kolvane::fuzz::WriteSeed("p2p_datagram_fuzzer", seed.first, seed.second);
  }
}
