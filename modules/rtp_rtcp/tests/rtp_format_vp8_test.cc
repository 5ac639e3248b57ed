// The VP8 packetiser: descriptor bytes, the cut of frames and partitions, and
// the partition grouping search.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/rtp_rtcp/source/vp8_partition_aggregator.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"

namespace TavixRTC {
namespace {

using rtp_test::Bytes;
using rtp_test::Hex;

// One call's output: the descriptor plus payload bytes, the index NextPacket returned, and its
// last flag. Where a packet holds data from several partitions, the tests expect the index of the
// partition its first byte belongs to.
struct Packet {
  Bytes data;
  int partition;
  bool last;
};

// Drains the packetizer into copies, since one buffer is reused for every call. The loop ends on a
// negative return or on the last flag, so a refused frame gives an empty vector and the callers'
// size assertions catch it.
std::vector<Packet> PacketizeAll(RtpFormatVp8* packetizer, int max_payload_len) {
  std::vector<Packet> packets;
  Bytes buffer(max_payload_len);
  int bytes = 0;
  bool last = false;
  while (true) {
    const int partition = packetizer->NextPacket(buffer.data(), &bytes, &last);
    if (partition < 0) break;
    EXPECT_LE(bytes, max_payload_len);
    packets.push_back(Packet{Bytes(buffer.begin(), buffer.begin() + bytes), partition, last});
    if (last) break;
  }
  return packets;
}

// The step of 31 is odd, so the byte values repeat only after 256 positions. A lost, doubled or
// swapped piece therefore shows up when tests compare the rejoined payload with the frame, unless
// it shifts data by a multiple of 256.
Bytes Frame(size_t size) {
  Bytes frame(size);
  for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i * 31 + 7);
  return frame;
}

// Without a partition table the frame is one run: 1200 less the one-byte descriptor leaves 1199,
// so 3000 bytes need three packets, and an even cut gives 1000 each.
TEST(RtpFormatVp8Test, WholeFrameInEqualFragments) {
  const Bytes frame = Frame(3000);
  RTPVideoHeaderVP8 header;
  RtpFormatVp8 packetizer(frame.data(), 3000, header, 1200);
  EXPECT_EQ(0, packetizer.PayloadDescriptorExtraLength());
  const std::vector<Packet> packets = PacketizeAll(&packetizer, 1200);
  ASSERT_EQ(3u, packets.size());
  // 0x10 is the start-of-partition bit, so only the packet that opens the partition carries it;
  // continuations have it clear.
  const uint8_t descriptors[3] = {0x10, 0x00, 0x00};
  Bytes joined;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1001u, packets[i].data.size());
    EXPECT_EQ(descriptors[i], packets[i].data[0]);
    EXPECT_EQ(0, packets[i].partition);
    EXPECT_EQ(i == 2, packets[i].last);
    joined.insert(joined.end(), packets[i].data.begin() + 1, packets[i].data.end());
  }
  EXPECT_EQ(frame, joined);
  // The last packet has been handed out, so a further call must report -1 rather than start again
  // or return an empty packet.
  int bytes;
  bool last;
  Bytes buffer(1200);
  EXPECT_EQ(-1, packetizer.NextPacket(buffer.data(), &bytes, &last));
}

