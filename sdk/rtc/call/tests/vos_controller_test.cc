// The media-server controller inside a call: the join's lookup answer from the
// test service's lookup role names media roles on loopback; the controller
// logs a link in, moves on from a silent server, changes its link count and
// reacts to network changes. Simulated time, real sockets.
#include "sdk/rtc/call/vos_controller.h"

#include <gtest/gtest.h>

#include "sdk/rtc/call/tests/vos_fixture.h"

namespace tavix {
namespace rtc {
namespace {

using testing::loopback;

class VosControl : public ::testing::Test, public testing::VosFixture {
 protected:
  void SetUp() override {
    a = media();
    b = media();
    ASSERT_TRUE(a->ok() && b->ok());
    testservice::LookupOptions o;
    o.cid = 1;
    o.servers = {{"127.0.0.1", a->port(), "ticketA"}, {"127.0.0.1", b->port(), "ticketB"}};
    lookup = std::make_unique<testservice::LookupRole>(engine.loop, o, 0, [](const std::string&) {});
    ASSERT_TRUE(lookup->ok());
    call->params().vocsList.setValue({"127.0.0.1"});
    call->params().vocsPort.setValue(lookup->port());
  }
  void TearDown() override {
    call.reset();
  }
  VosController& controller() { return *factory.controller; }
  VosClient* first() { return controller().links().empty() ? nullptr : controller().links().front().get(); }
  bool joinAndLogIn() {
    if (join(7) != 0) return false;
    return pump([&] { return factory.controller != nullptr && controller().joined(); });
  }

