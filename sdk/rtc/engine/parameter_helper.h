// Parameter objects: one key of the store bound to one typed value with a
// default. Each object registers its key in its constructor (taking a pending
// value there with its base's plain behaviour, before any callback is
// connected) and unregisters in its destructor. All of them run on the
// engine thread only.
//
// Families:
//   ParameterHelper<T>                         plain typed value
//   ParameterHelperWithObserver<T>             owner told after each write
//   ParameterHelperWithFilter<T>               owner may change or refuse
//   ParameterHelper2/3, ...WithFilter2/3       two- and three-valued arrays
//   ParameterHelperWithExternal{Observer,Filter}<T>, TriggerParameter-
//   HelperWithExternalObserver<T>, ParameterHelperWithOriginalValue<T>
//                                              objects of the media engine
//   TriggerParameterHelper(WithObserver)<T>    no stored value
//   ListParameterHelper(2)                     lists of strings; writes append
#pragma once

#include <cjson/cJSON.h>

#include <functional>
#include <list>
#include <string>
#include <unordered_set>
#include <utility>

#include "sdk/commons/json_wrapper.h"
#include "sdk/rtc/engine/config_engine.h"
#include "sdk/rtc/engine/rtc_parameters.h"

namespace tavix {
namespace rtc {

using commons::cjson::JsonWrapper;

class ParameterHasSlots;

namespace detail {

// Dotted IPv4 text to the address in network byte order; false for any
// other text.
bool ipv4FromText(const char* text, unsigned int& address);
// The address (network byte order) as dotted text.
std::string ipv4ToText(unsigned int address);

// Value conversions between a cJSON node and a typed value.
struct ValueConvertor {
  static bool convert(const cJSON* node, JsonWrapper& out) {
    out.assign(node != nullptr ? cJSON_Duplicate(node, 1) : nullptr);
    return true;
  }
};

// The number in a node as a 32-bit unsigned: truncated toward zero to a
// 64-bit integer, low 32 bits kept; values outside the 64-bit range saturate.
unsigned int numberToUInt(const cJSON* node);

// Answer node of one value, as an element of a read's answer.
inline cJSON* makeNode(int v) { return cJSON_CreateNumber(v); }
inline cJSON* makeNode(unsigned int v) { return cJSON_CreateNumber(v); }
inline cJSON* makeNode(unsigned short v) { return cJSON_CreateNumber(v); }
inline cJSON* makeNode(double v) { return cJSON_CreateNumber(v); }
inline cJSON* makeNode(bool v) { return cJSON_CreateBool(v); }
inline cJSON* makeNode(const std::string& v) { return cJSON_CreateString(v.c_str()); }
inline cJSON* makeNode(const JsonWrapper& v) {
  return v.isValid() ? cJSON_Duplicate(v.node(), 1) : nullptr;
}

}  // namespace detail

// Conversions of one value type: from a written JSON node (wrong kind: false,
// nothing changed), to a read's answer, and both ways to AnyValue.
template <typename T>
struct ParameterConvertor;

template <>
struct ParameterConvertor<int> {
  static bool from_json(const cJSON* node, int& out) {
    if (!cJSON_IsNumber(node)) return false;
    out = node->valueint;
    return true;
  }
  static bool to_any(const int& v, config::AnyValue& out) {
    out = config::AnyValue(v);
    return true;
  }
  static bool from_any(const config::AnyValue& v, int& out) {
    switch (v.type) {
      case config::AnyValue::INT:
        out = v.value.intValue;
        return true;
      case config::AnyValue::JSON:
        if (cJSON_IsNumber(v.value.jsonValue)) out = v.value.jsonValue->valueint;
        return true;
      default:
        return false;
    }
  }
  // Writes |v| into |node| when it is a number node, else makes a new number
  // node (owned by the caller) and hands it back.
  static bool to_any(int v, cJSON*& node, JsonWrapper& json) {
    (void)json;
    if (node != nullptr && cJSON_IsNumber(node)) {
      cJSON_SetNumberValue(node, v);
    } else {
      node = cJSON_CreateNumber(v);
    }
    return node != nullptr;
  }
};

template <>
struct ParameterConvertor<unsigned int> {
  static bool from_json(const cJSON* node, unsigned int& out) {
    if (!cJSON_IsNumber(node)) return false;
    out = detail::numberToUInt(node);
    return true;
  }
  static bool to_any(const unsigned int& v, config::AnyValue& out) {
    out = config::AnyValue(v);
    return true;
  }
  static bool from_any(const config::AnyValue& v, unsigned int& out) {
    switch (v.type) {
      case config::AnyValue::UINT:
        out = v.value.uintValue;
        return true;
      case config::AnyValue::TEXT: {
        // Only a dotted IPv4 address is taken; any other text changes nothing.
        unsigned int address = 0;
        if (v.value.textValue == nullptr || !detail::ipv4FromText(v.value.textValue, address)) {
          return false;
        }
        out = address;
        return true;
      }
      case config::AnyValue::JSON:
        if (cJSON_IsNumber(v.value.jsonValue)) out = detail::numberToUInt(v.value.jsonValue);
        return true;
      default:
        return false;
    }
  }
};

template <>
struct ParameterConvertor<unsigned short> {
  static bool from_json(const cJSON* node, unsigned short& out) {
    if (!cJSON_IsNumber(node)) return false;
    out = static_cast<unsigned short>(static_cast<unsigned int>(node->valueint) & 0xFFFFu);
    return true;
  }
  // No AnyValue type holds it.
  static bool to_any(const unsigned short&, config::AnyValue&) { return false; }
  static bool from_any(const config::AnyValue& v, unsigned short& out) {
    if (v.type != config::AnyValue::JSON) return false;
    if (cJSON_IsNumber(v.value.jsonValue)) {
      out = static_cast<unsigned short>(static_cast<unsigned int>(v.value.jsonValue->valueint) &
                                        0xFFFFu);
    }
    return true;
  }
};

template <>
struct ParameterConvertor<bool> {
  static bool from_json(const cJSON* node, bool& out) {
    if (!cJSON_IsBool(node)) return false;
    out = cJSON_IsTrue(node) != 0;
    return true;
  }
  static bool to_any(const bool& v, config::AnyValue& out) {
    out = config::AnyValue(v);
    return true;
  }
  static bool from_any(const config::AnyValue& v, bool& out) {
    switch (v.type) {
      case config::AnyValue::BOOL:
        out = v.value.boolValue;
        return true;
      case config::AnyValue::JSON:
        if (cJSON_IsBool(v.value.jsonValue)) out = cJSON_IsTrue(v.value.jsonValue) != 0;
        return true;
      default:
        return false;
    }
  }
};

template <>
struct ParameterConvertor<double> {
  static bool from_json(const cJSON* node, double& out) {
    if (!cJSON_IsNumber(node)) return false;
    out = node->valuedouble;
    return true;
  }
  static bool to_any(const double& v, config::AnyValue& out) {
    out = config::AnyValue(v);
    return true;
  }
  static bool from_any(const config::AnyValue& v, double& out) {
    switch (v.type) {
      case config::AnyValue::DOUBLE:
        out = v.value.doubleValue;
        return true;
      case config::AnyValue::JSON:
        if (cJSON_IsNumber(v.value.jsonValue)) out = v.value.jsonValue->valuedouble;
        return true;
      default:
        return false;
    }
  }
};

template <>
struct ParameterConvertor<std::string> {
  static bool from_json(const cJSON* node, std::string& out) {
    if (!cJSON_IsString(node) || node->valuestring == nullptr) return false;
    out = node->valuestring;
    return true;
  }
  static bool to_any(const std::string& v, config::AnyValue& out) {
    out = config::AnyValue(v.c_str());
    return true;
  }
  static bool from_any(const config::AnyValue& v, std::string& out) {
    switch (v.type) {
      case config::AnyValue::UINT:
        out = detail::ipv4ToText(v.value.uintValue);
        return true;
      case config::AnyValue::TEXT:
        if (v.value.textValue == nullptr) return false;
        out = v.value.textValue;
        return true;
      case config::AnyValue::JSON:
        if (cJSON_IsString(v.value.jsonValue) && v.value.jsonValue->valuestring != nullptr) {
          out = v.value.jsonValue->valuestring;
        }
        return true;
      default:
        return false;
    }
  }
};

template <>
struct ParameterConvertor<JsonWrapper> {
  static bool from_json(const cJSON* node, JsonWrapper& out) {
    return detail::ValueConvertor::convert(node, out);
  }
  static bool to_any(const JsonWrapper& v, config::AnyValue& out) {
    out = config::AnyValue(v.node());
    return true;
  }
  static bool from_any(const config::AnyValue& v, JsonWrapper& out) {
    switch (v.type) {
      case config::AnyValue::INT:
        out.assign(cJSON_CreateNumber(v.value.intValue));
        return true;
      case config::AnyValue::UINT:
        out.assign(cJSON_CreateNumber(v.value.uintValue));
        return true;
      case config::AnyValue::BOOL:
        out.setBooleanValue(v.value.boolValue);
        return true;
      case config::AnyValue::DOUBLE:
        out.assign(cJSON_CreateNumber(v.value.doubleValue));
        return true;
      case config::AnyValue::TEXT:
        if (v.value.textValue == nullptr) return false;
        out.assign(cJSON_CreateString(v.value.textValue));
        return true;
      case config::AnyValue::JSON:
        return detail::ValueConvertor::convert(v.value.jsonValue, out);
    }
    return false;
  }
};

namespace detail {

// A read's answer: the value as JSON; a null JSON value leaves it empty.
template <typename T>
void answerWith(const T& value, JsonWrapper& answer) {
  answer.assign(makeNode(value));
}

// A read's answer from what an external object supplied, built like a
// value of type T.
template <typename T>
bool answerFromAny(const config::AnyValue& supplied, JsonWrapper& answer) {
  T value{};
  if (!ParameterConvertor<T>::from_any(supplied, value)) return false;
  answerWith(value, answer);
  return true;
}
template <>
inline bool answerFromAny<JsonWrapper>(const config::AnyValue& supplied, JsonWrapper& answer) {
  JsonWrapper value;
  if (!ParameterConvertor<JsonWrapper>::from_any(supplied, value)) return false;
  answer = std::move(value);
  return true;
}

}  // namespace detail

// The owner side of the callback kinds: it remembers the parameters it
// connected callbacks to, and drops those callbacks when it is destroyed.
class ParameterHasSlots {
 public:
  ParameterHasSlots() = default;
  ParameterHasSlots(const ParameterHasSlots&) = delete;
  ParameterHasSlots& operator=(const ParameterHasSlots&) = delete;
  virtual ~ParameterHasSlots() { disconnectAll(); }

