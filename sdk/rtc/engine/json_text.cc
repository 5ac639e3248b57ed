#include "sdk/rtc/engine/json_text.h"

#include <cjson/cJSON.h>

namespace tavix {
namespace rtc {

bool parseJsonStrict(const char* text, commons::cjson::JsonWrapper& out) {
  out.assign(nullptr);
  if (text == nullptr) return false;
  const char* end = nullptr;
  cJSON* node = cJSON_ParseWithOpts(text, &end, 1);
  if (node == nullptr) return false;
  out.assign(node);
  return true;
}

}  // namespace rtc
}  // namespace tavix
