// Moving work between threads: task queues drained by the event loop, and
// worker tasks (named threads of their own), both with latency counters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <utility>

#include "sdk/commons/io_engine.h"

struct event;
struct event_base;

namespace tavix {
namespace commons {

// Milliseconds of the steady clock: the time base of every enqueue time.
inline uint64_t steady_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Latency counters of a queue or worker, read and reset by the statistics.
struct perf_counter_data {
  uint32_t waiting = 0;    // elements waiting now
  uint32_t taken = 0;      // elements taken since the last reset
  uint32_t avg_delay = 0;  // ms, total delay / taken (0 when none was taken)
  uint32_t max_delay = 0;  // ms
};

namespace detail {
inline void push_time(std::queue<uint64_t>& times, uint64_t ts) { times.push(ts); }
inline void push_time(std::list<uint64_t>& times, uint64_t ts) { times.push_back(ts); }
inline void pop_time(std::queue<uint64_t>& times) { times.pop(); }
inline void pop_time(std::list<uint64_t>& times) { times.pop_front(); }
}  // namespace detail

// Enqueue times of the waiting elements (one per element, same order) and the
// delay counters. Every operation except get_counters, get_and_reset and
// reset expects the owner to hold its lock already.
template <typename Container, typename Lock>
class queue_perf_profiler {
 public:
  explicit queue_perf_profiler(Lock* lock) : lock_(lock) {}

  void push_back(uint64_t ts) { detail::push_time(times_, ts); }
  // Only for list-backed profilers (worker tasks).
  void push_front(uint64_t ts) { times_.push_front(ts); }

  // The oldest element was taken now: records its delay.
  void take(uint64_t now) {
    uint64_t ts = times_.front();
    detail::pop_time(times_);
    uint32_t delay = now > ts ? static_cast<uint32_t>(now - ts) : 0;
    total_delay_ += delay;
    ++taken_;
    if (delay > max_delay_) max_delay_ = delay;
    last_take_ = now;
  }
  // The oldest element was dropped without being counted.
  void drop() { detail::pop_time(times_); }

  void clear_times() { times_ = Container(); }
  void clear_counters() {
    total_delay_ = 0;
    taken_ = 0;
    max_delay_ = 0;
  }

  void get_counters(perf_counter_data& d) const {
    std::lock_guard<Lock> guard(*lock_);
    fill(d);
  }
  // Fills |d| and starts the next period, in one step under the owner's lock.
  void get_and_reset(perf_counter_data& d) {
    std::lock_guard<Lock> guard(*lock_);
    fill(d);
    clear_counters();
  }
  void reset() {
    std::lock_guard<Lock> guard(*lock_);
    clear_counters();
  }

  uint64_t last_take() const { return last_take_; }

 private:
  void fill(perf_counter_data& d) const {
    d.waiting = static_cast<uint32_t>(times_.size());
    d.taken = taken_;
    d.avg_delay = taken_ ? total_delay_ / taken_ : 0;
    d.max_delay = max_delay_;
  }

  Lock* lock_;
  Container times_;
  uint32_t total_delay_ = 0;
  uint32_t taken_ = 0;
  uint32_t max_delay_ = 0;
  uint64_t last_take_ = 0;
};

// A task queue: any thread posts, the loop's thread runs the tasks in order.
template <typename T, typename R>
class async_queue_base {
 public:
  using callback_t = std::function<void(T&)>;

  virtual ~async_queue_base() = default;
  // Posts a task; |ts| is its enqueue time in steady ms, 0 for now.
  // 0, or -1 when the loop could not be woken (the task stays queued).
  virtual int async_call(T&& task, uint64_t ts = 0) = 0;
  // Posts a task and waits up to |timeout_ms| for the answer it hands to
  // set_promise_result. Only promise queues answer; others refuse with -1.
  virtual int await_async_call(T&& task, R& result, int timeout_ms) {
    (void)task;
    (void)result;
    (void)timeout_ms;
    return -1;
  }
  virtual void set_priority(int priority) = 0;
  // 0 means unlimited.
  virtual void set_capacity(size_t capacity) = 0;
  // Drops every waiting task unrun.
  virtual void clear() = 0;
  // Fills |d| and resets the counters; always true.
  virtual bool get_perf_counter_data(perf_counter_data& d) = 0;
  // Steady ms at which the loop took the task that runs now (or ran last).
  virtual uint64_t last_pop_ts() const = 0;
  virtual void set_promise_result(R&& result) { (void)result; }
};

namespace libevent {

// The wake-up channel of a queue: a local stream socket pair whose read end
// the loop watches. Both ends are non-blocking, so a poster never blocks on a
// full channel and the loop never blocks reading it.
class efd_socketpair {
 public:
  efd_socketpair();
  ~efd_socketpair();
  efd_socketpair(const efd_socketpair&) = delete;
  efd_socketpair& operator=(const efd_socketpair&) = delete;

