// One remote user's filters and statistics, through the call manager's
// receive lists on simulated time.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sdk/rtc/call/tests/peer_fixture.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

// Each test feeds packets for a user, mostly uid 9, and compares the return value with what
// reached the recording media engine, log and host. A return of 0 means the packet went on, 1 that
// a filter stopped it. The user's Peer exists only after its first accepted packet, so findPeer()
// and the per-user settings come after one. Tests call start() themselves because some need
// another profile. Time stands still until sim.advance(), which also lets the timers run.
class PeerTest : public ::testing::Test, public PeerFixture {
 protected:
  int audioIn(uint32_t uid, uint32_t seq) {
    audio_packet_t p = audio(uid, seq);
    return call->callManager()->onRecvAudioPacket(p);
  }
};

TEST_F(PeerTest, RepeatedAudioIsStoppedAndCountedNowhere) {
  start();
  EXPECT_EQ(audioIn(9, 5), 0);
  EXPECT_EQ(audioIn(9, 5), 1);
  EXPECT_EQ(factory.media->audio.size(), 1u);
  Peer* peer = peers().findPeer(9);
  ASSERT_NE(peer, nullptr);
  // The copy was stopped before the statistics: two receives, one packet held.
  EXPECT_EQ(peer->audioStat().stat().heldPackets(), 1u);
  ASSERT_EQ(record.firstAudio.size(), 1u);
  EXPECT_EQ(record.firstAudio[0].first, 9u);
}

TEST_F(PeerTest, RepeatedAudioIsStoppedAcrossTheSlowTimersSweeps) {
  start();
  EXPECT_EQ(audioIn(9, 5), 0);
  // The slow timer's housekeeping passes (1000 ms apart) between the copies:
  // a copy is still a copy for the filter's 3000 ms memory, new after it.
  sim.advance(1500);
  EXPECT_EQ(audioIn(9, 5), 1);
  sim.advance(1000);
  EXPECT_EQ(audioIn(9, 5), 1);
  // This copy comes 4100 ms after the first packet but only 1600 ms after the last refused one. It
  // passes, so the 3000 ms run from the accepted packet and refused copies do not renew them.
  sim.advance(1600);
  EXPECT_EQ(audioIn(9, 5), 0);
  EXPECT_EQ(factory.media->audio.size(), 2u);
}

TEST_F(PeerTest, FirstRemoteAudioFrameOncePerCall) {
  start();
  sim.advance(1234);
  for (uint32_t seq = 1; seq <= 5; ++seq) EXPECT_EQ(audioIn(9, seq), 0);
  ASSERT_EQ(record.firstAudio.size(), 1u);
  // All five packets arrive at the same instant, so the expected value is simply the current
  // clock, cut to 32 bits, less the join time of 0.
  EXPECT_EQ(record.firstAudio[0].second, static_cast<int>(static_cast<uint32_t>(sim.steady_ms())))
      << "the join command carried time 0";
  peers().setPeerQuit(9, 0);
  // A user who quit is refused for the first 1000 ms. Waiting exactly that long brings 9 back as a
  // new peer, and the first-audio report must still not repeat.
  sim.advance(1000);
  EXPECT_EQ(audioIn(9, 6), 0);
  EXPECT_EQ(record.firstAudio.size(), 1u);
}

TEST_F(PeerTest, SubscriptionBitsByProfile) {
  for (int profile : {0, 1}) {
    // A fresh call per profile, so the stream choice and mute of the first round cannot leak into
    // the second.
    PeerFixture f;
    f.start(profile);
    f.call->params().videoEnabled.setValue(true);
    f.call->dataSet().updateSubscribedStreams();
    audio_packet_t p = f.audio(9, 1);
    f.call->callManager()->onRecvAudioPacket(p);
    // Bit 1 is audio and stays set throughout. Profile 0 adds 4 for video by default (1 + 4 = 5),
    // profile 1 adds nothing yet. Asking for stream 1 gives 1 + 2 = 3 in both, and muting video
    // leaves 1.
    EXPECT_EQ(f.peers().subscriptions()[9], profile == 0 ? 5u : 1u) << "profile " << profile;
    f.call->signals().switchVideoStream.emit(9, 1);
    EXPECT_EQ(f.peers().subscriptions()[9], 3u) << "profile " << profile;
    PeerMuteValue mute{9, true};
    f.call->params().videoMutePeer.set(mute);
    EXPECT_EQ(f.peers().subscriptions()[9], 1u) << "profile " << profile;
  }
}

