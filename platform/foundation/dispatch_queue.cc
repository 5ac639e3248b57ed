#include "platform/foundation/dispatch_queue.h"

#include <pthread.h>

namespace platform {

DispatchQueue::DispatchQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
  thread_ = std::thread(Run, state_, label_);
  thread_id_ = thread_.get_id();
}

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (IsCurrent()) {
    thread_.detach();  // released by its own last block: the thread ends by itself
  } else {
    thread_.join();
  }
}

void DispatchQueue::Async(std::function<void()> work) {
  bool sleeping;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->work.push_back(std::move(work));
    sleeping = state_->waiting;
  }
  // A thread that is running blocks finds this one before it sleeps again.
  if (sleeping) state_->wake.notify_one();
}

void DispatchQueue::Sync(const std::function<void()>& work) {
  if (IsCurrent()) {
    work();
    return;
  }
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  Async([&] {
    work();
    std::lock_guard<std::mutex> lock(done_mutex);
    done = true;
    done_cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(done_mutex);
  done_cv.wait(lock, [&] { return done; });
}

void DispatchQueue::WaitIdle() {
  if (IsCurrent()) return;
  Sync([] {});
}

void DispatchQueue::Run(std::shared_ptr<State> state, std::string label) {
  pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lock(state->mutex);
  std::deque<std::function<void()>> batch;
  for (;;) {
    while (!state->stopping && state->work.empty()) {
      state->waiting = true;
      state->wake.wait(lock);
      state->waiting = false;
    }
    if (state->work.empty()) return;  // stopping, and nothing left
    // Everything queued so far runs without the lock, so posting threads do
    // not wait on it block by block.
    batch.swap(state->work);
    lock.unlock();
    for (std::function<void()>& work : batch) {
      work();
      work = nullptr;  // what the block held goes before the next one starts
    }
    batch.clear();
    lock.lock();
  }
}

}  // namespace platform
