#include "sdk/rtc/engine/parameter_check.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/device_manager.h"
#include "sdk/rtc/engine/join_limits.h"
#include "sdk/rtc/engine/json_text.h"
#include "sdk/rtc/engine/parameter_helper.h"
#include "sdk/rtc/engine/rtc_parameters.h"

namespace tavix {
namespace rtc {

namespace {

bool isTableKey(const char* key) {
  for (const char* k : CallParameterCollection::kKeys) {
    if (std::strcmp(k, key) == 0) return true;
  }
  return false;
}

// The engine's own parameter objects on a store of no engine: a value is
// written to the key's object there and read back, with no callback
// connected, so the caller's thread touches nothing of the running engine.
class Scratch {
 public:
  Scratch() : store_(nullptr), tables_(store_) {}

  // 0, or -2 when the object refuses the value or holds another one (an
  // exact comparison: a number clamped to what the key holds is another).
  int check(const char* key, cJSON* value) {
    IRtcParameter* parameter = store_.findHandler(key);
    if (parameter == nullptr) return 0;
    // A list adds each write to what it holds: emptied first, so a list
    // written twice in one text is checked against what that member alone
    // leaves, and one scratch store serves the whole text.
    if (auto* list = dynamic_cast<ListParameterHelper<std::list<std::string>>*>(parameter)) list->values().clear();
    if (parameter->onSetParameter(key, value) != 0) return -2;
    commons::cjson::JsonWrapper held;
    // Trigger keys keep nothing to read: their kind was checked.
    if (parameter->onGetParameter(key, nullptr, held) != 0) return 0;
    return held.isValid() && sameJsonValue(held.node(), value) ? 0 : -2;
  }

 private:
  RtcParameters store_;
  CallParameterCollection tables_;
};

// The texts that go out with a join later: a renewed key in the next lookup
// request, a permission key in every login. Each must fit beside a channel
// name as long as a join allows.
bool fitsTheProtocol(const char* key, const cJSON* value) {
  const std::string longestChannel(kMaxChannelName, 'c');
  if (std::strcmp(key, "rtc.renew_channel_key") == 0 && cJSON_IsString(value)) {
    return lookupRequestFits(value->valuestring, longestChannel, std::string());
  }
  if (std::strcmp(key, "rtc.client_role") == 0 && cJSON_IsArray(value)) {
    const cJSON* permission = cJSON_GetArrayItem(value, 1);
    if (cJSON_IsString(permission)) return loginFits(longestChannel, std::string(), permission->valuestring);
  }
  return true;
}

}  // namespace

int checkParameterText(const char* text, std::string* refusedKey, IRtcEngine* engine) {
  if (text == nullptr) return -2;
  commons::cjson::JsonWrapper object;
  if (!parseJsonStrict(text, object) || !cJSON_IsObject(object.node())) return -2;
  cJSON* first = object.node()->child;
  if (first == nullptr) return -1;
  // Made once a text has an engine key: building the tables costs as much as
  // checking hundreds of members.
  std::unique_ptr<Scratch> scratch;
  for (cJSON* member = first; member != nullptr; member = member->next) {
    if (member->string == nullptr) continue;
    if (!isTableKey(member->string)) {
      if (checkDeviceChoice(engine, member->string, member) == 0) continue;
      if (refusedKey != nullptr) *refusedKey = member->string;
      return -2;
    }
    if (!scratch) scratch.reset(new Scratch());
    if (scratch->check(member->string, member) != 0 || !fitsTheProtocol(member->string, member)) {
      if (refusedKey != nullptr) *refusedKey = member->string;
      return -2;
    }
  }
  return 0;
}

}  // namespace rtc
}  // namespace tavix
