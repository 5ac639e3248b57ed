// The bytes of the RTP headers the sender writes: fixed header, CSRCs, the
// one-byte extension block and padding, and the in-place rewrites before a
// packet leaves.
#include <cstring>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using rtp_test::Hex;

// Checks the extension map that decides the layout of the one-byte block, and then the exact bytes
// the sender writes from it. The map tests cover identifiers, order and offsets; the fixture tests
// write into a buffer prefilled with 0xEE and compare it as hex, which also shows bytes that were
// left alone. Extensions and their values have to be set on the sender before the header is
// written, as the block is laid out from what is registered at that moment. The last test parses a
// written header and hands the result to the in-place updates.
TEST(RtpHeaderExtensionMapTest, RegistrationRules) {
  RtpHeaderExtensionMap map;
  // Only 1 to 14 can be used in the one-byte form: 0 marks padding and 15 is reserved.
  EXPECT_EQ(-1, map.Register(kRtpExtensionVideoRotation, 0));
  EXPECT_EQ(-1, map.Register(kRtpExtensionVideoRotation, 15));
  EXPECT_EQ(0, map.Register(kRtpExtensionVideoRotation, 5));
  // Repeating the same pair succeeds without a second entry. The same identifier for another type
  // is refused on the next line.
  EXPECT_EQ(0, map.Register(kRtpExtensionVideoRotation, 5));
  EXPECT_EQ(-1, map.Register(kRtpExtensionAbsoluteSendTime, 5));
  EXPECT_EQ(1, map.Size());
  RTPExtensionType type;
  EXPECT_EQ(-1, map.GetType(6, &type));
  EXPECT_EQ(0, map.GetType(5, &type));
  EXPECT_EQ(kRtpExtensionVideoRotation, type);
  EXPECT_EQ(0, map.Deregister(kRtpExtensionTransmissionTimeOffset));  // absent is fine
  EXPECT_EQ(0, map.Deregister(kRtpExtensionVideoRotation));
  EXPECT_EQ(0, map.Size());
  // An empty map needs no room at all, not even the four bytes of the block header.
  EXPECT_EQ(0, map.GetTotalLengthInBytes());
}

TEST(RtpHeaderExtensionMapTest, OrderLengthsAndCopy) {
  RtpHeaderExtensionMap map;
  ASSERT_EQ(0, map.Register(kRtpExtensionAbsoluteSendTime, 2));
  ASSERT_EQ(0, map.Register(kRtpExtensionVideoRotation, 1));
  ASSERT_EQ(0, map.Register(kRtpExtensionAudioLevel, 7));
  // The order follows the identifiers 1, 2 and 7, not the order of registration.
  EXPECT_EQ(kRtpExtensionVideoRotation, map.First());
  EXPECT_EQ(kRtpExtensionAbsoluteSendTime, map.Next(kRtpExtensionVideoRotation));
  EXPECT_EQ(kRtpExtensionAudioLevel, map.Next(kRtpExtensionAbsoluteSendTime));
  EXPECT_EQ(kRtpExtensionNone, map.Next(kRtpExtensionAudioLevel));
  EXPECT_EQ(kRtpExtensionNone, map.Next(kRtpExtensionTransmissionTimeOffset));
  // Offsets count from the start of the block, so the first element stands behind the four-byte
  // block header. Rotation needs two bytes but takes a whole word, which puts the next element at
  // 8.
  EXPECT_EQ(4, map.GetLengthUntilBlockStartInBytes(kRtpExtensionVideoRotation));
  EXPECT_EQ(8, map.GetLengthUntilBlockStartInBytes(kRtpExtensionAbsoluteSendTime));
  EXPECT_EQ(-1, map.GetLengthUntilBlockStartInBytes(kRtpExtensionTransmissionTimeOffset));
  EXPECT_EQ(12, map.GetTotalLengthInBytes());  // audio level takes no room
  uint8_t id = 0;
  EXPECT_EQ(0, map.GetId(kRtpExtensionAbsoluteSendTime, &id));
  EXPECT_EQ(2, id);

  RtpHeaderExtensionMap copy;
  map.GetCopy(&copy);
  EXPECT_EQ(3, copy.Size());
  EXPECT_EQ(8, copy.GetLengthUntilBlockStartInBytes(kRtpExtensionAbsoluteSendTime));
  map.Erase();
  EXPECT_EQ(0, map.Size());
  EXPECT_EQ(kRtpExtensionNone, map.First());
}

