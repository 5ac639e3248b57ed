// Process-wide named notifications: observers register a block for a name and
// optionally one sender; posting calls every matching block on the poster's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct NSNotification {
  std::string name;
  const void* object = nullptr;  // the sender
  int code = 0;                  // an error code for error notifications
};

class NSNotificationCenter {
 public:
  typedef std::function<void(const NSNotification&)> Block;
  static NSNotificationCenter& defaultCenter();

  // |object| null observes every sender. The result identifies the observer.
  uint64_t addObserver(const std::string& name, const void* object, Block block);
  // Returns once no block of this observer runs any more (unless called from it).
  void removeObserver(uint64_t observer);
  void postNotification(const NSNotification& notification);
};

}  // namespace platform
