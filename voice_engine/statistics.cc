/*
 * Keeps one engine's initialised flag and last error code behind a single lock, so that several
 * threads can read and set them. The setters with a level also trace the error under the engine's
 * id, and they do so while holding the lock.
 */
#include "voice_engine/statistics.h"

namespace TavixRTC {

namespace {
// The trace id of an engine's lines: the instance id in the high half, the
// engine-wide channel -1 in the low half.
int EngineTraceId(uint32_t instance_id) { return static_cast<int>((instance_id << 16) + 0xFFFF); }

bool Traced(TraceLevel level) { return static_cast<int>(level) <= kTraceDebug; }
}  // namespace

Statistics::Statistics(uint32_t instance_id)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()), instance_id_(instance_id) {}

int32_t Statistics::SetInitialized() {
  CriticalSectionScoped cs(lock_.get());
  initialized_ = true;
  return 0;
}

int32_t Statistics::SetUnInitialized() {
  CriticalSectionScoped cs(lock_.get());
  initialized_ = false;
  return 0;
}

bool Statistics::Initialized() const {
  CriticalSectionScoped cs(lock_.get());
  return initialized_;
}

// Const, like its overloads, so that const holders can report errors; last_error_ is mutable for
// this. Each call overwrites the code before it.
int32_t Statistics::SetLastError(int32_t error) const {
  CriticalSectionScoped cs(lock_.get());
  last_error_ = error;
  return 0;
}

int32_t Statistics::SetLastError(int32_t error, TraceLevel level) const {
  CriticalSectionScoped cs(lock_.get());
  last_error_ = error;
  if (Traced(level)) {
    Trace::Add(level, kTraceVoice, EngineTraceId(instance_id_), "error code is set to %d", error);
  }
  return 0;
}

int32_t Statistics::SetLastError(int32_t error, TraceLevel level, const char* message) const {
  CriticalSectionScoped cs(lock_.get());
  last_error_ = error;
  if (Traced(level)) {
    // A null message is traced as empty text, since %s needs a valid string.
    Trace::Add(level, kTraceVoice, EngineTraceId(instance_id_), "%s (error=%d)",
               message ? message : "", error);
  }
  return 0;
}

// Reading does not clear the code: it stays until the next SetLastError().
int32_t Statistics::LastError() const {
  CriticalSectionScoped cs(lock_.get());
  Trace::Add(kTraceStateInfo, kTraceVoice, EngineTraceId(instance_id_), "LastError() => %d",
             last_error_);
  return last_error_;
}

}  // namespace TavixRTC