class RtpHeaderWriterTest : public ::testing::Test {
 protected:
  RtpHeaderWriterTest()
      : clock_(1000000), sender_(0, false, &clock_, &transport_, nullptr, nullptr, nullptr) {
    // No header or padding checked below is expected to end in this value, so an untouched byte
    // stands out.
    memset(buffer_, 0xEE, sizeof(buffer_));
  }
  int Write(bool marker = false, const uint32_t* csrcs = nullptr, uint8_t count = 0) {
    return sender_.CreateRTPHeader(buffer_, 96, 0x11223344, marker, 0x01020304, 0x0506, csrcs,
                                   count);
  }
  SimulatedClock clock_;
  rtp_test::CapturingTransport transport_;
  RTPSender sender_;
  uint8_t buffer_[kRtpPacketBufferSize];
};

TEST_F(RtpHeaderWriterTest, PlainHeaderWithoutExtensions) {
  ASSERT_EQ(12, Write(true));
  // 0xE0 is the marker bit, 0x80, over payload type 96, which is 0x60.
  EXPECT_EQ("80 E0 05 06 01 02 03 04 11 22 33 44", Hex(buffer_, 12));
  // Audio level alone writes nothing: X stays clear, no block.
  ASSERT_EQ(0, sender_.RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, 3));
  ASSERT_EQ(12, Write());
  EXPECT_EQ(0x80, buffer_[0]);
  EXPECT_EQ(12, sender_.RTPHeaderLength());
}

TEST_F(RtpHeaderWriterTest, RotationAtIdFour) {
  ASSERT_EQ(0, sender_.RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 4));
  sender_.SetCVO(1);
  ASSERT_EQ(20, Write());
  EXPECT_EQ(0x90, buffer_[0]);
  // One word of elements: 0x40 is identifier 4 with a length field of 0 for one data byte, then
  // the value and two bytes of padding.
  EXPECT_EQ("BE DE 00 01 40 01 00 00", Hex(buffer_ + 12, 8));
  EXPECT_EQ(20, sender_.RTPHeaderLength());
}

TEST_F(RtpHeaderWriterTest, ElementsInIdOrderBehindCsrcs) {
  ASSERT_EQ(0, sender_.RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2));
  ASSERT_EQ(0, sender_.RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 1));
  ASSERT_EQ(0, sender_.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 14));
  ASSERT_EQ(0, sender_.SetAbsoluteSendTime(0x123456));
  ASSERT_EQ(0, sender_.SetTransmissionTimeOffset(-1));
  sender_.SetCVO(3);
  const uint32_t csrcs[2] = {0xA1A2A3A4, 0xB1B2B3B4};
  // The CSRCs add 8 bytes. The block adds 16: its header and one word for each of the three
  // elements.
  ASSERT_EQ(12 + 8 + 16, Write(true, csrcs, 2));
  EXPECT_EQ(
      "92 E0 05 06 01 02 03 04 11 22 33 44 A1 A2 A3 A4 B1 B2 B3 B4 "
      "BE DE 00 03 10 03 00 00 22 12 34 56 E2 FF FF FF",
      Hex(buffer_, 36));
  // Both values are the first ones out of range: a signed 24-bit offset ends at 0x7FFFFF, and an
  // unsigned 24-bit time at 0xFFFFFF.
  EXPECT_EQ(-1, sender_.SetTransmissionTimeOffset(0x800000));
  EXPECT_EQ(-1, sender_.SetAbsoluteSendTime(0x1000000));
}

TEST_F(RtpHeaderWriterTest, CsrcLimit) {
  uint32_t csrcs[16];
  for (int i = 0; i < 16; ++i) csrcs[i] = 0x100 + i;
  // The count has four bits in the first byte, so fifteen is the most a header can name; 0x80 | 15
  // gives the 0x8F below.
  EXPECT_EQ(-1, Write(false, csrcs, 16));
  ASSERT_EQ(12 + 60, Write(false, csrcs, 15));
  EXPECT_EQ(0x8F, buffer_[0]);
  // The sender refuses a 16-entry list and keeps the one it had.
  ASSERT_EQ(0, sender_.SetCSRCs(csrcs, 2));
  EXPECT_EQ(-1, sender_.SetCSRCs(csrcs, 16));
  uint32_t out[kRtpCsrcSize] = {};
  EXPECT_EQ(2, sender_.CSRCs(out));
  EXPECT_EQ(0x101u, out[1]);
  EXPECT_EQ(20, sender_.RTPHeaderLength());
  // Switching CSRCs off takes their 8 bytes out of the length the sender reports.
  sender_.SetCSRCStatus(false);
  EXPECT_EQ(12, sender_.RTPHeaderLength());
}

