// "rtc.netob" texts into the tactics configuration, then a choice at every
// loss band in each mode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/rtc/netob/tactics.h"

// Feeds one configuration text to a fresh table for each of the two policies, then makes twenty
// lookups per table: four states by five loss values. No result is compared, so only a crash or a
// sanitizer report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::rtc::netob;
  if (size > 16384) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const TacticsPolicy* policy : {&kCommunicationTactics, &kBroadcastingTactics}) {
    TacticsTable table(*policy);
    table.initTactics();
    table.parseConfig(text);
    for (int mode = 0; mode < 4; ++mode) {
      TacticsState state;
      // Mode 3 matches none of the three tests, leaving all three flags false.
      state.webModePeer = mode == 0;
      state.localPoorDevice = mode == 1;
      state.sendingVideo = mode == 2;
      for (uint32_t loss : {0u, 15u, 30u, 99u, 150u}) {
        LastMileTactics key;
        key.local_net_type = "WIFI";
        key.peer_net_type = "2G";
        table.getLastMileTactics(loss, state, key);
        (void)table.codecCode(key.codec);
      }
    }
  }
  return 0;
}
