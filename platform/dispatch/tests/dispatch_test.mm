#include "platform/dispatch/dispatch.h"

#import <Foundation/Foundation.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Counts its deallocations, to see where autoreleased objects go.
@interface DispatchTestProbe : NSObject
@end
static std::atomic<int> probes_freed{0};
@implementation DispatchTestProbe
- (void)dealloc {
  probes_freed.fetch_add(1);
  [super dealloc];
}
@end

namespace {

// Waits until a condition set by another thread holds.
class Latch {
 public:
  void Set() {
    std::lock_guard<std::mutex> l(m_);
    set_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

TEST(DispatchQueue, BlocksFromFourThreadsKeepEachThreadsOrderAndNeverOverlap) {
  dispatch_queue_t q = dispatch_queue_create("io.kolvane.test.order", DISPATCH_QUEUE_SERIAL);
  constexpr int kThreads = 4, kEach = 2500;
  // Touched only by the queue's blocks (the queue is what serialises them); blocks
  // reach it through a pointer, as lambdas cannot capture __block variables.
  struct Seen {
    std::vector<int> last = std::vector<int>(kThreads, -1);
    int out_of_order = 0, overlaps = 0, ran = 0;
    std::atomic<int> inside{0};
  } seen;
  Seen* s = &seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([q, t, s] {
      for (int i = 0; i < kEach; ++i) {
        dispatch_async(q, ^{
          if (s->inside.fetch_add(1) != 0) ++s->overlaps;
          if (s->last[t] != i - 1) ++s->out_of_order;
          s->last[t] = i;
          ++s->ran;
          s->inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  dispatch_sync(q, ^{});
  EXPECT_EQ(seen.ran, kThreads * kEach);
  EXPECT_EQ(seen.out_of_order, 0);
  EXPECT_EQ(seen.overlaps, 0);
  dispatch_release(q);
}

TEST(DispatchQueue, SyncRunsOnTheQueueAndInlineFromItsOwnBlocks) {
  dispatch_queue_t q = dispatch_queue_create("io.kolvane.test.sync", nullptr);
  __block std::thread::id ran_on, nested_on;
  dispatch_sync(q, ^{
    ran_on = std::this_thread::get_id();
    dispatch_sync(q, ^{ nested_on = std::this_thread::get_id(); });
  });
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(nested_on, ran_on);
  dispatch_release(q);
}

TEST(DispatchQueue, LabelsOfQueuesAndOfTheRunningQueue) {
  dispatch_queue_t q = dispatch_queue_create("io.kolvane.engineDelegateQueue", nullptr);
  dispatch_queue_t unnamed = dispatch_queue_create(nullptr, nullptr);
  EXPECT_STREQ(dispatch_queue_get_label(q), "io.kolvane.engineDelegateQueue");
  EXPECT_STREQ(dispatch_queue_get_label(unnamed), "");
  EXPECT_STREQ(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL), "");
  __block std::string inside;
  dispatch_sync(q, ^{ inside = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL); });
  EXPECT_EQ(inside, "io.kolvane.engineDelegateQueue");
  dispatch_release(unnamed);
  dispatch_release(q);
}

static int destroyed_values = 0;
static void DestroyValue(void* v) {
  ++destroyed_values;
  delete static_cast<int*>(v);
}

TEST(DispatchQueue, SpecificValuesBelongToTheirQueue) {
  static const char key = 0;
  destroyed_values = 0;
  dispatch_queue_t a = dispatch_queue_create("a", nullptr);
  dispatch_queue_t b = dispatch_queue_create("b", nullptr);
  dispatch_queue_set_specific(a, &key, new int(1), DestroyValue);
  EXPECT_EQ(*static_cast<int*>(dispatch_queue_get_specific(a, &key)), 1);
  EXPECT_EQ(dispatch_queue_get_specific(b, &key), nullptr);
  EXPECT_EQ(dispatch_get_specific(&key), nullptr);
  __block void* seen_a = nullptr;
  __block void* seen_b = reinterpret_cast<void*>(1);
  dispatch_sync(a, ^{ seen_a = dispatch_get_specific(&key); });
  dispatch_sync(b, ^{ seen_b = dispatch_get_specific(&key); });
  EXPECT_EQ(seen_a, dispatch_queue_get_specific(a, &key));
  EXPECT_EQ(seen_b, nullptr);
  dispatch_queue_set_specific(a, &key, new int(2), DestroyValue);  // the old one goes
  EXPECT_EQ(destroyed_values, 1);
  dispatch_release(a);  // the remaining value goes with the queue
  EXPECT_EQ(destroyed_values, 2);
  dispatch_release(b);
}

TEST(DispatchQueue, OnceRunsOnceWhileOtherThreadsWaitForIt) {
  dispatch_once_t once = 0;  // per run, so repeated runs test it afresh
  dispatch_once_t* once_p = &once;
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  std::atomic<int> saw_unfinished{0};
  std::atomic<int>* runs_p = &runs;
  std::atomic<bool>* finished_p = &finished;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      dispatch_once(once_p, ^{
        runs_p->fetch_add(1);
        std::this_thread::yield();
        *finished_p = true;
      });
      if (!finished) saw_unfinished.fetch_add(1);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(saw_unfinished.load(), 0);
}

TEST(DispatchQueue, MainQueueRunsOnTheMainThreadInOrder) {
  dispatch_queue_t main = dispatch_get_main_queue();
  dispatch_retain(main);
  dispatch_release(main);  // ignored: the main queue outlives everything
  __block std::vector<int> order;
  __block std::thread::id on;
  for (int i = 0; i < 100; ++i) {
    dispatch_async(main, ^{
      order.push_back(i);
      on = std::this_thread::get_id();
    });
  }
  __block bool nested_ran_inline = false;
  dispatch_sync(main, ^{
    __block bool ran = false;
    dispatch_sync(dispatch_get_main_queue(), ^{ ran = true; });
    nested_ran_inline = ran;
  });
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(on, std::this_thread::get_id());
  EXPECT_TRUE(nested_ran_inline);
}

TEST(DispatchQueue, EachBlockDrainsItsOwnAutoreleasePool) {
  dispatch_queue_t q = dispatch_queue_create("pool", nullptr);
  probes_freed = 0;
  __block int freed_during_second = -1;
  dispatch_async(q, ^{ [[[DispatchTestProbe alloc] init] autorelease]; });
  dispatch_async(q, ^{ freed_during_second = probes_freed.load(); });
  dispatch_sync(q, ^{});
  EXPECT_EQ(freed_during_second, 1);
  EXPECT_EQ(probes_freed.load(), 1);
  dispatch_release(q);
}

TEST(DispatchQueue, AnExceptionInOneBlockLeavesTheQueueRunning) {
  dispatch_queue_t q = dispatch_queue_create("throws", nullptr);
  __block bool after = false;
  dispatch_async(q, ^{ [NSException raise:@"TestFault" format:@"from a block"]; });
  dispatch_sync(q, ^{ after = true; });
  EXPECT_TRUE(after);
  dispatch_release(q);
}

// Whether a thread of this process still exists.
bool ThreadExists(pid_t tid) {
  return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

TEST(DispatchQueue, AQueuedBlockKeepsItsQueueAndMayReleaseItLast) {
  dispatch_queue_t q = dispatch_queue_create("self-release", nullptr);
  Latch go, done;
  Latch* go_p = &go;
  Latch* done_p = &done;
  std::atomic<int> ran{0};
  std::atomic<int>* ran_p = &ran;
  std::atomic<pid_t> tid{0};
  std::atomic<pid_t>* tid_p = &tid;
  dispatch_async(q, ^{ tid_p->store(static_cast<pid_t>(syscall(SYS_gettid))); go_p->Wait(); ran_p->fetch_add(1); });
  dispatch_async(q, ^{ ran_p->fetch_add(1); });
  dispatch_release(q);  // the caller's reference: the two queued blocks hold it now
  dispatch_queue_t later = dispatch_queue_create("other", nullptr);
  go.Set();
  // The second block's release is the last; its thread ends by itself.
  dispatch_async(later, ^{ done_p->Set(); });
  done.Wait();
  dispatch_release(later);
  // The self-released queue's thread ends by itself (its runtime clean-up at
  // thread exit must not be cut short by the process ending).
  while (ran.load() < 2) std::this_thread::yield();
  while (ThreadExists(tid.load())) std::this_thread::yield();
}

}  // namespace
