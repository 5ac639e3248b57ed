// The exception detector with its howling analysis, the transient
// suppressor, the intelligibility enhancer and the pitch smoother on bytes
// from the input (see modules/audio_processing/tests/detectors_drive.h),
// received howling bits included.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "modules/audio_processing/tests/detectors_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::test::DetectorsDrive drive;
  if (!drive.Run(data, size)) kolvane::fuzz::Fail(drive.failure());
  return 0;
}
