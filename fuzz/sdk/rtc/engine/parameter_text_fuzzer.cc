// Outside text of an application's setParameters: the check the engine runs
// on the caller's thread before anything is queued. Whatever it lets through,
// the store holds each engine key exactly as written; and it answers any text
// of up to 64 KB within 0.1 s, since a page's message hands its text to the
// same check on the plug-in's thread.
#include <cjson/cJSON.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "sdk/commons/json_wrapper.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/json_text.h"
#include "sdk/rtc/engine/parameter_check.h"
#include "sdk/rtc/engine/rtc_parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::rtc;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string refused;
  const auto start = std::chrono::steady_clock::now();
  const int result = checkParameterText(text.c_str(), &refused);
  const auto took = std::chrono::steady_clock::now() - start;
  if (size <= 64 * 1024 && took > std::chrono::milliseconds(100)) __builtin_trap();
  if (result != 0 && result != -1 && result != -2) __builtin_trap();
  if (result != -2 && !refused.empty()) __builtin_trap();
  if (result != 0) return 0;
  tavix::commons::cjson::JsonWrapper written;
  if (!parseJsonStrict(text.c_str(), written) || !written.isObject()) __builtin_trap();
  // Repeated keys are applied one after another; the last one is checked
  // alone by the check, so only texts without repeats are compared.
  std::set<std::string> names;
  for (cJSON* a = written.node()->child; a != nullptr; a = a->next) {
    if (a->string != nullptr && !names.insert(a->string).second) return 0;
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
    if (!held.isValid() || !sameJsonValue(held.node(), member)) __builtin_trap();
  }
  return 0;
}
