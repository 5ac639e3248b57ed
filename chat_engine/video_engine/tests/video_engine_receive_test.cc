// The receive half's rules: codec types, refusals, users' paths and their
// limits, time-outs on the tick clock, stream switches, delays and the
// wrapping estimator.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "chat_engine/video_engine/tests/receive_driver.h"
#include "chat_engine/video_engine/tests/video_engine_test_support.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/trace_lines.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

// An RTP-shaped packet of |size| bytes with payload type |pt|.
std::vector<uint8_t> Packet(int pt, size_t size = 40, uint16_t sequence = 1) {
  // The buffer is zero-filled and the header bytes are written only where they fit, so the refusal
  // test can ask for packets too short to be RTP. A size of at least 1 is required, because the
  // first byte is written unconditionally.
  std::vector<uint8_t> p(size, 0);
  // 0x80 is RTP version 2 with no padding, no extension and no CSRC entries.
  p[0] = 0x80;
  // The value fills the whole second byte, marker bit included: a caller passing 0x80 | 127 gets
  // payload type 127 with the marker set.
  if (size > 1) p[1] = static_cast<uint8_t>(pt);
  if (size > 3) {
    // The sequence number goes in network order, high byte first: 0x0102 becomes 01 02.
    p[2] = static_cast<uint8_t>(sequence >> 8);
    p[3] = static_cast<uint8_t>(sequence);
  }
  return p;
}

// The record points into the caller's vector instead of owning bytes, so that vector must outlive
// the record and must not be resized while the record is in use.
IVideoListener::PacketInfo Info(const std::vector<uint8_t>& p, int codec, uint32_t frame = 1,
                                int version = 1) {
  IVideoListener::PacketInfo info;
  info.data = p.data();
  info.length = static_cast<uint32_t>(p.size());
  info.codec = codec;
  info.frameNumber = frame;
  info.senderVersion = version;
  return info;
}

// Checks the answer and the packet's second byte after the call, since FindCodecType may rewrite
// that byte. The codec field matters as much as the payload type: in custom mode type 116 gives 0
// with codec 1 but 1 with codec 3. The engine's mode matters too: 107 gives 1 in standard mode and
// -1 in custom mode.
TEST(VideoEngineReceive, CodecTypeFromThePayloadTypeByRow) {
  struct Case {
    bool custom;
    int pt;
    int codec;
    int version;
    int want;
    int wantByte;  // the second byte afterwards
  } cases[] = {
      {true, 100, 3, 1, 0, 100},   {true, 36, 3, 1, 0, 36},     {true, 39, 3, 1, 0, 39},
      {true, 40, 4, 1, 1, 40},     {true, 43, 4, 1, 1, 43},     {true, 44, 3, 1, -1, 44},
      {false, 107, 2, 1, 1, 107},  {true, 107, 4, 1, -1, 107},  {true, 116, 1, 1, 0, 116},
      {true, 116, 3, 1, 1, 116},   {true, 127, 4, 1, 107, 107}, {true, 0x80 | 127, 4, 9, 107, 0x80 | 107},
      {true, 127, 4, 10, 107, 127}, {false, 96, 1, 1, -1, 96},
  };
  for (const Case& c : cases) {
    // The fixture's first argument asks for standard mode, hence the negation of the row's custom
    // flag.
    EngineFixture f(!c.custom);
    VideoEngine& engine = f.MakeAndInit();
    std::vector<uint8_t> p = Packet(c.pt);
    // The first argument is the writable buffer, the record describes the same bytes. A fresh
    // packet per row keeps one row's rewrite out of the next.
    const int got = engine.FindCodecType(p.data(), Info(p, c.codec, 1, c.version));
    // A want of 107 marks the rows with payload type 127, whose expected answer is 1. For sender
    // versions 1 and 9 the type becomes 107 and the marker bit is kept (0xFF turns into 0xEB); for
    // version 10 the byte stays at 127.
    EXPECT_EQ(c.want == 107 ? 1 : c.want, got) << c.pt << " v" << c.version;
    EXPECT_EQ(c.wantByte, p[1]) << c.pt << " v" << c.version;
  }
}

