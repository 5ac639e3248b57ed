#include "sdk/rtc/call/call_stat.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/tests/log_capture.h"
#include "sdk/commons/tests/loop_test_util.h"
#include "sdk/commons/udp_server.h"
#include "sdk/rtc/call/tests/call_fixture.h"

namespace tavix {
namespace rtc {
namespace {

using testing::CallFixture;

// A call whose statistics read a real event loop, with one UDP socket on
// loopback that sends to itself.
class CallStatTest : public ::testing::Test, public CallFixture {
 protected:
  void SetUp() override {
    host.io = &engine;
    make();
    port = commons::testing::free_udp_ports(1);
    ASSERT_NE(port, 0);
    socket = std::make_unique<commons::libevent::udp_server>(engine, [](commons::udp_server_base*, int) {});
    ASSERT_TRUE(socket->bind([](commons::udp_server_base*, const commons::ip::sockaddr_t&, commons::unpacker&,
                                uint16_t, uint16_t) {},
                             AF_INET, "127.0.0.1", port, 1));
    to = commons::ip::to_address("127.0.0.1", port);
  }
  void TearDown() override {
    call.reset();
    socket.reset();
  }
  // Sends |datagrams| of |payload| bytes (each counts 28 bytes more) and
  // waits until the loop has received them all.
  void exchange(int datagrams, size_t payload) {
    std::string bytes(payload, 'x');
    // In small batches, so the receive buffer never overflows.
    for (int sent = 0; sent < datagrams; sent += 5) {
      uint64_t rxBefore = engine.rx_bytes();
      int batch = std::min(5, datagrams - sent);
      for (int i = 0; i < batch; ++i) ASSERT_EQ(socket->send_buffer(to, bytes.data(), bytes.size()), 0);
      uint64_t expected = rxBefore + uint64_t(batch) * (payload + 28);
      ASSERT_TRUE(commons::testing::run_until(engine, [&] { return engine.rx_bytes() >= expected; }, 20000));
    }
  }

