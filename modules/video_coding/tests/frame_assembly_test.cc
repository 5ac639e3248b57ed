// Frames built from packets: completeness, decodability, H.264 start codes
// and aggregation packets, removal of undecodable units, decoding state.
#include <gtest/gtest.h>

#include <cstring>

#include "modules/video_coding/decoding_state.h"
#include "modules/video_coding/frame_buffer.h"
#include "modules/video_coding/session_info.h"
#include "modules/video_coding/tests/receive_packets.h"

namespace TavixRTC {
namespace {

using test::MakePacket;
using test::OwnedPacket;
using test::PacketSpec;

// Round trip and average packet count both zero. Tests that pass kNoErrors or kWithErrors use
// this; the selective test builds its own pair, because only there do the two values decide the
// outcome.
constexpr FrameData kLowRtt = {0, 0.0f};

// All packets share time stamp 3000 unless told otherwise, so they belong to one frame by default.
// A test that wants a second frame, or a refusal by time stamp, has to pass its own.
PacketSpec Vp8(uint16_t seq, bool first, bool marker, uint32_t ts = 3000) {
  PacketSpec spec;
  spec.seq = seq;
  spec.timestamp = ts;
  spec.first = first;
  spec.marker = marker;
  return spec;
}

// Goes through Vp8, so the sequence number, flags and default time stamp keep the same meaning for
// both codecs; only the codec and payload type differ.
PacketSpec H264(uint16_t seq, bool first, bool marker, uint32_t ts = 3000) {
  PacketSpec spec = Vp8(seq, first, marker, ts);
  spec.codec = kRtpVideoH264;
  spec.payload_type = 107;
  return spec;
}

TEST(FrameAssembly, OutOfOrderPacketsCompleteTheFrameWithTheLastArrival) {
  VCMFrameBuffer frame;
  // The last two arguments are the payload size and its first byte value, counting up from there.
  // The three packets hold 0 to 9, 10 to 19 and 20 to 29, so a correctly joined frame reads 0 to
  // 29 and a misplaced packet shows at once.
  OwnedPacket p10 = MakePacket(Vp8(10, true, false), 10, 0);
  OwnedPacket p11 = MakePacket(Vp8(11, false, false), 10, 10);
  OwnedPacket p12 = MakePacket(Vp8(12, false, true), 10, 20);
  // The end comes first, then the start, and the middle last. Both ends are known after two
  // packets, so it is the closing of the gap at 11 that completes the frame, not the arrival of
  // the marker.
  EXPECT_EQ(kIncomplete, frame.InsertPacket(p12.packet, 0, kNoErrors, kLowRtt));
  EXPECT_EQ(kIncomplete, frame.InsertPacket(p10.packet, 0, kNoErrors, kLowRtt));
  EXPECT_EQ(kCompleteSession, frame.InsertPacket(p11.packet, 0, kNoErrors, kLowRtt));
  ASSERT_EQ(30u, frame.Length());
  // The data lies in sequence order whatever the arrival order.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(i, frame.Buffer()[i]) << i;
  EXPECT_EQ(10, frame.GetLowSeqNum());
  EXPECT_EQ(12, frame.GetHighSeqNum());
}

// Packet 11 never comes, so the session stays incomplete and only its decodability varies. Both
// conditions must hold: at a round trip of 150, two packets against an average of 20 are few
// enough to decode without waiting, while two against 5 are not; at 90 the answer is no for either
// average.
TEST(FrameAssembly, SelectiveDecodabilityFollowsRttAndPacketShare) {
  struct Case {
    int rtt;
    float average;
    bool decodable;
  } cases[] = {{150, 20.0f, true}, {150, 5.0f, false}, {90, 20.0f, false}, {90, 5.0f, false}};
  for (const Case& c : cases) {
    VCMSessionInfo session;
    // The session writes payloads through this bare pointer and is told no size, so the vector
    // must be large enough before the first insert and outlive the session's use of it. A
    // VCMFrameBuffer, used in other tests, manages its own storage.
    std::vector<uint8_t> buffer(100);
    const FrameData data = {c.rtt, c.average};
    OwnedPacket p10 = MakePacket(Vp8(10, true, false));
    OwnedPacket p12 = MakePacket(Vp8(12, false, true));
    // They arrive as 12, 10: the frame's start is known only with two packets.
    session.InsertPacket(p12.packet, buffer.data(), kSelectiveErrors, data);
    session.InsertPacket(p10.packet, buffer.data(), kSelectiveErrors, data);
    EXPECT_FALSE(session.complete());
    EXPECT_EQ(c.decodable, session.decodable()) << c.rtt << " " << c.average;
  }
}

TEST(FrameAssembly, H264FrameWhoseFirstPacketIsNotTheFramesFirstNeverCompletes) {
  VCMFrameBuffer frame;
  PacketSpec a = H264(1, true, false);
  // Packet 1 still has its first flag set, and only this field denies that it begins the frame.
  // The numbers 1 and 2 are adjacent and 2 bears the marker, so nothing else holds the frame open.
  a.first_in_frame = false;
  OwnedPacket p1 = MakePacket(a);
  OwnedPacket p2 = MakePacket(H264(2, true, true));
  EXPECT_EQ(kIncomplete, frame.InsertPacket(p1.packet, 0, kNoErrors, kLowRtt));
  EXPECT_EQ(kIncomplete, frame.InsertPacket(p2.packet, 0, kNoErrors, kLowRtt));
  EXPECT_FALSE(frame.IsSessionComplete());
}

TEST(FrameAssembly, H264PacketStoredPastTheMarkerKeepsTheFrameIncomplete) {
  VCMFrameBuffer frame;
  OwnedPacket p1 = MakePacket(H264(1, true, false));
  OwnedPacket p2 = MakePacket(H264(2, false, true));
  OwnedPacket p3 = MakePacket(H264(3, false, false));
  EXPECT_EQ(kIncomplete, frame.InsertPacket(p1.packet, 0, kNoErrors, kLowRtt));
  // Stored behind the marker: the frame's last stored packet is not its end.
  EXPECT_EQ(kIncomplete, frame.InsertPacket(p3.packet, 0, kNoErrors, kLowRtt));
  // Now 1, 2 and 3 are stored without a gap and the marker has come, yet the frame stays open
  // because the marker is not on the highest number. The order matters: 3 is taken only because it
  // arrives before the marker.
  EXPECT_EQ(kIncomplete, frame.InsertPacket(p2.packet, 0, kNoErrors, kLowRtt));
}

// Builds an H.264 STAP-A payload: the type byte 24, then each unit behind its size as two bytes,
// high byte first. Units {1..5} and {6..12} give 24, 0, 5, 1..5, 0, 7, 6..12, which is 17 bytes. A
// unit must stay below 65536 bytes, or its size no longer fits the field.
std::vector<uint8_t> StapA(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> out = {24};
  for (const auto& unit : units) {
    out.push_back(static_cast<uint8_t>(unit.size() >> 8));
    out.push_back(static_cast<uint8_t>(unit.size()));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

TEST(FrameAssembly, AggregationPacketExpandsIntoStartCodeSeparatedUnits) {
  VCMFrameBuffer frame;
  // First and marker are both set, so this single packet is the whole frame and a good expansion
  // completes it at once.
  PacketSpec spec = H264(5, true, true);
  spec.packetization = kH264StapA;
  OwnedPacket p = MakePacket(spec, StapA({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11, 12}}));
  EXPECT_EQ(kCompleteSession, frame.InsertPacket(p.packet, 0, kNoErrors, kLowRtt));
  // The type byte and the two size fields are gone, and each unit stands behind a four-byte start
  // code: 4 + 5 + 4 + 7 = 20 bytes from 17 received.
  const std::vector<uint8_t> expected = {0, 0, 0, 1, 1, 2, 3, 4, 5, 0, 0, 0, 1,
                                         6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(20u, frame.Length());
  EXPECT_EQ(0, memcmp(expected.data(), frame.Buffer(), 20));
}

TEST(FrameAssembly, AggregationPacketWithALengthPastItsEndIsASizeError) {
  struct Case {
    std::vector<uint8_t> payload;
  } cases[] = {
      {{24, 0, 9, 1, 2, 3}},           // one unit claiming 9 bytes of 3
      {{24, 0, 1, 7, 0, 200, 1, 2}},  // the second unit runs past the end
      {{24, 0, 1, 7, 5}},              // a length field cut in half
  };
  for (const Case& c : cases) {
    VCMFrameBuffer frame;
    PacketSpec spec = H264(5, true, true);
    spec.packetization = kH264StapA;
    OwnedPacket p = MakePacket(spec, c.payload);
    // A bad size refuses the packet as a whole. In the second case the first unit is well formed,
    // yet the frame's length stays 0, so no leading part of a broken packet is left in the frame.
    EXPECT_EQ(kSizeError, frame.InsertPacket(p.packet, 0, kNoErrors, kLowRtt));
    EXPECT_EQ(0u, frame.Length());
  }
}

TEST(FrameAssembly, AggregationOfManySmallUnitsGrowsTheBufferForTheExpandedSize) {
  // 12000 one-byte units: 36001 bytes on the wire, 60000 in the frame.
  std::vector<std::vector<uint8_t>> units(12000);
  for (size_t i = 0; i < units.size(); ++i) units[i] = {static_cast<uint8_t>(i)};
  VCMFrameBuffer frame;
  PacketSpec spec = H264(5, true, true);
  spec.packetization = kH264StapA;
  OwnedPacket p = MakePacket(spec, StapA(units));
  // Each unit trades a two-byte size for a four-byte start code, so a buffer sized from the
  // received payload would be 23999 bytes short here. Room has to be made for the expanded size
  // before the units are written.
  EXPECT_EQ(kCompleteSession, frame.InsertPacket(p.packet, 0, kNoErrors, kLowRtt));
  ASSERT_EQ(60000u, frame.Length());
  for (size_t i = 0; i < units.size(); ++i) {
    // Every unit takes five bytes, so 5 * i + 3 is the final 1 of its start code and 5 * i + 4 its
    // only payload byte. Unit 300 holds 300 mod 256 = 44, at offset 1504. ASSERT stops at the
    // first mismatch instead of reporting thousands.
    ASSERT_EQ(1, frame.Buffer()[5 * i + 3]);
    ASSERT_EQ(static_cast<uint8_t>(i), frame.Buffer()[5 * i + 4]);
  }
}

TEST(FrameAssembly, MakeDecodableCutsTheTailOfAFragmentedUnit) {
  VCMSessionInfo session;
  std::vector<uint8_t> buffer(200);
  // 20 and 21 are the end of a unit whose start (19) never came; 22 is whole.
  PacketSpec tail1 = H264(20, false, false);
  PacketSpec tail2 = H264(21, false, false);
  tail2.marker = false;
  PacketSpec whole = H264(22, true, true);
  OwnedPacket a = MakePacket(tail1, 10, 0);
  OwnedPacket b = MakePacket(tail2, 10, 0);
  // Marks 21 as the end of a unit, so the cut has a place to stop. Without such an end, packet 22
  // could not be told apart from the broken unit before it.
  b.packet.completeNALU = kNaluEnd;
  OwnedPacket c = MakePacket(whole, 10, 100);
  session.InsertPacket(a.packet, buffer.data(), kWithErrors, kLowRtt);
  session.InsertPacket(b.packet, buffer.data(), kWithErrors, kLowRtt);
  session.InsertPacket(c.packet, buffer.data(), kWithErrors, kLowRtt);
  // The result is the number of bytes removed: 10 from each tail packet. Neither tail begins a
  // unit, so no start code is counted with them.
  EXPECT_EQ(20, session.MakeDecodable());
  // The whole unit moved to the front, behind its start code.
  const uint8_t expected[] = {0, 0, 0, 1, 100, 101, 102};
  EXPECT_EQ(0, memcmp(expected, buffer.data(), sizeof(expected)));
}

TEST(FrameAssembly, EmptyStoredEntryIsReplacedByItsPacket) {
  VCMSessionInfo session;
  std::vector<uint8_t> buffer(200);
  OwnedPacket first = MakePacket(Vp8(1, true, false), 10, 0);
  // A packet with no payload takes the entry for number 2, and the packet with data then arrives
  // under the same number.
  OwnedPacket hollow = MakePacket(Vp8(2, false, false), 0);
  OwnedPacket full = MakePacket(Vp8(2, false, false), 10, 10);
  OwnedPacket last = MakePacket(Vp8(3, false, true), 10, 20);
  session.InsertPacket(first.packet, buffer.data(), kNoErrors, kLowRtt);
  EXPECT_EQ(0, session.InsertPacket(hollow.packet, buffer.data(), kNoErrors, kLowRtt));
  // InsertPacket returns the bytes it added, 0 for the empty packet and 10 here. The second
  // arrival of number 2 is not refused as a duplicate because the stored one held no data; the
  // count below stays at 3, so the entry was replaced and not added to.
  EXPECT_EQ(10, session.InsertPacket(full.packet, buffer.data(), kNoErrors, kLowRtt));
  session.InsertPacket(last.packet, buffer.data(), kNoErrors, kLowRtt);
  EXPECT_EQ(3, session.NumPackets());
  EXPECT_TRUE(session.complete());
  for (int i = 0; i < 30; ++i) EXPECT_EQ(i, buffer[i]);
}

TEST(FrameAssembly, RefusesVp8PartitionIdsPastTheLast) {
  VCMFrameBuffer frame;
  OwnedPacket p = MakePacket(Vp8(1, true, true));
  p.packet.codecSpecificHeader.vp8.partitionId = 9;
  EXPECT_EQ(kOutOfBoundsPacket, frame.InsertPacket(p.packet, 0, kNoErrors, kLowRtt));
  p.packet.codecSpecificHeader.vp8.partitionId = 8;
  // The same packet object goes in again with the highest id allowed and completes the frame,
  // which also shows that the refusal above left nothing behind.
  EXPECT_EQ(kCompleteSession, frame.InsertPacket(p.packet, 0, kNoErrors, kLowRtt));
}

TEST(FrameAssembly, FrameAtRtpTimeZeroRefusesOtherTimeStamps) {
  VCMFrameBuffer frame;
  OwnedPacket p = MakePacket(Vp8(1, true, false, 0));
  OwnedPacket other = MakePacket(Vp8(2, false, true, 3000));
  EXPECT_EQ(kIncomplete, frame.InsertPacket(p.packet, 0, kNoErrors, kLowRtt));
  // Zero is an ordinary RTP time stamp. If the frame took 0 to mean that no time stamp was set
  // yet, it would adopt 3000 here and mix two frames.
  EXPECT_EQ(kTimeStampError, frame.InsertPacket(other.packet, 0, kNoErrors, kLowRtt));
}

TEST(FrameAssembly, PacketsOutsideTheFrameBoundariesAndDuplicatesAreRefused) {
  VCMFrameBuffer frame;
  OwnedPacket p5 = MakePacket(Vp8(5, true, false));
  OwnedPacket p4 = MakePacket(Vp8(4, false, false));
  OwnedPacket p7 = MakePacket(Vp8(7, false, true));
  OwnedPacket p8 = MakePacket(Vp8(8, false, false));
  frame.InsertPacket(p5.packet, 0, kNoErrors, kLowRtt);
  frame.InsertPacket(p7.packet, 0, kNoErrors, kLowRtt);
  // Packet 5 carries the first flag and 7 the marker, which fixes the frame to 5 through 7. Number
  // 4 lies before the start and 8 past the end, while 7 is inside but already stored with data.
  // None of the three refusals changes the packet count.
  EXPECT_EQ(kOutOfBoundsPacket, frame.InsertPacket(p4.packet, 0, kNoErrors, kLowRtt));
  EXPECT_EQ(kOutOfBoundsPacket, frame.InsertPacket(p8.packet, 0, kNoErrors, kLowRtt));
  EXPECT_EQ(kDuplicatePacket, frame.InsertPacket(p7.packet, 0, kNoErrors, kLowRtt));
  EXPECT_EQ(2, frame.NumPackets());
}

// A whole one-packet VP8 frame with a picture id.
struct PictureFrame {
  // Both flags are set, so the one insert completes the frame and it can go straight to the
  // decoding state. The packet is kept beside the frame because some tests ask about the packet
  // itself. A picture id of -1 stands for none.
  explicit PictureFrame(uint16_t seq, uint32_t ts, int16_t picture_id, FrameType type) {
    PacketSpec spec = Vp8(seq, true, true, ts);
    spec.picture_id = picture_id;
    spec.type = type;
    owned = MakePacket(spec);
    frame.InsertPacket(owned.packet, 0, kNoErrors, kLowRtt);
  }
  OwnedPacket owned;
  VCMFrameBuffer frame;
};

TEST(DecodingState, PictureIdsContinueAcrossTheirWraps) {
  struct Case {
    int16_t last;
    int16_t next;
    bool continuous;
  } cases[] = {{127, 0, true}, {32767, 0, true}, {126, 127, true},
               {127, 1, false}, {32767, 1, false}, {200, 202, false}};
  for (const Case& c : cases) {
    VCMDecodingState state;
    PictureFrame key(1, 1000, c.last, kVideoFrameKey);
    state.SetState(&key.frame);
    // The sequence number jumps from 1 to 100, so a true answer can only come from the picture
    // ids. Ids wrap after 127 when sent in 7 bits and after 32767 in 15 bits; going to 1 instead
    // of 0 skips a picture.
    PictureFrame next(100, 4000, c.next, kVideoFrameDelta);
    EXPECT_EQ(c.continuous, state.ContinuousFrame(&next.frame)) << c.last << "->" << c.next;
  }
}

TEST(DecodingState, TimeStampEqualToTheDecodedOneIsOld) {
  VCMDecodingState state;
  PictureFrame key(1, 9000, -1, kVideoFrameKey);
  EXPECT_FALSE(state.IsOldFrame(&key.frame));  // nothing decoded yet
  state.SetState(&key.frame);
  // Its sequence number follows the key frame's, so only the equal time stamp makes it old. One
  // tick more, 9001, is already new, for the frame and for its packet alike.
  PictureFrame same(2, 9000, -1, kVideoFrameDelta);
  PictureFrame newer(3, 9001, -1, kVideoFrameDelta);
  EXPECT_TRUE(state.IsOldFrame(&same.frame));
  EXPECT_FALSE(state.IsOldFrame(&newer.frame));
  EXPECT_TRUE(state.IsOldPacket(&same.owned.packet));
  EXPECT_FALSE(state.IsOldPacket(&newer.owned.packet));
}

TEST(DecodingState, DeltaFramesWithoutPictureIdsFollowBySequenceNumber) {
  VCMDecodingState state;
  PictureFrame key(10, 1000, -1, kVideoFrameKey);
  state.SetState(&key.frame);
  PictureFrame next(11, 4000, -1, kVideoFrameDelta);
  PictureFrame gap(12, 4000, -1, kVideoFrameDelta);
  EXPECT_TRUE(state.ContinuousFrame(&next.frame));
  // Asking does not advance the state: 12 is still measured against the key frame's 10, although
  // 11 has just been found continuous. Both frames share a time stamp, so the sequence number
  // alone decides.
  EXPECT_FALSE(state.ContinuousFrame(&gap.frame));
}

}  // namespace
}  // namespace TavixRTC