// Two kinds of refusal: packets of 1 and 11 bytes, both below the 12 bytes of a fixed RTP header,
// and full-size packets whose codec belongs to the other mode. Both answer -1 and leave no user
// behind.
TEST(VideoEngineReceive, RefusedPacketsChangeNothing) {
  TavixRTC::test::TraceLines traces;
  struct Case {
    bool custom;
    size_t size;
    int codec;
    const char* trace;  // null: no trace looked for
  } cases[] = {
      {true, 1, 3, nullptr},   {false, 11, 1, nullptr},
      {false, 40, 3, "but engine configured for standard codec"},
      {true, 40, 2, "but engine configured for evp codec"},
  };
  for (const Case& c : cases) {
    EngineFixture f(!c.custom);
    VideoEngine& engine = f.MakeAndInit();
    std::vector<uint8_t> p = Packet(100, c.size);
    // The codec number has to fit the mode: 3 is refused by a standard engine and 2 by a custom
    // one, whatever the payload type says.
    EXPECT_EQ(-1, engine.receiveNetPacket(7, Info(p, c.codec))) << c.size;
    if (c.trace != nullptr) {
      EXPECT_TRUE(traces.Saw(c.trace));
    } else {
      // Too short: not even counted.
      EXPECT_EQ(0, engine.remoteReceiveStat(7).packets);
    }
    // With false as second argument Lock creates nothing and gives null for an unknown uid, so
    // this shows that the refusal came before any user record was made.
    EXPECT_EQ(nullptr, f.users.Lock(7, false));
  }
  // The caller's bytes are never rewritten.
  EngineFixture f;
  // Type 127 from sender version 1 is a case where FindCodecType rewrites the byte to 107, so an
  // engine that worked on the caller's buffer instead of its own copy would show here.
  VideoEngine& engine = f.MakeAndInit();
  std::vector<uint8_t> p = Packet(127);
  engine.receiveNetPacket(7, Info(p, 4, 1, 1));
  EXPECT_EQ(127, p[1]);
}

// A frame number of 0xFFFFFFFF means that the packet carries none. Counted as a number it would
// become the maximum at once, and as the first value it would also spoil the minimum. The packets
// still count in full: 6 packets of 40 bytes make 240.
TEST(VideoEngineReceive, AbsentFrameNumbersStayOutOfTheSpan) {
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  // An absent number stands first, between and last, and 50 comes before 40, so the minimum has to
  // move down after it was first set.
  const uint32_t frames[] = {0xFFFFFFFF, 50, 0xFFFFFFFF, 40, 60, 0xFFFFFFFF};
  uint16_t sequence = 1;
  for (uint32_t frame : frames) {
    std::vector<uint8_t> p = Packet(100, 40, sequence++);
    engine.receiveNetPacket(9, Info(p, 3, frame));
  }
  VideoEngine::RemoteReceiveStat stat = engine.remoteReceiveStat(9);
  EXPECT_EQ(6, stat.packets);
  EXPECT_EQ(240, stat.bytes);
  EXPECT_EQ(40u, stat.minFrameNumber);
  EXPECT_EQ(60u, stat.maxFrameNumber);
}

// Paths are given in order of arrival, so uids 1 to 128 get one and 129 and 130 do not. The
// refused users still have a record, which is why Lock must find all 130.
TEST(VideoEngineReceive, FirstPacketBuildsThePathAndAtMost128UsersGetOne) {
  TavixRTC::test::TraceLines traces;
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  std::vector<uint8_t> p = Packet(100);
  for (unsigned uid = 1; uid <= 130; ++uid) engine.receiveNetPacket(uid, Info(p, 3));
  // The refused users' further packets warn no more.
  engine.receiveNetPacket(129, Info(p, 3));
  engine.receiveNetPacket(130, Info(p, 3));
  int withPath = 0;
  for (unsigned uid = 1; uid <= 130; ++uid) {
    // The pointer is used only between Lock and Unlock. Each successful Lock needs its Unlock
    // before the next call that takes the table.
    VideoUser* user = f.users.Lock(uid, false);
    ASSERT_NE(nullptr, user) << uid;
    if (user->codingModule) ++withPath;
    EXPECT_EQ(uid <= 128, user->hasDecoder) << uid;
    f.users.Unlock();
  }
  EXPECT_EQ(128, withPath);
  // Four packets came from refused users, two from each, and the warning is counted per user.
  EXPECT_EQ(2, traces.Count("no receive path for uid"));
}

TEST(VideoEngineReceive, UidsOfAll32BitsGetAPath) {
  // The coding modules take the uid as their id and shift it into their
  // trace ids: the undefined behaviour checker sees any uid past 2^15.
  for (unsigned uid : {32768u, 424242u, 0xFFFFFFF0u}) {
    EngineFixture f;
    VideoEngine& engine = f.MakeAndInit();
    std::vector<uint8_t> p = Packet(100);
    engine.receiveNetPacket(uid, Info(p, 3));
    VideoUser* user = f.users.Lock(uid, false);
    ASSERT_NE(nullptr, user) << uid;
    EXPECT_TRUE(user->codingModule != nullptr) << uid;
    f.users.Unlock();
  }
}

