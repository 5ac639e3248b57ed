// The registry of remote users on simulated time: coming online and going
// offline, remembered states, the application's requests and the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "sdk/commons/log.h"
#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/message.h"
#include "sdk/rtc/call/tests/peer_fixture.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;
void keepLine(unsigned int, const char* text) {
  std::lock_guard<std::mutex> guard(g_linesLock);
  g_lines.emplace_back(text);
}
int linesWith(const std::string& text) {
  std::lock_guard<std::mutex> guard(g_linesLock);
  return static_cast<int>(std::count_if(g_lines.begin(), g_lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

struct LineWatch {
  LineWatch() {
    {
      std::lock_guard<std::mutex> guard(g_linesLock);
      g_lines.clear();
    }
    commons::log_config::set_line_observer_for_testing(&keepLine);
  }
  ~LineWatch() { commons::log_config::set_line_observer_for_testing(nullptr); }
};

class PeerManagerTest : public ::testing::Test, public PeerFixture {
 protected:
  void SetUp() override { start(); }
  int audioIn(uint32_t uid, uint32_t seq) {
    audio_packet_t p = audio(uid, seq);
    return call->callManager()->onRecvAudioPacket(p);
  }
};

TEST_F(PeerManagerTest, FirstVideoPacketBringsTheUserOnlineWithVideo) {
  video_packet_t p = video(5, 100);
  EXPECT_EQ(call->callManager()->onRecvVideoPacket(p), 0);
  std::vector<std::string> expected = {"joined 5", "enableVideo 5 1"};
  EXPECT_EQ(log->events, expected);
  EXPECT_EQ(peers().lastVideoTime(), sim.steady_ms());
  ASSERT_EQ(factory.media->video.size(), 1u);
  video_packet_t again = video(5, 101);
  call->callManager()->onRecvVideoPacket(again);
  EXPECT_EQ(log->count("enableVideo 5 1"), 1);
}

TEST_F(PeerManagerTest, QuitThenTooQuickThenBackWithRememberedState) {
  ASSERT_EQ(audioIn(9, 1), 0);
  peers().setPeerRemoteMuteAudioState(9, true);
  call->signals().switchVideoStream.emit(9, 1);
  peers().setPeerQuit(9, PeerManager::kReasonQuit);
  EXPECT_FALSE(peers().hasPeer(9));
  EXPECT_EQ(log->count("offline 9 0"), 1);

  // Stopped at 500 and 999 ms after the quit, back at 1000 ms.
  sim.advance(500);
  EXPECT_EQ(audioIn(9, 2), 1);
  sim.advance(499);
  EXPECT_EQ(audioIn(9, 3), 1);
  EXPECT_FALSE(peers().hasPeer(9));
  EXPECT_EQ(log->count("joined 9"), 1) << "no second join while too quick";

  sim.advance(1);
  EXPECT_EQ(audioIn(9, 4), 0);
  EXPECT_EQ(log->count("joined 9"), 2);
  bool muted = false;
  ASSERT_TRUE(peers().getPeerRemoteMuteAudioState(9, muted));
  EXPECT_TRUE(muted);
  int type = -1;
  ASSERT_TRUE(peers().expectedStreamType(9, type));
  EXPECT_EQ(type, 1);
  EXPECT_EQ(peers().rememberedState(9), nullptr);
  EXPECT_EQ(record.firstAudio.size(), 1u) << "the first-audio flag travels in the remembered word";
}

TEST_F(PeerManagerTest, PacketsThatMakeNoPeer) {
  data_stream_packet_t empty = message(11, 0x4001, 1, "");
  EXPECT_EQ(peers().onFilterDataStreamPacket(empty), 1);
  data_stream_rexferred_packet_t emptyResent;
  emptyResent.uid = 11;
  EXPECT_EQ(peers().onFilterDataStreamRexferredPacket(emptyResent), 1);
  broadcast_packet_t rtcp;
  rtcp.uid = 12;
  rtcp.flag2 = 1;
  rtcp.recv_ts = sim.steady_ms();
  EXPECT_EQ(peers().onFilterBroadcastPacket(rtcp), 0);
  audio_packet_t anonymous = audio(0, 1);
  EXPECT_EQ(peers().onFilterAudioPacket(anonymous), 1);
  EXPECT_EQ(peers().peerCount(), 0u);
  EXPECT_TRUE(log->events.empty());
}

TEST_F(PeerManagerTest, PacketsNamingTheLocalUidAreDroppedAndCounted) {
  // This call is user 1: whatever kind of packet names it, relayed back by
  // a server or forged, it makes no remote user of ourselves.
  CallManager& cm = *call->callManager();
  struct Case {
    const char* kind;
    std::function<int()> receive;
  } cases[] = {
      {"audio", [&] { audio_packet_t p = audio(1, 1); return cm.onRecvAudioPacket(p); }},
      {"video", [&] { video_packet_t p = video(1, 1); return cm.onRecvVideoPacket(p); }},
      {"broadcast",
       [&] {
         broadcast_packet_t p;
         p.uid = 1;
         p.sequence = 1;
         p.recv_ts = sim.steady_ms();
         p.payload = protocol::pack_to_string(protocol::broadcast::PPeerState());
         return peers().onFilterBroadcastPacket(p);
       }},
      {"stream message", [&] { return receive(message(1, 0x4001, 1, "hello")); }},
      {"resent stream message", [&] { return receiveResent(message(1, 0x4001, 2, "hello")); }},
  };
  uint64_t dropped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_NE(c.receive(), 0);
    EXPECT_EQ(peers().ownUidPackets(), ++dropped);
    EXPECT_FALSE(peers().hasPeer(1));
  }
  EXPECT_EQ(log->count("joined 1"), 0);
  EXPECT_TRUE(factory.media->audio.empty());
  EXPECT_TRUE(factory.media->video.empty());
  // Another user's packets still bring it online.
  EXPECT_EQ(audioIn(2, 1), 0);
  EXPECT_EQ(log->count("joined 2"), 1);
  EXPECT_EQ(peers().ownUidPackets(), dropped);
}

TEST_F(PeerManagerTest, DropDetection) {
  // Heard at the join, so the slow timer's passes fall on whole seconds after it.
  ASSERT_EQ(audioIn(21, 1), 0);
  uint64_t heard = sim.steady_ms();
  sim.advance_to(heard + 20001);
  EXPECT_TRUE(peers().hasPeer(21)) << "20000 ms is not more than the period";

  call->setJoined(false);
  peers().onTimer();
  EXPECT_TRUE(peers().hasPeer(21)) << "nobody is dropped while the call is not connected";

  call->params().peerOfflinePeriod.setValue(0);
  call->setJoined(true);
  peers().onTimer();
  EXPECT_TRUE(peers().hasPeer(21)) << "period 0 switches the detection off";

  call->params().peerOfflinePeriod.setValue(20000);
  peers().onTimer();
  EXPECT_FALSE(peers().hasPeer(21));
  EXPECT_EQ(log->count("offline 21 1"), 1);
}

TEST_F(PeerManagerTest, DropsManyPeersInOnePass) {
  for (uint32_t uid = 100; uid < 140; ++uid) ASSERT_EQ(audioIn(uid, 1), 0);
  sim.advance(30000);
  EXPECT_EQ(peers().peerCount(), 0u);
  int offline = 0;
  for (const auto& e : log->events) offline += e.rfind("offline ", 0) == 0;
  EXPECT_EQ(offline, 40);
}

// What a burst of dropped users freed goes back once, after the last of
// them went and the media engine had time to let go of their paths.
TEST_F(PeerManagerTest, DroppedUsersFreedMemoryGoesBackOnceTheyHaveSettled) {
  for (uint32_t uid = 100; uid < 140; ++uid) ASSERT_EQ(audioIn(uid, 1), 0);
  ASSERT_EQ(audioIn(140, 1), 0);
  sim.advance(5000);
  ASSERT_EQ(audioIn(140, 2), 0);  // heard later: goes later than the others
  sim.advance(16000);
  ASSERT_EQ(peers().peerCount(), 1u);
  EXPECT_EQ(peers().heapReturn().passes(), 0);
  EXPECT_TRUE(peers().heapReturn().pending());
  sim.advance(HeapReturn::kSettleMs - 1000);
  EXPECT_EQ(peers().heapReturn().passes(), 0) << "the burst has not settled yet";
  sim.advance(2000);
  EXPECT_EQ(peers().heapReturn().passes(), 1);
  sim.advance(HeapReturn::kLeastGapMs - 3000);
  EXPECT_EQ(peers().heapReturn().passes(), 1) << "user 140 went within the gap";
  sim.advance(5000);
  EXPECT_EQ(peers().peerCount(), 0u);
  EXPECT_EQ(peers().heapReturn().passes(), 2);
  EXPECT_FALSE(peers().heapReturn().pending());
  sim.advance(60000);
  EXPECT_EQ(peers().heapReturn().passes(), 2) << "nothing more went";
}

TEST_F(PeerManagerTest, MuteRequestBeforeTheUserAppears) {
  commons::cjson::JsonWrapper json("{\"uid\":7,\"mute\":true}");
  PeerMuteValue value;
  ASSERT_TRUE(getJsonObjectValues(json, value.uid, value.mute));
  call->params().audioMutePeer.set(value);
  ASSERT_NE(peers().rememberedState(7), nullptr);
  EXPECT_EQ(audioIn(7, 1), 1);
  EXPECT_TRUE(peers().hasPeer(7));
  EXPECT_TRUE(factory.media->audio.empty());
  EXPECT_TRUE(record.firstAudio.empty()) << "muted audio is no first audio frame";
  bool muted = false;
  ASSERT_TRUE(peers().getPeerLocalMuteAudioState(7, muted));
  EXPECT_TRUE(muted);
}

TEST(PeerMuteJson, MalformedRequests) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"{\"uid\":7,\"mute\":false}", true},
      {"{\"uid\":7,\"mute\":1}", false},
      {"{\"mute\":true}", false},
      {"{\"uid\":0,\"mute\":true}", false},
      {"{\"uid\":7}", false},
      {"[]", false},
  };
  for (const Case& c : cases) {
    commons::cjson::JsonWrapper json(c.text);
    uint32_t uid = 0;
    bool mute = true;
    EXPECT_EQ(getJsonObjectValues(json, uid, mute), c.ok) << c.text;
  }
}

