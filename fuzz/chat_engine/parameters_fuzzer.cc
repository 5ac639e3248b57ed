// "che." values, raw parameter texts, batch queries, single queries with
// arguments and engine-mode objects from bytes, on the real parameter store.
#include <cstddef>
#include <cstdint>

#include "chat_engine/tests/parameters_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix::media::testing::DriveParameters(data, size);
  return 0;
}
