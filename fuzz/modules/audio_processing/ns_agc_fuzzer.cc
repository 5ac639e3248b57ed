// The module's gain control, gain manager and noise suppressors on bytes
// from the input: settings, analog levels and blocks (see
// modules/audio_processing/tests/agc_ns_drive.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "modules/audio_processing/tests/agc_ns_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::test::AgcNsDrive drive;
  if (!drive.Run(data, size)) kolvane::fuzz::Fail(drive.failure().c_str());
  return 0;
}
