// Condition variable that sleeps on a CriticalSectionWrapper.
#pragma once

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

class ConditionVariableWrapper {
 public:
  static ConditionVariableWrapper* CreateConditionVariable();

  virtual ~ConditionVariableWrapper() {}
  // The lock must be held exactly once by the caller; it is released while asleep.
  virtual void SleepCS(CriticalSectionWrapper& lock) = 0;
  // False when max_time_ms passed (0xFFFFFFFF waits without limit).
  virtual bool SleepCS(CriticalSectionWrapper& lock, unsigned long max_time_ms) = 0;
  virtual void Wake() = 0;
  virtual void WakeAll() = 0;
};

}  // namespace TavixRTC
