/*
 * Declares a tracing service that faces both ways: callers configure it as an ITraceService, and
 * the TavixRTC trace can hand it lines as a TraceCallback.
 */
#pragma once

#include <atomic>

#include "chat_engine/trace_service.h"
#include "system_wrappers/interface/trace.h"

namespace tavix {
namespace media {

class TraceServiceImpl : public ITraceService, public TavixRTC::TraceCallback {
 public:
  TraceServiceImpl();

  void release() override;
  bool startTrace(const char* file, int maxSize, unsigned int filter) override;
  bool startTrace(ITraceCallback* callback, unsigned int filter) override;
  void stopTrace() override;
  int setTraceFile(const char* file, int maxSize) override;
  void setTraceCallback(ITraceCallback* callback) override;
  void setTraceFilter(unsigned int filter) override;
  void addTrace(int level, int module, int id, const char* text) override;
  void flushTrace() override;

  // Every line that passes the trace's filter.
  void Print(TavixRTC::TraceLevel level, const char* message, int length) override;

  bool systemLogOn() const { return systemLogOn_; }

 protected:
  // Protected, so code outside the class cannot delete the object through this type or create it
  // on the stack.
  ~TraceServiceImpl() override;

 private:
  // Takes this service's reference to the trace once.
  void holdTrace();
  int openFile(const char* file, int maxSize);

  // Atomic, so one thread may swap the pointer while another loads it; that covers the pointer
  // alone, not the lifetime of the callback it points to.
  std::atomic<ITraceCallback*> callback_{nullptr};
  std::atomic<bool> systemLogOn_{false};
  bool traceHeld_ = false;
};

}  // namespace media
}  // namespace tavix
