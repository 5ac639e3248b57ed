// Seeded random packet runs through the jitter buffer (see jitter_buffer_drive.h):
// wild sequence numbers and time stamps, bad aggregation lengths, every error
// mode with and without NACK. Under the address sanitizer this is where an
// overrun would show.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "modules/video_coding/tests/jitter_buffer_drive.h"

namespace TavixRTC {
namespace {

std::vector<uint8_t> RandomRun(std::mt19937* random, int records) {
  kolvane::fuzz::FuzzInputWriter w;
  std::uniform_int_distribution<int> byte(0, 255);
  w.Write<uint8_t>(static_cast<uint8_t>(byte(*random)));
  w.Write<uint8_t>(static_cast<uint8_t>(byte(*random)));
  w.Write<uint16_t>(static_cast<uint16_t>(byte(*random) * 4));
  w.Write<uint8_t>(static_cast<uint8_t>(byte(*random)));
  uint16_t seq = static_cast<uint16_t>((*random)());
  uint32_t ts = (*random)();
  for (int i = 0; i < records; ++i) {
    const int op = byte(*random) % 10;
    if (op < 7) {
      w.Write<uint8_t>(0);
      // Mostly a stream, sometimes a wild jump.
      seq = byte(*random) < 8 ? static_cast<uint16_t>((*random)())
                              : static_cast<uint16_t>(seq + 1 + (byte(*random) < 30));
      if (byte(*random) < 60) ts += 3000;
      if (byte(*random) < 3) ts = (*random)();
      w.Write<uint16_t>(static_cast<uint16_t>(seq - (byte(*random) < 20 ? 3 : 0)));
      w.Write<uint32_t>(ts);
      w.Write<uint8_t>(static_cast<uint8_t>(byte(*random)));
      w.Write<uint8_t>(static_cast<uint8_t>(byte(*random)));
      w.Write<uint8_t>(static_cast<uint8_t>(byte(*random)));
      std::vector<uint8_t> payload(byte(*random) * (byte(*random) < 10 ? 20 : 1));
      for (uint8_t& b : payload) b = static_cast<uint8_t>(byte(*random));
      if (!payload.empty() && byte(*random) < 60) payload[0] = 24;  // STAP-A
      w.Chunk(payload);
    } else {
      w.Write<uint8_t>(static_cast<uint8_t>(4 + op - 7));
      w.Write<uint8_t>(static_cast<uint8_t>(byte(*random) % 200));
    }
  }
  return w.bytes();
}

TEST(JitterBufferRandom, SurvivesSeededRandomRuns) {
  std::mt19937 random(20261227);
  for (int run = 0; run < 300; ++run) {
    const std::vector<uint8_t> bytes = RandomRun(&random, 400);
    test::DriveJitterBuffer(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace TavixRTC
