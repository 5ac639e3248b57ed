// The media engine's exported C entry points. The engine core never links
// against them: its loader looks them up by name in the running process.
#pragma once

#include "chat_engine/trace_service.h"

extern "C" {

// A new trace service with no external callback and the system-log sink off.
tavix::media::ITraceService* createTraceService();

}  // extern "C"
