// Mutated ICE and peer datagrams into a joined direct-path controller, from
// the ICE server's, the connected peer's and a stranger's address: the seeds
// and 300 seeded mutations of them run through the fuzz target's driver.
#include <gtest/gtest.h>

#include <random>

#include "sdk/rtc/call/tests/p2p_datagram_driver.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

TEST(P2PDatagrams, SeedsAndTheirMutationsKeepEveryBound) {
  auto seeds = P2PDatagramSeeds();
  ASSERT_GT(seeds.size(), 20u);
  for (const auto& seed : seeds) {
    EXPECT_TRUE(DriveP2PDatagrams(seed.second.data(), seed.second.size())) << seed.first;
  }
  std::mt19937 rng(20261227);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bytes = seeds[rng() % seeds.size()].second;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      size_t at = rng() % bytes.size();
      switch (rng() % 4) {
        case 0:
          bytes[at] = static_cast<uint8_t>(rng());
          break;
        case 1:
          bytes.resize(at);
          break;
        case 2:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
          break;
        default: {
          const auto& other = seeds[rng() % seeds.size()].second;
          bytes.insert(bytes.end(), other.begin(), other.end());
          break;
        }
      }
    }
    EXPECT_TRUE(DriveP2PDatagrams(bytes.data(), bytes.size())) << "mutation " << i;
  }
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
