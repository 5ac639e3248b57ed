// RED packets, the FEC producer and the FEC receiver: when FEC is generated,
// how it is wrapped and numbered, how RED packets are unwrapped and refused,
// and media rebuilt end to end through the receiver's sink.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/producer_fec.h"

namespace TavixRTC {
namespace {

// Media packets are generated from fixed seeds, wrapped as RED by ProducerFec and, in the receiver
// tests, parsed into an RTPHeader and given to a FecReceiver, whose output collects in a Sink.
// Protection parameters are set before media is added; a packet with the marker bit ends a frame,
// and the FEC packets are fetched after that. On the receiving side AddReceivedRedPacket only
// queues, and ProcessReceivedFec hands media on and rebuilds losses. Packets from BuildRedPacket
// and GetFecPackets belong to the caller, so they are held in unique_ptr or deleted by hand.
constexpr int kHeader = 12;
constexpr uint8_t kMediaPt = 100;

// Fills the whole packet from a generator seeded with seed and seq, then writes the header fields
// over the noise, so equal arguments give equal bytes and a rebuilt packet can be compared in
// full. Packets of one seed share a timestamp, as packets of one frame do: seed 5 gives 3000 * 6 =
// 18000.
std::vector<uint8_t> MediaPacket(uint16_t seq, int payload, bool marker, uint32_t seed) {
  std::vector<uint8_t> p(kHeader + payload);
  std::mt19937 rng(seed * 31u + seq);
  for (auto& b : p) b = static_cast<uint8_t>(rng());
  // Version 2 with no padding, no extension and no CSRCs, which is what makes the header exactly
  // kHeader bytes long.
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | kMediaPt);
  PutBe16(&p[2], seq);
  PutBe32(&p[4], 3000u * (seed + 1));
  PutBe32(&p[8], 0xCAFEF00D);
  return p;
}

// Reads fixed offsets without a length check, so the packet must hold at least kHeader bytes. It
// serves for RED packets too, where payloadType is then the RED type and markerBit the bit carried
// over from the media.
RTPHeader HeaderOf(const std::vector<uint8_t>& p) {
  RTPHeader h;
  h.markerBit = (p[1] & 0x80) != 0;
  h.payloadType = p[1] & 0x7f;
  h.sequenceNumber = GetBe16(&p[2]);
  h.timestamp = GetBe32(&p[4]);
  h.ssrc = GetBe32(&p[8]);
  h.headerLength = kHeader;
  return h;
}

// Copies the bytes out, so the result stays valid after the RedPacket is deleted.
std::vector<uint8_t> Bytes(const RedPacket* r) {
  return std::vector<uint8_t>(r->data(), r->data() + r->length());
}

// Records what the receiver hands on, in order of arrival and with duplicates kept, so tests can
// check both the order and the number of deliveries.
class Sink : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, uint32_t, const TavixRtcRTPHeader*) override {
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t* packet, int length) override {
    // The refusal works once: the flag clears itself and the packet is not recorded, so a second
    // offer of the same packet is accepted.
    if (refuse_next) {
      refuse_next = false;
      return false;
    }
    packets.emplace_back(packet, packet + length);
    return true;
  }
  std::map<uint16_t, std::vector<uint8_t>> BySeq() const {
    std::map<uint16_t, std::vector<uint8_t>> out;
    // A later packet with the same number replaces the earlier one, so duplicates do not show in
    // the map; the size of packets has to be checked for them.
    for (const auto& p : packets) out[GetBe16(&p[2])] = p;
    return out;
  }
  bool refuse_next = false;
  std::vector<std::vector<uint8_t>> packets;
};

FecProtectionParams Params(int rate, int max_frames, FecMaskType type = kFecMaskRandom,
                           bool uep = false) {
  FecProtectionParams p;
  p.fec_rate = rate;
  p.max_fec_frames = max_frames;
  p.fec_mask_type = type;
  p.use_uep_protection = uep;
  return p;
}

