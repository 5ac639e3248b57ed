// The objects through which the media engine's parts connect to its "che."
// keys. Each key's object stays connected to its parameter in the engine
// core's store for as long as the collection lives, so that every write the
// store makes reaches the collection's copy for the media threads; a part
// that connects only gives the object its functions, and its
// ExternalParameterHasSlots takes them back.
#pragma once

#include <cjson/cJSON.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "chat_engine/parameters/parameter_keys.h"
#include "sdk/rtc/engine/config_engine.h"

namespace tavix {
namespace config {

class ExternalParameterBase;

// The parameters to which an owner connected functions.
class ExternalParameterHasSlots {
 public:
  ExternalParameterHasSlots() = default;
  ExternalParameterHasSlots(const ExternalParameterHasSlots&) = delete;
  ExternalParameterHasSlots& operator=(const ExternalParameterHasSlots&) = delete;
  virtual ~ExternalParameterHasSlots() { disconnectAll(); }

  // Takes back every function this owner connected.
  void disconnectAll();
  size_t connectedCount() const { return connected_.size(); }

 private:
  friend class ExternalParameterBase;
  void add(ExternalParameterBase* parameter);
  void forget(ExternalParameterBase* parameter);
  std::vector<ExternalParameterBase*> connected_;
};

// Told of every value the store keeps for a key, silent writes included.
class IStoredValueSink {
 public:
  // |counted| is false only for the defaults written at creation.
  virtual void onStoredValue(const char* key, const AnyValue& value, bool counted) = 0;

 protected:
  virtual ~IStoredValueSink() {}
};

class ExternalParameterBase : public IObserver {
 public:
  // Takes |parameter| (null when the store refused the key; every operation
  // then does nothing) and connects to it for good.
  ExternalParameterBase(rtc::IRtcParameter* parameter, const media::CheKey& key,
                        IStoredValueSink* sink);
  ~ExternalParameterBase() override;
  ExternalParameterBase(const ExternalParameterBase&) = delete;
  ExternalParameterBase& operator=(const ExternalParameterBase&) = delete;

  bool valid() const { return parameter_ != nullptr; }
  const char* key() const { return key_.key; }
  AnyValue::Type type() const { return key_.type; }
  media::CheKind kind() const { return key_.kind; }

  // A write of the media engine (engine thread). A silent one reaches no
  // function; both reach the readers' copy. False when the store's
  // parameter refused the value (wrong type) or a filter refused it.
  bool write(const AnyValue& value, bool silent, bool counted = true);
  // The store's value (engine thread); false when it has none.
  bool read(AnyValue& value) const { return parameter_ != nullptr && parameter_->getValue(value); }

  // IObserver: the store kept |value|.
  bool onSetValue(const AnyValue& value) override;
  bool onGetValue(AnyValue& value) override;

  // Drops the connected functions (the owner's disconnectAll).
  void disconnectFunctions();

 protected:
  // Whether the connected filter takes |value| (true for the other kinds).
  virtual bool accepts(const AnyValue& value) {
    (void)value;
    return true;
  }
  // Runs the connected function; true when it ran and answered 0.
  virtual bool deliver(const AnyValue& value) = 0;
  virtual bool supply(AnyValue& value) = 0;
  virtual bool hasFunction() const = 0;
  virtual void clearFunctions() = 0;
  // A trigger's value that found no function, kept for a later connection.
  virtual void keepPending(const AnyValue& value) { (void)value; }

  // Adds this object to |owner|'s set.
  void connectedBy(ExternalParameterHasSlots* owner);
  rtc::IRtcParameter* parameter_;

 private:
  friend class ExternalParameterHasSlots;
  media::CheKey key_;
  IStoredValueSink* sink_;
  std::vector<ExternalParameterHasSlots*> owners_;
  AnyValue kept_;         // the last scalar kept, restored when a filter refuses
  bool restoring_ = false;
  bool refused_ = false;  // the store's last write was refused by the filter
};

namespace detail {

// AnyValue to and from the function's value type; a value of another type
// is not converted.
template <typename T>
struct AnyCast;
template <>
struct AnyCast<bool> {
  static bool from(const AnyValue& v, bool& out) {
    if (v.type != AnyValue::BOOL) return false;
    out = v.value.boolValue;
    return true;
  }
  static AnyValue to(bool v) { return AnyValue(v); }
};
template <>
struct AnyCast<int> {
  static bool from(const AnyValue& v, int& out) {
    if (v.type != AnyValue::INT) return false;
    out = v.value.intValue;
    return true;
  }
  static AnyValue to(int v) { return AnyValue(v); }
};
template <>
struct AnyCast<unsigned int> {
  static bool from(const AnyValue& v, unsigned int& out) {
    if (v.type != AnyValue::UINT) return false;
    out = v.value.uintValue;
    return true;
  }
  static AnyValue to(unsigned int v) { return AnyValue(v); }
};
template <>
struct AnyCast<const char*> {
  static bool from(const AnyValue& v, const char*& out) {
    if (v.type != AnyValue::TEXT || v.value.textValue == nullptr) return false;
    out = v.value.textValue;
    return true;
  }
  static AnyValue to(const char* v) { return AnyValue(v); }
};
template <>
struct AnyCast<double> {
  static bool from(const AnyValue& v, double& out) {
    if (v.type != AnyValue::DOUBLE) return false;
    out = v.value.doubleValue;
    return true;
  }
  static AnyValue to(double v) { return AnyValue(v); }
};
// A JSON object travels as its node (const cJSON*, borrowed).
template <>
struct AnyCast<const void*> {
  static bool from(const AnyValue& v, const void*& out) {
    if (v.type != AnyValue::JSON || v.value.jsonValue == nullptr) return false;
    out = v.value.jsonValue;
    return true;
  }
  static AnyValue to(const void* v) { return AnyValue(static_cast<cJSON*>(const_cast<void*>(v))); }
};

}  // namespace detail

template <typename T>
class ExternalParameterHelper : public ExternalParameterBase {
 public:
  using Function = std::function<int(const T&)>;
  using Getter = std::function<int(T&)>;
  using ExternalParameterBase::ExternalParameterBase;

