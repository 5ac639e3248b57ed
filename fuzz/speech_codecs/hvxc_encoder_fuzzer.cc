// Arbitrary PCM through the HVXC encoder in every delay mode, bitstream mode and rate
// (the first byte picks them): fields in range, packed sizes right, state finite.
#include "fuzz/fuzz_input.h"
#include "speech_codecs/hvxc/testdata/hvxc_encoder_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string err = hvxc_fuzz::RunEncoderBytes(data, size);
  if (!err.empty()) kolvane::fuzz::Fail(err.c_str());
  return 0;
}
