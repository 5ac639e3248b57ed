// Collects the media trace's lines while it lives, for checks on what the
// audio device code reports.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "system_wrappers/interface/trace.h"

namespace kolvane {
namespace test {

class TraceCollector : public TavixRTC::TraceCallback {
 public:
  TraceCollector() {
    TavixRTC::Trace::CreateTrace();
    TavixRTC::Trace::SetTraceCallback(this);
    filter_ = TavixRTC::Trace::level_filter_;
    TavixRTC::Trace::level_filter_ = TavixRTC::kTraceAll;
  }
  ~TraceCollector() override {
    TavixRTC::Trace::Flush();
    TavixRTC::Trace::level_filter_ = filter_;
    TavixRTC::Trace::SetTraceCallback(nullptr);
    TavixRTC::Trace::ReturnTrace();
  }
  void Print(TavixRTC::TraceLevel level, const char* message, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(level, message);
  }
  // Lines at |level| that contain |text|, after the queue is written out.
  int Count(TavixRTC::TraceLevel level, const std::string& text) {
    TavixRTC::Trace::Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& line : lines_) {
      if (line.first == level && line.second.find(text) != std::string::npos) n++;
    }
    return n;
  }
  bool Has(TavixRTC::TraceLevel level, const std::string& text) { return Count(level, text) > 0; }
  void Clear() {
    TavixRTC::Trace::Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  int filter_;
  std::mutex mutex_;
  std::vector<std::pair<TavixRTC::TraceLevel, std::string>> lines_;
};

}  // namespace test
}  // namespace kolvane