  commons::libevent::event_engine engine{false};
  unsigned short port = 0;
  std::unique_ptr<commons::libevent::udp_server> socket;
  commons::ip::sockaddr_t to;
};

TEST_F(CallStatTest, TicksCountersAndSummaryComeAtTheirIntervals) {
  factory.cpuApp = 1205;
  factory.cpuTotal = 3000;
  commons::testing::LogCapture logs;
  ASSERT_EQ(join(), 0);
  uint64_t start = sim.steady_ms();
  sim.advance(34000);
  std::vector<uint64_t> ticks;
  for (auto& s : host.rtcStats) ticks.push_back(s.first - start);
  ASSERT_EQ(ticks.size(), 17u);
  for (size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], 2000 * (i + 1));
  EXPECT_EQ(host.rtcStats[0].second.txKBitrate, 0);
  EXPECT_LE(host.rtcStats[0].second.duration, 2u);
  EXPECT_DOUBLE_EQ(host.rtcStats[0].second.cpuAppUsage, 12.05);
  EXPECT_EQ(host.rtcStats[0].second.users, 1u);
  // First tick at 2000; counters every 8000 after it.
  EXPECT_EQ(factory.reporter->reports.size(), 4u);  // 10000, 18000, 26000, 34000
  int summaries = 0;
  for (const auto& line : logs.taken()) {
    if (line.second.rfind("**CALL STATS: duraton", 0) != 0) continue;
    ++summaries;
    EXPECT_NE(line.second.find("cpu app/total 12.05/30.00"), std::string::npos) << line.second;
    // The summary comes before the tick's own update: the duration of the tick before.
    EXPECT_NE(line.second.find("duraton 32s"), std::string::npos) << line.second;
  }
  EXPECT_EQ(summaries, 1);  // 30000 ms after the first tick is not enough; 32000 is
}

TEST_F(CallStatTest, BytesOverTwoSecondsGiveTheKbitRate) {
  ASSERT_EQ(join(), 0);
  sim.advance(2000);
  exchange(100, 972);  // 100 * (972 + 28) = 100000 bytes each way
  sim.advance(2000);
  ASSERT_EQ(host.rtcStats.size(), 2u);
  const RtcStats& s = host.rtcStats[1].second;
  EXPECT_EQ(s.txBytes, 100000u);
  EXPECT_EQ(s.rxBytes, 100000u);
  EXPECT_EQ(s.txKBitrate, 400);
  EXPECT_EQ(s.rxKBitrate, 400);
}

TEST_F(CallStatTest, LeaveCoversTheLastStretch) {
  ASSERT_EQ(join(), 0);
  sim.advance(2000);
  exchange(50, 972);
  sim.advance(1000);
  ASSERT_EQ(call->stopCall(), 0);
  ASSERT_EQ(host.leaveStats.size(), 1u);
  const RtcStats& s = host.leaveStats[0];
  EXPECT_EQ(s.txBytes, 50000u);
  // 50000 bytes over the 1320 ms since the last tick: 1000 ms, then the
  // leave's four 80 ms pauses before the statistics end.
  EXPECT_EQ(s.txKBitrate, 303);
  EXPECT_EQ(s.duration, 3u);  // 3320 ms
}

TEST_F(CallStatTest, RecordingRateBetweenOneAndThirtyNineWarns) {
  ASSERT_EQ(join(), 0);
  sim.advance(2000);  // first tick
  struct Case {
    uint32_t perSecond;
    int warnings;
  };
  const Case cases[] = {{20, 1}, {0, 0}, {40, 0}, {1, 1}, {39, 1}};
  int expected = 0;
  for (const Case& c : cases) {
    factory.events[21] += c.perSecond * 8;  // over the 8000 ms counter interval
    sim.advance(8000);
    expected += c.warnings;
    EXPECT_EQ(host.count("warning 1021"), expected) << c.perSecond;
    EXPECT_EQ(factory.reporter->table[13], c.perSecond);
  }
  EXPECT_EQ(host.count("warning 1020"), 0);
}

TEST_F(CallStatTest, LastThreeErrorsNewestFirst) {
  ASSERT_EQ(join(), 0);
  sim.advance(2000);
  CallStat* stat = call->callManager()->getCallStat();
  for (int code : {1, 2, 3, 4, 5}) stat->cacheError(code);
  sim.advance(8000);
  const std::vector<uint32_t>& t = factory.reporter->table;
  EXPECT_EQ(t[37], 5u);
  EXPECT_EQ(t[38], 4u);
  EXPECT_EQ(t[39], 3u);
  sim.advance(8000);
  EXPECT_EQ(t[37], static_cast<uint32_t>(-1));
}

TEST_F(CallStatTest, RatesSaturateInsteadOfWrapping) {
  ASSERT_EQ(join(), 0);
  sim.advance(2000);
  host.reportBytesValue = 100000000;  // 400000 kbit/s over the next tick
  sim.advance(2000);
  EXPECT_EQ(call->callManager()->getCallStat()->current().reportKBitRate, 65535);
}

TEST(CallStatNoReporter, ErrorListStaysBounded) {
  CallFixture f;
  f.factory.withReporter = false;
  f.make();
  ASSERT_EQ(f.join(), 0);
  CallStat* stat = f.call->callManager()->getCallStat();
  for (int i = 0; i < 100000; ++i) stat->cacheError(i);
  f.sim.advance(20000);
  EXPECT_EQ(f.host.rtcStats.size(), 10u);
}

TEST(CallStatFormat, DurationsNumbersAndCpu) {
  const std::pair<unsigned, const char*> durations[] = {{0, "0s"}, {59, "59s"}, {60, "1m0s"}, {3599, "59m59s"},
                                                         {3600, "1h0m0s"}, {3661, "1h1m1s"}};
  for (const auto& d : durations) EXPECT_EQ(CallStat::convertDuration(d.first), d.second);
  const std::pair<unsigned, const char*> numbers[] = {{1023, "1023"},    {1024, "1.0K"},    {1536, "1.5K"},
                                                      {1048575, "1023.9K"}, {1048576, "1.0M"}, {1572864, "1.5M"},
                                                      {0, "0"}};
  for (const auto& n : numbers) EXPECT_EQ(CallStat::convertNumber(n.first), n.second) << n.first;
  EXPECT_EQ(CallStat::convertCpu(1205), "12.05");
  EXPECT_EQ(CallStat::convertCpu(1250), "12.50");
  EXPECT_EQ(CallStat::convertCpu(5), "0.05");
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
