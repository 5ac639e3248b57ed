// Collects the media engine's trace lines written while it lives, at every level,
// for tests that check what was traced.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace test {

class TraceLines : public TraceCallback {
 public:
  TraceLines() : old_filter_(Trace::level_filter_.load()) {
    Trace::CreateTrace();
    Trace::SetTraceCallback(this);
    Trace::level_filter_ = kTraceAll;
  }
  ~TraceLines() override {
    Trace::Flush();
    Trace::level_filter_ = old_filter_;
    Trace::SetTraceCallback(nullptr);
    Trace::ReturnTrace();
  }
  TraceLines(const TraceLines&) = delete;
  TraceLines& operator=(const TraceLines&) = delete;

  void Print(TraceLevel level, const char* message, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, message});
  }
  // Flushes, then counts the lines holding |text| (at |level| unless -1).
  int Count(const std::string& text, int level = -1) {
    Trace::Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) {
      if (l.text.find(text) != std::string::npos && (level < 0 || l.level == level)) ++n;
    }
    return n;
  }
  bool Saw(const std::string& text) { return Count(text) > 0; }
  bool Has(TraceLevel level, const std::string& text) { return Count(text, level) > 0; }
  // Flushes, then the position of the first line holding |text| (-1: none),
  // for tests of what was traced before what.
  int IndexOf(const std::string& text) {
    Trace::Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].text.find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
  void Clear() {
    Trace::Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  struct Line {
    TraceLevel level;
    std::string text;
  };
  const int old_filter_;
  std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace test
}  // namespace TavixRTC