TEST(RtpFormatVp8Test, OptionalFieldsAndTheirParse) {
  const Bytes frame = Frame(500);
  RTPVideoHeaderVP8 header;
  header.pictureId = 200;
  RtpFormatVp8 with_picture_id(frame.data(), 500, header, 1200);
  EXPECT_EQ(3, with_picture_id.PayloadDescriptorExtraLength());
  std::vector<Packet> packets = PacketizeAll(&with_picture_id, 1200);
  ASSERT_EQ(1u, packets.size());
  // 0x90 is the extension bit with the start bit, and the next 0x80 announces a picture id. 200
  // needs the long form: 0x80 is the M bit over the zero high bits, and C8 is 200. That makes
  // three bytes beyond the mandatory one.
  EXPECT_EQ("90 80 80 C8", Hex(packets[0].data.data(), 4));

  header.pictureId = 5;
  header.tl0PicIdx = 9;
  header.temporalIdx = 2;
  header.layerSync = true;
  header.keyIdx = 17;
  header.nonReference = true;
  RtpFormatVp8 all(frame.data(), 500, header, 200);
  packets = PacketizeAll(&all, 200);
  ASSERT_EQ(3u, packets.size());
  // B0 is extension (80), non-reference (20) and start (10); F0 announces all four optional
  // fields. In the last byte, temporal index 2 gives 80, the sync bit 20 and key index 17 gives
  // 11, together B1. Later fragments lose only the start bit, hence A0.
  EXPECT_EQ("B0 F0 05 09 B1", Hex(packets[0].data.data(), 5));
  EXPECT_EQ("A0 F0 05 09 B1", Hex(packets[1].data.data(), 5));
  Bytes joined;
  for (const Packet& p : packets) {
    // Each packet is parsed by itself because the descriptor extension is repeated in full on
    // every fragment, not just on the first.
    RtpUtility::RTPPayload parsed;
    RtpUtility::RTPPayloadParser parser(kRtpVideoVp8, p.data.data(),
                                        static_cast<uint16_t>(p.data.size()), 0);
    ASSERT_TRUE(parser.Parse(parsed));
    EXPECT_EQ(5, parsed.VP8.pictureID);
    EXPECT_EQ(9, parsed.VP8.tl0PicIdx);
    EXPECT_EQ(2, parsed.VP8.tID);
    EXPECT_TRUE(parsed.VP8.layerSync);
    EXPECT_EQ(17, parsed.VP8.keyIdx);
    EXPECT_TRUE(parsed.VP8.nonReferenceFrame);
    joined.insert(joined.end(), parsed.VP8.data, parsed.VP8.data + parsed.VP8.dataLength);
  }
  EXPECT_EQ(frame, joined);

  // No room for any payload behind the descriptor.
  RtpFormatVp8 too_small(frame.data(), 500, header, 1 + all.PayloadDescriptorExtraLength());
  // The limit is 1 + 4 = 5 bytes, all of it descriptor, so no fragment could carry any payload.
  Bytes buffer(64);
  int bytes;
  bool last;
  EXPECT_EQ(-1, too_small.NextPacket(buffer.data(), &bytes, &last));
}

// The picture id takes one byte (7 bits) below 128 and two (M bit and 15
// bits) from 128 on; the descriptor reads back to the same id either way.
TEST(RtpFormatVp8Test, PictureIdTakesTwoBytesFrom128) {
  // The ids sit on both sides of each place where the encoding changes: 127 and 128 for the
  // length, 255 and 256 for the carry into the high byte (80 FF, then 81 00), and 0x7FFF as the
  // largest 15-bit value.
  const struct {
    int16_t id;
    int extra_length;
    const char* descriptor;
  } cases[] = {
      {0, 2, "90 80 00"},          {1, 2, "90 80 01"},          {126, 2, "90 80 7E"},
      {127, 2, "90 80 7F"},        {128, 3, "90 80 80 80"},     {129, 3, "90 80 80 81"},
      {255, 3, "90 80 80 FF"},     {256, 3, "90 80 81 00"},     {0x7FFF, 3, "90 80 FF FF"},
  };
  const Bytes frame = Frame(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    RTPVideoHeaderVP8 header;
    header.pictureId = c.id;
    RtpFormatVp8 packetizer(frame.data(), 100, header, 1200);
    EXPECT_EQ(c.extra_length, packetizer.PayloadDescriptorExtraLength());
    const std::vector<Packet> packets = PacketizeAll(&packetizer, 1200);
    ASSERT_EQ(1u, packets.size());
    ASSERT_EQ(1u + c.extra_length + 100u, packets[0].data.size());
    EXPECT_EQ(c.descriptor, Hex(packets[0].data.data(), 1 + c.extra_length));
    RtpUtility::RTPPayload parsed;
    RtpUtility::RTPPayloadParser parser(kRtpVideoVp8, packets[0].data.data(),
                                        static_cast<uint16_t>(packets[0].data.size()), 0);
    ASSERT_TRUE(parser.Parse(parsed));
    EXPECT_EQ(c.id, parsed.VP8.pictureID);
    EXPECT_EQ(frame, Bytes(parsed.VP8.data, parsed.VP8.data + parsed.VP8.dataLength));
  }
  // A maximum one byte too small for the payload behind a two-byte id.
  RTPVideoHeaderVP8 header;
  header.pictureId = 128;
  RtpFormatVp8 too_small(frame.data(), 100, header, 4);
  Bytes buffer(64);
  int bytes;
  bool last;
  EXPECT_EQ(-1, too_small.NextPacket(buffer.data(), &bytes, &last));
  // Five bytes leave one for payload behind the four-byte descriptor, so 100 bytes of frame become
  // 100 packets.
  RtpFormatVp8 just_enough(frame.data(), 100, header, 5);
  const std::vector<Packet> packets = PacketizeAll(&just_enough, 5);
  ASSERT_EQ(100u, packets.size());
  EXPECT_EQ("90 80 80 80", Hex(packets[0].data.data(), 4));
}

