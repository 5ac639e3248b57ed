// The decoder passes of the fuzz target (the band decoders and the codec
// interface) over seeded packets of every layout, the encoder's own
// packets, and their cut and bit-flipped copies: they end (no endless
// search), stay inside their buffers (run under the sanitizers) and give
// whole frames or a refusal.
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
  const std::vector<isac_fuzz::NamedPacket> real = isac_fuzz::EncoderPackets();
  ASSERT_EQ(real.size(), 7u);
  for (const isac_fuzz::NamedPacket& p : real) packets.push_back(p.bytes);
  uint32_t rng = 55;
  int decoded = 0;
  for (const std::vector<uint8_t>& p : packets) {
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(std::isfinite(isac_fuzz::DecodeAll(p.data(), p.size())));
    EXPECT_EQ(isac_fuzz::InterfacePass(p.data(), p.size()), 0);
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
      EXPECT_EQ(isac_fuzz::InterfacePass(m.data(), m.size()), 0);
      ++decoded;
    }
  }
  EXPECT_EQ(decoded, 39 * 41);
}

}  // namespace
