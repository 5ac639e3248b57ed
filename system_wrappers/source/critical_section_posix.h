/*
 * Declares the critical section that wraps a pthread mutex.
 */
#pragma once

#include <pthread.h>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

class CriticalSectionPosix : public CriticalSectionWrapper {
 public:
  CriticalSectionPosix();
  ~CriticalSectionPosix() override;
  void Enter() override;
  void Leave() override;

 private:
  // The condition variable needs the raw mutex_ to pass it to the pthread wait calls.
  friend class ConditionVariablePosix;
  pthread_mutex_t mutex_;
};

}  // namespace TavixRTC
