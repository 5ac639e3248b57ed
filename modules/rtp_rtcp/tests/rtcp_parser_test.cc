// The RTCP parser over hand-built compound datagrams: every packet kind and
// its fields, the skips and ends of malformed input, saturation of large
// bitrates, and seeded mutations of a full compound.
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"

namespace TavixRTC {
namespace {

using namespace RTCPUtility;
using Bytes = std::vector<uint8_t>;

// Compound datagrams are assembled byte by byte in network order and walked with RTCPParserV2,
// whose Begin and Iterate return the kind of the current element until kRtcpNotValidCode. The
// builders nest: Put16 and Put32 append fields, Pkt adds the common header, Fb adds the two
// feedback SSRCs, and Cat joins packets into a datagram. Tests compare either the sequence of
// kinds or the fields in Packet(), which must be read before the next Iterate refills it.
void Put32(Bytes* b, uint32_t v) {
  uint8_t x[4];
  PutBe32(x, v);
  b->insert(b->end(), x, x + 4);
}
void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
// One RTCP packet: the header, then |body| (a multiple of 4 bytes).
Bytes Pkt(uint8_t pt, uint8_t ic, const Bytes& body) {
  Bytes p = {static_cast<uint8_t>(0x80 | ic), pt};
  // RTCP counts the length in 32-bit words without the header word, so the body size alone is
  // right: a body of 28 bytes gives 7.
  Put16(&p, static_cast<uint16_t>(body.size() / 4));
  p.insert(p.end(), body.begin(), body.end());
  return p;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Each report block is 24 bytes and its values are offset by the block index, so blocks can be
// told apart. The count in the header always matches the blocks written.
Bytes Rr(uint32_t ssrc, int blocks = 0) {
  Bytes b;
  Put32(&b, ssrc);
  for (int i = 0; i < blocks; ++i) {
    Put32(&b, 0x1000 + i);
    b.push_back(static_cast<uint8_t>(10 + i));
    // These three bytes are the 24-bit cumulative loss, 0x000100 for the first block.
    b.push_back(0);
    b.push_back(1);
    b.push_back(static_cast<uint8_t>(i));
    Put32(&b, 70000 + i);
    Put32(&b, 90 + i);
    Put32(&b, 0xABCD0000 + i);
    Put32(&b, 65536 + i);
  }
  return Pkt(201, static_cast<uint8_t>(blocks), b);
}
Bytes Sdes(uint32_t ssrc, const std::string& cname) {
  Bytes b;
  Put32(&b, ssrc);
  b.push_back(1);
  b.push_back(static_cast<uint8_t>(cname.size()));
  b.insert(b.end(), cname.begin(), cname.end());
  // The item list needs at least one zero byte as its end, even where the text already stops on a
  // word boundary. For "me@host" that is 4 + 2 + 7 + 1 = 14 bytes, padded to 16.
  b.push_back(0);
  while (b.size() % 4) b.push_back(0);
  return Pkt(202, 1, b);
}
Bytes Bye(uint32_t ssrc) {
  Bytes b;
  Put32(&b, ssrc);
  return Pkt(203, 1, b);
}
// The two SSRCs are fixed and different, so a parser that swaps sender and media is noticed.
Bytes Fb(uint8_t pt, uint8_t fmt, const Bytes& fci) {
  Bytes b;
  Put32(&b, 0x11111111);
  Put32(&b, 0x22222222);
  b.insert(b.end(), fci.begin(), fci.end());
  return Pkt(pt, fmt, b);
}
// The count and the SSRCs really carried are separate, so a packet can announce more than it
// holds. Exponent and mantissa take 6 and 18 bits: exponent 10 and mantissa 1000 give the bytes
// 0x28, 0x03, 0xE8. A mantissa above 0x3ffff would spill into the exponent.
Bytes Remb(uint8_t count, uint8_t exponent, uint32_t mantissa, int ssrcs_carried) {
  Bytes fci = {'R', 'E', 'M', 'B', count, static_cast<uint8_t>((exponent << 2) | (mantissa >> 16)),
               static_cast<uint8_t>(mantissa >> 8), static_cast<uint8_t>(mantissa)};
  for (int i = 0; i < ssrcs_carried; ++i) Put32(&fci, 0x5000 + i);
  return Fb(206, 15, fci);
}
Bytes Tmmb(uint8_t fmt, uint32_t ssrc, uint8_t exponent, uint32_t mantissa, uint16_t overhead) {
  Bytes fci;
  Put32(&fci, ssrc);
  // The word holds a 6-bit exponent, a 17-bit mantissa and a 9-bit overhead; the masks keep one
  // field from running into the next.
  const uint32_t word = (uint32_t{exponent} << 26) | ((mantissa & 0x1ffff) << 9) | (overhead & 0x1ff);
  Put32(&fci, word);
  return Fb(205, fmt, fci);
}

std::vector<RTCPPacketTypes> Kinds(const Bytes& d, bool reduced = false) {
  RTCPParserV2 parser(d.data(), d.size(), reduced);
  std::vector<RTCPPacketTypes> kinds;
  for (RTCPPacketTypes t = parser.Begin(); t != kRtcpNotValidCode; t = parser.Iterate()) {
    kinds.push_back(t);
    // Bounds the walk, so a parser that stops advancing produces a failed comparison instead of an
    // endless loop.
    if (kinds.size() > 1000) break;
  }
  return kinds;
}

TEST(RtcpParserTest, KindSequences) {
  Bytes app_body;
  Put32(&app_body, 7);
  Put32(&app_body, 0x41424344);
  // Behind SSRC and name come 300 data bytes, more than one APP item holds, so the parser has to
  // hand them out in pieces of 128, 128 and 44.
  app_body.resize(8 + 300, 0x77);
  const Bytes app = Pkt(204, 3, app_body);
  Bytes xr_other;
  Put32(&xr_other, 9);
  // Block type 4 with a length of two words, which matches the eight bytes behind it. The block is
  // well formed, so it must be stepped over and the BYE after it found.
  xr_other.insert(xr_other.end(), {4, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
  Bytes bad_length = Rr(1);
  // The size in bytes is (0x3FFF + 1) * 4 = 65536, which is 0 in 16 bits. A parser that accepted a
  // size of 0 would stay on the same packet.
  bad_length[2] = 0x3f;
  bad_length[3] = 0xff;
  // Two outcomes of bad input are told apart by the BYE placed last. A packet with bad contents
  // but a usable length is skipped and the BYE still appears, while a packet whose length cannot
  // be trusted ends the datagram.
  struct Case {
    const char* name;
    Bytes datagram;
    bool reduced;
    // A packet can yield its own kind and then lose its items: the REMB that announces three SSRCs
    // but holds two stops before the item kind. A valid RPSI yields its kind twice, for the packet
    // and for its fields, so the one with 17 padding bits on a 16-bit string adds only one of the
    // three entries.
    std::vector<RTCPPacketTypes> kinds;
  } cases[] = {
      {"APP first, full size", Cat({app, Rr(1)}), false, {}},
      {"APP first, reduced size: 300 bytes as 128, 128, 44", Cat({app}), true,
       {kRtcpAppCode, kRtcpAppItemCode, kRtcpAppItemCode, kRtcpAppItemCode}},
      {"RR without blocks, then SDES", Cat({Rr(1), Sdes(1, "me@host")}), false,
       {kRtcpRrCode, kRtcpSdesCode, kRtcpSdesChunkCode}},
      {"RR with 2 blocks", Cat({Rr(1, 2)}), false,
       {kRtcpRrCode, kRtcpReportBlockItemCode, kRtcpReportBlockItemCode}},
      {"length 0x3FFF wraps to 0 and ends the datagram", Cat({Rr(1), bad_length, Bye(1)}), false,
       {kRtcpRrCode}},
      {"'%' in a CNAME ends only that SDES", Cat({Rr(1), Sdes(1, "a%b"), Bye(2)}), false,
       {kRtcpRrCode, kRtcpSdesCode, kRtcpByeCode}},
      {"REMB of 3 SSRCs carrying 2", Cat({Rr(1), Remb(3, 2, 1000, 2), Bye(2)}), false,
       {kRtcpRrCode, kRtcpPsfbAppCode, kRtcpPsfbRembCode, kRtcpByeCode}},
      {"XR without VoIP metrics", Cat({Rr(1), Pkt(207, 0, xr_other), Bye(2)}), false,
       {kRtcpRrCode, kRtcpByeCode}},
      {"a short SR is skipped, the walk goes on", Cat({Rr(1), Pkt(200, 0, Bytes(8, 0)), Bye(2)}),
       false, {kRtcpRrCode, kRtcpByeCode}},
      {"a packet past the end ends the datagram",
       Cat({Rr(1), Bytes{0x81, 203, 0x00, 0x05, 0, 0, 0, 1}}), false, {kRtcpRrCode}},
      {"unknown types and FMTs are skipped",
       Cat({Rr(1), Pkt(199, 0, Bytes(4, 0)), Fb(205, 9, {}), Fb(206, 1, {}), Fb(205, 5, {})}),
       false, {kRtcpRrCode, kRtcpPsfbPliCode, kRtcpRtpfbSrReqCode}},
      {"NACK items", Cat({Rr(1), Fb(205, 1, {0, 10, 0, 5, 0, 30, 0x80, 0})}), false,
       {kRtcpRrCode, kRtcpRtpfbNackCode, kRtcpRtpfbNackItemCode, kRtcpRtpfbNackItemCode}},
      {"extended jitter", Cat({Rr(1), Pkt(195, 2, Bytes(8, 1))}), false,
       {kRtcpRrCode, kRtcpExtendedIjCode, kRtcpExtendedIjItemCode, kRtcpExtendedIjItemCode}},
      {"FIR, SLI", Cat({Rr(1), Fb(206, 4, Bytes(8, 3)), Fb(206, 2, Bytes(4, 3))}), false,
       {kRtcpRrCode, kRtcpPsfbFirCode, kRtcpPsfbFirItemCode, kRtcpPsfbSliCode,
        kRtcpPsfbSliItemCode}},
      {"RPSI with more padding than bits is skipped",
       Cat({Rr(1), Fb(206, 3, {17, 96, 0xAB, 0xCD}), Fb(206, 3, {4, 96, 0xAB, 0xC0})}), false,
       {kRtcpRrCode, kRtcpPsfbRpsiCode, kRtcpPsfbRpsiCode, kRtcpPsfbRpsiCode}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kinds, Kinds(c.datagram, c.reduced)) << c.name;
  }
}

TEST(RtcpParserTest, FieldsAsSent) {
  Bytes sr;
  for (uint32_t v : {0xAAAA0001u, 0xE0000001u, 0x80000000u, 123456u, 77u, 7700u}) Put32(&sr, v);
  Bytes block = Rr(0, 1);
  // Skips the common header and the sender SSRC of the receiver report, four bytes each, and
  // leaves the bare report block to go behind the sender info.
  sr.insert(sr.end(), block.begin() + 8, block.end());
  const Bytes d = Cat({Pkt(200, 1, sr), Sdes(0xAAAA0001, "user@example"), Remb(1, 10, 1000, 1),
                       Tmmb(3, 0x33, 3, 125000, 40), Tmmb(4, 0x44, 0, 64000, 511)});
  RTCPParserV2 parser(d.data(), d.size(), false);
  ASSERT_TRUE(parser.IsValid());
  ASSERT_EQ(kRtcpSrCode, parser.Begin());
  // The reference stays bound to the parser's one packet, so after each Iterate below it shows the
  // fields of the new element.
  const RTCPPacket& p = parser.Packet();
  EXPECT_EQ(0xAAAA0001u, p.SR.SenderSSRC);
  EXPECT_EQ(0xE0000001u, p.SR.NTPMostSignificant);
  EXPECT_EQ(0x80000000u, p.SR.NTPLeastSignificant);
  EXPECT_EQ(123456u, p.SR.RTPTimestamp);
  EXPECT_EQ(77u, p.SR.SenderPacketCount);
  EXPECT_EQ(7700u, p.SR.SenderOctetCount);
  EXPECT_EQ(1, p.SR.NumberOfReportBlocks);
  ASSERT_EQ(kRtcpReportBlockItemCode, parser.Iterate());
  EXPECT_EQ(0x1000u, p.ReportBlockItem.SSRC);
  EXPECT_EQ(10, p.ReportBlockItem.FractionLost);
  EXPECT_EQ(0x000100u, p.ReportBlockItem.CumulativeNumOfPacketsLost);
  EXPECT_EQ(70000u, p.ReportBlockItem.ExtendedHighestSequenceNumber);
  EXPECT_EQ(90u, p.ReportBlockItem.Jitter);
  EXPECT_EQ(0xABCD0000u, p.ReportBlockItem.LastSR);
  EXPECT_EQ(65536u, p.ReportBlockItem.DelayLastSR);
  ASSERT_EQ(kRtcpSdesCode, parser.Iterate());
  ASSERT_EQ(kRtcpSdesChunkCode, parser.Iterate());
  EXPECT_STREQ("user@example", p.CName.CName);
  EXPECT_EQ(0xAAAA0001u, p.CName.SenderSSRC);
  ASSERT_EQ(kRtcpPsfbAppCode, parser.Iterate());
  EXPECT_EQ(0x11111111u, p.Feedback.SenderSSRC);
  EXPECT_EQ(0x22222222u, p.Feedback.MediaSSRC);
  ASSERT_EQ(kRtcpPsfbRembCode, parser.Iterate());
  ASSERT_EQ(kRtcpPsfbRembItemCode, parser.Iterate());
  // The bitrate is mantissa times two to the exponent, 1000 << 10 = 1024000, and is kept in bits
  // per second, unlike the TMMBR and TMMBN values further down.
  EXPECT_EQ(1000u << 10, p.REMBItem.BitRate);
  EXPECT_EQ(1, p.REMBItem.NumberOfSSRCs);
  EXPECT_EQ(0x5000u, p.REMBItem.SSRCs[0]);
  ASSERT_EQ(kRtcpRtpfbTmmbrCode, parser.Iterate());
  ASSERT_EQ(kRtcpRtpfbTmmbrItemCode, parser.Iterate());
  EXPECT_EQ(0x33u, p.TMMBRItem.SSRC);
  EXPECT_EQ(1000u, p.TMMBRItem.MaxTotalMediaBitRate);  // 125000 << 3 bps
  EXPECT_EQ(40u, p.TMMBRItem.MeasuredOverhead);
  ASSERT_EQ(kRtcpRtpfbTmmbnCode, parser.Iterate());
  ASSERT_EQ(kRtcpRtpfbTmmbnItemCode, parser.Iterate());
  // With exponent 0 the mantissa is the rate itself: 64000 bps, stored as 64 kbps. The overhead of
  // 511 is the largest its 9 bits can hold.
  EXPECT_EQ(64u, p.TMMBNItem.MaxTotalMediaBitRate);
  EXPECT_EQ(511u, p.TMMBNItem.MeasuredOverhead);
  EXPECT_EQ(kRtcpNotValidCode, parser.Iterate());
  // The end was reached by using up the datagram, not by giving up on a packet in the middle.
  EXPECT_EQ(0, parser.LengthLeft());
}

TEST(RtcpParserTest, LargeBitratesSaturate) {
  // An 18-bit mantissa shifted by 46 fills 64 bits exactly, while 63 overflows and has to clamp.
  // The count of 0 SSRCs is valid and still yields a REMB item.
  const Bytes d = Cat({Rr(1), Remb(0, 63, 0x3ffff, 0), Tmmb(3, 1, 63, 0x1ffff, 0),
                       Remb(0, 46, 0x3ffff, 0)});
  RTCPParserV2 parser(d.data(), d.size(), false);
  std::vector<uint64_t> remb;
  uint32_t tmmbr = 0;
  for (RTCPPacketTypes t = parser.Begin(); t != kRtcpNotValidCode; t = parser.Iterate()) {
    if (t == kRtcpPsfbRembItemCode) remb.push_back(parser.Packet().REMBItem.BitRate);
    if (t == kRtcpRtpfbTmmbrItemCode) tmmbr = parser.Packet().TMMBRItem.MaxTotalMediaBitRate;
  }
  ASSERT_EQ(2u, remb.size());
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), remb[0]);
  EXPECT_EQ(uint64_t{0x3ffff} << 46, remb[1]) << "exactly 64 bits, no saturation";
  // The TMMBR result is 32 bits wide, so it must clamp to that maximum rather than keep the low
  // bits of the shifted value.
  EXPECT_EQ(std::numeric_limits<uint32_t>::max(), tmmbr);
}

TEST(RtcpParserTest, SdesItemsAndRpsiFields) {
  // An item whose length runs past the packet, and one with no terminator.
  Bytes runs;
  Put32(&runs, 5);
  // The item claims 60 bytes and two are left, so trusting its length would read beyond the
  // packet.
  runs.insert(runs.end(), {2, 60, 'x', 'y'});
  Bytes no_end;
  Put32(&no_end, 5);
  // The item fits and fills the packet to its last byte, so a search for the terminator has to
  // stop at the packet's end.
  no_end.insert(no_end.end(), {2, 2, 'x', 'y'});
  // A chunk without CNAME is skipped, the next chunk's CNAME is read; a chunk
  // ending on a 4-byte boundary still takes a terminator word.
  Bytes two;
  Put32(&two, 6);
  // SSRC and item make 8 bytes, already aligned, and the terminator then brings a full word of
  // zeros. Stopping short of that word would misplace the start of the second chunk.
  two.insert(two.end(), {2, 2, 'n', 'm', 0, 0, 0, 0});
  Put32(&two, 7);
  two.insert(two.end(), {1, 2, 'o', 'k', 0, 0, 0, 0});
  const Bytes d = Cat({Rr(1), Pkt(202, 1, runs), Pkt(202, 1, no_end), Pkt(202, 2, two),
                       Fb(206, 3, {4, 96, 0xAB, 0xC0})});
  RTCPParserV2 parser(d.data(), d.size(), false);
  std::vector<RTCPPacketTypes> kinds;
  std::string cname;
  uint16_t bits = 0;
  for (RTCPPacketTypes t = parser.Begin(); t != kRtcpNotValidCode; t = parser.Iterate()) {
    kinds.push_back(t);
    if (t == kRtcpSdesChunkCode) cname = parser.Packet().CName.CName;
    // The RPSI kind comes up twice, first for the packet and then with its fields filled in. The
    // bit count is nonzero only at the second step, which selects it.
    if (t == kRtcpPsfbRpsiCode && parser.Packet().RPSI.NumberOfValidBits) {
      bits = parser.Packet().RPSI.NumberOfValidBits;
      EXPECT_EQ(96, parser.Packet().RPSI.PayloadType);
      EXPECT_EQ(0xAB, parser.Packet().RPSI.NativeBitString[0]);
    }
  }
  EXPECT_EQ((std::vector<RTCPPacketTypes>{kRtcpRrCode, kRtcpSdesCode, kRtcpSdesCode, kRtcpSdesCode,
                                          kRtcpSdesChunkCode, kRtcpPsfbRpsiCode, kRtcpPsfbRpsiCode}),
            kinds);
  EXPECT_EQ("ok", cname);
  EXPECT_EQ(12, bits);  // 2 bytes of string, 4 padding bits
}

TEST(RtcpParserTest, XrVoipMetricsAndIterator) {
  Bytes xr;
  Put32(&xr, 0x99);
  // Block type 7 is VoIP metrics, and its length of 8 words covers the SSRC and the 28 bytes that
  // follow: 4 + 28 = 32.
  xr.insert(xr.end(), {7, 0, 0, 8});
  Put32(&xr, 0x1234);
  // The bytes count up from 1, so a value shows the offset it was read from: bytes 5 and 6 must
  // come out as 0x0506 in burstDuration, and the last two as 0x1b1c in JBabsMax.
  for (int i = 0; i < 28; ++i) xr.push_back(static_cast<uint8_t>(i + 1));
  const Bytes d = Cat({Rr(1), Pkt(207, 0, xr), Bye(3)});
  RTCPParserV2 parser(d.data(), d.size(), false);
  ASSERT_EQ(kRtcpRrCode, parser.Begin());
  ASSERT_EQ(kRtcpXrVoipMetricCode, parser.Iterate());
  const auto& m = parser.Packet().XRVOIPMetricItem;
  EXPECT_EQ(0x99u, m.OriginatorSSRC);
  EXPECT_EQ(0x1234u, m.SSRC);
  EXPECT_EQ(1, m.lossRate);
  EXPECT_EQ(4, m.gapDensity);
  EXPECT_EQ(0x0506, m.burstDuration);
  EXPECT_EQ(0x0b0c, m.endSystemDelay);
  EXPECT_EQ(13, m.signalLevel);
  EXPECT_EQ(21, m.RXconfig);
  EXPECT_EQ(0x1718, m.JBnominal);
  EXPECT_EQ(0x1b1c, m.JBabsMax);
  EXPECT_EQ(kRtcpByeCode, parser.Iterate());
  EXPECT_EQ(3u, parser.Packet().BYE.SenderSSRC);

  RTCPPacketIterator it(d.data(), d.size());
  std::vector<uint8_t> types;
  // This iterator steps from one common header to the next without looking at the bodies, so it
  // gives one entry per packet with the type as sent, and null at the end.
  for (const RTCPCommonHeader* h = it.Begin(); h != nullptr; h = it.Iterate()) types.push_back(h->PT);
  EXPECT_EQ((std::vector<uint8_t>{201, 207, 203}), types);
  EXPECT_EQ(nullptr, it.Current());
  // Three bytes cannot hold the four-byte common header, so the parser is invalid from the start.
  EXPECT_FALSE(RTCPParserV2(d.data(), 3, false).IsValid());
}

// Seeded flips, truncations and splices of a full compound: the parser ends,
// never reads outside the datagram (under the sanitizers) and yields only
// known kinds.
TEST(RtcpParserTest, SeededMutations) {
  Bytes app_body(8 + 40, 1);
  // Holds lists, text, bit strings and nested counts side by side, so a random change has many
  // different length fields to hit.
  const Bytes base = Cat({Rr(1, 3), Sdes(1, "cname@x"), Remb(2, 5, 777, 2), Fb(205, 1, Bytes(8, 2)),
                          Tmmb(3, 2, 4, 100, 40), Fb(206, 4, Bytes(8, 3)), Fb(206, 3, {0, 96, 1, 2}),
                          Bye(9), Pkt(204, 1, app_body)});
  std::mt19937 rng(140);
  for (int round = 0; round < 20000; ++round) {
    Bytes d = base;
    const int flips = 1 + static_cast<int>(rng() % 6);
    // Overwrites the byte rather than flipping a bit. It runs before the truncation, which may
    // leave an empty datagram and so a modulo by zero here.
    for (int f = 0; f < flips; ++f) d[rng() % d.size()] = static_cast<uint8_t>(rng());
    if (rng() % 3 == 0) d.resize(rng() % d.size());
    // The last argument is drawn at random, so both full-size and reduced-size rules meet the
    // damaged input.
    RTCPParserV2 parser(d.data(), d.size(), rng() & 1);
    int n = 0;
    for (RTCPPacketTypes t = parser.Begin(); t != kRtcpNotValidCode; t = parser.Iterate()) {
      ASSERT_LE(t, kRtcpAppItemCode);
      ASSERT_GE(parser.LengthLeft(), 0);
      // A cap on the steps turns a walk that makes no progress into a failure.
      ASSERT_LT(++n, 2000);
    }
  }
}

}  // namespace
}  // namespace TavixRTC