// Lays partitions end to end from offset 0, so {100, 1000, 50} gets offsets 0, 100 and 1100. A
// zero length is allowed and shares its offset with the next partition.
RTPFragmentationHeader Partitions(const std::vector<uint32_t>& lengths) {
  RTPFragmentationHeader fragmentation;
  fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(lengths.size()));
  uint32_t offset = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    fragmentation.fragmentationOffset[i] = offset;
    fragmentation.fragmentationLength[i] = lengths[i];
    offset += lengths[i];
  }
  return fragmentation;
}

TEST(RtpFormatVp8Test, SmallPartitionsEachGetTheirOwnPacket) {
  const Bytes frame = Frame(300);
  const RTPFragmentationHeader fragmentation = Partitions({100, 100, 100});
  RTPVideoHeaderVP8 header;
  // Room 250 behind the one-byte descriptor, penalty 1 per packet: three
  // packets cost 3, 200 + 100 would cost 102.
  RtpFormatVp8 packetizer(frame.data(), 300, header, 251, fragmentation, kAggregate);
  const std::vector<Packet> packets = PacketizeAll(&packetizer, 251);
  ASSERT_EQ(3u, packets.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(101u, packets[i].data.size());
    // Every packet opens a partition, so all have the start bit, and the low bits hold the
    // partition index: 10, 11, 12.
    EXPECT_EQ(0x10 | i, packets[i].data[0]);
    EXPECT_EQ(i, packets[i].partition);
  }
}

TEST(RtpFormatVp8Test, PartitionModes) {
  const Bytes frame = Frame(1300);
  const RTPFragmentationHeader fragmentation = Partitions({100, 1000, 50, 150});
  RTPVideoHeaderVP8 header;
  const struct {
    VP8PacketizerMode mode;
    std::vector<size_t> sizes;  // payload bytes per packet
    std::vector<int> partitions;
  } cases[] = {
      // Strict: never across partitions, the first partition alone.
      {kStrict, {100, 333, 334, 333, 50, 150}, {0, 1, 1, 1, 2, 3}},
      // Aggregate: 50 + 150 share a packet, and the large partition is cut
      // into five fragments of 200, the size of the aggregates (100 to 200).
      {kAggregate, {100, 200, 200, 200, 200, 200, 200}, {0, 1, 1, 1, 1, 1, 2}},
      // Fragments: pieces of any partition share packets.
      {kEqualSize, {350, 375, 392, 183}, {0, 1, 1, 2}},
  };
  // The limit of 401 leaves 400 for payload. In the equal-size case, 350 is partition 0 plus 250
  // of partition 1, 375 is all from partition 1, 392 is its final 375 plus 17 of partition 2, and
  // 183 is the remaining 33 plus partition 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    RtpFormatVp8 packetizer(frame.data(), 1300, header, 401, fragmentation, c.mode);
    const std::vector<Packet> packets = PacketizeAll(&packetizer, 401);
    ASSERT_EQ(c.sizes.size(), packets.size());
    Bytes joined;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(c.sizes[i] + 1, packets[i].data.size()) << i;
      EXPECT_EQ(c.partitions[i], packets[i].partition) << i;
      joined.insert(joined.end(), packets[i].data.begin() + 1, packets[i].data.end());
    }
    EXPECT_EQ(frame, joined);
  }
}

