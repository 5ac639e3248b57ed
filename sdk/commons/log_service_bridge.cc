#include "sdk/commons/log_service_bridge.h"

#include "chat_engine/loader/chat_engine_lib.h"
#include "sdk/commons/log.h"

// Every call goes through the media engine's entry-point table. The table is
// filled on the first StartLogService by looking the media engine's exported C
// entry points up by name in the running process, so the engine core does not
// link against the media engine: without its entry points no service runs, and
// lines are dropped.

namespace tavix {
namespace rtc {

bool LogToExternal(int level, int module, int id, const char* text) {
  media::ITraceService* service = chatEngineLib.traceService();
  if (service == nullptr) return false;
  service->addTrace(level, module, id, text);
  return true;
}

int StartLogService(const char* path, int maxSize) {
  const unsigned int filter = commons::log_config::enabled_filters.load();
  return chatEngineLib.startTraceService(path, maxSize, filter) ? 1 : 0;
}

int StartLogService(media::ITraceCallback* callback) {
  const unsigned int filter = commons::log_config::enabled_filters.load();
  return chatEngineLib.startTraceService(callback, filter) ? 1 : 0;
}

void StopLogService() { chatEngineLib.stopTraceService(); }

int SetLogFileToExternal(const char* path, int maxSize) {
  media::ITraceService* service = chatEngineLib.traceService();
  return service != nullptr ? service->setTraceFile(path, maxSize) : maxSize;
}

unsigned int SetLogFilterToExternal(unsigned int filter) {
  if (media::ITraceService* service = chatEngineLib.traceService()) {
    service->setTraceFilter(filter);
  }
  return filter;
}

void FlushLogFile() {
  if (media::ITraceService* service = chatEngineLib.traceService()) service->flushTrace();
}

}  // namespace rtc
}  // namespace tavix
