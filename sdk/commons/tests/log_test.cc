/*
 * Drives the logging calls and reads back what reached the line observer, and checks how the
 * bridge answers with and without a trace service. The filter mask is process-wide, so the fixture
 * saves it before each test and puts it back afterwards. Only the last test runs a trace service:
 * it swaps its own factory into the chat engine table and logs from a second thread while the
 * service opens and closes.
 */
#include "sdk/commons/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "chat_engine/loader/chat_engine_lib.h"
#include "chat_engine/trace_service.h"
#include "sdk/commons/log_service_bridge.h"
#include "sdk/commons/tests/log_capture.h"

namespace tavix {
namespace commons {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = log_config::enabled_filters.load(); }
  void TearDown() override { log_config::set_log_filters(saved_); }
  unsigned int saved_ = 0;
  // GoogleTest builds a new fixture object for each test, so the capture starts empty and is
  // hooked before SetUp() runs.
  testing::LogCapture capture_;
};

TEST_F(LogTest, StartValueAndFilterBits) {
  EXPECT_EQ(0x0Fu, log_config::kDefaultFilters);
  struct Case {
    unsigned int enabled;
    log_filters filter;
    bool appears;
  };
  // A line appears when the enabled mask holds its filter bit. 0x80F is the default 0x0F plus the
  // debug bit, so debug passes there while detail, which 0x200 lets through, does not.
  const Case cases[] = {
      {0x0F, LOG_FILTER_INFO, true},    {0x0F, LOG_FILTER_WARN, true},   {0x0F, LOG_FILTER_ERROR, true},
      {0x0F, LOG_FILTER_FATAL, true},   {0x0F, LOG_FILTER_DEBUG, false}, {0x0F, LOG_FILTER_DETAIL, false},
      {0x80F, LOG_FILTER_DEBUG, true},  {0x80F, LOG_FILTER_DETAIL, false}, {0x80F, LOG_FILTER_INFO, true},
      {0, LOG_FILTER_FATAL, false},     {0, LOG_FILTER_INFO, false},     {0x200, LOG_FILTER_DETAIL, true},
      {0x4, LOG_FILTER_WARN, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    log_config::set_log_filters(c.enabled);
    // The number makes each text unique, so a line captured for an earlier case cannot be mistaken
    // for one that a later case should have dropped.
    std::string text = "line " + std::to_string(n++);
    log(c.filter, "%s", text.c_str());
    EXPECT_EQ(c.appears, capture_.contains(text)) << "enabled " << c.enabled << " filter " << c.filter;
  }
  log_config::set_log_filters(0x80F);
  log(LOG_FILTER_DEBUG, "level %d", 7);
  ASSERT_FALSE(capture_.taken().empty());
  EXPECT_EQ(static_cast<unsigned int>(LOG_FILTER_DEBUG), capture_.taken().back().first);
  EXPECT_EQ("level 7", capture_.taken().back().second);
}

TEST_F(LogTest, LongLineIsCutTo254Characters) {
  log_config::set_log_filters(log_config::kDefaultFilters);
  std::string long_text(300, 'x');
  // The running alphabet makes a shifted or wrongly cut text differ from the expected one. Index
  // 253, the last kept, is 'a' + 253 % 26 = 't'.
  for (size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>('a' + i % 26);
  log(LOG_FILTER_INFO, "%s", long_text.c_str());
  // Exactly at the limit nothing may be lost, which pins the boundary from the other side.
  std::string exact(254, 'y');
  log(LOG_FILTER_INFO, "%s", exact.c_str());
  auto lines = capture_.taken();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(long_text.substr(0, 254), lines[0].second);
  EXPECT_EQ(exact, lines[1].second);
}

TEST_F(LogTest, WithoutTraceServiceNothingIsTakenAndNothingFails) {
  // No trace service runs: lines are dropped, the calls stay harmless.
  EXPECT_FALSE(print_log(LOG_FILTER_INFO, "dropped"));
  log(LOG_FILTER_ERROR, "before open %d", 1);
  flush_log();
  log_config::set_log_file("/nonexistent/dir/tavixsdk.log", 0x40000);
  EXPECT_EQ(0, open_log("", 0x40000));
  close_log();
  close_log();
  log(LOG_FILTER_ERROR, "after close %d", 2);
  // The observer is told of a line even when no service takes it.
  EXPECT_TRUE(capture_.contains("after close 2"));
  // Without a service the bridge answers with what it was given.
  EXPECT_EQ(0x40000, rtc::SetLogFileToExternal("/tmp/x.log", 0x40000));
  EXPECT_EQ(0x80Fu, rtc::SetLogFilterToExternal(0x80F));
}

// A trace service that keeps what it is handed in its own memory, so that a
// call into one that has been released is seen by the sanitizers.
class KeepingTraceService : public media::ITraceService {
 public:
  static media::ITraceService* Create() { return new KeepingTraceService(); }
  void release() override { delete this; }
  bool startTrace(const char*, int, unsigned int filter) override {
    setTraceFilter(filter);
    return true;
  }
  bool startTrace(media::ITraceCallback*, unsigned int filter) override {
    setTraceFilter(filter);
    return true;
  }
  void stopTrace() override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_.clear();
  }
  int setTraceFile(const char*, int) override { return 0; }
  void setTraceCallback(media::ITraceCallback*) override {}
  // Like the real service, safe to call from any thread.
  void setTraceFilter(unsigned int filter) override {
    std::lock_guard<std::mutex> lock(mutex_);
    filter_ = filter;
  }
  void addTrace(int, int, int, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = text;
    ++lines_;
  }
  void flushTrace() override {}

 private:
  // Private, so that code outside the class can end a service only through release().
  ~KeepingTraceService() override = default;
  std::mutex mutex_;
  std::string last_;
  unsigned int filter_ = 0;
  long lines_ = 0;
};

TEST_F(LogTest, LinesLoggedWhileTheServiceOpensAndClosesAreSafe) {
  rtc::ChatEngineLib& table = rtc::chatEngineLib;
  // The table is shared by the whole process, so both entries are put back at the end.
  auto saved_create = table.createTraceService;
  const bool saved_loading = table.needsLoading;
  table.needsLoading = false;  // the table keeps the entry set here
  table.createTraceService = &KeepingTraceService::Create;
  log_config::set_line_observer_for_testing(nullptr);  // the capture would serialise the threads
  log_config::set_log_filters(log_config::kDefaultFilters);

  std::atomic<bool> done{false};
  std::atomic<long> taken{0};
  std::thread logger([&] {
    while (!done.load()) {
      log(LOG_FILTER_INFO, "line from the other thread %ld", taken.load());
      // Counts only the direct lines reported as taken; the main thread uses the count to see that
      // a running service is being reached.
      if (rtc::LogToExternal(1, kLogModuleEngineCore, -1, "direct line")) taken.fetch_add(1);
      flush_log();
      log_config::set_log_filters(log_config::kDefaultFilters);
    }
  });
  int opened = 0;
  for (int i = 0; i < 1000; ++i) {
    // Odd rounds pass an empty path and even rounds a path that cannot be opened. Both count as
    // opened, since this service ignores the path and returns true.
    opened += open_log(i % 2 ? "" : "/nonexistent/tavixsdk.log", 0x40000);
    close_log();
  }
  // Lines reach a running service too, not only a closed one.
  ASSERT_EQ(1, open_log("", 0x40000));
  // In the loop above a service may close before any line gets in, so this one stays open until
  // the count moves, for 30 seconds at most.
  const long before = taken.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (taken.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  done.store(true);
  // The thread has to end before the factory is restored, or it could still be logging while the
  // table changes.
  logger.join();
  close_log();
  EXPECT_EQ(opened, 1000);
  EXPECT_GT(taken.load(), before);
  EXPECT_EQ(nullptr, table.traceService());
  table.createTraceService = saved_create;
  table.needsLoading = saved_loading;
}

}  // namespace
}  // namespace commons
}  // namespace tavix
