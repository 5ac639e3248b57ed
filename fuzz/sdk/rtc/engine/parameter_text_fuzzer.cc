// Outside text of an application's setParameters: the check the engine runs
// on the caller's thread before anything is queued. Whatever it lets through,
// the store holds each engine key exactly as written.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/commons/json_wrapper.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/parameter_check.h"
#include "sdk/rtc/engine/rtc_parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::rtc;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string refused;
  const int result = checkParameterText(text.c_str(), &refused);
  if (result != 0 && result != -1 && result != -2) __builtin_trap();
  if (result != -2 && !refused.empty()) __builtin_trap();
  if (result != 0) return 0;
  tavix::commons::cjson::JsonWrapper written(text.c_str());
  if (!written.isObject()) __builtin_trap();
  // Repeated keys are applied one after another; the last one is checked
  // alone by the check, so only texts without repeats are compared.
  for (cJSON* a = written.node()->child; a != nullptr; a = a->next) {
    for (cJSON* b = a->next; b != nullptr; b = b->next) {
      if (a->string != nullptr && b->string != nullptr && std::string(a->string) == b->string) return 0;
    }
  }
  RtcParameters store(nullptr);
  CallParameterCollection tables(store);
  store.onSetParameters(text, true, true);
  for (cJSON* member = written.node()->child; member != nullptr; member = member->next) {
    if (member->string == nullptr) continue;
    IRtcParameter* parameter = store.findHandler(member->string);
    if (parameter == nullptr) continue;
    tavix::commons::cjson::JsonWrapper held;
    if (parameter->onGetParameter(member->string, nullptr, held) != 0) continue;
    if (!held.isValid() || !cJSON_Compare(held.node(), member, 1)) __builtin_trap();
  }
  return 0;
}
