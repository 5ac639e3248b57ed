// Policy documents as the policy server sends them: a compact document whose
// params hold the compressed, scrambled policy text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/commons/json_wrapper.h"
#include "sdk/rtc/report/policy_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::rtc;
  std::string body(reinterpret_cast<const char*>(data), size);
  cache::PolicyDocument document;
  if (!cache::decodeCompact(body, PolicyService::kDocumentLimits, &document)) return 0;
  std::string json;
  if (!decodePolicyText(document.params, 0x5A, &json)) return 0;
  if (json.size() > 65536) __builtin_trap();
  tavix::commons::cjson::JsonWrapper policy(json.c_str());
  (void)policy.getIntValue("configVersion", 0);
  return 0;
}
