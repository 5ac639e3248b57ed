// XOR parity over RTP packets: the packet counts and masks, the FEC packet
// layout, refusals, rebuilding lost packets against an "exactly one missing"
// oracle, the limits of the decoder and its handling of malformed packets.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"

namespace TavixRTC {
namespace {

using Fec = ForwardErrorCorrection;

// Owns the media packets of one group.
struct MediaGroup {
  // Holds the packets that the list points to. Both are in the order of the Add calls, and the
  // packets stay at their addresses when the vector grows, so the group has to outlive each use of
  // the list.
  std::vector<std::unique_ptr<Fec::Packet>> owned;
  Fec::PacketList list;

  // Fills the packet with bytes that depend only on seed and sequence number, then writes a
  // 12-byte RTP header over the start. The header is written in full even if the length is
  // smaller, as in the 11-byte refusal case.
  void Add(uint16_t seq, int length, uint32_t seed, bool marker = false) {
    auto p = std::make_unique<Fec::Packet>();
    std::mt19937 rng(seed * 7919u + seq);
    p->length = static_cast<uint16_t>(length);
    for (int i = 0; i < length; ++i) p->data[i] = static_cast<uint8_t>(rng());
    // Version 2 without padding, extension or CSRCs, so the header is exactly 12 bytes.
    p->data[0] = 0x80;
    p->data[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | 96);
    PutBe16(&p->data[2], seq);
    PutBe32(&p->data[4], 90000u + seed);
    PutBe32(&p->data[8], 0x11223344);
    list.push_back(p.get());
    owned.push_back(std::move(p));
  }
  std::vector<uint8_t> Bytes(size_t i) const {
    return std::vector<uint8_t>(owned[i]->data, owned[i]->data + owned[i]->length);
  }
};

// Wraps a copy of |bytes| as a received packet.
Fec::ReceivedPacket* Received(const uint8_t* bytes, int length, uint16_t seq, bool is_fec,
                              uint32_t ssrc = 0x11223344) {
  // Nothing in the tests deletes this object: it is handed on in a list to DecodeFEC, which takes
  // it out of that list.
  auto* rx = new Fec::ReceivedPacket;
  rx->seq_num = seq;
  rx->ssrc = ssrc;
  rx->is_fec = is_fec;
  rx->pkt = new Fec::Packet;
  // The packet is reference counted, and this is the reference held by the received packet.
  rx->pkt->AddRef();
  rx->pkt->length = static_cast<uint16_t>(length);
  std::memcpy(rx->pkt->data, bytes, static_cast<size_t>(length));
  return rx;
}

// Keeps a decoder together with its list of recovered packets, because DecodeFEC needs the same
// list on each call to know what has arrived.
struct Decoder {
  Fec fec{0};
  Fec::RecoveredPacketList recovered;
  // The list holds raw pointers and would not free them itself, so the decoder releases them while
  // both members still exist.
  ~Decoder() { fec.ResetState(&recovered); }
  void Feed(Fec::ReceivedPacket* rx) {
    Fec::ReceivedPacketList list{rx};
    // A failing ASSERT leaves this method only; the calling test goes on.
    ASSERT_EQ(0, fec.DecodeFEC(&list, &recovered));
    EXPECT_TRUE(list.empty());
  }
  const Fec::RecoveredPacket* Find(uint16_t seq) const {
    for (const auto* r : recovered) {
      if (r->seq_num == seq) return r;
    }
    return nullptr;
  }
  std::vector<uint8_t> Bytes(uint16_t seq) const {
    const auto* r = Find(seq);
    // An unknown number gives an empty vector, so a comparison with the original bytes fails
    // instead of reading through null.
    if (!r) return {};
    return std::vector<uint8_t>(r->pkt->data, r->pkt->data + r->pkt->length);
  }
};

// Lists the set bits of one mask row in ascending order, with the top bit of the first byte as
// position 0: 0xb000 gives 0, 2 and 3.
std::vector<uint16_t> MaskRow(const uint8_t* rows, int row, int width) {
  std::vector<uint16_t> out;
  for (int b = 0; b < width * 8; ++b) {
    if (rows[row * width + (b >> 3)] & (0x80 >> (b & 7))) out.push_back(static_cast<uint16_t>(b));
  }
  return out;
}

TEST(UlpfecTest, NumberOfFecPackets) {
  // The count is (media * factor + 128) >> 8, raised to 1 for a factor above zero: 10 * 77 + 128 =
  // 898 gives 3, and 10 * 1 + 128 = 138 gives 0 and so becomes 1.
  struct Case {
    int media, factor, fec;
  } cases[] = {{10, 26, 1}, {10, 1, 1}, {10, 0, 0}, {10, 77, 3}, {1, 255, 1},
               {48, 255, 48}, {48, 128, 24}, {4, 32, 1}, {4, 96, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.fec, Fec::GetNumberOfFecPackets(c.media, c.factor)) << c.media << " " << c.factor;
  }
  // The largest header: 10 bytes of FEC header and 8 bytes of ULP header with the long mask.
  EXPECT_EQ(18, Fec::PacketOverhead());
}

TEST(UlpfecTest, PrintedMaskRowsAndTableInvariants) {
  // Each value is one mask row for k media and m FEC packets, with the first media packet in the
  // top bit: 0xa000 covers the first and the third.
  struct Printed {
    int k, m;
    std::vector<uint16_t> random, bursty;
  } printed[] = {
      {1, 1, {0x8000}, {0x8000}},
      {2, 1, {0xc000}, {0xc000}},
      {2, 2, {0xc000, 0x8000}, {0x8000, 0xc000}},
      {3, 1, {0xe000}, {0xe000}},
      {3, 2, {0xc000, 0xa000}, {0xc000, 0xa000}},
      {3, 3, {0xc000, 0xa000, 0x6000}, {0x8000, 0xc000, 0x6000}},
      {4, 1, {0xf000}, {0xf000}},
      {4, 2, {0xc000, 0xb000}, {0xa000, 0xd000}},
      {4, 3, {0xc000, 0xb000, 0x6000}, {0xc000, 0x6000, 0x9000}},
      {4, 4, {0xc000, 0xa000, 0x3000, 0x5000}, {0x8000, 0xc000, 0x6000, 0x3000}},
  };
  for (const auto& p : printed) {
    internal::PacketMaskTable random(kFecMaskRandom, p.k), bursty(kFecMaskBursty, p.k);
    for (int i = 0; i < p.m; ++i) {
      EXPECT_EQ(p.random[i], GetBe16(random.Rows(p.k, p.m) + 2 * i)) << p.k << "," << p.m;
      EXPECT_EQ(p.bursty[i], GetBe16(bursty.Rows(p.k, p.m) + 2 * i)) << p.k << "," << p.m;
    }
  }
  for (FecMaskType type : {kFecMaskRandom, kFecMaskBursty}) {
    // The bursty table ends at 12 media packets; above that the type changes to random, and the
    // check on the type below would fail.
    const int kmax = type == kFecMaskBursty ? 12 : 48;
    for (int k = 1; k <= kmax; ++k) {
      internal::PacketMaskTable table(type, k);
      ASSERT_EQ(type, table.fec_mask_type());
      // A row is 2 bytes for up to 16 media packets and 6 bytes above that, so the width sets the
      // distance between rows.
      const int width = k > 16 ? 6 : 2;
      for (int m = 1; m <= k; ++m) {
        const uint8_t* rows = table.Rows(k, m);
        ASSERT_NE(nullptr, rows);
        for (int i = 0; i < m; ++i) {
          auto bits = MaskRow(rows, i, width);
          EXPECT_FALSE(bits.empty()) << type << " k=" << k << " m=" << m << " row " << i;
          if (!bits.empty()) {
            // The positions ascend, so checking the last one checks them all.
            EXPECT_LT(bits.back(), k) << "bit beyond the media packets";
          }
          if (m == 1) {
            EXPECT_EQ(static_cast<size_t>(k), bits.size()) << "m = 1 covers all";
          }
        }
      }
    }
  }
  // Above 12 media packets a bursty request uses the random table.
  EXPECT_EQ(kFecMaskRandom, internal::PacketMaskTable(kFecMaskBursty, 13).fec_mask_type());
}

TEST(UlpfecTest, ProtectionAllocation) {
  // The results follow min(imp, m / 2) with integer division: for m = 4, 3 important packets get 2
  // rows and 1 gets 1; for m = 5, 9 get 2; a single FEC packet leaves none for the important ones.
  struct Case {
    int k, m, imp, out;
  } cases[] = {{10, 1, 2, 0}, {4, 1, 2, 0}, {10, 4, 3, 2}, {10, 4, 1, 1}, {10, 5, 9, 2},
               {3, 3, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.out, internal::SetProtectionAllocation(c.k, c.m, c.imp));
  }
  // k = 10, m = 4, 3 important: two rows from entry (3, 2) in the first bits,
  // then the rows of entry (10, 2).
  internal::PacketMaskTable table(kFecMaskRandom, 10);
  // Has room for 6-byte rows, but with 10 media packets the rows are 2 bytes wide and lie directly
  // after each other, hence the offsets 2 and 4 below.
  uint8_t mask[4 * 6] = {};
  internal::GeneratePacketMasks(10, 4, 3, true, table, mask);
  EXPECT_EQ(0xc000, GetBe16(mask));
  EXPECT_EQ(0xa000, GetBe16(mask + 2));
  // Four bytes are the two remaining rows, which cover the whole group and not just its first
  // three packets.
  EXPECT_EQ(0, std::memcmp(mask + 4, table.Rows(10, 2), 4));
}

TEST(UlpfecTest, HeaderFieldsAndSequenceGap) {
  // Number 12 is left out to show how a gap changes the mask, and the three lengths differ to show
  // the padding.
  MediaGroup g;
  g.Add(10, 100, 1, false);
  g.Add(11, 60, 2, false);
  g.Add(13, 120, 3, true);
  Fec fec(0);
  Fec::PacketList out;
  ASSERT_EQ(0, fec.GenerateFEC(g.list, 255, 0, false, kFecMaskRandom, &out));
  ASSERT_EQ(3u, out.size());  // (3 * 255 + 128) >> 8
  // With a single FEC row (k=3, m=1 would be e000) the gap shows directly; take
  // the m = 1 case for the exact bits.
  Fec::PacketList one;
  Fec fec1(0);
  // Factor 50 gives (3 * 50 + 128) >> 8 = 1 FEC packet, which covers all three.
  ASSERT_EQ(0, fec1.GenerateFEC(g.list, 50, 0, false, kFecMaskRandom, &one));
  ASSERT_EQ(1u, one.size());
  const Fec::Packet* p = one.front();
  EXPECT_EQ(0, p->data[0] & 0x40) << "L clear";
  EXPECT_EQ(0, p->data[0] & 0x80) << "E clear";
  // A bit's position is the distance from the first sequence number, 10, so 10, 11 and 13 set bits
  // 0, 1 and 3; the row e000 from the table is spread out over the gap.
  EXPECT_EQ(0xd0, p->data[12]) << "bits 1101";
  EXPECT_EQ(0x00, p->data[13]);
  EXPECT_EQ(10, GetBe16(&p->data[2]));
  // Length 120 + 10 + 4 - 12; protection length = length - 14.
  EXPECT_EQ(122, p->length);
  // The protection reaches to the end of the longest packet: 120 less the 12-byte RTP header.
  EXPECT_EQ(108, GetBe16(&p->data[10]));
  // Lengths are combined without the RTP header: 88 ^ 48 ^ 108 = 4. A receiver that has two of the
  // packets gets the third length by the same XOR.
  EXPECT_EQ((100 - 12) ^ (60 - 12) ^ (120 - 12), GetBe16(&p->data[8]));
  const auto& a = *g.owned[0];
  const auto& b = *g.owned[1];
  const auto& c = *g.owned[2];
  // The top two bits hold the E and L flags in an FEC packet, so only the lower six carry parity
  // of the first RTP byte.
  EXPECT_EQ((a.data[0] ^ b.data[0] ^ c.data[0]) & 0x3f, p->data[0] & 0x3f);
  EXPECT_EQ(a.data[1] ^ b.data[1] ^ c.data[1], p->data[1]);
  EXPECT_EQ(GetBe32(&a.data[4]) ^ GetBe32(&b.data[4]) ^ GetBe32(&c.data[4]),
            GetBe32(&p->data[4]));
  // Packets shorter than the longest count as zeros past their end: from offset 48 the second one
  // adds nothing, from 88 the first one adds nothing either. The parity starts after 10 + 4 header
  // bytes.
  for (int i = 0; i < 108; ++i) {
    uint8_t x = c.data[12 + i];
    if (12 + i < a.length) x ^= a.data[12 + i];
    if (12 + i < b.length) x ^= b.data[12 + i];
    ASSERT_EQ(x, p->data[14 + i]) << i;
  }
}

TEST(UlpfecTest, MaskWidthFollowsTheSpan) {
  struct Case {
    std::vector<uint16_t> seqs;
    // The long mask is chosen by the distance between first and last number, not by the number of
    // packets: three packets that span 17 numbers need it as well.
    bool l_bit;
  } cases[] = {
      {{}, false},  // 16 consecutive
      {{}, true},   // 17 consecutive
      {{0, 1, 16}, true},         // three packets spanning 17 numbers
      {{65534, 65535, 0, 1}, false},  // across the wrap
  };
  // Fills in the first two cases, which are left empty in the table.
  for (int n = 0; n < 16; ++n) cases[0].seqs.push_back(static_cast<uint16_t>(100 + n));
  for (int n = 0; n < 17; ++n) cases[1].seqs.push_back(static_cast<uint16_t>(100 + n));
  for (const auto& c : cases) {
    MediaGroup g;
    for (uint16_t s : c.seqs) g.Add(s, 80, s);
    Fec fec(0);
    Fec::PacketList out;
    // Factor 20 gives one FEC packet in each case: 17 * 20 + 128 = 468 shifts to 1, and the
    // smaller groups reach at least the minimum of 1.
    ASSERT_EQ(0, fec.GenerateFEC(g.list, 20, 0, false, kFecMaskRandom, &out));
    ASSERT_EQ(1u, out.size());
    const Fec::Packet* p = out.front();
    EXPECT_EQ(c.l_bit, (p->data[0] & 0x40) != 0) << c.seqs.size();
    // The ULP header is a 2-byte protection length and a mask of 2 or 6 bytes.
    const int ulp = c.l_bit ? 8 : 4;
    EXPECT_EQ(80 + 10 + ulp - 12, p->length);
    // m = 1: every packet's bit is set at its distance.
    const int width = c.l_bit ? 6 : 2;
    auto bits = MaskRow(&p->data[12], 0, width);
    std::vector<uint16_t> expected;
    // The cast back to 16 bits makes the distance right across the wrap: 0 - 65534 becomes 2.
    for (uint16_t s : c.seqs) expected.push_back(static_cast<uint16_t>(s - c.seqs[0]));
    EXPECT_EQ(expected, bits);
  }
}

TEST(UlpfecTest, GenerationRefusals) {
  // The mask has at most 48 positions, so numbers 48 apart are refused: from 65535 to 47 is also
  // 48 once taken modulo 2^16. For the same reason a step back from 5 to 4 counts as 65535
  // forwards.
  struct Case {
    const char* name;
    std::vector<uint16_t> seqs;
    int length;
    int important;
    bool output_not_empty;
  } cases[] = {
      {"empty", {}, 100, 0, false},
      {"output not empty", {1, 2}, 100, 0, true},
      {"too short", {1, 2}, 11, 0, false},
      {"1355 bytes", {1, 2}, 1355, 0, false},
      {"important above count", {1, 2}, 100, 3, false},
      {"important below zero", {1, 2}, 100, -1, false},
      {"span of 49", {0, 48}, 100, 0, false},
      {"span of 49 across wrap", {65535, 47}, 100, 0, false},
      {"backwards", {5, 4}, 100, 0, false},
  };
  for (const auto& c : cases) {
    MediaGroup g;
    for (uint16_t s : c.seqs) g.Add(s, c.length, s);
    Fec fec(0);
    Fec::PacketList out;
    Fec::Packet dummy;
    if (c.output_not_empty) out.push_back(&dummy);
    EXPECT_EQ(-1, fec.GenerateFEC(g.list, 128, c.important, false, kFecMaskRandom, &out))
        << c.name;
    // A refusal leaves the output list as it was, with the caller's own entry if there was one.
    EXPECT_EQ(c.output_not_empty ? 1u : 0u, out.size()) << c.name;
  }
  {
    MediaGroup g;
    // One packet more than the 48 positions of the long mask.
    for (int s = 0; s < 49; ++s) g.Add(static_cast<uint16_t>(s), 50, 1);
    Fec fec(0);
    Fec::PacketList out;
    EXPECT_EQ(-1, fec.GenerateFEC(g.list, 128, 0, false, kFecMaskRandom, &out));
  }
  // The edges that are accepted.
  MediaGroup g;
  // Each value sits on its limit: the longest and shortest accepted lengths, a distance of 47
  // numbers, and as many important packets as there are packets.
  g.Add(0, 1354, 1);
  g.Add(47, 12, 2);
  Fec fec(0);
  Fec::PacketList out;
  EXPECT_EQ(0, fec.GenerateFEC(g.list, 128, 2, true, kFecMaskRandom, &out));
  EXPECT_EQ(1u, out.size());
  Fec::PacketList none;
  // Factor 0 asks for no protection, which is a success with an empty list and not a refusal.
  EXPECT_EQ(0, fec.GenerateFEC(g.list, 0, 0, false, kFecMaskRandom, &none));
  EXPECT_TRUE(none.empty());
}

TEST(UlpfecTest, RebuildsTheMiddlePacket) {
  MediaGroup g;
  g.Add(1, 200, 9, false);
  g.Add(2, 333, 9, true);
  g.Add(3, 90, 9, false);
  // The lost packet gets a payload type and a timestamp unlike its neighbours', so they can only
  // come from the parity and not from a copied header.
  g.owned[1]->data[1] = 0x80 | 101;  // marker and its own payload type
  PutBe32(&g.owned[1]->data[4], 0xdeadbeef);
  Fec fec(0);
  Fec::PacketList out;
  ASSERT_EQ(0, fec.GenerateFEC(g.list, 80, 0, false, kFecMaskRandom, &out));
  ASSERT_EQ(1u, out.size());
  Decoder d;
  d.Feed(Received(g.owned[0]->data, g.owned[0]->length, 1, false));
  d.Feed(Received(g.owned[2]->data, g.owned[2]->length, 3, false));
  EXPECT_EQ(nullptr, d.Find(2));
  // With packets 1 and 3 already held, exactly one covered packet is missing, so this call
  // rebuilds it.
  d.Feed(Received(out.front()->data, out.front()->length, 500, true));
  const auto* r = d.Find(2);
  ASSERT_NE(nullptr, r);
  EXPECT_TRUE(r->was_recovered);
  // A rebuilt packet still has to be handed on, while one that arrived by itself is marked as
  // returned from the start, as checked for packet 1 below.
  EXPECT_FALSE(r->returned);
  EXPECT_EQ(g.Bytes(1), d.Bytes(2));
  EXPECT_EQ(333, r->pkt->length);
  EXPECT_TRUE(d.Find(1)->returned);
  // An FEC packet that has done its work is not kept.
  EXPECT_EQ(0, d.fec.NumKeptFecPackets());
}

// What iterative decoding can rebuild: repeat "an FEC packet received with
// exactly one of its packets missing rebuilds that packet".
std::set<uint16_t> OracleRecoverable(const std::vector<std::vector<uint16_t>>& covers,
                                     const std::vector<bool>& fec_received,
                                     std::set<uint16_t> missing) {
  // The set of missing numbers is taken by value, so erasing from it here leaves the caller's set
  // complete for its loss count.
  std::set<uint16_t> rebuilt;
  bool progress = true;
  // Another pass is needed because one rebuilt packet can unlock the next: with covers {1, 2} and
  // {2, 3} and 1 and 2 missing, the first pass gets 2 from the second cover, and the second pass
  // gets 1. Each pass that makes progress shrinks the missing set, so the loop ends.
  while (progress) {
    progress = false;
    for (size_t i = 0; i < covers.size(); ++i) {
      if (!fec_received[i]) continue;
      int count = 0;
      uint16_t which = 0;
      for (uint16_t s : covers[i]) {
        if (missing.count(s)) {
          ++count;
          which = s;
        }
      }
      if (count == 1) {
        missing.erase(which);
        rebuilt.insert(which);
        progress = true;
      }
    }
  }
  return rebuilt;
}

// Totals that RunGroup adds to over many groups; the residual loss is (lost - rebuilt) / media,
// with FEC packets left out of the count.
struct LossRun {
  int media = 0, lost = 0, rebuilt = 0;
};

// One group through generation, loss and decoding; every rebuilt packet must
// equal the original and the decoder must rebuild exactly what the oracle says.
void RunGroup(int k, uint8_t factor, int important, bool uep, FecMaskType type, uint16_t first,
              const std::vector<bool>& lost_media, const std::vector<bool>& lost_fec,
              uint32_t seed, LossRun* run) {
  MediaGroup g;
  std::mt19937 rng(seed);
  for (int i = 0; i < k; ++i) {
    // Lengths run from 12, a bare header, to 1311 bytes, and the last packet has the marker.
    g.Add(static_cast<uint16_t>(first + i), 12 + static_cast<int>(rng() % 1300), seed,
          i == k - 1);
  }
  Fec fec(0);
  Fec::PacketList out;
  ASSERT_EQ(0, fec.GenerateFEC(g.list, factor, important, uep, type, &out));
  std::vector<std::vector<uint16_t>> covers;
  std::vector<bool> fec_received;
  for (const Fec::Packet* p : out) {
    // The covers are read from the mask in the generated packet, with the width given by its L
    // bit, so the oracle judges what was actually sent and not what the table says.
    const int width = (p->data[0] & 0x40) ? 6 : 2;
    std::vector<uint16_t> c;
    for (uint16_t b : MaskRow(&p->data[12], 0, width)) c.push_back(static_cast<uint16_t>(first + b));
    covers.push_back(c);
    // The index is that of the packet just added, so the loss vector needs an entry for each FEC
    // packet; callers size it with GetNumberOfFecPackets.
    fec_received.push_back(!lost_fec[covers.size() - 1]);
  }
  std::set<uint16_t> missing;
  Decoder d;
  Fec::ReceivedPacketList rx;
  for (int i = 0; i < k; ++i) {
    const uint16_t seq = static_cast<uint16_t>(first + i);
    if (lost_media[i]) {
      missing.insert(seq);
    } else {
      rx.push_back(Received(g.owned[i]->data, g.owned[i]->length, seq, false));
    }
  }
  int index = 0;
  for (const Fec::Packet* p : out) {
    if (fec_received[index]) {
      rx.push_back(Received(p->data, p->length, static_cast<uint16_t>(30000 + index), true));
    }
    ++index;
  }
  // Everything goes in with a single call, so the decoder has to repeat its rebuilding by itself
  // until nothing more can be gained.
  ASSERT_EQ(0, d.fec.DecodeFEC(&rx, &d.recovered));
  const auto expected = OracleRecoverable(covers, fec_received, missing);
  std::set<uint16_t> got;
  for (const auto* r : d.recovered) {
    if (r->was_recovered) got.insert(r->seq_num);
  }
  // Equal sets catch both errors: a packet that could have been rebuilt and was not, and one that
  // should not have been possible.
  EXPECT_EQ(expected, got) << "k=" << k << " factor=" << int(factor) << " type=" << type;
  for (uint16_t s : got) {
    EXPECT_EQ(g.Bytes(static_cast<uint16_t>(s - first)), d.Bytes(s)) << s;
  }
  run->media += k;
  run->lost += static_cast<int>(missing.size());
  run->rebuilt += static_cast<int>(got.size());
}

TEST(UlpfecTest, RandomLossMatchesTheOracleAcrossTables) {
  std::mt19937 rng(40);
  for (FecMaskType type : {kFecMaskRandom, kFecMaskBursty}) {
    for (int k = 1; k <= 48; ++k) {
      for (int factor : {64, 128, 255}) {
        for (bool uep : {false, true}) {
          const int m = Fec::GetNumberOfFecPackets(k, factor);
          std::vector<bool> lm(k), lf(m);
          for (int i = 0; i < k; ++i) lm[i] = rng() % 100 < 15;
          for (int i = 0; i < m; ++i) lf[i] = rng() % 100 < 15;
          LossRun run;
          // The start number moves with k, and 4 and 5 packets run across the wrap: 5 start at
          // 65535 and end at 3. With unequal protection the first three packets count as
          // important, or all of them in smaller groups.
          RunGroup(k, static_cast<uint8_t>(factor), uep ? std::min(k, 3) : 0, uep, type,
                   static_cast<uint16_t>(65530 + k), lm, lf, rng(), &run);
        }
      }
    }
  }
}

// k = 10 at factor 77 (3 FEC packets) under 10 % independent loss of every
// packet; and Gilbert bursts of mean length 3, where the bursty table is meant
// to lose less.
TEST(UlpfecTest, ResidualLossOfTheMasks) {
  const int k = 10;
  const int m = Fec::GetNumberOfFecPackets(k, 77);
  ASSERT_EQ(3, m);
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> u(0, 1);
  LossRun random_run;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<bool> lm(k), lf(m);
    for (int i = 0; i < k; ++i) lm[i] = u(rng) < 0.10;
    for (int i = 0; i < m; ++i) lf[i] = u(rng) < 0.10;
    RunGroup(k, 77, 0, false, kFecMaskRandom, static_cast<uint16_t>(trial * 13), lm, lf,
             static_cast<uint32_t>(trial), &random_run);
  }
  const double residual =
      double(random_run.lost - random_run.rebuilt) / double(random_run.media);
  printf("k=10 factor 77, 10%% random loss: lost %.2f%%, residual %.2f%%\n",
         100.0 * random_run.lost / random_run.media, 100.0 * residual);
  // A tenth of the packets is lost, and protection has to bring that down to 3 % or less.
  EXPECT_LE(residual, 0.03);

