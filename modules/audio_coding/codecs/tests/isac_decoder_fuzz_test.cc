// The decoder pass of the fuzz target over seeded packets of every layout
// and their cut and bit-flipped copies: it ends (no endless search) and
// stays inside its buffers (run under the sanitizers).
#include <cmath>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/tests/isac_fuzz_driver.h"

namespace {

TEST(IsacDecoderFuzz, SeededPacketsCutAndFlipped) {
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    packets.push_back(isac_fuzz::LowerBandPacket(seed, false));
    packets.push_back(isac_fuzz::LowerBandPacket(seed, true));
    packets.push_back(isac_fuzz::SuperWidebandPacket(seed, 12, static_cast<int>(seed % 3)));
    packets.push_back(isac_fuzz::SuperWidebandPacket(seed, 16, 0));
  }
  uint32_t rng = 55;
  int decoded = 0;
  for (const std::vector<uint8_t>& p : packets) {
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(std::isfinite(isac_fuzz::DecodeAll(p.data(), p.size())));
    ++decoded;
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<uint8_t> m = p;
      rng = rng * 1664525u + 1013904223u;
      if (trial % 2 == 0) {
        m.resize(1 + (rng >> 8) % m.size());
      } else {
        for (int f = 0; f < 1 + trial % 4; ++f) {
          rng = rng * 1664525u + 1013904223u;
          m[(rng >> 8) % m.size()] ^= static_cast<uint8_t>(1u << (rng & 7));
        }
      }
      isac_fuzz::DecodeAll(m.data(), m.size());
      ++decoded;
    }
  }
  EXPECT_EQ(decoded, 32 * 41);
}

}  // namespace
