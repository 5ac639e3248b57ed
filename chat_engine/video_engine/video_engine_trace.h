// The engine's trace lines: the calling operation's name is the first "%s".
#pragma once

#include "system_wrappers/interface/trace.h"

#define VE_TRACE(level, format, ...) \
  ::TavixRTC::Trace::Add(level, ::TavixRTC::kTraceVideo, traceId_, format, __func__, ##__VA_ARGS__)
#define VE_NOT_INIT() VE_TRACE(::TavixRTC::kTraceError, "%s: VideoEngine haven't init")