  // Calls disconnect() on every parameter connected to and forgets them.
  void disconnectAll();

  // Kept by the parameters themselves, so that a parameter that goes first
  // is never touched again.
  void remember(IRtcParameter* parameter) { connected_.insert(parameter); }
  void forget(IRtcParameter* parameter) { connected_.erase(parameter); }
  size_t connectedCount() const { return connected_.size(); }

 private:
  std::unordered_set<IRtcParameter*> connected_;
};

// The callback of one callback-kind parameter and the owner it came from.
template <typename Callback>
class SlotHolder {
 public:
  explicit SlotHolder(IRtcParameter* parameter) : parameter_(parameter) {}
  ~SlotHolder() { drop(); }
  SlotHolder(const SlotHolder&) = delete;
  SlotHolder& operator=(const SlotHolder&) = delete;

  void connect(ParameterHasSlots* owner, Callback&& callback) {
    if (owner_ != nullptr && owner_ != owner) owner_->forget(parameter_);
    callback_ = std::move(callback);
    owner_ = owner;
    if (owner_ != nullptr) owner_->remember(parameter_);
  }
  void drop() {
    callback_ = nullptr;
    if (owner_ != nullptr) owner_->forget(parameter_);
    owner_ = nullptr;
  }
  explicit operator bool() const { return static_cast<bool>(callback_); }
  const Callback& callback() const { return callback_; }

