// Outside values of the audio engine wrapper's observer keys, whole parameter
// objects and packets through a calling wrapper.
#include <cstddef>
#include <cstdint>

#include "chat_engine/audio/tests/audio_fuzz_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix::media::test::DriveAudioParameters(data, size);
  return 0;
}
