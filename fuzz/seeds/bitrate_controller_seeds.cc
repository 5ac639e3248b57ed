// Seeds of the receive-side estimator target: video streams with both send-time
// extensions, steady and with a queue building, for each factory and control.
#include "fuzz/seeds/seeds.h"
#include "modules/bitrate_controller/tests/estimator_fuzz_drive.h"

KOLVANE_FUZZ_SEEDS(bitrate_controller) {
  for (const auto& seed : TavixRTC::estimator_fuzz::SeedStreams()) {
    kolvane::fuzz::WriteSeed("remote_bitrate_estimator_fuzzer", seed.first, seed.second);
  }
}
