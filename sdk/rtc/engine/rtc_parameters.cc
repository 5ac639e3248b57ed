#include "sdk/rtc/engine/rtc_parameters.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "sdk/commons/log.h"
#include "sdk/rtc/engine/json_text.h"
#include "sdk/rtc/engine/parameter_helper.h"
#include "sdk/rtc/engine/rtc_engine_notification.h"

namespace tavix {
namespace rtc {

using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

namespace {

// Keys whose values are secrets or rights: never shown in a log line.
const char* const kSecretKeys[] = {
    "rtc.encryption.master_key",
    "rtc.renew_channel_key",
    "rtc.api.start_recording_service",
    "rtc.api.stop_recording_service",
};
// Its second element is the permission key.
const char kClientRoleKey[] = "rtc.client_role";
const char kMask[] = "***";

// Keys the network may not write: they name a file or a directory, change
// logging, call the API, or carry a secret or a right.
const char* const kNetworkRefusedKeys[] = {
    "rtc.log_file",
    "rtc.log_filter",
    "che.audio.test.start_playback_device",
    "rtc.renew_channel_key",
    "rtc.client_role",
};
const char* const kNetworkRefusedPrefixes[] = {
    "rtc.api.",
    "rtc.encryption.",
};

bool sameKeyIgnoringCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Restores a value when the write that changed it ends, on every path.
template <typename T>
class Restore {
 public:
  Restore(T& target, T value) : target_(target), saved_(target) { target_ = value; }
  ~Restore() { target_ = saved_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& target_;
  T saved_;
};

// The notifier's report switch, set to a write's quiet flag for its length.
class QuietScope {
 public:
  QuietScope(RtcEngineNotification* notifier, bool quiet) : notifier_(notifier) {
    if (notifier_ == nullptr) return;
    saved_ = notifier_->apiReportSuppressed();
    notifier_->setApiReportSuppressed(quiet);
  }
  ~QuietScope() {
    if (notifier_ != nullptr) notifier_->setApiReportSuppressed(saved_);
  }
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;

