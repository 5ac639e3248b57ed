/*
 * Feeds DriveBridge 200 random inputs of 0 to 4095 bytes from one fixed-seed generator, so a
 * failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "chat_engine/bridge/tests/bridge_driver.h"

namespace {

TEST(BridgeDriver, SeededInputs) {
  std::mt19937 random(4606);
  for (int seed = 0; seed < 200; ++seed) {
    std::vector<uint8_t> bytes(random() % 4096);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    tavix::rtc::che::testing::DriveBridge(bytes.data(), bytes.size());
  }
}

}  // namespace
