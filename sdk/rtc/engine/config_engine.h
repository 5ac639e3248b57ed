// The interface between the parameter store and whoever creates parameter
// objects at run time (the media engine's "che." collection): values as
// AnyValue, external observers and filters, and the parameter object
// interface the store talks to.
#pragma once

#include <cjson/cJSON.h>

#include <string>

#include "sdk/commons/json_wrapper.h"

namespace tavix {
namespace config {

// A value exchanged through getValue, setValue and the external objects. A
// borrowed pointer produced by getValue points into the parameter's own
// value and stays valid until that value changes.
struct AnyValue {
  enum Type {
    INT = 0,
    UINT = 1,
    BOOL = 2,
    DOUBLE = 3,
    TEXT = 4,  // borrowed, NUL-terminated
    JSON = 5,  // borrowed node
  };

  AnyValue() : type(INT) { value.intValue = 0; }
  explicit AnyValue(int v) : type(INT) { value.intValue = v; }
  explicit AnyValue(unsigned int v) : type(UINT) { value.uintValue = v; }
  explicit AnyValue(bool v) : type(BOOL) { value.boolValue = v; }
  explicit AnyValue(double v) : type(DOUBLE) { value.doubleValue = v; }
  explicit AnyValue(const char* v) : type(TEXT) { value.textValue = v; }
  explicit AnyValue(cJSON* v) : type(JSON) { value.jsonValue = v; }

  Type type;
  union {
    int intValue;
    unsigned int uintValue;
    bool boolValue;
    double doubleValue;
    const char* textValue;
    cJSON* jsonValue;
  } value;
};

// Told the value a parameter now holds; may supply the value a read answers.
class IObserver {
 public:
  virtual bool onSetValue(const AnyValue& value) = 0;
  // False: the observer supplies nothing and the parameter answers itself.
  virtual bool onGetValue(AnyValue& value) = 0;

 protected:
  virtual ~IObserver() {}
};

// Asked whether a value may be taken (true accepts); may supply reads.
class IFilter {
 public:
  virtual bool onSetValue(const AnyValue& value) = 0;
  virtual bool onGetValue(AnyValue& value) = 0;

 protected:
  virtual ~IFilter() {}
};

}  // namespace config

namespace rtc {

// One parameter object, as the store sees it. Every operation runs on the
// engine thread.
class IRtcParameter {
 public:
  virtual void release() { delete this; }
  virtual bool getValue(config::AnyValue& value) const {
    (void)value;
    return false;
  }
  virtual bool setValue(const config::AnyValue& value, bool silent) {
    (void)value, (void)silent;
    return false;
  }
  virtual bool getOriginalValue(config::AnyValue& value) const {
    (void)value;
    return false;
  }
  virtual bool setOriginalValue(const config::AnyValue& value) {
    (void)value;
    return false;
  }
  virtual bool connectExternalObserver(config::IObserver* observer, bool trigger) {
    (void)observer, (void)trigger;
    return false;
  }
  virtual bool disconnectExternalObserver() { return false; }
  virtual bool connectExternalFilter(config::IFilter* filter, bool trigger) {
    (void)filter, (void)trigger;
    return false;
  }
  virtual bool disconnectExternalFilter() { return false; }
  virtual ~IRtcParameter() {}
  // Called by the store right after a successful write made as the original
  // value (a device profile).
  virtual bool setOriginalValue(cJSON* const& value) {
    (void)value;
    return false;
  }
  // 0 taken; -2 wrong kind; -4 not handled here; -20 keep it for later; or
  // a filter's own code.
  virtual int onSetParameter(const std::string& key, cJSON* const& value) = 0;
  // 0 with the value in |answer|; any other result leaves the key out.
  virtual int onGetParameter(const std::string& key, const char* arguments,
                             commons::cjson::JsonWrapper& answer) = 0;
  // Drops an owner-supplied callback.
  virtual void disconnect() {}
};

}  // namespace rtc

namespace config {

class IConfigEngine {
 public:
  enum PARAMETER_TYPE {
    PARAMETER_PLAIN = 0,
    PARAMETER_WITH_EXTERNAL_FILTER = 1,
    PARAMETER_WITH_EXTERNAL_OBSERVER = 2,
    PARAMETER_TRIGGER_WITH_EXTERNAL_OBSERVER = 3,
    PARAMETER_WITH_ORIGINAL_VALUE = 4,
  };

  // A new parameter object registered under |key| (which must outlive it),
  // owned by the caller and freed with release(); null when the key already
  // has a handler or the type or kind is unknown.
  virtual rtc::IRtcParameter* createParameter(const char* key, AnyValue::Type type,
                                              PARAMETER_TYPE kind) = 0;
  // The handler of exactly |key|, or null.
  virtual rtc::IRtcParameter* getParameter(const char* key) = 0;
  // Writes a JSON object text quietly; unknown keys are not kept.
  virtual int setParameters(const char* parameters) = 0;
  virtual ~IConfigEngine() {}
};

}  // namespace config
}  // namespace tavix
