#include "sdk/commons/log_service_bridge.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "chat_engine/loader/chat_engine_lib.h"
#include "sdk/commons/log.h"

// Every call goes through the media engine's entry-point table. The table is
// filled on the first StartLogService by looking the media engine's exported C
// entry points up by name in the running process, so the engine core does not
// link against the media engine: without its entry points no service runs, and
// lines are dropped.

namespace tavix {
namespace rtc {

namespace {

// A line may be logged on any thread while another stops the service. Each
// call into the service is counted for its whole length, and a stop first
// closes the road, then waits until no call is inside the service before it
// frees it. Calls that find the road closed act as if no service ran. (Both
// counters are sequentially consistent: a caller either sees the road closed
// or is seen by the stopper's wait.)
std::atomic<int> g_calls{0};
std::atomic<bool> g_closed{false};
// Starts and stops one at a time.
std::mutex g_start_stop;

// Runs |use| with the running service, if any, held for the whole call; the
// result of |use|, or |none| when no service runs or it is being stopped.
template <typename R, typename F>
R with_service(R none, F use) {
  g_calls.fetch_add(1);
  R result = none;
  if (!g_closed.load()) {
    if (media::ITraceService* service = chatEngineLib.traceService()) result = use(service);
  }
  g_calls.fetch_sub(1);
  return result;
}

}  // namespace

bool LogToExternal(int level, int module, int id, const char* text) {
  return with_service(false, [&](media::ITraceService* service) {
    service->addTrace(level, module, id, text);
    return true;
  });
}

int StartLogService(const char* path, int maxSize) {
  std::lock_guard<std::mutex> lock(g_start_stop);
  const unsigned int filter = commons::log_config::enabled_filters.load();
  return chatEngineLib.startTraceService(path, maxSize, filter) ? 1 : 0;
}

int StartLogService(media::ITraceCallback* callback) {
  std::lock_guard<std::mutex> lock(g_start_stop);
  const unsigned int filter = commons::log_config::enabled_filters.load();
  return chatEngineLib.startTraceService(callback, filter) ? 1 : 0;
}

void StopLogService() {
  std::lock_guard<std::mutex> lock(g_start_stop);
  g_closed.store(true);
  // The calls still inside the service are one line each: wait them out.
  while (g_calls.load() != 0) std::this_thread::yield();
  chatEngineLib.stopTraceService();
  g_closed.store(false);
}

int SetLogFileToExternal(const char* path, int maxSize) {
  return with_service(maxSize,
                      [&](media::ITraceService* service) { return service->setTraceFile(path, maxSize); });
}

unsigned int SetLogFilterToExternal(unsigned int filter) {
  with_service(0, [&](media::ITraceService* service) {
    service->setTraceFilter(filter);
    return 0;
  });
  return filter;
}

void FlushLogFile() {
  with_service(0, [](media::ITraceService* service) {
    service->flushTrace();
    return 0;
  });
}

}  // namespace rtc
}  // namespace tavix
