#include <gtest/gtest.h>

#include <random>

#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/protocol/message.h"
#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/call/tests/call_fixture.h"

namespace tavix {
namespace rtc {
namespace {

namespace broadcast = protocol::broadcast;
using testing::CallFixture;

class CallRoutingTest : public ::testing::Test, public CallFixture {
 protected:
  void SetUp() override {
    make();
    ASSERT_EQ(join(7), 0);
    linkUp();
  }
  CallManager& cm() { return *call->callManager(); }
  broadcast_packet_t carrier(uint32_t uid, const commons::packet& inner) {
    broadcast_packet_t p;
    p.uid = uid;
    p.payload = protocol::pack_to_string(inner);
    p.recv_ts = 4242;
    p.link_id = 3;
    return p;
  }
};

TEST_F(CallRoutingTest, SilentAudioTravelsAsABroadcastAndReturnsThroughTheReceiveList) {
  audio_packet_t p;
  p.sequence = 513;
  p.vad = 0;
  p.codec = 9;
  p.ts = 123456;
  p.payload = "quiet";
  ASSERT_EQ(cm().onSendAudioPacket(p), 0);
  ASSERT_TRUE(factory.sent.audio.empty()) << "silent audio is not sent as media";
  ASSERT_EQ(factory.sent.carriers.size(), 1u);
  broadcast_packet_t sent = factory.sent.carriers[0];
  EXPECT_EQ(testing::keyOf(sent.payload), 0x190001u);

  // The same bytes as a peer's broadcast come back as a received audio packet.
  factory.peers->uids.insert(99);
  broadcast_packet_t in = sent;
  in.uid = 99;
  protocol::PAudioData_v2 inner;
  commons::unpacker up(sent.payload.data(), sent.payload.size());
  uint16_t st, uri;
  ASSERT_TRUE(commons::event_dispatcher::parse_event(up, st, uri));
  up.set_position(2);
  inner.unmarshall(up);
  inner.uid = 99;  // the carrier's sender
  in.payload = protocol::pack_to_string(inner);
  in.recv_ts = 777;
  in.link_id = 2;
  ASSERT_EQ(cm().onRecvBroadcastPacket3(in), 0);
  ASSERT_EQ(factory.media->audio.size(), 1u);
  const audio_packet_t& got = factory.media->audio[0];
  EXPECT_EQ(got.uid, 99u);
  EXPECT_EQ(got.sequence, 513u);
  EXPECT_EQ(got.payload, "quiet");
  EXPECT_EQ(got.codec, 9);
  EXPECT_EQ(got.ts, 123456u);
  EXPECT_EQ(got.vad, 0);
  EXPECT_EQ(got.recv_ts, 777u);
  EXPECT_EQ(got.link_id, 2);

  // Another inner sender is not taken.
  inner.uid = 55;
  in.payload = protocol::pack_to_string(inner);
  cm().onRecvBroadcastPacket3(in);
  EXPECT_EQ(factory.media->audio.size(), 1u);
}

TEST_F(CallRoutingTest, AudienceMarkQuitsOnTheCurrentCarrierOnly) {
  factory.peers->uids.insert(42);
  broadcast::PPeerState state;
  state.flags = 0x80;
  broadcast_packet_t p = carrier(42, state);
  ASSERT_EQ(cm().onRecvBroadcastPacket3(p), 0);
  EXPECT_EQ(p.flag1, 1);
  ASSERT_EQ(factory.peers->log.size(), 1u);
  EXPECT_EQ(factory.peers->log[0], "quit 42 2");

  rtc_packet_t older = carrier(42, state);
  ASSERT_EQ(cm().onRecvBroadcastPacket(older, false), 0);
  ASSERT_EQ(factory.peers->log.size(), 2u);
  EXPECT_EQ(factory.peers->log[1], "state 42 128");
}

TEST_F(CallRoutingTest, CodecHintCountsOnlyTheFirstIdAndMarksOneWebPeer) {
  int webPeers = 0;
  sigslot::has_slots<> owner;
  call->signals().webSdkPeerJoined.connect(&owner, [&](unsigned) { ++webPeers; });
  factory.peers->uids.insert(42);
  broadcast::PUnsupportedAudioCodec hint;
  hint.codecs = {99, 120};
  broadcast_packet_t p = carrier(42, hint);
  ASSERT_EQ(cm().onRecvBroadcastPacket3(p), 0);
  EXPECT_TRUE(factory.media->codecs.empty());
  EXPECT_TRUE(call->webPeerSeen());
  EXPECT_EQ(webPeers, 1);
  hint.codecs = {120};
  p = carrier(42, hint);
  cm().onRecvBroadcastPacket3(p);
  EXPECT_EQ(factory.media->codecs, (std::vector<std::string>{"OPUS"}));
  EXPECT_EQ(webPeers, 1);
}

TEST_F(CallRoutingTest, CodecHintFromAStrangerOrOurselvesChangesNothing) {
  broadcast::PUnsupportedAudioCodec hint;
  hint.codecs = {120};
  broadcast_packet_t p = carrier(1000, hint);  // first heard in this message
  cm().onRecvBroadcastPacket3(p);
  factory.peers->uids.insert(0);
  factory.peers->uids.insert(7);
  p = carrier(0, hint);
  cm().onRecvBroadcastPacket3(p);
  p = carrier(7, hint);
  cm().onRecvBroadcastPacket3(p);
  EXPECT_TRUE(factory.media->codecs.empty());
  EXPECT_FALSE(call->webPeerSeen());
}

TEST_F(CallRoutingTest, MutedPeersRefuseMediaAndHeartbeatsFollowTheTable) {
  call->params().audioMutePeers.set(true);
  audio_packet_t a;
  a.uid = 5;
  a.payload = "x";
  EXPECT_EQ(cm().onRecvAudioPacket(a), 1);
  EXPECT_TRUE(factory.media->audio.empty());
  factory.peers->uids.insert(5);
  broadcast_packet_t quit = carrier(5, broadcast::PQuit());
  rtc_packet_t older = quit;
  cm().onRecvBroadcastPacket(older, false);
  broadcast_packet_t mute = carrier(5, broadcast::PMuteVideo());
  cm().onRecvBroadcastPacket3(mute);
  EXPECT_EQ(factory.peers->heartbeats[5], 1) << "a quit gives no heartbeat, a mute one";
}

TEST_F(CallRoutingTest, StreamSyncRestartsWithTheFirstMessageAfterARejoin) {
  {
    std::lock_guard<std::mutex> guard(host.streamsLock);
    host.streams.push_back(DataStreamEntry{3, 10, 0});
  }
  cm().sendStreamMessage(3, 11, "hello");
  EXPECT_TRUE(cm().dataStreamTimerRunning());
  sim.advance(1000);
  EXPECT_EQ(factory.sent.syncs.size(), 1u);
  factory.vos->isJoined = false;
  cm().onLinkStatusChanged(0, 106);
  EXPECT_FALSE(cm().dataStreamTimerRunning());
  linkUp();
  cm().sendStreamMessage(3, 12, "again");
  EXPECT_TRUE(cm().dataStreamTimerRunning());
  sim.advance(1000);
  EXPECT_EQ(factory.sent.syncs.size(), 2u);
  EXPECT_EQ(factory.sent.streamMessages.size(), 2u);
  EXPECT_EQ(factory.sent.streamMessages[0].payload, "hello");
}

TEST_F(CallRoutingTest, ReceivedStreamMessageReachesTheApplication) {
  data_stream_packet_t p;
  p.uid = 8;
  p.stream_id = 2;
  p.payload = "hi";
  EXPECT_EQ(cm().onRecvStreamMessagePacket(p), 0);
  EXPECT_EQ(host.count("stream 8/2:hi"), 1);
}

TEST_F(CallRoutingTest, VoicedAudioGoesToTheLinkThroughTheCache) {
  audio_packet_t p;
  p.sequence = 77;
  p.vad = 1;
  p.payload = "voice";
  p.uid = 123;  // the call manager marks it outgoing
  ASSERT_EQ(cm().onSendAudioPacket(p), 0);
  ASSERT_EQ(factory.sent.audio.size(), 1u);
  EXPECT_EQ(factory.sent.audio[0].uid, 0u);
  EXPECT_EQ(factory.sent.audio[0].length, 5);
  audio_packet_t found;
  EXPECT_TRUE(cm().audioCache()->find(77, found));
  call->params().audioMuteMe.setValue(true);
  ASSERT_EQ(cm().onSendAudioPacket(p), 0);
  EXPECT_EQ(factory.sent.audio.size(), 1u);
}

// Random and mutated broadcast payloads into both receive entries: nothing
// may crash or read out of bounds (run under the address checker).
TEST_F(CallRoutingTest, FuzzedBroadcastPayloadsAreHandledSafely) {
  std::mt19937 rng(20261226);
  std::vector<std::string> seeds;
  broadcast::PPeerState state;
  state.flags = 0x21;
  seeds.push_back(protocol::pack_to_string(state));
  broadcast::PUnsupportedVideoCodec video;
  video.codecs = {100, 1, 2};
  seeds.push_back(protocol::pack_to_string(video));
  broadcast::PVideoRtcp rtcp;
  rtcp.payload = "rtcp-bytes";
  seeds.push_back(protocol::pack_to_string(rtcp));
  broadcast::PNetOb netob;
  netob.payload = "observations";
  seeds.push_back(protocol::pack_to_string(netob));
  protocol::PAudioData_v2 silent;
  silent.uid = 42;
  silent.payload = "zz";
  seeds.push_back(protocol::pack_to_string(silent));
  seeds.push_back(protocol::pack_to_string(broadcast::PMuteAudio()));
  factory.peers->uids.insert(42);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    if (round % 3 == 0) {
      bytes.resize(rng() % 40);
      for (char& c : bytes) c = static_cast<char>(rng());
    } else {
      bytes = seeds[rng() % seeds.size()];
      int edits = 1 + rng() % 4;
      for (int e = 0; e < edits && !bytes.empty(); ++e) {
        switch (rng() % 3) {
          case 0:
            bytes[rng() % bytes.size()] = static_cast<char>(rng());
            break;
          case 1:
            bytes.resize(rng() % (bytes.size() + 1));
            break;
          default:
            bytes.insert(bytes.begin() + rng() % (bytes.size() + 1), static_cast<char>(rng()));
        }
      }
    }
    broadcast_packet_t p;
    p.uid = 42;
    p.payload = bytes;
    cm().onRecvBroadcastPacket3(p);
    rtc_packet_t older;
    older.uid = 42;
    older.payload = bytes;
    cm().onRecvBroadcastPacket(older, false);
  }
  SUCCEED();
}

}  // namespace
}  // namespace rtc
}  // namespace tavix

