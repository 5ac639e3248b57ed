// Stream logging into the trace, and the fatal checks.
#include "system_wrappers/interface/logging.h"

#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "system_wrappers/interface/bit_buffer.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace {

// Captures what the stream logger writes to the trace and checks the reports of failed checks. A
// callback stores each message with its level under a lock, because it may be called on a
// different thread from the one that reads the lines. The fixture opens the filter, creates the
// trace and installs the callback, and its line reader flushes the trace before taking what was
// stored. Fatal checks end the process, so they run as death tests, which match the text printed
// by a child process.
class Collector : public TraceCallback {
 public:
  void Print(TraceLevel level, const char* message, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string text(message);
    // Drops everything up to the first "; " so that expectations hold the logged text alone. A
    // message without that separator is kept whole.
    const size_t p = text.find("; ");
    lines.push_back({level, p == std::string::npos ? text : text.substr(p + 2)});
  }
  struct Line {
    TraceLevel level;
    std::string text;
  };
  std::vector<Line> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Line> out;
    for (const Line& l : lines) {
      // Lines about threads are left out, so the counts in the tests cover just what the tests
      // log.
      if (l.text.find("Thread with") == std::string::npos) out.push_back(l);
    }
    // Clearing makes each call return new lines only, which the loop expecting one line per case
    // relies on.
    lines.clear();
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Line> lines;
};

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The filter is static and shared by the whole process, so it is saved here and restored in
    // TearDown.
    saved_filter_ = Trace::level_filter_;
    Trace::level_filter_ = kTraceAll;
    Trace::CreateTrace();
    Trace::SetTraceCallback(&collector_);
  }
  void TearDown() override {
    // The callback goes first: collector_ is destroyed with the fixture, and a message delivered
    // later would reach a dead object.
    Trace::SetTraceCallback(nullptr);
    Trace::ReturnTrace();
    Trace::level_filter_ = saved_filter_;
  }
  std::vector<Collector::Line> Lines() {
    // Messages may still be queued, and without the flush the tests could read too early.
    Trace::Flush();
    return collector_.Take();
  }
  int saved_filter_;
  Collector collector_;
};

TEST_F(LoggingTest, PrefixIsBaseNameAndLine) {
  struct Case {
    const char* file;
    const char* expected;
  };
  const Case cases[] = {{"dir/sub/name.ext", "(name.ext:12): x"},
                        {"c:\\src\\name.ext", "(name.ext:12): x"},
                        {"plain.cc", "(plain.cc:12): x"},
                        {nullptr, "x"}};
  for (const Case& c : cases) {
    // The temporary dies at the end of the statement, and the finished line is in the trace by
    // then.
    LogMessage(c.file, 12, LS_WARNING).stream() << "x";
    const auto lines = Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(kTraceWarning, lines[0].level);
    EXPECT_EQ(c.expected, lines[0].text);
  }
}

TEST_F(LoggingTest, SeveritiesMapOntoTraceLevels) {
  LOG_NOFILE(LS_ERROR) << "error " << 5;
  LOG_NOFILE(LS_WARNING) << "warning";
  LOG_NOFILE(LS_NOTICE) << "notice";
  LOG_NOFILE(LS_INFO) << "never info";
  LOG_NOFILE(LS_VERBOSE) << "never verbose";
  LOG_NOFILE(LS_SENSITIVE) << "never sensitive";
  // A severity outside the named ones is dropped too, so three of these seven messages arrive.
  LogMessage(nullptr, 0, static_cast<LoggingSeverity>(6)).stream() << "never other";
  const auto lines = Lines();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(kTraceError, lines[0].level);
  EXPECT_EQ("error 5", lines[0].text);
  EXPECT_EQ(kTraceWarning, lines[1].level);
  EXPECT_EQ(kTraceStateInfo, lines[2].level);
}

TEST_F(LoggingTest, LoggableFollowsTheTraceFilterAndSkipsFormatting) {
  Trace::level_filter_ = kTraceError;
  EXPECT_TRUE(LogMessage::Loggable(LS_ERROR));
  EXPECT_FALSE(LogMessage::Loggable(LS_WARNING));
  EXPECT_FALSE(LogMessage::Loggable(LS_VERBOSE));
  int evaluated = 0;
  // LOG tests the filter before evaluating the streamed operands, so a side effect in a log line
  // may never happen.
  LOG(LS_WARNING) << "skipped " << ++evaluated;
  EXPECT_EQ(0, evaluated) << "a filtered line must not be built";
  Trace::level_filter_ = kTraceInfo;
  EXPECT_TRUE(LogMessage::Loggable(LS_VERBOSE));  // allowed, yet never written
  LOG(LS_VERBOSE) << "verbose";
  EXPECT_TRUE(Lines().empty());
}

TEST_F(LoggingTest, TextIsNeverAFormat) {
  // Used as a format, %d and %s would read arguments that were not passed and %n would write
  // through one.
  LOG_NOFILE(LS_WARNING) << "100%d %s %n";
  PrintRTCLog("Entering");
  const auto lines = Lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("100%d %s %n", lines[0].text);
  EXPECT_EQ(kTraceStateInfo, lines[1].level);
  EXPECT_EQ("AVDecoder Entering register decoder.", lines[1].text);
}

TEST(CheckOpStringTest, ShowsBothValues) {
  // The returned string is allocated for the caller, who must delete it.
  std::unique_ptr<std::string> text(MakeCheckOpString(3, 4, "written == frames"));
  EXPECT_EQ("written == frames (3 vs. 4)", *text);
  text.reset(MakeCheckOpString(std::string("a"), std::string("b"), "x == y"));
  EXPECT_EQ("x == y (a vs. b)", *text);
}

using FatalDeathTest = ::testing::Test;

TEST_F(FatalDeathTest, FailedComparisonPrintsFramedReport) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const int written = 3;
  const int frames = 4;
  EXPECT_DEATH(CHECK_EQ(written, frames) << "extra words",
               "\n\n#\n# Fatal error in .*logging_test\\.cc, line [0-9]+\n"
               "# Check failed: written == frames \\(3 vs\\. 4\\)\n# extra words\n#\n");
}

TEST_F(FatalDeathTest, FailedConditionAndPlainFatal) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const char* pointer = nullptr;
  // The line for streamed words is printed even when nothing was streamed, which leaves the bare
  // "# ".
  EXPECT_DEATH(CHECK(pointer != nullptr), "# Check failed: pointer != nullptr\n# \n#\n");
  EXPECT_DEATH(FATAL() << "gone", "# Fatal error in .*, line [0-9]+\n# gone\n#\n");
  // A null output of the bit reader's offset query is a contract violation.
  const uint8_t bytes[1] = {0};
  BitBuffer buffer(bytes, 1);
  size_t byte_offset = 0;
  EXPECT_DEATH(buffer.GetCurrentOffset(&byte_offset, nullptr), "Check failed: ");
}

TEST(CheckPassTest, PassingChecksDoNothing) {
  int evaluated = 0;
  // The message of a passing check is not evaluated, so code must not depend on side effects in
  // it.
  CHECK(true) << ++evaluated;
  CHECK_EQ(1, 1) << ++evaluated;
  CHECK_LT(1u, 2ul);
  CHECK_GE(std::string("b"), std::string("a"));
  EXPECT_EQ(0, evaluated);
}

}  // namespace
}  // namespace TavixRTC
