#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "modules/audio_device/tests/adm_sequence_drive.h"

namespace {

// The fuzz target's drive on seeded random inputs: any violation aborts.
TEST(AdmSequence, SeededRandomSequencesRunCleanly) {
  std::mt19937 rng(20261227);
  for (int run = 0; run < 300; run++) {
    std::vector<uint8_t> bytes(64 + rng() % 2000);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    kolvane::adm_drive::Drive drive;
    drive.Run(bytes.data(), bytes.size());
  }
  SUCCEED();
}

}  // namespace