// The empty partition keeps a packet of its own, so the smallest aggregate is 0 bytes. The large
// partition must still split into the fewest fragments that fit, four of 250.
TEST(RtpFormatVp8Test, EmptyPartitionMeansNoLowerBound) {
  const Bytes frame = Frame(1000);
  const RTPFragmentationHeader fragmentation = Partitions({0, 1000});
  RTPVideoHeaderVP8 header;
  RtpFormatVp8 packetizer(frame.data(), 1000, header, 251, fragmentation, kAggregate);
  const std::vector<Packet> packets = PacketizeAll(&packetizer, 251);
  ASSERT_EQ(5u, packets.size());
  EXPECT_EQ(1u, packets[0].data.size());  // the empty partition's descriptor
  for (int i = 1; i < 5; ++i) EXPECT_EQ(251u, packets[i].data.size());
}

TEST(RtpFormatVp8Test, RefusesPartitionTablesThatDoNotCoverTheFrame) {
  const Bytes frame = Frame(300);
  RTPVideoHeaderVP8 header;
  // The lengths add up to 200 and 400 against a frame of 300, one table too short and one too
  // long.
  for (const auto& lengths : std::vector<std::vector<uint32_t>>{{100, 100}, {200, 200}}) {
    RtpFormatVp8 packetizer(frame.data(), 300, header, 1200, Partitions(lengths), kEqualSize);
    Bytes buffer(1200);
    int bytes;
    bool last;
    EXPECT_EQ(-1, packetizer.NextPacket(buffer.data(), &bytes, &last));
  }
  // The lengths still add up to 300, so a check of the sum alone would pass this table. The moved
  // offset leaves byte 100 in no partition and makes the second one end at 301.
  RTPFragmentationHeader gap = Partitions({100, 200});
  gap.fragmentationOffset[1] = 101;
  RtpFormatVp8 packetizer(frame.data(), 300, header, 1200, gap, kEqualSize);
  Bytes buffer(1200);
  int bytes;
  bool last;
  EXPECT_EQ(-1, packetizer.NextPacket(buffer.data(), &bytes, &last));
}

TEST(Vp8PartitionAggregatorTest, NumberOfFragments) {
  // Three fragments of at most 834 bytes already lie between the aggregate sizes 300 and 900, so a
  // fourth would only add penalty.
  EXPECT_EQ(3, Vp8PartitionAggregator::CalcNumberOfFragments(2500, 1000, 10, 300, 900));
  // No aggregates to match: the fewest that fit.
  EXPECT_EQ(3, Vp8PartitionAggregator::CalcNumberOfFragments(2500, 1000, 10, -1, -1));
  // Aggregates of about 500: five fragments of 500 beat three of 834.
  EXPECT_EQ(5, Vp8PartitionAggregator::CalcNumberOfFragments(2500, 1000, 10, 450, 500));
  // A zero minimum is no lower bound (and no division by zero).
  EXPECT_EQ(3, Vp8PartitionAggregator::CalcNumberOfFragments(2500, 1000, 10, 0, 900));
  // Bounds no count can meet.
  EXPECT_EQ(-1, Vp8PartitionAggregator::CalcNumberOfFragments(2500, 100, 10, 1000, 2000));
}

// Cost of a grouping: the spread of its packet sizes plus the penalty per packet.
int GroupingCost(const std::vector<int>& sizes, const std::vector<int>& config, int penalty) {
  // config[i] is the packet that partition i goes into, numbered from 0 without gaps, so the last
  // entry plus one is the packet count. Sizes {100, 100, 100} with config {0, 1, 1} and penalty 1
  // give packets of 100 and 200, at a cost of 100 + 2 = 102. The config must not be empty.
  std::vector<int> packets(config.back() + 1, 0);
  for (size_t i = 0; i < sizes.size(); ++i) packets[config[i]] += sizes[i];
  const auto minmax = std::minmax_element(packets.begin(), packets.end());
  return *minmax.second - *minmax.first + static_cast<int>(packets.size()) * penalty;
}

