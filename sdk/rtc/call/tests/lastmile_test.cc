/*
 * Checks the last-mile quality test, from its grade and payload arithmetic up to pings over real
 * loopback sockets. The loopback cases set the host's fields, build the test, then hand a lookup
 * result straight to onStartTest instead of waiting for a lookup to answer. The simulated clock
 * drives ticks and pings, while the echo role shares the host's event loop and so answers only
 * while that loop runs. Grades come back through host.levels, one entry for a tick of 2000
 * simulated ms.
 */
#include "sdk/rtc/call/lastmile.h"

#include <gtest/gtest.h>

#include "sdk/rtc/call_base/video_profile.h"
#include "sdk/rtc/call/tests/lookup_test_host.h"
#include "tests/service/echo_role.h"

namespace tavix {
namespace rtc {
namespace {

// Either argument alone can raise the grade: 0 with 1001 gives 4, and 60 with 0 gives 5.
TEST(LastMile, Grades) {
  EXPECT_EQ(3u, LastMileTest::gradeOf(10, 700));
  EXPECT_EQ(4u, LastMileTest::gradeOf(35, 100));
  EXPECT_EQ(5u, LastMileTest::gradeOf(60, 0));
  EXPECT_EQ(1u, LastMileTest::gradeOf(0, 0));
  EXPECT_EQ(2u, LastMileTest::gradeOf(11, 600));
  EXPECT_EQ(4u, LastMileTest::gradeOf(0, 1001));
  EXPECT_EQ(5u, LastMileTest::gradeOf(0, 2001));
}

// The sizes fit 2.5 bytes for each kbit/s, held between 120 and 1200: 400 gives 1000, 480 just
// reaches 1200, and 40 would give 100 but is raised to 120.
TEST(LastMile, PayloadSizes) {
  EXPECT_EQ(120u, LastMileTest::payloadFor(-1));
  EXPECT_EQ(1000u, LastMileTest::payloadFor(400));
  EXPECT_EQ(1200u, LastMileTest::payloadFor(480));
  EXPECT_EQ(1200u, LastMileTest::payloadFor(5000));
  EXPECT_EQ(120u, LastMileTest::payloadFor(40));
}

class LastMileOnLoopback : public ::testing::Test {
 protected:
  // Pings for |ms| of the simulated clock, each ping given time to reach the
  // echo role (its echo is read with the next one).
  void pingFor(LastMileTest& test, testservice::EchoRole& echo, uint64_t ms) {
    uint64_t steps = ms / LastMileTest::kPingMs;
    for (uint64_t i = 0; i < steps; ++i) {
      uint32_t before = echo.pings();
      host.sim.advance(LastMileTest::kPingMs);
      // Outside kPinging no new ping is due, and the wait would use up its 5000 real ms.
      if (test.state() == LastMileTest::kPinging) host.pump([&] { return echo.pings() > before; }, 5000);
    }
  }
  testing::LookupTestHost host;
};

TEST_F(LastMileOnLoopback, FirstTickUnboundReportsDownAndVideoSizesThePings) {
  testservice::EchoOptions echo;
  auto sink = [](const std::string&) {};
  testservice::EchoRole echoRole(host.engine, echo, 0, sink);
  // A lookup server that never answers: the echo server comes later.
  host.vocs = {"127.0.0.1"};
  host.vocsPortValue = 9;
  LastMileTest test(host, 5);
  host.advance(2000);
  ASSERT_FALSE(host.levels.empty());
  EXPECT_EQ(6, host.levels[0]);
  // Find answers name port 5888 (the end-to-end test has it); here the echo
  // role's own port comes in a result of the test's lookup.
  signal::VocsEventData found;
  found.vosList.push_back({0, "127.0.0.1", echoRole.port(), ""});
  test.onStartTest(found);
  EXPECT_EQ(LastMileTest::kPinging, test.state());
  host.advance(100, 20);
  EXPECT_TRUE(host.pump([&] { return echoRole.pings() >= 3; }));
  EXPECT_EQ(120u, echoRole.lastPayload());
  host.video = true;
  host.profile = {30, false};  // 400 kbit/s
  host.advance(40, 20);
  EXPECT_TRUE(host.pump([&] { return echoRole.lastPayload() == 1000; }));
  // Profile -1 takes the rate set here: 480 reaches the largest payload, and 40 further down falls
  // to the smallest.
  ASSERT_EQ(0, VideoProfile::setVideoProfile(-1, 640, 360, 15, 480));
  host.profile = {-1, false};
  EXPECT_EQ(1200u, test.payloadSize());
  ASSERT_EQ(0, VideoProfile::setVideoProfile(-1, 640, 360, 15, 40));
  EXPECT_EQ(120u, test.payloadSize());
  host.video = false;
  EXPECT_EQ(120u, test.payloadSize());
}

TEST_F(LastMileOnLoopback, TicksGradeTheEchoes) {
  testservice::EchoOptions options;
  options.dropOf = 3;
  options.dropIn = 5;
  testservice::EchoRole echo(host.engine, options, 0, [](const std::string&) {});
  host.vocs = {"127.0.0.1"};
  host.vocsPortValue = 9;
  LastMileTest test(host, 5);
  signal::VocsEventData found;
  found.vosList.push_back({0, "127.0.0.1", echo.port(), ""});
  // Started before the clock has moved, so no tick reports 6 for want of a server and the check
  // below can ask for 5 throughout.
  test.onStartTest(found);
  ASSERT_EQ(LastMileTest::kPinging, test.state());
  // Three pings in five lost: very bad.
  pingFor(test, echo, 6000);
  ASSERT_FALSE(host.levels.empty());
  for (int level : host.levels) EXPECT_EQ(5, level);
  // Down network: 6 at every tick, whatever the echoes say.
  host.networkTypeValue = commons::network::NETWORK_DISCONNECTED;
  size_t before = host.levels.size();
  pingFor(test, echo, 4000);
  ASSERT_EQ(before + 2, host.levels.size());
  EXPECT_EQ(6, host.levels.back());
  EXPECT_EQ(6u, test.network().level);
  EXPECT_EQ(6, test.lastQuality());
  EXPECT_EQ(-1, test.networkState());
}

TEST_F(LastMileOnLoopback, WithoutSocketEveryTickReportsDown) {
  // Must come before the test asks for its socket: createUdpServer then returns null.
  host.hasEventLoop = false;
  host.vocs = {"127.0.0.1"};
  host.vocsPortValue = 9;
  LastMileTest test(host, 5);
  signal::VocsEventData found;
  found.vosList.push_back({0, "127.0.0.1", 5888, ""});
  test.onStartTest(found);
  EXPECT_EQ(LastMileTest::kNotPinging, test.state());
  // Covers the ticks at 2000, 4000 and 6000 ms.
  host.advance(6000);
  EXPECT_EQ((std::vector<int>{6, 6, 6}), host.levels);
}

TEST_F(LastMileOnLoopback, OnlyIpv6MediaServersOnAnIpv4NetworkGiveNoPinging) {
  host.vocs = {"127.0.0.1"};
  host.vocsPortValue = 9;
  LastMileTest test(host, 5);
  signal::VocsEventData found;
  // The host can give a socket here and its ipv6Only is false, so the address family is what stops
  // the pinging.
  found.vosList.push_back({0, "2001:db8::1", 5888, ""});
  test.onStartTest(found);
  EXPECT_EQ(LastMileTest::kNotPinging, test.state());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
