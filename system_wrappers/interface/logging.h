// Stream logging into the trace: a LogMessage collects a line with operator<<
// and, when destroyed, adds it to the trace at the level of its severity.
//
//   LOG(LS_WARNING) << "late frame " << ts;      // begins with "(file.cc:12): "
//   LOG_NOFILE(LS_ERROR) << "no device";
#pragma once

#include <sstream>

namespace TavixRTC {

// 0 to 2 are never written to the trace; 3, 4 and 5 become information,
// warning and error lines.
enum LoggingSeverity : int {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_NOTICE = 3,
  LS_WARNING = 4,
  LS_ERROR = 5,
};

class LogMessage {
 public:
  // A non-null |file| starts the line with "(" + its base name + ":" + line + "): ".
  LogMessage(const char* file, int line, LoggingSeverity severity);
  ~LogMessage();

  // Whether the trace filter lets the severity's level through; test it before
  // building a line so that a filtered line costs no formatting.
  static bool Loggable(LoggingSeverity severity);

  std::ostream& stream() { return print_stream_; }

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

 private:
  std::ostringstream print_stream_;
  LoggingSeverity severity_;
};

// Swallows the stream of a line that is not logged.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

// Formatted output to standard error; the result of vfprintf.
int PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));
int VPrintError(const char* format, va_list args);

}  // namespace TavixRTC

// The video decoder library's note around each decoder registration.
extern "C" void PrintRTCLog(const char* word);

#define LOG_SEVERITY_PRECONDITION(sev) \
  !(TavixRTC::LogMessage::Loggable(sev)) ? (void)0 : TavixRTC::LogMessageVoidify() &

#define LOG(sev)                                        \
  LOG_SEVERITY_PRECONDITION(TavixRTC::sev)              \
  TavixRTC::LogMessage(__FILE__, __LINE__, TavixRTC::sev).stream()

#define LOG_NOFILE(sev)                                 \
  LOG_SEVERITY_PRECONDITION(TavixRTC::sev)              \
  TavixRTC::LogMessage(nullptr, 0, TavixRTC::sev).stream()
