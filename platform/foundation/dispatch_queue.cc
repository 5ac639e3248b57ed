#include "platform/foundation/dispatch_queue.h"

#include <pthread.h>

namespace platform {

DispatchQueue::DispatchQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([this] { Run(); });
}

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    if (IsCurrent()) {
      thread_.detach();  // the last block released the queue; the thread ends by itself
    } else {
      thread_.join();
    }
  }
}

void DispatchQueue::Async(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_.push_back(std::move(work));
  }
  wake_.notify_one();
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

void DispatchQueue::Run() {
  pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
    if (work_.empty()) return;  // stopping, and nothing left
    std::function<void()> work = std::move(work_.front());
    work_.pop_front();
    running_block_ = true;
    lock.unlock();
    work();
    work = nullptr;  // what the block held goes before the next one starts
    lock.lock();
    running_block_ = false;
  }
}

}  // namespace platform
