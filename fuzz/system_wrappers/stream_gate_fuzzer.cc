// A stream's door between an honest stream and a member's copies of it.
#include "fuzz/system_wrappers/stream_gate_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::CheckStreamGateInput(data, size);
  return 0;
}
