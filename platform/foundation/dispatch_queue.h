// A serial queue of work on its own thread: blocks run one at a time in the
// order they were queued. Camera sessions do all their work on one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class DispatchQueue {
 public:
  explicit DispatchQueue(std::string label);
  // Runs what is still queued, then ends the thread.
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }
  void Async(std::function<void()> work);
  // Runs |work| on the queue and waits for it; on the queue itself it runs at once
  // (waiting there would never end).
  void Sync(const std::function<void()>& work);
  // Returns once every block queued before the call has run.
  void WaitIdle();
  bool IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Run();

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> work_;
  bool running_block_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform
