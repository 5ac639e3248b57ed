/*
 * Checks two ways of handing work to another thread: queues drained by an event engine's loop, and
 * async_task workers that own a thread. The plain queue tests run the loop on the test's own
 * thread, so their records need no lock; the promise queue fixture gives the loop its own thread,
 * because await_async_call blocks its caller. A Gate or a blocked task holds the consumer still,
 * so that the test knows what is waiting before it acts. An await returns 0 once answered and -60
 * when no answer comes.
 */
#include "sdk/commons/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/mach/mach.h"
#include "sdk/commons/io_engine_factory.h"
#include "sdk/commons/tests/log_capture.h"
#include "sdk/commons/tests/loop_test_util.h"

namespace tavix {
namespace commons {
namespace {

using task_t = std::function<void()>;
using queue_t = async_queue_base<task_t, int>;
using promise_t = async_queue_base<task_t, std::string>;
using testing::run_until;

// The handler given to the queues: they store functions, and the drain passes them here one at a
// time on the loop's thread.
void run_task(task_t& task) { task(); }

class TaskQueueTest : public ::testing::Test {
 protected:
  // The engine gets its four priority levels before any queue is created, as make_queue() then
  // assigns levels 0 to 3.
  TaskQueueTest() : factory_(io_engine_factory::ENGINE_EVENT), engine_(false) { engine_.set_priorities(4); }

  // The fixture keeps ownership; the returned pointer is valid until the fixture is destroyed.
  queue_t* make_queue(int priority) {
    queues_.emplace_back(factory_.create_async_queue<task_t>(&engine_, run_task));
    queues_.back()->set_priority(priority);
    return queues_.back().get();
  }

  io_engine_factory factory_;
  libevent::event_engine engine_;
  // Declared after engine_, so the queues are destroyed before the engine they are attached to.
  std::vector<std::unique_ptr<queue_t>> queues_;
};

TEST_F(TaskQueueTest, PrioritiesOrderTheQueuesAndEachQueueKeepsPostingOrder) {
  queue_t* queues[4];
  for (int p = 0; p < 4; ++p) queues[p] = make_queue(p);

  // (priority, poster, sequence) in the order the tasks ran; loop thread only.
  std::vector<std::tuple<int, int, int>> ran;
  constexpr int kPosters = 4;
  constexpr int kPerQueue = 25;
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerQueue; ++i) {
        for (int k = 0; k < 4; ++k) {
          // Each round visits all four queues once, starting at a different one: poster 1 in round
          // 2 posts to 3, 0, 1, 2. Every queue therefore gets 25 tasks from each poster, 100 in
          // total.
          int p = (k + t + i) % 4;
          EXPECT_EQ(queues[p]->async_call([&ran, p, t, i] { ran.emplace_back(p, t, i); }), 0);
        }
      }
    });
  }
  // The loop has not run yet, so after the joins all 400 tasks are waiting and the order they run
  // in shows the priorities, not the posting times.
  for (auto& th : posters) th.join();

  // A timer has the default priority, 2 of 0 to 3.
  size_t timer_at = 0;
  // Records how many tasks ran before the timer. The 300 tasks of priorities 0 to 2 come first, so
  // a value other than 0 also serves below as the sign that it fired.
  std::unique_ptr<timer_base> timer(engine_.create_timer([&](timer_base*) { timer_at = ran.size(); }, 0, false));
  timer->schedule(0);

  const size_t total = kPosters * kPerQueue * 4;
  ASSERT_TRUE(run_until(engine_, [&] { return ran.size() == total && timer_at != 0; }));

  int last_seq[4][kPosters];
  for (auto& row : last_seq) {
    // Starts at -1 so that sequence number 0 passes the strictly greater check.
    for (int& v : row) v = -1;
  }
  for (size_t i = 0; i < ran.size(); ++i) {
    int p, t, seq;
    std::tie(p, t, seq) = ran[i];
    if (i > 0) {
      EXPECT_GE(p, std::get<0>(ran[i - 1])) << "a higher priority number ran first at " << i;
    }
    EXPECT_GT(seq, last_seq[p][t]) << "one poster's tasks ran out of order";
    last_seq[p][t] = seq;
  }
  // With timer_at at 300, entry 299 is the last task before the timer and entry 300 the first one
  // after it.
  EXPECT_EQ(std::get<0>(ran[timer_at - 1]), 2) << "the timer runs after the tasks of priorities 0 to 2";
  EXPECT_EQ(std::get<0>(ran[timer_at]), 3) << "and before those of priority 3";
}

