// The layout driver over seeded random and mutated inputs: real payloads
// with bytes flipped, cut and lengthened, random payloads with a good
// header, and random commands.
#include <gtest/gtest.h>

#include <random>

#include "sdk/rtc/call/sei/tests/sei_layout_driver.h"

namespace tavix {
namespace rtc {
namespace {

std::vector<uint8_t> RealPayload(std::mt19937& random) {
  protocol::CmdSeiLayout cmd;
  cmd.canvasWidth = random() % 4000;
  cmd.canvasHeight = random() % 4000;
  cmd.backgroundColor = "#A0B0C0";
  cmd.appData = std::string(random() % 40, 'x');
  for (uint32_t i = 0, n = random() % 8; i < n; ++i) {
    protocol::PSeiRegion r;
    r.uid = random();
    r.x = (random() % 1000) / 999.0;
    r.zOrder = random() % 3;
    r.alpha = (random() % 3) / 2.0;
    cmd.regions.push_back(r);
  }
  SeiEncoder encoder;
  encoder.setSeiInfo(cmd);
  std::vector<unsigned char> out;
  encoder.encode(out);
  return std::vector<uint8_t>(out.begin(), out.end());
}

TEST(SeiLayoutFuzz, SeededInputsKeepEveryProperty) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> input;
    switch (seed % 4) {
      case 0: {  // a real payload, mutated, its length field kept right
        std::vector<uint8_t> payload = RealPayload(random);
        for (int flips = random() % 6; flips > 0; --flips) {
          payload[4 + random() % (payload.size() - 4)] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        if (random() % 3 == 0) payload.resize(4 + random() % (payload.size() - 3));
        if (random() % 5 == 0) payload.resize(payload.size() + random() % 20, static_cast<uint8_t>(random()));
        payload[0] = static_cast<uint8_t>(payload.size());
        payload[1] = static_cast<uint8_t>(payload.size() >> 8);
        input.push_back(0);
        for (uint8_t b : payload) input.push_back(b);
        break;
      }
      case 1: {  // random bytes behind a good header
        size_t size = 4 + random() % 200;
        for (uint8_t b : {uint8_t{2}, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), uint8_t{1},
                          uint8_t{0}}) {
          input.push_back(b);
        }
        while (input.size() < size + 1) input.push_back(static_cast<uint8_t>(random()));
        break;
      }
      default: {  // a random command
        input.push_back(1);
        for (size_t i = 0, n = random() % 600; i < n; ++i) input.push_back(static_cast<uint8_t>(random()));
        break;
      }
    }
    EXPECT_TRUE(sei_test::DriveLayout(input.data(), input.size())) << "seed " << seed;
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
