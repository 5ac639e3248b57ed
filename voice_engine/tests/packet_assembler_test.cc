#include "voice_engine/packet_assembler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/trace_lines.h"

namespace TavixRTC {
namespace {

constexpr FrameType kSid = static_cast<FrameType>(9);
constexpr FrameType kNoData = static_cast<FrameType>(8);

struct Taken {
  int result;
  uint8_t payload_type = 0;
  int16_t frame_class = -1;
  uint32_t timestamp = 0;
  std::vector<uint8_t> bytes;
};

Taken Take(PacketAssembler& a, uint16_t max_length = 2045) {
  Taken t;
  std::vector<uint8_t> buffer(max_length + 16, 0xEE);
  t.result = a.GetPacketToSend(buffer.data(), max_length, t.payload_type, t.frame_class, t.timestamp);
  if (t.result > 0) t.bytes.assign(buffer.begin(), buffer.begin() + t.result);
  return t;
}

// A frame whose bytes all hold |mark|.
int Insert(PacketAssembler& a, uint8_t mark, uint32_t timestamp, uint16_t length = 10,
           uint8_t payload_type = 82, FrameType type = kAudioFrameSpeech) {
  std::vector<uint8_t> bytes(length, mark);
  return a.InsertFrame(type, payload_type, timestamp, bytes.data(), length);
}

// The marks of the frames in a packet body, each checked for its length.
std::vector<int> Marks(const std::vector<uint8_t>& body) {
  std::vector<int> marks;
  size_t at = 0;
  while (at < body.size()) {
    const size_t len = body[at++];
    if (at + len > body.size()) return {-1};
    marks.push_back(len ? body[at] : 0);
    at += len;
  }
  return marks;
}

TEST(PacketAssemblerTest, ThreeFramesWithInterleaveOneRepeatTheLastFrame) {
  PacketAssembler a;
  ASSERT_EQ(0, a.SetAssemblerPara(3, 2, 1));
  std::vector<Taken> packets;
  for (uint8_t i = 1; i <= 5; ++i) {
    ASSERT_EQ(0, Insert(a, i, 160u * i));
    Taken t = Take(a);
    ASSERT_GE(t.result, 0);
    if (t.result > 0) {
      t.frame_class = static_cast<int16_t>(t.frame_class * 100 + i);  // remember when it came
      packets.push_back(t);
    }
  }
  ASSERT_EQ(2u, packets.size());
  EXPECT_EQ(std::vector<int>({1, 2, 3}), Marks(packets[0].bytes));
  EXPECT_EQ(103, packets[0].frame_class);  // speech, after frame 3
  EXPECT_EQ(160u, packets[0].timestamp);
  EXPECT_EQ(std::vector<int>({3, 4, 5}), Marks(packets[1].bytes));
  EXPECT_EQ(105, packets[1].frame_class);  // after frame 5
  EXPECT_EQ(480u, packets[1].timestamp);
  EXPECT_EQ(33, packets[0].result);
  EXPECT_EQ(82, packets[0].payload_type);
}

TEST(PacketAssemblerTest, ComfortNoiseKeepsTheCodecTypeAndAChangeEmptiesTheQueue) {
  PacketAssembler a;
  ASSERT_EQ(0, a.SetAssemblerPara(3, 3, 1));
  Insert(a, 1, 0, 10, 98, kSid);
  Insert(a, 2, 160);
  Insert(a, 3, 320);
  Taken t = Take(a);
  ASSERT_GT(t.result, 0);
  EXPECT_EQ(82, t.payload_type);
  EXPECT_EQ(1, t.frame_class);
  EXPECT_EQ(0u, t.timestamp);

  test::TraceLines lines;
  Insert(a, 4, 480);
  Insert(a, 5, 640, 10, 120);
  Insert(a, 6, 800);
  t = Take(a);
  EXPECT_EQ(0, t.result);
  EXPECT_EQ(0u, a.QueuedFrames());
  EXPECT_EQ(1, lines.Count("Codec changed, reset packet assembler", kTraceStateInfo));
}

TEST(PacketAssemblerTest, FrameClassAgainstThePreviousPacket) {
  struct Case {
    std::vector<FrameType> types;  // per packet, one frame each
    std::vector<int16_t> classes;
  };
  const Case cases[] = {
      // Two comfort-noise packets in a row: 2, then 0 (and 0 while it lasts).
      {{kSid, kSid, kSid}, {2, 0, 0}},
      // Empty frames right after speech announce the noise once.
      {{kAudioFrameSpeech, kNoData, kNoData}, {1, 2, 0}},
      {{kAudioFrameSpeech, kSid, kSid, kAudioFrameSpeech}, {1, 2, 0, 1}},
      // The first packet's predecessor counts as speech.
      {{kNoData}, {2}},
  };
  for (const Case& c : cases) {
    PacketAssembler a;
    ASSERT_EQ(0, a.SetAssemblerPara(1, 1, 1));
    std::vector<int16_t> got;
    for (FrameType type : c.types) {
      Insert(a, 1, 0, 5, type == kAudioFrameSpeech ? 82 : 98, type);
      got.push_back(Take(a).frame_class);
    }
    EXPECT_EQ(c.classes, got);
  }
}

TEST(PacketAssemblerTest, SixtyFifthWaitingFrameEmptiesTheQueue) {
  PacketAssembler a;
  for (int i = 0; i < 64; ++i) ASSERT_EQ(0, Insert(a, 1, i));
  EXPECT_EQ(64u, a.QueuedFrames());
  EXPECT_EQ(-1, Insert(a, 1, 64));
  EXPECT_EQ(0u, a.QueuedFrames());
}

TEST(PacketAssemblerTest, RefusesFramesItsLengthByteCannotHold) {
  PacketAssembler a;
  EXPECT_EQ(0, Insert(a, 1, 0, 255));
  EXPECT_EQ(-1, Insert(a, 2, 0, 256));
  EXPECT_EQ(1u, a.QueuedFrames());
}

TEST(PacketAssemblerTest, TooLongPacketIsRefusedAndTheQueueKept) {
  test::TraceLines lines;
  PacketAssembler a;
  ASSERT_EQ(0, a.SetAssemblerPara(2, 2, 1));
  Insert(a, 1, 0, 100);
  Insert(a, 2, 0, 100);
  EXPECT_EQ(-1, Take(a, 201).result);
  EXPECT_EQ(2u, a.QueuedFrames());
  EXPECT_EQ(1, lines.Count("Packing too many data (202) in a packet (201)!", kTraceError));
  EXPECT_EQ(202, Take(a, 202).result);
}

TEST(PacketAssemblerTest, StepTakesEveryStepthFrame) {
  PacketAssembler a;
  ASSERT_EQ(0, a.SetAssemblerPara(3, 1, 2));
  for (uint8_t i = 1; i <= 4; ++i) {
    Insert(a, i, i);
    EXPECT_EQ(0, Take(a).result);
  }
  Insert(a, 5, 5);
  Taken t = Take(a);
  EXPECT_EQ(std::vector<int>({1, 3, 5}), Marks(t.bytes));
  EXPECT_EQ(4u, a.QueuedFrames());
}

TEST(PacketAssemblerTest, ParametersBelowOneAreRefused) {
  PacketAssembler a;
  EXPECT_EQ(-1, a.SetAssemblerPara(0, 1, 1));
  EXPECT_EQ(-1, a.SetAssemblerPara(2, 0, 1));
  EXPECT_EQ(-1, a.SetAssemblerPara(2, 1, 0));
  // Still one frame a packet.
  Insert(a, 9, 0);
  EXPECT_EQ(11, Take(a).result);
}

TEST(PacketAssemblerTest, SeededRandomFramesStayWellFormed) {
  std::mt19937 rng(35);
  PacketAssembler a;
  for (int round = 0; round < 2000; ++round) {
    if (round % 100 == 0) {
      const int frames = 1 + static_cast<int>(rng() % 15);
      a.SetAssemblerPara(frames, 1 + static_cast<int>(rng() % frames), 1 + static_cast<int>(rng() % 3));
    }
    const uint16_t length = static_cast<uint16_t>(rng() % 300);
    const uint8_t types[] = {82, 98, 13, 120};
    Insert(a, static_cast<uint8_t>(rng()), round, length, types[rng() % 4],
           static_cast<FrameType>(rng() % 10));
    const uint16_t max_length = static_cast<uint16_t>(rng() % 2046);
    Taken t = Take(a, max_length);
    ASSERT_LE(t.result, static_cast<int>(max_length));
    if (t.result > 0) {
      ASSERT_NE(std::vector<int>({-1}), Marks(t.bytes));
      ASSERT_GE(t.frame_class, 0);
      ASSERT_LE(t.frame_class, 2);
    }
    ASSERT_LE(a.QueuedFrames(), PacketAssembler::kMaxQueuedFrames);
  }
}

}  // namespace
}  // namespace TavixRTC
