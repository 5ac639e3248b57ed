// Module calls and device events from arbitrary bytes (see the drive).
#include <cstddef>
#include <cstdint>

#include "modules/audio_device/tests/adm_sequence_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::adm_drive::Drive drive;
  drive.Run(data, size);
  return 0;
}
