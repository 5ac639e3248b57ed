#include "sdk/commons/log_service_bridge.h"

// No trace service is reachable yet: every call reports that none runs.

namespace tavix {
namespace rtc {

bool LogToExternal(int, int, int, const char*) { return false; }

int StartLogService(const char*, int) { return 0; }

void StopLogService() {}

int SetLogFileToExternal(const char*, int) { return 0; }

void SetLogFilterToExternal(unsigned int) {}

void FlushLogFile() {}

}  // namespace rtc
}  // namespace tavix
