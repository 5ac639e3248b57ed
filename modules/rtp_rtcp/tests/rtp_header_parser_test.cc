// Reading received RTP headers, telling RTCP from RTP, and the VP8 payload
// descriptor, on packets written out byte by byte.
#include <atomic>
#include <memory>
#include <thread>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using rtp_test::Bytes;

// Checks the RTP header parser, the RTCP test, byte-order and time helpers and the VP8 descriptor
// parser against packets whose bytes are spelled out. This fixture registers four extension
// identifiers, 1 to 4, and parses into one header that is reused from call to call, so a later
// check in a test also shows that values of the previous packet are gone. WithBlock puts a fixed
// header and a block header around the extension elements under test. The concurrency test uses
// the same parser from two threads, and the VP8 fixture further down keeps its own parsed payload.
class RtpHeaderParserTest : public ::testing::Test {
 protected:
  RtpHeaderParserTest() : parser_(RtpHeaderParser::Create()) {
    parser_->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
    parser_->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2);
    parser_->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 3);
    parser_->RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, 4);
  }
  bool Parse(const Bytes& packet) { return parser_->Parse(packet.data(), packet.size(), &header_); }
  // A header with X set and the given block (words of elements) behind it.
  static Bytes WithBlock(const Bytes& elements, uint16_t profile = 0xBEDE) {
    Bytes packet = {0x90, 0x60, 0x00, 0x01, 0, 0, 0, 2, 0, 0, 0, 3};
    packet.push_back(static_cast<uint8_t>(profile >> 8));
    packet.push_back(static_cast<uint8_t>(profile));
    packet.push_back(0);
    // The length field counts 32-bit words, so the elements must be padded to a multiple of four:
    // 12 bytes give 3. Only the low byte is filled, which limits the block to 255 words.
    packet.push_back(static_cast<uint8_t>(elements.size() / 4));
    packet.insert(packet.end(), elements.begin(), elements.end());
    packet.push_back(0xAB);  // payload
    return packet;
  }
  std::unique_ptr<RtpHeaderParser> parser_;
  RTPHeader header_;
};