TEST_F(TaskQueueTest, OneWakeUpRunsEverythingWaitingIncludingTasksPostedMeanwhile) {
  queue_t* queue = make_queue(0);
  std::vector<std::string> ran;
  queue->async_call([&] { ran.push_back("a"); });
  queue->async_call([&] {
    ran.push_back("b");
    // run() returns after the running callback: the drain. A task posted now
    // still runs in it.
    engine_.break_loop();
    queue->async_call([&] { ran.push_back("d"); });
  });
  queue->async_call([&] { ran.push_back("c"); });
  perf_counter_data d;
  queue->get_perf_counter_data(d);
  EXPECT_EQ(d.waiting, 3u);

  // The second task breaks the loop, so run() covers a single drain; c and d would be missing if
  // the drain stopped at the break or took only the tasks present at its start.
  engine_.run();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
  queue->get_perf_counter_data(d);
  EXPECT_EQ(d.waiting, 0u);
  // Reading the counters resets this one, but the earlier read came before any task was taken, so
  // all four are counted here.
  EXPECT_EQ(d.taken, 4u);
}

TEST_F(TaskQueueTest, CapacityDropsTheOldestBeyondCapacityPlusOne) {
  queue_t* queue = make_queue(1);
  queue->set_capacity(2);
  std::vector<int> ran;
  // Capacity 2 lets three tasks wait. The pushes of 1, 2 and 3 fit, 4 pushes out 1, and 5 pushes
  // out 2.
  for (int i = 1; i <= 5; ++i) queue->async_call([&ran, i] { ran.push_back(i); });
  ASSERT_TRUE(run_until(engine_, [&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{3, 4, 5}));
}

TEST_F(TaskQueueTest, CountersMeasureDelayAndResetOnReadAndClearDropsTasks) {
  queue_t* queue = make_queue(0);
  int ran = 0;
  const uint64_t now = steady_ms();
  // The second argument is the time the task counts as posted. Backdating by 100 and 300 ms gives
  // a largest delay of at least 300 and an average of at least 200 without any sleeping.
  queue->async_call([&] { ++ran; }, now - 100);
  queue->async_call([&] { ++ran; }, now - 300);
  ASSERT_TRUE(run_until(engine_, [&] { return ran == 2; }));
  EXPECT_GE(queue->last_pop_ts(), now);

  perf_counter_data d;
  EXPECT_TRUE(queue->get_perf_counter_data(d));
  EXPECT_EQ(d.taken, 2u);
  EXPECT_GE(d.max_delay, 300u);
  EXPECT_GE(d.avg_delay, 200u);
  EXPECT_LT(d.avg_delay, d.max_delay);
  // The read above already took the figures, so this one finds them back at zero.
  queue->get_perf_counter_data(d);
  EXPECT_EQ(d.taken, 0u);
  EXPECT_EQ(d.avg_delay, 0u);
  EXPECT_EQ(d.max_delay, 0u);

  queue->async_call([&] { ++ran; });
  queue->async_call([&] { ++ran; });
  queue->clear();
  queue->get_perf_counter_data(d);
  EXPECT_EQ(d.waiting, 0u);
  // The loop gets time to run here because the two posts may have left a wake-up pending, which
  // must then find nothing to do.
  testing::run_for(engine_, 20);
  EXPECT_EQ(ran, 2) << "cleared tasks never run";
}

TEST_F(TaskQueueTest, AQueueMayBeFreedByItsOwnTask) {
  // Its owner tearing down from inside a task: the tasks still waiting are
  // dropped unrun, and the drain touches nothing of the freed queue.
  for (bool promise : {false, true}) {
    SCOPED_TRACE(promise ? "promise queue" : "plain queue");
    std::unique_ptr<queue_t> queue(promise ? factory_.create_promise_async_queue<task_t, int>(&engine_, run_task)
                                           : factory_.create_async_queue<task_t>(&engine_, run_task));
    std::vector<std::string> ran;
    // A copy of this pointer travels in the last task. A use count back at 1 proves that the task
    // was destroyed and not merely left unrun.
    auto dropped = std::make_shared<int>(0);
    queue->async_call([&] { ran.push_back("before"); });
    queue->async_call([&] {
      ran.push_back("frees");
      // Frees the queue in the middle of its own drain, with one task still waiting behind this
      // one.
      queue.reset();
    });
    queue->async_call([&ran, dropped] { ran.push_back("after"); });
    ASSERT_TRUE(run_until(engine_, [&] { return queue == nullptr; }));
    testing::run_for(engine_, 10);
    EXPECT_EQ(ran, (std::vector<std::string>{"before", "frees"}));
    EXPECT_EQ(dropped.use_count(), 1) << "the waiting task was destroyed";
  }
}

TEST_F(TaskQueueTest, PlainQueueRefusesToAwait) {
  queue_t* queue = make_queue(0);
  bool ran = false;
  int result = 7;
  // The refusal comes before posting: the task does not run later either, and the result keeps its
  // old value.
  EXPECT_EQ(queue->await_async_call([&] { ran = true; }, result, 100), -1);
  testing::run_for(engine_, 20);
  EXPECT_FALSE(ran);
  EXPECT_EQ(result, 7);
}

// Blocks a worker until released.
class Gate {
 public:
  // Announces its arrival before blocking. Both conditions share one condition variable, hence
  // notify_all. The gate never closes again, so a wait() after open() returns at once.
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Returns when the worker is held inside wait(). Tasks pushed from then on stay in the list
  // until open(), which makes their number and order predictable.
  void wait_entered() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

// A promise queue whose loop runs on a thread of its own, as the engine's.
class PromiseQueueTest : public ::testing::Test {
 protected:
  PromiseQueueTest() : factory_(io_engine_factory::ENGINE_EVENT), engine_(false) {
    engine_.set_priorities(4);
    queue_.reset(factory_.create_promise_async_queue<task_t, std::string>(&engine_, run_task));
    queue_->set_priority(0);
    // Started last in the constructor body, when all members are initialised and the queue has its
    // priority. The thread writes loop_thread_ before it enters the loop, and only tasks on that
    // same thread read it.
    loop_ = std::thread([this] {
      loop_thread_ = std::this_thread::get_id();
      engine_.run();
    });
  }
  ~PromiseQueueTest() override {
    // Stop the loop from its own thread, then free the queue.
    queue_->async_call([this] { engine_.break_loop(); });
    // Once joined, the loop can no longer be draining the queue that is freed next. A std::thread
    // destroyed while still joinable would end the process.
    loop_.join();
    queue_.reset();
  }

  // A task that answers |answer| on the loop's thread.
  task_t answering(const std::string& answer) {
    // The answer is captured by value because the task may run long after the awaiting call has
    // timed out.
    return [this, answer] {
      EXPECT_EQ(std::this_thread::get_id(), loop_thread_);
      // A captured value is const in a lambda that is not mutable, so the move needs a local copy.
      std::string copy = answer;
      queue_->set_promise_result(std::move(copy));
    };
  }

  io_engine_factory factory_;
  libevent::event_engine engine_;
  std::unique_ptr<promise_t> queue_;
  std::thread loop_;
  std::thread::id loop_thread_;
};

TEST_F(PromiseQueueTest, AwaitGetsTheAnswerAndZeroTimeoutOnlyPosts) {
  std::string result = "untouched";
  EXPECT_EQ(queue_->await_async_call(answering("first"), result, 10000), 0);
  EXPECT_EQ(result, "first");

  std::atomic<bool> ran{false};
  result = "untouched";
  // A time-out of 0 posts the task and returns 0 without waiting, so its answer has no taker and
  // must not be left over for the next await.
  EXPECT_EQ(queue_->await_async_call(
                [&] {
                  ran = true;
                  queue_->set_promise_result(std::string("nobody waits"));
                },
                result, 0),
            0);
  EXPECT_EQ(result, "untouched");
  // The next awaited task still gets its own answer.
  EXPECT_EQ(queue_->await_async_call(answering("second"), result, 10000), 0);
  // The second task was queued behind this one, so its answer proves that the first has already
  // run.
  EXPECT_TRUE(ran);
  EXPECT_EQ(result, "second");
}

TEST_F(PromiseQueueTest, TimeOutGivesMinus60AndTheLateAnswerReachesNobody) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // Keep the loop busy so the awaited task cannot run within its time-out.
  queue_->async_call([&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  });
  std::string result = "untouched";
  // The loop's thread is stuck in the wait above, so the 50 ms run out. The task itself stays
  // queued.
  EXPECT_EQ(queue_->await_async_call(answering("late"), result, 50), -60);
  EXPECT_EQ(result, "untouched");
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  // After the release the late task runs first and answers with nobody waiting; this call must get
  // its own answer and not that one.
  EXPECT_EQ(queue_->await_async_call(answering("mine"), result, 10000), 0);
  EXPECT_EQ(result, "mine");
}

TEST_F(PromiseQueueTest, EveryWaiterGetsItsOwnAnswerWhenSomeTasksFail) {
  // Waiters on several threads; every third task fails without answering.
  constexpr int kWaiters = 12;
  // Each thread writes only its own elements, so no lock is needed. The value 1 means nothing has
  // gone wrong yet, 2 a success where a failure was due, and 3 a wrong or missing answer that came
  // with code 0; other values are the code returned.
  std::vector<int> codes(kWaiters, 1);
  std::vector<std::string> results(kWaiters);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        std::string answer = std::to_string(i) + "/" + std::to_string(round);
        // Waiters 0, 3, 6 and 9 post a task that never answers. They must get -60 and an empty
        // result, not the answer of a neighbour.
        task_t task = (i % 3 == 0) ? task_t([] {}) : answering(answer);
        std::string result;
        int code = queue_->await_async_call(std::move(task), result, 10000);
        if (i % 3 == 0) {
          if (code != -60 || !result.empty()) codes[i] = code == 0 ? 2 : code;
        } else if (code != 0 || result != answer) {
          codes[i] = code == 0 ? 3 : code;
          results[i] = result + " for " + answer;
        }
      }
      // Still 1 after five rounds means that no round recorded an error.
      if (codes[i] == 1) codes[i] = 0;
    });
  }
  for (auto& th : waiters) th.join();
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(codes[i], 0) << "waiter " << i << " " << results[i];
}

