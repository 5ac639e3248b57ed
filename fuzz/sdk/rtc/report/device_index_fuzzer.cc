// Device indexes: which device-type policy a device description takes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/rtc/report/policy_service.h"

// An empty path is accepted as no choice; any other path must pass the service's own
// validIndexPath, whatever the index text holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tavix::rtc::PolicyService;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string path = PolicyService::deviceTypePath(text, "MacBookPro11,5/x86_64/Darwin/10.12.6");
  if (!path.empty() && !PolicyService::validIndexPath(path)) __builtin_trap();
  return 0;
}