  std::unique_ptr<testservice::MediaRole> a, b;
  std::unique_ptr<testservice::LookupRole> lookup;
};

TEST_F(VosControl, JoinLooksUpAndTheFirstServerLogsIn) {
  ASSERT_TRUE(joinAndLogIn());
  EXPECT_EQ(1u, a->count(68));
  EXPECT_EQ(0u, b->count(68));
  EXPECT_EQ(1u, call->cid());
  EXPECT_EQ(1, host.count("joined"));
  EXPECT_TRUE(call->joined());
  EXPECT_EQ(1u, controller().links().size());
  EXPECT_EQ(0, first()->linkId());
  ASSERT_TRUE(pump([&] { return a->links().size() == 1; }));
  EXPECT_EQ(7u, a->links().begin()->second.uid);
}

TEST_F(VosControl, SilentServerGetsTwoAttemptsAndIsDisabled) {
  a->options().silent = true;
  ASSERT_EQ(0, join(7));
  ASSERT_TRUE(pump([&] { return a->count(68) == 1; }));
  advance(1400, 100);
  settle(30);
  EXPECT_EQ(3u, a->count(68));  // 0, 200, 400 ms
  EXPECT_EQ(0u, events.codes.size());
  advance(100, 100);  // 1500 ms: the join timer gives up on the attempt
  ASSERT_TRUE(pump([&] { return a->count(68) == 4; }));
  advance(1400, 100);
  settle(30);
  EXPECT_EQ(6u, a->count(68));
  EXPECT_EQ(0u, b->count(68));
  advance(100, 100);  // 3000 ms: no attempt left, the next server
  ASSERT_TRUE(pump([&] { return controller().joined(); }));
  EXPECT_EQ(2u, a->count(3));  // the quits to the given-up server
  EXPECT_EQ(1u, b->count(68));
  ASSERT_EQ(1u, controller().selector().disabled().size());
  EXPECT_EQ(a->port(), controller().selector().disabled()[0].host_port());
  advance(500, 100);
  EXPECT_FALSE(controller().hasJoinTimer());
}

TEST_F(VosControl, RefusedLoginDisablesTheServerAndTriesTheNext) {
  a->options().loginCode = 7;
  ASSERT_TRUE(joinAndLogIn());
  EXPECT_EQ(1u, b->count(68));
  EXPECT_EQ(1u, controller().selector().disabled().size());
}

TEST_F(VosControl, SecondLinkComesAndGoesWithTheCount) {
  ASSERT_TRUE(joinAndLogIn());
  controller().setMaxLinkCount(2);
  ASSERT_EQ(2u, controller().links().size());
  EXPECT_EQ(1, controller().links().back()->linkId());
  ASSERT_TRUE(pump([&] { return b->count(68) >= 1; }));
  ASSERT_TRUE(pump([&] { return controller().links().back()->loggedIn(); }));
  EXPECT_EQ(-2, controller().shutdownLink(5));
  EXPECT_EQ(0, controller().shutdownLink(1));
  EXPECT_EQ(1, controller().maxLinkCount());
  EXPECT_EQ(1u, controller().links().size());
  ASSERT_TRUE(pump([&] { return b->count(3) == 2; }));  // its quits
}

TEST_F(VosControl, LoweringTheCountShutsDownALinkThatIsNotLoggedInFirst) {
  ASSERT_TRUE(joinAndLogIn());
  b->options().silent = true;
  controller().setMaxLinkCount(2);
  ASSERT_TRUE(pump([&] { return b->count(68) >= 1; }));
  controller().setMaxLinkCount(1);
  ASSERT_EQ(1u, controller().links().size());
  EXPECT_EQ(0, first()->linkId());
  EXPECT_TRUE(first()->loggedIn());
}

TEST_F(VosControl, LoweringTheCountWithBothLoggedInDropsTheNewer) {
  ASSERT_TRUE(joinAndLogIn());
  controller().setMaxLinkCount(2);
  ASSERT_TRUE(pump([&] { return controller().links().back()->loggedIn(); }));
  controller().setMaxLinkCount(1);
  ASSERT_EQ(1u, controller().links().size());
  EXPECT_EQ(0, first()->linkId());
}

TEST_F(VosControl, NetworkChangesForgetOrKeepTheLinks) {
  ASSERT_TRUE(joinAndLogIn());
  // Between mobile kinds with a fresh link: kept.
  call->signals().networkChanged.emit(false, 4, 5);
  EXPECT_EQ(1u, controller().links().size());
  // Wi-Fi to 4G: servers and links forgotten.
  call->signals().networkChanged.emit(false, 2, 5);
  EXPECT_TRUE(controller().links().empty());
  EXPECT_TRUE(controller().selector().candidates().empty());
  EXPECT_FALSE(controller().joined());
}

TEST_F(VosControl, StaleLinkOnTheSameNetworkIsForgotten) {
  ASSERT_TRUE(joinAndLogIn());
  sim.advance(101);
  call->signals().networkChanged.emit(false, 4, 5);
  EXPECT_TRUE(controller().links().empty());
}

TEST_F(VosControl, ResultForAnotherUserIsIgnoredAndNoLinkMeansNoRtt) {
  ASSERT_EQ(0, join(7));
  ASSERT_TRUE(pump([&] { return factory.controller != nullptr; }));
  EXPECT_EQ(0, controller().getRtt());
  EXPECT_EQ(0, controller().getActiveLinkCount());
  ASSERT_TRUE(pump([&] { return controller().joined(); }));
  signal::VocsEventData other;
  other.uid = 99;
  other.vosList = {protocol::vos_address_info()};
  other.vosList[0].ip = "10.9.9.9";
  other.vosList[0].port = 1;
  other.vosList[0].ticket = "x";
  controller().onVocsEvent(other);
  for (const auto& c : controller().selector().candidates()) EXPECT_NE(1, c.host_port());
  // Logged in and subscribed to audio: one active link.
  EXPECT_EQ(1, controller().getActiveLinkCount());
}

TEST_F(VosControl, SecondResultKeepsTheLoggedInLink) {
  ASSERT_TRUE(joinAndLogIn());
  signal::VocsEventData again;
  again.uid = 7;
  again.vosList = {protocol::vos_address_info()};
  again.vosList[0].ip = "127.0.0.1";
  again.vosList[0].port = b->port();
  again.vosList[0].ticket = "x";
  controller().onVocsEvent(again);
  settle(50);
  EXPECT_EQ(0u, b->count(68));
  EXPECT_EQ(1u, controller().links().size());
}

TEST_F(VosControl, LostServerIsNoticedAndTheLinkMovesOn) {
  ASSERT_TRUE(joinAndLogIn());
  // The server answers the login's ping: the silence starts once the link has
  // read that pong (it pings again), not whenever a busy machine delivers it.
  ASSERT_TRUE(pump([&] { return a->count(20) >= 1; }));
  a->options().silent = true;
  advance(4000, 200);
  EXPECT_TRUE(controller().joined());
  advance(200, 200);  // the first keep-alive tick past 4000 ms of silence
  ASSERT_GE(events.codes.size(), 2u);
  EXPECT_EQ(106u, events.codes[1]);
  EXPECT_EQ(1, host.count("connection interrupted"));
  EXPECT_EQ(2u, a->count(68));  // another login on the same server first
  // Its selection is long past: the join timer gives it up at the next tick.
  advance(500, 100);
  ASSERT_TRUE(pump([&] { return controller().joined(); }));
  EXPECT_EQ(1u, b->count(68));
  EXPECT_EQ(2u, a->count(3));
}

TEST_F(VosControl, ListenerReportsCarryTheLinkAddresses) {
  ASSERT_TRUE(joinAndLogIn());
  protocol::simple_receive_stat_data stat;
  stat.delay = 33;
  call->signals().audioListenerStat.emit(9, stat);
  ASSERT_TRUE(pump([&] { return a->count(34) == 1; }));
  protocol::PUserReport wrapped;
  ASSERT_TRUE(testing::parsePacket(a->last(protocol::PUserReport::URI), wrapped));
  protocol::PListenerAudioReport_v2 report;
  ASSERT_TRUE(testing::parsePacket(wrapped.report, report));
  EXPECT_EQ(9u, report.peerUid);
  ASSERT_EQ(1u, report.servers.size());
  EXPECT_EQ(htons(a->port()), report.servers[0].port);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), report.servers[0].ip);
  EXPECT_EQ(33, report.stat.delay);
}

TEST_F(VosControl, ListenerReportsGiveIpv6LinksAddressAndPortZero) {
  // An IPv6-only network whose lookup and media server are on ::1.
  engine.ipv6 = true;
  testservice::MediaOptions six;
  six.family = AF_INET6;
  auto server = media(six);
  ASSERT_TRUE(server->ok());
  testservice::LookupOptions o;
  o.cid = 1;
  o.family = AF_INET6;
  o.servers = {{"::1", server->port(), "ticket6"}};
  lookup = std::make_unique<testservice::LookupRole>(engine.loop, o, 0, [](const std::string&) {});
  ASSERT_TRUE(lookup->ok());
  call->params().vocsList.setValue({"::1"});
  call->params().vocsPort.setValue(lookup->port());
  ASSERT_TRUE(joinAndLogIn());
  ASSERT_EQ(1u, server->count(68));
  ASSERT_TRUE(first() != nullptr && first()->server().is_ipv6());
  call->signals().videoListenerStat.emit(9, protocol::simple_receive_stat_data());
  ASSERT_TRUE(pump([&] { return server->count(34) == 1; }));
  protocol::PUserReport wrapped;
  ASSERT_TRUE(testing::parsePacket(server->last(protocol::PUserReport::URI), wrapped));
  protocol::PListenerVideoReport report;
  ASSERT_TRUE(testing::parsePacket(wrapped.report, report));
  ASSERT_EQ(1u, report.servers.size());
  EXPECT_EQ(0u, report.servers[0].ip);
  EXPECT_EQ(0u, report.servers[0].port);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix

namespace tavix {
namespace rtc {
namespace {

// The dual-link control, by direct calls: it waits out the hold that new
// links set, then keeps the first link when it has been excellent for five
// updates and drops the second.
TEST_F(VosControl, DualLinkControlKeepsTheExcellentLink) {
  ASSERT_TRUE(joinAndLogIn());
  controller().setMaxLinkCount(2);
  ASSERT_TRUE(pump([&] { return controller().links().back()->loggedIn(); }));
  for (int i = 0; i < 5; ++i) first()->quality().getQuality(nullptr)->update(1, 0);
  controller().onTimerCtrlVos();  // still on hold
  EXPECT_EQ(2u, controller().links().size());
  controller().disableAutoVosControl(0);
  controller().onTimerCtrlVos();
  ASSERT_EQ(1u, controller().links().size());
  EXPECT_EQ(0, first()->linkId());
  EXPECT_EQ(0, first()->quality().getQuality(nullptr)->count);
}

TEST_F(VosControl, DualLinkIsAllowedOnLanOrWifiInModeTwo) {
  ASSERT_TRUE(joinAndLogIn());
  host.netType = 2;
  EXPECT_FALSE(controller().isAllowedDualVos());
  call->params().channelMode.setValue(2);
  EXPECT_TRUE(controller().isAllowedDualVos());
  host.netType = 5;
  EXPECT_FALSE(controller().isAllowedDualVos());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