// Follows one user in standard mode from the first packet, through a decoder reset, to the stop.
// After the stop the record is still there but marked removed, and its module and thread are gone.
TEST(VideoEngineReceive, StandardModeUserGetsAThreadAndAnUnpacker) {
  EngineFixture f(true);
  VideoEngine& engine = f.MakeAndInit();
  std::vector<uint8_t> p = Packet(100);
  engine.receiveNetPacket(5, Info(p, 1));
  VideoUser* user = f.users.Lock(5, false);
  ASSERT_NE(nullptr, user);
  EXPECT_TRUE(user->codingModule != nullptr);
  EXPECT_TRUE(user->decodingThread != nullptr);
  EXPECT_TRUE(user->unpacker != nullptr);
  f.users.Unlock();
  // A reset of an H.264 user's decoder keeps one module in the record.
  EXPECT_EQ(-1, engine.resetDecoderOrNot(5, -4));
  // An accepted reset hands back the value it was given, here 3, while the negative value before
  // it is answered with -1. The user is locked again afterwards because the reset may have
  // replaced the module.
  EXPECT_EQ(3, engine.resetDecoderOrNot(5, 3));
  user = f.users.Lock(5, false);
  ASSERT_NE(nullptr, user);
  EXPECT_TRUE(user->codingModule != nullptr);
  f.users.Unlock();
  // The record was unlocked before this call, since the engine has to reach the same user to tear
  // its path down.
  EXPECT_EQ(0, engine.stopRemoteVideo(5));
  user = f.users.Lock(5, false);
  ASSERT_NE(nullptr, user);
  EXPECT_TRUE(user->removed);
  EXPECT_TRUE(user->codingModule == nullptr);
  EXPECT_TRUE(user->decodingThread == nullptr);
  f.users.Unlock();
}

// Keeps the interruption and stream-switch callbacks in order of arrival, so a test can compare
// whole lists and notice a repeated or surplus call.
class InterruptListener : public DummyVideoListener {
 public:
  void onRemoteVideoInterrupted(unsigned uid, int elapsedMs) override {
    interruptions.push_back({uid, elapsedMs});
  }
  void switchVideoStream(unsigned uid, VideoStreamType type) override {
    switches.push_back({uid, static_cast<int>(type)});
  }
  // Pairs of uid and milliseconds without video.
  std::vector<std::pair<unsigned, int>> interruptions;
  // Pairs of uid and stream type, the type as an int: 1 is the low stream and 0 the high one.
  std::vector<std::pair<unsigned, int>> switches;
};

// Separates two kinds of silence. A user that sends nothing at all is removed; a user whose RTCP
// still arrives stays online and is reported as interrupted instead. Simulated time makes the
// limits exact and spares the test the waiting.
TEST(VideoEngineReceive, CustomModeTimesOutSilentUsersOnTheTickClock) {
  InterruptListener listener;  // outlives the engine's threads
  // The simulated clock starts from microseconds, so this is 1,000,000 ms; starting far from zero
  // keeps a real time apart from an unset one.
  TavixRTC::SimulatedClock clock(1000000000);
  EngineFixture f;
  // The clock goes into the fixture before MakeAndInit, which builds the engine around it.
  f.clock = &clock;
  VideoEngine& engine = f.MakeAndInit();
  engine.setListener(&listener);
  std::vector<uint8_t> p = Packet(100);
  engine.receiveNetPacket(11, Info(p, 3));  // silent from now on
  engine.receiveNetPacket(12, Info(p, 3));  // only back-channel packets later
  // A first tick at time zero gives the later ticks something to measure from.
  engine.checkUserOffline();
  // A sender report header in RTCP: version 2, type 200, length field 1, meaning two 32-bit words
  // or 8 bytes, then the sender's id 12.
  uint8_t rtcp[8] = {0x80, 200, 0, 1, 0, 0, 0, 12};
  // The ticks fall at 2000 ms and 4001 ms. User 12's RTCP arrives before each tick, otherwise it
  // would look as silent as user 11.
  for (int ms : {2000, 2001}) {
    clock.AdvanceTimeMilliseconds(ms);
    engine.receiveRtcpPacket(12, rtcp, sizeof(rtcp), false);
    engine.checkUserOffline();
  }
  // 4001 ms after its last packet user 11 is gone; 12's video is 4001 ms away.
  VideoUser* user = f.users.Lock(11, false);
  ASSERT_NE(nullptr, user);
  EXPECT_TRUE(user->removed);
  EXPECT_TRUE(user->codingModule == nullptr);
  f.users.Unlock();
  user = f.users.Lock(12, false);
  ASSERT_NE(nullptr, user);
  EXPECT_FALSE(user->removed);
  EXPECT_TRUE(user->codingModule != nullptr);
  f.users.Unlock();
  clock.AdvanceTimeMilliseconds(1000);
  engine.receiveRtcpPacket(12, rtcp, sizeof(rtcp), false);
  engine.checkUserOffline();
  // Nothing was reported at 2000 ms. From 4001 ms on each tick reports again with the grown gap,
  // and user 11 is absent because it was removed, not interrupted.
  EXPECT_EQ((std::vector<std::pair<unsigned, int>>{{12, 4001}, {12, 5001}}), listener.interruptions);
  // The time between the last two ticks: 5001 - 4001.
  EXPECT_EQ(1000, engine.statElapsedMs());
  // A removed user that sends again gets a fresh path.
  engine.receiveNetPacket(11, Info(p, 3));
  user = f.users.Lock(11, false);
  ASSERT_NE(nullptr, user);
  EXPECT_FALSE(user->removed);
  EXPECT_TRUE(user->codingModule != nullptr);
  f.users.Unlock();
}

