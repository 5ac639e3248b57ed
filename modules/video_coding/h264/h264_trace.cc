#include "modules/video_coding/h264/h264_trace.h"

#include <cstdarg>
#include <cstdio>

#include "system_wrappers/interface/trace.h"

void H264Trace(H264TraceLevel level, const char* format, ...) {
  char line[256];
  int used = snprintf(line, sizeof(line), "Fail to parse: ");
  va_list args;
  va_start(args, format);
  vsnprintf(line + used, sizeof(line) - used, format, args);
  va_end(args);
  TavixRTC::Trace::Add(static_cast<TavixRTC::TraceLevel>(level), TavixRTC::kTraceVideo, 0, "%s",
                       line);
}
