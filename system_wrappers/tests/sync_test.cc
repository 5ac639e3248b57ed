// Locks, events with timers, condition variables and threads, on real threads.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "system_wrappers/interface/atomic32.h"
#include "system_wrappers/interface/condition_variable_wrapper.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"
#include "system_wrappers/interface/sleep.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/tick_time.h"
#include "system_wrappers/source/rw_lock.h"

namespace TavixRTC {
namespace {

// Exercises the locks, events, timers, condition variables and threads with real threads and the
// real clock. Blocking is shown by letting a second thread try to get through, sleeping briefly
// and checking that its atomic flag is still false; the test then releases it and joins before
// looking again. Elapsed times are checked against lower bounds only, with the start time read
// before the timed call, so a slow machine lengthens a run without failing these checks. Waits for
// a timer get a ten-second limit for the same reason.
int64_t NowMs() { return TickTime::MillisecondTimestamp(); }

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
  std::unique_ptr<CriticalSectionWrapper> lock(CriticalSectionWrapper::CreateCriticalSection());
  lock->Enter();
  lock->Enter();  // the same thread enters again without blocking
  std::atomic<bool> entered{false};
  std::thread other([&] {
    CriticalSectionScoped scoped(lock.get());
    entered = true;
  });
  lock->Leave();
  // Gives the other thread time to get in if the first Leave had freed the lock. Too short a sleep
  // could only hide such an error, never cause a failure.
  SleepMs(20);
  EXPECT_FALSE(entered) << "one Leave must not release a lock entered twice";
  lock->Leave();
  other.join();
  EXPECT_TRUE(entered);
}

TEST(CriticalSectionTest, SerialisesCounterUpdates) {
  std::unique_ptr<CriticalSectionWrapper> lock(CriticalSectionWrapper::CreateCriticalSection());
  // A plain int, so the lock alone keeps the increments apart: 4 threads times 10000 rounds make
  // 40000, and a lost update would lower the total.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        CriticalSectionScoped scoped(lock.get());
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(40000, counter);
}

// Both reader/writer locks: readers share, a writer excludes everyone.
template <typename Make>
void CheckReadersShareWriterExcludes(Make make) {
  // Takes ownership of the raw pointer that the factory returns. Make is a template parameter so
  // that each caller's lambda may return its own pointer type.
  std::unique_ptr<RWLockWrapper> lock(make());
  ASSERT_TRUE(lock);
  // This shared hold lasts until ReleaseLockShared below, so it meets first a second reader and
  // then a writer.
  lock->AcquireLockShared();
  std::atomic<bool> second_reader{false};
  std::thread reader([&] {
    ReadLockScoped r(*lock);
    second_reader = true;
  });
  reader.join();  // would hang if readers excluded each other
  EXPECT_TRUE(second_reader);
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    WriteLockScoped w(*lock);
    writer_in = true;
  });
  SleepMs(20);
  EXPECT_FALSE(writer_in);
  lock->ReleaseLockShared();
  writer.join();
  EXPECT_TRUE(writer_in);

  // The second phase mixes both kinds of lock: threads 0 and 2 write 2000 times each, giving 4000,
  // while threads 1 and 3 read. The final read needs no lock because all threads have been joined.
  int value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          WriteLockScoped w(*lock);
          ++value;
        } else {
          ReadLockScoped r(*lock);
          EXPECT_GE(value, 0);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(4000, value);
}

TEST(RWLockTest, PosixReadersShareWriterExcludes) {
  CheckReadersShareWriterExcludes([] { return RWLockWrapper::CreateRWLock(); });
}

TEST(RWLockTest, GenericReadersShareWriterExcludes) {
  CheckReadersShareWriterExcludes([] { return new RWLockGeneric(); });
}

TEST(Atomic32Test, OperationsReturnNewValue) {
  Atomic32 a(3);
  EXPECT_EQ(4, ++a);
  EXPECT_EQ(3, --a);
  EXPECT_EQ(8, a += 5);
  EXPECT_EQ(6, a -= 2);
  Atomic32 b(3);
  // The new value comes first and the expected one second: 3 matches, so 5 is stored. Below, 4
  // does not match 3 and the value stays.
  EXPECT_TRUE(b.CompareExchange(5, 3));
  EXPECT_EQ(5, b.Value());
  Atomic32 c(4);
  EXPECT_FALSE(c.CompareExchange(5, 3));
  EXPECT_EQ(4, c.Value());
}