  // False when the store refused the key; else keeps both functions, joins
  // |owner|'s set and, with |deliverNow|, hands over what the kind delivers
  // at connection.
  bool connect(ExternalParameterHasSlots* owner, Function function, Getter getter,
               bool deliverNow) {
    if (!valid()) return false;
    function_ = std::move(function);
    getter_ = std::move(getter);
    connectedBy(owner);
    if (deliverNow) deliverAtConnection();
    return true;
  }
  // Gives the key's reads to |getter| from now on (a connection made later
  // replaces it); false when the store refused the key.
  bool connectGetter(Getter getter) {
    if (!valid()) return false;
    getter_ = std::move(getter);
    return true;
  }

 protected:
  virtual void deliverAtConnection() = 0;
  bool deliver(const AnyValue& value) override {
    T v{};
    if (!function_ || !detail::AnyCast<T>::from(value, v)) return false;
    return function_(v) == 0;
  }
  bool supply(AnyValue& value) override {
    T v{};
    if (!getter_ || getter_(v) != 0) return false;
    value = detail::AnyCast<T>::to(v);
    return true;
  }
  bool hasFunction() const override { return static_cast<bool>(function_); }
  void clearFunctions() override {
    function_ = nullptr;
    getter_ = nullptr;
  }
  Function function_;
  Getter getter_;
};

// Plain keys and observer keys: a connection with deliverNow hands over the
// current value.
template <typename T>
class ExternalParameterHelperWithObserver : public ExternalParameterHelper<T> {
 public:
  using ExternalParameterHelper<T>::ExternalParameterHelper;

 protected:
  void deliverAtConnection() override {
    AnyValue current;
    if (this->read(current)) this->deliver(current);
  }
};

// The filter is asked before a value is kept; a value it refuses leaves the
// stored one as it was.
class ExternalParameterHelperWithFilter : public ExternalParameterHelper<int> {
 public:
  using ExternalParameterHelper<int>::ExternalParameterHelper;

 protected:
  bool accepts(const AnyValue& value) override {
    int v = 0;
    if (!function_ || !detail::AnyCast<int>::from(value, v)) return true;
    return function_(v) == 0;
  }
  bool deliver(const AnyValue& value) override {
    (void)value;
    return true;
  }
  // The filter sees the current value; its answer changes nothing.
  void deliverAtConnection() override {
    AnyValue current;
    int v = 0;
    if (function_ && this->read(current) && detail::AnyCast<int>::from(current, v)) function_(v);
  }
};

// A trigger: each set value is delivered once; one set while nothing is
// connected waits, owned here, for a connection with deliverNow (a later set
// replaces it).
template <typename T>
class ExternalTriggerParameterHelperWithObserver : public ExternalParameterHelper<T> {
 public:
  using ExternalParameterHelper<T>::ExternalParameterHelper;
  bool pending() const { return pending_; }

 protected:
  void keepPending(const AnyValue& value) override {
    pending_ = true;
    pendingType_ = value.type;
    pendingScalar_ = value;
    pendingText_.clear();
    if (value.type == AnyValue::TEXT) {
      pendingText_ = value.value.textValue != nullptr ? value.value.textValue : "";
    } else if (value.type == AnyValue::JSON) {
      char* text = value.value.jsonValue ? cJSON_PrintUnformatted(value.value.jsonValue) : nullptr;
      pendingText_ = text != nullptr ? text : "null";
      cJSON_free(text);
    }
  }
  void deliverAtConnection() override {
    if (!pending_) return;
    pending_ = false;
    if (pendingType_ == AnyValue::TEXT) {
      this->deliver(AnyValue(pendingText_.c_str()));
    } else if (pendingType_ == AnyValue::JSON) {
      cJSON* node = cJSON_Parse(pendingText_.c_str());
      this->deliver(AnyValue(node));
      cJSON_Delete(node);
    } else {
      this->deliver(pendingScalar_);
    }
  }

 private:
  bool pending_ = false;
  AnyValue::Type pendingType_ = AnyValue::INT;
  AnyValue pendingScalar_;
  std::string pendingText_;  // the text, or the JSON object's compact text
};

}  // namespace config
}  // namespace tavix