TEST_F(RtpHeaderWriterTest, PaddingLengths) {
  struct Case {
    int requested;
    // The amount really written. It can be less than asked, as the count has to fit in the one
    // byte that ends the padding: 300 is cut to 224.
    int written;
  } cases[] = {{100, 100}, {300, 224}, {224, 224}, {30, 30}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    memset(buffer_, 0xEE, sizeof(buffer_));
    ASSERT_EQ(12, Write());
    ASSERT_EQ(c.written, sender_.BuildPaddingPacket(buffer_, 12, c.requested));
    EXPECT_EQ(0xA0, buffer_[0]);
    // The count includes its own byte, so a padding of 1 consists of nothing else.
    EXPECT_EQ(c.written, buffer_[12 + c.written - 1]);
    EXPECT_EQ(0xEE, buffer_[12 + c.written]);  // nothing behind the padding
    // The bytes behind the last whole word of random values are zeroed, not
    // left as the buffer held them.
    for (int i = 12 + (c.written / 4) * 4; i < 12 + c.written - 1; ++i) {
      // For 30 bytes this looks at index 40 alone: 28 bytes fill whole words from 12 to 39, and 41
      // holds the count. For 100 bytes there is nothing between the last word and the count.
      EXPECT_EQ(0, buffer_[i]) << i;
    }
  }
  // No padding asked for: nothing written, not even the length byte.
  memset(buffer_, 0xEE, sizeof(buffer_));
  ASSERT_EQ(12, Write());
  EXPECT_EQ(0, sender_.BuildPaddingPacket(buffer_, 12, 0));
  EXPECT_EQ(0x80, buffer_[0]);
  EXPECT_EQ(0xEE, buffer_[11 + 0 + 1]);
  // The last byte of the SSRC is unchanged, and the clear padding bit above tells a receiver not
  // to look for a count.
  EXPECT_EQ(0x44, buffer_[11]);
}

TEST_F(RtpHeaderWriterTest, RewritesElementsInPlace) {
  ASSERT_EQ(0, sender_.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1));
  ASSERT_EQ(0, sender_.RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2));
  // One CSRC moves the block from offset 12 to 16, so the updates have to find it from the parsed
  // header rather than at a fixed place.
  const uint32_t csrc = 7;
  const int length = Write(false, &csrc, 1);
  ASSERT_EQ(12 + 4 + 12, length);
  RTPHeader header;
  ASSERT_TRUE(RtpUtility::RTPHeaderParser(buffer_, length).Parse(header));
  EXPECT_TRUE(sender_.UpdateTransmissionTimeOffset(buffer_, length, header, 10));
  EXPECT_TRUE(sender_.UpdateAbsoluteSendTime(buffer_, length, header, 1500));
  // 10 ms x 90 = 900; (1500 << 18) / 1000 = 393216.
  EXPECT_EQ("BE DE 00 02 12 00 03 84 22 06 00 00", Hex(buffer_ + 16, 12));

  // A block that does not start with BE DE is left alone.
  buffer_[17] = 0xDF;
  EXPECT_FALSE(sender_.UpdateAbsoluteSendTime(buffer_, length, header, 3000));
  EXPECT_EQ("BE DF 00 02 12 00 03 84 22 06 00 00", Hex(buffer_ + 16, 12));
  // Restores the block mark, so that the next refusal can only come from the shortened length. The
  // send time is the last element, and one byte less cuts into it.
  buffer_[17] = 0xDE;
  // A packet that ends inside the element is not written either.
  EXPECT_FALSE(sender_.UpdateAbsoluteSendTime(buffer_, length - 1, header, 3000));
  // Nor a type without an identifier.
  ASSERT_EQ(0, sender_.DeregisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset));
  EXPECT_FALSE(sender_.UpdateTransmissionTimeOffset(buffer_, length, header, 20));
}

}  // namespace
}  // namespace TavixRTC