TEST(EventTest, OneSetIsConsumedByOneWait) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->Set());
  // Signals do not add up: after two Sets the first Wait takes the signal and the second times
  // out.
  EXPECT_TRUE(event->Set());
  EXPECT_EQ(kEventSignaled, event->Wait(0));
  EXPECT_EQ(kEventTimeout, event->Wait(0));
  event->Set();
  event->Reset();
  EXPECT_EQ(kEventTimeout, event->Wait(0));
}

TEST(EventTest, InfiniteWaitReturnsOnlyAfterSet) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    // The thread uses the event by reference, so it must be joined before the event is destroyed.
    EXPECT_EQ(kEventSignaled, event->Wait(TAVIX_EVENT_INFINITE));
    woke = true;
  });
  SleepMs(20);
  EXPECT_FALSE(woke);
  event->Set();
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(EventTest, TimedWaitLastsAtLeastItsTime) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  const int64_t start = NowMs();
  EXPECT_EQ(kEventTimeout, event->Wait(30));
  EXPECT_GE(NowMs() - start, 30);
}

TEST(EventTest, PeriodicTimerFiresAtEveryPeriodAndCannotRestart) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  // Taken before the timer starts: its reference can only be later.
  const int64_t start = NowMs();
  ASSERT_TRUE(event->StartTimer(true, 10));
  EXPECT_FALSE(event->StartTimer(true, 10));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(kEventSignaled, event->Wait(10000));
  // Ten periods counted from one reference cannot end before 100 ms.
  EXPECT_GE(NowMs() - start, 100);
  EXPECT_TRUE(event->StopTimer());
  // The timer may have fired between the last Wait and StopTimer. Without this Reset that leftover
  // signal would end the next Wait, which has to time out over three periods.
  event->Reset();
  EXPECT_EQ(kEventTimeout, event->Wait(30));
}

TEST(EventTest, OneShotTimerFiresOnceAndRestarts) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  const int64_t start = NowMs();
  ASSERT_TRUE(event->StartTimer(false, 50));
  ASSERT_EQ(kEventSignaled, event->Wait(10000));
  EXPECT_GE(NowMs() - start, 50);
  // Longer than two periods of 50 ms, so a timer that repeated would be caught here.
  EXPECT_EQ(kEventTimeout, event->Wait(120)) << "a one-shot timer fires once";
  const int64_t restart = NowMs();
  // A one-shot timer that has fired can be started again without StopTimer, unlike the running
  // periodic timer above.
  ASSERT_TRUE(event->StartTimer(false, 20));
  ASSERT_EQ(kEventSignaled, event->Wait(10000));
  EXPECT_GE(NowMs() - restart, 20);
  EXPECT_EQ(kEventTimeout, event->Wait(60));
}

TEST(EventTest, DestroyingAnEventStopsItsTimer) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  ASSERT_TRUE(event->StartTimer(true, 5));
  ASSERT_EQ(kEventSignaled, event->Wait(10000));
  event.reset();  // joins the timer thread; a leak or a late Set would show under the sanitizers
}

TEST(ConditionVariableTest, WakesSleeperAndTimesOut) {
  std::unique_ptr<CriticalSectionWrapper> lock(CriticalSectionWrapper::CreateCriticalSection());
  std::unique_ptr<ConditionVariableWrapper> cond(
      ConditionVariableWrapper::CreateConditionVariable());
  lock->Enter();
  const int64_t start = NowMs();
  // Called with the lock held, and returns false on timeout. The lock is held again on return,
  // which is why Leave follows.
  EXPECT_FALSE(cond->SleepCS(*lock, 20));
  EXPECT_GE(NowMs() - start, 20);
  lock->Leave();

  bool ready = false;
  std::thread sleeper([&] {
    // The lock guards the plain bool. Testing it in a loop covers both orders: if the flag is set
    // before this thread gets the lock, it never sleeps and cannot miss the wake-up.
    CriticalSectionScoped scoped(lock.get());
    while (!ready) EXPECT_TRUE(cond->SleepCS(*lock, 10000));
  });
  SleepMs(10);
  {
    CriticalSectionScoped scoped(lock.get());
    ready = true;
    cond->WakeAll();
  }
  sleeper.join();
}

struct Counter {
  std::atomic<int> turns{0};
  std::atomic<int> stops{0};
  int limit = 0;  // 0: run until stopped
};

