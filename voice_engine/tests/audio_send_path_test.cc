/*
 * Checks the bytes, return codes and counters that AudioSendPath produces for encoded audio
 * frames. A fixture joins the path to a recording transport, so a test sets levels, sends marked
 * frames and then reads the captured packets. Three body layouts are covered: one bare frame,
 * several length-prefixed frames gathered over successive sends, and a redundancy packet built
 * from a fragmentation header. The packet-header helpers are also tested alone, and one test
 * changes the framing from a second thread while frames are being sent.
 */
#include "voice_engine/audio_send_path.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "voice_engine/tests/recording_transport.h"

namespace TavixRTC {
namespace {

// Class 2 is expected on the transport for this type and class 0 for the next one; both count as
// empty frames.
constexpr FrameType kSid = static_cast<FrameType>(9);
constexpr FrameType kNoData = static_cast<FrameType>(8);

class AudioSendPathTest : public ::testing::Test {
 protected:
  // lock_ is declared ahead of path_ because members are built in declaration order and path_
  // receives the raw lock pointer. transport_ comes later still, so it is attached in the
  // constructor body, when it already exists.
  AudioSendPathTest() : lock_(CriticalSectionWrapper::CreateCriticalSection()), path_(lock_.get()) {
    path_.SetTransport(&transport_);
  }

  // Fills the whole body with one mark byte, so a test can tell from a single body byte which
  // frame landed where. It passes no fragmentation header and uses whatever levels_ holds at the
  // time of the call.
  int Send(uint8_t mark, uint16_t length, uint8_t payload_type = 82, uint32_t timestamp = 0,
           FrameType type = kAudioFrameSpeech) {
    std::vector<uint8_t> bytes(length, mark);
    return path_.SendData(type, payload_type, timestamp, bytes.data(), length, nullptr, levels_);
  }