// The single RED-wrapped FEC packet protecting media packets |a| and |b|
// (rate 128, one frame), numbered |seq|.
std::vector<uint8_t> FecOfPair(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                               uint16_t seq) {
  ForwardErrorCorrection fec(0);
  ProducerFec producer(&fec);
  FecProtectionParams p = Params(128, 1);
  producer.SetFecParameters(&p, 0);
  producer.AddRtpPacketAndGenerateFec(a.data(), static_cast<int>(a.size()) - kHeader, kHeader);
  producer.AddRtpPacketAndGenerateFec(b.data(), static_cast<int>(b.size()) - kHeader, kHeader);
  std::vector<uint8_t> out;
  // The producer gives up ownership here, so the loop deletes all packets although it keeps the
  // bytes of the first one only.
  for (RedPacket* r : producer.GetFecPackets(116, 117, seq, kHeader)) {
    if (out.empty()) out = Bytes(r);
    delete r;
  }
  return out;
}

TEST(RedPacketTest, BuildKeepsMarkerAndCarriesTheMediaType) {
  auto media = MediaPacket(7, 40, true, 1);
  std::unique_ptr<RedPacket> red(ProducerFec::BuildRedPacket(media.data(), 40, kHeader, 116));
  // RED adds one byte between header and payload for the type of the block: 12 + 1 + 40 = 53.
  ASSERT_EQ(kHeader + 1 + 40, red->length());
  auto b = Bytes(red.get());
  EXPECT_EQ(0x80 | 116, b[1]);
  EXPECT_EQ(kMediaPt, b[kHeader]);
  // Byte 1 is left out of the comparison because the RED type replaces the media type there. The
  // rest of the header must match at the same offsets, and the payload must match one byte further
  // on.
  EXPECT_TRUE(std::equal(media.begin(), media.begin() + 1, b.begin()));
  EXPECT_TRUE(std::equal(media.begin() + 2, media.begin() + kHeader, b.begin() + 2));
  EXPECT_TRUE(std::equal(media.begin() + kHeader, media.end(), b.begin() + kHeader + 1));
  red->ClearMarkerBit();
  red->SetSeqNum(0xBEEF);
  EXPECT_EQ(116, red->data()[1]);
  EXPECT_EQ(0xBEEF, GetBe16(red->data() + 2));
  // A payload that does not fit is refused.
  EXPECT_FALSE(red->AssignPayload(media.data(), 41));
}

// Both rates would round to one FEC packet for three media packets, (3 * 85 + 128) >> 8 = 1 and (3
// * 80 + 128) >> 8 = 1, so the count does not explain the difference. At 85 the higher minimum of
// media packets applies and three are too few; at 80 three are enough.
TEST(ProducerFecTest, MinimumMediaPacketsFollowTheRate) {
  struct Case {
    int rate;
    bool generates;
  } cases[] = {{85, false}, {80, true}};
  for (const auto& c : cases) {
    ForwardErrorCorrection fec(0);
    ProducerFec producer(&fec);
    FecProtectionParams p = Params(c.rate, 3);
    producer.SetFecParameters(&p, 0);
    for (int i = 0; i < 3; ++i) {
      // Only the third packet has the marker, so the three form one frame. With up to three frames
      // allowed, the frame limit cannot force generation and the minimum decides.
      auto m = MediaPacket(static_cast<uint16_t>(i), 100, i == 2, 2);
      EXPECT_EQ(0, producer.AddRtpPacketAndGenerateFec(m.data(), 100, kHeader));
    }
    EXPECT_EQ(c.generates, producer.FecAvailable()) << c.rate;
  }
}

TEST(ProducerFecTest, MaxFramesForcesGeneration) {
  ForwardErrorCorrection fec(0);
  ProducerFec producer(&fec);
  // Rate 20 over 1 packet gives overhead 256 - 20: never below the excess limit.
  FecProtectionParams p = Params(20, 2);
  producer.SetFecParameters(&p, 0);
  auto a = MediaPacket(1, 100, true, 3);
  producer.AddRtpPacketAndGenerateFec(a.data(), 100, kHeader);
  // One frame has ended, but the limit is two and the overhead is too high to generate early, so
  // the producer waits for another frame.
  EXPECT_FALSE(producer.FecAvailable());
  auto b = MediaPacket(2, 100, true, 3);
  producer.AddRtpPacketAndGenerateFec(b.data(), 100, kHeader);
  EXPECT_TRUE(producer.FecAvailable());
  // The rate alone would round to nothing, (2 * 20 + 128) >> 8 = 0, yet one packet is made: a
  // small nonzero rate still protects the group.
  EXPECT_EQ(1, producer.NumAvailableFecPackets());
}