TEST_F(RtpHeaderParserTest, FixedHeaderAndCsrcs) {
  // Twelve bytes are a complete packet: no payload is needed behind the fixed header.
  const Bytes minimal = {0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(Parse(minimal));
  EXPECT_EQ(12, header_.headerLength);
  EXPECT_EQ(0, header_.paddingLength);

  // 0x82 is version 2 with two CSRCs, and 0xE1 is the marker bit over payload type 0x61. The
  // header therefore takes 12 + 2 x 4 = 20 of the 21 bytes.
  const Bytes packet = {0x82, 0xE1, 0xAB, 0xCD, 0x01, 0x02, 0x03, 0x04, 0xDE, 0xAD, 0xBE,
                        0xEF, 0x00, 0x00, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFE, 0x77};
  ASSERT_TRUE(Parse(packet));
  EXPECT_TRUE(header_.markerBit);
  EXPECT_EQ(0x61, header_.payloadType);
  EXPECT_EQ(0xABCD, header_.sequenceNumber);
  EXPECT_EQ(0x01020304u, header_.timestamp);
  EXPECT_EQ(0xDEADBEEFu, header_.ssrc);
  EXPECT_EQ(2, header_.numCSRCs);
  EXPECT_EQ(5u, header_.arrOfCSRCs[0]);
  EXPECT_EQ(0xFFFFFFFEu, header_.arrOfCSRCs[1]);
  EXPECT_EQ(20, header_.headerLength);
}

TEST_F(RtpHeaderParserTest, RefusesWhatRunsPastThePacket) {
  const struct {
    const char* what;
    Bytes packet;
  } cases[] = {
      {"11 bytes", {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"version 1", {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"15 CSRCs in 71 bytes", Bytes(71, 0)},
      {"X without room for the block header", {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE}},
      {"block longer than the packet",
       {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 2, 0x10, 1, 2, 3}},
      {"padding length 0", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0x00}},
      {"padding beyond the header", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0x04}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes packet = c.packet;
    // 0x8F is version 2 with fifteen CSRCs, which need 12 + 60 = 72 bytes, one more than there
    // are. The byte is set here because the table entry is filled with zeros.
    if (packet.size() == 71) packet[0] = 0x8F;
    EXPECT_FALSE(Parse(packet));
  }
  // Padding that fits: header, one payload byte, three bytes of padding.
  const Bytes padded = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0, 0, 3};
  // The last byte counts itself among the padding: 12 + 1 + 3 = 16 bytes, the size of the packet.
  ASSERT_TRUE(Parse(padded));
  EXPECT_EQ(3, header_.paddingLength);
}

TEST_F(RtpHeaderParserTest, ExtensionElements) {
  // TTO -1, AST 0x123456, rotation 2, as one block.
  ASSERT_TRUE(Parse(WithBlock({0x12, 0xFF, 0xFF, 0xFF, 0x22, 0x12, 0x34, 0x56, 0x30, 0x02, 0, 0})));
  // 0x12 is identifier 1 with a length field of 2, which stands for three data bytes. The 24-bit
  // value 0xFFFFFF has to be sign-extended to come out as -1.
  EXPECT_EQ(-1, header_.extension.transmissionTimeOffset);
  EXPECT_EQ(0x123456u, header_.extension.absoluteSendTime);
  EXPECT_EQ(2, header_.extension.videoRotation);
  EXPECT_EQ(12 + 4 + 12, header_.headerLength);
  EXPECT_TRUE(header_.extension.hasTransmissionTimeOffset);
  EXPECT_TRUE(header_.extension.hasAbsoluteSendTime);
  EXPECT_TRUE(header_.extension.hasVideoRotation);

  // Elements whose values are 0 are there all the same.
  ASSERT_TRUE(Parse(WithBlock({0x22, 0x00, 0x00, 0x00})));
  // The value alone cannot tell a sent 0 from an absent element; the flags can. The two false ones
  // also show that the flags set by the previous packet were cleared.
  EXPECT_EQ(0u, header_.extension.absoluteSendTime);
  EXPECT_TRUE(header_.extension.hasAbsoluteSendTime);
  EXPECT_FALSE(header_.extension.hasTransmissionTimeOffset);
  EXPECT_FALSE(header_.extension.hasVideoRotation);

  // Another profile: skipped unparsed, the header still covers the block.
  ASSERT_TRUE(Parse(WithBlock({0x12, 0x00, 0x00, 0x05}, 0x1000)));
  EXPECT_EQ(0, header_.extension.transmissionTimeOffset);
  EXPECT_EQ(20, header_.headerLength);

  // An unregistered id (5) ends parsing; what came before stays.
  ASSERT_TRUE(Parse(WithBlock({0x12, 0x00, 0x00, 0x07, 0x52, 0, 0, 0, 0x22, 0, 0, 9})));
  // Identifier 5 is not registered, so the send time of 9 behind it is never reached, even though
  // its own identifier is known.
  EXPECT_EQ(7, header_.extension.transmissionTimeOffset);
  EXPECT_EQ(0u, header_.extension.absoluteSendTime);
  EXPECT_FALSE(header_.extension.hasAbsoluteSendTime);

  // Audio level (id 4, one data byte): its data byte is skipped, not read as
  // the next element, whose id 2 would otherwise come out of 0x2F.
  ASSERT_TRUE(Parse(WithBlock({0x40, 0x2F, 0x22, 0x00, 0x00, 0x11, 0, 0})));
  // 0x40 announces one data byte, 0x2F. Reading goes on at 0x22, whose three bytes give 0x000011.
  EXPECT_EQ(0x11u, header_.extension.absoluteSendTime);

  // Zero bytes between elements are padding.
  ASSERT_TRUE(Parse(WithBlock({0x30, 0x01, 0x00, 0x00, 0x22, 0x00, 0x00, 0x42})));
  EXPECT_EQ(1, header_.extension.videoRotation);
  EXPECT_EQ(0x42u, header_.extension.absoluteSendTime);

  // An element whose data passes the block's end is not read.
  ASSERT_TRUE(Parse(WithBlock({0x30, 0x01, 0x00, 0x12})));
  // 0x12 asks for three bytes where the block has none left. The packet as a whole is still
  // accepted, with the rotation read before it.
  EXPECT_EQ(1, header_.extension.videoRotation);
  EXPECT_EQ(0, header_.extension.transmissionTimeOffset);

  // Wrong length fields and id 15 stop parsing.
  ASSERT_TRUE(Parse(WithBlock({0x13, 0, 0, 0, 0, 0, 0, 0})));
  // 0x13 announces four data bytes for an element that takes three.
  EXPECT_EQ(0, header_.extension.transmissionTimeOffset);
  ASSERT_TRUE(Parse(WithBlock({0xF0, 0, 0, 0, 0x30, 0x03, 0, 0})));
  // Identifier 15 ends the block, so the well-formed rotation of 3 behind it stays unread.
  EXPECT_EQ(0, header_.extension.videoRotation);
  ASSERT_TRUE(Parse(WithBlock({0x31, 0x03, 0x00, 0x00})));
  // 0x31 announces two data bytes, while a rotation has one.
  EXPECT_EQ(0, header_.extension.videoRotation);
}

TEST_F(RtpHeaderParserTest, DeregisteredTypeIsNoLongerRead) {
  const Bytes packet = WithBlock({0x30, 0x03, 0x00, 0x00});
  ASSERT_TRUE(Parse(packet));
  EXPECT_EQ(3, header_.extension.videoRotation);
  EXPECT_TRUE(parser_->DeregisterRtpHeaderExtension(kRtpExtensionVideoRotation));
  ASSERT_TRUE(Parse(packet));
  // The element is still in the packet, but its identifier is now unknown; that ends the reading
  // of elements without making the parse fail.
  EXPECT_EQ(0, header_.extension.videoRotation);
  EXPECT_FALSE(parser_->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 0));
}

