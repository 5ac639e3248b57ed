#include "chat_engine/loader/log_callback.h"

#include "chat_engine/loader/chat_engine_lib.h"

namespace tavix {
namespace rtc {

LogCallback* CreateTraceCallback(IRtcEngineEventHandlerEx* handler) {
  if (handler == nullptr) return nullptr;
  media::ITraceService* service = chatEngineLib.traceService();
  if (service == nullptr) return nullptr;
  LogCallback* callback = new LogCallback(handler);
  service->setTraceCallback(callback);
  return callback;
}

void DestroyTraceCallback(LogCallback* callback) {
  if (callback == nullptr) return;
  if (media::ITraceService* service = chatEngineLib.traceService()) {
    // Returns only once the writer no longer calls the old callback.
    service->setTraceCallback(nullptr);
  }
  delete callback;
}

}  // namespace rtc
}  // namespace tavix
