// The fixed-point iSAC decoders over arbitrary bytes: the payload's fields in
// packet order, each stopping at its first refusal.
#include <cstddef>
#include <cstdint>

#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  volatile int64_t sink = isacfix_fuzz::DecodeAll(data, size);
  (void)sink;
  return 0;
}
