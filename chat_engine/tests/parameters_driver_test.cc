#include <gtest/gtest.h>

#include <random>

#include "chat_engine/tests/parameters_driver.h"

namespace {

// The driver over seeded random bytes, and over inputs that name the
// collection's own keys with texts of every JSON kind.
TEST(ParametersDriver, SeededInputs) {
  std::mt19937 random(46);
  for (int seed = 0; seed < 150; ++seed) {
    std::vector<uint8_t> bytes(random() % 2048);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    tavix::media::testing::DriveParameters(bytes.data(), bytes.size());
  }
  for (const std::vector<uint8_t>& seed : tavix::media::testing::DriverSeeds()) {
    tavix::media::testing::DriveParameters(seed.data(), seed.size());
    // Each seed cut short is a run of its own.
    for (size_t cut = 1; cut < seed.size(); cut += 7) tavix::media::testing::DriveParameters(seed.data(), cut);
  }
}

}  // namespace