TEST_F(PromiseQueueTest, ClearReleasesTheWaitersOfDroppedTasks) {
  auto busy = std::make_shared<Gate>();
  queue_->async_call([busy] { busy->wait(); });
  // From here the loop is held by the gate, so the awaited task can only be dropped, not run.
  busy->wait_entered();
  std::atomic<int> code{1};
  const uint64_t start = steady_ms();
  std::thread waiter([&] {
    std::string result;
    code = queue_->await_async_call(answering("dropped"), result, 20000);
  });
  // Clear until the waiter's task has been queued and dropped.
  while (code == 1) {
    // Repeated because the waiter may not have posted yet, and a clear() that comes too early
    // drops nothing. The initial 1 is neither 0 nor -60, so the loop ends only when the await has
    // returned.
    queue_->clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waiter.join();
  EXPECT_EQ(code, -60);
  EXPECT_LT(steady_ms() - start, 10000u) << "released when its task was dropped, not at its limit";
  // Without this the loop's thread would stay in the gate and the fixture's destructor would wait
  // for it without end.
  busy->open();
}

TEST(PromiseQueueFreed, WaitersOfAFreedQueueAreReleased) {
  // The engine released while application threads wait for answers: the
  // queue goes with their tasks still queued.
  io_engine_factory factory(io_engine_factory::ENGINE_EVENT);
  libevent::event_engine engine(false);
  std::unique_ptr<promise_t> queue(factory.create_promise_async_queue<task_t, std::string>(&engine, run_task));
  // The loop does not run, so this first task keeps a wake-up pending and
  // the waiters' posts end with their append: once all are queued, none of
  // them touches the queue again.
  queue->async_call([] {});
  constexpr int kWaiters = 4;
  std::vector<int> codes(kWaiters, 1);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      std::string result;
      codes[i] = queue->await_async_call([] {}, result, 20000);
    });
  }
  for (;;) {
    perf_counter_data d;
    queue->get_perf_counter_data(d);
    // Four waiting tasks plus the first empty one make 5. Reaching that count shows that each
    // waiter has posted, as the reasoning above requires.
    if (d.waiting == kWaiters + 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const uint64_t start = steady_ms();
  // Frees the queue while four threads are blocked in await_async_call, so what they wait on has
  // to outlive the queue.
  queue.reset();
  for (auto& th : waiters) th.join();
  for (int code : codes) EXPECT_EQ(code, -60);
  EXPECT_LT(steady_ms() - start, 10000u) << "released when the queue went, not at their limit";
}

TEST(PromiseQueueOnLoopThread, AwaitFromTheLoopItselfTimesOutAndTheTaskRunsAfter) {
  io_engine_factory factory(io_engine_factory::ENGINE_EVENT);
  libevent::event_engine engine(false);
  std::unique_ptr<promise_t> queue(factory.create_promise_async_queue<task_t, std::string>(&engine, run_task));
  int code = 1;
  bool answered_task_ran = false;
  queue->async_call([&] {
    std::string result;
    // The loop's thread is the one waiting here, so the inner task cannot start before the 30 ms
    // are over. It runs afterwards, when result no longer exists, and its answer must not be
    // written there.
    code = queue->await_async_call(
        [&] {
          answered_task_ran = true;
          queue->set_promise_result(std::string("too late"));
        },
        result, 30);
  });
  ASSERT_TRUE(run_until(engine, [&] { return answered_task_ran; }));
  EXPECT_EQ(code, -60);
}

// ---- worker tasks ------------------------------------------------------------

// Returns once the worker has run everything queued before.
void wait_idle(async_task& worker) {
  // Shared with the task, because the worker may still be inside set_value() when the caller wakes
  // up and returns.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  worker.push_back([done] { done->set_value(); });
  f.wait();
}

TEST(AsyncTask, RunsInOrderOnItsNamedThreadAndPushFrontRunsNext) {
  async_task worker("RtcEngineNotificationThread", true);
  Gate gate;
  std::mutex m;
  std::vector<std::string> ran;
  std::string thread_name;
  // Makes a task that appends the given text. The worker appends under the lock; the test reads
  // the list without it only after wait_idle(), when those tasks have finished.
  auto record = [&](const std::string& s) {
    return [&, s] {
      std::lock_guard<std::mutex> lock(m);
      ran.push_back(s);
    };
  };
  worker.push_back([&] {
    thread_name = platform::CurrentThreadName();
    gate.wait();
  });
  // With the worker held, the next three pushes all wait together, so front has to overtake 1 and
  // 2 and not merely arrive early.
  gate.wait_entered();
  worker.push_back(record("1"));
  worker.push_back(record("2"));
  worker.push_front(record("front"));
  gate.open();
  wait_idle(worker);
  EXPECT_EQ(ran, (std::vector<std::string>{"front", "1", "2"}));
  EXPECT_EQ(thread_name, "RtcEngineNotificationThread");

  perf_counter_data d;
  worker.profiler().get_and_reset(d);
  EXPECT_EQ(d.taken, 5u) << "the gate, three tasks and the idle check";
}

TEST(AsyncTask, AFullListDropsItsOldestTask) {
  async_task worker("limit", true);
  Gate gate;
  worker.push_back([&] { gate.wait(); });
  // The gate task has left the list by now, so it is not part of the waiting count checked below.
  gate.wait_entered();

  std::atomic<int> count{0};
  std::atomic<int> first{0};
  auto last_ran = std::make_shared<std::promise<void>>();
  std::future<void> last = last_ran->get_future();
  for (int i = 1; i <= 1002; ++i) {
    worker.push_back([&, i, last_ran] {
      int expected = 0;
      // Only the first task to run finds 0 and stores its number. The expected value is a fresh
      // local each time because a failed exchange overwrites it.
      first.compare_exchange_strong(expected, i);
      ++count;
      if (i == 1002) last_ran->set_value();
    });
  }
  perf_counter_data d;
  worker.profiler().get_counters(d);
  EXPECT_EQ(d.waiting, 1001u) << "up to capacity + 1 tasks wait";

  gate.open();
  last.wait();
  // Tasks 2 to 1002 ran. Each one counts itself before the last one sets the promise, so the total
  // is final when last.wait() returns.
  EXPECT_EQ(count, 1001);
  EXPECT_EQ(first, 2) << "the 1002nd push dropped the oldest task";
}

TEST(AsyncTask, StopJoinsAnIdleWorkerAndGivesUpOnAStuckOne) {
  {
    testing::LogCapture logs;
    async_task worker("idle", true);
    worker.stop(true);
    EXPECT_TRUE(logs.contains("async task worker thread exited gracefully"));
    // A stopped worker can be started again with an empty list.
    EXPECT_TRUE(worker.start());
    std::atomic<bool> ran{false};
    worker.push_back([&] { ran = true; });
    wait_idle(worker);
    EXPECT_TRUE(ran);
    // A busy worker is joined once its task ends within the limit.
    auto gate = std::make_shared<Gate>();
    worker.push_back([gate] { gate->wait(); });
    gate->wait_entered();
    // Opens the gate from another thread, since this one is about to block in stop(true) while the
    // worker's task is still running.
    std::thread opener([gate] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gate->open();
    });
    worker.stop(true);
    opener.join();
    int graceful = 0;
    // One line comes from stopping the idle worker and one from stopping the busy one.
    for (const auto& line : logs.taken()) graceful += line.second == "async task worker thread exited gracefully";
    EXPECT_EQ(graceful, 2);
  }
  {
    // Tasks still waiting when the worker is told to stop are dropped unrun.
    struct OnDestroy {
      std::promise<void> destroyed;
      // Completes the future when the last reference goes, which tells the test that the queued
      // task has been destroyed.
      ~OnDestroy() { destroyed.set_value(); }
    };
    auto token = std::make_shared<OnDestroy>();
    std::future<void> dropped = token->destroyed.get_future();
    auto late = std::make_shared<std::atomic<bool>>(false);
    auto gate = std::make_shared<Gate>();
    async_task worker("drops", true);
    worker.push_back([gate] { gate->wait(); });
    worker.push_back([late, token] { *late = true; });
    // Leaves the waiting task as the only holder of the token.
    token.reset();
    gate->wait_entered();
    worker.stop(false);  // the worker is told before its running task ends
    gate->open();
    dropped.wait();
    EXPECT_FALSE(*late);
  }
  {
    testing::LogCapture logs;
    // Shared with the task, because the worker outlives the stop(true) below and may still be
    // using the gate when this block ends.
    auto gate = std::make_shared<Gate>();
    async_task worker("stuck", true);
    worker.push_back([gate] { gate->wait(); });
    gate->wait_entered();
    const uint64_t start = steady_ms();
    worker.stop(true);
    // stop(true) must really have waited for the stuck task, here for at least 1.9 seconds, before
    // giving up and logging the message.
    EXPECT_GE(steady_ms() - start, 1900u);
    EXPECT_TRUE(logs.contains(
        "!!DEAD LOCKED detected in async task! Don't release RTC engine within its callbacks. Call "
        "release(false) instead, or call release(true) in a separate thread."));
    gate->open();  // the detached worker finishes its task and ends
  }
}