// One FEC packet covers at most 48 packets: a frame of 50 is protected as a
// group of 48 and one of 2, each FEC packet based at its group's first.
TEST(ProducerFecTest, AFrameOfMoreThanFortyEightPacketsIsProtectedGroupByGroup) {
  ForwardErrorCorrection fec(0);
  ProducerFec producer(&fec);
  FecProtectionParams p = Params(128, 1);
  producer.SetFecParameters(&p, 0);
  for (int i = 0; i < 48; ++i) {
    // No marker is set, so the frame stays open over packets 100 to 147 and fills the first group
    // exactly.
    auto m = MediaPacket(static_cast<uint16_t>(100 + i), 50, false, 4);
    producer.AddRtpPacketAndGenerateFec(m.data(), 50, kHeader);
  }
  EXPECT_EQ(48, producer.NumMediaPackets());
  auto extra = MediaPacket(148, 50, false, 4);
  EXPECT_EQ(0, producer.AddRtpPacketAndGenerateFec(extra.data(), 50, kHeader));
  EXPECT_EQ(49, producer.NumMediaPackets());
  // Crossing the group limit does not trigger generation by itself; the 49th packet is queued and
  // FEC waits for the end of the frame.
  EXPECT_FALSE(producer.FecAvailable());
  // The count is rounded per group: (48 * 128 + 128) >> 8 = 24 and (2 * 128 + 128) >> 8 = 1, so 25
  // in all.
  const int expected = ForwardErrorCorrection::GetNumberOfFecPackets(48, 128) +
                       ForwardErrorCorrection::GetNumberOfFecPackets(2, 128);
  // The argument is added to the 49 packets already queued, so the estimate is for 50 packets and
  // must split them into groups just as the real generation does.
  EXPECT_EQ(expected, producer.EstimateFecPacketNumber(1));
  auto marker = MediaPacket(149, 50, true, 4);
  EXPECT_EQ(0, producer.AddRtpPacketAndGenerateFec(marker.data(), 50, kHeader));
  ASSERT_EQ(expected, producer.NumAvailableFecPackets());
  std::vector<uint16_t> bases;
  for (RedPacket* r : producer.GetFecPackets(116, 117, 150, kHeader)) {
    // The FEC header starts behind the RTP header and the one RED byte, and its bytes 2 and 3 hold
    // the sequence number base.
    bases.push_back(static_cast<uint16_t>(GetBe16(r->data() + kHeader + 1 + 2)));
    delete r;
  }
  ASSERT_EQ(static_cast<size_t>(expected), bases.size());
  EXPECT_EQ(100, bases.front());
  EXPECT_EQ(148, bases.back());
  // Fetching the FEC packets also empties the media queue, so the next frame starts a new group.
  EXPECT_EQ(0, producer.NumMediaPackets());
}

TEST(ProducerFecTest, FecPacketsAreNumberedAcrossTheWrap) {
  ForwardErrorCorrection fec(0);
  ProducerFec producer(&fec);
  FecProtectionParams p = Params(128, 1);
  producer.SetFecParameters(&p, 0);
  for (int i = 0; i < 4; ++i) {
    // Four packets at rate 128 give (4 * 128 + 128) >> 8 = 2 FEC packets, the least that can
    // straddle the wrap. Payload lengths differ so that the protected packets are not all of one
    // size.
    auto m = MediaPacket(static_cast<uint16_t>(10 + i), 60 + i, i == 3, 5);
    producer.AddRtpPacketAndGenerateFec(m.data(), 60 + i, kHeader);
  }
  ASSERT_EQ(2, producer.NumAvailableFecPackets());
  // The first FEC packet takes the number passed in and the second the next one modulo 65536, so
  // 65535 is followed by 0.
  auto reds = producer.GetFecPackets(116, 117, 65535, kHeader);
  ASSERT_EQ(2u, reds.size());
  EXPECT_EQ(65535, GetBe16(reds[0]->data() + 2));
  EXPECT_EQ(0, GetBe16(reds[1]->data() + 2));
  for (RedPacket* r : reds) {
    // The header is copied from the last media packet, which had the marker set. The bit has to be
    // cleared, or the FEC packet would look like another end of frame.
    EXPECT_EQ(116, r->data()[1]) << "RED type, marker cleared";
    EXPECT_EQ(117, r->data()[kHeader]);
    EXPECT_EQ(3000u * 6, GetBe32(r->data() + 4)) << "the last media header";
    delete r;
  }
  EXPECT_FALSE(producer.FecAvailable());
  EXPECT_EQ(0, producer.NumMediaPackets());
}

