// The receive path's fuzz target run on seeded random packets: every payload
// type, bodies of 0-2100 bytes with random and with well-formed headers.
#include <gtest/gtest.h>

#include <random>

#include "voice_engine/tests/raw_packet_driver.h"

namespace TavixRTC {
namespace {

std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(ReceivedRawPacketFuzzTest, SeededRandomPacketsOfEveryPayloadType) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    std::mt19937 random(seed);
    test::RawPacketInputWriter input(seed % 2 == 0);
    for (int i = 0; i < 64; ++i) {
      const uint8_t type = static_cast<uint8_t>((seed * 64 + static_cast<uint32_t>(i)) % 256);
      const size_t length = random() % 3 == 0 ? random() % 8 : random() % (test::kMaxRawPacketBytes + 1);
      std::vector<uint8_t> packet = RandomBytes(random, length);
      // Half of them with a frame byte that names a frame count and the
      // lengths of the frames behind it, some running past the end.
      if (packet.size() > 3 && random() % 2 == 0) {
        const int frames = 1 + static_cast<int>(random() % 15);
        packet[2] = static_cast<uint8_t>(frames << 4 | (random() % 8));
        size_t at = 3;
        for (int f = 0; f < frames && at < packet.size(); ++f) {
          packet[at] = static_cast<uint8_t>(random() % 200);
          at += 1 + packet[at];
        }
      }
      input.Packet(1 + random() % 3, type, random(), static_cast<uint16_t>(random()), packet);
      if (random() % 4 == 0) input.Pull(random() % 30, random() % 5, 1 + random() % 2);
    }
    const std::vector<uint8_t>& bytes = input.bytes();
    const char* failure = test::DriveReceivedRawPackets(bytes.data(), bytes.size());
    EXPECT_EQ(nullptr, failure) << "seed " << seed << ": " << (failure ? failure : "");
  }
}

}  // namespace
}  // namespace TavixRTC