TEST_F(PeerManagerTest, PeerStateVideoMuteNeedsVideoEnabled) {
  ASSERT_EQ(audioIn(9, 1), 0);
  peers().updatePeerState(9, protocol::broadcast::PPeerState::kVideoMuted);
  EXPECT_EQ(log->count("muteVideo 9 1"), 0);
  peers().updatePeerState(9, protocol::broadcast::PPeerState::kAudioMuted |
                                 protocol::broadcast::PPeerState::kVideoEnabled);
  EXPECT_EQ(log->count("muteAudio 9 1"), 1);
  EXPECT_EQ(log->count("enableVideo 9 1"), 1);
  peers().setPeerRemoteMuteVideoState(9, true);
  EXPECT_EQ(log->count("muteVideo 9 1"), 1);
  call->params().videoEnabled.setValue(true);
  peers().updatePeerState(9, protocol::broadcast::PPeerState::kVideoEnabled);
  EXPECT_EQ(log->count("muteVideo 9 0"), 1);
  EXPECT_EQ(log->count("muteAudio 9 0"), 1);
}

TEST_F(PeerManagerTest, WebClientOnlyForAUserOnlineBeforeTheBroadcast) {
  protocol::broadcast::PPeerState state;
  state.flags = protocol::broadcast::PPeerState::kVideoCodecD;
  broadcast_packet_t first;
  first.uid = 31;
  first.sequence = 1;
  first.recv_ts = sim.steady_ms();
  first.payload = protocol::pack_to_string(state);
  EXPECT_EQ(call->callManager()->onRecvBroadcastPacket3(first), 0);
  EXPECT_TRUE(peers().hasPeer(31));
  EXPECT_EQ(log->count("web 31"), 0);
  broadcast_packet_t second = first;
  second.sequence = 2;
  EXPECT_EQ(call->callManager()->onRecvBroadcastPacket3(second), 0);
  EXPECT_EQ(log->count("web 31"), 1);
  broadcast_packet_t duplicate = second;
  EXPECT_NE(call->callManager()->onRecvBroadcastPacket3(duplicate), 0)
      << "the broadcast duplicate filter";
}