 private:
  IRtcParameter* parameter_;
  ParameterHasSlots* owner_ = nullptr;
  Callback callback_;
};

// Registration of one key, shared by the bases.
class ParameterKey {
 public:
  ParameterKey(RtcParameters& owner, const char* key) : owner_(owner), key_(key) {}
  RtcParameters& owner() const { return owner_; }
  const char* key() const { return key_; }
  void registerWith(IRtcParameter* self) { owner_.registerHandler(key_, self); }
  void unregisterFrom(IRtcParameter* self) { owner_.unregisterHandler(key_, self); }

 private:
  RtcParameters& owner_;
  const char* key_;  // not copied: the tables pass literals
};

template <typename T>
class ParameterHelper : public IRtcParameter {
 public:
  using value_type = T;

  ParameterHelper(RtcParameters& owner, const char* key) : key_(owner, key), value_() {
    key_.registerWith(this);
  }
  ParameterHelper(RtcParameters& owner, const char* key, T&& defaultValue)
      : key_(owner, key), value_(std::move(defaultValue)) {
    key_.registerWith(this);
  }
  ~ParameterHelper() override { key_.unregisterFrom(this); }

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    (void)key;
    T candidate{};
    if (!ParameterConvertor<T>::from_json(value, candidate)) return -2;
    value_ = std::move(candidate);
    return 0;
  }
  int onGetParameter(const std::string& key, const char* arguments, JsonWrapper& answer) override {
    (void)key, (void)arguments;
    detail::answerWith(value_, answer);
    return 0;
  }
  bool getValue(config::AnyValue& value) const override {
    return ParameterConvertor<T>::to_any(value_, value);
  }
  bool setValue(const config::AnyValue& value, bool silent) override {
    (void)silent;
    return ParameterConvertor<T>::from_any(value, value_);
  }

