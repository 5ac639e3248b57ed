// Typed access to the engine's parameters (interface id 3 of queryInterface):
// each setter turns into the JSON object text of the engine's setParameters,
// each getter into a one-key read of getParameters.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "sdk/rtc/engine/api/rtc_string.h"

namespace tavix {
namespace rtc {

class IRtcEngine;

// Results: 0 success, negative error. A setter's 0 only means the write was
// queued; the engine reports each key later through onApiCallExecuted.
class IRtcEngineParameter {
 public:
  virtual void release() = 0;
  virtual int setBool(const char* key, bool value) = 0;
  virtual int setInt(const char* key, int value) = 0;
  virtual int setUInt(const char* key, unsigned int value) = 0;
  virtual int setNumber(const char* key, double value) = 0;
  virtual int setString(const char* key, const char* value) = 0;
  // |value| is JSON text; it becomes the value of |key| as it stands.
  virtual int setObject(const char* key, const char* value) = 0;
  virtual int getBool(const char* key, bool& value) = 0;
  virtual int getInt(const char* key, int& value) = 0;
  virtual int getUInt(const char* key, unsigned int& value) = 0;
  virtual int getNumber(const char* key, double& value) = 0;
  virtual int getString(const char* key, util::AutoPtr<util::IString>& value) = 0;
  virtual int getObject(const char* key, util::AutoPtr<util::IString>& value) = 0;
  virtual int getArray(const char* key, util::AutoPtr<util::IString>& value) = 0;
  virtual int setParameters(const char* parameters) = 0;
  virtual int setProfile(const char* profile, bool merge) = 0;
  // Backslashes become forward slashes.
  virtual int convertPath(const char* path, util::AutoPtr<util::IString>& value) = 0;

 protected:
  virtual ~IRtcEngineParameter() {}
};

// Holds the parameter interface of an engine (null when the engine gave
// none, as before it is started) and releases it. Defined inline (at the end
// of rtc_engine.h, where the engine's interface is complete), so an
// application needs nothing of the module but its entry points.
class AParameter {
 public:
  inline explicit AParameter(IRtcEngine& engine);
  inline explicit AParameter(IRtcEngine* engine);
  ~AParameter() {
    if (parameter_ != nullptr) parameter_->release();
  }
  AParameter(const AParameter&) = delete;
  AParameter& operator=(const AParameter&) = delete;

  IRtcEngineParameter* get() const { return parameter_; }
  IRtcEngineParameter* operator->() const { return parameter_; }
  explicit operator bool() const { return parameter_ != nullptr; }

 private:
  inline void initialize(IRtcEngine* engine);
  IRtcEngineParameter* parameter_ = nullptr;
};

// printf-style setters over an engine's parameter interface. A formatted
// text is limited to 510 characters; a longer one is refused with -2 and
// nothing is sent, so no cut JSON ever reaches the engine.
class RtcEngineParameters {
 public:
  explicit RtcEngineParameters(IRtcEngine& engine) : parameter_(engine) {}
  explicit RtcEngineParameters(IRtcEngine* engine) : parameter_(engine) {}

  int setParameters(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    const int r = sendFormatted(false, nullptr, format, args);
    va_end(args);
    return r;
  }
  int setObject(const char* key, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    const int r = sendFormatted(true, key, format, args);
    va_end(args);
    return r;
  }

  static constexpr int kMaxFormattedLength = 510;

 private:
  // Formats into a buffer of kMaxFormattedLength + 1 bytes and hands the
  // text to setObject(|key|, text) or setParameters; -2 when the text does
  // not fit (or cannot be formatted), so nothing cut is ever sent.
  int sendFormatted(bool object, const char* key, const char* format, va_list args)
      __attribute__((format(printf, 4, 0))) {
    if (!parameter_) return -7;
    if (format == nullptr) return -2;
    char buffer[kMaxFormattedLength + 1];
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    if (n < 0 || n > kMaxFormattedLength) return -2;
    return object ? parameter_->setObject(key, buffer) : parameter_->setParameters(buffer);
  }

  AParameter parameter_;
};

}  // namespace rtc
}  // namespace tavix

// The holders' bodies need the engine's interface.
#include "sdk/rtc/engine/api/rtc_engine.h"
