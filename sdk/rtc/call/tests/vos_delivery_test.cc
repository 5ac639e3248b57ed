// Two calls in one channel through the test service's lookup and media roles
// on loopback, each with the real media-server controller and peer manager
// and a stand-in media engine: numbered 20 ms audio packets handed to one
// call's send path reach the other call's media engine. Simulated time, real
// sockets.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sdk/rtc/call/peer_manager.h"
#include "sdk/rtc/call/tests/vos_fixture.h"

namespace tavix {
namespace rtc {
namespace {

// One call of the channel, on the shared clock and loop.
struct Member {
  Member(commons::sim_timer_source& sim, testing::LoopEngine& engine, uint16_t lookupPort)
      : host(sim), factory(sim, engine) {
    factory.realPeers = true;
    call = std::make_unique<CallContext>(host, factory, "/nonexistent-config-dir");
    call->params().vocsList.setValue({"127.0.0.1"});
    call->params().vocsPort.setValue(lookupPort);
  }
  int join(uint32_t uid) {
    protocol::CmdJoinChannel cmd;
    cmd.key = "key";
    cmd.channel = "demo";
    cmd.uid = uid;
    return call->startCall(cmd);
  }
  bool joined() const { return factory.controller != nullptr && factory.controller->joined(); }
  // The numbers of the audio packets that reached the media engine.
  std::set<uint16_t> heard() const {
    std::set<uint16_t> out;
    if (factory.media == nullptr) return out;
    for (const auto& p : factory.media->audio) out.insert(p.sequence);
    return out;
  }

  testing::VosHost host;
  testing::VosFactory factory;
  std::unique_ptr<CallContext> call;
};

class VosDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::startServiceRoles(engine, server, lookup));
    a = std::make_unique<Member>(sim, engine, lookup->port());
    b = std::make_unique<Member>(sim, engine, lookup->port());
  }
  void TearDown() override {
    a.reset();
    b.reset();
  }
  bool pump(const std::function<bool()>& done) { return commons::testing::run_until(engine.loop, done, 20000); }
  void settle(uint64_t ms) { commons::testing::run_for(engine.loop, ms); }
  // Both in the channel, each knowing the other.
  void bothIn() {
    ASSERT_EQ(0, a->join(7));
    ASSERT_EQ(0, b->join(8));
    ASSERT_TRUE(pump([&] { return a->joined() && b->joined() && server->links().size() == 2; }));
  }
  // |count| numbered 20 ms audio packets from |from|'s media engine side.
  void talk(Member& from, uint16_t first, int count) {
    for (int i = 0; i < count; ++i) {
      audio_packet_t p;
      p.sequence = static_cast<uint16_t>(first + i);
      p.vad = 1;
      p.payload = "twenty ms of audio " + std::to_string(first + i);
      from.call->callManager()->onSendAudioPacket(p);
      sim.advance(20);
      settle(1);
    }
  }

  commons::sim_timer_source sim;
  commons::scoped_clock_source clock{sim};
  testing::LoopEngine engine;
  std::unique_ptr<testservice::MediaRole> server;
  std::unique_ptr<testservice::LookupRole> lookup;
  std::unique_ptr<Member> a, b;
};

TEST_F(VosDelivery, AtLeastNinetyFivePerCentOfTheAudioArrives) {
  bothIn();
  talk(*a, 1, 500);
  ASSERT_TRUE(pump([&] { return b->heard().size() >= 475; }));
  settle(50);
  std::set<uint16_t> heard = b->heard();
  EXPECT_GE(heard.size(), 475u);
  // Only what was sent, and nothing comes back to the talker.
  EXPECT_GE(*heard.begin(), 1);
  EXPECT_LE(*heard.rbegin(), 500);
  EXPECT_TRUE(a->heard().empty());
}

TEST_F(VosDelivery, BothDirectionsCarryAudioAtOnce) {
  bothIn();
  for (uint16_t s = 0; s < 200; s += 10) {
    talk(*a, s, 10);
    talk(*b, static_cast<uint16_t>(1000 + s), 10);
  }
  ASSERT_TRUE(pump([&] { return a->heard().size() >= 190 && b->heard().size() >= 190; }));
  EXPECT_GE(*a->heard().begin(), 1000);
  EXPECT_LT(*b->heard().rbegin(), 1000);
}

TEST_F(VosDelivery, AudioNamingTheListenerItselfMakesNoRemoteUser) {
  bothIn();
  const testservice::MediaRole::Link* listener = nullptr;
  for (const auto& l : server->links()) {
    if (l.second.uid == 8) listener = &l.second;
  }
  ASSERT_NE(nullptr, listener);
  // Audio that names user 8 reaches user 8 through the server: its own
  // packets relayed back, or a forgery.
  protocol::PAudioData_v2 own;
  own.cid = listener->cid;
  own.uid = 8;
  own.seq = 1;
  own.payload = "twenty ms of audio";
  own.length = static_cast<uint16_t>(own.payload.size() + protocol::PAudioData_v2::kLengthOverhead);
  server->sendTo(listener->address, own);
  PeerManager* peers = PeerManager::from(*b->call);
  ASSERT_NE(nullptr, peers);
  ASSERT_TRUE(pump([&] { return peers->ownUidPackets() == 1 || peers->hasPeer(8); }));
  EXPECT_FALSE(peers->hasPeer(8));
  EXPECT_TRUE(b->heard().empty());
  // The other user's audio still makes it a remote user.
  talk(*a, 1, 5);
  ASSERT_TRUE(pump([&] { return !b->heard().empty(); }));
  EXPECT_TRUE(peers->hasPeer(7));
  EXPECT_EQ(1u, peers->peerCount());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
