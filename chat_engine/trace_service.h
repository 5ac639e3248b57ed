// The media engine's trace service: the road by which the engine core's log
// lines, and the media engine's own trace, reach the log file and the
// application's log callback.
#pragma once

namespace tavix {
namespace media {

// Receives every trace line that passes the filter, on the trace's writer thread.
class ITraceCallback {
 public:
  // |message| is one line without its newline; |length| is its characters + 1.
  virtual void Print(int level, const char* message, int length) = 0;
  virtual ~ITraceCallback() {}
};

class ITraceService {
 public:
  // Deletes the service.
  virtual void release() = 0;
  // Starts the trace writing to |file| (none when null or empty) with the size
  // limit |maxSize| (negative counts as 0) and the level filter |filter|.
  virtual bool startTrace(const char* file, int maxSize, unsigned int filter) = 0;
  // Starts the trace handing its lines to |callback|.
  virtual bool startTrace(ITraceCallback* callback, unsigned int filter) = 0;
  // Removes the trace's callback and gives the trace back.
  virtual void stopTrace() = 0;
  // Flushes, then writes to another file; 0 or -1.
  virtual int setTraceFile(const char* file, int maxSize) = 0;
  // Null removes it. When this returns, the earlier callback is no longer
  // called and may be freed.
  virtual void setTraceCallback(ITraceCallback* callback) = 0;
  // Bit 15 (0x8000) also turns the system-log sink on, for good.
  virtual void setTraceFilter(unsigned int filter) = 0;
  // |text| is the line's message, never a format.
  virtual void addTrace(int level, int module, int id, const char* text) = 0;
  virtual void flushTrace() = 0;

 protected:
  virtual ~ITraceService() {}
};

// Writes |text| to the system log; text that is not valid UTF-8 is dropped.
void ns_log(const char* text);
void ns_logv(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace media
}  // namespace tavix