TEST_F(PeerTest, AudioOnlyPassesSyncWithoutVideoJitter) {
  start();
  for (uint32_t seq = 1; seq <= 400; ++seq) {
    audioIn(9, seq);
    sim.advance(20);
  }
  ASSERT_FALSE(log->audioStats.empty());
  const auto& first = log->audioStats.front();
  EXPECT_EQ(first.meta.duration, 1000);
  EXPECT_EQ(first.loss.loss, 0);
  // One sync and one audioStat go with each audio report; the last field is -1 each time, as no
  // video ever came.
  EXPECT_EQ(log->count("sync 9 0 -1"), static_cast<int>(log->audioStats.size()));
  EXPECT_EQ(log->count("audioStat 9"), static_cast<int>(log->audioStats.size()));
}

TEST_F(PeerTest, DelayFigureIsHalfTheRoundTripPlusThePeersDelay) {
  start();
  // An odd round trip shows the rounding: 81 / 2 is 40 in integers, and the peer's own 30 makes
  // 70.
  call->setRtt(81);
  audioIn(9, 1);
  ASSERT_TRUE(peers().setPeerDelay(9, 30));
  // User 10 is not online, so there is no peer to take the delay.
  EXPECT_FALSE(peers().setPeerDelay(10, 30));
  // Stops at the first report; the cap of 400 packets, 8 s of audio, ends the loop if none comes.
  for (uint32_t seq = 2; seq <= 400 && log->audioStats.empty(); ++seq) {
    audioIn(9, seq);
    sim.advance(20);
  }
  ASSERT_FALSE(log->audioStats.empty());
  EXPECT_EQ(log->audioStats.front().delay, 40 + 30);
}

// Copies with other bytes under the sender's coming numbers, arriving first
// (as a forger of the server's datagrams sends them), go on to the media
// engine beside the sender's packets instead of stopping them; the sender's
// repeated packet is still stopped.
TEST_F(PeerTest, CopiesUnderComingNumbersNeverStopTheSendersPackets) {
  start();
  CallManager& cm = *call->callManager();
  // For one kind: its packet under number 6, its receive, what the media
  // engine was handed.
  auto check = [](auto make, auto receive, auto delivered) {
    auto forged = make();
    forged.payload[0] = 'f';
    EXPECT_EQ(receive(forged), 0);
    auto honest = make();
    EXPECT_EQ(receive(honest), 0);
    auto again = make();
    EXPECT_EQ(receive(again), 1);
    // The changed copy and the first honest packet. The third has the same number and bytes as the
    // second, and that is what makes it a repeat.
    EXPECT_EQ(delivered(), 2u);
  };
  check([&] { return audio(9, 6); }, [&](audio_packet_t& p) { return cm.onRecvAudioPacket(p); },
        [&] { return factory.media->audio.size(); });
  // Reuses user 9 and number 6 right after the audio did: a number seen in one kind does not stop
  // the other.
  check([&] { return video(9, 6); }, [&](video_packet_t& p) { return cm.onRecvVideoPacket(p); },
        [&] { return factory.media->video.size(); });
}

TEST_F(PeerTest, MutedVideoStillCountsAsHeard) {
  start();
  video_packet_t v = video(9, 1);
  call->callManager()->onRecvVideoPacket(v);
  PeerMuteValue mute{9, true};
  call->params().videoMutePeer.set(mute);
  // Without this gap lastHeard() would match even if the muted packet had not refreshed it.
  sim.advance(100);
  video_packet_t later = video(9, 2);
  EXPECT_EQ(call->callManager()->onRecvVideoPacket(later), 1);
  EXPECT_EQ(peers().findPeer(9)->lastHeard(), sim.steady_ms());
  EXPECT_EQ(factory.media->video.size(), 1u);
}

