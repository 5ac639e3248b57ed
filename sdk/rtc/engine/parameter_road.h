// The road of the engine's setParameters and getParameters to the store: a
// write is posted to the engine's worker queue and applied there (unknown
// keys kept, reported per key); a read is posted and its caller waits up to
// 10000 ms for the answer the task hands back. The engine checks that it is
// started before it takes this road.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "sdk/commons/json_wrapper.h"
#include "sdk/commons/task_queue.h"

namespace tavix {
namespace rtc {

class RtcParameters;

class ParameterRoad {
 public:
  using JsonWrapper = commons::cjson::JsonWrapper;
  using Queue = commons::async_queue_base<std::function<void()>, JsonWrapper>;

  static constexpr int kReadTimeoutMs = 10000;

  // Neither is owned; both must outlive the road's use.
  ParameterRoad(Queue* queue, RtcParameters* store) : queue_(queue), store_(store) {}

  // The thread that runs the queue's tasks. A read from that thread could
  // never be answered while it waits, so it gives -60 at once. The road also
  // learns the thread from every task of its own that runs.
  void setLoopThread(std::thread::id id) { loopThread_.store(id); }

  // -2 for a null text; otherwise the posting result (0 when queued).
  int setParameters(const char* text);
  // -2 for a null or empty text; -60 on the loop's thread or without an
  // answer in time; else 0 with the answer (empty for a malformed request).
  int getParameters(const char* text, JsonWrapper& answer);

 private:
  bool onLoopThread() const { return loopThread_.load() == std::this_thread::get_id(); }

  Queue* queue_;
  RtcParameters* store_;
  std::atomic<std::thread::id> loopThread_{};
};

}  // namespace rtc
}  // namespace tavix