// The result decides whether the thread calls again. With limit 1 the first turn has n = 1, and 1
// < 1 is false, so the thread ends; with limit 0 it goes on until stopped.
bool CountTurn(void* obj) {
  Counter* c = static_cast<Counter*>(obj);
  const int n = ++c->turns;
  SleepMs(1);
  return c->limit == 0 || n < c->limit;
}

bool CountStop(void* obj) {
  ++static_cast<Counter*>(obj)->stops;
  return true;
}

TEST(ThreadTest, RunsUntilStoppedThenCallsStopFunctionOnce) {
  // Declared before the thread object, so it is destroyed after it and the pointer given to the
  // callbacks stays valid.
  Counter counter;
  std::unique_ptr<ThreadWrapper> thread(
      ThreadWrapper::CreateThreadEx(CountTurn, CountStop, &counter, kNormalPriority, "Worker"));
  ASSERT_TRUE(thread);
  unsigned int id = 77;
  ASSERT_TRUE(thread->Start(id));
  // Start leaves the caller's id as it was: 77 goes in and 77 comes out.
  EXPECT_EQ(77u, id);
  while (counter.turns < 3) SleepMs(1);
  EXPECT_TRUE(thread->Stop());
  // Read after Stop has returned, so any later change would mean that the run function was still
  // being called.
  const int turns = counter.turns;
  SleepMs(10);
  EXPECT_EQ(turns, counter.turns.load());
  EXPECT_EQ(1, counter.stops.load());
  EXPECT_TRUE(thread->Stop()) << "stopping twice is harmless";
}

TEST(ThreadTest, RunFunctionReturningFalseEndsTheThread) {
  Counter counter;
  counter.limit = 1;
  std::unique_ptr<ThreadWrapper> thread(
      ThreadWrapper::CreateThread(CountTurn, &counter, kLowPriority, nullptr));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  // The thread may be slow to get its first turn on a loaded machine.
  for (int i = 0; i < 10000 && counter.turns == 0; ++i) SleepMs(1);
  // A turn sleeps about 1 ms, so 30 ms leaves ample room for an unwanted second one to show.
  SleepMs(30);
  EXPECT_EQ(1, counter.turns.load()) << "no second turn after the run function said false";
  // Stop also succeeds on a thread that has already ended by itself.
  EXPECT_TRUE(thread->Stop());
}

TEST(ThreadTest, NeverStartedThreadStopsAtOnce) {
  Counter counter;
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(CountTurn, &counter));
  EXPECT_TRUE(thread->Stop());
  EXPECT_EQ(0, counter.turns.load());
}

struct NameProbe {
  std::string kernel_name;
  std::atomic<bool> done{false};
};

bool ReadName(void* obj) {
  NameProbe* probe = static_cast<NameProbe*>(obj);
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  // A plain string written on the new thread; the test reads it only after Stop has returned.
  probe->kernel_name = name;
  probe->done = true;
  return false;
}

TEST(ThreadTest, LongNamesAreCutForTheSystemOnly) {
  NameProbe probe;
  // Realtime priority is usually refused to an ordinary process: the thread
  // must still run, on the normal scheduler.
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(
      ReadName, &probe, kRealtimePriority, "TavixRtc_event_timer_thread"));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  ASSERT_TRUE(thread->Stop());
  ASSERT_TRUE(probe.done);
  // Linux keeps thread names to 15 characters and a terminating null, so the 27-character name is
  // cut after its second underscore.
  EXPECT_EQ("TavixRtc_event_", probe.kernel_name);
}

TEST(ThreadTest, PriorityMapping) {
  struct Case {
    ThreadPriority priority;
    int expected;
  };
  // Within 15 to 47 the results stay inside the limits: low is 15 + 1 = 16 and realtime is 47 - 1
  // = 46. The value cast from 0 gives the same result as low.
  const Case cases[] = {{kLowPriority, 16},     {kNormalPriority, 30},
                        {kHighPriority, 44},    {kHighestPriority, 45},
                        {kRealtimePriority, 46}, {static_cast<ThreadPriority>(0), 16}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ConvertToSystemPriority(c.priority, 15, 47)) << c.priority;
  }
  // A narrow range keeps the high priorities above the low one.
  EXPECT_EQ(2, ConvertToSystemPriority(kHighPriority, 1, 4));
}

TEST(SleepTest, SleepsSecondsAndMilliseconds) {
  const int64_t start = NowMs();
  // Just over one second, so the time has both a seconds part and a rest of 20 ms.
  EXPECT_EQ(0, SleepMs(1020));
  EXPECT_GE(NowMs() - start, 1020);
}

}  // namespace
}  // namespace TavixRTC