// Registrations on one thread while another parses: each parse sees the table
// either with or without the element, never a torn one.
TEST_F(RtpHeaderParserTest, RegistrationWhileParsingOnAnotherThread) {
  // Rotation stands in front of the send time on purpose. With rotation registered both values are
  // read, without it neither is, so any mix of the two would show a table that changed in
  // mid-parse.
  const Bytes packet = WithBlock({0x30, 0x02, 0x00, 0x00, 0x22, 0x00, 0x00, 0x05});
  std::atomic<bool> stop{false};
  std::thread registrar([&]() {
    while (!stop) {
      parser_->DeregisterRtpHeaderExtension(kRtpExtensionVideoRotation);
      parser_->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 3);
    }
  });
  int with = 0, without = 0;
  for (int i = 0; i < 20000; ++i) {
    // A fresh header for each round, so that no value can be left over from a parse that saw the
    // other table.
    RTPHeader header;
    ASSERT_TRUE(parser_->Parse(packet.data(), packet.size(), &header));
    if (header.extension.videoRotation == 2) {
      ++with;
      EXPECT_EQ(5u, header.extension.absoluteSendTime);
    } else {
      // Without rotation the first element ends parsing.
      ++without;
      EXPECT_EQ(0, header.extension.videoRotation);
      EXPECT_EQ(0u, header.extension.absoluteSendTime);
    }
  }
  // Must come before the join, as the registrar loops until it sees the flag.
  stop = true;
  registrar.join();
  // How the rounds split depends on thread scheduling, so neither count is checked alone.
  EXPECT_EQ(20000, with + without);
}