  // Gilbert channel: bad state loses everything, mean burst 3 (leave 1/3), the
  // good state enters bad with p so that about 10 % is lost.
  LossRun bursty_total, random_total;
  for (FecMaskType type : {kFecMaskRandom, kFecMaskBursty}) {
    // Seeded anew for each table, so both meet the same sequence of losses and the comparison
    // shows only the difference between the masks.
    std::mt19937 channel(3);
    bool bad = false;
    LossRun& run = type == kFecMaskBursty ? bursty_total : random_total;
    for (int trial = 0; trial < 3000; ++trial) {
      std::vector<bool> lm(k), lf(m);
      auto next = [&] {
        // With 0.037 to enter the bad state and 1/3 to leave it, the share of bad time is 0.037 /
        // (0.037 + 0.333), about 10 %.
        bad = bad ? u(channel) >= 1.0 / 3.0 : u(channel) < 0.037;
        return bad;
      };
      for (int i = 0; i < k; ++i) lm[i] = next();
      // The FEC packets follow the media on the same channel, so a burst at the end of the media
      // can take them too, and it can run on into the next trial.
      for (int i = 0; i < m; ++i) lf[i] = next();
      RunGroup(k, 77, 0, false, type, static_cast<uint16_t>(trial * 13), lm, lf,
               static_cast<uint32_t>(trial), &run);
    }
  }
  const double r_random =
      double(random_total.lost - random_total.rebuilt) / double(random_total.media);
  const double r_bursty =
      double(bursty_total.lost - bursty_total.rebuilt) / double(bursty_total.media);
  printf("Gilbert bursts (mean 3), lost %.2f%%: residual random table %.2f%%, bursty %.2f%%\n",
         100.0 * random_total.lost / random_total.media, 100.0 * r_random, 100.0 * r_bursty);
  EXPECT_LT(r_bursty, r_random);
}

TEST(UlpfecTest, FortyNinthKeptFecPacketPushesOutTheOldest) {
  // FEC packet i covers media 2i and 2i+1, none of which arrived: each is kept.
  Decoder d;
  // Keeps the even-numbered packet of each pair, to be delivered after all the FEC packets.
  std::vector<std::vector<uint8_t>> media;
  for (int i = 0; i < 49; ++i) {
    MediaGroup g;
    g.Add(static_cast<uint16_t>(2 * i), 40, 5);
    g.Add(static_cast<uint16_t>(2 * i + 1), 50, 5);
    Fec fec(0);
    Fec::PacketList out;
    // Factor 1 still gives one FEC packet, and that covers both media packets of the pair.
    ASSERT_EQ(0, fec.GenerateFEC(g.list, 1, 0, false, kFecMaskRandom, &out));
    d.Feed(Received(out.front()->data, out.front()->length, static_cast<uint16_t>(1000 + i), true));
    media.push_back(g.Bytes(0));
  }
  EXPECT_EQ(48, d.fec.NumKeptFecPackets());
  // Were the first FEC packet still kept, number 0 would leave number 1 as its only missing packet
  // and rebuild it.
  d.Feed(Received(media[0].data(), static_cast<int>(media[0].size()), 0, false));
  EXPECT_EQ(nullptr, d.Find(1)) << "the oldest FEC packet was dropped";
  d.Feed(Received(media[1].data(), static_cast<int>(media[1].size()), 2, false));
  // The second FEC packet is still there and gives number 3, with its own length of 50 and not the
  // 40 of its partner.
  ASSERT_NE(nullptr, d.Find(3));
  EXPECT_EQ(50, d.Find(3)->pkt->length);
}

TEST(UlpfecTest, ResetDistanceIsWrapAware) {
  for (bool far : {false, true}) {
    Decoder d;
    // 48 media packets ending at 65535.
    for (int i = 0; i < 48; ++i) {
      MediaGroup g;
      const uint16_t seq = static_cast<uint16_t>(65488 + i);
      g.Add(seq, 30, 1);
      d.Feed(Received(g.owned[0]->data, 30, seq, false));
    }
    // Packets that have arrived stay in the list for later rebuilding, and 48 of them do not yet
    // push any out.
    ASSERT_EQ(48u, d.recovered.size());
    const uint16_t next = far ? 100 : 10;  // 11 or 101 numbers after 65535
    MediaGroup g;
    g.Add(next, 30, 1);
    // By plain subtraction 10 would be 65525 away from 65535; only counted modulo 2^16 is it 11
    // ahead and close enough to keep the history, while 100 is 101 ahead and clears it.
    d.Feed(Received(g.owned[0]->data, 30, next, false));
    if (far) {
      EXPECT_EQ(1u, d.recovered.size()) << "reset";
    } else {
      EXPECT_EQ(49u, d.recovered.size()) << "kept beside the others";
      EXPECT_NE(nullptr, d.Find(65535));
    }
    // The newest packet is at the end of the list in both cases, also when its number is the
    // smallest.
    EXPECT_EQ(next, d.recovered.back()->seq_num);
  }
}

TEST(UlpfecTest, MalformedFecPacketsAreNotUsed) {
  MediaGroup g;
  g.Add(1, 100, 3);
  g.Add(2, 100, 3);
  Fec gen(0);
  Fec::PacketList out;
  ASSERT_EQ(0, gen.GenerateFEC(g.list, 1, 0, false, kFecMaskRandom, &out));
  const std::vector<uint8_t> good(out.front()->data, out.front()->data + out.front()->length);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // 13 bytes are one less than the FEC header of 10 and the short ULP header of 4.
  cases.push_back({"shorter than the headers", std::vector<uint8_t>(good.begin(), good.begin() + 13)});
  auto l_set = good;
  l_set[0] |= 0x40;  // claims an 8-byte ULP header
  // 17 bytes are one less than the 18 needed with the long mask.
  l_set.resize(17);
  cases.push_back({"L set, short", l_set});
  auto past = good;
  // The claimed protection is one byte more than the packet holds after its 14 header bytes: 89
  // instead of 88.
  PutBe16(&past[10], static_cast<uint16_t>(good.size() - 14 + 1));
  cases.push_back({"protection past its bytes", past});
  auto long_recovery = good;
  // The receiver takes packet 1's 88 out of the field again, which leaves 1389, and with the RTP
  // header that makes a packet of 1401 bytes.
  PutBe16(&long_recovery[8], static_cast<uint16_t>(GetBe16(&good[8]) ^ 88 ^ 1389));
  cases.push_back({"recovered length over the buffer", long_recovery});
  for (const auto& c : cases) {
    Decoder d;
    // With packet 1 present only packet 2 is missing, so a well-formed FEC packet would be used at
    // once, and an empty result comes from the malformed bytes.
    d.Feed(Received(g.owned[0]->data, 100, 1, false));
    d.Feed(Received(c.bytes.data(), static_cast<int>(c.bytes.size()), 9, true));
    EXPECT_EQ(nullptr, d.Find(2)) << c.name;
    // A bad packet is not kept for a later try either.
    EXPECT_EQ(0, d.fec.NumKeptFecPackets()) << c.name;
  }
  // The unchanged bytes, fed in the same order, do rebuild packet 2, which shows that the changes
  // above caused the refusals.
  Decoder d;
  d.Feed(Received(g.owned[0]->data, 100, 1, false));
  d.Feed(Received(good.data(), static_cast<int>(good.size()), 9, true));
  EXPECT_EQ(g.Bytes(1), d.Bytes(2));
}

}  // namespace
}  // namespace TavixRTC
