// Mach-like counting semaphores, as the audio device's I/O procedures use them
// to wake its worker threads. A signal with nobody waiting is kept as a count
// for the next wait; a signal-all wakes only the threads waiting at that
// moment and is lost when there are none.
#pragma once

#include <cstdint>

namespace platform {

typedef int kern_return_t;
typedef uint32_t task_t;
struct SemaphoreObject;
typedef SemaphoreObject* semaphore_t;

constexpr kern_return_t KERN_SUCCESS = 0;
constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
constexpr kern_return_t KERN_TERMINATED = 37;
constexpr kern_return_t KERN_OPERATION_TIMED_OUT = 49;
constexpr int SYNC_POLICY_FIFO = 0;

struct mach_timespec_t {
  unsigned int tv_sec;
  int tv_nsec;
};

task_t mach_task_self();
// A negative initial value or an unknown policy is refused.
kern_return_t semaphore_create(task_t task, semaphore_t* semaphore, int policy, int value);
// Waiters still blocked are released with KERN_TERMINATED.
kern_return_t semaphore_destroy(task_t task, semaphore_t semaphore);
kern_return_t semaphore_signal(semaphore_t semaphore);
kern_return_t semaphore_signal_all(semaphore_t semaphore);
kern_return_t semaphore_wait(semaphore_t semaphore);
// KERN_OPERATION_TIMED_OUT when no signal came within |wait_time|.
kern_return_t semaphore_timedwait(semaphore_t semaphore, mach_timespec_t wait_time);

}  // namespace platform