namespace tavix {
namespace rtc {
namespace {

struct FakeP2P : IP2PController {
  int sendAudioPacket(audio_packet_t&) override { return -1; }  // audio never takes the direct path
  int sendVideoPacket(video_packet_t&) override {
    ++video;
    return 0;
  }
  int sendBroadcastPacket(broadcast_packet_t&) override {
    ++broadcasts;
    return takeBroadcasts ? 0 : -1;
  }
  int sendStreamMessage(data_stream_packet_t&) override { return 0; }
  int sendStreamMessageSync(data_stream_sync_packet_t&) override { return 0; }
  int sendStreamMessageNak(protocol::PStreamMessageNak&) override { return 0; }
  bool isChannelGood() const override { return good; }
  int getRtt() const override { return 30; }
  uint32_t sentDataSize() const override { return 0; }
  uint16_t peerDelay() const override { return 0; }
  int video = 0, broadcasts = 0;
  bool takeBroadcasts = true;
  bool good = true;
};

struct P2PFactory : testing::FakeFactory {
  using FakeFactory::FakeFactory;
  std::unique_ptr<IP2PController> createP2PController(CallManager&) override {
    auto p = std::make_unique<FakeP2P>();
    p2p = p.get();
    return p;
  }
  FakeP2P* p2p = nullptr;
};

TEST(CallRoutingDirectPath, APathThatTakesThePacketKeepsItFromTheMediaServer) {
  commons::sim_timer_source sim;
  commons::scoped_clock_source use(sim);
  testing::FakeHost host(sim);
  P2PFactory factory(sim);
  CallContext call(host, factory, "/nonexistent-config-dir");
  call.params().channelMode.setValue(3);
  protocol::CmdJoinChannel cmd;
  cmd.key = "k";
  cmd.channel = "c";
  ASSERT_EQ(call.startCall(cmd), 0);
  ASSERT_NE(factory.p2p, nullptr);
  CallManager& cm = *call.callManager();
  video_packet_t v;
  v.payload = "frame";
  cm.onSendVideoPacket(v);
  EXPECT_EQ(factory.p2p->video, 1);
  EXPECT_TRUE(factory.sent.video.empty());
  audio_packet_t a;
  a.vad = 1;
  a.payload = "voice";
  cm.onSendAudioPacket(a);
  EXPECT_EQ(factory.sent.audio.size(), 1u);
  cm.broadcastSelfState();
  EXPECT_EQ(factory.p2p->broadcasts, 1);
  EXPECT_TRUE(factory.sent.broadcasts.empty());
  factory.p2p->takeBroadcasts = false;
  cm.broadcastSelfState();
  EXPECT_EQ(factory.sent.broadcasts.size(), 1u);
  // The direct path alone keeps the call joined; its smaller rtt wins.
  cm.onLinkStatusChanged(IP2PController::kLinkId, 5);
  EXPECT_TRUE(call.joined());
  EXPECT_EQ(cm.getActiveLinkCount(), 1);
  cm.refreshRtt();
  EXPECT_EQ(call.rtt(), 30);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