// The estimates cover the packets queued plus the number passed in. Nothing is queued here, so
// they depend on the argument and the current parameters alone, and no division by a media count
// of zero may occur in Overhead.
TEST(ProducerFecTest, EstimatesAndOverheadWithoutMedia) {
  ForwardErrorCorrection fec(0);
  ProducerFec producer(&fec);
  FecProtectionParams p = Params(128, 1);
  producer.SetFecParameters(&p, 0);
  EXPECT_EQ(0, producer.Overhead());
  EXPECT_EQ(0, producer.EstimateFecPacketNumber(0));
  EXPECT_EQ(5, producer.EstimateFecPacketNumber(10));  // (1280 + 128) >> 8
  FecProtectionParams q = Params(85, 3);
  producer.SetFecParameters(&q, 0);
  // 3 packets in the first of three frames: minimum of 4 not reached.
  EXPECT_EQ(0, producer.EstimateFecPacketNumber(3));
  // Five packets pass the minimum, and the normal rounding applies: (5 * 85 + 128) >> 8 = 2.
  EXPECT_EQ(2, producer.EstimateFecPacketNumber(5));
}

// Media and FEC of one frame as RED packets through the receiver, with losses.
TEST(FecReceiverTest, RebuildsLostMediaEndToEnd) {
  for (FecMaskType type : {kFecMaskRandom, kFecMaskBursty}) {
    for (bool uep : {false, true}) {
      ForwardErrorCorrection fec(0);
      ProducerFec producer(&fec);
      FecProtectionParams p = Params(255, 1, type, uep);
      // Two packets are declared as the first partition, which matters when uep is true; the
      // recovery expected below is the same for both settings and both mask types.
      producer.SetFecParameters(&p, 2);
      std::vector<std::vector<uint8_t>> reds;
      std::vector<std::vector<uint8_t>> media;
      const int k = 8;
      for (int i = 0; i < k; ++i) {
        // The numbers run 65532 to 65535 and then 0 to 3, so the wrap falls inside the protected
        // group. Payloads grow from 200 to 459 bytes, so a rebuilt packet is equal to the original
        // only if its length is recovered too.
        auto m = MediaPacket(static_cast<uint16_t>(65532 + i), 200 + 37 * i, i == k - 1, 6);
        media.push_back(m);
        std::unique_ptr<RedPacket> red(
            ProducerFec::BuildRedPacket(m.data(), static_cast<int>(m.size()) - kHeader, kHeader, 116));
        reds.push_back(Bytes(red.get()));
        producer.AddRtpPacketAndGenerateFec(m.data(), static_cast<int>(m.size()) - kHeader, kHeader);
      }
      // Number 4 continues after the last media packet. Rate 255 gives (8 * 255 + 128) >> 8 = 8
      // FEC packets, as many as there are media packets.
      auto fec_reds = producer.GetFecPackets(116, 117, 4, kHeader);
      ASSERT_EQ(8u, fec_reds.size());
      for (RedPacket* r : fec_reds) {
        reds.push_back(Bytes(r));
        delete r;
      }
      Sink sink;
      std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
      // Lose media 1, 2 and 5; every FEC packet arrives.
      for (size_t i = 0; i < reds.size(); ++i) {
        // The first eight entries are media, so these losses are the packets numbered 65533, 65534
        // and 1, on both sides of the wrap.
        if (i == 1 || i == 2 || i == 5) continue;
        ASSERT_EQ(0, receiver->AddReceivedRedPacket(HeaderOf(reds[i]), reds[i].data(),
                                                    static_cast<int>(reds[i].size()), 117));
        // Processing after each packet means that recovery is tried again as FEC trickles in, and
        // a packet already handed on must not be delivered a second time.
        ASSERT_EQ(0, receiver->ProcessReceivedFec());
      }
      auto got = sink.BySeq();
      EXPECT_EQ(static_cast<size_t>(k), sink.packets.size()) << "each media packet once";
      for (const auto& m : media) {
        // A missing number makes operator[] insert an empty vector, so a packet that was not
        // rebuilt fails the comparison.
        EXPECT_EQ(m, got[GetBe16(&m[2])]) << GetBe16(&m[2]);
      }
    }
  }
}

