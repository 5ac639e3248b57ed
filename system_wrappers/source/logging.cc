/*
 * Turns stream-style log statements into trace entries. A LogMessage gathers its text in a stream
 * while it lives, and its destructor hands the finished line to Trace::Add at the level matched to
 * its severity. PrintError and VPrintError write straight to stderr and bypass the trace, while
 * PrintRTCLog lets C code add a trace line directly.
 */
#include "system_wrappers/interface/logging.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

TraceLevel SeverityToLevel(LoggingSeverity severity) {
  switch (severity) {
    case LS_SENSITIVE:
    case LS_VERBOSE:
      return kTraceInfo;
    case LS_INFO:
      return kTraceTerseInfo;
    case LS_NOTICE:
      return kTraceStateInfo;
    case LS_WARNING:
      return kTraceWarning;
    case LS_ERROR:
      return kTraceError;
  }
  return kTraceNone;
}

// Returns a pointer into path, so nothing is allocated: "a/b\c.cc" gives "c.cc", a path without
// separators comes back whole, and one ending in a separator gives an empty string.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace

LogMessage::LogMessage(const char* file, int line, LoggingSeverity severity)
    : severity_(severity) {
  if (file != nullptr) print_stream_ << "(" << BaseName(file) << ":" << line << "): ";
}

LogMessage::~LogMessage() {
  // Severities outside LS_NOTICE to LS_ERROR are dropped here, whatever Loggable answered for
  // them.
  if (severity_ < LS_NOTICE || severity_ > LS_ERROR) return;
  const std::string text = print_stream_.str();
  // The text is data, never a format.
  Trace::Add(SeverityToLevel(severity_), kTraceUndefined, 0, "%s", text.c_str());
}

bool LogMessage::Loggable(LoggingSeverity severity) {
  return (SeverityToLevel(severity) & Trace::level_filter_) != 0;
}

int PrintError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = VPrintError(format, args);
  va_end(args);
  return result;
}

int VPrintError(const char* format, va_list args) { return vfprintf(stderr, format, args); }

}  // namespace TavixRTC

extern "C" void PrintRTCLog(const char* word) {
  TavixRTC::Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVideo, 0,
                       "AVDecoder %s register decoder.", word);
}
