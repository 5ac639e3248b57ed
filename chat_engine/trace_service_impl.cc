#include "chat_engine/trace_service_impl.h"

#include "chat_engine/entry_points.h"

namespace tavix {
namespace media {

namespace {
// The filter bit that turns the system-log sink on.
constexpr unsigned int kSystemLogBit = 0x8000;
}  // namespace

TraceServiceImpl::TraceServiceImpl() {}

TraceServiceImpl::~TraceServiceImpl() {
  if (traceHeld_) stopTrace();
}

void TraceServiceImpl::release() { delete this; }

void TraceServiceImpl::holdTrace() {
  if (traceHeld_) return;
  TavixRTC::Trace::CreateTrace();
  traceHeld_ = true;
}

int TraceServiceImpl::openFile(const char* file, int maxSize) {
  if (file == nullptr || *file == '\0') return 0;
  // Size mode: one file, moved to its backup when it has reached the limit.
  return TavixRTC::Trace::SetTraceFile(file, 1, maxSize < 0 ? 0 : maxSize);
}

bool TraceServiceImpl::startTrace(const char* file, int maxSize, unsigned int filter) {
  callback_.store(nullptr);
  holdTrace();
  setTraceFilter(filter);
  openFile(file, maxSize);
  TavixRTC::Trace::SetTraceCallback(this);
  return true;
}

bool TraceServiceImpl::startTrace(ITraceCallback* callback, unsigned int filter) {
  callback_.store(callback);
  holdTrace();
  setTraceFilter(filter);
  TavixRTC::Trace::SetTraceCallback(this);
  return true;
}

void TraceServiceImpl::stopTrace() {
  if (!traceHeld_) return;
  TavixRTC::Trace::SetTraceCallback(nullptr);
  TavixRTC::Trace::ReturnTrace();
  traceHeld_ = false;
}

int TraceServiceImpl::setTraceFile(const char* file, int maxSize) {
  flushTrace();
  return openFile(file, maxSize);
}

void TraceServiceImpl::setTraceCallback(ITraceCallback* callback) {
  callback_.store(callback);
  // Installing takes the trace's interface lock, which the writer holds for a
  // whole batch: once this returns no Print of the earlier callback runs.
  TavixRTC::Trace::SetTraceCallback(this);
}

void TraceServiceImpl::setTraceFilter(unsigned int filter) {
  TavixRTC::Trace::level_filter_ = static_cast<int>(filter);
  if (filter & kSystemLogBit) systemLogOn_ = true;
}

void TraceServiceImpl::addTrace(int level, int module, int id, const char* text) {
  TavixRTC::Trace::Add(static_cast<TavixRTC::TraceLevel>(level),
                       static_cast<TavixRTC::TraceModule>(module), id, "%s", text ? text : "");
}

void TraceServiceImpl::flushTrace() { TavixRTC::Trace::Flush(); }

void TraceServiceImpl::Print(TavixRTC::TraceLevel level, const char* message, int length) {
  if (ITraceCallback* callback = callback_.load()) {
    callback->Print(level, message, length);
  } else if (systemLogOn_) {
    ns_log(message);
  }
}

}  // namespace media
}  // namespace tavix

extern "C" tavix::media::ITraceService* createTraceService() {
  return new tavix::media::TraceServiceImpl();
}
