#include "tests/support/pulse_daemon.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>

namespace {

// The private daemon comes up with both null sinks and their monitors, and
// ending it ends exactly its own process.
TEST(PulseDaemon, PrivateDaemonHasTheNullSinksAndEndsItsOwnPid) {
  kolvane::test::PulseDaemon daemon;
  std::string error;
  ASSERT_TRUE(daemon.Start(&error)) << error;
  const pid_t pid = daemon.pid();
  ASSERT_GT(pid, 0);
  std::string sinks, sources;
  ASSERT_EQ(daemon.Run({"pactl", "list", "short", "sinks"}, &sinks), 0);
  ASSERT_EQ(daemon.Run({"pactl", "list", "short", "sources"}, &sources), 0);
  EXPECT_NE(sinks.find("kv_out"), std::string::npos) << sinks;
  EXPECT_NE(sinks.find("kv_mic"), std::string::npos) << sinks;
  EXPECT_NE(sinks.find("48000Hz"), std::string::npos) << sinks;
  EXPECT_NE(sources.find("kv_out.monitor"), std::string::npos) << sources;
  EXPECT_NE(sources.find("kv_mic.monitor"), std::string::npos) << sources;
  daemon.Stop();
  EXPECT_EQ(daemon.pid(), -1);
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
