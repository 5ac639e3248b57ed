// Seeds of the "che." parameter target: a value of every JSON kind for keys
// of each type, a raw multi-key text, batch and single queries, connections
// and engine modes.
#include "chat_engine/tests/parameters_driver.h"
#include "fuzz/seeds/seeds.h"

KOLVANE_FUZZ_SEEDS(chat_engine) {
  int n = 0;
  for (const std::vector<uint8_t>& seed : tavix::media::testing::DriverSeeds()) {
    kolvane::fuzz::WriteSeed("parameters_fuzzer", "seed_" + std::to_string(n++), seed);
  }
}
