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

std::mutex g_mutex;
std::condition_variable g_calls_done;
std::map<uint64_t, std::shared_ptr<Observer>> g_observers;
std::map<uint64_t, std::vector<std::thread::id>> g_in_call;  // observer -> threads calling it
uint64_t g_next_id = 1;

}  // namespace

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
  static NSNotificationCenter center;
  return center;
}

uint64_t NSNotificationCenter::addObserver(const std::string& name, const void* object,
                                           Block block) {
  std::lock_guard<std::mutex> lock(g_mutex);
  uint64_t id = g_next_id++;
  g_observers[id] = std::make_shared<Observer>(Observer{name, object, std::move(block)});
  return id;
}

void NSNotificationCenter::removeObserver(uint64_t observer) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_observers.erase(observer);
  const auto self = std::this_thread::get_id();
  g_calls_done.wait(lock, [&] {
    auto it = g_in_call.find(observer);
    if (it == g_in_call.end()) return true;
    for (auto t : it->second)
      if (t != self) return false;
    return true;
  });
}

void NSNotificationCenter::postNotification(const NSNotification& notification) {
  std::vector<std::pair<uint64_t, std::shared_ptr<Observer>>> matching;
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& [id, o] : g_observers) {
      if (o->name == notification.name && (o->object == nullptr || o->object == notification.object)) {
        matching.emplace_back(id, o);
        g_in_call[id].push_back(self);
      }
    }
  }
  for (auto& [id, o] : matching) {
    bool still_there;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      still_there = g_observers.count(id) != 0;
    }
    if (still_there) o->block(notification);
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& threads = g_in_call[id];
    for (auto it = threads.begin(); it != threads.end(); ++it) {
      if (*it == self) {
        threads.erase(it);
        break;
      }
    }
    if (threads.empty()) g_in_call.erase(id);
    g_calls_done.notify_all();
  }
}

}  // namespace platform
