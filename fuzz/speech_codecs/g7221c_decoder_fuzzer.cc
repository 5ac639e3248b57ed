// G.722.1C frames into the decoder: the first byte picks the rate, then whole
// or short frames; always 640 samples with their low bits clear.
#include "fuzz/fuzz_input.h"
#include "speech_codecs/tests/g7221c_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g7221c_fuzz::DecodeScript(data, size) < 0) kolvane::fuzz::Fail("decoder broke its contract");
  return 0;
}
