/*
 * Checks the object that holds an engine's last error and its initialised flag. Setting an error
 * stores it and may also write a trace line, depending on the level given, so the tests read back
 * both the stored value and the lines caught by TraceLines. The last test calls the setters from
 * several threads at once.
 */
#include "voice_engine/statistics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "voice_engine/engine_errors.h"
#include "tests/support/trace_lines.h"

namespace TavixRTC {
namespace {

TEST(VoiceStatisticsTest, StartsClearAndKeepsTheLastError) {
  Statistics stats(7);
  EXPECT_EQ(7u, stats.instance_id());
  EXPECT_FALSE(stats.Initialized());
  EXPECT_EQ(0, stats.LastError());
  EXPECT_EQ(0, stats.SetLastError(VE_NOT_INITED));
  EXPECT_EQ(VE_NOT_INITED, stats.LastError());
  EXPECT_EQ(0, stats.SetLastError(VE_INVALID_ARGUMENT, kTraceError));
  EXPECT_EQ(VE_INVALID_ARGUMENT, stats.LastError());
  EXPECT_EQ(0, stats.SetInitialized());
  EXPECT_TRUE(stats.Initialized());
  EXPECT_EQ(0, stats.SetUnInitialized());
  EXPECT_FALSE(stats.Initialized());
}

TEST(VoiceStatisticsTest, TracesUpToTheDebugLevelOnly) {
  test::TraceLines lines;
  Statistics stats(1);
  stats.SetLastError(8090, kTraceWarning);
  EXPECT_EQ(1, lines.Count("error code is set to 8090", kTraceWarning));
  stats.SetLastError(8091, kTraceDebug);
  EXPECT_EQ(1, lines.Count("error code is set to 8091", kTraceDebug));
  // Above the debug level the error is stored but nothing is written.
  stats.SetLastError(8092, kTraceInfo);
  EXPECT_EQ(0, lines.Count("error code is set to 8092"));  // a bare number matches time stamps too
  stats.SetLastError(8093, kTraceInfo, "quiet");
  EXPECT_EQ(0, lines.Count("quiet"));
  EXPECT_EQ(8093, stats.LastError());
  // Reading the error writes a line too, so this count of one depends on LastError() having been
  // called just once since 8093 was set.
  EXPECT_EQ(1, lines.Count("LastError() => 8093", kTraceStateInfo));
  stats.SetLastError(9034, kTraceCritical, "Init() failed to initialize the ADM");
  // A message given with the error is written first, with the code appended in brackets.
  EXPECT_EQ(1, lines.Count("Init() failed to initialize the ADM (error=9034)", kTraceCritical));
}

TEST(VoiceStatisticsTest, RecordsFromManyThreads) {
  Statistics stats(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&stats, t] {
      for (int i = 0; i < 1000; ++i) {
        stats.SetLastError(8000 + t);
        stats.SetInitialized();
        (void)stats.Initialized();
      }
    });
  }
  for (auto& t : threads) t.join();
  const int last = stats.LastError();
  // Which thread stores last is not fixed, so any of the four codes 8000 to 8003 is accepted.
  EXPECT_GE(last, 8000);
  EXPECT_LE(last, 8003);
}

}  // namespace
}  // namespace TavixRTC
