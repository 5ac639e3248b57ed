/*
 * Implements the critical section on a recursive pthread mutex: a thread may enter again while it
 * holds the lock, but must leave once per entry before another thread can get in.
 */
#include "system_wrappers/source/critical_section_posix.h"

#include "system_wrappers/source/recursive_mutex.h"

namespace TavixRTC {

CriticalSectionWrapper* CriticalSectionWrapper::CreateCriticalSection() {
  return new CriticalSectionPosix();
}

CriticalSectionPosix::CriticalSectionPosix() { InitRecursiveMutex(&mutex_); }

CriticalSectionPosix::~CriticalSectionPosix() { pthread_mutex_destroy(&mutex_); }

void CriticalSectionPosix::Enter() { pthread_mutex_lock(&mutex_); }

void CriticalSectionPosix::Leave() { pthread_mutex_unlock(&mutex_); }

}  // namespace TavixRTC
