/*
 * Checks the counting semaphore: single signals are stored as a count, a signal to all reaches
 * current waiters only, and bad arguments are refused. Short timed waits prove that a count is
 * empty, and each test creates and destroys its own semaphore.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/mach/semaphore.h"

namespace {

using namespace platform;

// Seconds, then nanoseconds: 20 ms, short enough to spend on a wait that is expected to time out.
constexpr mach_timespec_t kShort = {0, 20 * 1000 * 1000};
constexpr mach_timespec_t kLong = {30, 0};

TEST(MachSemaphore, SignalWithoutWaiterIsKeptAsACount) {
  semaphore_t s;
  ASSERT_EQ(semaphore_create(mach_task_self(), &s, SYNC_POLICY_FIFO, 0), KERN_SUCCESS);
  // The count goes from 0 to 2 with the two signals and back to 0 with the two waits, so the waits
  // before and after must time out.
  EXPECT_EQ(semaphore_timedwait(s, kShort), KERN_OPERATION_TIMED_OUT);
  semaphore_signal(s);
  semaphore_signal(s);
  EXPECT_EQ(semaphore_timedwait(s, kShort), KERN_SUCCESS);
  EXPECT_EQ(semaphore_wait(s), KERN_SUCCESS);
  EXPECT_EQ(semaphore_timedwait(s, kShort), KERN_OPERATION_TIMED_OUT);
  EXPECT_EQ(semaphore_destroy(mach_task_self(), s), KERN_SUCCESS);
}

TEST(MachSemaphore, SignalAllWithoutWaiterIsLost) {
  semaphore_t s;
  ASSERT_EQ(semaphore_create(mach_task_self(), &s, SYNC_POLICY_FIFO, 0), KERN_SUCCESS);
  semaphore_signal_all(s);
  EXPECT_EQ(semaphore_timedwait(s, kShort), KERN_OPERATION_TIMED_OUT);
  semaphore_destroy(mach_task_self(), s);
}

TEST(MachSemaphore, SignalAllReleasesEveryCurrentWaiter) {
  semaphore_t s;
  ASSERT_EQ(semaphore_create(mach_task_self(), &s, SYNC_POLICY_FIFO, 0), KERN_SUCCESS);
  std::atomic<int> released{0}, waiting{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&] {
      // Counted just before the wait starts, so a count of four does not prove that all four
      // threads are already waiting.
      waiting++;
      if (semaphore_timedwait(s, kLong) == KERN_SUCCESS) released++;
    });
  }
  // Signal until all four are out: a signal-all before a thread has begun its
  // wait does not count for it.
  while (released < 4) {
    if (waiting == 4) semaphore_signal_all(s);
    std::this_thread::yield();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(released, 4);
  // Nothing is left over for a later waiter.
  EXPECT_EQ(semaphore_timedwait(s, kShort), KERN_OPERATION_TIMED_OUT);
  semaphore_destroy(mach_task_self(), s);
}

TEST(MachSemaphore, BadArgumentsAreRefused) {
  semaphore_t s;
  EXPECT_EQ(semaphore_create(mach_task_self(), &s, SYNC_POLICY_FIFO, -1), KERN_INVALID_ARGUMENT);
  EXPECT_EQ(semaphore_create(mach_task_self(), nullptr, SYNC_POLICY_FIFO, 0), KERN_INVALID_ARGUMENT);
  ASSERT_EQ(semaphore_create(mach_task_self(), &s, SYNC_POLICY_FIFO, 1), KERN_SUCCESS);
  // Nanoseconds must stay below one second, and 1000000000 is the first value out of range.
  EXPECT_EQ(semaphore_timedwait(s, mach_timespec_t{0, 1000000000}), KERN_INVALID_ARGUMENT);
  // The initial count of 1 is still there, which shows that the refused wait did not consume it.
  EXPECT_EQ(semaphore_timedwait(s, kShort), KERN_SUCCESS);
  semaphore_destroy(mach_task_self(), s);
}

}  // namespace