TEST(FecReceiverTest, RefusesMalformedRed) {
  auto media = MediaPacket(9, 30, false, 7);
  // Puts the RED payload behind a valid RTP header, so a refusal can only come from the RED part.
  // The empty case skips memcpy because data() of an empty vector may be null.
  auto red_of = [&](std::vector<uint8_t> red_payload) {
    std::vector<uint8_t> p(kHeader + red_payload.size());
    std::memcpy(p.data(), media.data(), kHeader);
    p[1] = 116;
    if (!red_payload.empty()) std::memcpy(p.data() + kHeader, red_payload.data(), red_payload.size());
    return p;
  };
  std::vector<uint8_t> body(30, 0x55);
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
  };
  // A block header with F set takes four bytes: type, 14 bits of timestamp offset and 10 bits of
  // length. The last header is a single byte. Here the length is 0x1a = 26 and 26 bytes follow the
  // five header bytes, so nothing is left for the second block.
  std::vector<uint8_t> two_blocks_exact = {0x80 | kMediaPt, 0x00, 0x00, 0x1a, kMediaPt};
  two_blocks_exact.insert(two_blocks_exact.end(), 26, 0x11);  // first block ends at the end
  // The length is 27 with 26 bytes behind the headers. The payload is 31 bytes, so a check that
  // subtracts only the four-byte header would let the block run one byte past the end.
  std::vector<uint8_t> overlap = {0x80 | kMediaPt, 0x00, 0x00, 0x1b, kMediaPt};
  overlap.insert(overlap.end(), 26, 0x11);  // "payload - 4" would accept 27
  // In the timestamp case the bytes 0x00, 0x04, 0x02 decode to offset 1 and length 2, and two
  // bytes do follow, so the offset is the only reason to refuse. In the three-block case the
  // second header has F set again. The FEC case has 12 bytes, too few for a 10-byte FEC header and
  // a level header of at least 4.
  Case cases[] = {
      {"nothing behind the header", red_of({})},
      {"F set, four bytes", red_of({0x80 | kMediaPt, 0, 0, 0})},
      {"timestamp offset 1", red_of({0x80 | kMediaPt, 0x00, 0x04, 0x02, kMediaPt, 1, 2})},
      {"three blocks", red_of({0x80 | kMediaPt, 0, 0, 1, 0x80 | kMediaPt, 1, 2, 3})},
      {"first block over the end", red_of(overlap)},
      {"FEC block shorter than its headers", red_of({117, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
  };
  for (const auto& c : cases) {
    Sink sink;
    std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
    EXPECT_EQ(-1, receiver->AddReceivedRedPacket(HeaderOf(c.packet), c.packet.data(),
                                                 static_cast<int>(c.packet.size()), 117))
        << c.name;
    // A refused packet must leave nothing queued, so processing succeeds and has nothing to
    // deliver.
    EXPECT_EQ(0, receiver->ProcessReceivedFec());
    EXPECT_TRUE(sink.packets.empty()) << c.name;
  }
  // The block that ends exactly at the end is a media packet of 26 bytes and
  // an empty FEC block (dropped).
  {
    Sink sink;
    std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
    auto p = red_of(two_blocks_exact);
    EXPECT_EQ(0, receiver->AddReceivedRedPacket(HeaderOf(p), p.data(), static_cast<int>(p.size()), 117));
    EXPECT_EQ(0, receiver->ProcessReceivedFec());
    ASSERT_EQ(1u, sink.packets.size());
    EXPECT_EQ(static_cast<size_t>(kHeader + 26), sink.packets[0].size());
    EXPECT_EQ(kMediaPt, sink.packets[0][1]);
  }
  // F with block length 0: all five header bytes are consumed, the rest is a
  // single block of the second header's type.
  {
    Sink sink;
    std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
    // Type 99 differs from the media type on purpose: the delivered packet must show the type of
    // the second header, which proves that the empty first block was dropped.
    std::vector<uint8_t> rp = {0x80 | 99, 0x00, 0x00, 0x00, kMediaPt};
    rp.insert(rp.end(), body.begin(), body.end());
    auto p = red_of(rp);
    EXPECT_EQ(0, receiver->AddReceivedRedPacket(HeaderOf(p), p.data(), static_cast<int>(p.size()), 117));
    EXPECT_EQ(0, receiver->ProcessReceivedFec());
    ASSERT_EQ(1u, sink.packets.size());
    EXPECT_EQ(static_cast<size_t>(kHeader + 30), sink.packets[0].size());
    EXPECT_EQ(kMediaPt, sink.packets[0][1]);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), sink.packets[0].begin() + kHeader));
  }
}

