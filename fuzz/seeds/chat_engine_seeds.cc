// Seeds of the "che." parameter target: a value of every JSON kind for keys
// of each type, a raw multi-key text, batch and single queries, connections
// and engine modes.
#include <cstring>

#include "chat_engine/bridge/tests/bridge_driver.h"
#include "chat_engine/tests/parameters_driver.h"
#include "fuzz/seeds/seeds.h"

KOLVANE_FUZZ_SEEDS(chat_engine) {
  int n = 0;
  for (const std::vector<uint8_t>& seed : tavix::media::testing::DriverSeeds()) {
    kolvane::fuzz::WriteSeed("parameters_fuzzer", "seed_" + std::to_string(n++), seed);
  }
}

namespace {

// Bytes as the bridge driver reads them.
struct BridgeSeed {
  std::vector<uint8_t> bytes;
  template <typename T>
  BridgeSeed& put(T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    bytes.insert(bytes.end(), b, b + sizeof(T));
    return *this;
  }
  BridgeSeed& chunk(const std::string& payload) {
    put(static_cast<uint16_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
};

}  // namespace

KOLVANE_FUZZ_SEEDS(chat_engine_bridge) {
  using Seed = BridgeSeed;
  // A live broadcaster: received audio and video, a sent audio packet, an
  // oversized and a normal video packet, a speakers report, errors, a peer,
  // then the engine thread's turn.
  Seed live;
  live.put<uint32_t>(1).put<uint32_t>(0);
  live.put<uint32_t>(0).put<uint32_t>(7).put<uint32_t>(3).put<uint8_t>(120).put<uint32_t>(960).chunk("audio frame");
  live.put<uint32_t>(1).put<uint32_t>(7).put<uint32_t>(0xFFFFFF);
  for (int i = 0; i < 7; ++i) live.put<uint8_t>(static_cast<uint8_t>(i));
  live.chunk("video packet");
  live.put<uint32_t>(2).chunk("sent audio").put<uint8_t>(120).put<uint8_t>(1).put<uint32_t>(960).put<uint16_t>(4);
  live.put<uint32_t>(3).put<uint32_t>(0x10000).put<uint32_t>(5).put<int8_t>(0).put<int32_t>(3);
  live.put<uint32_t>(3).put<uint32_t>(1200).put<uint32_t>(6).put<int8_t>(1).put<int32_t>(3);
  live.put<uint32_t>(4).put<int16_t>(2).put<uint32_t>(7).put<uint32_t>(90).put<uint32_t>(8).put<uint32_t>(10)
      .put<uint8_t>(1).put<int32_t>(100);
  live.put<uint32_t>(5).put<int32_t>(1019).put<uint32_t>(5).put<int32_t>(1015);
  live.put<uint32_t>(6).put<uint32_t>(1).put<uint8_t>(1);
  live.put<uint32_t>(7).put<uint16_t>(2000);
  kolvane::fuzz::WriteSeed("bridge_packet_fuzzer", "live_broadcaster", live.bytes);
  Seed audience;
  audience.put<uint32_t>(1).put<uint32_t>(1);
  audience.put<uint32_t>(4).put<int16_t>(-3).put<uint8_t>(0).put<int32_t>(0);
  audience.put<uint32_t>(6).put<uint32_t>(0).put<uint8_t>(0);
  audience.put<uint32_t>(2).chunk("").put<uint8_t>(0).put<uint8_t>(0).put<uint32_t>(0).put<uint16_t>(0);
  audience.put<uint32_t>(7).put<uint16_t>(20);
  kolvane::fuzz::WriteSeed("bridge_packet_fuzzer", "audience_disconnected", audience.bytes);
}
