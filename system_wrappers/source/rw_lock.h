// The two reader/writer lock implementations.
#pragma once

#include <pthread.h>

#include "system_wrappers/interface/condition_variable_wrapper.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace TavixRTC {

class RWLockPosix : public RWLockWrapper {
 public:
  static RWLockWrapper* Create();
  ~RWLockPosix() override;
  void AcquireLockExclusive() override;
  void ReleaseLockExclusive() override;
  void AcquireLockShared() override;
  void ReleaseLockShared() override;

 private:
  RWLockPosix() {}
  pthread_rwlock_t lock_;
  bool initialized_ = false;
};

// A portable lock built on a critical section and two conditions; writers have
// precedence over readers.
class RWLockGeneric : public RWLockWrapper {
 public:
  RWLockGeneric();
  ~RWLockGeneric() override;
  void AcquireLockExclusive() override;
  void ReleaseLockExclusive() override;
  void AcquireLockShared() override;
  void ReleaseLockShared() override;

 private:
  CriticalSectionWrapper* critical_section_;
  ConditionVariableWrapper* read_condition_;
  ConditionVariableWrapper* write_condition_;
  int readers_active_ = 0;
  bool writer_active_ = false;
  int readers_waiting_ = 0;
  int writers_waiting_ = 0;
};

}  // namespace TavixRTC