TEST(FecReceiverTest, MediaAndFecBlocksShareTheSequenceNumber) {
  // Two media packets and their FEC; the first is lost, the second travels in
  // one RED packet with the FEC block, which rebuilds the first.
  auto m0 = MediaPacket(20, 100, false, 8);
  auto m1 = MediaPacket(21, 50, true, 8);
  const auto fec_red = FecOfPair(m0, m1, 21);
  ASSERT_FALSE(fec_red.empty());
  // The RTP header comes from the second packet, so both blocks carry number 21 and its timestamp.
  // The marker is set again along with the RED type, because the receiver takes the marker of the
  // media block from there.
  std::vector<uint8_t> combined(m1.begin(), m1.begin() + kHeader);
  combined[1] = static_cast<uint8_t>(0x80 | 116);
  combined.push_back(0x80 | kMediaPt);
  combined.push_back(0);
  // The length has 10 bits, and its upper two share this byte with the end of the timestamp
  // offset. For 50 they are zero, and so is the offset.
  combined.push_back(static_cast<uint8_t>(50 >> 8));
  combined.push_back(50 & 0xff);
  combined.push_back(117);
  combined.insert(combined.end(), m1.begin() + kHeader, m1.end());
  // The FEC packet's own RTP header and RED byte are cut off, since the combined packet already
  // has a header and names type 117 in its last block header.
  combined.insert(combined.end(), fec_red.begin() + kHeader + 1, fec_red.end());
  Sink sink;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
  ASSERT_EQ(0, receiver->AddReceivedRedPacket(HeaderOf(combined), combined.data(),
                                              static_cast<int>(combined.size()), 117));
  ASSERT_EQ(0, receiver->ProcessReceivedFec());
  ASSERT_EQ(2u, sink.packets.size());
  EXPECT_EQ(m1, sink.packets[0]) << "the media block, marker kept";
  EXPECT_EQ(m0, sink.packets[1]) << "rebuilt from the FEC block";
}

TEST(FecReceiverTest, EveryQueuedMediaPacketIsHandedOnAndRefusalsRetry) {
  Sink sink;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
  std::vector<std::vector<uint8_t>> media;
  for (int i = 0; i < 3; ++i) {
    auto m = MediaPacket(static_cast<uint16_t>(40 + i), 20, false, 9);
    std::unique_ptr<RedPacket> red(ProducerFec::BuildRedPacket(m.data(), 20, kHeader, 116));
    auto r = Bytes(red.get());
    ASSERT_EQ(0, receiver->AddReceivedRedPacket(HeaderOf(r), r.data(), static_cast<int>(r.size()), 117));
    media.push_back(m);
  }
  // One call has to drain the whole queue: three packets were added without processing in between,
  // and they come out in order.
  ASSERT_EQ(0, receiver->ProcessReceivedFec());
  EXPECT_EQ(media, sink.packets);

  // A rebuilt packet refused by the sink is handed on by the next call.
  auto a = MediaPacket(60, 80, false, 10);
  auto b = MediaPacket(61, 80, true, 10);
  const auto fr = FecOfPair(a, b, 62);
  ASSERT_FALSE(fr.empty());
  std::unique_ptr<RedPacket> red_a(ProducerFec::BuildRedPacket(a.data(), 80, kHeader, 116));
  auto ra = Bytes(red_a.get());
  Sink sink2;
  std::unique_ptr<FecReceiver> r2(FecReceiver::Create(0, &sink2));
  ASSERT_EQ(0, r2->AddReceivedRedPacket(HeaderOf(ra), ra.data(), static_cast<int>(ra.size()), 117));
  ASSERT_EQ(0, r2->ProcessReceivedFec());
  ASSERT_EQ(0, r2->AddReceivedRedPacket(HeaderOf(fr), fr.data(), static_cast<int>(fr.size()), 117));
  // Set only after packet |a| has been delivered, so the refusal hits the rebuilt packet |b|,
  // which never arrived itself.
  sink2.refuse_next = true;
  EXPECT_EQ(-1, r2->ProcessReceivedFec());
  EXPECT_EQ(1u, sink2.packets.size());
  // No new packet is added before this call, so |b| can only come from what the receiver kept
  // after the refusal.
  EXPECT_EQ(0, r2->ProcessReceivedFec());
  ASSERT_EQ(2u, sink2.packets.size());
  EXPECT_EQ(b, sink2.packets[1]);
}

