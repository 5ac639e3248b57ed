// SILK payloads from the network into our SILK adapter and the kit under it;
// the byte format is the shared driver's.
#include "speech_codecs/tests/own_speech_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* fault = own_speech_fuzz::DriveSilk(data, size)) kolvane::fuzz::Fail(fault);
  return 0;
}
