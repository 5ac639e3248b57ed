#include "sdk/rtc/call/lastmile.h"

#include <gtest/gtest.h>

#include <deque>

#include "sdk/rtc/call/base/video_profile.h"
#include "sdk/rtc/call/tests/lookup_test_host.h"
#include "tests/service/echo_role.h"

namespace tavix {
namespace rtc {
namespace {

// Statistics that answer what the test tells them.
struct ScriptedStat : EchoReceiveStat {
  void onReceive(uint16_t seq, uint16_t, uint64_t, uint32_t) override { received.push_back(seq); }
  bool calculate(uint64_t, uint32_t, protocol::simple_receive_stat_data& out) override {
    if (results.empty()) return false;
    out = results.front();
    results.pop_front();
    return true;
  }
  std::vector<uint16_t> received;
  std::deque<protocol::simple_receive_stat_data> results;
};

TEST(LastMile, Grades) {
  EXPECT_EQ(3u, LastMileTest::gradeOf(10, 700));
  EXPECT_EQ(4u, LastMileTest::gradeOf(35, 100));
  EXPECT_EQ(5u, LastMileTest::gradeOf(60, 0));
  EXPECT_EQ(1u, LastMileTest::gradeOf(0, 0));
  EXPECT_EQ(2u, LastMileTest::gradeOf(11, 600));
  EXPECT_EQ(4u, LastMileTest::gradeOf(0, 1001));
  EXPECT_EQ(5u, LastMileTest::gradeOf(0, 2001));
}

TEST(LastMile, PayloadSizes) {
  EXPECT_EQ(120u, LastMileTest::payloadFor(-1));
  EXPECT_EQ(1000u, LastMileTest::payloadFor(400));
  EXPECT_EQ(1200u, LastMileTest::payloadFor(480));
  EXPECT_EQ(1200u, LastMileTest::payloadFor(5000));
  EXPECT_EQ(120u, LastMileTest::payloadFor(40));
}

class LastMileOnLoopback : public ::testing::Test {
 protected:
  void quiet() {}
  testing::LookupTestHost host;
};

TEST_F(LastMileOnLoopback, FirstTickUnboundReportsDownAndVideoSizesThePings) {
  testservice::EchoOptions echo;
  auto sink = [](const std::string&) {};
  testservice::EchoRole echoRole(host.engine, echo, 0, sink);
  // A lookup server that never answers: the echo server comes later.
  host.vocs = {"127.0.0.1"};
  host.vocsPortValue = 9;
  auto stat = std::make_unique<ScriptedStat>();
  LastMileTest test(host, std::move(stat), 5);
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
  ASSERT_EQ(0, VideoProfile::setVideoProfile(-1, 640, 360, 15, 480));
  host.profile = {-1, false};
  EXPECT_EQ(1200u, test.payloadSize());
  ASSERT_EQ(0, VideoProfile::setVideoProfile(-1, 640, 360, 15, 40));
  EXPECT_EQ(120u, test.payloadSize());
  host.video = false;
  EXPECT_EQ(120u, test.payloadSize());
}

TEST_F(LastMileOnLoopback, TicksGradeTheStatistics) {
  auto owned = std::make_unique<ScriptedStat>();
  ScriptedStat* stat = owned.get();
  host.vocs = {"127.0.0.1"};
  host.vocsPortValue = 9;
  LastMileTest test(host, std::move(owned), 5);
  host.advance(2000);  // binds the socket, reports 6
  protocol::simple_receive_stat_data window;
  window.loss.lossLate800 = 10;
  window.jitter.p95 = 700;
  stat->results.push_back(window);
  window.loss.lossLate800 = 35;
  window.jitter.p95 = 100;
  stat->results.push_back(window);
  host.advance(4000);
  EXPECT_EQ((std::vector<int>{6, 3, 4}), host.levels);
  host.advance(2000);  // no window: nothing reported
  EXPECT_EQ(3u, host.levels.size());
  host.networkTypeValue = commons::network::NETWORK_DISCONNECTED;
  host.advance(4000);
  EXPECT_EQ((std::vector<int>{6, 3, 4, 6, 6}), host.levels);
  EXPECT_EQ(6u, test.network().level);
}

TEST_F(LastMileOnLoopback, WithoutSocketEveryTickReportsDown) {
  host.hasEventLoop = false;
  host.vocs = {"127.0.0.1"};
  host.vocsPortValue = 9;
  LastMileTest test(host, std::make_unique<ScriptedStat>(), 5);
  signal::VocsEventData found;
  found.vosList.push_back({0, "127.0.0.1", 5888, ""});
  test.onStartTest(found);
  EXPECT_EQ(LastMileTest::kNotPinging, test.state());
  host.advance(6000);
  EXPECT_EQ((std::vector<int>{6, 6, 6}), host.levels);
}

TEST_F(LastMileOnLoopback, OnlyIpv6MediaServersOnAnIpv4NetworkGiveNoPinging) {
  host.vocs = {"127.0.0.1"};
  host.vocsPortValue = 9;
  LastMileTest test(host, std::make_unique<ScriptedStat>(), 5);
  signal::VocsEventData found;
  found.vosList.push_back({0, "2001:db8::1", 5888, ""});
  test.onStartTest(found);
  EXPECT_EQ(LastMileTest::kNotPinging, test.state());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
