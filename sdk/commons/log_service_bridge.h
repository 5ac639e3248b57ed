// The engine core's road into the media engine's trace service.
//
// The engine core keeps no log file of its own: its lines go to the media
// engine's trace service, which stamps them and writes them to the common log
// file. Every call the engine core makes into that service goes through the
// functions below and nothing else, so wiring the service up touches only
// log_service_bridge.cc.
//
// Until the media engine's trace service is reachable, the implementation
// behaves as if no service runs: StartLogService fails with 0, lines are
// dropped and LogToExternal answers false, the rest do nothing.
//
// All functions may be called from any thread, also while another thread
// starts or stops the service: a stop waits for the calls inside the service
// to return before it frees the service, and calls made while it stops act as
// if no service ran.
#pragma once

namespace tavix {
namespace media {
class ITraceCallback;
}  // namespace media
namespace rtc {

// Hands one line to the running trace service, which adds it to the media
// engine's trace at |level| (the line's filter bits) under |module| and |id|.
// Returns true when a service took the line; false, doing nothing, when no
// trace service runs.
bool LogToExternal(int level, int module, int id, const char* text);

// Starts the trace service once per process, writing to |path| (no file when
// the path is null or empty) with the size limit |maxSize| (a negative size
// counts as 0) and with the engine core's enabled log filter bits as the
// trace's level filter. A second call while a service runs returns 1 and
// changes nothing. Returns 0 when the media engine's entry points cannot be
// loaded or no service can be created, otherwise the service's start result (1).
int StartLogService(const char* path, int maxSize);
// The same, handing every line to |callback| instead of writing a file.
int StartLogService(media::ITraceCallback* callback);

// Stops the running trace service (its callback is removed and the trace given
// back), releases it and forgets it; nothing when none runs.
void StopLogService();

// Points the running trace service at another file with that size limit (a
// negative size counts as 0). Returns the service's result; |maxSize|
// unchanged when none runs.
int SetLogFileToExternal(const char* path, int maxSize);

// Makes |filter| the running trace service's level filter (nothing more when
// none runs) and returns it.
unsigned int SetLogFilterToExternal(unsigned int filter);

// Makes the running trace service write out its queued lines; nothing when
// none runs.
void FlushLogFile();

}  // namespace rtc
}  // namespace tavix