TEST(RtpRtcpTest, IsRtcp) {
  for (int type = 0; type < 256; ++type) {
    const Bytes packet = {0x80, static_cast<uint8_t>(type), 0, 1, 0, 0, 0, 0};
    // The type fills the whole second byte, where RTP has the marker bit and a 7-bit payload type.
    // 200 is thus also what a marked RTP packet of type 72 would carry there.
    const bool rtcp = type == 192 || type == 195 || (type >= 200 && type <= 207);
    EXPECT_EQ(rtcp, RtpHeaderParser::IsRtcp(packet.data(), packet.size())) << type;
  }
  // One byte less than the four-byte header that RTCP packets share.
  const Bytes short_packet = {0x80, 200, 0};
  EXPECT_FALSE(RtpHeaderParser::IsRtcp(short_packet.data(), short_packet.size()));
  const Bytes version1 = {0x40, 200, 0, 1};
  EXPECT_FALSE(RtpHeaderParser::IsRtcp(version1.data(), version1.size()));
  EXPECT_FALSE(RtpHeaderParser::IsRtcp(nullptr, 0));

  const Bytes report = {0x81, 201, 0x00, 0x07, 0x12, 0x34, 0x56, 0x78};
  RTPHeader header;
  ASSERT_TRUE(RtpUtility::RTPHeaderParser(report.data(), report.size()).ParseRtcp(&header));
  EXPECT_EQ(201, header.payloadType);
  EXPECT_EQ(0x12345678u, header.ssrc);
  // The length field counts words less one: (7 + 1) x 4 = 32. It is the announced length, and here
  // only 8 bytes are present, so it says nothing about the size of the buffer.
  EXPECT_EQ(32, header.headerLength);
}

TEST(RtpUtilityTest, ByteOrderAndTime) {
  uint8_t b[4];
  RtpUtility::AssignUWord32ToBuffer(b, 0x01020304);
  EXPECT_EQ(0x01020304u, RtpUtility::BufferToUWord32(b));
  RtpUtility::AssignUWord24ToBuffer(b, 0xABCDEF);
  // The most significant byte comes first, in network order.
  EXPECT_EQ(0xABu, b[0]);
  EXPECT_EQ(0xABCDEFu, RtpUtility::BufferToUWord24(b));
  RtpUtility::AssignUWord16ToBuffer(b, 0xFEDC);
  EXPECT_EQ(0xFEDC, RtpUtility::BufferToUWord16(b));
  // The exponent is taken modulo 32: 37 - 32 = 5.
  EXPECT_EQ(1u << 5, RtpUtility::pow2(37));
  // The comparison ignores case and stops after the given three characters, so the x does not
  // matter.
  EXPECT_TRUE(RtpUtility::StringCompare("vp8", "VP8x", 3));
  EXPECT_FALSE(RtpUtility::StringCompare("vp8", "VP9", 3));
  // Half a second: 45000 ticks at 90 kHz, 500 ms.
  EXPECT_EQ(10u * 90000 + 45000, RtpUtility::ConvertNTPTimeToRTP(10, 0x80000000u, 90000));
  EXPECT_EQ(10500u, RtpUtility::ConvertNTPTimeToMS(10, 0x80000000u));
  SimulatedClock clock(2500000);  // 2.5 s
  // The RTP time counts from the NTP epoch of 1900, hence the offset to 1970. The product below is
  // taken in 32 bits and wraps, as an RTP timestamp does.
  const uint32_t seconds = 2 + kNtpJan1970;
  EXPECT_EQ(seconds * 90000u + 45000u, RtpUtility::GetCurrentRTP(&clock, 90000));
}

class Vp8DescriptorTest : public ::testing::Test {
 protected:
  bool Parse(const Bytes& payload) {
    RtpUtility::RTPPayloadParser parser(kRtpVideoVp8, payload.data(),
                                        static_cast<uint16_t>(payload.size()), 0);
    return parser.Parse(parsed_);
  }
  // Its VP8 data pointer refers to the bytes given to Parse, not to a copy. Tests that pass a
  // temporary may look only at the plain values afterwards.
  RtpUtility::RTPPayload parsed_;
};

