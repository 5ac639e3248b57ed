// Report-server discovery: the selector's candidate lists, twins and back-off,
// and the load-balancer client against a Python balancer on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <algorithm>
#include <string>
#include <vector>

#include "sdk/commons/network_info.h"
#include "sdk/commons/tests/loop_test_util.h"
#include "sdk/rtc/report/report_address.h"
#include "sdk/rtc/report/report_balancer.h"
#include "sdk/rtc/report/report_service.h"
#include "sdk/rtc/report/tests/python_peer.h"
#include "sdk/rtc/report/tests/report_test_host.h"
#include "sdk/rtc/report/tests/test_util.h"

namespace tavix {
namespace rtc {
namespace {

using commons::ip::sockaddr_t;
using testing::fromHex;
using testing::PythonPeer;
using testing::ReportTestHost;

std::vector<std::string> texts(const ReportServerSelector& selector) {
  std::vector<std::string> out;
  for (const auto& s : selector.servers()) out.push_back(commons::ip::to_string(s->address));
  return out;
}

class SelectorTest : public ::testing::Test {
 protected:
  SelectorTest() : clock_(sim) { commons::network::set_ipv6_prefix_source(nullptr); }
  ~SelectorTest() override { commons::network::set_ipv6_prefix_source(nullptr); }
  commons::sim_timer_source sim;
  commons::scoped_clock_source clock_;
  std::mt19937 random{7};
  ReportServerSelector selector{"198.51.100.11", 9700, random};
};

TEST_F(SelectorTest, FallbackAndItsTwinAfterConstruction) {
  EXPECT_EQ((std::vector<std::string>{"198.51.100.11:9700", "64:ff9b::c633:640b:9700"}), texts(selector));
  EXPECT_EQ(2u, selector.candidates().size());
}

TEST_F(SelectorTest, FiveResolvedAddressesGiveThreeWithTwins) {
  const std::string prefix = fromHex("20 01 0d b8 00 64 00 00 00 00 00 00");
  commons::network::set_ipv6_prefix_source(&prefix);
  selector.updateServerList(std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"});
  auto list = texts(selector);
  ASSERT_EQ(6u, list.size());
  for (size_t i = 0; i < 6; i += 2) {
    sockaddr_t v4 = selector.servers().front()->address;
    auto it = std::next(selector.servers().begin(), static_cast<long>(i));
    v4 = (*it)->address;
    ASSERT_TRUE(v4.is_ipv4());
    sockaddr_t twin = (*std::next(it))->address;
    EXPECT_EQ(commons::ip::to_string(report_address::ipv6Twin(v4)), commons::ip::to_string(twin));
    EXPECT_EQ(0, commons::ip::to_string(twin).find("2001:db8:64::"));
  }
  std::set<std::string> distinct(list.begin(), list.end());
  EXPECT_EQ(6u, distinct.size());
}

TEST_F(SelectorTest, TwoResolvedAddressesAreToppedUpWithACurrentServer) {
  selector.updateServerList(std::vector<std::string>{"10.0.0.1", "10.0.0.2"});
  auto list = texts(selector);
  // Walked from the last: the topped-up current server first.
  EXPECT_EQ((std::vector<std::string>{"198.51.100.11:9700", "64:ff9b::c633:640b:9700", "10.0.0.2:9700",
                                      "64:ff9b::a00:2:9700", "10.0.0.1:9700", "64:ff9b::a00:1:9700"}),
            list);
}

TEST_F(SelectorTest, RepeatsAndUnusableTextsDoNotCountTowardsFour) {
  selector.updateServerList(
      std::vector<std::string>{"10.0.0.1", "10.0.0.1", "0.0.0.0", "report.example", "10.0.0.2", "10.0.0.3"});
  // Three usable: every text is taken as received, none chosen at random.
  auto list = texts(selector);
  EXPECT_EQ(10u, list.size());
  EXPECT_EQ(2, std::count(list.begin(), list.end(), "10.0.0.1:9700"));
  EXPECT_EQ(2, std::count(list.begin(), list.end(), ""));
}

TEST_F(SelectorTest, BackoffDoublesUntilThirtySecondsUnlessItOnceSucceeded) {
  sockaddr_t a;
  std::vector<uint32_t> backoffs;
  for (int i = 0; i < 5; ++i) {
    sim.advance(60000);
    ASSERT_TRUE(selector.select(a, true));
    selector.reportFailure(a, 5);
    backoffs.push_back(selector.find(a)->backoff);
  }
  EXPECT_EQ((std::vector<uint32_t>{4000, 8000, 16000, 30000, 30000}), backoffs);
  // Disabled until its time has passed.
  sim.advance(60000);
  ASSERT_TRUE(selector.select(a, true));
  selector.reportFailure(a, 5);
  sockaddr_t b;
  EXPECT_FALSE(selector.select(b, true));
  sim.advance(30000);
  ASSERT_TRUE(selector.select(b, true));
  selector.reportSuccess(b);
  EXPECT_EQ(a, selector.candidates().front()->address);
  for (int i = 0; i < 3; ++i) {
    sim.advance(60000);
    ASSERT_TRUE(selector.select(a, true));
    selector.reportFailure(a, 5);
    EXPECT_EQ(4000u, selector.find(a)->backoff);
  }
}

TEST_F(SelectorTest, FamilyDecidesWhatIsSelected) {
  sockaddr_t a;
  ASSERT_TRUE(selector.select(a, false));
  EXPECT_TRUE(a.is_ipv6());
  EXPECT_FALSE(selector.select(a, false));
  ASSERT_TRUE(selector.select(a, true));
  EXPECT_TRUE(a.is_ipv4());
  EXPECT_EQ(2u, selector.waiting().size());
}

TEST_F(SelectorTest, TimedOutServersReturnWithoutBackoff) {
  sockaddr_t a;
  ASSERT_TRUE(selector.select(a, true));
  sim.advance(1999);
  EXPECT_EQ(0u, selector.checkTimeout(2000));
  sim.advance(1);
  std::vector<sockaddr_t> timedOut;
  EXPECT_EQ(1u, selector.checkTimeout(2000, &timedOut));
  ASSERT_EQ(1u, timedOut.size());
  EXPECT_EQ(a, timedOut[0]);
  EXPECT_EQ(a, selector.candidates().back()->address);
  EXPECT_EQ(0u, selector.candidates().back()->backoff);
  EXPECT_TRUE(selector.waiting().empty());
}

class BalancerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, balancer.port());
    settings = ReportTestHost::loopbackSettings();
    settings.balancerPort = balancer.port();
  }
  void command(const std::string& line) {
    balancer.send(line);
    for (;;) {
      auto json = balancer.readJson();
      if (!json.isValid() || json.hasNode("ok")) return;
    }
  }
  std::unique_ptr<ReportLoadBalancerClient> client() {
    return std::make_unique<ReportLoadBalancerClient>(
        host, settings, random, [this](const std::vector<commons::address_info_v2>& servers) {
          answers.push_back(servers);
        });
  }

  ReportTestHost host;
  PythonPeer balancer{{"balancer", "0"}};
  ReportSettings settings;
  std::mt19937 random{11};
  std::vector<std::vector<commons::address_info_v2>> answers;
};

TEST_F(BalancerTest, RequestAndAnswerOverLoopback) {
  command("answer 0 127.0.0.1:8000");
  auto lbs = client();
  auto request = balancer.readJson();
  EXPECT_EQ(14, request.getIntValue("length", 0));
  EXPECT_EQ(305, request.getIntValue("type", 0));
  EXPECT_EQ(3, request.getIntValue("uri", 0));
  EXPECT_EQ(static_cast<double>(host.sim.system_ms()), request.getDoubleValue("ts", 0));
  ASSERT_TRUE(host.pump([&] { return !answers.empty(); }));
  ASSERT_EQ(1u, answers[0].size());
  EXPECT_EQ("127.0.0.1:8000", answers[0][0].to_string());
  EXPECT_FALSE(lbs->refreshing());
  host.advance(5000);
  EXPECT_FALSE(lbs->timerRunning());
}

// The answer's bytes as the wire gives them.
TEST_F(BalancerTest, GoldenAnswerFromAKnownBalancer) {
  auto lbs = client();
  const std::string golden = fromHex("1B 00 31 01 04 00 00 00 00 00 01 00 09 00") + "127.0.0.1" + fromHex("01 00 40 1F");
  auto feed = [&](const sockaddr_t& from) {
    commons::unpacker up(golden.data(), golden.size());
    up.set_position(2);
    lbs->onPacket(nullptr, from, up, 305, 4);
  };
  feed(commons::ip::to_address("127.0.0.2", settings.balancerPort));  // not one of the selector's
  EXPECT_TRUE(answers.empty());
  feed(commons::ip::to_address("127.0.0.1", settings.balancerPort));
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("127.0.0.1:8000", answers[0][0].to_string());
}

TEST_F(BalancerTest, EntriesWithoutAUsablePortAreSkipped) {
  commons::address_info_v2 out;
  EXPECT_FALSE(ReportLoadBalancerClient::firstUsable({{"127.0.0.1", {0}}, {"127.0.0.1", {}}, {"host", {80}}}, &out));
  ASSERT_TRUE(ReportLoadBalancerClient::firstUsable({{"127.0.0.1", {0}}, {"127.0.0.2", {8001, 0}}}, &out));
  EXPECT_EQ("127.0.0.2:8001", out.to_string());

  command("answer 0 127.0.0.1:0,0.0.0.0:80");
  auto lbs = client();
  balancer.readJson();
  host.settle(200);
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(lbs->refreshing());
  // Counted as an empty answer: the balancer is disabled for a while.
  EXPECT_EQ(4000u, lbs->selector().find(commons::ip::to_address("127.0.0.1", settings.balancerPort))->backoff);
}

TEST_F(BalancerTest, ErrorAnswerDisablesAndALateAnswerStillDelivers) {
  command("answer 7 127.0.0.1:8000");
  auto lbs = client();
  balancer.readJson();
  host.settle(200);
  EXPECT_TRUE(answers.empty());
  auto* server = lbs->selector().find(commons::ip::to_address("127.0.0.1", settings.balancerPort));
  EXPECT_EQ(4000u, server->backoff);
  command("silent");
  host.advance(5000);
  balancer.readJson();  // the next request, left unanswered
  host.advance(5000);   // timed out: back among the candidates
  EXPECT_TRUE(lbs->selector().waiting().empty() || lbs->selector().waiting().front() == server);
  const std::string late = fromHex("1B 00 31 01 04 00 00 00 00 00 01 00 09 00") + "127.0.0.5" + fromHex("01 00 41 1F");
  commons::unpacker up(late.data(), late.size());
  up.set_position(2);
  lbs->onPacket(nullptr, server->address, up, 305, 4);
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("127.0.0.5:8001", answers[0][0].to_string());
}

// The balancer's server wins over a resolved one, and only a network change
// lets name resolution choose again.
TEST_F(BalancerTest, ServiceTakesTheBalancerAnswer) {
  command("answer 0 127.0.0.1:0,127.0.0.7:8123");
  ReportService service(host, settings);
  ASSERT_TRUE(host.pump([&] { return service.addressSource() == ReportService::kSourceBalancer; }));
  EXPECT_EQ("127.0.0.7:8123", commons::ip::to_string(service.serverAddress()));
  ASSERT_TRUE(host.answerDns(settings.reportHost, 0, {"127.0.0.9"}));
  EXPECT_EQ("127.0.0.7:8123", commons::ip::to_string(service.serverAddress()));
  service.sendReport("x", 1, 10, 0);
  EXPECT_FALSE(service.hasBalancerClient());
  command("silent");
  host.networkSignal.emit(false, 1, 2);
  EXPECT_TRUE(service.hasBalancerClient());
  ASSERT_TRUE(host.answerDns(settings.reportHost, 0, {"127.0.0.9"}));
  EXPECT_EQ("127.0.0.9:" + std::to_string(settings.reportPort), commons::ip::to_string(service.serverAddress()));
  EXPECT_EQ(uint32_t{ReportService::kSourceDns}, service.addressSource());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
