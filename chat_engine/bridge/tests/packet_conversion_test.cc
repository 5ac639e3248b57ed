/*
 * Checks the conversion between the media engine's PacketInfo and the call's video_packet_t in
 * both directions. ToVideoPacket copies the bytes into the packet and returns false for input it
 * refuses. FromVideoPacket returns a view into the packet's payload, so the packet must outlive
 * the view and stay unchanged while it is used. Frame numbers have 24 bits in the packet, with
 * 0xFFFFFF meaning that there is none.
 */
#include "chat_engine/bridge/packet_conversion.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tavix {
namespace rtc {
namespace che {
namespace {

TEST(BridgePacketConversion, FieldsTravelBothWays) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  IVideoListener::PacketInfo info;
  info.data = bytes;
  info.length = sizeof bytes;
  // Bit 24 lies just above the field and is lost: 16777221 becomes 5.
  info.frameNumber = (1u << 24) + 5;
  info.packerByte = 0xAB;
  info.packetIndex = 7;
  info.codec = 3;
  info.frameKind = 1;
  info.streamType = 1;
  info.flags = 5;
  info.senderVersion = 10;
  video_packet_t p;
  ASSERT_TRUE(ToVideoPacket(info, p));
  EXPECT_EQ(p.payload, std::string("\x01\x02\x03\x04\x05", 5));
  EXPECT_EQ(p.frame, 5u) << "the low 24 bits";
  EXPECT_EQ(p.streamType(), 1);
  const IVideoListener::PacketInfo back = FromVideoPacket(p);
  EXPECT_EQ(back.length, 5u);
  EXPECT_EQ(std::vector<uint8_t>(back.data, back.data + back.length),
            std::vector<uint8_t>(bytes, bytes + 5));
  EXPECT_EQ(back.frameNumber, 5u);
  EXPECT_EQ(back.packerByte, 0xAB);
  EXPECT_EQ(back.packetIndex, 7);
  EXPECT_EQ(back.codec, 3);
  EXPECT_EQ(back.frameKind, 1);
  EXPECT_EQ(back.streamType, 1);
  EXPECT_EQ(back.flags, 5);
  EXPECT_EQ(back.senderVersion, 10);
}

TEST(BridgePacketConversion, SmallFieldsAreCutToTheirLowByte) {
  const uint8_t bytes[] = {9};
  IVideoListener::PacketInfo info;
  info.data = bytes;
  info.length = 1;
  // 300 is 256 + 44 and 257 is 256 + 1, so 44 and 1 remain.
  info.codec = 300;
  info.senderVersion = 257;
  video_packet_t p;
  ASSERT_TRUE(ToVideoPacket(info, p));
  const IVideoListener::PacketInfo back = FromVideoPacket(p);
  EXPECT_EQ(back.codec, 44);
  EXPECT_EQ(back.senderVersion, 1);
}

TEST(BridgePacketConversion, OversizedOutgoingPacketIsRefused) {
  std::vector<uint8_t> big(65536, 1);
  IVideoListener::PacketInfo info;
  info.data = big.data();
  info.length = static_cast<uint32_t>(big.size());
  video_packet_t p;
  // Old content that must survive a refusal: the size is checked before the packet is touched.
  p.payload = "kept";
  EXPECT_FALSE(ToVideoPacket(info, p)) << "never cut to 16 bits";
  EXPECT_EQ(p.payload, "kept");
  // 65535 is the largest length accepted, one less than the length refused above.
  info.length = 65535;
  EXPECT_TRUE(ToVideoPacket(info, p));
  EXPECT_EQ(p.payload.size(), 65535u);
  // A null pointer with a nonzero length is refused too.
  info.data = nullptr;
  info.length = 3;
  EXPECT_FALSE(ToVideoPacket(info, p));
}

TEST(BridgePacketConversion, ReceivedFrameWithoutNumberIsAbsent) {
  video_packet_t p;
  p.payload = "x";
  p.frame = 0xFFFFFF;
  EXPECT_EQ(FromVideoPacket(p).frameNumber, 0xFFFFFFFFu);
  // The largest real number, one below the mark for none, passes unchanged. In 0x1000007 the bit
  // above the field is ignored, which leaves 7.
  p.frame = 0xFFFFFE;
  EXPECT_EQ(FromVideoPacket(p).frameNumber, 0xFFFFFEu);
  p.frame = 0x1000007;
  EXPECT_EQ(FromVideoPacket(p).frameNumber, 7u);
}

// Received records of random contents: the view never reaches past the
// payload.
TEST(BridgePacketConversion, SeededReceivedRecords) {
  std::mt19937 random(4646);
  for (int i = 0; i < 500; ++i) {
    video_packet_t p;
    // Sizes run from 0 to 1999, so empty payloads occur as well.
    p.payload.resize(random() % 2000);
    for (char& c : p.payload) c = static_cast<char>(random());
    p.frame = static_cast<uint32_t>(random());
    for (uint8_t& d : p.descriptor) d = static_cast<uint8_t>(random());
    const IVideoListener::PacketInfo info = FromVideoPacket(p);
    ASSERT_LE(info.length, p.payload.size());
    // 0xFFFFFF itself must not come out: it is either widened to 0xFFFFFFFF or was never there.
    ASSERT_TRUE(info.frameNumber <= 0xFFFFFE || info.frameNumber == 0xFFFFFFFF);
    video_packet_t again;
    // The way back must succeed for each record, since 1999 bytes are far below the limit, and
    // must give the same payload.
    ASSERT_TRUE(ToVideoPacket(info, again));
    ASSERT_EQ(again.payload, p.payload);
  }
}

}  // namespace
}  // namespace che
}  // namespace rtc
}  // namespace tavix
