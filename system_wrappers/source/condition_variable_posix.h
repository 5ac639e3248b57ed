/*
 * Declares the pthread-backed condition variable, whose private constructor leaves Create as the
 * way to obtain one; the caller owns the heap object it returns.
 */
#pragma once

#include <pthread.h>

#include "system_wrappers/interface/condition_variable_wrapper.h"

namespace TavixRTC {

class ConditionVariablePosix : public ConditionVariableWrapper {
 public:
  static ConditionVariableWrapper* Create();
  ~ConditionVariablePosix() override;
  void SleepCS(CriticalSectionWrapper& lock) override;
  bool SleepCS(CriticalSectionWrapper& lock, unsigned long max_time_ms) override;
  void Wake() override;
  void WakeAll() override;

 private:
  ConditionVariablePosix();
  pthread_cond_t cond_;
};

}  // namespace TavixRTC