TEST_F(Vp8DescriptorTest, FieldsAndKeyFrameSize) {
  // X N S PartID 0 | I L T K | picture id 0x0123 | TL0PICIDX 7 | TID 2, Y, KEYIDX 5 |
  // key frame header: size 640x360.
  const Bytes payload = {0xB0, 0xF0, 0x81, 0x23, 0x07, 0xA5, 0x10, 0x02,
                         0x00, 0x9D, 0x01, 0x2A, 0x80, 0x02, 0x68, 0x01};
  // 0x81 0x23 has the top bit set for the two-byte picture id, leaving 0x0123. 0xA5 splits into
  // 10, 1 and 00101, that is 2, 1 and 5. The sizes are little-endian: 0x80 0x02 is 0x0280 = 640.
  ASSERT_TRUE(Parse(payload));
  EXPECT_EQ(kRtpVideoVp8, parsed_.type);
  EXPECT_TRUE(parsed_.VP8.nonReferenceFrame);
  EXPECT_TRUE(parsed_.VP8.beginningOfPartition);
  EXPECT_EQ(0, parsed_.VP8.partitionID);
  EXPECT_EQ(0x0123, parsed_.VP8.pictureID);
  EXPECT_EQ(7, parsed_.VP8.tl0PicIdx);
  EXPECT_EQ(2, parsed_.VP8.tID);
  EXPECT_TRUE(parsed_.VP8.layerSync);
  EXPECT_EQ(5, parsed_.VP8.keyIdx);
  EXPECT_EQ(RtpUtility::kIFrame, parsed_.frameType);
  EXPECT_EQ(640, parsed_.VP8.frameWidth);
  EXPECT_EQ(360, parsed_.VP8.frameHeight);
  // Sixteen bytes less the six of the descriptor; the frame header still counts as data.
  EXPECT_EQ(10, parsed_.VP8.dataLength);
  EXPECT_EQ(payload.data() + 6, parsed_.VP8.data);
}

TEST_F(Vp8DescriptorTest, Refusals) {
  // Each entry breaks one rule. In the third, 0x81 promises a second picture id byte that is
  // missing; in the fourth, the clear low bit of 0x00 marks a key frame, but three bytes cannot
  // hold its ten-byte header.
  const struct {
    const char* what;
    Bytes payload;
  } cases[] = {
      {"partition id 9", {0x09, 0x01}},
      {"no payload behind the descriptor", {0x90, 0x80, 0x05}},
      {"picture id cut short", {0x80, 0x80, 0x81}},
      {"key frame shorter than its header", {0x10, 0x00, 0x01, 0x02}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Parse(c.payload));
  }
  // A delta frame needs no frame header; partition 1 is never a key frame.
  ASSERT_TRUE(Parse({0x10, 0x01}));
  EXPECT_EQ(RtpUtility::kPFrame, parsed_.frameType);
  ASSERT_TRUE(Parse({0x11, 0x00}));
  // The payload byte 0x00 would mean a key frame at the start of partition 0. The low bits of 0x11
  // name partition 1, where that bit has no such meaning.
  EXPECT_EQ(RtpUtility::kPFrame, parsed_.frameType);
  // -1 stands for an absent picture id, since 0 is a valid one.
  EXPECT_EQ(-1, parsed_.VP8.pictureID);
  // Only VP8 is parsed.
  RtpUtility::RTPPayloadParser generic(kRtpVideoGeneric, nullptr, 0, 0);
  EXPECT_FALSE(generic.Parse(parsed_));
  // The type is filled in although the parse reports failure.
  EXPECT_EQ(kRtpVideoGeneric, parsed_.type);
}

}  // namespace
}  // namespace TavixRTC