TEST_F(PeerManagerTest, SecondJoinMakesNoTimers) {
  ASSERT_TRUE(peers().timersRunning());
  size_t armed = sim.armed_count();
  call->signals().joinedChannel.emit(0);
  EXPECT_EQ(sim.armed_count(), armed);
}

TEST_F(PeerManagerTest, PeerLimitWarnsOncePerUid) {
  LineWatch watch;
  for (uint32_t uid = 1000; uid < 1000 + PeerManager::kMaxPeers; ++uid)
    ASSERT_EQ(audioIn(uid, 1), 0);
  EXPECT_EQ(audioIn(5000, 1), 1);
  EXPECT_EQ(audioIn(5000, 2), 1);
  EXPECT_EQ(audioIn(5001, 1), 1);
  EXPECT_EQ(peers().peerCount(), PeerManager::kMaxPeers);
  EXPECT_EQ(linesWith("[pm] peer limit 128 reached, uid 5000 ignored"), 1);
  EXPECT_EQ(linesWith("[pm] peer limit 128 reached, uid 5001 ignored"), 1);
  peers().setPeerQuit(1000, 0);
  EXPECT_EQ(audioIn(5000, 3), 0) << "room again";
}

TEST_F(PeerManagerTest, RememberedStatesAreBoundedOldestOfflineFirst) {
  // One application request for a user never seen, then 1100 users offline.
  call->signals().switchVideoStream.emit(99999, 1);
  for (uint32_t uid = 1; uid <= 1100; ++uid) {
    ASSERT_EQ(audioIn(uid + 10, 1), 0);
    peers().setPeerQuit(uid + 10, 0);
    sim.advance(1);
  }
  EXPECT_EQ(peers().rememberedCount(), PeerManager::kMaxStates);
  EXPECT_EQ(peers().rememberedState(11), nullptr) << "the oldest offline left first";
  EXPECT_NE(peers().rememberedState(1110), nullptr);
  EXPECT_NE(peers().rememberedState(99999), nullptr)
      << "an application request outlives offline users";
}

