/*
 * Turns typed parameter writes and reads into the JSON texts that the engine's setParameters and
 * getParameters take, and the answers back into typed values. A typed setter checks its key, wraps
 * the value in a one-member object and sends it through sendObject; a typed getter goes through
 * getParameter and then checks the JSON type of what came back. Bad arguments and values of the
 * wrong type give -2, an answer without the key gives -1, and codes from the engine pass through
 * unchanged. Outputs are written on success alone, so a caller's default survives a failed read.
 */
#include "sdk/rtc/engine/rtc_engine_parameter_impl.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "sdk/rtc/engine/json_text.h"

namespace tavix {
namespace rtc {

namespace {

bool validKey(const char* key) { return key != nullptr && *key != '\0'; }

// The member of |object| named exactly |key|.
const cJSON* exactMember(const cJSON* object, const char* key) {
  // Walks the members with strcmp because cJSON_GetObjectItem ignores case and would accept "Key"
  // for "key". When a name occurs twice the first one wins.
  if (!cJSON_IsObject(object)) return nullptr;
  for (const cJSON* e = object->child; e != nullptr; e = e->next) {
    if (e->string != nullptr && std::strcmp(e->string, key) == 0) return e;
  }
  return nullptr;
}

// Takes ownership of |value|: once added it is freed with the object, and when it cannot be added
// it is deleted here, so neither path leaks it.
commons::cjson::JsonWrapper objectWith(const char* key, cJSON* value) {
  commons::cjson::JsonWrapper object(cJSON_CreateObject(), true);
  if (!object.addItemToObject(key, value)) cJSON_Delete(value);
  return object;
}

}  // namespace

int RtcEngineParameterImpl::sendObject(const JsonWrapper& object) {
  return engine_.setParameters(object.toString(false).c_str());
}

int RtcEngineParameterImpl::setBool(const char* key, bool value) {
  if (!validKey(key)) return -2;
  return sendObject(objectWith(key, cJSON_CreateBool(value)));
}

int RtcEngineParameterImpl::setInt(const char* key, int value) {
  if (!validKey(key)) return -2;
  return sendObject(objectWith(key, cJSON_CreateNumber(value)));
}

int RtcEngineParameterImpl::setUInt(const char* key, unsigned int value) {
  if (!validKey(key)) return -2;
  // cJSON numbers are doubles, which hold every 32-bit unsigned value exactly; 4294967295 goes in
  // unrounded, where an int could not carry it.
  return sendObject(objectWith(key, cJSON_CreateNumber(value)));
}

int RtcEngineParameterImpl::setNumber(const char* key, double value) {
  if (!validKey(key)) return -2;
  return sendObject(objectWith(key, cJSON_CreateNumber(value)));
}

int RtcEngineParameterImpl::setString(const char* key, const char* value) {
  if (!validKey(key) || value == nullptr) return -2;
  return sendObject(objectWith(key, cJSON_CreateString(value)));
}

int RtcEngineParameterImpl::setObject(const char* key, const char* value) {
  if (!validKey(key) || value == nullptr) return -2;
  JsonWrapper parsed;
  if (!parseJsonStrict(value, parsed)) return -2;
  // release() gives the parsed tree up to objectWith; otherwise both wrappers would free the same
  // nodes.
  return sendObject(objectWith(key, parsed.release()));
}

int RtcEngineParameterImpl::setParameters(const JsonWrapper& object) {
  if (!object.isObject()) return -2;
  return sendObject(object);
}

int RtcEngineParameterImpl::setArray(const char* key, const JsonWrapper& array) {
  if (!validKey(key) || !array.isArray()) return -2;
  // A copy goes into the new object, because the caller keeps its array and one cJSON node cannot
  // belong to two trees.
  return sendObject(objectWith(key, array.duplicate()));
}

int RtcEngineParameterImpl::setParameters(const char* parameters) {
  if (parameters == nullptr || *parameters == '\0') return -2;
  // The text is passed on unparsed, so the engine judges whether it is valid JSON; the JsonWrapper
  // overload has at least checked for an object.
  return engine_.setParameters(parameters);
}

int RtcEngineParameterImpl::setProfile(const char* profile, bool merge) {
  if (profile == nullptr || *profile == '\0') return -2;
  return engine_.setProfile(profile, merge);
}

int RtcEngineParameterImpl::convertPath(const char* path, util::AutoPtr<util::IString>& value) {
  if (path == nullptr || *path == '\0') return -2;
  std::string converted(path);
  for (char& c : converted) {
    // C:\media\a.wav becomes C:/media/a.wav; whether the path exists is not looked at.
    if (c == '\\') c = '/';
  }
  value.reset(new util::RtcString(std::move(converted)));
  return 0;
}

int RtcEngineParameterImpl::getParameter(const char* key, const char* arguments,
                                         JsonWrapper& answer) {
  if (!validKey(key)) return -2;
  std::string element(key);
  if (arguments != nullptr && *arguments != '\0') {
    // Key "k" with arguments "5" is requested as ["k:5"], and with null or empty arguments as
    // ["k"].
    element += ':';
    element += arguments;
  }
  JsonWrapper request(cJSON_CreateArray(), true);
  request.addStringValueToArray(element.c_str());
  JsonWrapper result;
  int r = engine_.getParameters(request.toString(false).c_str(), result);
  if (r != 0) return r;
  // The answer is searched for the bare key, not for the "key:arguments" element that was sent.
  const cJSON* member = exactMember(result.node(), key);
  if (member == nullptr) return -1;
  // A deep copy, since |result| frees its own tree when this method returns.
  answer.assign(cJSON_Duplicate(member, 1));
  return 0;
}

int RtcEngineParameterImpl::getBool(const char* key, const char* arguments, bool& value) {
  JsonWrapper v;
  int r = getParameter(key, arguments, v);
  if (r != 0) return r;
  if (!v.isBoolean()) return -2;
  value = v.getBooleanValue(false);
  return 0;
}

int RtcEngineParameterImpl::getInt(const char* key, const char* arguments, int& value) {
  JsonWrapper v;
  int r = getParameter(key, arguments, v);
  if (r != 0) return r;
  if (!v.isNumber()) return -2;
  value = v.getIntValue(0);
  return 0;
}

int RtcEngineParameterImpl::getUInt(const char* key, const char* arguments, unsigned int& value) {
  JsonWrapper v;
  int r = getParameter(key, arguments, v);
  if (r != 0) return r;
  if (!v.isNumber()) return -2;
  value = v.getUIntValue(0u);
  return 0;
}

int RtcEngineParameterImpl::getNumber(const char* key, const char* arguments, double& value) {
  JsonWrapper v;
  int r = getParameter(key, arguments, v);
  if (r != 0) return r;
  if (!v.isNumber()) return -2;
  value = v.getDoubleValue(0.0);
  return 0;
}

int RtcEngineParameterImpl::getString(const char* key, const char* arguments,
                                      util::AutoPtr<util::IString>& value) {
  JsonWrapper v;
  int r = getParameter(key, arguments, v);
  if (r != 0) return r;
  if (!v.isString()) return -2;
  // The null default tells a missing text from an empty one; an empty string is a valid answer.
  const char* text = v.getStringValue(static_cast<const char*>(nullptr));
  if (text == nullptr) return -2;
  value.reset(new util::RtcString(text));
  return 0;
}

int RtcEngineParameterImpl::getObject(const char* key, const char* arguments,
                                      util::AutoPtr<util::IString>& value) {
  JsonWrapper v;
  int r = getParameter(key, arguments, v);
  if (r != 0) return r;
  if (!v.isObject()) return -2;
  // The object is handed out as JSON text, which outlives the local tree |v|.
  value.reset(new util::RtcString(v.toString(false)));
  return 0;
}

int RtcEngineParameterImpl::getArray(const char* key, const char* arguments,
                                     util::AutoPtr<util::IString>& value) {
  JsonWrapper v;
  int r = getParameter(key, arguments, v);
  if (r != 0) return r;
  if (!v.isArray()) return -2;
  value.reset(new util::RtcString(v.toString(false)));
  return 0;
}

}  // namespace rtc
}  // namespace tavix