// The counterpart of the custom-mode test: 10 seconds of complete silence, far beyond the 4001 ms
// that removed a user there, cause neither a removal nor an interruption report in standard mode.
TEST(VideoEngineReceive, StandardModeRemovesNobodyOnTheTick) {
  InterruptListener listener;  // outlives the engine's threads
  TavixRTC::SimulatedClock clock(1000000000);
  EngineFixture f(true);
  f.clock = &clock;
  VideoEngine& engine = f.MakeAndInit();
  engine.setListener(&listener);
  std::vector<uint8_t> p = Packet(100);
  engine.receiveNetPacket(11, Info(p, 1));
  engine.checkUserOffline();
  clock.AdvanceTimeMilliseconds(10000);
  engine.checkUserOffline();
  VideoUser* user = f.users.Lock(11, false);
  ASSERT_NE(nullptr, user);
  EXPECT_FALSE(user->removed);
  f.users.Unlock();
  EXPECT_TRUE(listener.interruptions.empty());
}

// A switch reaches the listener when the wanted stream differs from the one being received or from
// the one last asked for. Four accepted calls therefore give three callbacks.
TEST(VideoEngineReceive, StreamSwitchesAndDelays) {
  InterruptListener listener;  // outlives the engine's threads
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  engine.setListener(&listener);
  std::vector<uint8_t> p = Packet(100);
  engine.receiveNetPacket(21, Info(p, 3));
  // Streams are 0 and 1 only; 2 is refused and must not show up in the listener's list.
  EXPECT_EQ(-22, engine.SetUserStream(21, 2));
  EXPECT_EQ(0, engine.SetUserStream(21, 1));
  // Still receiving the high stream: asked again.
  EXPECT_EQ(0, engine.SetUserStream(21, 1));
  EXPECT_EQ(0, engine.SetUserStream(21, 0));
  // Receiving and asked for the high stream already: nothing new.
  EXPECT_EQ(0, engine.SetUserStream(21, 0));
  EXPECT_EQ((std::vector<std::pair<unsigned, int>>{{21, 1}, {21, 1}, {21, 0}}), listener.switches);
  // The accepted delays run from 200 to 10000 ms with both ends included, so the values just
  // outside are tried here and the ends themselves below.
  for (int ms : {199, 10001, -5}) EXPECT_EQ(-1, engine.setDefaultLiveVideoDelay(ms)) << ms;
  for (int ms : {200, 10000}) {
    EXPECT_EQ(0, engine.setDefaultLiveVideoDelay(ms)) << ms;
    EXPECT_EQ(ms, engine.getDefaultLiveVideoDelay());
  }
  // User 99 has sent nothing and is unknown; user 21 exists since its first packet.
  EXPECT_EQ(-1, engine.requestEncodeStreamByUser(99, IVideoListener::VIDEO_STREAM_LOW));
  EXPECT_EQ(0, engine.requestEncodeStreamByUser(21, IVideoListener::VIDEO_STREAM_LOW));
  EXPECT_FALSE(engine.singleStream());
}