  std::unique_ptr<CriticalSectionWrapper> lock_;
  AudioSendPath path_;
  test::RecordingTransport transport_;
  AudioPacketLevels levels_;
};

// A fragmentation header over |n| fragments.
struct Fragments {
  explicit Fragments(uint16_t n) { header.VerifyAndAllocateFragmentationHeader(n); header.fragmentationVectorSize = n; }
  // Writes without a bounds check, so i must be below the count given to the constructor.
  void Set(int i, uint32_t offset, uint32_t length, uint8_t type, uint16_t time_diff) {
    header.fragmentationOffset[i] = offset;
    header.fragmentationLength[i] = length;
    header.fragmentationPlType[i] = type;
    header.fragmentationTimeDiff[i] = time_diff;
  }
  RTPFragmentationHeader header;
};

TEST_F(AudioSendPathTest, SingleSpeechFrameGetsTheThreeByteHeader) {
  levels_.energy = 0x5B;
  levels_.howling_state = 0;
  levels_.background_noise = 200;
  ASSERT_EQ(0, Send(0xAB, 40, 82, 1234));
  ASSERT_EQ(1u, transport_.packets.size());
  const auto& p = transport_.packets[0];
  // 3 header bytes plus the 40-byte body; a lone frame carries no length byte.
  ASSERT_EQ(43u, p.bytes.size());
  EXPECT_EQ(0x5A, p.bytes[0]);  // bit 0 is the howling flag, clear
  EXPECT_EQ(200, p.bytes[1]);
  // The frame count sits in the high four bits and the interleave below it: 1 << 4 | 0.
  EXPECT_EQ(0x10, p.bytes[2]);
  EXPECT_EQ(std::vector<uint8_t>(40, 0xAB), std::vector<uint8_t>(p.bytes.begin() + 3, p.bytes.end()));
  EXPECT_EQ(82u, p.payload_type);
  EXPECT_EQ(1, p.frame_class);
  EXPECT_EQ(1234u, p.timestamp);
  EXPECT_EQ(1u, path_.frames_sent());
  EXPECT_EQ(0u, path_.empty_frames());
}

TEST(ChEPacketHeaderTest, HowlingFlagReplacesBitZero) {
  EXPECT_EQ(0x5B, ChEPacketHeader::LevelByte(0x5A, 3));
  EXPECT_EQ(0x5A, ChEPacketHeader::LevelByte(0x5B, 0));
  // Only a state above zero sets the flag, so -1 clears bit 0 just as 0 does.
  EXPECT_EQ(0x00, ChEPacketHeader::LevelByte(0x01, -1));
  EXPECT_EQ(0xFF, ChEPacketHeader::LevelByte(0xFE, 1));
}

// The three header bytes, written and read back field by field.
TEST(ChEPacketHeaderTest, BytesOnTheWire) {
  struct Case {
    uint8_t energy;
    int howling;
    uint8_t noise;
    int frames;
    int interleave;
    uint8_t bytes[3];
  };
  const Case cases[] = {
      {0x5A, 0, 200, 1, 0, {0x5A, 0xC8, 0x10}},
      {0x5A, 1, 0, 3, 2, {0x5B, 0x00, 0x32}},
      {0xFF, 0, 255, 15, 7, {0xFE, 0xFF, 0xF7}},
      {0x01, 2, 1, 8, 0, {0x01, 0x01, 0x80}},
  };
  for (const Case& c : cases) {
    ChEPacketHeader h;
    h.level = ChEPacketHeader::LevelByte(c.energy, c.howling);
    h.background_noise = c.noise;
    h.third = ChEPacketHeader::FramesByte(c.frames, c.interleave);
    uint8_t out[ChEPacketHeader::kSize] = {0};
    h.Write(out);
    EXPECT_EQ(std::vector<uint8_t>(c.bytes, c.bytes + 3), std::vector<uint8_t>(out, out + 3));
    // Reads the expected bytes rather than the ones just written, so matching mistakes in Write
    // and Read cannot cancel out.
    const ChEPacketHeader back = ChEPacketHeader::Read(c.bytes);
    // The flag is a single bit: state 2 comes back as plain true, not as 2.
    EXPECT_EQ(c.howling > 0, back.howling());
    EXPECT_EQ(c.noise, back.background_noise);
    EXPECT_EQ(c.frames, back.frame_count());
    EXPECT_EQ(c.interleave, back.interleave());
  }
  EXPECT_EQ(3u, ChEPacketHeader::kSize);
}

TEST_F(AudioSendPathTest, SingleFrameClassesAndLowBitRateType) {
  ASSERT_EQ(0, Send(1, 6, 98, 0, kSid));
  ASSERT_EQ(0, Send(1, 0, 82, 0, kNoData));
  ASSERT_EQ(0, Send(1, 20, 82 | 0x80));
  ASSERT_EQ(3u, transport_.packets.size());
  EXPECT_EQ(2, transport_.packets[0].frame_class);
  EXPECT_EQ(0, transport_.packets[1].frame_class);
  // A frame with an empty body still goes out, as the bare header.
  EXPECT_EQ(3u, transport_.packets[1].bytes.size());
  EXPECT_EQ(82u | 0x80, transport_.packets[2].payload_type);
  EXPECT_EQ(3u, path_.frames_sent());
  EXPECT_EQ(2u, path_.empty_frames());
}

TEST_F(AudioSendPathTest, RefusalsAndMissingTransport) {
  // The transport's own result is reduced to two values: negative becomes -1, and a positive one
  // such as 17 becomes 0.
  transport_.result = -5;
  EXPECT_EQ(-1, Send(1, 10));
  transport_.result = 17;
  EXPECT_EQ(0, Send(1, 10));
  path_.SetTransport(nullptr);
  // With no transport attached the send still reports success, and nothing is recorded.
  EXPECT_EQ(0, Send(1, 10));
  // The send that failed with -5 is counted too, since the transport records a packet whatever it
  // returns.
  EXPECT_EQ(2u, transport_.packets.size());
  path_.SetTransport(&transport_);
  // A body above 2045 bytes would run past the packet buffer.
  EXPECT_EQ(0, Send(1, 2045));
  EXPECT_EQ(2048u, transport_.packets.back().bytes.size());
  EXPECT_EQ(-1, Send(1, 2046));
  EXPECT_EQ(3u, transport_.packets.size());
}

TEST_F(AudioSendPathTest, MultiFrameInterleaveLimits) {
  struct Case {
    int frames, interleave, result;
  };
  // Accepted pairs have 1 to 15 frames and an interleave of 0 to 7 that is also below the frame
  // count. So 9/7 passes, while 3/3 and 1/1 fail although each number is in range by itself.
  const Case cases[] = {{15, 7, 0}, {16, 0, -1}, {3, 3, -1}, {1, 1, -1}, {8, 8, -1},
                        {0, 0, -1}, {3, -1, -1}, {9, 7, 0},  {1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, path_.SetMultiFrameInterleave(c.frames, c.interleave)) << c.frames << "/" << c.interleave;
  }
  ASSERT_EQ(0, path_.SetMultiFrameInterleave(15, 7));
  // A refused pair must leave the earlier 15/7 in force.
  EXPECT_EQ(-1, path_.SetMultiFrameInterleave(16, 0));
  EXPECT_EQ(15, path_.frames_per_packet());
  EXPECT_EQ(7, path_.interleave());
}

TEST_F(AudioSendPathTest, ThreeFramesAPacketWithInterleave) {
  ASSERT_EQ(0, path_.SetMultiFrameInterleave(3, 1));
  for (uint8_t i = 1; i <= 5; ++i) {
    ASSERT_EQ(0, Send(i, 10, 82, 160u * i));
    // Packets start frames minus interleave apart, here 3 - 1 = 2. The first completes at frame 3
    // with frames 1 to 3, the second at frame 5 with frames 3 to 5, so frame 3 travels twice.
    EXPECT_EQ(i >= 3 ? (i >= 5 ? 2u : 1u) : 0u, transport_.packets.size()) << "after frame " << int(i);
  }
  const auto& second = transport_.packets[1];
  // Each 10-byte frame is preceded by its length byte, which makes 11. Length bytes therefore sit
  // at 3, 14 and 25, and bodies start at 4, 15 and 26.
  ASSERT_EQ(3u + 3 * 11, second.bytes.size());
  EXPECT_EQ(0x31, second.bytes[2]);
  EXPECT_EQ(10, second.bytes[3]);
  EXPECT_EQ(3, second.bytes[4]);
  EXPECT_EQ(4, second.bytes[15]);
  EXPECT_EQ(5, second.bytes[26]);
  // The packet takes the timestamp of its oldest frame: frame 3, 160 * 3.
  EXPECT_EQ(480u, second.timestamp);
}

TEST_F(AudioSendPathTest, LowBitRateFramesHaveTheirOwnAssembler) {
  ASSERT_EQ(0, path_.SetMultiFrameInterleave(2, 0));
  Send(1, 10, 82);
  // The top bit of the payload type selects the other assembler, so frame 1 stays waiting while
  // frames 2 and 3 pair up. Frame 4 then completes the packet that frame 1 began.
  Send(2, 10, 82 | 0x80);
  EXPECT_TRUE(transport_.packets.empty());
  Send(3, 10, 82 | 0x80);
  ASSERT_EQ(1u, transport_.packets.size());
  EXPECT_EQ(82u | 0x80, transport_.packets[0].payload_type);
  EXPECT_EQ(2, transport_.packets[0].bytes[4]);
  Send(4, 10, 82);
  ASSERT_EQ(2u, transport_.packets.size());
  EXPECT_EQ(82u, transport_.packets[1].payload_type);
  EXPECT_EQ(1, transport_.packets[1].bytes[4]);
}

TEST_F(AudioSendPathTest, AssemblerFailureFallsBackToOneFramePerPacket) {
  struct Case {
    int frames;
    uint16_t first, second;
  };
  // Two frames over 2045 bytes; and a frame whose length byte would wrap.
  const Case cases[] = {{2, 255, 255}, {2, 10, 256}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, path_.SetMultiFrameInterleave(c.frames, 0));
    transport_.packets.clear();
    EXPECT_EQ(0, Send(1, c.first));
    // 255 is the largest length one byte can hold. A 256-byte frame is refused, and the framing
    // drops to one frame a packet with interleave 0.
    EXPECT_EQ(c.second > 255 ? -1 : 0, Send(2, c.second));
    if (c.second <= 255) {
      ASSERT_EQ(1u, transport_.packets.size());
      continue;
    }
    EXPECT_EQ(1, path_.frames_per_packet());
    EXPECT_EQ(0, path_.interleave());
    // Without a length byte 300 bytes are allowed again. The single packet of 303 bytes shows that
    // the 10-byte frame held before the failure was not sent.
    EXPECT_EQ(0, Send(3, 300));
    ASSERT_EQ(1u, transport_.packets.size());
    EXPECT_EQ(303u, transport_.packets[0].bytes.size());
    EXPECT_EQ(0x10, transport_.packets[0].bytes[2]);
  }
  // Seven 255-byte frames are 1792 bytes, nine are 2304: the packet is refused.
  ASSERT_EQ(0, path_.SetMultiFrameInterleave(9, 0));
  transport_.packets.clear();
  // Eight frames already need 3 + 8 * 256 = 2051 bytes, yet these sends return 0; the excess is
  // reported when the ninth frame completes the packet.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, Send(1, 255));
  EXPECT_EQ(-1, Send(1, 255));
  EXPECT_TRUE(transport_.packets.empty());
  EXPECT_EQ(1, path_.frames_per_packet());
}

TEST_F(AudioSendPathTest, RedundancyPacketWithTwoBlocks) {
  levels_.energy = 0x40;
  levels_.howling_state = 1;
  levels_.background_noise = 9;
  std::vector<uint8_t> payload(50);
  for (int i = 0; i < 30; ++i) payload[i] = 0xA0;   // primary
  for (int i = 30; i < 50; ++i) payload[i] = 0xB0;  // redundant
  Fragments f(2);
  // Fragment 0 is the primary block and fragment 1 the redundant one, but on the wire the
  // redundant body goes first.
  f.Set(0, 0, 30, 103, 0);
  f.Set(1, 30, 20, 103, 320);
  ASSERT_EQ(0, path_.SendData(kAudioFrameSpeech, 127, 777, payload.data(), 50, &f.header, levels_));
  ASSERT_EQ(1u, transport_.packets.size());
  const auto& p = transport_.packets[0];
  // 2 level bytes, 4 for the redundant block's header, 1 for the primary's, then 50 of payload.
  // The frames byte is absent from this layout.
  ASSERT_EQ(57u, p.bytes.size());
  EXPECT_EQ(0x41, p.bytes[0]);
  EXPECT_EQ(9, p.bytes[1]);
  EXPECT_EQ(103 | 0x80, p.bytes[2]);
  // Three bytes hold a 14-bit time offset and a 10-bit length: 320 << 10 | 20 = 0x050014.
  EXPECT_EQ(0x05, p.bytes[3]);
  EXPECT_EQ(0x00, p.bytes[4]);
  EXPECT_EQ(0x14, p.bytes[5]);
  EXPECT_EQ(103, p.bytes[6]);
  EXPECT_EQ(std::vector<uint8_t>(20, 0xB0), std::vector<uint8_t>(p.bytes.begin() + 7, p.bytes.begin() + 27));
  EXPECT_EQ(std::vector<uint8_t>(30, 0xA0), std::vector<uint8_t>(p.bytes.begin() + 27, p.bytes.end()));
  EXPECT_EQ(127u, p.payload_type);
  EXPECT_EQ(1, p.frame_class);
  EXPECT_EQ(777u, p.timestamp);
}

TEST_F(AudioSendPathTest, RedundancyBlockTypeGetsTheTopBitSetNotFlipped) {
  std::vector<uint8_t> payload(8, 1);
  Fragments f(2);
  f.Set(0, 0, 4, 0x85, 0);
  f.Set(1, 4, 4, 0x85, 160);
  ASSERT_EQ(0, path_.SendData(kAudioFrameSpeech, 127, 0, payload.data(), 8, &f.header, levels_));
  // Type 0x85 already has its top bit set. The redundant header must keep it, where flipping would
  // give 0x05, and the primary header at byte 6 must have it cleared.
  EXPECT_EQ(0x85, transport_.packets[0].bytes[2]);
  EXPECT_EQ(0x05, transport_.packets[0].bytes[6]);
}

TEST_F(AudioSendPathTest, RedundancyEdgeCases) {
  std::vector<uint8_t> payload(2100, 0x11);
  // The primary's 10 bytes differ from the rest of the payload, so a packet said to carry the
  // primary alone can be checked by content.
  for (int i = 0; i < 10; ++i) payload[i] = 0x22;
  struct Case {
    const char* name;
    uint16_t payload_size;
    uint16_t fragments;
    uint32_t offset0, length0, offset1, length1;
    uint16_t time_diff1;
    int result;
    size_t packet_bytes;  // 0: nothing sent
  };
  const Case cases[] = {
      {"one block", 10, 1, 0, 10, 0, 0, 0, 0, 13},
      {"offset past 14 bits: primary alone", 100, 2, 0, 10, 10, 20, 16384, 0, 13},
      {"length past 10 bits: primary alone", 1100, 2, 0, 10, 10, 1024, 0, 0, 13},
      {"largest block header", 1100, 2, 0, 10, 10, 1023, 16383, 0, 1040},
      {"primary outside the payload", 10, 2, 0, 11, 0, 0, 0, -1, 0},
      {"redundant outside the payload", 40, 2, 0, 10, 35, 6, 0, -1, 0},
      {"offset wraps", 40, 2, 0, 10, 0xFFFFFFF0u, 0x20, 0, -1, 0},
      {"no fragments", 10, 0, 0, 0, 0, 0, 0, -1, 0},
      {"above 2048 bytes", 2100, 2, 0, 1100, 1100, 1000, 0, -1, 0},
      {"exactly 2048 bytes", 2100, 2, 0, 1041, 1041, 1000, 0, 0, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_.packets.clear();
    Fragments f(2);
    // Two entries are always allocated, so both Set calls stay in bounds even when the case
    // announces fewer fragments.
    f.header.fragmentationVectorSize = c.fragments;
    f.Set(0, c.offset0, c.length0, 103, 0);
    f.Set(1, c.offset1, c.length1, 103, c.time_diff1);
    EXPECT_EQ(c.result, path_.SendData(kAudioFrameSpeech, 127, 0, payload.data(), c.payload_size, &f.header, levels_));
    if (c.packet_bytes == 0) {
      EXPECT_TRUE(transport_.packets.empty());
      continue;
    }
    ASSERT_EQ(1u, transport_.packets.size());
    EXPECT_EQ(c.packet_bytes, transport_.packets[0].bytes.size());
    if (c.packet_bytes == 13) {
      EXPECT_EQ(103, transport_.packets[0].bytes[2]);
      EXPECT_EQ(std::vector<uint8_t>(10, 0x22),
                std::vector<uint8_t>(transport_.packets[0].bytes.begin() + 3, transport_.packets[0].bytes.end()));
    }
  }
  EXPECT_EQ(-1, path_.SendData(kAudioFrameSpeech, 127, 0, payload.data(), 10, nullptr, levels_));
}

TEST_F(AudioSendPathTest, InterleaveChangesWhileFramesAreSent) {
  std::thread changer([this] {
    // When i % 10 is 5 the pair is 1/1, which is refused; the result is ignored because the loop
    // only has to disturb the sender.
    for (int i = 0; i < 2000; ++i) path_.SetMultiFrameInterleave(1 + i % 5, i % 2 == 0 ? 0 : 1);
  });
  std::mt19937 rng(3);
  for (int i = 0; i < 4000; ++i) {
    // Lengths stay below 200, so they fit a length byte and five frames stay far under the packet
    // limit. A return of -1 is tolerated here.
    ASSERT_GE(Send(static_cast<uint8_t>(i), static_cast<uint16_t>(rng() % 200)), -1);
  }
  changer.join();
  // Every packet's body agrees with its own header byte.
  for (const auto& p : transport_.packets) {
    const int frames = p.bytes[2] >> 4;
    ASSERT_GE(frames, 1);
    // A single frame has no length byte, so there is nothing to walk.
    if (frames == 1) continue;
    size_t at = 3;
    for (int k = 0; k < frames; ++k) {
      ASSERT_LT(at, p.bytes.size());
      // Steps over one length byte and its body. The walk must end exactly at the packet's size:
      // three 10-byte frames go 3, 14, 25, 36. A header written with one setting over a body built
      // with another would miss it.
      at += 1 + p.bytes[at];
    }
    ASSERT_EQ(p.bytes.size(), at);
  }
}

TEST_F(AudioSendPathTest, VadVerdictIsKept) {
  EXPECT_EQ(0, path_.InFrameType(1));
  EXPECT_TRUE(path_.last_frame_was_speech());
  EXPECT_EQ(0, path_.InFrameType(0));
  EXPECT_FALSE(path_.last_frame_was_speech());
}

}  // namespace
}  // namespace TavixRTC
