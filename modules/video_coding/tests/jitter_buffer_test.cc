// The jitter buffer: old packets, continuity by codec, the NACK list and its
// limits, incomplete frames, rates and size limits.
#include <gtest/gtest.h>

#include <vector>

#include "modules/video_coding/jitter_buffer.h"
#include "modules/video_coding/tests/receive_packets.h"
#include "modules/video_coding/tests/simulated_events.h"

namespace TavixRTC {
namespace {

using test::MakePacket;
using test::OwnedPacket;
using test::PacketSpec;

class JitterBufferTest : public ::testing::Test {
 protected:
  JitterBufferTest() : clock_(1000000), events_(&clock_), jb_(&clock_, &events_, 1, 1, true) {
    jb_.Start();
  }

  PacketSpec Spec(uint16_t seq, uint32_t ts, bool first, bool marker,
                  FrameType type = kVideoFrameDelta, bool h264 = false) {
    PacketSpec spec;
    spec.seq = seq;
    spec.timestamp = ts;
    spec.first = first;
    spec.marker = marker;
    spec.type = type;
    if (h264) {
      spec.codec = kRtpVideoH264;
      spec.payload_type = 107;
    }
    return spec;
  }

  VCMFrameBufferEnum Insert(const PacketSpec& spec, size_t size = 100,
                            bool* retransmitted = nullptr) {
    OwnedPacket p = MakePacket(spec, size);
    bool dummy = false;
    return jb_.InsertPacket(p.packet, retransmitted ? retransmitted : &dummy);
  }

  // A one-packet frame, decoded at once.
  void DecodeFrame(uint16_t seq, uint32_t ts, FrameType type) {
    ASSERT_EQ(kCompleteSession, Insert(Spec(seq, ts, true, true, type)));
    uint32_t next = 0;
    ASSERT_TRUE(jb_.NextCompleteTimestamp(0, &next));
    ASSERT_EQ(ts, next);
    VCMEncodedFrame* frame = jb_.ExtractAndSetDecode(ts);
    ASSERT_NE(nullptr, frame);
    jb_.ReleaseFrame(frame);
  }

