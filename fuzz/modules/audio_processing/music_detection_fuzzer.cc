// The music detector on bytes from the input (see
// modules/audio_processing/tests/music_drive.h): rates, re-initialisations,
// lengths and samples.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "modules/audio_processing/tests/music_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure;
  if (!kolvane::test::MusicDrive(data, size, &failure)) kolvane::fuzz::Fail(failure.c_str());
  return 0;
}
