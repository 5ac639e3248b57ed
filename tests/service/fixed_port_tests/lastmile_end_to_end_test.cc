// The last-mile test against the local test service: the lookup role's find
// answer names its media server on port 5888, where the echo role answers.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/rtc/call/lastmile.h"
#include "sdk/rtc/call/tests/lookup_test_host.h"
#include "tests/service/echo_role.h"
#include "tests/service/lookup_role.h"
#include "tests/support/fixed_port.h"

namespace tavix {
namespace rtc {
namespace {

constexpr uint16_t kMediaPort = 5888;

struct Outcome {
  uint32_t pings = 0;
  uint32_t pongs = 0;
  std::vector<int> levels;
  uint16_t echoPort = 0;
};

Outcome run(const testservice::EchoOptions& echo) {
  Outcome outcome;
  kolvane::test::run_with_fixed_ports([&] {
    testing::LookupTestHost host;
    auto sink = [](const std::string&) {};
    testservice::EchoRole echoRole(host.engine, echo, kMediaPort, sink);
    ASSERT_TRUE(echoRole.ok()) << "port " << kMediaPort << " is taken";
    outcome.echoPort = echoRole.port();
    testservice::LookupOptions lookup;
    lookup.servers = {{"127.0.0.1", 7000, ""}};  // find answers' ports are not used
    testservice::LookupRole lookupRole(host.engine, lookup, 0, sink);
    ASSERT_TRUE(lookupRole.ok());
    host.vocs = {"127.0.0.1"};
    host.vocsPortValue = lookupRole.port();
    LastMileTest test(host, 21);
    ASSERT_TRUE(host.pump([&] { return test.state() == LastMileTest::kPinging; }));
    EXPECT_EQ(kMediaPort, test.echoServer().host_port());
    // 8 s of pinging, every ping given time to reach the echo role.
    for (int step = 0; step < 400; ++step) {
      host.sim.advance(LastMileTest::kPingMs);
      uint32_t sent = static_cast<uint32_t>(step + 1);
      host.pump([&] { return echoRole.pings() >= sent; }, 5000);
    }
    outcome.pings = echoRole.pings();
    outcome.pongs = echoRole.pongs();
    outcome.levels = host.levels;
  });
  return outcome;
}

TEST(LastMileEndToEnd, CleanLoopbackGradesExcellent) {
  Outcome o = run(testservice::EchoOptions());
  EXPECT_EQ(kMediaPort, o.echoPort);
  EXPECT_GE(o.pings, 390u);
  EXPECT_EQ(o.pings, o.pongs);
  ASSERT_GE(o.levels.size(), 2u);
  // Every graded tick: no loss, no jitter.
  for (int level : o.levels) EXPECT_EQ(1, level);
}

TEST(LastMileEndToEnd, TwoDropsInFiveGradeBad) {
  testservice::EchoOptions echo;
  echo.dropOf = 2;
  echo.dropIn = 5;
  Outcome o = run(echo);
  EXPECT_GE(o.pings, 390u);
  ASSERT_GE(o.levels.size(), 2u);
  for (int level : o.levels) EXPECT_EQ(4, level);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
