/*
 * Keeps observers in a map by id and calls the matching ones on the posting thread with the mutex
 * released, so a block may itself add, remove or post. A post first records its thread under each
 * matching id, and removeObserver waits on those records before it returns. Ids only grow, so one
 * post calls its observers in the order they were added.
 */
#include "platform/foundation/notification_center.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

struct Observer {
  std::string name;
  const void* object;
  NSNotificationCenter::Block block;
};

struct CenterState {
  std::mutex mutex;
  std::condition_variable calls_done;
  std::map<uint64_t, std::shared_ptr<Observer>> observers;
  std::map<uint64_t, std::vector<std::thread::id>> in_call;  // observer -> threads calling it
  uint64_t next_id = 1;
};

// Never destroyed: a dispatch queue's thread may still remove an observer or
// post while the process runs its exit handlers.
CenterState& State() {
  static CenterState* state = new CenterState;
  return *state;
}

}  // namespace

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
  static NSNotificationCenter center;
  return center;
}

uint64_t NSNotificationCenter::addObserver(const std::string& name, const void* object,
                                           Block block) {
  std::lock_guard<std::mutex> lock(State().mutex);
  uint64_t id = State().next_id++;
  State().observers[id] = std::make_shared<Observer>(Observer{name, object, std::move(block)});
  return id;
}

void NSNotificationCenter::removeObserver(uint64_t observer) {
  std::unique_lock<std::mutex> lock(State().mutex);
  State().observers.erase(observer);
  const auto self = std::this_thread::get_id();
  // Entries of the calling thread are passed over, since a block that removes its own observer
  // would otherwise wait for itself.
  State().calls_done.wait(lock, [&] {
    auto it = State().in_call.find(observer);
    if (it == State().in_call.end()) return true;
    for (auto t : it->second)
      if (t != self) return false;
    return true;
  });
}

void NSNotificationCenter::postNotification(const NSNotification& notification) {
  std::vector<std::pair<uint64_t, std::shared_ptr<Observer>>> matching;
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    for (auto& [id, o] : State().observers) {
      if (o->name == notification.name && (o->object == nullptr || o->object == notification.object)) {
        matching.emplace_back(id, o);
        // Recorded under the same lock that found the observer, so a removal cannot slip in
        // between and return before this call is counted.
        State().in_call[id].push_back(self);
      }
    }
  }
  for (auto& [id, o] : matching) {
    bool still_there;
    {
      std::lock_guard<std::mutex> lock(State().mutex);
      // An observer removed since the match, perhaps by an earlier block of this same post, is
      // skipped. The shared pointer keeps the block alive if it is removed during its own call.
      still_there = State().observers.count(id) != 0;
    }
    if (still_there) o->block(notification);
    std::lock_guard<std::mutex> lock(State().mutex);
    auto& threads = State().in_call[id];
    for (auto it = threads.begin(); it != threads.end(); ++it) {
      // Only one entry goes: a nested post from inside a block lists the same thread twice, and
      // the outer call is still running.
      if (*it == self) {
        threads.erase(it);
        break;
      }
    }
    if (threads.empty()) State().in_call.erase(id);
    State().calls_done.notify_all();
  }
}

}  // namespace platform
