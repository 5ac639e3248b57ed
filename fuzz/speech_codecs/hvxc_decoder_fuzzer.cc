// Received HVXC payloads through the adapter at both rates, and raw parameter frames
// through the decoder in every layout, delay mode, decoding mode and speed (the first
// byte picks the path): -1 or the sample count, never past the buffer, state finite.
#include "fuzz/fuzz_input.h"
#include "speech_codecs/hvxc/testdata/hvxc_decoder_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string err = hvxc_fuzz::RunDecoderBytes(data, size);
  if (!err.empty()) kolvane::fuzz::Fail(err.c_str());
  return 0;
}
