// Collects the engine core's log lines while a test runs.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/commons/log.h"

namespace tavix {
namespace commons {
namespace testing {

// The lines sit in function-local statics shared by all instances, because the observer is a plain
// function pointer that carries no object. Use one capture at a time: a second one clears the
// first one's lines, and whichever ends first unhooks the observer.
class LogCapture {
 public:
  LogCapture() {
    {
      std::lock_guard<std::mutex> lock(mutex());
      lines().clear();
    }
    log_config::set_line_observer_for_testing(&LogCapture::observe);
  }
  ~LogCapture() { log_config::set_line_observer_for_testing(nullptr); }

  std::vector<std::pair<unsigned int, std::string>> taken() {
    std::lock_guard<std::mutex> lock(mutex());
    // The return value is copied while the lock is held, so contains() can walk it while other
    // threads go on logging.
    return lines();
  }
  bool contains(const std::string& text) {
    for (const auto& line : taken()) {
      if (line.second == text) return true;
    }
    return false;
  }

 private:
  static void observe(unsigned int filter, const char* text) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().emplace_back(filter, text);
  }
  static std::vector<std::pair<unsigned int, std::string>>& lines() {
    static std::vector<std::pair<unsigned int, std::string>> v;
    return v;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
};

}  // namespace testing
}  // namespace commons
}  // namespace tavix
