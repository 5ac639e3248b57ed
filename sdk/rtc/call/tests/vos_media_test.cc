// What a logged-in link carries, inside a joined call with the real peer
// manager: the video header's bytes, subscriptions resent for unsubscribed
// video, the choice of a peer's stream, the audience's broadcasts, answers to
// the server's resend requests (only for this client's own media), and the
// pacing of video answers in live broadcasting.
#include <gtest/gtest.h>

#include "sdk/rtc/call/tests/vos_fixture.h"

namespace tavix {
namespace rtc {
namespace {

using testing::parsePacket;

TEST(VosSubscriptionText, BitsGiveTheText) {
  EXPECT_EQ("+A+VLH", formatSubscribedStreams(7));
  EXPECT_EQ("+A-V", formatSubscribedStreams(1));
  EXPECT_EQ("-A+VH", formatSubscribedStreams(4));
  EXPECT_EQ("+A+VH", formatSubscribedStreams(5));
  EXPECT_EQ("-A+VL", formatSubscribedStreams(2));
}

TEST(VosSequences, OldestFollowsSerialOrder) {
  EXPECT_EQ(65534, oldestSequence({65534, 65535, 0, 1}));
  EXPECT_EQ(3, oldestSequence({3, 9, 100}));
  EXPECT_TRUE(seqNewer(0, 65535));
  EXPECT_FALSE(seqNewer(65535, 0));
}

class VosMedia : public ::testing::Test, public testing::VosFixture {
 protected:
  void SetUp() override {
    factory.realPeers = true;
    ASSERT_TRUE(testing::startServiceRoles(engine, server, lookup));
    call->params().vocsList.setValue({"127.0.0.1"});
    call->params().vocsPort.setValue(lookup->port());
  }
  void TearDown() override { call.reset(); }
  VosClient& joined() {
    EXPECT_EQ(0, join(7));
    EXPECT_TRUE(pump([&] { return factory.controller != nullptr && factory.controller->joined(); }));
    VosClient& l = *factory.controller->links().front();
    EXPECT_TRUE(pump([&] { return !server->links().empty(); }));
    client = server->received().back().from;
    return l;
  }
  // An audio packet of |uid| from the server, then a moment for the client.
  void audio(uint32_t uid, uint16_t seq, uint32_t ts = 0) {
    protocol::PAudioData_v2 m;
    m.cid = 1;
    m.uid = uid;
    m.seq = seq;
    m.ts = ts;
    m.payload = "voice";
    m.length = 12;
    server->sendTo(client, m);
    settle(30);
  }
  void enableVideo() {
    call->params().videoEnabled.setValue(true);
    call->dataSet().updateSubscribedStreams();
  }
  protocol::PVideoData3 video(uint32_t uid, uint16_t seq, int streamType) {
    protocol::PVideoData3 m;
    m.cid = 1;
    m.uid = uid;
    m.seq = seq;
    m.header.kinds = protocol::Video3Header::makeKinds(0, streamType);
    m.payload = "frame";
    return m;
  }
  // Sends video packets of |payload| bytes through the call's send path.
  void sendVideo(int count, size_t payload, uint16_t first = 0) {
    for (int i = 0; i < count; ++i) {
      video_packet_t p;
      p.sequence = static_cast<uint16_t>(first + i);
      p.payload.assign(payload, 'v');
      call->callManager()->onSendVideoPacket(p);
    }
  }

