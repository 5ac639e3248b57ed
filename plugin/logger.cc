/*
 * Formats printf-style lines into a fixed stack buffer and sends them to one instance's console.
 * Error, Warning and Info all end in DoLog. Initialize and Destroy keep the live list, target and
 * flag in step under the lock that DoLog holds while it delivers.
 */
#include "plugin/logger.h"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ppapi/instance.h"
#include "platform/ppapi/var.h"

namespace quenlow {
namespace {

struct LoggerState {
  std::mutex lock;
  pp::Instance* target = nullptr;
  bool info = false;
  // Live instances with their flags, oldest first.
  std::vector<std::pair<pp::Instance*, bool>> live;
};

LoggerState& State() {
  static LoggerState state;
  return state;
}

// A cut line must stay UTF-8, or the console would get no text at all.
size_t CutToCharacter(const char* text, size_t length) {
  // Walks back over continuation bytes to just past the last lead byte. If 1023 bytes end in E2
  // 82, start stops at 1022; E2 needs 3 bytes but has 2, so 1021 is returned and the partial
  // character goes.
  size_t start = length;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return length;
  unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length - (start - 1) < need ? start - 1 : length;
}

}  // namespace

void Logger::Initialize(pp::Instance* instance, bool loggingInfo) {
  LoggerState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // A repeated call replaces the old entry, so the instance becomes the newest and carries its new
  // flag.
  for (auto it = s.live.begin(); it != s.live.end(); ++it) {
    if (it->first == instance) {
      s.live.erase(it);
      break;
    }
  }
  s.live.emplace_back(instance, loggingInfo);
  s.target = instance;
  s.info = loggingInfo;
}

void Logger::Destroy(pp::Instance* instance) {
  LoggerState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  for (auto it = s.live.begin(); it != s.live.end(); ++it) {
    if (it->first == instance) {
      s.live.erase(it);
      break;
    }
  }
  if (s.target != instance) return;
  if (s.live.empty()) {
    s.target = nullptr;
    s.info = false;
  } else {
    s.target = s.live.back().first;
    s.info = s.live.back().second;
  }
}

bool Logger::GetLoggingInfo() {
  LoggerState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.info;
}

void Logger::Error(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  DoLog(PP_LOGLEVEL_ERROR, format, arguments);
  va_end(arguments);
}

void Logger::Warning(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  DoLog(PP_LOGLEVEL_WARNING, format, arguments);
  va_end(arguments);
}

void Logger::Info(const char* format, ...) {
  // GetLoggingInfo releases the lock before DoLog takes it; the mutex is not recursive, so holding
  // it across both would deadlock.
  if (!GetLoggingInfo()) return;
  va_list arguments;
  va_start(arguments, format);
  DoLog(PP_LOGLEVEL_LOG, format, arguments);
  va_end(arguments);
}

void Logger::DoLog(PP_LogLevel level, const char* format, va_list arguments) {
  char buffer[kMaxLine + 1] = {};
  int n = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  if (n < 0) return;
  // vsnprintf returns the untruncated length, so n can exceed the buffer: 1023 fits whole, 1024 is
  // cut.
  size_t length =
      static_cast<size_t>(n) > kMaxLine ? CutToCharacter(buffer, kMaxLine) : static_cast<size_t>(n);
  std::string text(buffer, length);
  LoggerState& s = State();
  // Held through LogToConsole so that Destroy cannot return while its instance is still being
  // written to.
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.target != nullptr) s.target->LogToConsole(level, pp::Var(text));
}

}  // namespace quenlow
