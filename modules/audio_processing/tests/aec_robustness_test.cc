// The echo canceller on hostile input through the module: full-scale squares,
// DC, clicks and noise as either stream, every rate, routing and special
// mode, drift on, delays from -100 to 900 ms, and seeded random bytes as the
// fuzz target reads them. Nothing may crash or leave the state non-finite
// (run under the address and undefined-behaviour sanitizers too).
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/tests/echo_drive.h"

namespace {

using kolvane::test::EchoDrive;
using kolvane::test::EchoScenario;

TEST(AecRobustness, HostileSignalsEverySetting) {
  EchoDrive drive;
  int runs = 0;
  for (int rate = 0; rate < 4; ++rate) {
    for (int routing = 0; routing <= 4; ++routing) {
      for (int kinds : {0x11, 0x22, 0x33, 0x41, 0x14, 0x25, 0x52}) {
        {
          static const int kDelays[4] = {-100, 0, 250, 900};
          const int delay = kDelays[runs % 4];
          EchoScenario s;
          s.rate_index = rate;
          s.routing = routing;
          s.far_kind = kinds >> 4;
          s.near_kind = kinds & 15;
          s.delay_ms = delay;
          s.mode = (runs * 7) % 31;
          s.drift = runs % 2 == 0;
          s.drift_samples = (runs % 5) - 2;
          s.auto_delay = runs % 3 == 0;
          s.far_channels = 1 + runs % 2;
          s.blocks = 150;
          s.seed = uint32_t(runs);
          const std::vector<uint8_t> bytes = EchoDrive::Encode(s);
          ASSERT_TRUE(drive.Run(bytes.data(), bytes.size()))
              << drive.failure() << ": rate " << rate << " routing " << routing << " kinds " << kinds << " delay "
              << delay;
          ++runs;
        }
      }
    }
  }
}

TEST(AecRobustness, SeededRandomBytes) {
  EchoDrive drive;
  std::mt19937 gen(20261227);
  for (int i = 0; i < 60; ++i) {
    std::vector<uint8_t> bytes(gen() % 40000);
    for (auto& b : bytes) b = uint8_t(gen());
    ASSERT_TRUE(drive.Run(bytes.data(), bytes.size())) << drive.failure() << ": input " << i;
  }
}

}  // namespace
