#include "sdk/commons/task_queue.h"

#include <event2/event.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sdk/commons/utils.h"
#include "sdk/commons/log.h"

namespace tavix {
namespace commons {
namespace libevent {

namespace {

void make_non_blocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

efd_socketpair::efd_socketpair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    log(LOG_FILTER_FATAL, " Failed to create an event fd: %s", strerror(errno));
    return;
  }
  make_non_blocking(fds[0]);
  make_non_blocking(fds[1]);
  write_fd_ = fds[0];
  read_fd_ = fds[1];
}

efd_socketpair::~efd_socketpair() {
  if (write_fd_ >= 0) ::close(write_fd_);
  if (read_fd_ >= 0) ::close(read_fd_);
}

bool efd_socketpair::notify() {
  if (write_fd_ < 0) return false;
  const char one = 1;
  ssize_t n;
  do {
    n = ::send(write_fd_, &one, 1, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // A full channel still holds unread wake-ups: the loop wakes anyway.
  if (n == 1 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return true;
  log(LOG_FILTER_ERROR, " Failed to write an increment into the event fd");
  return false;
}

void efd_socketpair::consume() {
  if (read_fd_ < 0) return;
  char buffer[64];
  ssize_t n;
  do {
    n = ::recv(read_fd_, buffer, sizeof(buffer), 0);
  } while (n < 0 && errno == EINTR);
}

event* new_queue_event(event_base* base, int fd, void (*cb)(int, short, void*), void* arg) {
  if (base == nullptr || fd < 0) return nullptr;
  event* ev = event_new(base, fd, EV_READ | EV_PERSIST, cb, arg);
  if (ev != nullptr) event_add(ev, nullptr);
  return ev;
}

void free_queue_event(event* ev) {
  if (ev != nullptr) event_free(ev);
}

void set_queue_event_priority(event* ev, int priority) {
  if (ev != nullptr) event_priority_set(ev, priority);
}

void log_queue_created(const void* queue) {
  log(LOG_FILTER_DEBUG, "async_queue created: %p", queue);
}

}  // namespace libevent

async_task::async_task(const std::string& name, bool start_now)
    : data_(std::make_shared<thread_data>()) {
  data_->name = name;
  if (start_now) start();
}

async_task::~async_task() { stop(true); }

bool async_task::start() {
  {
    std::lock_guard<std::mutex> guard(data_->task_lock);
    if (data_->running) return true;
  }
  // A worker let go by an earlier stop may still be finishing its task on the
  // old data; the new worker gets data of its own (and so an empty list and
  // zeroed counters), never a second worker on one list.
  auto fresh = std::make_shared<thread_data>();
  fresh->name = data_->name;
  fresh->capacity = data_->capacity;
  fresh->running = true;
  data_ = std::move(fresh);
  thread_.reset(new std::thread(&async_task::worker_loop, data_));
  return true;
}

void async_task::push_back(std::function<void()>&& task) { push(std::move(task), false); }

void async_task::push_front(std::function<void()>&& task) { push(std::move(task), true); }

void async_task::push(std::function<void()>&& task, bool front) {
  std::function<void()> dropped;
  {
    std::lock_guard<std::mutex> guard(data_->task_lock);
    if (data_->tasks.size() > data_->capacity) {
      dropped = std::move(data_->tasks.front());
      data_->tasks.pop_front();
      data_->profiler.take(steady_ms());
    }
    uint64_t now = steady_ms();
    if (front) {
      data_->tasks.push_front(std::move(task));
      data_->profiler.push_front(now);
    } else {
      data_->tasks.push_back(std::move(task));
      data_->profiler.push_back(now);
    }
  }
  data_->cv.notify_one();
}

void async_task::worker_loop(std::shared_ptr<thread_data> data) {
  if (!data->name.empty()) set_thread_name(data->name.c_str());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> guard(data->task_lock);
      data->cv.wait(guard, [&] { return !data->running || !data->tasks.empty(); });
      if (!data->running) {
        data->tasks.clear();
        data->profiler.clear_times();
        return;
      }
      task = std::move(data->tasks.front());
      data->tasks.pop_front();
      data->profiler.take(steady_ms());
      data->busy = true;
    }
    task();
    task = nullptr;
    {
      std::lock_guard<std::mutex> guard(data->task_lock);
      data->busy = false;
    }
    data->idle.notify_all();
  }
}

void async_task::tell_worker_to_end() {
  {
    std::lock_guard<std::mutex> guard(data_->task_lock);
    data_->running = false;
  }
  data_->cv.notify_all();
}

void async_task::stop(bool wait) {
  if (!thread_) return;
  if (!wait) {
    tell_worker_to_end();
    if (thread_->joinable()) thread_->detach();
    log(LOG_FILTER_INFO, "async task notify worker thread to exit and return");
  } else if (sync_stop()) {
    log(LOG_FILTER_INFO, "async task worker thread exited gracefully");
  } else {
    log(LOG_FILTER_WARN,
        "!!DEAD LOCKED detected in async task! Don't release RTC engine within its callbacks. "
        "Call release(false) instead, or call release(true) in a separate thread.");
  }
  thread_.reset();
}

bool async_task::sync_stop() {
  if (!thread_ || !thread_->joinable()) return true;
  // Also when called on its own (not from stop): a worker still told to run
  // would never end.
  tell_worker_to_end();
  if (thread_->get_id() == std::this_thread::get_id()) {
    // Stopped from inside one of its own tasks: the run lock is ours and the
    // thread cannot join itself. It ends on its own once the task returns.
    thread_->detach();
    return false;
  }
  // The worker takes no new task once told to end; wait for the running one.
  std::unique_lock<std::mutex> guard(data_->task_lock);
  const bool finished =
      data_->idle.wait_for(guard, std::chrono::seconds(2), [this] { return !data_->busy; });
  guard.unlock();
  if (finished) {
    thread_->join();
    return true;
  }
  thread_->detach();
  return false;
}

}  // namespace commons
}  // namespace tavix