TEST_F(PeerTest, VideoSourceFlagAndActualStream) {
  start();
  video_packet_t v = video(9, 1, 1);
  v.descriptor[5] = Peer::kDescriptorVideoSource;
  call->callManager()->onRecvVideoPacket(v);
  bool source = false;
  ASSERT_TRUE(peers().getPeerLastRxVideoSource(9, source));
  EXPECT_TRUE(source);
  int type = -1;
  ASSERT_TRUE(peers().getPeerActualVideoStreamType(9, type));
  EXPECT_EQ(type, 1);
  auto states = peers().getAllPeerStates();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].state, 4u | 64u);
  // A resend answer of another stream is stopped before it changes the type.
  video_packet_t resent = video(9, 2, 0);
  // In the live-broadcast test below, an unflagged packet of another stream does switch the type;
  // this flag marks an answer to an earlier request instead.
  resent.flags = video_packet_t::FLAG_RESEND_ANSWER;
  EXPECT_EQ(call->callManager()->onRecvVideoPacket(resent), 1);
  ASSERT_TRUE(peers().getPeerActualVideoStreamType(9, type));
  EXPECT_EQ(type, 1);
}

TEST_F(PeerTest, LiveBroadcastVideoGoesThroughTheWindowAndIsReplacedOnStreamChange) {
  start(1);
  video_packet_t high = video(9, 100, 0);
  EXPECT_EQ(call->callManager()->onRecvVideoPacket(high), 0);
  // The Peer outlives stream changes but its VideoStream does not: ask for videoStream() again
  // after each change rather than keeping the pointer.
  Peer* peer = peers().findPeer(9);
  ASSERT_NE(peer->videoStream(), nullptr);
  EXPECT_EQ(peer->videoStream()->streamType(), 0);
  video_packet_t again = high;
  EXPECT_EQ(call->callManager()->onRecvVideoPacket(again), 1) << "the window refuses a duplicate";
  // Number 7 is far behind 100 and still passes, because the other stream starts with its own
  // window.
  video_packet_t low = video(9, 7, 1);
  EXPECT_EQ(call->callManager()->onRecvVideoPacket(low), 0);
  EXPECT_EQ(peer->videoStream()->streamType(), 1);
  call->signals().clientRoleChanged.emit(2, 1);
  EXPECT_EQ(peer->videoStream()->wrapState(), 0) << "a role change starts a fresh window";
}

TEST_F(PeerTest, SeventeenthDataStreamIsDropped) {
  start();
  for (uint16_t id = 1; id <= Peer::kMaxDataStreams; ++id)
    EXPECT_EQ(receive(message(9, id, 1, "x")), 0);
  // The id is new and the user already online, so only the full stream table can refuse it; the
  // host count below shows nothing leaked through.
  EXPECT_EQ(receive(message(9, 0x4000 | 99, 1, "x")), 1);
  EXPECT_EQ(peers().findPeer(9)->dataStreamCount(), Peer::kMaxDataStreams);
  EXPECT_EQ(host.streamMessages().size(), Peer::kMaxDataStreams);
}

TEST_F(PeerTest, AudioResendListFollowsTheResendSetting) {
  start();
  audioIn(9, 10);
  audioIn(9, 12);
  // Only the query's argument: audioIn() builds and sends its own packet 14. Of 10 to 14, the
  // numbers 10, 12 and 14 arrived, which leaves 11 and 13.
  audio_packet_t now = audio(9, 14);
  audioIn(9, 14);
  std::set<uint16_t> missing;
  EXPECT_TRUE(peers().getAudioResendList(now, 10, missing));
  std::set<uint16_t> expected = {11, 13};
  EXPECT_EQ(missing, expected);
  audio_packet_t stranger = audio(77, 3);
  missing.clear();
  EXPECT_FALSE(peers().getAudioResendList(stranger, 1, missing)) << "not online";
  // The gaps are still there, so the false comes from the setting alone, and the set cleared above
  // must stay untouched.
  call->params().resend.setValue(false);
  EXPECT_FALSE(peers().getAudioResendList(now, 10, missing));
  EXPECT_TRUE(missing.empty());
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