  // Writes one wake-up byte; false when it could not be written.
  bool notify();
  // Reads up to 64 pending wake-up bytes.
  void consume();
  int read_fd() const { return read_fd_; }
  int write_fd() const { return write_fd_; }

 private:
  int write_fd_ = -1;
  int read_fd_ = -1;
};

// Loop-side helpers of a queue that do not depend on its task type.
event* new_queue_event(event_base* base, int fd, void (*cb)(int, short, void*), void* arg);
void free_queue_event(event* ev);
void set_queue_event_priority(event* ev, int priority);
void log_queue_created(const void* queue);

template <typename T, typename R, typename Notifier = efd_socketpair, typename Lock = std::mutex>
class async_queue : public async_queue_base<T, R> {
 public:
  using typename async_queue_base<T, R>::callback_t;

  async_queue(event_base* base, callback_t&& consumer)
      : consumer_(std::move(consumer)), profiler_(&lock_) {
    event_ = new_queue_event(base, channel_.read_fd(), &async_queue::on_readable, this);
    log_queue_created(this);
  }
  ~async_queue() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
    free_queue_event(event_);
    // Dropped tasks may release resources that take other locks: destroy
    // them outside ours.
    std::deque<T> dropped;
    {
      std::lock_guard<Lock> guard(lock_);
      dropped.swap(tasks_);
    }
  }

  int async_call(T&& task, uint64_t ts = 0) override {
    T dropped;
    bool wake;
    {
      std::lock_guard<Lock> guard(lock_);
      if (capacity_ && tasks_.size() > capacity_) {
        dropped = std::move(tasks_.front());
        tasks_.pop_front();
        profiler_.drop();
      }
      tasks_.push_back(std::move(task));
      profiler_.push_back(ts ? ts : steady_ms());
      // One byte in the channel wakes the loop for everything that waits;
      // more bytes would only cost system calls and channel space.
      wake = !wake_pending_;
      wake_pending_ = true;
    }
    if (!wake) return 0;
    if (channel_.notify()) return 0;
    std::lock_guard<Lock> guard(lock_);
    wake_pending_ = false;
    return -1;
  }

  void set_priority(int priority) override { set_queue_event_priority(event_, priority); }

  void set_capacity(size_t capacity) override {
    std::lock_guard<Lock> guard(lock_);
    capacity_ = capacity;
  }

  void clear() override {
    std::deque<T> dropped;
    std::lock_guard<Lock> guard(lock_);
    dropped.swap(tasks_);
    profiler_.clear_times();
    profiler_.clear_counters();
    // |dropped| is destroyed after the lock is released (reverse order).
  }

  bool get_perf_counter_data(perf_counter_data& d) override {
    profiler_.get_and_reset(d);
    return true;
  }

  uint64_t last_pop_ts() const override {
    std::lock_guard<Lock> guard(lock_);
    return profiler_.last_take();
  }

 private:
  static void on_readable(int, short, void* arg) { static_cast<async_queue*>(arg)->drain(); }

  void drain() {
    channel_.consume();
    // A task may free its own queue (its owner tearing down): the drain then
    // stops without touching the queue again.
    destruction_watch watch(destroyed_);
    std::unique_lock<Lock> guard(lock_);
    wake_pending_ = false;
    while (!tasks_.empty()) {
      T task = std::move(tasks_.front());
      tasks_.pop_front();
      profiler_.take(steady_ms());
      guard.unlock();
      consumer_(task);
      {
        // Destroy the task before taking the lock again: what it owns may
        // take other locks on its way out.
        T done = std::move(task);
      }
      if (watch.destroyed()) return;
      guard.lock();
    }
  }

  Notifier channel_;
  event* event_ = nullptr;
  mutable Lock lock_;
  std::deque<T> tasks_;
  callback_t consumer_;
  size_t capacity_ = 0;
  queue_perf_profiler<std::queue<uint64_t>, Lock> profiler_;
  bool wake_pending_ = false;
  bool* destroyed_ = nullptr;
};

// A task queue through which a waiting thread gets an answer back.
//
// Every awaited task is paired with its own waiter: the answer it hands to
// set_promise_result while it runs goes to that waiter and to no other. When
// the task ends without an answer, or is dropped unrun, its waiter is released
// at once with -60, so one silent task never shifts later answers to the
// wrong callers.
template <typename T, typename R, typename Notifier = efd_socketpair, typename Lock = std::mutex>
class promise_async_queue2 : public async_queue<T, R, Notifier, Lock> {
  using base_t = async_queue<T, R, Notifier, Lock>;

 public:
  using typename base_t::callback_t;