TEST(AsyncTask, SyncStopAloneEndsTheWorker) {
  async_task worker("sync", true);
  std::atomic<bool> ran{false};
  worker.push_back([&] { ran = true; });
  wait_idle(worker);
  EXPECT_TRUE(worker.sync_stop()) << "an idle worker is joined";
  EXPECT_TRUE(ran);
  // The thread has already been joined, so this stop must do nothing and must not prevent the
  // restart that follows.
  worker.stop(false);  // nothing left to let go
  EXPECT_TRUE(worker.start());
  wait_idle(worker);
}

TEST(AsyncTask, StoppedFromInsideItsOwnTask) {
  testing::LogCapture logs;
  auto worker = std::make_shared<async_task>("self", true);
  auto done = std::make_shared<Gate>();
  const uint64_t start = steady_ms();
  // The application releasing the engine from one of its callbacks.
  worker->push_back([done, worker]() mutable {
    // Runs on the worker's own thread, where a join could never finish, so it has to return at
    // once with the same message as for a stuck worker.
    worker->stop(true);
    done->wait();
  });
  // The task reaches the gate only after stop(true) has returned, so the time measured next covers
  // that whole call.
  done->wait_entered();
  EXPECT_LT(steady_ms() - start, 1900u) << "a worker cannot wait for itself";
  EXPECT_TRUE(logs.contains(
      "!!DEAD LOCKED detected in async task! Don't release RTC engine within its callbacks. Call "
      "release(false) instead, or call release(true) in a separate thread."));
  done->open();
}

}  // namespace
}  // namespace commons
}  // namespace tavix
