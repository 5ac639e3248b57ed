/*
 * Builds counting semaphores on a mutex and one condition variable that waiters and the destroyer
 * share. A signal adds to the count and a waiter takes one off, while a signal-all only moves the
 * generation on, so it releases a crowd without touching the count. Destroying wakes the waiters
 * and keeps the object until the last of them has left.
 */
#include "platform/mach/semaphore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

struct SemaphoreObject {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  int waiters = 0;
  // Counts signal-alls: a waiter that began before the latest one is released.
  uint64_t generation = 0;
  bool destroyed = false;
  int inside = 0;  // threads inside a wait, so destroy can wait for them to leave
};

task_t mach_task_self() { return 1; }

kern_return_t semaphore_create(task_t, semaphore_t* semaphore, int policy, int value) {
  if (semaphore == nullptr || value < 0 || policy != SYNC_POLICY_FIFO) return KERN_INVALID_ARGUMENT;
  *semaphore = new SemaphoreObject;
  (*semaphore)->count = value;
  return KERN_SUCCESS;
}

kern_return_t semaphore_destroy(task_t, semaphore_t semaphore) {
  if (semaphore == nullptr) return KERN_INVALID_ARGUMENT;
  {
    std::unique_lock<std::mutex> lock(semaphore->mutex);
    semaphore->destroyed = true;
    semaphore->changed.notify_all();
    // Woken waiters need the mutex and the counters once more on their way out, so the object may
    // be deleted only when inside is 0. The handle is invalid from then on.
    semaphore->changed.wait(lock, [semaphore] { return semaphore->inside == 0; });
  }
  delete semaphore;
  return KERN_SUCCESS;
}

kern_return_t semaphore_signal(semaphore_t semaphore) {
  if (semaphore == nullptr) return KERN_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  semaphore->count++;
  semaphore->changed.notify_one();
  return KERN_SUCCESS;
}

kern_return_t semaphore_signal_all(semaphore_t semaphore) {
  if (semaphore == nullptr) return KERN_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  // Only the current waiters are released; with none, the signal is lost.
  semaphore->generation++;
  semaphore->changed.notify_all();
  return KERN_SUCCESS;
}

namespace {
kern_return_t Wait(semaphore_t semaphore, bool timed, std::chrono::nanoseconds limit) {
  if (semaphore == nullptr) return KERN_INVALID_ARGUMENT;
  std::unique_lock<std::mutex> lock(semaphore->mutex);
  if (semaphore->destroyed) return KERN_TERMINATED;
  semaphore->inside++;
  semaphore->waiters++;
  // Taken under the lock before sleeping: a later signal-all makes the two values differ, while an
  // earlier one does not release this waiter.
  const uint64_t generation = semaphore->generation;
  auto ready = [semaphore, generation] {
    return semaphore->destroyed || semaphore->count > 0 || semaphore->generation != generation;
  };
  bool got;
  if (timed) {
    // wait_for returns the predicate's final value, so a signal that arrives just at the limit
    // still counts, and a zero limit merely polls.
    got = semaphore->changed.wait_for(lock, limit, ready);
  } else {
    semaphore->changed.wait(lock, ready);
    got = true;
  }
  semaphore->waiters--;
  kern_return_t result = KERN_SUCCESS;
  if (semaphore->destroyed) {
    result = KERN_TERMINATED;
  } else if (!got) {
    result = KERN_OPERATION_TIMED_OUT;
  } else if (semaphore->generation == generation) {
    // Only a waiter let in by the count takes from it. If a signal and a signal-all both arrive
    // during the wait, the waiter leaves on the generation and the count stays at 1 for the next
    // one.
    semaphore->count--;
  }
  semaphore->inside--;
  // The destroyer sleeps on the same variable and must recheck inside after each departure.
  if (semaphore->destroyed) semaphore->changed.notify_all();
  return result;
}
}  // namespace

kern_return_t semaphore_wait(semaphore_t semaphore) {
  return Wait(semaphore, false, std::chrono::nanoseconds(0));
}

kern_return_t semaphore_timedwait(semaphore_t semaphore, mach_timespec_t wait_time) {
  if (wait_time.tv_nsec < 0 || wait_time.tv_nsec >= 1000000000) return KERN_INVALID_ARGUMENT;
  return Wait(semaphore, true,
              std::chrono::seconds(wait_time.tv_sec) + std::chrono::nanoseconds(wait_time.tv_nsec));
}

}  // namespace platform