  std::unique_ptr<testservice::MediaRole> server;
  std::unique_ptr<testservice::LookupRole> lookup;
  commons::ip::sockaddr_t client;
};

TEST_F(VosMedia, ResendListsFollowEachSenderOnItsOwn) {
  joined();
  audio(9, 10);
  audio(8, 13);  // another user's numbers say nothing about user 9's
  audio(9, 12);
  ASSERT_TRUE(pump([&] { return server->count(26) >= 1; }));
  settle(50);
  ASSERT_EQ(1u, server->count(26));
  protocol::PAudioRexferReq_v2 req;
  ASSERT_TRUE(parsePacket(server->last(protocol::PAudioRexferReq_v2::URI), req));
  EXPECT_EQ(9u, req.peerUid);
  EXPECT_EQ(std::set<uint16_t>{11}, req.seqs);
}

// A third member forges user 9's audio: numbered 20 ahead (a loss the
// stream could have had) but timed a minute ahead of it. Taken, it made the
// client ask the server for the 19 numbers between, never sent; it is
// refused and counted, and user 9's own packets after it go on as before.
TEST_F(VosMedia, ForgedAudioOffItsStreamIsRefusedAndAsksForNothing) {
  VosClient& link = joined();
  audio(9, 10, 16000);
  audio(9, 30, 16000 + 320 + 16000 * 60);
  audio(9, 11, 16320);
  audio(9, 12, 16640);
  settle(100);
  EXPECT_EQ(0u, server->count(protocol::PAudioRexferReq_v2::URI));
  EXPECT_EQ(1u, link.refusedMedia());
}

TEST_F(VosMedia, VideoHeaderPacksTheDescriptorBytes) {
  call->params().videoEnabled.setValue(true);
  VosClient& l = joined();
  video_packet_t p;
  p.sequence = 5;
  p.frame = 0x123456;
  const uint8_t descriptor[7] = {1, 1, 0x33, 0x44, 0x55, 0xFF, 0x77};
  std::copy(descriptor, descriptor + 7, p.descriptor);
  p.payload = "abc";
  ASSERT_EQ(0, l.sendVideoPacket(p));
  ASSERT_TRUE(pump([&] { return server->count(103) == 1; }));
  protocol::PVideoData3 m;
  ASSERT_TRUE(parsePacket(server->last(protocol::PVideoData3::URI), m));
  EXPECT_EQ(0x11, m.header.kinds);
  EXPECT_EQ(0xFD, m.header.flags);
  EXPECT_EQ(0x33, m.header.infoA);
  EXPECT_EQ(0x44, m.header.infoB);
  EXPECT_EQ(0x55, m.header.infoC);
  EXPECT_EQ(0x77, m.header.infoD);
  EXPECT_EQ(0x123456u, m.header.frame);
  EXPECT_EQ(1u, l.quality().video().sent);
  // Muted video is refused.
  call->params().videoMuteMe.setValue(true);
  EXPECT_EQ(-5, l.sendVideoPacket(p));
}

TEST_F(VosMedia, UnsubscribedVideoResendsTheSubscriptionsAtMostEveryTwoSeconds) {
  joined();
  server->sendTo(client, video(9, 1, 0));
  ASSERT_TRUE(pump([&] { return server->count(94) == 1; }));
  protocol::PStreamSubscriptionReq req;
  ASSERT_TRUE(parsePacket(server->last(protocol::PStreamSubscriptionReq::URI), req));
  EXPECT_EQ(1u, req.streams);
  server->sendTo(client, video(9, 2, 0));
  settle(50);
  EXPECT_EQ(1u, server->count(94));
  advance(2000, 500);
  server->sendTo(client, video(9, 3, 0));
  ASSERT_TRUE(pump([&] { return server->count(94) == 2; }));
}

TEST_F(VosMedia, LowStreamWhileHighIsExpectedAsksForHighOncePerTwoSeconds) {
  enableVideo();
  joined();
  server->sendTo(client, video(9, 1, 1));
  ASSERT_TRUE(pump([&] { return server->count(82) == 1; }));
  protocol::PVideoBitrateReq req;
  ASSERT_TRUE(parsePacket(server->last(protocol::PVideoBitrateReq::URI), req));
  EXPECT_EQ(9u, req.peerUid);
  EXPECT_EQ(0u, req.streamType);
  server->sendTo(client, video(9, 2, 1));
  settle(50);
  EXPECT_EQ(1u, server->count(82));
}

// While user 9's high stream flows, one packet claiming its low stream (a
// third member's, stamped with 9's id) made the client take the low stream
// for 9's and ask the server for the high one; a low stream that really
// comes shows itself by two packets that follow each other, and then both
// go on.
TEST_F(VosMedia, OnePacketClaimingAUsersOtherStreamChangesNothing) {
  enableVideo();
  joined();
  for (uint16_t seq = 1; seq <= 5; ++seq) server->sendTo(client, video(9, seq, 0));
  settle(100);
  const size_t asked = server->count(82);
  server->sendTo(client, video(9, 40000, 1));
  settle(100);
  EXPECT_EQ(asked, server->count(82));
  server->sendTo(client, video(9, 7, 1));
  server->sendTo(client, video(9, 8, 1));
  ASSERT_TRUE(pump([&] { return server->count(82) == asked + 1; }));
}

TEST_F(VosMedia, AudienceBroadcastNeedsItsFlag) {
  call->params().channelProfile.setValue(1);
  VosClient& l = joined();
  broadcast_packet_t p;
  p.payload = "state";
  EXPECT_EQ(-5, l.sendBroadcast(p));
  EXPECT_EQ(-5, l.sendBroadcast_compat("x"));
  p.flag1 = 1;
  EXPECT_EQ(0, l.sendBroadcast(p));
  ASSERT_TRUE(pump([&] { return server->count(97) == 1; }));
}

TEST_F(VosMedia, AudioRequestsAreAnsweredOnlyForTheOwnUid) {
  VosClient& l = joined();
  for (uint16_t s = 10; s < 13; ++s) {
    audio_packet_t p;
    p.sequence = s;
    p.vad = 1;
    p.payload = "audio" + std::to_string(s);
    call->callManager()->onSendAudioPacket(p);
  }
  ASSERT_TRUE(pump([&] { return server->count(25) == 3; }));
  protocol::PAudioRexferReq_v2 req;
  req.cid = 1;
  req.uid = 9;
  req.peerUid = 8;  // someone else's audio
  req.seqs = {10, 12};
  server->sendTo(client, req);
  settle(50);
  EXPECT_EQ(0u, server->count(27));
  req.peerUid = 7;
  req.seqs = {10, 12, 40};  // 40 was never sent
  server->sendTo(client, req);
  ASSERT_TRUE(pump([&] { return server->count(27) == 2; }));
  protocol::PAudioRexferRes_v2 answer;
  ASSERT_TRUE(parsePacket(server->last(protocol::PAudioRexferRes_v2::URI), answer));
  EXPECT_EQ(12, answer.seq);
  EXPECT_EQ("audio12", answer.payload);
  EXPECT_EQ(5u, l.quality().audio().sent);
}

TEST_F(VosMedia, VideoAnswersGoOutAtOnceWhenThePacerIsOff) {
  call->params().channelProfile.setValue(1);
  call->params().clientRole.setValue({1, ""});
  enableVideo();
  VosClient& l = joined();
  ASSERT_NE(nullptr, l.pacer());
  l.pacer()->SetStatus(false);
  sendVideo(3, 100);
  ASSERT_TRUE(pump([&] { return server->count(103) == 3; }));
  protocol::PVideoRexferReq4 req;
  req.cid = 1;
  req.uid = 9;
  req.peerUid = 8;  // someone else's video: not answered
  req.seqs = {0, 2};
  req.requestTs = 77;
  server->sendTo(client, req);
  settle(50);
  EXPECT_EQ(0u, server->count(108));
  req.peerUid = 7;
  server->sendTo(client, req);
  ASSERT_TRUE(pump([&] { return server->count(108) == 2; }));
  protocol::PVideoRexferRes4 answer;
  ASSERT_TRUE(parsePacket(server->last(protocol::PVideoRexferRes4::URI), answer));
  EXPECT_EQ(2, answer.seq);
  EXPECT_EQ(77u, answer.requestTs);
  EXPECT_EQ(2u * (100 + 72), l.retransmittedBytes());
  EXPECT_EQ(0u, l.pendingCount());
}

TEST_F(VosMedia, PendingVideoAnswersStopAtFourSecondsOfVideo) {
  call->params().channelProfile.setValue(1);
  call->params().clientRole.setValue({1, ""});
  enableVideo();
  VosClient& l = joined();
  ASSERT_NE(nullptr, l.pacer());
  sendVideo(240, 1000);
  EXPECT_EQ(240u, l.quality().video().sent);
  protocol::PVideoRexferReq4 req;
  req.cid = 1;
  req.uid = 9;
  req.peerUid = 7;
  for (uint16_t s = 0; s < 240; ++s) req.seqs.insert(s);
  server->sendTo(client, req);
  ASSERT_TRUE(pump([&] { return l.pendingCount() > 0; }));
  settle(50);
  // 1072 bytes each: the 234th would reach 250000 bytes.
  EXPECT_EQ(233u, l.pendingCount());
  EXPECT_EQ(233u * 1072, l.pendingSize());
  // The same sequence again is not queued twice; another stream type would be
  // looked up in its own cache, which holds nothing here.
  req.seqs = {0};
  server->sendTo(client, req);
  settle(50);
  EXPECT_EQ(233u, l.pendingCount());
  // The pacer always releases the oldest answer.
  EXPECT_TRUE(l.TimeToSendPacket(0, 99, -1));
  ASSERT_TRUE(pump([&] { return server->count(108) == 1; }));
  protocol::PVideoRexferRes4 answer;
  ASSERT_TRUE(parsePacket(server->last(protocol::PVideoRexferRes4::URI), answer));
  EXPECT_EQ(0, answer.seq);
  EXPECT_TRUE(l.DropRexferPacket(5));
  EXPECT_EQ(231u, l.pendingCount());
  EXPECT_FALSE(l.TimeToSendPacket(3, 0, -1));
}

TEST_F(VosMedia, RateWindowMovesTheAverageAndThePacerTarget) {
  enableVideo();
  VosClient& l = joined();  // its window opened when it was made
  sendVideo(500, 936);  // 500 * (936 + 64) = 500000 bytes
  sim.advance(2000);
  l.onRexfer();
  EXPECT_DOUBLE_EQ(0.85 * 500000 + 0.15 * 2000000, l.averageVideoRate());
  EXPECT_EQ(290, l.rexferTargetKbps());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
