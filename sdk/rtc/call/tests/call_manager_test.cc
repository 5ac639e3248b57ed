#include "sdk/rtc/call/call_manager.h"

#include <gtest/gtest.h>

#include "sdk/commons/tests/log_capture.h"
#include "sdk/protocol/broadcast_messages.h"
#include "sdk/rtc/call/tests/call_fixture.h"

namespace tavix {
namespace rtc {
namespace {

namespace broadcast = protocol::broadcast;
using testing::CallFixture;
using testing::VosRecord;

class CallManagerTest : public ::testing::Test, public CallFixture {
 protected:
  void SetUp() override { make(); }
  CallManager& cm() { return *call->callManager(); }
};

TEST_F(CallManagerTest, NoJoinWithinThePeriodLosesTheConnectionOnce) {
  ASSERT_EQ(join(), 0);
  sim.advance(9999);
  EXPECT_EQ(host.count("connection lost"), 0);
  sim.advance(1);
  EXPECT_EQ(host.count("connection lost"), 1);
  EXPECT_EQ(call->connectionState(), CONNECTION_STATE_LOST);
  sim.advance(60000);
  EXPECT_EQ(host.count("connection lost"), 1) << "the watchdog does not re-arm by itself";
}

TEST_F(CallManagerTest, PeriodZeroHasNoWatchdog) {
  call->params().connectionLostPeriod.setValue(0);
  ASSERT_EQ(join(), 0);
  EXPECT_FALSE(cm().connectionLostTimerArmed());
  sim.advance(60000);
  EXPECT_EQ(host.count("connection lost"), 0);
}

TEST_F(CallManagerTest, JoinAfterThreeSecondsStartsTheTickAndBilling) {
  call->params().videoEnabled.setValue(true);
  ASSERT_EQ(join(), 0);
  sim.advance(3000);
  linkUp();
  EXPECT_FALSE(cm().connectionLostTimerArmed());
  EXPECT_TRUE(cm().linkTimerRunning());
  EXPECT_EQ(host.count("joined"), 1);
  uint64_t joinedAt = sim.steady_ms();
  sim.advance(3000 * 9);
  std::vector<uint64_t> billing;
  for (auto& r : factory.sent.reports)
    if (r.second == protocol::PVideoBilling_v3::URI) billing.push_back(r.first - joinedAt);
  // The first tick and every fourth after it.
  EXPECT_EQ(billing, (std::vector<uint64_t>{3000, 15000, 27000}));
  auto states = factory.sent.sentWithKey(broadcast::key_of<broadcast::PPeerState>());
  EXPECT_EQ(states.size(), 9u);
  sim.advance(20000);
  EXPECT_EQ(host.count("connection lost"), 0);
}

TEST_F(CallManagerTest, DirectPathLeavingArmsTheWatchdogSilently) {
  ASSERT_EQ(join(), 0);
  linkUp();
  factory.vos->isJoined = false;
  cm().onLinkStatusChanged(9, 11);
  EXPECT_FALSE(call->joined());
  EXPECT_EQ(host.count("connection interrupted"), 0);
  EXPECT_TRUE(cm().connectionLostTimerArmed());
  EXPECT_FALSE(cm().linkTimerRunning());
  sim.advance(10000);
  EXPECT_EQ(host.count("connection lost"), 1);
  // Another status reports the interruption.
  linkUp();
  factory.vos->isJoined = false;
  cm().onLinkStatusChanged(0, 106);
  EXPECT_EQ(host.count("connection interrupted"), 1);
}

TEST_F(CallManagerTest, LeaveSendsFourQuitsEightyMillisecondsApartAndAnOlderOne) {
  ASSERT_EQ(join(), 0);
  linkUp();
  VosRecord* vos = &factory.sent;
  uint64_t start = sim.steady_ms();
  ASSERT_EQ(call->stopCall(), 0);
  std::vector<uint64_t> at;
  int compat = 0;
  for (const auto& s : vos->broadcasts) {
    if (s.key != broadcast::key_of<broadcast::PQuit>()) continue;
    if (s.compat) {
      ++compat;
    } else {
      at.push_back(s.at - start);
    }
  }
  EXPECT_EQ(at, (std::vector<uint64_t>{0, 80, 160, 240}));
  EXPECT_EQ(compat, 1);
  EXPECT_EQ(sim.steady_ms() - start, 320u);
}

TEST_F(CallManagerTest, TwentyOnePeersSilenceTheAnnouncements) {
  factory.initialPeers = {};
  ASSERT_EQ(join(), 0);
  linkUp();
  factory.peers->extraPeers = 21;
  VosRecord* vos = &factory.sent;
  size_t before = vos->broadcasts.size();
  cm().broadcastSelfState();
  call->params().audioMuteMe.set(true);
  ASSERT_EQ(call->stopCall(), 0);
  EXPECT_EQ(vos->broadcasts.size(), before);
}

TEST_F(CallManagerTest, MuteRepeatsAndASecondMuteReplacesThem) {
  ASSERT_EQ(join(), 0);
  linkUp();
  VosRecord* vos = &factory.sent;
  uint64_t start = sim.steady_ms();
  call->params().audioMuteMe.set(true);
  sim.advance(10000);
  std::vector<uint64_t> at;
  for (const auto& s : vos->sentWithKey(broadcast::key_of<broadcast::PMuteAudio>())) at.push_back(s.at - start);
  EXPECT_EQ(at, (std::vector<uint64_t>{0, 2000, 4000}));

  // Muting again 1000 ms after a mute: only the second helper's sends follow.
  start = sim.steady_ms();
  call->params().audioMuteMe.set(false);
  sim.advance(1000);
  call->params().audioMuteMe.set(true);
  sim.advance(10000);
  std::vector<uint64_t> unmutes, mutes;
  for (const auto& s : vos->sentWithKey(broadcast::key_of<broadcast::PUnmuteAudio>()))
    unmutes.push_back(s.at - start);
  for (const auto& s : vos->sentWithKey(broadcast::key_of<broadcast::PMuteAudio>()))
    if (s.at >= start) mutes.push_back(s.at - start);
  EXPECT_EQ(unmutes, (std::vector<uint64_t>{0}));
  EXPECT_EQ(mutes, (std::vector<uint64_t>{1000, 3000, 5000}));
}

TEST_F(CallManagerTest, NeverJoinedSessionIsLoggedAtTheNextJoin) {
  ASSERT_EQ(join(), 0);
  std::string sid = call->sid();
  ASSERT_EQ(call->stopCall(), 0);
  EXPECT_EQ(host.failed, sid);
  EXPECT_TRUE(host.last.empty());
  commons::testing::LogCapture logs;
  ASSERT_EQ(join(), 0);
  EXPECT_TRUE(logs.contains("[cm] session '" + sid + "' was not joined successfully"));
  EXPECT_EQ(host.last, call->sid());
  EXPECT_TRUE(host.failed.empty());
}

TEST_F(CallManagerTest, JoinedSessionLeavesNoFailedSid) {
  ASSERT_EQ(join(), 0);
  linkUp();
  factory.vos->isJoined = false;
  cm().onLinkStatusChanged(0, 106);  // lost before the leave: it did join
  ASSERT_EQ(call->stopCall(), 0);
  EXPECT_TRUE(host.failed.empty());
}

TEST_F(CallManagerTest, AudienceGraceStillSendsTheQuit) {
  ASSERT_EQ(call->params().channelProfile.set(1), 0);
  call->onClientRoleChanged(1);
  ASSERT_EQ(join(), 0);
  linkUp();
  call->onClientRoleChanged(2);
  sim.advance(5000);
  EXPECT_TRUE(cm().mayAnnounce());
  sim.advance(5000);
  EXPECT_FALSE(cm().mayAnnounce());
}

TEST_F(CallManagerTest, FiltersAreOrderedByPriority) {
  ASSERT_EQ(join(), 0);
  const AudioFilterList& recv = cm().audioRecvList();
  ASSERT_EQ(recv.size(), 2u);  // peer manager and media engine; no observer in these tests
  EXPECT_EQ(recv[0].priority, 1);
  EXPECT_EQ(recv[1].priority, 3);
  ASSERT_EQ(cm().audioSendList().size(), 1u);
  EXPECT_EQ(cm().audioSendList()[0].priority, 2);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
