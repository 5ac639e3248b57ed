// The media engine's exported C entry points. The engine core never links
// against them: its loader looks them up by name in the running process.
#pragma once

#include "chat_engine/trace_service.h"

namespace tavix {
namespace rtc {
class CallContext;
class MediaEngine;
}  // namespace rtc
}  // namespace tavix

extern "C" {

// A new trace service with no external callback and the system-log sink off.
tavix::media::ITraceService* createTraceService();

// The media-engine bridge of |call|, freed by the caller through its
// deleting destructor. It reaches the call through the call's packet sender
// (CallContext::mediaPacketSender) and is the call's receive filter.
tavix::rtc::MediaEngine* createMediaEngine(tavix::rtc::CallContext& call);

}  // extern "C"