  promise_async_queue2(event_base* base, callback_t&& consumer)
      : base_t(base, std::move(consumer)), state_(std::make_shared<promise_state>()) {}

  int await_async_call(T&& task, R& result, int timeout_ms) override {
    if (timeout_ms <= 0) return this->async_call(std::move(task), 0);

    // The queue may be freed while this thread waits (its tasks dropped and
    // their waiters released): the wait holds a share of the state.
    std::shared_ptr<promise_state> state = state_;
    auto slot = std::make_shared<promise_slot>();
    uint64_t id;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      id = state->next_id++;
      state->pending.emplace_back(id, slot);
    }
    // The task holds the only reference to its ticket.
    T awaited = [inner = std::move(task), ticket = std::make_shared<promise_ticket>(state, id)]() mutable {
      ticket->enter();
      inner();
      ticket->leave();
    };
    int rc = this->async_call(std::move(awaited), 0);
    if (rc != 0) return rc;

    std::unique_lock<std::mutex> guard(state->lock);
    state->cv.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return slot->done; });
    if (!slot->answered) return -60;
    result = std::move(slot->value);
    return 0;
  }

  // Called by an awaited task while it runs, on the loop's thread. An answer
  // whose waiter gave up, a second answer, or an answer from a task nobody
  // waits for is dropped.
  void set_promise_result(R&& result) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    uint64_t id = state_->running;
    if (id == 0) return;
    auto& pending = state_->pending;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->first != id) continue;
      std::shared_ptr<promise_slot> slot = it->second.lock();
      pending.erase(it);
      if (slot) {
        slot->value = std::move(result);
        slot->answered = true;
        slot->done = true;
        state_->cv.notify_all();
      }
      return;
    }
  }

 private:
  struct promise_slot {
    bool done = false;
    bool answered = false;
    R value{};
  };

  // Shared with the waiters and the queued tasks, so neither outlives it.
  struct promise_state {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<std::pair<uint64_t, std::weak_ptr<promise_slot>>> pending;
    uint64_t next_id = 1;
    uint64_t running = 0;  // id of the awaited task that runs now

    // Releases the waiter of |id| without an answer, if it still waits.
    void withdraw(uint64_t id) {
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->first != id) continue;
        std::shared_ptr<promise_slot> slot = it->second.lock();
        pending.erase(it);
        if (slot) {
          slot->done = true;
          cv.notify_all();
        }
        return;
      }
    }
  };

  // Travels with an awaited task; whatever becomes of the task (run, dropped
  // by clear() or by the queue's end), its waiter is released.
  class promise_ticket {
   public:
    promise_ticket(std::shared_ptr<promise_state> state, uint64_t id)
        : state_(std::move(state)), id_(id) {}
    ~promise_ticket() {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->withdraw(id_);
    }
    void enter() {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->running = id_;
    }
    void leave() {
      std::lock_guard<std::mutex> guard(state_->lock);
      if (state_->running == id_) state_->running = 0;
      state_->withdraw(id_);
    }

   private:
    std::shared_ptr<promise_state> state_;
    uint64_t id_;
  };

  std::shared_ptr<promise_state> state_;
};

}  // namespace libevent

// A named worker thread that runs queued tasks one after another.
class async_task {
 public:
  struct thread_data {
    std::mutex task_lock;
    std::condition_variable cv;
    // Set while a task runs; a stopping owner waits on |idle| for it to clear.
    bool busy = false;
    std::condition_variable idle;
    std::list<std::function<void()>> tasks;
    bool running = false;
    size_t capacity = 1000;
    std::string name;
    queue_perf_profiler<std::list<uint64_t>, std::mutex> profiler{&task_lock};
  };

  async_task(const std::string& name, bool start_now);
  ~async_task();
  async_task(const async_task&) = delete;
  async_task& operator=(const async_task&) = delete;

  // Starts the worker with an empty list; true also when already running.
  // Called by the owner while no other thread pushes.
  bool start();
  void push_back(std::function<void()>&& task);
  // The task runs next.
  void push_front(std::function<void()>&& task);
  // Ends the worker: with |wait| it joins it for up to 2 s, else detaches it.
  void stop(bool wait);
  // Joins the worker once its running task has finished, waiting up to 2 s;
  // false (and the worker detached) when the task did not finish in time.
  bool sync_stop();

  queue_perf_profiler<std::list<uint64_t>, std::mutex>& profiler() { return data_->profiler; }

 private:
  void push(std::function<void()>&& task, bool front);
  void tell_worker_to_end();
  static void worker_loop(std::shared_ptr<thread_data> data);

  std::unique_ptr<std::thread> thread_;
  std::shared_ptr<thread_data> data_;
};

}  // namespace commons
}  // namespace tavix
