// The process thread calls registered modules when their time comes.
#include "system_wrappers/interface/process_thread.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "gtest/gtest.h"
#include "system_wrappers/interface/sleep.h"
#include "system_wrappers/interface/tick_time.h"

namespace TavixRTC {
namespace {

// A module due every |interval_ms|, recording when it was asked and called.
class TimedModule : public Module {
 public:
  TimedModule(int interval_ms, std::vector<int>* order = nullptr, int tag = 0)
      : interval_ms_(interval_ms), order_(order), tag_(tag) {
    next_ = TickTime::MillisecondTimestamp();
  }
  int32_t TimeUntilNextProcess() override {
    ++asked_;
    return static_cast<int32_t>(next_ - TickTime::MillisecondTimestamp());
  }
  int32_t Process() override {
    next_ = TickTime::MillisecondTimestamp() + interval_ms_;
    ++calls_;
    if (order_ != nullptr) order_->push_back(tag_);
    return 0;
  }
  std::atomic<int> calls_{0};
  std::atomic<int> asked_{0};

 private:
  const int interval_ms_;
  std::vector<int>* order_;
  const int tag_;
  std::atomic<int64_t> next_;
};

struct ProcessThreadDeleter {
  void operator()(ProcessThread* p) const { ProcessThread::DestroyProcessThread(p); }
};
using ProcessThreadPtr = std::unique_ptr<ProcessThread, ProcessThreadDeleter>;

TEST(ProcessThreadTest, CallsModulesAtTheirOwnIntervals) {
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread("TestProcess"));
  TimedModule fast(5);
  // Far beyond the test's length, however slow the machine.
  TimedModule slow(1000000);
  ASSERT_EQ(0, thread->RegisterModule(&fast));
  ASSERT_EQ(0, thread->RegisterModule(&slow));
  EXPECT_EQ(-1, thread->RegisterModule(&fast));
  ASSERT_EQ(0, thread->Start());
  EXPECT_EQ(-1, thread->Start());
  const int64_t start = TickTime::MillisecondTimestamp();
  while (fast.calls_ < 10 && TickTime::MillisecondTimestamp() - start < 5000) SleepMs(1);
  EXPECT_GE(fast.calls_.load(), 10);
  // The slow module ran once (due at registration) and is still asked each turn.
  EXPECT_EQ(1, slow.calls_.load());
  EXPECT_GT(slow.asked_.load(), 10);
  EXPECT_EQ(0, thread->Stop());
  EXPECT_EQ(0, thread->DeRegisterModule(&fast));
  EXPECT_EQ(-1, thread->DeRegisterModule(&fast));
  EXPECT_EQ(0, thread->DeRegisterModule(&slow));
}

TEST(ProcessThreadTest, ModuleNotDueIsStillAskedEvery100Ms) {
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread(nullptr));
  TimedModule idle(1000000);
  ASSERT_EQ(0, thread->RegisterModule(&idle));
  ASSERT_EQ(0, thread->Start());
  // Without the 100 ms cap the thread would sleep for the module's 1000 s.
  const int64_t start = TickTime::MillisecondTimestamp();
  while (idle.asked_ < 6 && TickTime::MillisecondTimestamp() - start < 20000) SleepMs(5);
  EXPECT_GE(idle.asked_.load(), 6);
  EXPECT_EQ(1, idle.calls_.load());
  EXPECT_EQ(0, thread->Stop());
  EXPECT_EQ(0, thread->DeRegisterModule(&idle));
}

// Runs once, then takes itself off its process thread from its own Process.
class OneShotModule : public Module {
 public:
  explicit OneShotModule(ProcessThread* thread) : thread_(thread) {}
  int32_t TimeUntilNextProcess() override { return 0; }
  int32_t Process() override {
    ++calls_;
    deregistered_ = thread_->DeRegisterModule(this);
    return 0;
  }
  std::atomic<int> calls_{0};
  std::atomic<int> deregistered_{1};

 private:
  ProcessThread* const thread_;
};

TEST(ProcessThreadTest, ModuleMayDeregisterItselfWhileBeingCalled) {
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread(nullptr));
  TimedModule older(5);
  OneShotModule one_shot(thread.get());
  ASSERT_EQ(0, thread->RegisterModule(&older));
  ASSERT_EQ(0, thread->RegisterModule(&one_shot));  // first in the list
  ASSERT_EQ(0, thread->Start());
  const int64_t start = TickTime::MillisecondTimestamp();
  while (older.calls_ < 3 && TickTime::MillisecondTimestamp() - start < 10000) SleepMs(1);
  EXPECT_EQ(0, thread->Stop());
  // The walk went on to the older module although the item in hand was freed
  // (the sanitizers see a use after free otherwise).
  EXPECT_GE(older.calls_.load(), 3);
  EXPECT_EQ(1, one_shot.calls_.load());
  EXPECT_EQ(0, one_shot.deregistered_.load());
  EXPECT_EQ(-1, thread->DeRegisterModule(&one_shot));
  EXPECT_EQ(0, thread->DeRegisterModule(&older));
}

TEST(ProcessThreadTest, StopTwiceAndRestart) {
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread(nullptr));
  EXPECT_EQ(0, thread->Stop());  // never started
  ASSERT_EQ(0, thread->Start());
  EXPECT_EQ(0, thread->Stop());
  EXPECT_EQ(0, thread->Stop());
  TimedModule module(5);
  ASSERT_EQ(0, thread->RegisterModule(&module));
  ASSERT_EQ(0, thread->Start());
  const int64_t start = TickTime::MillisecondTimestamp();
  while (module.calls_ < 2 && TickTime::MillisecondTimestamp() - start < 5000) SleepMs(1);
  EXPECT_GE(module.calls_.load(), 2);
  EXPECT_EQ(0, thread->Stop());
  thread->DeRegisterModule(&module);
}

TEST(ProcessThreadTest, NewestRegisteredRunsFirst) {
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread(nullptr));
  std::vector<int> order;  // written on the process thread only
  TimedModule first(100000, &order, 1);
  TimedModule second(100000, &order, 2);
  thread->RegisterModule(&first);
  thread->RegisterModule(&second);
  ASSERT_EQ(0, thread->Start());
  const int64_t start = TickTime::MillisecondTimestamp();
  while (first.calls_ + second.calls_ < 2 && TickTime::MillisecondTimestamp() - start < 5000) {
    SleepMs(1);
  }
  EXPECT_EQ(0, thread->Stop());
  EXPECT_EQ((std::vector<int>{2, 1}), order);
  thread->DeRegisterModule(&first);
  thread->DeRegisterModule(&second);
}

}  // namespace
}  // namespace TavixRTC
