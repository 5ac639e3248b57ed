// Collects the engine core's log lines written while it lives, at every level.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sdk/commons/log.h"

namespace tavix {
namespace rtc {
namespace netob {

// The storage is static and shared, so only one instance may live at a time: a second would clear
// the first's lines, and its destructor would stop collection for both.
class LogLines {
 public:
  LogLines() : previous_(commons::log_config::enabled_filters.load()) {
    commons::log_config::enabled_filters = 0xFFFFFFFFu;
    {
      std::lock_guard<std::mutex> lock(mutex());
      lines().clear();
    }
    commons::log_config::set_line_observer_for_testing(&LogLines::observe);
  }
  ~LogLines() {
    commons::log_config::set_line_observer_for_testing(nullptr);
    commons::log_config::enabled_filters = previous_;
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  int count(const std::string& text, unsigned filter = 0) {
    // Flushes before locking: observe takes the same non-recursive mutex, so lines delivered
    // during the flush could otherwise deadlock. A line counts once however often it holds the
    // text, and filter 0 matches every level.
    commons::flush_log();
    std::lock_guard<std::mutex> lock(mutex());
    int n = 0;
    for (const auto& l : lines()) {
      if (l.second.find(text) != std::string::npos && (filter == 0 || l.first == filter)) ++n;
    }
    return n;
  }

 private:
  // The hook takes a plain function pointer with no object, which is why the lines are static.
  static void observe(unsigned filter, const char* text) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().emplace_back(filter, text);
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<unsigned, std::string>>& lines() {
    static std::vector<std::pair<unsigned, std::string>> l;
    return l;
  }
  unsigned previous_;
};

}  // namespace netob
}  // namespace rtc
}  // namespace tavix