 private:
  RtcEngineNotification* notifier_;
  bool saved_ = false;
};

// The member of |object| named exactly |name|.
cJSON* exactMember(const cJSON* object, const char* name) {
  if (object == nullptr || name == nullptr) return nullptr;
  for (cJSON* e = object->child; e != nullptr; e = e->next) {
    if (e->string != nullptr && std::strcmp(e->string, name) == 0) return e;
  }
  return nullptr;
}

// Adds |item| (taken) to |object| under |name|, replacing a member of exactly
// that name.
void putMember(cJSON* object, const char* name, cJSON* item) {
  if (item == nullptr) return;
  if (exactMember(object, name) != nullptr) {
    cJSON_ReplaceItemInObjectCaseSensitive(object, name, item);
    return;
  }
  cJSON_AddItemToObject(object, name, item);
}

}  // namespace

RtcParameters::RtcParameters(RtcEngineNotification* notifier) : notifier_(notifier) {
  handlers_.max_load_factor(1.0f);
  prefixHandlers_.max_load_factor(1.0f);
  pending_.setObjectType();
}

RtcParameters::~RtcParameters() = default;

config::IConfigEngine* RtcParameters::createConfigEngine() { return new RtcParameters(nullptr); }

namespace {

template <typename T>
IRtcParameter* makeParameter(RtcParameters& store, const char* key,
                             config::IConfigEngine::PARAMETER_TYPE kind) {
  switch (kind) {
    case config::IConfigEngine::PARAMETER_PLAIN:
      return new ParameterHelper<T>(store, key);
    case config::IConfigEngine::PARAMETER_WITH_EXTERNAL_FILTER:
      return new ParameterHelperWithExternalFilter<T>(store, key);
    case config::IConfigEngine::PARAMETER_WITH_EXTERNAL_OBSERVER:
      return new ParameterHelperWithExternalObserver<T>(store, key);
    case config::IConfigEngine::PARAMETER_TRIGGER_WITH_EXTERNAL_OBSERVER:
      return new TriggerParameterHelperWithExternalObserver<T>(store, key);
    case config::IConfigEngine::PARAMETER_WITH_ORIGINAL_VALUE:
      return new ParameterHelperWithOriginalValue<T>(store, key);
  }
  return nullptr;
}

}  // namespace

IRtcParameter* RtcParameters::createParameter(const char* key, config::AnyValue::Type type,
                                              PARAMETER_TYPE kind) {
  if (key == nullptr || *key == '\0' || findHandler(key) != nullptr) return nullptr;
  if (static_cast<unsigned>(type) > 5 || static_cast<unsigned>(kind) > 4) return nullptr;
  switch (type) {
    case config::AnyValue::INT:
      return makeParameter<int>(*this, key, kind);
    case config::AnyValue::UINT:
      return makeParameter<unsigned int>(*this, key, kind);
    case config::AnyValue::BOOL:
      return makeParameter<bool>(*this, key, kind);
    case config::AnyValue::DOUBLE:
      return makeParameter<double>(*this, key, kind);
    case config::AnyValue::TEXT:
      return makeParameter<std::string>(*this, key, kind);
    case config::AnyValue::JSON:
      return makeParameter<JsonWrapper>(*this, key, kind);
  }
  return nullptr;
}

IRtcParameter* RtcParameters::getParameter(const char* key) {
  IRtcParameter* handler = findHandler(key);
  if (handler == nullptr) {
    commons::log(LOG_FILTER_WARN, "cannot find parameter, key='%s'", key != nullptr ? key : "");
  }
  return handler;
}

int RtcParameters::setParameters(const char* parameters) {
  if (parameters == nullptr) return -2;
  return onSetParameters(std::string(parameters), false, true);
}

int RtcParameters::setParameters(const char* key, cJSON* const& value) {
  if (key != nullptr && *key != '\0') keepPending(key, value);
  return -20;
}

bool RtcParameters::registerHandler(const std::string& key, IRtcParameter* handler) {
  if (handler == nullptr || key.empty()) return false;
  if (!handlers_.emplace(key, handler).second) return false;
  queryParameters(key, handler, true);
  return true;
}

bool RtcParameters::unregisterHandler(const std::string& key, IRtcParameter* handler) {
  auto it = handlers_.find(key);
  if (it == handlers_.end()) return false;
  if (handler != nullptr && it->second != handler) return false;
  handlers_.erase(it);
  return true;
}

bool RtcParameters::registerHandler2(const std::string& prefix, IRtcParameter* handler) {
  if (handler == nullptr || prefix.empty()) return false;
  if (!prefixHandlers_.emplace(prefix, handler).second) return false;
  queryParameters(prefix, handler, false);
  return true;
}

bool RtcParameters::unregisterHandler2(const std::string& prefix, IRtcParameter* handler) {
  auto it = prefixHandlers_.find(prefix);
  if (it == prefixHandlers_.end()) return false;
  if (handler != nullptr && it->second != handler) return false;
  prefixHandlers_.erase(it);
  return true;
}

bool RtcParameters::setDefaultHandler(IRtcParameter* handler) {
  defaultHandler_ = handler;
  return true;
}

void RtcParameters::queryParameters(const std::string& keyOrPrefix, IRtcParameter* handler,
                                    bool exact) {
  if (handler == nullptr) return;
  // The handler may write into the store while it takes a value, so the
  // names are gathered first and each value looked up again when its turn
  // comes.
  std::vector<std::string> names;
  if (exact) {
    if (findPending(keyOrPrefix.c_str()) != nullptr) names.push_back(keyOrPrefix);
  } else {
    for (const cJSON* e = pending_.node()->child; e != nullptr; e = e->next) {
      if (e->string != nullptr &&
          std::strncmp(e->string, keyOrPrefix.c_str(), keyOrPrefix.size()) == 0) {
        names.emplace_back(e->string);
      }
    }
  }
  for (const std::string& name : names) {
    cJSON* value = findPending(name.c_str());
    if (value == nullptr) continue;
    if (handler->onSetParameter(name, value) != 0) continue;
    // The handler may have replaced the value meanwhile: erase what is there
    // now only when it is the value it took.
    if (findPending(name.c_str()) == value) {
      cJSON_Delete(cJSON_DetachItemViaPointer(pending_.node(), value));
    }
  }
}

IRtcParameter* RtcParameters::findHandler(const char* key) const {
  if (key == nullptr) return nullptr;
  auto it = handlers_.find(key);
  return it == handlers_.end() ? nullptr : it->second;
}

IRtcParameter* RtcParameters::findHandler2(const char* key) const {
  if (key == nullptr) return nullptr;
  IRtcParameter* best = nullptr;
  size_t bestLength = 0;
  for (const auto& entry : prefixHandlers_) {
    const std::string& prefix = entry.first;
    if (prefix.size() > bestLength && std::strncmp(key, prefix.c_str(), prefix.size()) == 0) {
      best = entry.second;
      bestLength = prefix.size();
    }
  }
  return best;
}

int RtcParameters::onSetParameters(const std::string& text, bool keepUnknown, bool quiet,
                                   ParameterOrigin origin) {
  JsonWrapper object;
  if (!parseJsonStrict(text.c_str(), object)) return -2;
  return onSetParameters(object, keepUnknown, quiet, false, origin);
}

int RtcParameters::onSetParameters(JsonWrapper& object, bool keepUnknown, bool quiet,
                                   bool asOriginal, ParameterOrigin origin) {
  if (!object.isObject()) return -2;
  QuietScope quietScope(notifier_, quiet);
  Restore<ParameterOrigin> originScope(origin_, origin);
  if (!quiet) commons::log(LOG_FILTER_INFO, "[rp] %s", maskedText(object).c_str());

  if (object.node()->child == nullptr) return -1;
  int result = -4;
  for (cJSON* member = object.node()->child; member != nullptr; member = member->next) {
    result = setMember(member->string, member, keepUnknown, asOriginal, origin);
  }
  return result;
}

int RtcParameters::setMember(const char* name, cJSON* value, bool keepUnknown, bool asOriginal,
                             ParameterOrigin origin) {
  const bool named = name != nullptr && *name != '\0';
  int r = -4;
  if (named && origin == ParameterOrigin::Network && isRefusedFromNetwork(name)) {
    commons::log(LOG_FILTER_WARN, "[rp] refused network write of '%s'", name);
    r = -2;
  } else if (named) {
    const std::string key(name);
    auto offer = [&](IRtcParameter* handler) {
      int rr = handler->onSetParameter(key, value);
      if (rr == 0 && asOriginal) handler->setOriginalValue(value);
      return rr;
    };
    if (IRtcParameter* handler = findHandler(name)) r = offer(handler);
    if (r == -4 && defaultHandler_ != nullptr) r = offer(defaultHandler_);
    if (r == -4) {
      if (IRtcParameter* handler = findHandler2(name)) r = offer(handler);
    }
  }

  // A key no handler takes now is still kept for one that registers later,
  // but the application hears at once that nothing took it: otherwise a
  // misspelt key would go unanswered for ever. A value a handler itself
  // keeps (-20) is its own to report.
  const bool untaken = r == -4;
  if (named && (r == -20 || (untaken && keepUnknown))) {
    if (std::strchr(name, '.') != nullptr) keepPending(name, value);
    r = -20;
  }
  if ((r != -20 || untaken) && notifier_ != nullptr) notifier_->onApiCallExecuted(named ? name : "", untaken ? -4 : r);
  return r;
}

int RtcParameters::onGetParameters(const std::string& text, JsonWrapper& answer) {
  JsonWrapper request;
  if (!parseJsonStrict(text.c_str(), request) || !request.isArray()) return -2;
  answer.assign(cJSON_CreateObject());
  for (const cJSON* e = request.node()->child; e != nullptr; e = e->next) {
    if (!cJSON_IsString(e) || e->valuestring == nullptr || e->valuestring[0] == '\0') continue;
    std::string key(e->valuestring);
    std::string arguments;
    bool hasArguments = false;
    size_t colon = key.find(':');
    if (colon != std::string::npos) {
      arguments = key.substr(colon + 1);
      hasArguments = !arguments.empty();
      key.resize(colon);
    }
    IRtcParameter* handler = findHandler(key.c_str());
    if (handler == nullptr) handler = findHandler2(key.c_str());
    if (handler == nullptr) handler = defaultHandler_;
    if (handler == nullptr) continue;
    JsonWrapper value;
    if (handler->onGetParameter(key, hasArguments ? arguments.c_str() : nullptr, value) != 0) {
      continue;
    }
    if (value.isValid()) putMember(answer.node(), key.c_str(), value.release());
  }
  return 0;
}

bool RtcParameters::isRefusedFromNetwork(const std::string& key) {
  for (const char* refused : kNetworkRefusedKeys) {
    if (sameKeyIgnoringCase(key.c_str(), refused)) return true;
  }
  for (const char* prefix : kNetworkRefusedPrefixes) {
    if (strncasecmp(key.c_str(), prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

std::string RtcParameters::maskedText(const JsonWrapper& object) {
  if (!object.isObject()) return object.toString(false);
  JsonWrapper masked(cJSON_CreateObject(), true);
  for (const cJSON* member = object.node()->child; member != nullptr; member = member->next) {
    if (member->string == nullptr) continue;
    bool secret = false;
    for (const char* key : kSecretKeys) secret = secret || sameKeyIgnoringCase(member->string, key);
    cJSON* item = secret ? cJSON_CreateString(kMask) : cJSON_Duplicate(member, 1);
    if (!secret && sameKeyIgnoringCase(member->string, kClientRoleKey) && cJSON_IsArray(item) &&
        item->child != nullptr && item->child->next != nullptr) {
      cJSON_ReplaceItemViaPointer(item, item->child->next, cJSON_CreateString(kMask));
    }
    cJSON_AddItemToObject(masked.node(), member->string, item);
  }
  return masked.toString(false);
}

void RtcParameters::addMember(JsonWrapper& object, const char* key, bool value) {
  object.setBooleanValue(key, value);
}
void RtcParameters::addMember(JsonWrapper& object, const char* key, unsigned int value) {
  object.setUIntValue(key, value);
}
void RtcParameters::addMember(JsonWrapper& object, const char* key, int value) {
  object.setIntValue(key, value);
}
void RtcParameters::addMember(JsonWrapper& object, const char* key, const char* value) {
  if (value == nullptr) return;
  object.setStringValue(key, value);
}
void RtcParameters::addMember(JsonWrapper& object, const char* key, const std::string& value) {
  object.setStringValue(key, value.c_str());
}
void RtcParameters::addMember(JsonWrapper& object, const char* key, const JsonWrapper& value) {
  if (value.isValid()) object.setObjectValue(key, value);
}

cJSON* RtcParameters::findPending(const char* key) const { return exactMember(pending_.node(), key); }

void RtcParameters::keepPending(const char* key, const cJSON* value) {
  cJSON* copy = value != nullptr ? cJSON_Duplicate(value, 1) : cJSON_CreateNull();
  putMember(pending_.node(), key, copy);
}

}  // namespace rtc
}  // namespace tavix
