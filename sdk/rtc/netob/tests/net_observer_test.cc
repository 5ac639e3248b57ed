#include "sdk/rtc/netob/net_observer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/rtc/netob/tests/log_lines.h"
#include "sdk/rtc/netob/tests/netob_fixture.h"

namespace tavix {
namespace rtc {
namespace netob {
namespace {

using testing::lastmileOb;
using testing::NetObCall;
using testing::NetworkStat;

// The options the observer handed the media engine (its records name a codec).
std::vector<AudioNetOptions> tacticOptions(NetObCall& c) {
  std::vector<AudioNetOptions> out;
  for (const auto& o : c.fakeMedia().audioOptions) {
    if (o.codec != nullptr) out.push_back(o);
  }
  return out;
}

// Three clean samples more than the window needs, on link 1.
void cleanLink(NetObCall& c, int linkId = 1) {
  for (int i = 0; i < 16; ++i) c.sample(linkId, 0, 0);
}

TEST(NetObserverTest, ProfileAndRoleChooseTheObserver) {
  {
    NetObCall c(0);
    ASSERT_NE(c.factory.observer, nullptr);
    EXPECT_NE(dynamic_cast<communication::NetObserver*>(c.factory.observer), nullptr);
  }
  {
    NetObCall c(2);
    EXPECT_NE(dynamic_cast<communication::NetObserver*>(c.factory.observer), nullptr);
  }
  {
    NetObCall c(1, 1);
    EXPECT_NE(dynamic_cast<broadcasting::NetObserver*>(c.factory.observer), nullptr);
  }
  {
    NetObCall c(1, 2);
    EXPECT_EQ(c.factory.observer, nullptr);
  }
}

TEST(NetObserverTest, CopiesOfTheStatusRecord) {
  struct Case {
    int32_t c;
    int n;
  } cases[] = {{-1, 1}, {0, 1}, {1, 2}, {2, 3}, {29, 3}, {30, 1}, {31, 2}, {100, 3}};
  for (const Case& k : cases) EXPECT_EQ(statusCopies(k.c), k.n) << k.c;
}

TEST(NetObserverTest, GradesOfLoss) {
  struct Case {
    int64_t loss;
    int comm, bc;
  } cases[] = {{0, 1, 1},  {5, 1, 1},  {6, 1, 2},  {10, 1, 2}, {11, 2, 3},  {15, 2, 3}, {16, 2, 4},
               {20, 2, 4}, {21, 3, 5}, {30, 3, 5}, {31, 4, 5}, {50, 4, 5},  {51, 5, 5}, {100, 5, 5},
               {101, 0, 5}, {-1, 0, 0}};
  for (const Case& k : cases) {
    EXPECT_EQ(communicationGrade(k.loss), k.comm) << k.loss;
    EXPECT_EQ(broadcastingGrade(k.loss), k.bc) << k.loss;
  }
}

TEST(NetObserverTest, StatusCycleSendsRecordsAndReports) {
  NetObCall c;
  c.linkUp();
  // No media-server sample: uplink loss 101, c = 100, three copies.
  c.sim.advance(2000);
  std::vector<std::string> sent = c.sentRecords();
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_EQ(sent[0].size(), 70u);
  p_lastmile_ob ob;
  commons::unpacker up(sent[0].data(), sent[0].size());
  up.set_position(2);
  ob.unmarshall(up);
  EXPECT_EQ(ob.uid, NetObCall::kLocalUid);
  EXPECT_EQ(ob.seq, 0u);
  EXPECT_EQ(ob.codec, 82u);  // the reset tactic's ZUBE
  EXPECT_EQ(ob.ob.uQos, 101u);
  ASSERT_EQ(c.factory.recorder->audioStats.size(), 1u);
  EXPECT_EQ(c.factory.recorder->audioStats[0].size(), 52u);
  EXPECT_EQ(c.factory.recorder->videoStats.size(), 1u);
  // A clean link and no entry of our own: c = -1, one record (not none).
  cleanLink(c);
  size_t before = c.sentRecords().size();
  c.sim.advance(2000);
  EXPECT_EQ(c.sentRecords().size(), before + 1);
  EXPECT_EQ(c.sentRecords(p_lastmile_video_ob::URI).size(), 3u + 1u);
}

TEST(NetObserverTest, FiveRemoteUsersSilenceTheStatus) {
  NetObCall c;
  c.linkUp();
  c.factory.peers->extraPeers = 5;
  c.sim.advance(2000);
  EXPECT_TRUE(c.sentRecords().empty());
  EXPECT_TRUE(c.factory.recorder->audioStats.empty());
}

TEST(NetObserverTest, PeerRecordChoosesAndHoldsATactic) {
  NetObCall c;
  c.linkUp();
  cleanLink(c);
  NetObserverBase& ob = c.ob();
  ob.onRecvNetObPayload(9, lastmileOb(9, 2, 35, 0, 0, 0));
  auto opts = tacticOptions(c);
  ASSERT_EQ(opts.size(), 1u);
  EXPECT_STREQ(opts[0].codec, "QELT");
  EXPECT_EQ(opts[0].framesPerPacket, 8);
  EXPECT_EQ(opts[0].interleave, 5);
  EXPECT_EQ(opts[0].minPlayoutDelay, 100);
  EXPECT_EQ(opts[0].maxPlayoutDelay, -1);
  EXPECT_EQ(ob.currentTactic().lost_3rd_min, 30u);
  EXPECT_EQ(ob.currentTactic().ext, "audioMode");
  EXPECT_EQ(ob.holdUntil(), c.sim.steady_ms() + 60000);
  // Held: the same network type and frame loss below the row's top.
  for (int s = 2; s <= 58; s += 2) {
    c.sim.advance(2000);
    c.sample(1, 0, 0);
    ob.onRecvNetObPayload(9, lastmileOb(9, 2, 10, 10, 0, 0));
  }
  EXPECT_EQ(tacticOptions(c).size(), 1u);
  c.sim.advance(2000);
  c.sample(1, 0, 0);
  ob.onRecvNetObPayload(9, lastmileOb(9, 2, 10, 10, 0, 0));
  opts = tacticOptions(c);
  ASSERT_EQ(opts.size(), 2u);
  EXPECT_EQ(opts[1].framesPerPacket, 6);  // the 15-30 row: the lower bound 30 entered the maximum
  for (int i = 0; i < 45; ++i) {
    c.sim.advance(1000);
    c.sample(1, 0, 0);
  }
  ob.onRecvNetObPayload(9, lastmileOb(9, 2, 10, 10, 0, 0));
  opts = tacticOptions(c);
  ASSERT_EQ(opts.size(), 3u);
  EXPECT_EQ(opts[2].framesPerPacket, 4);
  EXPECT_EQ(ob.currentTactic().lost_3rd_max, 15u);
}

TEST(NetObserverTest, ChoosingTheTacticInForceRenewsTheHoldOnly) {
  NetObCall c;
  c.linkUp();
  cleanLink(c);
  NetObserverBase& ob = c.ob();
  ob.onRecvNetObPayload(9, lastmileOb(9, 2, 5, 0, 0, 0));
  ASSERT_EQ(tacticOptions(c).size(), 1u);
  for (int i = 0; i < 31; ++i) {
    c.sim.advance(1000);
    c.sample(1, 0, 0);
  }
  ob.onRecvNetObPayload(9, lastmileOb(9, 2, 5, 0, 0, 0));
  EXPECT_EQ(tacticOptions(c).size(), 1u);
  EXPECT_EQ(ob.holdUntil(), c.sim.steady_ms() + 30000);
}

// A status cycle on a link kept online, then a clean record of peer 9 on
// WIFI.
void cycleThenRecord(NetObCall& c) {
  c.sim.advance(NetObserverBase::kStatusIntervalMs);
  c.sample(1, 0, 0);
  c.ob().onRecvNetObPayload(9, lastmileOb(9, 2, 5, 0, 0, 0));
}

// A call whose video switches are on, past its first status cycle and the
// record that followed it.
void joinOnTheVideoRows(NetObCall& c) {
  c.call->params().videoEnabled.setValue(true);
  c.linkUp();
  cleanLink(c);
  cycleThenRecord(c);
}

// The peer's first record comes before the status cycle has read the video
// switches or the media engine has reported video: the first choice lands on
// the audio rows. Once the user's video is known, the next record moves the
// call to the video rows, though the audio row's 30 s hold has not run out.
// Without video the audio rows are the call's own and their hold stands.
TEST(NetObserverTest, FirstChoiceBeforeTheOwnVideoIsKnownLastsOneRecord) {
  struct Case {
    const char* how;
    bool videoEnabled;
    bool videoReport;
    const char* tag;
  };
  const Case cases[] = {
      {"the video switches, read by the status cycle", true, false, "sendVideoMode"},
      {"the media engine's first video report", false, true, "recvVideoMode"},
      {"no video at all", false, false, "audioMode"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    LogLines logs;
    NetObCall c;
    c.call->params().videoEnabled.setValue(k.videoEnabled);
    c.linkUp();
    cleanLink(c);
    NetObserverBase& ob = c.ob();
    ob.onRecvNetObPayload(9, lastmileOb(9, 2, 5, 0, 0, 0));
    ASSERT_EQ(ob.currentTactic().ext, "audioMode");
    const uint64_t firstHold = c.sim.steady_ms() + 30000;
    ASSERT_EQ(ob.holdUntil(), firstHold);
    if (k.videoReport) c.call->signals().videoStat.emit(protocol::PVideoStats{});
    cycleThenRecord(c);
    EXPECT_EQ(ob.currentTactic().ext, k.tag);
    const bool moves = k.videoEnabled || k.videoReport;
    auto opts = tacticOptions(c);
    ASSERT_EQ(opts.size(), moves ? 2u : 1u);
    EXPECT_EQ(opts[0].minPlayoutDelay, 100);
    if (moves) {
      EXPECT_EQ(opts[1].minPlayoutDelay, 300);
      EXPECT_EQ(ob.holdUntil(), c.sim.steady_ms() + 30000);
      EXPECT_EQ(logs.count("[tactics] rows video (" + std::string(k.tag) + ")"), 1);
      EXPECT_EQ(logs.count("video now sent or received"), 1);
    } else {
      EXPECT_EQ(ob.holdUntil(), firstHold);
    }
    // From here the hold is the rows' own again.
    for (int i = 0; i < 12; ++i) cycleThenRecord(c);
    EXPECT_EQ(ob.currentTactic().ext, k.tag);
    EXPECT_EQ(tacticOptions(c).size(), opts.size());
  }
}

// The hold still keeps the video rows' tactic through a worse loss, through
// the start of received video and through muting once video was reported;
// only when neither video is sent nor any was reported do the audio rows
// take over at the next record.
TEST(NetObserverTest, VideoRowsKeepTheirHoldUntilTheModeItselfChanges) {
  NetObCall c;
  joinOnTheVideoRows(c);
  NetObserverBase& ob = c.ob();
  ASSERT_EQ(ob.currentTactic().ext, "sendVideoMode");
  const uint64_t hold = ob.holdUntil();
  c.sim.advance(NetObserverBase::kStatusIntervalMs);
  c.sample(1, 0, 0);
  ob.onRecvNetObPayload(9, lastmileOb(9, 2, 25, 0, 0, 0));
  EXPECT_EQ(ob.holdUntil(), hold);
  EXPECT_EQ(tacticOptions(c).size(), 1u);

  NetObCall m;
  joinOnTheVideoRows(m);
  ASSERT_EQ(m.ob().currentTactic().ext, "sendVideoMode");
  m.call->params().videoMuteMe.setValue(true);
  cycleThenRecord(m);
  EXPECT_EQ(m.ob().currentTactic().ext, "audioMode");
  EXPECT_EQ(tacticOptions(m).size(), 2u);

  NetObCall r;
  joinOnTheVideoRows(r);
  ASSERT_EQ(r.ob().currentTactic().ext, "sendVideoMode");
  r.call->signals().videoStat.emit(protocol::PVideoStats{});
  r.call->params().videoMuteMe.setValue(true);
  for (int i = 0; i < 5; ++i) cycleThenRecord(r);
  EXPECT_EQ(r.ob().currentTactic().ext, "sendVideoMode");
  EXPECT_EQ(tacticOptions(r).size(), 1u);
}

TEST(NetObserverTest, MalformedAndForeignRecordsChangeNothing) {
  LogLines logs;
  NetObCall c;
  c.linkUp();
  cleanLink(c);
  NetObserverBase& ob = c.ob();
  std::string good = lastmileOb(9, 2, 35, 0, 0, 0);
  std::string longer = good;
  longer[0] = 80;
  ob.onRecvNetObPayload(9, longer);
  EXPECT_EQ(logs.count("[tactics] lastmile packet length 80 exceeded data length 70!"), 1);
  std::string typed = good;
  typed[2] = 98;
  ob.onRecvNetObPayload(9, typed);
  EXPECT_EQ(logs.count("[tactics] lastmile packet server:98 type error!"), 1);
  std::string cut = good.substr(0, 40);
  cut[0] = 40;
  ob.onRecvNetObPayload(9, cut);
  ob.onRecvNetObPayload(9, good.substr(0, 5));
  // A record of another user's status, ours included.
  ob.onRecvNetObPayload(9, lastmileOb(NetObCall::kLocalUid, 2, 35, 0, 0, 0));
  ob.onRecvNetObPayload(9, lastmileOb(11, 2, 35, 0, 0, 0));
  EXPECT_EQ(ob.droppedForeignRecords(), 2u);
  EXPECT_TRUE(tacticOptions(c).empty());
  EXPECT_TRUE(ob.peerStatus().empty());
}

TEST(NetObserverTest, PoorDeviceAndWebClientForceAChoice) {
  NetObCall c;
  c.linkUp();
  cleanLink(c);
  NetObserverBase& ob = c.ob();
  signal::EndpointQualityData q;
  q.cpu = 4;
  c.call->signals().endpointQuality.emit(q);
  c.call->signals().endpointQuality.emit(q);
  auto opts = tacticOptions(c);
  ASSERT_EQ(opts.size(), 1u);
  EXPECT_EQ(ob.currentTactic().ext, "poorDeviceLocal");
  EXPECT_EQ(opts[0].minPlayoutDelay, 400);
  c.call->signals().webSdkPeerJoined.emit(12);
  opts = tacticOptions(c);
  ASSERT_EQ(opts.size(), 2u);
  EXPECT_STREQ(opts[1].codec, "OPUS");
  EXPECT_EQ(opts[1].framesPerPacket, 1);
  const auto& texts = c.factory.recorder->texts;
  EXPECT_NE(std::find(texts.begin(), texts.end(), "poor quality device"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "join WebUser: 12"), texts.end());
}

// Each move to other rows is told at information level with the row set,
// its tag, the terms applied and the reason the tactic gave; a repeat of the
// same rows tells nothing.
TEST(NetObserverTest, EachMoveNamesItsRowsAndReason) {
  LogLines logs;
  NetObCall c;
  c.linkUp();
  cleanLink(c);
  NetObserverBase& ob = c.ob();
  ob.onRecvNetObPayload(9, lastmileOb(9, 2, 5, 0, 0, 0));
  const std::string tag = ob.currentTactic().ext;
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(logs.count("[tactics] rows ", commons::LOG_FILTER_INFO), 1);
  EXPECT_EQ(logs.count("(" + tag + ") codec " + ob.currentTactic().codec), 1);
  EXPECT_EQ(logs.count("% in the status of uid 9"), 1);
  ob.onRecvNetObPayload(9, lastmileOb(9, 2, 5, 0, 0, 0));
  EXPECT_EQ(logs.count("[tactics] rows "), 1);
  signal::EndpointQualityData q;
  q.cpu = 4;
  c.call->signals().endpointQuality.emit(q);
  EXPECT_EQ(logs.count("[tactics] rows poor-device (poorDeviceLocal) codec ZUBE frames 6 interleave 2 "
                       "min_playout 400 ms: poor quality device",
                       commons::LOG_FILTER_INFO),
            1);
  c.call->signals().webSdkPeerJoined.emit(12);
  EXPECT_EQ(logs.count("[tactics] rows web-peer (webModePeer) codec OPUS frames 1 interleave 0 min_playout 100 ms: "
                       "join WebUser: 12"),
            1);
  EXPECT_EQ(logs.count("[tactics] rows "), 3);
}

TEST(NetObserverTest, ConfiguredNumbersAreLimitedWhenApplied) {
  NetObCall c(0, 1,
              R"({"beckon":[{"codec":"QELT","lost_3rd_min":0,"lost_3rd_max":99,"frame_count":4294967295,)"
              R"("frame_interleave":3000000000,"min_jitter":60000,"silence_duration":4294967295}]})");
  c.linkUp();
  cleanLink(c);
  c.ob().onRecvNetObPayload(9, lastmileOb(9, 2, 5, 0, 0, 0));
  auto opts = tacticOptions(c);
  ASSERT_EQ(opts.size(), 1u);
  EXPECT_EQ(opts[0].framesPerPacket, 2147483647);
  EXPECT_EQ(opts[0].interleave, 2147483647);
  EXPECT_EQ(opts[0].minPlayoutDelay, 10000);
  // The hold does not wrap in 32 bits.
  EXPECT_EQ(c.ob().holdUntil(), c.sim.steady_ms() + 4294967295000ull);
}

TEST(NetObserverTest, OneLookupFromTheWordKeys) {
  // Looking up again with the found row's strings as keys would take the
  // first row, which an empty key matches; the word keys take the second.
  NetObCall c(0, 1,
              R"({"beckon":[{"local_net_type":"2G","peer_net_type":"2G","codec":"SILK","lost_3rd_max":99,)"
              R"("frame_count":2,"silence_duration":5},)"
              R"({"codec":"QELT","lost_3rd_max":99,"frame_count":3,"silence_duration":5}]})");
  c.linkUp();
  cleanLink(c);
  c.ob().onRecvNetObPayload(9, lastmileOb(9, 2, 5, 0, 0, 0));
  auto opts = tacticOptions(c);
  ASSERT_EQ(opts.size(), 1u);
  EXPECT_STREQ(opts[0].codec, "QELT");
  EXPECT_EQ(opts[0].framesPerPacket, 3);
}

TEST(NetObserverTest, NegativeRoundTripCountsAsZero) {
  NetObCall c;
  for (int i = 0; i < 16; ++i) c.sample(1, 0, 0, -5);
  EXPECT_EQ(c.ob().getLocalUpLinkRTT(), 0u);
  for (int i = 0; i < 16; ++i) c.sample(1, 0, 0, 2000000000);
  EXPECT_EQ(c.ob().getLocalUpLinkRTT(), 2000000000u);  // summed in 64 bits
}

TEST(NetObserverTest, NetworkQualityForTheApplication) {
  NetObCall c;
  c.host.netType = 0;
  c.factory.stats.clear();
  c.ob().onCallStat();
  c.host.netType = 2;
  c.ob().onCallStat();
  ASSERT_EQ(c.factory.stats.size(), 2u);
  EXPECT_EQ(c.factory.stats[0], (NetworkStat{0, 6, 6}));
  EXPECT_EQ(c.factory.stats[1], (NetworkStat{0, 0, 0}));
  c.linkUp();
  c.factory.stats.clear();
  c.ob().onCallStat();
  ASSERT_EQ(c.factory.stats.size(), 1u);
  EXPECT_EQ(c.factory.stats[0], (NetworkStat{0, 0, 0}));  // no sample: no value
  cleanLink(c);
  c.ob().onRecvNetObPayload(9, lastmileOb(9, 2, 5, 0, 40, 25));
  c.factory.stats.clear();
  c.ob().onCallStat();
  ASSERT_EQ(c.factory.stats.size(), 2u);
  EXPECT_EQ(c.factory.stats[0], (NetworkStat{0, 1, 1}));
  EXPECT_EQ(c.factory.stats[1], (NetworkStat{9, 3, 4}));
  // After a status cycle the cleared entry reads as loss 0.
  c.ob().onTimer();
  c.factory.stats.clear();
  c.ob().onCallStat();
  ASSERT_EQ(c.factory.stats.size(), 2u);
  EXPECT_EQ(c.factory.stats[1], (NetworkStat{9, 1, 1}));
  c.call->signals().peerOffline.emit(9, 0);
  c.factory.stats.clear();
  c.ob().onCallStat();
  EXPECT_EQ(c.factory.stats.size(), 1u);
}

TEST(NetObserverTest, ListenerAndAudioStatsFillEntries) {
  NetObCall c;
  protocol::simple_receive_stat_data stat;
  stat.loss.lossLate800 = 33;
  c.call->signals().videoListenerStat.emit(5, stat);
  EXPECT_TRUE(c.ob().videoRecv().empty());
  c.call->signals().audioListenerStat.emit(5, stat);
  EXPECT_TRUE(c.ob().peerStatus().empty());
  protocol::PAudioReport_v4 r;
  r.peerUid = 5;
  r.networkDelay = 120;
  r.bufferDelay = 40;
  r.lost = 7;
  r.extra = 9;
  c.call->signals().audioStat.emit(r, signal::AudioReportData2{});
  ASSERT_EQ(c.ob().peerStatus().count(5), 1u);
  const LastMileStatus& s = c.ob().peerStatus().at(5);
  EXPECT_EQ(s.rtt, 120u);
  EXPECT_EQ(s.jitter, 40u);
  EXPECT_EQ(s.frameLoss, 7u);
  EXPECT_EQ(s.maxLoss, 9u);
  c.call->signals().audioListenerStat.emit(5, stat);
  EXPECT_EQ(c.ob().peerStatus().at(5).listenerLoss, 33u);
}

TEST(NetObserverTest, PeerTablesAreBounded) {
  LogLines logs;
  NetObCall c;
  protocol::PAudioReport_v4 r;
  video_packet_t v;
  v.descriptor[2] = 1;
  for (uint32_t uid = 1; uid <= 200; ++uid) {
    r.peerUid = uid;
    c.call->signals().audioStat.emit(r, signal::AudioReportData2{});
    v.uid = uid;
    c.ob().onFilterVideoPacket(v);
  }
  EXPECT_EQ(c.ob().peerStatus().size(), 128u);
  EXPECT_EQ(c.ob().videoRecv().size(), 128u);
  EXPECT_EQ(logs.count("[tactics] peer status table full"), 1);
  EXPECT_EQ(logs.count("[tactics] video receive table full"), 1);
}

TEST(NetObserverTest, FramesCompleteByTheirBits) {
  NetObCall c;
  auto packet = [&](uint32_t frame, uint8_t count, uint8_t index, uint32_t seq) {
    video_packet_t p;
    p.uid = 5;
    p.frame = frame;
    p.sequence = seq;
    p.length = 1000;
    p.descriptor[2] = count;
    p.descriptor[3] = index;
    c.ob().onFilterVideoPacket(p);
  };
  packet(1, 3, 0, 1);
  packet(1, 3, 1, 2);
  packet(1, 3, 2, 3);
  packet(2, 2, 1, 4);
  packet(2, 2, 1, 5);  // the same index again: not complete
  packet(3, 0, 70, 6);  // no count: never complete
  packet(4, 64, 0, 7);
  const VideoRecvStat& s = c.ob().videoRecv().at(5);
  EXPECT_EQ(s.getCompleteCount(), 1u);
  EXPECT_TRUE(s.frames.at(1).complete);
  EXPECT_FALSE(s.frames.at(2).complete);
  EXPECT_FALSE(s.frames.at(3).complete);
}

TEST(NetObserverTest, FrameTableIsBounded) {
  NetObCall c;
  for (uint32_t frame = 0; frame < 10000; ++frame) {
    video_packet_t p;
    p.uid = 5;
    p.frame = frame;
    p.descriptor[2] = 2;  // never complete: each frame stays
    c.ob().onFilterVideoPacket(p);
  }
  EXPECT_EQ(c.ob().videoRecv().at(5).frames.size(), VideoRecvStat::kMaxFrames);
}

TEST(NetObserverTest, SerialOrderAcrossTheWrap) {
  EXPECT_EQ(serialDiff16(5, 65530), 11u);
  EXPECT_EQ(serialMax16(65530, 5), 5u);
  EXPECT_EQ(serialMax16(5, 65530), 5u);
  EXPECT_EQ(serialDiff24(2, 0xFFFFFE), 4u);
  EXPECT_EQ(serialMax24(0xFFFFFE, 2), 2u);
  NetObCall c;
  c.linkUp();
  for (uint32_t seq : {65530u, 65533u, 2u, 5u}) {
    video_packet_t p;
    p.uid = 5;
    p.sequence = seq;
    p.frame = (0xFFFFFAu + serialDiff16(seq, 65530)) & 0xFFFFFFu;  // 65530 is 0xFFFFFA
    p.descriptor[2] = 1;
    c.ob().onFilterVideoPacket(p);
    video_packet_t out;
    out.sequence = seq;
    out.frame = p.frame;
    c.ob().onFilterVideoPacket(out);
  }
  c.sim.advance(2000);
  ASSERT_FALSE(c.factory.recorder->videoStats.empty());
  const std::string& b = c.factory.recorder->videoStats.back();
  p_lastmile_video_stat st;
  commons::unpacker up(b.data(), b.size());
  up.set_position(2);
  st.unmarshall(up);
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(st.send.sendPk, 11u);
  ASSERT_EQ(st.recv.size(), 1u);
  EXPECT_EQ(st.recv[0].ex.packets, 11u);
  EXPECT_EQ(st.recv[0].ex.frames, 11u);  // frame values wrap at 24 bits
}

TEST(NetObserverTest, StatusCycleEmptiesTheTablesButKeepsUsers) {
  NetObCall c;
  c.linkUp();
  video_packet_t p;
  p.uid = 5;
  p.descriptor[2] = 2;
  c.ob().onFilterVideoPacket(p);
  c.sim.advance(2000);
  ASSERT_EQ(c.ob().videoRecv().count(5), 1u);
  EXPECT_EQ(c.ob().videoRecv().at(5).bytes, 0u);
  EXPECT_EQ(c.ob().videoRecv().at(5).frames.size(), 1u);  // incomplete, kept
  c.sim.advance(12000);
  EXPECT_EQ(c.ob().videoRecv().at(5).frames.size(), 0u);
  // A user without packets in the interval is still listed with zeros.
  const std::string& b = c.factory.recorder->videoStats.back();
  EXPECT_EQ(b.size(), 120u);
}

TEST(NetObserverTest, DualLinkOpensOnAPoorOnlyLinkAndClosesOnGoodBothWays) {
  NetObCall c;
  c.linkUp();
  for (int i = 0; i < 3; ++i) c.sample(1, 45, 0);
  EXPECT_TRUE(c.factory.links.maxCounts.empty());
  c.sample(1, 45, 0);
  ASSERT_EQ(c.factory.links.maxCounts, std::vector<int>{2});
  EXPECT_TRUE(c.ob().isDualAudioLink());
  // Both links at 25: neither close nor reopen.
  for (int i = 0; i < 10; ++i) {
    c.sample(1, 25, 25);
    c.sample(2, 25, 25);
  }
  EXPECT_TRUE(c.factory.links.shutdowns.empty());
  EXPECT_EQ(c.factory.links.maxCounts.size(), 1u);
  // Downlink-only good is not enough: the uplink must be good too.
  for (int i = 0; i < 8; ++i) c.sample(2, 45, 10);
  EXPECT_TRUE(c.factory.links.shutdowns.empty());
  for (int i = 0; i < 6; ++i) c.sample(2, 10, 10);
  EXPECT_TRUE(c.factory.links.shutdowns.empty());
  c.sample(2, 10, 10);
  ASSERT_EQ(c.factory.links.shutdowns, std::vector<int>{1});
  EXPECT_FALSE(c.ob().isDualAudioLink());
  EXPECT_EQ(c.ob().links().size(), 1u);
}

TEST(NetObserverTest, DualLinkCloseSurvivesReentryAndOfflineLinksDoNotCount) {
  NetObCall c(0, 1, R"({"badDUalLink":0})");
  c.linkUp();
  for (int i = 0; i < 4; ++i) c.sample(1, 0, 0);
  ASSERT_EQ(c.factory.links.maxCounts.size(), 1u);  // opens on the fourth sample
  for (int i = 0; i < 7; ++i) {
    c.sample(3, 0, 0);
    c.sample(2, 0, 0);
  }
  // Closing from link 2 shuts down 1 and 3; the link's report of the
  // shutdown comes back into the observer while it walks.
  c.factory.recordingVos->onShutdown = [&](int id) { c.sample(id, 0, 0); };
  c.sample(2, 0, 0);
  EXPECT_EQ(c.factory.links.shutdowns, (std::vector<int>{1, 3}));
  EXPECT_EQ(c.ob().links().size(), 1u);
  c.factory.recordingVos->onShutdown = nullptr;
  // A link silent for 20 s is not counted: the single online link opens again.
  c.sim.advance(20001);
  for (int i = 0; i < 4; ++i) c.sample(4, 0, 0);
  EXPECT_EQ(c.factory.links.maxCounts.size(), 2u);
}

TEST(NetObserverTest, VideoBlocksTheDualLinkAndProfileOneRefusesToClose) {
  NetObCall c;
  c.linkUp();
  c.call->signals().videoStat.emit(protocol::PVideoStats{});
  for (int i = 0; i < 8; ++i) c.sample(1, 60, 60);
  EXPECT_TRUE(c.factory.links.maxCounts.empty());
  NetObCall b(1, 1);
  b.linkUp();
  for (int i = 0; i < 8; ++i) b.sample(1, 60, 60);
  EXPECT_TRUE(b.factory.links.maxCounts.empty());
  b.ob().openDualAudioLink();
  for (int i = 0; i < 8; ++i) b.sample(2, 0, 0);
  EXPECT_TRUE(b.ob().isNeedCloseAudioLink(2));  // the broadcaster's close test has no profile check
}

TEST(NetObserverTest, CommunicationCloseTestRefusesInTheBroadcastingProfile) {
  NetObCall b(1, 1);
  communication::NetObserver comm(*b.call->callManager());
  comm.openDualAudioLink();
  for (int i = 0; i < 8; ++i) {
    b.sample(1, 0, 0);
    b.sample(2, 0, 0);
  }
  EXPECT_FALSE(comm.isNeedCloseAudioLink(2));
  EXPECT_TRUE(b.ob().isNeedCloseAudioLink(2));
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace tavix
