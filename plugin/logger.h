// The plug-in's console logger: one per process, usable from any thread.
// Lines go to the console of one target instance; information lines only
// while that target's information flag is set.
#pragma once

#include <cstdarg>

#include "platform/ppapi/c/ppapi.h"

namespace pp {
class Instance;
}

namespace quenlow {

class Logger {
 public:
  // Registers |instance| as a live instance with its flag and makes it the
  // target.
  static void Initialize(pp::Instance* instance, bool loggingInfo);
  // Forgets |instance|. When it was the target, the newest other live
  // instance becomes the target with its own flag (none: no output).
  static void Destroy(pp::Instance* instance);
  static bool GetLoggingInfo();

  static void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Info(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // Longest line in bytes; longer ones are cut.
  static constexpr int kMaxLine = 1023;

 private:
  static void DoLog(PP_LogLevel level, const char* format, va_list arguments);
};

}  // namespace quenlow