// The estimator needs an observer to report to, but the test looks only at which estimator is in
// use, so the reports are dropped.
class NullObserver : public TavixRTC::RemoteBitrateObserver {
 public:
  void OnReceiveBitrateChanged(const std::vector<unsigned int>&, unsigned int) override {}
};

// One packet with an absolute send time switches over at once, while going back takes 30 packets
// in a row without it. The slow way back keeps a few odd packets from flipping the estimator.
TEST(VideoEngineReceive, EstimatorSwitchesBackAfter30PacketsWithoutAbsoluteSendTime) {
  TavixRTC::SimulatedClock clock(1000000);
  NullObserver observer;
  WrappingBitrateEstimator estimator(&observer, &clock, TavixRTC::kAimdControl, 100000);
  TavixRTC::RTPHeader with;
  with.extension.hasAbsoluteSendTime = true;
  TavixRTC::RTPHeader without;
  EXPECT_FALSE(estimator.usingAbsoluteSendTime());
  estimator.IncomingPacket(1, 1000, with);
  EXPECT_TRUE(estimator.usingAbsoluteSendTime());
  // 29 packets, one short of the limit, arriving at 2 to 30 ms.
  for (int i = 0; i < 29; ++i) estimator.IncomingPacket(2 + i, 1000, without);
  EXPECT_TRUE(estimator.usingAbsoluteSendTime());
  estimator.IncomingPacket(40, 1000, with);  // the count starts again
  // Another 29. Together with the earlier ones that makes 58 without the extension, so a count
  // that was not reset by the packet at 40 ms would have switched during this loop.
  for (int i = 0; i < 29; ++i) estimator.IncomingPacket(41 + i, 1000, without);
  EXPECT_TRUE(estimator.usingAbsoluteSendTime());
  // The 30th in a row tips it.
  estimator.IncomingPacket(80, 1000, without);
  EXPECT_FALSE(estimator.usingAbsoluteSendTime());
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix

namespace tavix {
namespace media {
namespace testing {
namespace {

// Seeded random packets of every codec, payload type and size up to 1500
// bytes, and random RTCP, through the fuzz target's driver.
TEST(VideoEngineReceiveFuzz, SeededRandomPacketsInBothModes) {
  // A fixed seed, so that a failing run can be repeated.
  std::mt19937 rng(20261227);
  for (int input = 0; input < 24; ++input) {
    // The leading byte is the driver's setting for the whole input; over 24 inputs each value from
    // 0 to 3 comes six times.
    std::vector<uint8_t> bytes(1, static_cast<uint8_t>(input % 4));
    for (int r = 0; r < 30; ++r) {
      IVideoListener::PacketInfo info;
      // Codecs run from 0 to 5, beyond the 1 to 4 used in the tests above, so refusals are
      // exercised as well.
      info.codec = static_cast<int>(rng() % 6);
      info.streamType = static_cast<int>(rng() % 2);
      info.frameKind = static_cast<int>(rng() % 3);
      info.senderVersion = static_cast<int>(rng() % 12);
      // About one packet in four carries the absent frame number.
      info.frameNumber = rng() % 4 == 0 ? 0xFFFFFFFF : rng() % 100;
      // Sizes from 0 to 1500, so empty and cut-off packets occur too.
      std::vector<uint8_t> packet(rng() % 1501);
      for (auto& b : packet) b = static_cast<uint8_t>(rng());
      if (packet.size() > 1) {
        // Valid RTP version and a payload type the engine knows, most of the time.
        static const uint8_t kTypes[] = {100, 36, 41, 107, 116, 117, 127, 96};
        // Sets the version bits to 2 and leaves the other six bits random, so padding, extensions
        // and CSRC counts still vary.
        packet[0] = static_cast<uint8_t>(0x80 | (packet[0] & 0x3F));
        // Three times out of four the type is taken from the table, with the random marker bit
        // kept; the rest stay fully random.
        if (rng() % 4 != 0) packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | kTypes[rng() % 8]);
      }
      // Uids stay within 1 to 8, so that many packets meet the state left by earlier ones of the
      // same user.
      AppendRecord(&bytes, rng() % 5 == 0, 1 + rng() % 8, info, packet.data(), packet.size());
    }
    DriveReceive(bytes.data(), bytes.size());
  }
  // Getting here is the result: the test looks for crashes and sanitizer reports, not for values.
  EXPECT_TRUE(true);
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix
