/*
 * Provides reader/writer locking in two forms: a thin layer over pthread_rwlock_t, which the
 * factory hands out, and one built from a critical section and two conditions. In the second, the
 * critical section is held only while the counters change, not for as long as the lock is owned.
 * Waiting writers hold back new readers.
 */
#include "system_wrappers/source/rw_lock.h"

namespace TavixRTC {

RWLockWrapper* RWLockWrapper::CreateRWLock() { return RWLockPosix::Create(); }

RWLockWrapper* RWLockPosix::Create() {
  RWLockPosix* lock = new RWLockPosix();
  lock->initialized_ = pthread_rwlock_init(&lock->lock_, nullptr) == 0;
  // The destructor run by this delete skips pthread_rwlock_destroy, because initialized_ is still
  // false.
  if (!lock->initialized_) {
    delete lock;
    return nullptr;
  }
  return lock;
}

RWLockPosix::~RWLockPosix() {
  if (initialized_) pthread_rwlock_destroy(&lock_);
}
void RWLockPosix::AcquireLockExclusive() { pthread_rwlock_wrlock(&lock_); }
void RWLockPosix::ReleaseLockExclusive() { pthread_rwlock_unlock(&lock_); }
void RWLockPosix::AcquireLockShared() { pthread_rwlock_rdlock(&lock_); }
void RWLockPosix::ReleaseLockShared() { pthread_rwlock_unlock(&lock_); }

RWLockGeneric::RWLockGeneric()
    : critical_section_(CriticalSectionWrapper::CreateCriticalSection()),
      read_condition_(ConditionVariableWrapper::CreateConditionVariable()),
      write_condition_(ConditionVariableWrapper::CreateConditionVariable()) {}

RWLockGeneric::~RWLockGeneric() {
  delete write_condition_;
  delete read_condition_;
  delete critical_section_;
}

void RWLockGeneric::AcquireLockExclusive() {
  CriticalSectionScoped cs(critical_section_);
  if (writer_active_ || readers_active_ > 0) {
    // Counted before sleeping, so that readers arriving from now on queue up and the active ones
    // can drain.
    ++writers_waiting_;
    while (writer_active_ || readers_active_ > 0) write_condition_->SleepCS(*critical_section_);
    --writers_waiting_;
  }
  writer_active_ = true;
}

void RWLockGeneric::ReleaseLockExclusive() {
  CriticalSectionScoped cs(critical_section_);
  writer_active_ = false;
  // One writer is enough to wake, as only one can enter; readers can share, so all of them are
  // woken, but only when no writer waits.
  if (writers_waiting_ > 0) {
    write_condition_->Wake();
  } else if (readers_waiting_ > 0) {
    read_condition_->WakeAll();
  }
}

void RWLockGeneric::AcquireLockShared() {
  CriticalSectionScoped cs(critical_section_);
  // A thread that already holds the lock shared must not ask again: with a writer waiting it would
  // sleep here, while that writer waits for its first hold to end.
  if (writer_active_ || writers_waiting_ > 0) {
    ++readers_waiting_;
    while (writer_active_ || writers_waiting_ > 0) read_condition_->SleepCS(*critical_section_);
    --readers_waiting_;
  }
  ++readers_active_;
}

void RWLockGeneric::ReleaseLockShared() {
  CriticalSectionScoped cs(critical_section_);
  --readers_active_;
  // With two readers inside, the first release leaves 1 and wakes nobody; the second reaches 0 and
  // lets a writer in.
  if (readers_active_ == 0 && writers_waiting_ > 0) write_condition_->Wake();
}

}  // namespace TavixRTC
