#include "sdk/rtc/call/vocs_selector.h"

#include <gtest/gtest.h>

#include <set>

#include "sdk/commons/sim_timer.h"
#include "sdk/commons/steady_clock.h"

namespace tavix {
namespace rtc {
namespace {

using commons::ip::sockaddr_t;

std::set<std::string> ipv4_hosts(const VocsSelector& s) {
  std::set<std::string> hosts;
  for (const auto& server : s.servers()) {
    if (server.address.is_ipv4()) hosts.insert(commons::ip::address_to_ip(server.address));
  }
  return hosts;
}

class Selector : public ::testing::Test {
 protected:
  commons::sim_timer_source sim;
  commons::scoped_clock_source guard{sim};
};

TEST_F(Selector, BuiltInsGiveThreeHostsOnThreePortsWithTwins) {
  VocsSelector s(7);
  EXPECT_EQ(18u, s.servers().size());
  EXPECT_EQ(18u, s.availableCount());
  std::set<std::string> hosts = ipv4_hosts(s);
  EXPECT_EQ(3u, hosts.size());
  std::set<std::string> builtIns(std::begin(VocsSelector::kBuiltInServers), std::end(VocsSelector::kBuiltInServers));
  for (const std::string& h : hosts) EXPECT_EQ(1u, builtIns.count(h)) << h;
  // Port-major order, each IPv4 server followed by its IPv6 twin.
  auto it = s.servers().begin();
  EXPECT_TRUE(it->address.is_ipv4());
  EXPECT_EQ(8000, it->address.host_port());
  ++it;
  EXPECT_TRUE(it->address.is_ipv6());
  EXPECT_EQ(8000, it->address.host_port());
  EXPECT_EQ(25000, s.servers().back().address.host_port());
  // An IPv4 request walks IPv4 servers only.
  sockaddr_t out;
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(s.select(out, true));
    EXPECT_TRUE(out.is_ipv4());
  }
  EXPECT_FALSE(s.select(out, true));
  EXPECT_TRUE(s.select(out, false));
  EXPECT_TRUE(out.is_ipv6());
}

TEST_F(Selector, ResolvedAddressesAndEarlierOnes) {
  VocsSelector s(11);
  std::set<std::string> before = ipv4_hosts(s);
  s.updateServerList(std::vector<std::string>{"10.1.1.1"});
  std::set<std::string> after = ipv4_hosts(s);
  ASSERT_EQ(3u, after.size());
  EXPECT_EQ(1u, after.count("10.1.1.1"));
  for (const std::string& h : after) {
    if (h != "10.1.1.1") {
      EXPECT_EQ(1u, before.count(h)) << h;
    }
  }
  EXPECT_EQ(18u, s.servers().size());

  s.updateServerList(std::vector<std::string>{"10.2.2.1", "10.2.2.2", "10.2.2.3"});
  EXPECT_EQ((std::set<std::string>{"10.2.2.1", "10.2.2.2", "10.2.2.3"}), ipv4_hosts(s));

  std::set<std::string> earlier = ipv4_hosts(s);
  s.updateServerList(std::vector<std::string>{});
  EXPECT_EQ(earlier, ipv4_hosts(s));
}

TEST_F(Selector, NoAddressAndRepeatsNeverBecomeServers) {
  VocsSelector s(3);
  s.clear();
  std::list<VocsSelector::Server2> entries{{"1.2.3.4", 80}, {"host.example", 80}, {"1.2.3.400", 80},
                                           {"::", 80},      {"1.2.3.4", 80},       {"fe80::1%eth0", 81}};
  s.updateServerList2(entries);
  // 1.2.3.4 and its twin once, fe80::1 (no twin).
  ASSERT_EQ(3u, s.servers().size());
  EXPECT_EQ("1.2.3.4", commons::ip::address_to_ip(s.servers().front().address));
  EXPECT_EQ("fe80::1", commons::ip::address_to_ip(s.servers().back().address));
}

TEST_F(Selector, DisablePeriodsAfterFailures) {
  VocsSelector s(5);
  s.clear();
  s.updateServerList2({{"10.0.0.1", 1}});
  sockaddr_t a;
  const uint32_t expected[] = {4000, 8000, 16000, 30000, 30000};
  for (uint32_t period : expected) {
    ASSERT_TRUE(s.select(a, true));
    s.reportFailure(a, 7);
    EXPECT_EQ(period, s.servers().front().disableMs);
    sockaddr_t b;
    sim.advance(period - 1);
    EXPECT_FALSE(s.select(b, true)) << period;
    sim.advance(2);
  }
  // Once it has answered, every failure gives 4000.
  ASSERT_TRUE(s.select(a, true));
  s.reportSuccess(a);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s.select(a, true));
    s.reportFailure(a, 1);
    EXPECT_EQ(4000u, s.servers().front().disableMs);
    sim.advance(4001);
  }
}

TEST_F(Selector, SuccessGoesFirstAndTimeoutsReturnAtTheBack) {
  VocsSelector s(5);
  s.clear();
  s.updateServerList2({{"10.0.0.1", 1}, {"10.0.0.2", 1}, {"10.0.0.3", 1}});
  sockaddr_t a, b, c;
  ASSERT_TRUE(s.select(a, true));
  sim.advance(500);
  ASSERT_TRUE(s.select(b, true));
  ASSERT_TRUE(s.select(c, true));
  s.reportSuccess(c);
  sockaddr_t next;
  ASSERT_TRUE(s.select(next, true));
  EXPECT_EQ(c, next);
  // Unknown address: nothing changes.
  s.reportSuccess(commons::ip::to_address("10.9.9.9", 1));
  EXPECT_EQ(3u, s.pendingCount());

  sim.advance(1600);
  std::vector<sockaddr_t> timedOut;
  // a is 2100 ms old; b and c are younger.
  EXPECT_EQ(1, s.checkTimeout(2000, &timedOut));
  ASSERT_EQ(1u, timedOut.size());
  EXPECT_EQ(a, timedOut[0]);
  EXPECT_EQ(2u, s.pendingCount());
  ASSERT_TRUE(s.select(next, true));
  EXPECT_EQ(a, next);
}

TEST_F(Selector, CandidateTextOfTranslatedAddresses) {
  EXPECT_EQ("1.2.3.4", VocsSelector::candidateText(commons::ip::to_address("64:ff9b::102:304", 1)));
  EXPECT_EQ("1.2.3.4", VocsSelector::candidateText(commons::ip::to_address("::ffff:1.2.3.4", 1)));
  EXPECT_EQ("2001:db8::1", VocsSelector::candidateText(commons::ip::to_address("2001:db8::1", 1)));
  EXPECT_EQ("fe80::1", VocsSelector::normalize("fe80::1%lo"));
  EXPECT_EQ("", VocsSelector::normalize("0.0.0.0"));
  EXPECT_EQ("", VocsSelector::normalize("host"));
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
