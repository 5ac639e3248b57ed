// iSAC payload decoders over arbitrary bytes: the lower band's fields in
// packet order, the super-wideband layer walk and upper band, and the
// bandwidth estimator reading the payload start.
#include <cstddef>
#include <cstdint>

#include "modules/audio_coding/codecs/tests/isac_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  volatile double sink = isac_fuzz::DecodeAll(data, size);
  (void)sink;
  return 0;
}
