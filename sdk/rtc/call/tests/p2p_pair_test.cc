// Two calls' direct-path controllers meet through the test service's ICE role
// on loopback UDP, on simulated time: they pair, connect, carry video and
// switch back when the other user falls silent.
#include <gtest/gtest.h>

#include <string>

#include "sdk/rtc/call/tests/p2p_fixture.h"
#include "tests/service/ice_role.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

constexpr uint32_t kCid = 8;  // low two bits 0: the role's port is the ICE port

class P2PPairTest : public ::testing::Test {
 protected:
  P2PPairTest() : role(f.engine.loop, testservice::IceOptions(), 0, [](const std::string&) {}) {}

  void SetUp() override {
    ASSERT_TRUE(role.ok());
    a = f.user(role.port());
    b = f.user(role.port());
    ASSERT_EQ(a->join(7), 0);
    ASSERT_EQ(b->join(9), 0);
    a->lookedUp(kCid);
    ASSERT_TRUE(f.pump([&] { return a->p2p()->anyIceJoined(); }));
    b->lookedUp(kCid);
  }
  bool connected() { return a->p2p()->connected().size() == 1 && b->p2p()->connected().size() == 1; }
  // Both connected with a measured delay.
  bool measured() { return connected() && a->p2p()->peerDelay() != 0 && b->p2p()->peerDelay() != 0; }
  // Runs ticks until |done|, serving the sockets between them.
  bool tickUntil(const std::function<bool()>& done, int ticks = 40) {
    for (int i = 0; i < ticks && !done(); ++i) f.advance(1000);
    return done();
  }
  int sendVideo(P2PUser& from, uint32_t seq) {
    video_packet_t p;
    p.sequence = seq;
    p.payload = "v" + std::to_string(seq);
    return from.p2p()->sendVideoPacket(p);
  }

  P2PFixture f;
  testservice::IceRole role;
  std::unique_ptr<P2PUser> a, b;
};

TEST_F(P2PPairTest, PairConnectCarryAndSwitchBackWithEachSignalOnce) {
  ASSERT_TRUE(tickUntil([&] { return measured(); }));
  EXPECT_GE(role.count(protocol::p_stun_request3::URI), 1u);
  EXPECT_TRUE(a->p2p()->isChannelGood());
  ASSERT_EQ(sendVideo(*a, 1), 0);
  ASSERT_EQ(sendVideo(*b, 2), 0);
  ASSERT_TRUE(f.pump([&] { return b->factory.media != nullptr && !b->factory.media->video.empty() &&
                                  a->factory.media != nullptr && !a->factory.media->video.empty(); }));
  EXPECT_EQ(b->factory.media->video.back().payload, "v1");
  EXPECT_EQ(b->factory.media->video.back().uid, 7u);
  EXPECT_EQ(b->factory.media->video.back().link_id, IP2PController::kLinkId);
  EXPECT_EQ(a->factory.media->video.back().payload, "v2");
  // More sends, ticks and pongs emit nothing twice.
  for (uint32_t s = 3; s < 10; ++s) sendVideo(*a, s);
  f.advance(6000);
  for (P2PUser* u : {a.get(), b.get()}) {
    for (const char* name : {"open", "joinIce", "startStun", "succStun", "sendDataBeginning", "switch 1"}) {
      EXPECT_EQ(u->signals->count(name), 1u) << name;
    }
    EXPECT_EQ(u->signals->count("stunStat 20"), 1u);
    EXPECT_EQ(u->signals->count("switch 0"), 0u);
    EXPECT_EQ(u->signals->startStunUid, u->call->uid());
  }
  EXPECT_EQ(a->signals->sendDataUid, 9u);
  EXPECT_EQ(b->signals->sendDataUid, 7u);
  EXPECT_EQ(a->signals->joinIceUid, 7u);
  // The other user goes: after 30000 ms of silence its record dies and the
  // next video switches back to the media servers.
  b.reset();
  ASSERT_TRUE(tickUntil([&] { return a->p2p()->connected().empty(); }));
  EXPECT_EQ(sendVideo(*a, 50), -3);
  EXPECT_EQ(a->signals->count("switch 0"), 1u);
  // A leave emits the switch to the servers again and resets the milestones.
  a->call->signals().leaveChannel.emit();
  EXPECT_EQ(a->signals->count("switch 0"), 2u);
  EXPECT_EQ(a->p2p()->join(), 0);
  EXPECT_EQ(a->signals->count("open"), 2u);
}

TEST_F(P2PPairTest, RoleThresholdAndOptionsDecideThePath) {
  EXPECT_EQ(role.command("option 1 3"), "[ice] option 1 '3'");
  role.command("threshold 0");
  ASSERT_TRUE(tickUntil([&] { return measured(); }));
  // Delay 1 is above a threshold of 0.
  EXPECT_EQ(a->p2p()->delayThreshold(), 0);
  EXPECT_EQ(a->p2p()->pathOption1(), 3u);
  EXPECT_FALSE(a->p2p()->isChannelGood());
  EXPECT_EQ(sendVideo(*a, 1), -3);
}

TEST_F(P2PPairTest, OptionTwoKeepsEverythingOnTheServers) {
  role.command("option 2 1");
  ASSERT_TRUE(tickUntil([&] { return measured(); }));
  EXPECT_FALSE(a->p2p()->isChannelGood());
  EXPECT_EQ(sendVideo(*a, 1), -3);
  EXPECT_EQ(a->signals->count("switch 1"), 0u);
}

TEST_F(P2PPairTest, ChangeNoticeRestartsAndThePairMeetsAgain) {
  ASSERT_TRUE(tickUntil([&] { return measured(); }));
  ASSERT_EQ(sendVideo(*a, 1), 0);
  EXPECT_EQ(role.command("send 22 7"), "[ice] sent 22 to 1 members");
  ASSERT_TRUE(f.pump([&] { return a->signals->count("switch 0") == 1; }));
  // The restarted path joins again and the two meet again.
  ASSERT_TRUE(tickUntil([&] { return measured() && a->p2p()->isChannelGood(); }, 60));
  EXPECT_EQ(sendVideo(*a, 2), 0);
  EXPECT_EQ(a->signals->count("switch 1"), 2u);
}

TEST_F(P2PPairTest, AThirdMemberKeepsThePathShut) {
  role.command("third on");
  tickUntil([&] { return false; }, 8);
  EXPECT_TRUE(b->p2p()->connecting().empty());
  EXPECT_TRUE(b->p2p()->connected().empty());
  EXPECT_EQ(b->signals->count("joinIce"), 0u);
  EXPECT_FALSE(a->p2p()->isChannelGood());
}

TEST_F(P2PPairTest, ThroughTheRolesForwardingPortsWithDelay) {
  role.command("relay on");
  role.command("relay-delay 5");
  ASSERT_TRUE(tickUntil([&] { return measured(); }));
  ASSERT_EQ(sendVideo(*a, 1), 0);
  ASSERT_TRUE(f.pump([&] { return b->factory.media != nullptr && !b->factory.media->video.empty(); }));
  EXPECT_GT(role.forwarded(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
