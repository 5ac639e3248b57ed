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
  bool IsCurrent() const { return std::this_thread::get_id() == thread_id_; }

 private:
  // Shared with the thread: the last block may release the queue itself, and the
  // thread then finishes on this state after the queue object is gone.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool stopping = false;
    bool waiting = false;  // the thread sleeps on |wake|: only then is it woken
  };
  static void Run(std::shared_ptr<State> state, std::string label);

  const std::string label_;
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace platform
