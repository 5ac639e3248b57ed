// The media-server selector: order of candidates across lookup results,
// refusals and failures, the NAT64 synthesis on IPv6-only networks, addresses
// of no family, and the selection time-out.
#include "sdk/rtc/call/vos_selector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/commons/sim_timer.h"
#include "sdk/commons/steady_clock.h"

namespace tavix {
namespace rtc {
namespace {

using commons::ip::sockaddr_t;

protocol::vos_address_info info(const std::string& ip, uint16_t port = 4001, const std::string& ticket = "t") {
  protocol::vos_address_info i;
  i.ip = ip;
  i.port = port;
  i.ticket = ticket;
  return i;
}

std::vector<std::string> texts(const std::vector<sockaddr_t>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(VosSelector::text(a));
  return out;
}

// sim must be declared before clock, which is built on it, so that it also outlives clock.
// Selection times then move only when a test advances sim.
class VosSelectorTest : public ::testing::Test {
 protected:
  VosSelectorTest() : clock(sim) {}
  commons::sim_timer_source sim;
  commons::scoped_clock_source clock;
  VosSelector selector;
};

TEST_F(VosSelectorTest, NewServersGoAheadInResultOrder) {
  selector.updateVosList({info("1.0.0.1"), info("1.0.0.2"), info("1.0.0.3")});
  EXPECT_EQ((std::vector<std::string>{"1.0.0.1:4001", "1.0.0.2:4001", "1.0.0.3:4001"}), texts(selector.candidates()));
  selector.updateVosList({info("1.0.0.4"), info("1.0.0.1")});
  EXPECT_EQ((std::vector<std::string>{"1.0.0.4:4001", "1.0.0.1:4001", "1.0.0.2:4001", "1.0.0.3:4001"}),
            texts(selector.candidates()));
}

TEST_F(VosSelectorTest, SelectionMovesToInUseAndRefusalDisablesUntilNamedAgain) {
  selector.updateVosList({info("1.0.0.1", 4001, "A"), info("1.0.0.2", 4001, "B")});
  sockaddr_t a;
  std::string ticket;
  ASSERT_TRUE(selector.select(a, ticket, true));
  EXPECT_EQ("1.0.0.1:4001", VosSelector::text(a));
  EXPECT_EQ("A", ticket);
  EXPECT_TRUE(selector.isInuse(a));
  selector.reportFailure(a, 1);
  EXPECT_EQ(std::vector<std::string>{"1.0.0.1:4001"}, texts(selector.disabled()));
  // A later result names it again: it comes back at the front, unselected.
  sim.advance(10);
  selector.updateVosList({info("1.0.0.1")});
  EXPECT_EQ((std::vector<std::string>{"1.0.0.1:4001", "1.0.0.2:4001"}), texts(selector.candidates()));
  ASSERT_TRUE(selector.select(a, ticket, true));
  EXPECT_EQ("1.0.0.1:4001", VosSelector::text(a));
}

TEST_F(VosSelectorTest, FailureReasonsFileTheServer) {
  selector.updateVosList({info("1.0.0.1"), info("1.0.0.2"), info("1.0.0.3")});
  sockaddr_t a, b;
  std::string t;
  ASSERT_TRUE(selector.select(a, t, true));
  ASSERT_TRUE(selector.select(b, t, true));
  selector.reportFailure(a, 9);  // any other: back of the candidates
  selector.reportFailure(b, 3);  // broken: front
  EXPECT_EQ((std::vector<std::string>{"1.0.0.2:4001", "1.0.0.3:4001", "1.0.0.1:4001"}), texts(selector.candidates()));
  // Not in use: nothing changes.
  selector.reportFailure(a, 1);
  EXPECT_TRUE(selector.disabled().empty());
}

TEST_F(VosSelectorTest, Ipv6OnlyNetworkSynthesizesTheWellKnownPrefix) {
  selector.updateVosList({info("10.1.2.3", 5000)});
  sockaddr_t a;
  std::string t;
  ASSERT_TRUE(selector.select(a, t, false));
  ASSERT_TRUE(a.is_ipv6());
  const unsigned char expected[16] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2, 3};
  EXPECT_EQ(0, std::memcmp(expected, &a.sin6.sin6_addr, 16));
  EXPECT_EQ(5000, a.host_port());
}

// The failed select must leave the server a candidate, or the second call would find none. text()
// puts no brackets around IPv6, so the final 4001 is the port.
TEST_F(VosSelectorTest, OnlyIpv6ServersOnAnIpv4NetworkSelectNothing) {
  selector.updateVosList({info("2001:db8::1")});
  sockaddr_t a;
  std::string t;
  EXPECT_FALSE(selector.select(a, t, true));
  EXPECT_TRUE(selector.select(a, t, false));
  EXPECT_EQ("2001:db8::1:4001", VosSelector::text(a));
}

TEST_F(VosSelectorTest, BadAddressTextsAreNeverSelected) {
  // Both network kinds are tried because a bad text must not be turned into a NAT64 address
  // either. Each text gets its own selector, so no candidate is carried over from the one before.
  for (const char* text : {"0.0.0.0", "1.2.3", "1.2.3.4.5", "a.b.c.d", "", "999.1.1.1"}) {
    SCOPED_TRACE(text);
    VosSelector s;
    s.updateVosList({info(text)});
    sockaddr_t a;
    std::string t;
    EXPECT_FALSE(s.select(a, t, true));
    EXPECT_FALSE(s.select(a, t, false));
  }
}

// The limit is inclusive: 1499 ms is not yet a time-out, 1500 ms is. The call that reports it
// starts the measure anew, so asking again at the same moment gives false, and true comes only
// after another 1500 ms.
TEST_F(VosSelectorTest, TimedOutRestartsItsMeasure) {
  selector.updateVosList({info("1.0.0.1")});
  sockaddr_t a;
  std::string t;
  ASSERT_TRUE(selector.select(a, t, true));
  uint64_t start = sim.steady_ms();
  EXPECT_FALSE(selector.timedout(a, start + 1499, 1500, true));
  sim.advance(1500);
  EXPECT_TRUE(selector.timedout(a, sim.steady_ms(), 1500, true));
  EXPECT_FALSE(selector.timedout(a, sim.steady_ms(), 1500, true));
  sim.advance(1500);
  EXPECT_TRUE(selector.timedout(a, sim.steady_ms(), 1500, true));
  // An address that is not in use is never timed out.
  EXPECT_FALSE(selector.timedout(VosSelector::Server(info("1.0.0.9")).address, sim.steady_ms(), 0, false));
}

// Reason 3 puts the server back at the front, yet it is withheld until the clock moves on from the
// millisecond of its selection. Callers that retry at once therefore get false, not the same
// server over and over.
TEST_F(VosSelectorTest, ServerSelectedThisMillisecondWaits) {
  selector.updateVosList({info("1.0.0.1")});
  sockaddr_t a;
  std::string t;
  ASSERT_TRUE(selector.select(a, t, true));
  selector.reportFailure(a, 3);
  EXPECT_FALSE(selector.select(a, t, true));
  sim.advance(1);
  EXPECT_TRUE(selector.select(a, t, true));
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
