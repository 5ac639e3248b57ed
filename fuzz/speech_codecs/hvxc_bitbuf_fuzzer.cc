// Received bytes through the HVXC bit reader: reads of every width, reads past the end
// and closes that drop the consumed bits, checked against a plain model of the bits.
#include "fuzz/fuzz_input.h"
#include "speech_codecs/hvxc/testdata/hvxc_bitbuf_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string err = hvxc_fuzz::RunBitReaderScript(data, size);
  if (!err.empty()) kolvane::fuzz::Fail(err.c_str());
  return 0;
}