TEST_F(PeerManagerTest, SubscriptionChangesRaiseTheDataSetVersion) {
  ASSERT_EQ(audioIn(9, 1), 0);
  uint32_t version = call->dataSet().version();
  auto subs = peers().subscriptions();
  EXPECT_EQ(subs[9], 1u) << "video is not enabled: audio only";
  PeerMuteValue mute{9, true};
  call->params().audioMutePeer.set(mute);
  EXPECT_EQ(call->dataSet().version(), version + 1);
  EXPECT_EQ(peers().subscriptions()[9], 0u);
  call->params().audioMutePeer.set(mute);
  EXPECT_EQ(call->dataSet().version(), version + 1) << "no change, no new version";
}

TEST_F(PeerManagerTest, VideoReportsAddUp) {
  ASSERT_EQ(audioIn(9, 1), 0);
  protocol::PRemoteVideoStat stat;
  stat.uid = 9;
  stat.extra.value2 = 8000;
  stat.extra.width = 640;
  stat.extra.height = 360;
  stat.receivedFrameRate = 15;
  peers().updateVideoStats(stat);
  EXPECT_EQ(peers().getVideoReceivedBytes(9), 8000u);
  peers().updateVideoStats(stat);
  EXPECT_EQ(peers().getVideoReceivedBytes(9), 16000u);
  EXPECT_EQ(peers().getVideoReceivedBytes(10), 0u);
  auto states = peers().getAllPeerStates();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].width, 640);
  EXPECT_EQ(states[0].height, 360);
  EXPECT_EQ(states[0].fps, 15);
}

