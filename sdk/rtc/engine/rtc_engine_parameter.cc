// The application-side holders of the parameter interface, and the media
// engine's log lines on their way to the extended handler.
#include "sdk/rtc/engine/api/rtc_engine_parameter.h"

#include <cstdarg>
#include <cstdio>

#include "sdk/rtc/engine/api/rtc_engine.h"

namespace tavix {
namespace rtc {

AParameter::AParameter(IRtcEngine& engine) { initialize(&engine); }

AParameter::AParameter(IRtcEngine* engine) { initialize(engine); }

AParameter::~AParameter() {
  if (parameter_ != nullptr) parameter_->release();
}

void AParameter::initialize(IRtcEngine* engine) {
  if (engine == nullptr) return;
  void* inter = nullptr;
  if (engine->queryInterface(RTC_IID_RTC_ENGINE_PARAMETER, &inter) == 0 && inter != nullptr) {
    if (parameter_ != nullptr) parameter_->release();
    parameter_ = static_cast<IRtcEngineParameter*>(inter);
  }
}

namespace {

// Formats into a buffer of kMaxFormattedLength + 1 bytes; false when the text
// does not fit (or cannot be formatted), so nothing cut is ever sent.
bool formatLimited(char (&buffer)[RtcEngineParameters::kMaxFormattedLength + 1], const char* format,
                   va_list args) {
  if (format == nullptr) return false;
  int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  return n >= 0 && n <= RtcEngineParameters::kMaxFormattedLength;
}

}  // namespace

int RtcEngineParameters::setParameters(const char* format, ...) {
  if (!parameter_) return -7;
  char buffer[kMaxFormattedLength + 1];
  va_list args;
  va_start(args, format);
  bool ok = formatLimited(buffer, format, args);
  va_end(args);
  if (!ok) return -2;
  return parameter_->setParameters(buffer);
}

int RtcEngineParameters::setObject(const char* key, const char* format, ...) {
  if (!parameter_) return -7;
  char buffer[kMaxFormattedLength + 1];
  va_list args;
  va_start(args, format);
  bool ok = formatLimited(buffer, format, args);
  va_end(args);
  if (!ok) return -2;
  return parameter_->setObject(key, buffer);
}

// The media engine's trace callback (LogCallback) hands each line here.
void deliverLogEvent(IRtcEngineEventHandlerEx* handler, int level, const char* message,
                     int length) {
  if (handler != nullptr) handler->onLogEvent(level, message, length);
}

}  // namespace rtc
}  // namespace tavix