TEST(FecReceiverTest, MediaOverThePacketBufferPassesOnUnkept) {
  Sink sink;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
  auto big = MediaPacket(70, 1420, false, 11);
  std::unique_ptr<RedPacket> red(ProducerFec::BuildRedPacket(big.data(), 1420, kHeader, 116));
  auto r = Bytes(red.get());
  ASSERT_EQ(0, receiver->AddReceivedRedPacket(HeaderOf(r), r.data(), static_cast<int>(r.size()), 117));
  ASSERT_EQ(0, receiver->ProcessReceivedFec());
  ASSERT_EQ(1u, sink.packets.size());
  EXPECT_EQ(big, sink.packets[0]);
  // The second call has nothing new to work on and must not deliver the 1432-byte packet again.
  ASSERT_EQ(0, receiver->ProcessReceivedFec());
  EXPECT_EQ(1u, sink.packets.size());
}

// Seeded mutations of valid RED packets (media and FEC) must never break the
// receiver (run under the sanitizers).
TEST(FecReceiverTest, SeededMutations) {
  // The fixed seed makes a failure repeatable. Receiver and producer live through all rounds, so
  // damaged packets of one round can still affect the state met by the next.
  std::mt19937 rng(166);
  Sink sink;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
  ForwardErrorCorrection fec(0);
  ProducerFec producer(&fec);
  FecProtectionParams p = Params(200, 1, kFecMaskRandom, true);
  producer.SetFecParameters(&p, 1);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::vector<uint8_t>> reds;
    const int k = 1 + static_cast<int>(rng() % 20);
    for (int i = 0; i < k; ++i) {
      // Rounds are 50 numbers apart and the payload may be empty. The last packet has the marker,
      // which closes the frame so that its FEC can be fetched below.
      auto m = MediaPacket(static_cast<uint16_t>(round * 50 + i), static_cast<int>(rng() % 1300),
                           i == k - 1, round);
      std::unique_ptr<RedPacket> red(ProducerFec::BuildRedPacket(
          m.data(), static_cast<int>(m.size()) - kHeader, kHeader, 116));
      reds.push_back(Bytes(red.get()));
      producer.AddRtpPacketAndGenerateFec(m.data(), static_cast<int>(m.size()) - kHeader, kHeader);
    }
    for (RedPacket* r : producer.GetFecPackets(116, 117, static_cast<uint16_t>(round * 50 + 40), kHeader)) {
      reds.push_back(Bytes(r));
      delete r;
    }
    for (auto& r : reds) {
      if (rng() % 4 == 0) continue;  // lost
      const int flips = static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) r[rng() % r.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      if (rng() % 8 == 0) r.resize(rng() % r.size());
      // Truncation can leave fewer than 12 bytes, and HeaderOf would then read past the end.
      if (r.size() < static_cast<size_t>(kHeader)) continue;
      // Return values are ignored because a mutated packet may rightly be refused or still be
      // valid; the run itself is the test.
      receiver->AddReceivedRedPacket(HeaderOf(r), r.data(), static_cast<int>(r.size()), 117);
      receiver->ProcessReceivedFec();
    }
  }
  // Guards against a run in which everything was refused and the size check below had nothing to
  // look at.
  EXPECT_FALSE(sink.packets.empty());
  for (const auto& s : sink.packets) EXPECT_LE(s.size(), 1500u);
}

}  // namespace
}  // namespace TavixRTC