  SimulatedClock clock_;
  test::SimulatedEventFactory events_;
  VCMJitterBuffer jb_;
};

TEST_F(JitterBufferTest, MoreThanThreeHundredOldPacketsInARowFlush) {
  DecodeFrame(0, 3000, kVideoFrameKey);
  // Old packets without payload are not counted.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(kOldPacket, Insert(Spec(1, 3000, false, false), 0));
  for (int i = 1; i <= 300; ++i) {
    ASSERT_EQ(kOldPacket, Insert(Spec(static_cast<uint16_t>(i), 3000, false, false))) << i;
  }
  EXPECT_EQ(kFlushIndicator, Insert(Spec(301, 3000, false, false)));
  EXPECT_EQ(300, jb_.num_discarded_packets() - 1);
}

TEST_F(JitterBufferTest, NonContinuousCompleteFrameIsListedByCodec) {
  // With nothing decoded, a delta frame does not continue the stream: H.264
  // goes to the decodable frames all the same, VP8 waits.
  struct Case {
    bool h264;
    bool listed_decodable;
  } cases[] = {{true, true}, {false, false}};
  for (const Case& c : cases) {
    jb_.Flush();
    ASSERT_EQ(kCompleteSession, Insert(Spec(10, 9000, true, true, kVideoFrameDelta, c.h264)));
    uint32_t ts = 0;
    EXPECT_EQ(c.listed_decodable, jb_.NextCompleteTimestamp(0, &ts)) << c.h264;
  }
}

TEST_F(JitterBufferTest, GapsBecomeMissingAndLateArrivalsAreRetransmissions) {
  jb_.SetNackMode(kNack, -1, -1);
  jb_.SetNackSettings(250, 450, 0);
  Insert(Spec(5, 3000, true, false, kVideoFrameKey));
  Insert(Spec(10, 3000, false, true, kVideoFrameKey));
  std::vector<uint16_t> list;
  bool key = false;
  ASSERT_TRUE(jb_.GetNackList(&list, &key));
  EXPECT_EQ((std::vector<uint16_t>{6, 7, 8, 9}), list);
  EXPECT_FALSE(key);
  bool retransmitted = false;
  Insert(Spec(7, 3000, false, false, kVideoFrameKey), 100, &retransmitted);
  ASSERT_TRUE(jb_.GetNackList(&list, &key));
  EXPECT_EQ((std::vector<uint16_t>{6, 8, 9}), list);
  Insert(Spec(6, 3000, false, false, kVideoFrameKey));
  Insert(Spec(8, 3000, false, false, kVideoFrameKey));
  EXPECT_EQ(kCompleteSession, Insert(Spec(9, 3000, false, false, kVideoFrameKey), 100,
                                     &retransmitted));
  EXPECT_TRUE(retransmitted);
  ASSERT_TRUE(jb_.GetNackList(&list, &key));
  EXPECT_TRUE(list.empty());
}

// A late packet is a retransmission only when it was asked for: one that
// fills its gap before any NACK list went out was reordered by the network,
// and the frame still feeds the timing and the jitter estimate.
TEST_F(JitterBufferTest, LatePacketIsARetransmissionOnlyOnceAskedFor) {
  struct Case {
    bool asked;
    bool retransmitted;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    jb_.Flush();
    jb_.SetNackMode(kNack, -1, -1);
    jb_.SetNackSettings(250, 450, 0);
    Insert(Spec(20, 6000, true, false, kVideoFrameKey));
    Insert(Spec(22, 6000, false, true, kVideoFrameKey));
    std::vector<uint16_t> list;
    bool key = false;
    if (c.asked) {
      ASSERT_TRUE(jb_.GetNackList(&list, &key));
      EXPECT_EQ((std::vector<uint16_t>{21}), list);
    }
    bool retransmitted = !c.retransmitted;
    EXPECT_EQ(kCompleteSession,
              Insert(Spec(21, 6000, false, false, kVideoFrameKey), 100, &retransmitted));
    EXPECT_EQ(c.retransmitted, retransmitted) << c.asked;
    ASSERT_TRUE(jb_.GetNackList(&list, &key));
    EXPECT_TRUE(list.empty()) << c.asked;
  }
}

// At the start of a stream the oldest frame is recycled unless it is a key
// frame; a frame whose first packet is still on its way does not know its
// type yet and stays (a key frame overtaken by its own later packets).
TEST_F(JitterBufferTest, FirstFrameWithoutItsFirstPacketIsNotRecycled) {
  struct Case {
    bool first_packet;  // the first frame's first packet came first
    FrameType type;
    bool kept;
  } cases[] = {{false, kVideoFrameKey, true},
               {true, kVideoFrameDelta, false},
               {true, kVideoFrameKey, true}};
  for (const Case& c : cases) {
    jb_.Flush();
    jb_.SetNackMode(kNack, -1, -1);
    jb_.SetNackSettings(250, 450, 0);
    Insert(Spec(c.first_packet ? 30 : 31, 9000, c.first_packet, false, c.type));
    std::vector<uint16_t> list;
    bool key = false;
    jb_.GetNackList(&list, &key);
    EXPECT_EQ(!c.kept, key) << c.first_packet << " " << c.type;
    const VCMFrameBufferEnum last = Insert(Spec(32, 9000, false, true, c.type));
    if (c.kept) {
      EXPECT_NE(kCompleteSession, last);
      EXPECT_EQ(kCompleteSession,
                Insert(Spec(c.first_packet ? 31 : 30, 9000, !c.first_packet, false, c.type)));
      uint32_t ts = 0;
      EXPECT_TRUE(jb_.NextCompleteTimestamp(0, &ts)) << c.first_packet;
      EXPECT_EQ(9000u, ts);
    }
  }
}

// The stream's first frame lost its first packets: nothing before the first
// packet received is known to be missing, yet the frame itself says that its
// start is still to come. The packet before its lowest one is asked for, one
// at a time back to its start, and the frame then completes. An H.264 packet
// that starts a NAL unit is not the frame's start.
TEST_F(JitterBufferTest, FirstFrameMissingItsStartAsksForItPacketByPacket) {
  struct Case {
    FrameType type;
    bool h264;
  } cases[] = {{kVideoFrameKey, false}, {kVideoFrameDelta, false}, {kVideoFrameKey, true}};
  for (const Case& c : cases) {
    jb_.Flush();
    jb_.SetNackMode(kNack, -1, -1);
    jb_.SetNackSettings(250, 450, 0);
    // Packets 40 (first) to 43 (marker); 42 and 43 come first.
    Insert(Spec(42, 3000, false, false, c.type, c.h264));
    Insert(Spec(43, 3000, false, true, c.type, c.h264));
    std::vector<uint16_t> list;
    bool key = false;
    ASSERT_TRUE(jb_.GetNackList(&list, &key));
    EXPECT_EQ((std::vector<uint16_t>{41}), list) << c.type << c.h264;
    EXPECT_FALSE(key) << c.type << c.h264;
    PacketSpec nal_start = Spec(41, 3000, c.h264, false, c.type, c.h264);
    nal_start.first_in_frame = false;
    Insert(nal_start);
    ASSERT_TRUE(jb_.GetNackList(&list, &key));
    EXPECT_EQ((std::vector<uint16_t>{40}), list) << c.type << c.h264;
    bool retransmitted = false;
    EXPECT_EQ(kCompleteSession,
              Insert(Spec(40, 3000, true, false, c.type, c.h264), 100, &retransmitted))
        << c.type << c.h264;
    EXPECT_TRUE(retransmitted) << c.type << c.h264;
    jb_.GetNackList(&list, &key);
    EXPECT_TRUE(list.empty()) << c.type << c.h264;
    // Only the key frame starts the stream; the delta frame, its type now
    // known, was recycled with a key frame asked for.
    EXPECT_EQ(c.type == kVideoFrameDelta, key) << c.type << c.h264;
    uint32_t ts = 0;
    EXPECT_EQ(c.type == kVideoFrameKey, jb_.NextCompleteTimestamp(0, &ts)) << c.type << c.h264;
  }
}

// The second frame's first packet overtook the key frame: alone in the
// buffer, that delta frame is recycled and a key frame asked for. When the
// key frame then comes, the packets recycled with the delta frame are asked
// for again, and both frames decode in turn.
TEST_F(JitterBufferTest, DeltaFrameThatOvertookTheKeyFrameIsAskedForAgain) {
  jb_.SetNackMode(kNack, -1, -1);
  jb_.SetNackSettings(250, 450, 0);
  Insert(Spec(52, 6000, true, false));
  std::vector<uint16_t> list;
  bool key = false;
  jb_.GetNackList(&list, &key);
  EXPECT_TRUE(key);
  EXPECT_EQ(1u, jb_.DropCount());
  Insert(Spec(51, 3000, false, true, kVideoFrameKey));
  EXPECT_EQ(kCompleteSession, Insert(Spec(50, 3000, true, false, kVideoFrameKey)));
  Insert(Spec(53, 6000, false, true));
  ASSERT_TRUE(jb_.GetNackList(&list, &key));
  EXPECT_EQ((std::vector<uint16_t>{52}), list);
  EXPECT_FALSE(key);
  EXPECT_EQ(kCompleteSession, Insert(Spec(52, 6000, true, false)));
  for (const uint32_t expected : {3000u, 6000u}) {
    uint32_t ts = 0;
    ASSERT_TRUE(jb_.NextCompleteTimestamp(0, &ts)) << expected;
    EXPECT_EQ(expected, ts);
    VCMEncodedFrame* frame = jb_.ExtractAndSetDecode(ts);
    ASSERT_NE(nullptr, frame);
    jb_.ReleaseFrame(frame);
  }
}

// A stream joined mid-way recycles delta frame after delta frame until a key
// frame comes; their packets are given back to the NACK list once only, not
// again at every recycling.
TEST_F(JitterBufferTest, RecycledStartIsAskedForAgainOnceOnly) {
  jb_.SetNackMode(kNack, -1, -1);
  jb_.SetNackSettings(250, 450, 0);
  std::vector<uint16_t> list;
  bool key = false;
  Insert(Spec(100, 3000, true, true));
  jb_.GetNackList(&list, &key);
  EXPECT_TRUE(key);
  Insert(Spec(101, 6000, true, true));
  EXPECT_EQ(1u, jb_.NumberOfMissing());
  jb_.GetNackList(&list, &key);
  EXPECT_TRUE(key);
  Insert(Spec(102, 9000, true, true));
  EXPECT_EQ(0u, jb_.NumberOfMissing());
  // A flush starts the stream again.
  jb_.Flush();
  Insert(Spec(200, 12000, true, true));
  jb_.GetNackList(&list, &key);
  Insert(Spec(201, 15000, true, true));
  EXPECT_EQ(1u, jb_.NumberOfMissing());
}

TEST_F(JitterBufferTest, KeyFrameWaitingForARetransmissionIsNotRecycled) {
  // An H.264 delta frame joins the decodable frames before the older key
  // frame is complete; the key frame is still the next one.
  jb_.SetNackMode(kNack, -1, -1);
  jb_.SetNackSettings(250, 450, 0);
  Insert(Spec(0, 3000, true, false, kVideoFrameKey, true));
  Insert(Spec(2, 3000, false, true, kVideoFrameKey, true));
  EXPECT_EQ(kCompleteSession, Insert(Spec(3, 6000, true, true, kVideoFrameDelta, true)));
  std::vector<uint16_t> list;
  bool key = true;
  ASSERT_TRUE(jb_.GetNackList(&list, &key));
  EXPECT_EQ((std::vector<uint16_t>{1}), list);
  EXPECT_FALSE(key);
  EXPECT_EQ(0u, jb_.DropCount());
  EXPECT_EQ(kCompleteSession, Insert(Spec(1, 3000, false, false, kVideoFrameKey, true)));
  uint32_t ts = 0;
  ASSERT_TRUE(jb_.NextCompleteTimestamp(0, &ts));
  EXPECT_EQ(3000u, ts);
}

TEST_F(JitterBufferTest, TooLargeNackListRecyclesUntilAKeyFrame) {
  jb_.SetNackMode(kNack, -1, -1);
  jb_.SetNackSettings(250, 1000, 0);
  Insert(Spec(0, 3000, true, true, kVideoFrameKey));
  // 250 missing entries are kept; the 251st recycles both frames, finds no
  // key frame and asks for one.
  EXPECT_EQ(kCompleteSession, Insert(Spec(251, 6000, true, true, kVideoFrameDelta)));
  EXPECT_EQ(250u, jb_.NumberOfMissing());
  EXPECT_EQ(kFlushIndicator, Insert(Spec(253, 9000, true, true, kVideoFrameDelta)));
  EXPECT_EQ(0u, jb_.NumberOfMissing());
  EXPECT_GE(jb_.DropCount(), 2u);
}

TEST_F(JitterBufferTest, HugeSequenceJumpIsBoundedBeforeInsertion) {
  jb_.SetNackMode(kNack, -1, -1);
  jb_.SetNackSettings(250, 40000, 0);
  Insert(Spec(0, 3000, true, true, kVideoFrameKey));
  EXPECT_EQ(kFlushIndicator, Insert(Spec(32767, 6000, true, true, kVideoFrameDelta)));
  EXPECT_EQ(0u, jb_.NumberOfMissing());
  // The frame taken for the refused packet went back to the pool.
  EXPECT_EQ(VCMJitterBuffer::kStartNumberOfFrames, jb_.NumberOfFrameBuffers());
}

TEST_F(JitterBufferTest, NackOnWithoutRoomForAListKeepsNone) {
  jb_.SetNackMode(kNack, -1, -1);
  jb_.SetNackSettings(0, 450, 0);
  Insert(Spec(0, 3000, true, true, kVideoFrameKey));
  for (uint16_t seq = 2; seq < 40; seq += 2) {
    EXPECT_EQ(kCompleteSession, Insert(Spec(seq, 3000u * seq, true, true))) << seq;
  }
  std::vector<uint16_t> list = {1};
  bool key = true;
  EXPECT_TRUE(jb_.GetNackList(&list, &key));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(key);
  EXPECT_EQ(0u, jb_.DropCount());
}

TEST_F(JitterBufferTest, IncompleteFramesNeedAnErrorModeAndSomethingBehindThem) {
  Insert(Spec(0, 3000, true, false, kVideoFrameKey));  // its end is missing
  uint32_t ts = 0;
  EXPECT_FALSE(jb_.NextMaybeIncompleteTimestamp(&ts));  // error-free mode
  jb_.SetDecodeErrorMode(kWithErrors);
  jb_.Flush();
  Insert(Spec(0, 3000, true, false, kVideoFrameKey));
  // The only frame, with nothing behind it: not handed out yet.
  EXPECT_FALSE(jb_.NextMaybeIncompleteTimestamp(&ts));
  Insert(Spec(5, 6000, true, false));
  ASSERT_TRUE(jb_.NextMaybeIncompleteTimestamp(&ts));
  EXPECT_EQ(3000u, ts);
  VCMEncodedFrame* frame = jb_.ExtractAndSetDecode(ts);
  ASSERT_NE(nullptr, frame);
  EXPECT_FALSE(frame->Complete());
  jb_.ReleaseFrame(frame);
}

TEST_F(JitterBufferTest, RatesAreHeldWithinASecondAndCountPastThirtyTwoBits) {
  // 8 frames of 700 packets of 1000 bytes in one second: 44.8 Mbit/s, whose
  // hundredfold passes 2^32.
  uint16_t seq = 0;
  for (int f = 0; f < 8; ++f) {
    for (int p = 0; p < 700; ++p, ++seq) {
      Insert(Spec(seq, 3000u * (f + 1), p == 0, p == 699, f == 0 ? kVideoFrameKey
                                                                  : kVideoFrameDelta),
             1000);
    }
  }
  clock_.AdvanceTimeMilliseconds(1000);
  unsigned int frame_rate = 0;
  unsigned int bit_rate = 0;
  jb_.IncomingRateStatistics(&frame_rate, &bit_rate);
  EXPECT_EQ(44800000u, bit_rate);
  EXPECT_EQ(4u, frame_rate);  // (0 + 8) / 2: the first average starts from 0
  clock_.AdvanceTimeMilliseconds(500);
  unsigned int frame_rate2 = 0;
  unsigned int bit_rate2 = 0;
  jb_.IncomingRateStatistics(&frame_rate2, &bit_rate2);
  EXPECT_EQ(8u, frame_rate2);
  EXPECT_EQ(bit_rate, bit_rate2);
}

TEST_F(JitterBufferTest, FrameBeyondFourMegabytesIsRefused) {
  uint16_t seq = 0;
  VCMFrameBufferEnum result = kIncomplete;
  for (; seq < 800 && result == kIncomplete; ++seq)
    result = Insert(Spec(seq, 3000, seq == 0, false, kVideoFrameKey), 5100);
  EXPECT_EQ(kSizeError, result);
  // The buffer grows in steps of 30000 bytes up to 3990000: 782 packets of
  // 5100 bytes fit, the 783rd would need a step past 4000000.
  EXPECT_EQ(783, seq);
  // The frame was reset: a packet of it starts afresh.
  EXPECT_EQ(kCompleteSession, Insert(Spec(2000, 9000, true, true, kVideoFrameKey)));
}

TEST_F(JitterBufferTest, CopyHoldsTheFramesAndNackState) {
  jb_.SetNackMode(kNack, -1, -1);
  jb_.SetNackSettings(250, 450, 0);
  Insert(Spec(0, 3000, true, true, kVideoFrameKey));
  Insert(Spec(3, 6000, true, true));
  test::SimulatedEventFactory events(&clock_);
  VCMJitterBuffer copy(&clock_, &events, 1, 2, false);
  copy.CopyFrom(jb_);
  std::vector<uint16_t> list;
  bool key = false;
  ASSERT_TRUE(copy.GetNackList(&list, &key));
  EXPECT_EQ((std::vector<uint16_t>{1, 2}), list);
  uint32_t ts = 0;
  ASSERT_TRUE(copy.NextCompleteTimestamp(0, &ts));
  VCMEncodedFrame* frame = copy.ExtractAndSetDecode(ts);
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(100u, frame->Length());
  EXPECT_EQ(0, frame->Buffer()[0]);
  EXPECT_EQ(99, frame->Buffer()[99]);
  copy.ReleaseFrame(frame);
}

TEST_F(JitterBufferTest, WaitForACompleteFrameRunsOnTheClock) {
  uint32_t ts = 0;
  const int64_t start = clock_.TimeInMilliseconds();
  EXPECT_FALSE(jb_.NextCompleteTimestamp(40, &ts));
  EXPECT_EQ(start + 40, clock_.TimeInMilliseconds());
  Insert(Spec(0, 3000, true, true, kVideoFrameKey));
  EXPECT_TRUE(jb_.NextCompleteTimestamp(40, &ts));
  EXPECT_EQ(start + 40, clock_.TimeInMilliseconds());
}

}  // namespace
}  // namespace TavixRTC