  // Direct access of the owner of the tables; a direct write calls nothing.
  const T& value() const { return value_; }
  void set(T value) { value_ = std::move(value); }
  const char* key() const { return key_.key(); }
  RtcParameters& owner() const { return key_.owner(); }

 protected:
  ParameterKey key_;
  T value_;
};

template <typename T>
class ParameterHelperWithOriginalValue : public ParameterHelper<T> {
 public:
  using ParameterHelper<T>::ParameterHelper;
  using IRtcParameter::setOriginalValue;

  bool getOriginalValue(config::AnyValue& value) const override {
    return ParameterConvertor<T>::to_any(originalValue_, value);
  }
  bool setOriginalValue(const config::AnyValue& value) override {
    return ParameterConvertor<T>::from_any(value, originalValue_);
  }
  // The store calls it right after a write made as the original value: the
  // argument is ignored and the current value becomes the original one.
  bool setOriginalValue(cJSON* const& value) override {
    (void)value;
    originalValue_ = this->value_;
    return true;
  }
  const T& originalValue() const { return originalValue_; }

 private:
  T originalValue_{};
};

template <typename T>
class ParameterHelperWithExternalFilter : public ParameterHelper<T> {
 public:
  using ParameterHelper<T>::ParameterHelper;

  bool setValue(const config::AnyValue& value, bool silent) override {
    if (!silent && (filter_ == nullptr || !filter_->onSetValue(value))) return false;
    return ParameterConvertor<T>::from_any(value, this->value_);
  }
  // The filter is shown the value held before this write; its answer is not
  // used. Then the new value is stored.
  int onSetParameter(const std::string& key, cJSON* const& value) override {
    (void)key;
    T candidate{};
    if (!ParameterConvertor<T>::from_json(value, candidate)) return -2;
    trigger();
    this->value_ = std::move(candidate);
    return 0;
  }
  int onGetParameter(const std::string& key, const char* arguments, JsonWrapper& answer) override {
    config::AnyValue supplied;
    if (filter_ != nullptr && filter_->onGetValue(supplied) &&
        detail::answerFromAny<T>(supplied, answer)) {
      return 0;
    }
    return ParameterHelper<T>::onGetParameter(key, arguments, answer);
  }
  bool connectExternalFilter(config::IFilter* filter, bool trigger) override {
    filter_ = filter;
    if (trigger) this->trigger();
    return true;
  }
  bool disconnectExternalFilter() override {
    filter_ = nullptr;
    return true;
  }

 private:
  void trigger() {
    config::AnyValue current;
    if (filter_ != nullptr && this->getValue(current)) filter_->onSetValue(current);
  }
  config::IFilter* filter_ = nullptr;
};

template <typename T>
class ParameterHelperWithExternalObserver : public ParameterHelper<T> {
 public:
  using ParameterHelper<T>::ParameterHelper;

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    int r = ParameterHelper<T>::onSetParameter(key, value);
    if (r != 0) return r;
    trigger();
    return 0;
  }
  bool setValue(const config::AnyValue& value, bool silent) override {
    bool ok = ParameterConvertor<T>::from_any(value, this->value_);
    if (ok && !silent && observer_ != nullptr) observer_->onSetValue(value);
    return ok;
  }
  int onGetParameter(const std::string& key, const char* arguments, JsonWrapper& answer) override {
    config::AnyValue supplied;
    if (observer_ != nullptr && observer_->onGetValue(supplied) &&
        detail::answerFromAny<T>(supplied, answer)) {
      return 0;
    }
    return ParameterHelper<T>::onGetParameter(key, arguments, answer);
  }
  bool connectExternalObserver(config::IObserver* observer, bool trigger) override {
    observer_ = observer;
    if (trigger) this->trigger();
    return true;
  }
  bool disconnectExternalObserver() override {
    observer_ = nullptr;
    return true;
  }

 protected:
  virtual void trigger() {
    config::AnyValue current;
    if (observer_ != nullptr && this->getValue(current)) observer_->onSetValue(current);
  }
  config::IObserver* observer_ = nullptr;
};

// Delivers each written value to the observer once; a value written while no
// observer is connected waits for a connection with trigger true, and a
// second write before that replaces it.
template <typename T>
class TriggerParameterHelperWithExternalObserver : public ParameterHelperWithExternalObserver<T> {
 public:
  using ParameterHelperWithExternalObserver<T>::ParameterHelperWithExternalObserver;

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    int r = ParameterHelper<T>::onSetParameter(key, value);
    if (r != 0) return r;
    pending_ = true;
    trigger();
    return 0;
  }
  bool pending() const { return pending_; }

 protected:
  void trigger() override {
    config::AnyValue current;
    if (pending_ && this->observer_ != nullptr && this->getValue(current)) {
      pending_ = false;
      this->observer_->onSetValue(current);
    }
  }

 private:
  bool pending_ = false;
};

template <typename T>
class ParameterHelperWithObserver : public ParameterHelper<T> {
 public:
  using Callback = std::function<void(const T&)>;
  using ParameterHelper<T>::ParameterHelper;

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    int r = ParameterHelper<T>::onSetParameter(key, value);
    if (r != 0) return r;
    if (slot_) slot_.callback()(this->value_);
    return 0;
  }
  void connect(ParameterHasSlots* owner, Callback&& callback) {
    slot_.connect(owner, std::move(callback));
  }
  void disconnect() override { slot_.drop(); }
  bool connected() const { return static_cast<bool>(slot_); }

 private:
  SlotHolder<Callback> slot_{this};
};

template <typename T>
class ParameterHelperWithFilter : public ParameterHelper<T> {
 public:
  using Callback = std::function<int(T&)>;
  using ParameterHelper<T>::ParameterHelper;

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    (void)key;
    T candidate{};
    if (!ParameterConvertor<T>::from_json(value, candidate)) return -2;
    if (slot_) {
      int r = slot_.callback()(candidate);
      if (r != 0) return r;
    }
    this->value_ = std::move(candidate);
    return 0;
  }
  void connect(ParameterHasSlots* owner, Callback&& callback) {
    slot_.connect(owner, std::move(callback));
  }
  void disconnect() override { slot_.drop(); }
  bool connected() const { return static_cast<bool>(slot_); }

 private:
  SlotHolder<Callback> slot_{this};
};

namespace detail {

// An element of a two- or three-valued array: numbers for int, true/false
// for bool, a string for std::string.
template <typename T>
bool elementFromJson(const cJSON* node, T& out) {
  return ParameterConvertor<T>::from_json(node, out);
}

// Exactly |count| elements, else null.
inline const cJSON* arrayOf(const cJSON* value, int count) {
  if (!cJSON_IsArray(value) || cJSON_GetArraySize(value) != count) return nullptr;
  return value->child;
}

template <typename... Values>
void answerArray(JsonWrapper& answer, const Values&... values) {
  cJSON* array = cJSON_CreateArray();
  (cJSON_AddItemToArray(array, makeNode(values)), ...);
  answer.assign(array);
}

}  // namespace detail

template <typename A, typename B>
class ParameterHelper2 : public IRtcParameter {
 public:
  ParameterHelper2(RtcParameters& owner, const char* key) : key_(owner, key), first_(), second_() {
    key_.registerWith(this);
  }
  ParameterHelper2(RtcParameters& owner, const char* key, A&& first, B&& second)
      : key_(owner, key), first_(std::move(first)), second_(std::move(second)) {
    key_.registerWith(this);
  }
  ~ParameterHelper2() override { key_.unregisterFrom(this); }

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    (void)key;
    A a{};
    B b{};
    if (!parse(value, a, b)) return -2;
    first_ = std::move(a);
    second_ = std::move(b);
    return 0;
  }
  int onGetParameter(const std::string& key, const char* arguments, JsonWrapper& answer) override {
    (void)key, (void)arguments;
    detail::answerArray(answer, first_, second_);
    return 0;
  }

  const A& first() const { return first_; }
  const B& second() const { return second_; }
  void set(A first, B second) {
    first_ = std::move(first);
    second_ = std::move(second);
  }
  const char* key() const { return key_.key(); }

 protected:
  static bool parse(const cJSON* value, A& a, B& b) {
    const cJSON* e = detail::arrayOf(value, 2);
    return e != nullptr && cJSON_IsNumber(e) && detail::elementFromJson(e, a) &&
           detail::elementFromJson(e->next, b);
  }

  ParameterKey key_;
  A first_;
  B second_;
};

template <typename A, typename B>
class ParameterHelperWithFilter2 : public ParameterHelper2<A, B> {
 public:
  using Callback = std::function<int(A&, B&)>;
  using ParameterHelper2<A, B>::ParameterHelper2;

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    (void)key;
    A a{};
    B b{};
    if (!this->parse(value, a, b)) return -2;
    if (slot_) {
      int r = slot_.callback()(a, b);
      if (r != 0) return r;
    }
    this->first_ = std::move(a);
    this->second_ = std::move(b);
    return 0;
  }
  void connect(ParameterHasSlots* owner, Callback&& callback) {
    slot_.connect(owner, std::move(callback));
  }
  void disconnect() override { slot_.drop(); }
  bool connected() const { return static_cast<bool>(slot_); }

 private:
  SlotHolder<Callback> slot_{this};
};

template <typename A, typename B, typename C>
class ParameterHelper3 : public IRtcParameter {
 public:
  ParameterHelper3(RtcParameters& owner, const char* key)
      : key_(owner, key), first_(), second_(), third_() {
    key_.registerWith(this);
  }
  ParameterHelper3(RtcParameters& owner, const char* key, A&& first, B&& second, C&& third)
      : key_(owner, key), first_(std::move(first)), second_(std::move(second)),
        third_(std::move(third)) {
    key_.registerWith(this);
  }
  ~ParameterHelper3() override { key_.unregisterFrom(this); }

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    (void)key;
    A a{};
    B b{};
    C c{};
    if (!parse(value, a, b, c)) return -2;
    first_ = std::move(a);
    second_ = std::move(b);
    third_ = std::move(c);
    return 0;
  }
  int onGetParameter(const std::string& key, const char* arguments, JsonWrapper& answer) override {
    (void)key, (void)arguments;
    detail::answerArray(answer, first_, second_, third_);
    return 0;
  }

  const A& first() const { return first_; }
  const B& second() const { return second_; }
  const C& third() const { return third_; }
  void set(A first, B second, C third) {
    first_ = std::move(first);
    second_ = std::move(second);
    third_ = std::move(third);
  }
  const char* key() const { return key_.key(); }

 protected:
  static bool parse(const cJSON* value, A& a, B& b, C& c) {
    const cJSON* e = detail::arrayOf(value, 3);
    return e != nullptr && cJSON_IsNumber(e) && detail::elementFromJson(e, a) &&
           detail::elementFromJson(e->next, b) && cJSON_IsNumber(e->next->next) &&
           detail::elementFromJson(e->next->next, c);
  }

  ParameterKey key_;
  A first_;
  B second_;
  C third_;
};

template <typename A, typename B, typename C>
class ParameterHelperWithFilter3 : public ParameterHelper3<A, B, C> {
 public:
  using Callback = std::function<int(A&, B&, C&)>;
  using ParameterHelper3<A, B, C>::ParameterHelper3;

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    (void)key;
    A a{};
    B b{};
    C c{};
    if (!this->parse(value, a, b, c)) return -2;
    if (slot_) {
      int r = slot_.callback()(a, b, c);
      if (r != 0) return r;
    }
    this->first_ = std::move(a);
    this->second_ = std::move(b);
    this->third_ = std::move(c);
    return 0;
  }
  void connect(ParameterHasSlots* owner, Callback&& callback) {
    slot_.connect(owner, std::move(callback));
  }
  void disconnect() override { slot_.drop(); }
  bool connected() const { return static_cast<bool>(slot_); }

 private:
  SlotHolder<Callback> slot_{this};
};

namespace detail {
// What a trigger of type T accepts: any JSON value, or a string.
inline bool triggerAccepts(const cJSON*, const JsonWrapper*) { return true; }
inline bool triggerAccepts(const cJSON* node, const std::string*) {
  return cJSON_IsString(node) && node->valuestring != nullptr;
}
}  // namespace detail

// No stored value: a write of the right kind is accepted (0), a read answers
// -4, so the key is left out of reads.
template <typename T>
class TriggerParameterHelper : public IRtcParameter {
 public:
  TriggerParameterHelper(RtcParameters& owner, const char* key) : key_(owner, key) {
    key_.registerWith(this);
  }
  ~TriggerParameterHelper() override { key_.unregisterFrom(this); }

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    (void)key;
    return detail::triggerAccepts(value, static_cast<const T*>(nullptr)) ? 0 : -2;
  }
  int onGetParameter(const std::string& key, const char* arguments, JsonWrapper& answer) override {
    (void)key, (void)arguments, (void)answer;
    return -4;
  }
  const char* key() const { return key_.key(); }

 protected:
  ParameterKey key_;
};

template <typename T>
class TriggerParameterHelperWithObserver : public TriggerParameterHelper<T> {
 public:
  using Callback = std::function<void(const T&)>;
  using TriggerParameterHelper<T>::TriggerParameterHelper;

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    int r = TriggerParameterHelper<T>::onSetParameter(key, value);
    if (r != 0 || !slot_) return r;
    T delivered{};
    ParameterConvertor<T>::from_json(value, delivered);
    slot_.callback()(delivered);
    return 0;
  }
  void connect(ParameterHasSlots* owner, Callback&& callback) {
    slot_.connect(owner, std::move(callback));
  }
  void disconnect() override { slot_.drop(); }
  bool connected() const { return static_cast<bool>(slot_); }

 private:
  SlotHolder<Callback> slot_{this};
};

// A list of strings; each write appends the string elements of a JSON array
// (other elements are skipped), so successive writes accumulate.
template <typename L = std::list<std::string>>
class ListParameterHelper : public IRtcParameter {
 public:
  ListParameterHelper(RtcParameters& owner, const char* key) : key_(owner, key) {
    key_.registerWith(this);
  }
  ListParameterHelper(RtcParameters& owner, const char* key, L&& defaultValues)
      : key_(owner, key), values_(std::move(defaultValues)) {
    key_.registerWith(this);
  }
  ~ListParameterHelper() override { key_.unregisterFrom(this); }

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    (void)key;
    if (!cJSON_IsArray(value)) return -2;
    for (const cJSON* e = value->child; e != nullptr; e = e->next) {
      if (cJSON_IsString(e) && e->valuestring != nullptr) values_.emplace_back(e->valuestring);
    }
    return 0;
  }
  int onGetParameter(const std::string& key, const char* arguments, JsonWrapper& answer) override {
    (void)key, (void)arguments;
    cJSON* array = cJSON_CreateArray();
    for (const auto& v : values_) cJSON_AddItemToArray(array, cJSON_CreateString(v.c_str()));
    answer.assign(array);
    return 0;
  }
  const L& values() const { return values_; }
  L& values() { return values_; }
  const char* key() const { return key_.key(); }

 protected:
  ParameterKey key_;
  L values_;
};

template <typename L = std::list<std::string>, typename E = std::string>
class ListParameterHelper2 : public ListParameterHelper<L> {
 public:
  using ListParameterHelper<L>::ListParameterHelper;
};

}  // namespace rtc
}  // namespace tavix
