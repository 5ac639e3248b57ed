/*
 * Provokes two parse failures and checks that each reaches the trace callback with the expected
 * level and text. The trace filter and callback are global, so the test saves the filter, installs
 * its collector, and puts both back at the end.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "modules/video_coding/h264/parser_h264.h"
#include "modules/video_coding/tests/h264_stream_builder.h"
#include "system_wrappers/interface/trace.h"

namespace {

class Collector : public TavixRTC::TraceCallback {
 public:
  void Print(TavixRTC::TraceLevel level, const char* message, int) override {
    // Print and Has share this lock, so a message may arrive from another thread during a search.
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(level, message);
  }
  bool Has(TavixRTC::TraceLevel level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_) {
      if (line.first == level && line.second.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<TavixRTC::TraceLevel, std::string>> lines_;
};

TEST(ParserTraceTest, FailuresReachTheMediaTrace) {
  Collector collector;
  TavixRTC::Trace::CreateTrace();
  TavixRTC::Trace::SetTraceCallback(&collector);
  const int filter = TavixRTC::Trace::level_filter_;
  TavixRTC::Trace::level_filter_ = TavixRTC::kTraceAll;

  ParserH264 parser;
  h264_test::SpsParams sps;
  // A predicted picture given to a new parser, which has no key frame to refer to.
  h264_test::SliceParams p;
  p.frame_num = 1;
  p.l0_active = 1;
  h264_test::Bytes au = h264_test::Concat(
      {h264_test::MakeSps(sps), h264_test::MakePps({}), h264_test::MakeSlice(p, sps)});
  EXPECT_FALSE(parser.IsDecodable(au.data(), static_cast<int>(au.size()), 1));
  h264_test::Bytes no_slice = h264_test::MakeSps(sps);
  EXPECT_FALSE(parser.IsDecodable(no_slice.data(), static_cast<int>(no_slice.size()), 2));
  // Flush has to come before the checks, so that pending messages have reached the collector.
  TavixRTC::Trace::Flush();
  EXPECT_TRUE(collector.Has(TavixRTC::kTraceDebug, "Fail to parse: Wait for I frame to reinit."));
  EXPECT_TRUE(collector.Has(TavixRTC::kTraceError, "Fail to parse: Slice null."));

  TavixRTC::Trace::level_filter_ = filter;
  // The collector is a local object, so the callback must be cleared before it goes out of scope.
  TavixRTC::Trace::SetTraceCallback(nullptr);
  TavixRTC::Trace::ReturnTrace();
}

}  // namespace
