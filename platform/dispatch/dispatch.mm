#include "platform/dispatch/dispatch.h"

#import <Foundation/Foundation.h>
#include <Block.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/appkit/appkit.h"
#include "platform/foundation/dispatch_queue.h"

struct platform_dispatch_queue_s {
  std::string label;
  std::atomic<long> references{1};
  bool is_main = false;
  std::unique_ptr<platform::DispatchQueue> serial;  // null for the main queue
  std::mutex specific_mutex;
  struct Specific {
    void* context;
    dispatch_function_t destructor;
  };
  std::map<const void*, Specific> specifics;

  ~platform_dispatch_queue_s() {
    // The thread drains first, so no block can read a value being destroyed.
    serial.reset();
    for (auto& entry : specifics) {
      if (entry.second.destructor) entry.second.destructor(entry.second.context);
    }
  }
};

namespace {

// The queue whose block this thread is running (null off our queues).
thread_local dispatch_queue_t current_queue = nullptr;

dispatch_queue_t MainQueue() {
  static dispatch_queue_t main = [] {
    auto* q = new platform_dispatch_queue_s;
    q->label = "io.kolvane.main-thread";
    q->is_main = true;
    return q;
  }();
  return main;
}

// Runs one block as its queue: in its own autorelease pool, with the queue as the
// current one. An exception leaving the block is logged and stopped here, so one
// faulty block cannot end the queue's thread and strand every block behind it.
void RunAs(dispatch_queue_t queue, dispatch_block_t block) {
  dispatch_queue_t previous = current_queue;
  current_queue = queue;
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  @try {
    block();
  } @catch (NSException* e) {
    NSLog(@"block on queue %s raised %@: %@", queue->label.c_str(), [e name], [e reason]);
  }
  [pool release];
  current_queue = previous;
}

void Post(dispatch_queue_t queue, std::function<void()> work) {
  if (queue->is_main) {
    platform::dispatch_async_main(std::move(work));
  } else {
    queue->serial->Async(std::move(work));
  }
}

std::mutex once_mutex;
std::condition_variable once_done;

}  // namespace

extern "C" {

dispatch_queue_t dispatch_queue_create(const char* label, void* /*attr*/) {
  auto* q = new platform_dispatch_queue_s;
  q->label = label ? label : "";
  q->serial = std::make_unique<platform::DispatchQueue>(q->label);
  return q;
}

void dispatch_retain(dispatch_queue_t queue) {
  if (!queue || queue->is_main) return;
  queue->references.fetch_add(1, std::memory_order_relaxed);
}

void dispatch_release(dispatch_queue_t queue) {
  if (!queue || queue->is_main) return;
  if (queue->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete queue;
}

dispatch_queue_t dispatch_get_main_queue(void) { return MainQueue(); }

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
  if (!queue || !block) return;
  dispatch_block_t copy = Block_copy(block);
  dispatch_retain(queue);
  Post(queue, [queue, copy] {
    RunAs(queue, copy);
    Block_release(copy);
    // Last: this may free the queue from its own thread, which then ends by itself.
    dispatch_release(queue);
  });
}

void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block) {
  if (!queue || !block) return;
  if (current_queue == queue) {
    RunAs(queue, block);
    return;
  }
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  Post(queue, [&] {
    RunAs(queue, block);
    std::lock_guard<std::mutex> lock(done_mutex);
    done = true;
    done_cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(done_mutex);
  done_cv.wait(lock, [&] { return done; });
}

void dispatch_once(dispatch_once_t* predicate, dispatch_block_t block) {
  // 0 never run, 1 running, 2 done. The done state is read without the lock on the
  // common path; the acquire pairs with the release below.
  auto* state = reinterpret_cast<std::atomic<long>*>(predicate);
  static_assert(sizeof(std::atomic<long>) == sizeof(dispatch_once_t), "once layout");
  if (state->load(std::memory_order_acquire) == 2) return;
  {
    std::unique_lock<std::mutex> lock(once_mutex);
    if (state->load(std::memory_order_relaxed) == 1) {
      once_done.wait(lock, [&] { return state->load(std::memory_order_relaxed) == 2; });
      return;
    }
    if (state->load(std::memory_order_relaxed) == 2) return;
    state->store(1, std::memory_order_relaxed);
  }
  block();
  {
    std::lock_guard<std::mutex> lock(once_mutex);
    state->store(2, std::memory_order_release);
  }
  once_done.notify_all();
}

const char* dispatch_queue_get_label(dispatch_queue_t queue) {
  if (queue == DISPATCH_CURRENT_QUEUE_LABEL) queue = current_queue;
  return queue ? queue->label.c_str() : "";
}

void dispatch_queue_set_specific(dispatch_queue_t queue, const void* key, void* context,
                                 dispatch_function_t destructor) {
  if (!queue || !key) return;
  platform_dispatch_queue_s::Specific old{nullptr, nullptr};
  {
    std::lock_guard<std::mutex> lock(queue->specific_mutex);
    auto it = queue->specifics.find(key);
    if (it != queue->specifics.end()) {
      old = it->second;
      queue->specifics.erase(it);
    }
    if (context) queue->specifics[key] = {context, destructor};
  }
  // Outside the lock: a destructor may touch the queue's values itself.
  if (old.destructor) old.destructor(old.context);
}

void* dispatch_queue_get_specific(dispatch_queue_t queue, const void* key) {
  if (!queue || !key) return nullptr;
  std::lock_guard<std::mutex> lock(queue->specific_mutex);
  auto it = queue->specifics.find(key);
  return it == queue->specifics.end() ? nullptr : it->second.context;
}

void* dispatch_get_specific(const void* key) {
  return dispatch_queue_get_specific(current_queue, key);
}

}  // extern "C"
