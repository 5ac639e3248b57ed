// The iLBC decoder on outside bytes: random, bit-flipped and crafted frames in
// random sequences of decodes, concealment and the caller's concealment
// (see the driver for the byte layout and the rules checked).
#include <cstddef>
#include <cstdint>

#include "modules/audio_coding/codecs/tests/ilbc_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ilbc_fuzz::Drive(data, size) != 0) __builtin_trap();
  return 0;
}
