// iSAC payload decoders over arbitrary bytes: the lower band's fields in
// packet order, the super-wideband layer walk and upper band, the bandwidth
// estimator reading the payload start, and the codec interface at 16 and
// 32 kHz (Decode, DecodeRcu, UpdateBwEstimate, ReadFrameLen, ReadBwIndex).
#include <cstddef>
#include <cstdint>

#include "modules/audio_coding/codecs/tests/isac_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  volatile double sink = isac_fuzz::DecodeAll(data, size);
  (void)sink;
  // A frame count past the documented output is a fault to catch.
  if (isac_fuzz::InterfacePass(data, size) != 0) __builtin_trap();
  return 0;
}