// The server's names let a uid in, but hold no place without a stream of its
// own: a table full of named uids that sent a packet each, or a run of
// copies and then nothing, gives way to a named newcomer whose stream shows
// itself, at once or once they have been quiet for kQuietMs (well within
// the 3 s a joining user is to be seen in).
TEST_F(PeerManagerTest, NamedUidsWithoutAStreamGiveWayToOneWithIt) {
  struct Case {
    const char* name;
    int blockPackets;  // each of the block's uids: one packet, or a run of copies
    uint64_t seenWithinMs;
  } cases[] = {{"one packet each", 1, 200}, {"a run of copies each", PeerManager::kRunPackets + 2, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    const uint32_t block = 700000;
    for (uint32_t i = 0; i < PeerManager::kMaxPeers; ++i) peers().setPeerDelay(block + i, 40);
    for (int k = 1; k <= c.blockPackets; ++k) {
      for (uint32_t i = 0; i < PeerManager::kMaxPeers; ++i) ASSERT_EQ(audioIn(block + i, static_cast<uint32_t>(k)), 0);
      sim.advance(20);
    }
    ASSERT_EQ(peers().peerCount(), PeerManager::kMaxPeers);
    EXPECT_EQ(peers().provenPeer(block), c.blockPackets >= PeerManager::kRunPackets);
    // A real user joins: the server names it (and the block, whose names the
    // pongs keep giving), and its audio comes every 20 ms.
    sim.advance(500);
    const uint64_t joined = sim.steady_ms();
    uint64_t seen = 0;
    for (uint32_t seq = 1; seq < 400 && seen == 0; ++seq) {
      if (seq % 25 == 1) {
        peers().setPeerDelay(33, 40);
        for (uint32_t i = 0; i < PeerManager::kMaxPeers; ++i) peers().setPeerDelay(block + i, 40);
      }
      audioIn(33, seq);
      if (peers().hasPeer(33)) seen = sim.steady_ms();
      sim.advance(20);
    }
    ASSERT_NE(seen, 0u) << "the real user never got a place";
    EXPECT_LE(seen - joined, c.seenWithinMs);
    EXPECT_TRUE(peers().provenPeer(33));
    EXPECT_EQ(peers().peerCount(), PeerManager::kMaxPeers);
    EXPECT_EQ(log->count("joined 33"), 1);
  }
}

// A server's pongs naming more uids than the list holds: the newest names
// stay, so a user named after the list filled is named, and comes in.
TEST_F(PeerManagerTest, TheNamedListKeepsTheServersLatestNames) {
  const uint32_t first = 3000000;
  for (uint32_t i = 0; i < PeerManager::kMaxNamed; ++i) peers().setPeerDelay(first + i, 40);
  EXPECT_EQ(peers().namedCount(), PeerManager::kMaxNamed);
  sim.advance(100);
  peers().setPeerDelay(33, 40);
  EXPECT_EQ(peers().namedCount(), PeerManager::kMaxNamed);
  EXPECT_TRUE(peers().namedByServer(33));
  EXPECT_FALSE(peers().namedByServer(first)) << "the name given longest ago made room";
  EXPECT_TRUE(peers().namedByServer(first + 1));
  // A name given again is among the newest: it stays when others come.
  peers().setPeerDelay(first + 1, 40);
  for (uint32_t i = 0; i < 10; ++i) peers().setPeerDelay(4000000 + i, 40);
  EXPECT_TRUE(peers().namedByServer(first + 1));
  EXPECT_FALSE(peers().namedByServer(first + 2));
  EXPECT_EQ(audioIn(33, 1), 0) << "named: a user with its first packet";
  EXPECT_EQ(audioIn(first + 2, 1), 1) << "no longer named: held";
  // Names the server stopped giving go after kNamedMs, the oldest first.
  sim.advance(PeerManager::kNamedMs + 2 * PeerManager::kSlowTimerMs);
  EXPECT_EQ(peers().namedCount(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix

namespace tavix {
namespace rtc {
namespace testing {
namespace {

// A member stamps copies of a user's packets with uids nobody holds, a few
// each, round after round. While the server names the channel's users, none
// of those uids becomes a user, reaches the media engine or holds more than
// the waiting list; a user the server names comes online with its first
// packet, and one it has not named yet (a stream of a user who just joined)
// once the server names it, its held packets reaching the media engine first,
// in order.
TEST_F(PeerManagerTest, PhantomUidsMakeNoUserWhileTheServerNamesTheChannelsUsers) {
  peers().setPeerDelay(11, 40);  // the server's pong: user 11 is in the channel
  std::mt19937 random(7);
  for (uint32_t round = 0; round < 20; ++round) {
    for (int k = 0; k < 25; ++k) {
      for (uint32_t i = 0; i < 200; ++i) {
        const uint32_t uid = 100000 + round * 200 + i;
        // Copies of the user's packets: each uid a run of its own, or
        // copies picked at random.
        const uint32_t seq = round % 2 == 0 ? 5000 + random() % 100 : 5000 + static_cast<uint32_t>(k);
        if (k % 5 == 4) {
          video_packet_t v = video(uid, seq);
          EXPECT_EQ(call->callManager()->onRecvVideoPacket(v), 1);
        } else {
          EXPECT_EQ(audioIn(uid, seq), 1);
        }
      }
      sim.advance(10);
    }
  }
  EXPECT_EQ(peers().peerCount(), 0u);
  EXPECT_TRUE(log->events.empty());
  EXPECT_TRUE(factory.media->audio.empty());
  EXPECT_TRUE(factory.media->video.empty());
  EXPECT_LE(peers().candidateCount(), PeerManager::kMaxCandidates);
  EXPECT_LE(peers().heldNow(), PeerManager::kMaxHeldTotal);
  EXPECT_EQ(peers().heldPackets(), 100000u);

  EXPECT_EQ(audioIn(11, 1), 0) << "named by the server: a user with its first packet";
  EXPECT_FALSE(peers().provenPeer(11)) << "a name alone proves no stream";
  for (uint32_t seq = 2; seq <= PeerManager::kRunPackets; ++seq) EXPECT_EQ(audioIn(11, seq), 0);
  EXPECT_TRUE(peers().provenPeer(11));
  for (uint32_t seq = 1; seq < PeerManager::kRunPackets + 4; ++seq) {
    EXPECT_EQ(audioIn(33, seq), 1) << seq;
    sim.advance(20);
  }
  EXPECT_FALSE(peers().hasPeer(33));
  const size_t heldBefore = peers().heldNow();
  peers().setPeerDelay(33, 40);
  EXPECT_EQ(audioIn(33, PeerManager::kRunPackets + 4), 0);
  EXPECT_TRUE(peers().hasPeer(33));
  std::vector<uint32_t> of33;
  for (const audio_packet_t& p : factory.media->audio) {
    if (p.uid == 33) of33.push_back(p.sequence);
  }
  EXPECT_EQ(of33, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << "the held packets go on first, in order";
  EXPECT_EQ(log->count("joined 33"), 1);
  EXPECT_EQ(peers().heldNow(), heldBefore - (PeerManager::kRunPackets + 3)) << "what 33 held left the budget";
}

// While the server names nobody a uid's first packet makes it a user, as
// before; when the table is full, a user whose stream shows itself takes the
// place of one that never showed one, and users that did keep theirs.
TEST_F(PeerManagerTest, AFullTableMakesRoomForAStreamFromUsersThatNeverShowedOne) {
  for (uint32_t uid = 1000; uid < 1000 + PeerManager::kMaxPeers; ++uid) ASSERT_EQ(audioIn(uid, 1), 0);
  EXPECT_FALSE(peers().provenPeer(1000));
  sim.advance(100);
  for (uint32_t seq = 1; seq < PeerManager::kRunPackets; ++seq) EXPECT_EQ(audioIn(77, seq), 1);
  EXPECT_EQ(audioIn(77, PeerManager::kRunPackets), 0);
  EXPECT_TRUE(peers().hasPeer(77));
  EXPECT_TRUE(peers().provenPeer(77));
  EXPECT_EQ(peers().peerCount(), PeerManager::kMaxPeers);
  int dropped = 0;
  for (const auto& e : log->events) dropped += e.rfind("offline ", 0) == 0 && e.substr(e.size() - 2) == " 1";
  EXPECT_EQ(dropped, 1) << "one user that never showed a stream made room";

  // Every user shows its stream: a newcomer's finds no room.
  for (uint32_t uid = 1000; uid < 1000 + PeerManager::kMaxPeers; ++uid) {
    if (!peers().hasPeer(uid)) continue;
    for (uint32_t seq = 2; seq <= PeerManager::kRunPackets; ++seq) ASSERT_EQ(audioIn(uid, seq), 0);
    EXPECT_TRUE(peers().provenPeer(uid));
  }
  for (uint32_t seq = 1; seq <= PeerManager::kRunPackets + 2; ++seq) EXPECT_EQ(audioIn(88, seq), 1);
  EXPECT_FALSE(peers().hasPeer(88));
  EXPECT_EQ(peers().peerCount(), PeerManager::kMaxPeers);
}

// A flood of uids each seen once cannot push a stream that is showing
// itself out of the waiting list: with the table full of users that never
// showed one, the stream takes a place among them.
TEST_F(PeerManagerTest, AStreamShowingItselfKeepsItsPlaceAmongAFloodOfUids) {
  for (uint32_t uid = 1000; uid < 1000 + PeerManager::kMaxPeers; ++uid) ASSERT_EQ(audioIn(uid, 1), 0);
  uint32_t phantom = 500000;
  for (uint32_t seq = 1; seq <= PeerManager::kRunPackets; ++seq) {
    for (int i = 0; i < 600; ++i) EXPECT_EQ(audioIn(phantom++, 7), 1);
    EXPECT_EQ(audioIn(44, seq), seq == PeerManager::kRunPackets ? 0 : 1) << seq;
    sim.advance(20);
  }
  EXPECT_TRUE(peers().hasPeer(44));
  EXPECT_LE(peers().candidateCount(), PeerManager::kMaxCandidates);
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
