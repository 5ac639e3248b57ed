// The module's echo controllers on bytes from the input: settings, rate,
// channels, routing, special mode, drift, delays, the mobile controller's
// echo path and both streams (see modules/audio_processing/tests/echo_drive.h).
// A canceller state that is no longer finite is a failure.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "modules/audio_processing/tests/echo_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::test::EchoDrive drive;
  if (!drive.Run(data, size)) kolvane::fuzz::Fail(drive.failure());
  return 0;
}
