// The application's log callback: every media-engine trace line goes to the
// extended event handler's onLogEvent, on the trace's writer thread.
#pragma once

#include "chat_engine/trace_service.h"

namespace tavix {
namespace rtc {

class IRtcEngineEventHandlerEx;

// Calls |handler|'s onLogEvent. Defined beside the handler interface, which
// the media engine layer does not see.
void deliverLogEvent(IRtcEngineEventHandlerEx* handler, int level, const char* message,
                     int length);

class LogCallback : public media::ITraceCallback {
 public:
  explicit LogCallback(IRtcEngineEventHandlerEx* h) : handler(h) {}
  void Print(int level, const char* message, int length) override {
    deliverLogEvent(handler, level, message, length);
  }

  IRtcEngineEventHandlerEx* handler;  // not owned
};

// A callback installed in the running trace service; null for a null handler
// or when no service runs.
LogCallback* CreateTraceCallback(IRtcEngineEventHandlerEx* handler);
// Removes the service's callback (when a service runs) and frees |callback|;
// null does nothing.
void DestroyTraceCallback(LogCallback* callback);

}  // namespace rtc
}  // namespace tavix
