// The engine's parameter interface (queryInterface id 3): typed setters and
// getters turned into the JSON texts of the engine's setParameters and
// getParameters. It holds nothing but the engine, which it must not outlive.
#pragma once

#include "sdk/commons/json_wrapper.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/api/rtc_engine_parameter.h"

namespace tavix {
namespace rtc {

class RtcEngineParameterImpl : public IRtcEngineParameter {
 public:
  using JsonWrapper = commons::cjson::JsonWrapper;

  explicit RtcEngineParameterImpl(IRtcEngineEx& engine) : engine_(engine) {}
  ~RtcEngineParameterImpl() override = default;

  void release() override { delete this; }
  int setBool(const char* key, bool value) override;
  int setInt(const char* key, int value) override;
  int setUInt(const char* key, unsigned int value) override;
  int setNumber(const char* key, double value) override;
  int setString(const char* key, const char* value) override;
  // The value text is parsed alone, as exactly one JSON value, and only then
  // made the value of |key|: a text cannot smuggle in keys of its own.
  int setObject(const char* key, const char* value) override;
  int getBool(const char* key, bool& value) override { return getBool(key, nullptr, value); }
  int getInt(const char* key, int& value) override { return getInt(key, nullptr, value); }
  int getUInt(const char* key, unsigned int& value) override { return getUInt(key, nullptr, value); }
  int getNumber(const char* key, double& value) override { return getNumber(key, nullptr, value); }
  int getString(const char* key, util::AutoPtr<util::IString>& value) override {
    return getString(key, nullptr, value);
  }
  int getObject(const char* key, util::AutoPtr<util::IString>& value) override {
    return getObject(key, nullptr, value);
  }
  int getArray(const char* key, util::AutoPtr<util::IString>& value) override {
    return getArray(key, nullptr, value);
  }
  int setParameters(const char* parameters) override;
  int setProfile(const char* profile, bool merge) override;
  int convertPath(const char* path, util::AutoPtr<util::IString>& value) override;

  int setParameters(const JsonWrapper& object);
  int setArray(const char* key, const JsonWrapper& array);
  // Reads "key" or "key:arguments" and leaves the key's value in |answer|;
  // -1 when the answer lacks the key.
  int getParameter(const char* key, const char* arguments, JsonWrapper& answer);

  int getBool(const char* key, const char* arguments, bool& value);
  int getInt(const char* key, const char* arguments, int& value);
  int getUInt(const char* key, const char* arguments, unsigned int& value);
  int getNumber(const char* key, const char* arguments, double& value);
  int getString(const char* key, const char* arguments, util::AutoPtr<util::IString>& value);
  int getObject(const char* key, const char* arguments, util::AutoPtr<util::IString>& value);
  int getArray(const char* key, const char* arguments, util::AutoPtr<util::IString>& value);

 private:
  int sendObject(const JsonWrapper& object);

  IRtcEngineEx& engine_;
};

}  // namespace rtc
}  // namespace tavix
