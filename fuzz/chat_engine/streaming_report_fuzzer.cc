// A video engine's streaming report of outside text through the large-group
// decision.
#include <cstddef>
#include <cstdint>

#include "chat_engine/audio/tests/audio_fuzz_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix::media::test::DriveStreamingReport(data, size);
  return 0;
}
