/*
 * Implements the condition variable wrapper on a pthread condition. Both SleepCS overloads release
 * the critical section while they wait and hold it again on return, so the caller must have
 * entered it, and only once. Wake-ups can be spurious, so callers should test their own state in a
 * loop.
 */
#include "system_wrappers/source/condition_variable_posix.h"

#include <errno.h>

#include "system_wrappers/source/critical_section_posix.h"
#include "system_wrappers/source/monotonic_time.h"

namespace TavixRTC {

ConditionVariableWrapper* ConditionVariableWrapper::CreateConditionVariable() {
  return ConditionVariablePosix::Create();
}

ConditionVariableWrapper* ConditionVariablePosix::Create() { return new ConditionVariablePosix(); }

ConditionVariablePosix::ConditionVariablePosix() { InitMonotonicCondition(&cond_); }

ConditionVariablePosix::~ConditionVariablePosix() { pthread_cond_destroy(&cond_); }

void ConditionVariablePosix::SleepCS(CriticalSectionWrapper& lock) {
  // The cast is unchecked: the lock has to be a CriticalSectionPosix.
  CriticalSectionPosix& cs = static_cast<CriticalSectionPosix&>(lock);
  pthread_cond_wait(&cond_, &cs.mutex_);
}

bool ConditionVariablePosix::SleepCS(CriticalSectionWrapper& lock, unsigned long max_time_ms) {
  CriticalSectionPosix& cs = static_cast<CriticalSectionPosix&>(lock);
  // This one value means no time limit.
  if (max_time_ms == 0xFFFFFFFF) {
    pthread_cond_wait(&cond_, &cs.mutex_);
    return true;
  }
  timespec deadline = AddMilliseconds(MonotonicNow(), max_time_ms);
  // Anything but a timeout returns true, so true does not prove that Wake was called.
  return pthread_cond_timedwait(&cond_, &cs.mutex_, &deadline) != ETIMEDOUT;
}

void ConditionVariablePosix::Wake() { pthread_cond_signal(&cond_); }

void ConditionVariablePosix::WakeAll() { pthread_cond_broadcast(&cond_); }

}  // namespace TavixRTC