// Every way to cut the run into contiguous packets of at most |max| bytes.
int BestCost(const std::vector<int>& sizes, int max, int penalty) {
  int best = INT_MAX;
  const int cuts = static_cast<int>(sizes.size()) - 1;
  // Bit i - 1 of the mask says whether a new packet starts at partition i. For three sizes, mask 2
  // gives config {0, 0, 1}. The work doubles with each partition, so this suits only short lists;
  // nine sizes already mean 256 groupings.
  for (int mask = 0; mask < (1 << cuts); ++mask) {
    std::vector<int> config(sizes.size(), 0);
    std::vector<int> packets(1, sizes[0]);
    for (int i = 1; i <= cuts; ++i) {
      config[i] = config[i - 1] + ((mask >> (i - 1)) & 1);
      if (config[i] != config[i - 1]) packets.push_back(0);
      packets.back() += sizes[i];
    }
    // Groupings with an oversized packet are skipped; if none fits, the result stays INT_MAX.
    if (*std::max_element(packets.begin(), packets.end()) > max) continue;
    best = std::min(best, GroupingCost(sizes, config, penalty));
  }
  return best;
}

TEST(Vp8PartitionAggregatorTest, TreeSearchFindsTheCheapestGrouping) {
  // For {100, 100, 100, 40, 40} at penalty 1, 200 + 180 costs 20 + 2 = 22 and just beats 100, 100,
  // 100, 80 at 20 + 4 = 24. The last case has an empty partition in the middle of the run.
  const struct {
    std::vector<int> sizes;
    int max;
    int penalty;
  } cases[] = {
      {{100, 100, 100}, 250, 1},
      {{100, 100, 100, 40, 40}, 250, 1},
      {{100, 100, 100, 40, 40}, 250, 1000},
      {{10, 200, 30, 170, 90, 90, 5}, 300, 3},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 15, 2},
      {{120, 0, 120, 60, 60}, 240, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sizes) + " penalty " + std::to_string(c.penalty));
    std::vector<uint32_t> lengths(c.sizes.begin(), c.sizes.end());
    const RTPFragmentationHeader fragmentation = Partitions(lengths);
    Vp8PartitionAggregator aggregator(fragmentation, 0, static_cast<int>(c.sizes.size()) - 1);
    const Vp8PartitionAggregator::ConfigVec config =
        aggregator.FindOptimalConfiguration(c.max, c.penalty);
    ASSERT_EQ(c.sizes.size(), config.size());
    EXPECT_EQ(0, config[0]);
    // An index may stay or rise by one. A jump would leave an empty packet in the sums below and
    // distort the spread, and a step back would break the partition order.
    for (size_t i = 1; i < config.size(); ++i) {
      EXPECT_TRUE(config[i] == config[i - 1] || config[i] == config[i - 1] + 1);
    }
    std::vector<int> packets(config.back() + 1, 0);
    for (size_t i = 0; i < c.sizes.size(); ++i) packets[config[i]] += c.sizes[i];
    for (int bytes : packets) EXPECT_LE(bytes, c.max);
    // Costs are compared, not configs, because the cheapest grouping need not be unique: in {120,
    // 0, 120, 60, 60} the empty partition can join either neighbour for the same cost of 3.
    EXPECT_EQ(BestCost(c.sizes, c.max, c.penalty), GroupingCost(c.sizes, config, c.penalty));
    int min_size = -1, max_size = -1;
    aggregator.CalcMinMax(config, &min_size, &max_size);
    EXPECT_EQ(*std::min_element(packets.begin(), packets.end()), min_size);
    EXPECT_EQ(*std::max_element(packets.begin(), packets.end()), max_size);
  }
}

}  // namespace
}  // namespace TavixRTC
