// The H.264 payload format (single NAL units, STAP-A, FU-A) both ways, and the
// SPS reader on hand-made and libx264 parameter sets.
#include <algorithm>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/h264_sps_parser.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "modules/video_coding/tests/real_streams.h"
#include "system_wrappers/interface/bit_buffer.h"

namespace TavixRTC {
namespace {

using rtp_test::Bytes;
using rtp_test::Hex;

// A frame of NAL units (given by header byte and length) back to back, with
// the fragmentation that describes it.
struct Frame {
  Bytes data;
  RTPFragmentationHeader fragmentation;
};
void MakeFrame(const std::vector<std::pair<uint8_t, size_t>>& units, Frame* frame) {
  frame->fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(units.size()));
  for (size_t i = 0; i < units.size(); ++i) {
    frame->fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(frame->data.size());
    frame->fragmentation.fragmentationLength[i] = static_cast<uint32_t>(units[i].second);
    frame->data.push_back(units[i].first);
    for (size_t b = 1; b < units[i].second; ++b) {
      frame->data.push_back(static_cast<uint8_t>(b * 13 + i));
    }
  }
}

std::vector<Bytes> PacketizeAll(const Frame& frame, size_t max_payload_len, int* count = nullptr) {
  std::unique_ptr<RtpPacketizer> packetizer(
      RtpPacketizer::Create(kRtpVideoH264, max_payload_len, nullptr, kVideoFrameKey));
  EXPECT_TRUE(
      packetizer->SetPayloadData(frame.data.data(), frame.data.size(), &frame.fragmentation));
  if (count != nullptr) *count = packetizer->PacketNumToSend();
  std::vector<Bytes> packets;
  Bytes buffer(max_payload_len);
  size_t bytes = 0;
  bool last = false;
  while (packetizer->NextPacket(buffer.data(), &bytes, &last)) {
    EXPECT_LE(bytes, max_payload_len);
    packets.emplace_back(buffer.begin(), buffer.begin() + bytes);
    if (last) break;
  }
  EXPECT_TRUE(last);
  return packets;
}

TEST(RtpPacketizerH264Test, StapAThenFuA) {
  Frame frame;
  MakeFrame({{0x67, 20}, {0x68, 5}, {0x65, 3000}}, &frame);
  int count = 0;
  const std::vector<Bytes> packets = PacketizeAll(frame, 1200, &count);
  EXPECT_EQ(4, count);
  ASSERT_EQ(4u, packets.size());
  ASSERT_EQ(30u, packets[0].size());
  EXPECT_EQ("78 00 14 67", Hex(packets[0].data(), 4));  // NRI of the SPS, type 24
  EXPECT_EQ(Bytes(frame.data.begin(), frame.data.begin() + 20),
            Bytes(packets[0].begin() + 3, packets[0].begin() + 23));
  EXPECT_EQ("00 05 68", Hex(packets[0].data() + 23, 3));
  const size_t sizes[3] = {1000, 1000, 999};
  const uint8_t fu_headers[3] = {0x85, 0x05, 0x45};
  Bytes unit(1, 0x65);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(sizes[i] + 2, packets[i + 1].size());
    EXPECT_EQ(0x7C, packets[i + 1][0]);
    EXPECT_EQ(fu_headers[i], packets[i + 1][1]);
    unit.insert(unit.end(), packets[i + 1].begin() + 2, packets[i + 1].end());
  }
  EXPECT_EQ(Bytes(frame.data.begin() + 25, frame.data.end()), unit);
}

TEST(RtpPacketizerH264Test, SeiEndsItsPacketAndSizeLimits) {
  Frame with_sei;
  MakeFrame({{0x06, 30}, {0x65, 500}}, &with_sei);
  std::vector<Bytes> packets = PacketizeAll(with_sei, 1200);
  ASSERT_EQ(2u, packets.size());
  EXPECT_EQ(Bytes(with_sei.data.begin(), with_sei.data.begin() + 30), packets[0]);
  EXPECT_EQ(Bytes(with_sei.data.begin() + 30, with_sei.data.end()), packets[1]);

  Frame exact;
  MakeFrame({{0x41, 1200}}, &exact);
  packets = PacketizeAll(exact, 1200);
  ASSERT_EQ(1u, packets.size());
  EXPECT_EQ(exact.data, packets[0]);

  Frame over;
  MakeFrame({{0x41, 1201}}, &over);
  packets = PacketizeAll(over, 1200);
  ASSERT_EQ(2u, packets.size());
  EXPECT_EQ(0x81, packets[0][1]);
  EXPECT_EQ(0x41, packets[1][1]);

  // The smallest maximum: one byte of the unit per FU-A packet.
  Frame tiny;
  MakeFrame({{0x41, 4}}, &tiny);
  packets = PacketizeAll(tiny, 3);
  ASSERT_EQ(3u, packets.size());
  for (const Bytes& p : packets) EXPECT_EQ(3u, p.size());
}

// The packet sizes RFC 6184 gives for units that each fit the maximum M,
// packed greedily: a unit joins the packet while the STAP-A (one header byte,
// then a 16-bit length and the bytes of every unit) stays within M, an SEI
// ends its packet, and a packet of one unit is that unit alone.
std::vector<size_t> GreedyPacketSizes(const std::vector<std::pair<uint8_t, size_t>>& units,
                                      size_t max) {
  std::vector<size_t> sizes;
  for (size_t i = 0; i < units.size();) {
    size_t lone = units[i].second;
    size_t aggregate = 1 + 2 + units[i].second;
    size_t j = i + 1;
    while (j < units.size() && (units[j - 1].first & 0x1F) != 6 &&
           aggregate + 2 + units[j].second <= max) {
      aggregate += 2 + units[j].second;
      ++j;
    }
    sizes.push_back(j == i + 1 ? lone : aggregate);
    i = j;
  }
  return sizes;
}

// Unit sizes swept around every place where one more byte no longer fits:
// the second and the third unit of a STAP-A making it exactly the maximum, one
// byte under and one over, for several maxima. Every packet stays within the
// maximum, no unit that fits is left out, and the units come back whole.
TEST(RtpPacketizerH264Test, StapAFillsToTheByte) {
  int cases = 0;
  int full_packets = 0;
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  for (const int64_t max : {8, 9, 40, 301, 1200}) {
    for (int64_t first = 1; first + 4 < max; first += max > 64 ? 7 : 1) {
      for (int slack = -1; slack <= 1; ++slack) {
        // Two units whose STAP-A takes max + slack bytes; three whose STAP-A
        // does, with the second taking half of what the first leaves.
        const int64_t pair_second = max - 5 - first + slack;
        const int64_t triple_second = std::max<int64_t>(1, (max - 7 - first) / 2);
        const int64_t triple_third = max - 7 - first - triple_second + slack;
        const std::vector<std::vector<int64_t>> layouts = {{first, pair_second},
                                                           {first, triple_second, triple_third}};
        for (const std::vector<int64_t>& layout : layouts) {
          if (*std::min_element(layout.begin(), layout.end()) < 1) continue;
          std::vector<std::pair<uint8_t, size_t>> units;
          const uint8_t headers[3] = {0x67, 0x68, 0x65};
          for (size_t u = 0; u < layout.size(); ++u) {
            units.emplace_back(headers[u], static_cast<size_t>(layout[u]));
          }
          SCOPED_TRACE(::testing::Message() << "max " << max << " units " << ::testing::PrintToString(layout));
          Frame frame;
          MakeFrame(units, &frame);
          int packet_count = 0;
          const std::vector<Bytes> packets = PacketizeAll(frame, static_cast<size_t>(max), &packet_count);
          std::vector<size_t> sizes;
          std::vector<Bytes> units_back;
          Bytes fu;
          for (const Bytes& packet : packets) {
            sizes.push_back(packet.size());
            if (static_cast<int64_t>(packet.size()) == max) ++full_packets;
            RtpDepacketizer::ParsedPayload parsed;
            ASSERT_TRUE(depacketizer->Parse(&parsed, packet.data(), packet.size()));
            rtp_test::CollectNalUnits(parsed, packet.data(), &units_back, &fu);
          }
          const std::vector<size_t> expected = GreedyPacketSizes(units, static_cast<size_t>(max));
          ASSERT_EQ(expected, sizes);
          EXPECT_EQ(static_cast<int>(expected.size()), packet_count);
          ASSERT_EQ(units.size(), units_back.size());
          for (size_t u = 0; u < units.size(); ++u) {
            const size_t offset = frame.fragmentation.fragmentationOffset[u];
            EXPECT_EQ(Bytes(frame.data.begin() + offset, frame.data.begin() + offset + units[u].second),
                      units_back[u]);
          }
          ++cases;
        }
      }
    }
  }
  // Many cases, and many packets filled to the last byte among them.
  EXPECT_GT(cases, 500);
  EXPECT_GT(full_packets, 150);
}

TEST(RtpPacketizerH264Test, RefusedSetups) {
  EXPECT_EQ(nullptr, RtpPacketizer::Create(kRtpVideoVp8, 1200, nullptr, kVideoFrameKey));
  EXPECT_EQ(nullptr, RtpPacketizer::Create(kRtpVideoGeneric, 1200, nullptr, kVideoFrameKey));
  EXPECT_EQ(nullptr, RtpPacketizer::Create(kRtpVideoH264, 2, nullptr, kVideoFrameKey));
  EXPECT_EQ(nullptr, RtpDepacketizer::Create(kRtpVideoVp8));
  std::unique_ptr<RtpPacketizer> packetizer(
      RtpPacketizer::Create(kRtpVideoH264, 1200, nullptr, kVideoFrameKey));
  EXPECT_EQ(kProtectedPacket, packetizer->GetProtectionType());
  EXPECT_EQ(kAllowRetransmission, packetizer->GetStorageType(0));
  EXPECT_EQ("RtpPacketizerH264", packetizer->ToString());
  Frame frame;
  MakeFrame({{0x67, 20}, {0x65, 100}}, &frame);
  // A fragment that ends outside the payload, and one of no bytes.
  frame.fragmentation.fragmentationLength[1] = 101;
  EXPECT_FALSE(
      packetizer->SetPayloadData(frame.data.data(), frame.data.size(), &frame.fragmentation));
  frame.fragmentation.fragmentationLength[1] = 0;
  EXPECT_FALSE(
      packetizer->SetPayloadData(frame.data.data(), frame.data.size(), &frame.fragmentation));
  EXPECT_FALSE(packetizer->SetPayloadData(frame.data.data(), frame.data.size(), nullptr));
  Bytes buffer(1200);
  size_t bytes = 7;
  bool last = false;
  EXPECT_FALSE(packetizer->NextPacket(buffer.data(), &bytes, &last));
  EXPECT_TRUE(last);
  EXPECT_EQ(0u, bytes);
  EXPECT_EQ(0, packetizer->PacketNumToSend());
}

// Writes an SPS the way an encoder would: the fields as bits, then emulation
// prevention over the whole RBSP.
Bytes WriteSps(uint32_t profile, uint32_t level, uint32_t sps_id, uint32_t width_mbs,
               uint32_t height_map_units, bool frame_mbs_only, uint32_t crop_bottom = 0,
               bool scaling_list = false, uint32_t chroma_format_idc = 1,
               uint32_t crop_right = 0) {
  uint8_t rbsp[64] = {};
  BitBufferWriter w(rbsp, sizeof(rbsp));
  w.WriteBits(profile, 8);
  w.WriteBits(0, 8);
  w.WriteBits(level, 8);
  w.WriteExponentialGolomb(sps_id);
  if (profile == 100 || profile == 122 || profile == 244) {
    w.WriteExponentialGolomb(chroma_format_idc);
    if (chroma_format_idc == 3) w.WriteBits(0, 1);  // one colour plane
    w.WriteExponentialGolomb(0);
    w.WriteExponentialGolomb(0);
    w.WriteBits(0, 1);
    w.WriteBits(scaling_list ? 1 : 0, 1);
    if (scaling_list) w.WriteBits(0x40, 8);  // the second list present
  }
  w.WriteExponentialGolomb(0);  // log2_max_frame_num_minus4
  w.WriteExponentialGolomb(1);  // pic_order_cnt_type 1
  w.WriteBits(0, 1);
  w.WriteExponentialGolomb(0);
  w.WriteExponentialGolomb(0);
  w.WriteExponentialGolomb(2);  // two cycle offsets
  w.WriteExponentialGolomb(3);
  w.WriteExponentialGolomb(4);
  w.WriteExponentialGolomb(1);  // max_num_ref_frames
  w.WriteBits(0, 1);
  w.WriteExponentialGolomb(width_mbs - 1);
  w.WriteExponentialGolomb(height_map_units - 1);
  w.WriteBits(frame_mbs_only ? 1 : 0, 1);
  if (!frame_mbs_only) w.WriteBits(0, 1);
  w.WriteBits(1, 1);
  w.WriteBits(crop_bottom != 0 || crop_right != 0 ? 1 : 0, 1);
  if (crop_bottom != 0 || crop_right != 0) {
    w.WriteExponentialGolomb(0);
    w.WriteExponentialGolomb(crop_right);
    w.WriteExponentialGolomb(0);
    w.WriteExponentialGolomb(crop_bottom);
  }
  w.WriteBits(1, 1);  // stop bit
  size_t byte_offset, bit_offset;
  w.GetCurrentOffset(&byte_offset, &bit_offset);
  const size_t length = byte_offset + (bit_offset != 0 ? 1 : 0);
  Bytes escaped;
  int zeros = 0;
  for (size_t i = 0; i < length; ++i) {
    if (zeros >= 2 && rbsp[i] <= 3) {
      escaped.push_back(3);
      zeros = 0;
    }
    escaped.push_back(rbsp[i]);
    zeros = rbsp[i] == 0 ? zeros + 1 : 0;
  }
  return escaped;
}

TEST(H264SpsParserTest, HandMadeSets) {
  const struct {
    const char* what;
    Bytes sps;
    bool ok;
    int width, height;
  } cases[] = {
      {"baseline 1280x720", WriteSps(66, 31, 0, 80, 45, true), true, 1280, 720},
      // Level 0 and a long set id put 00 00 02 into the set: escaped as 00 00 03 02.
      {"escaped bytes", WriteSps(66, 0, 63, 80, 45, true), true, 1280, 720},
      {"high 1920x1080 crop 4", WriteSps(100, 40, 0, 120, 68, true, 4), true, 1920, 1080},
      {"fields", WriteSps(77, 30, 0, 40, 15, false), true, 640, 480},
      {"scaling lists", WriteSps(100, 40, 0, 120, 68, true, 0, true), false, 0, 0},
      {"too wide", WriteSps(66, 31, 0, 5000, 45, true), false, 0, 0},
      {"cropped to nothing", WriteSps(66, 31, 0, 1, 1, true, 8), false, 0, 0},
      // Crop units (ITU-T H.264 Table 6-1, 7.4.2.1.1) on 320x256 coded as 20x8
      // field macroblock pairs or 20x16 frame macroblocks, cropped by 3 on the
      // right and 5 at the bottom: the chroma subsampling of each direction,
      // vertically doubled for field coding.
      {"4:2:0 fields", WriteSps(100, 30, 0, 20, 8, false, 5, false, 1, 3), true, 314, 236},
      {"4:2:0 frames", WriteSps(100, 30, 0, 20, 16, true, 5, false, 1, 3), true, 314, 246},
      {"4:2:2 fields", WriteSps(122, 30, 0, 20, 8, false, 5, false, 2, 3), true, 314, 246},
      {"4:2:2 frames", WriteSps(122, 30, 0, 20, 16, true, 5, false, 2, 3), true, 314, 251},
      {"4:4:4 fields", WriteSps(244, 30, 0, 20, 8, false, 5, false, 3, 3), true, 317, 246},
      {"4:4:4 frames", WriteSps(244, 30, 0, 20, 16, true, 5, false, 3, 3), true, 317, 251},
      {"monochrome fields", WriteSps(100, 30, 0, 20, 8, false, 5, false, 0, 3), true, 317, 246},
      {"monochrome frames", WriteSps(100, 30, 0, 20, 16, true, 5, false, 0, 3), true, 317, 251},
      // One map unit of field macroblock pairs is 32 lines; a crop of 8 takes
      // all of them, 7 leaves 4.
      {"fields cropped to nothing", WriteSps(100, 30, 0, 20, 1, false, 8), false, 0, 0},
      {"fields crop 7", WriteSps(100, 30, 0, 20, 1, false, 7), true, 320, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    H264SpsParser parser(c.sps.data(), c.sps.size());
    ASSERT_EQ(c.ok, parser.Parse());
    if (!c.ok) continue;
    EXPECT_EQ(c.width, parser.width());
    EXPECT_EQ(c.height, parser.height());
    // Every truncation fails rather than reading past the end.
    for (size_t cut = 0; cut + 1 < c.sps.size(); ++cut) {
      H264SpsParser truncated(c.sps.data(), cut);
      EXPECT_FALSE(truncated.Parse()) << cut;
    }
  }
  const Bytes escaped = WriteSps(66, 0, 63, 80, 45, true);
  EXPECT_EQ("42 00 00 03 02", Hex(escaped.data(), 5));
}

TEST(H264SpsParserTest, LibX264Streams) {
  const struct { int width, height; } sizes[] = {{1280, 720}, {1920, 1080}, {352, 288}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.width);
    h264_test::EncoderSettings settings;
    settings.width = size.width;
    settings.height = size.height;
    settings.frames = 1;
    const std::vector<Bytes> units = h264_test::EncodeWithX264(settings);
    ASSERT_FALSE(units.empty());
    bool found = false;
    for (const rtp_test::NalUnit& nal : rtp_test::SplitAnnexB(units[0])) {
      if ((units[0][nal.offset] & 0x1F) != 7) continue;
      H264SpsParser parser(units[0].data() + nal.offset + 1, nal.length - 1);
      ASSERT_TRUE(parser.Parse());
      EXPECT_EQ(size.width, parser.width());
      EXPECT_EQ(size.height, parser.height());
      // Through the depacketizer too, as a single NAL unit packet.
      std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
      RtpDepacketizer::ParsedPayload parsed;
      ASSERT_TRUE(depacketizer->Parse(&parsed, units[0].data() + nal.offset, nal.length));
      EXPECT_EQ(size.width, parsed.type.width);
      EXPECT_EQ(size.height, parsed.type.height);
      EXPECT_EQ(kVideoFrameKey, parsed.frame_type);
      found = true;
    }
    EXPECT_TRUE(found);
  }
}

// The NAL units of an access unit, each with its header byte.
std::vector<Bytes> NalUnits(const Bytes& au) {
  std::vector<Bytes> units;
  for (const rtp_test::NalUnit& nal : rtp_test::SplitAnnexB(au)) {
    units.emplace_back(au.begin() + nal.offset, au.begin() + nal.offset + nal.length);
  }
  return units;
}

// A libx264 stream of |frames| pictures and what libavcodec decodes from it
// (no pictures when it refuses the stream).
struct DecodedStream {
  std::vector<Bytes> units;
  std::vector<h264_test::DecodedFrame> pictures;
};
DecodedStream EncodeAndDecode(int width, int height, int frames, bool interlaced, bool aud) {
  h264_test::EncoderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.frames = frames;
  settings.interlaced = interlaced;
  settings.aud = aud;
  DecodedStream stream;
  stream.units = h264_test::EncodeWithX264(settings);
  if (!h264_test::DecodeWithAvcodec(stream.units, &stream.pictures)) stream.pictures.clear();
  return stream;
}

// libx264 streams, field and frame coded, with and without access unit
// delimiters, at heights that need a crop: the size libavcodec decodes is the
// size our SPS reader gives.
TEST(H264SpsParserTest, X264SizesMatchTheDecoder) {
  const struct {
    int width, height;
  } sizes[] = {{320, 236}, {320, 240}, {320, 250}, {640, 480}, {352, 228}, {176, 146}, {64, 36}};
  int field_coded_crops = 0;
  for (const auto& size : sizes) {
    for (const bool interlaced : {true, false}) {
      // The encoder codes 4:2:0 fields only for heights of whole chroma line
      // pairs.
      if (interlaced && size.height % 4 != 0) continue;
      for (const bool aud : {false, true}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                     (interlaced ? " fields" : " frames") + (aud ? " with AUD" : ""));
        const DecodedStream stream = EncodeAndDecode(size.width, size.height, 2, interlaced, aud);
        ASSERT_EQ(2u, stream.units.size());
        ASSERT_FALSE(stream.pictures.empty());
        const h264_test::DecodedFrame& decoded = stream.pictures[0];
        const std::vector<Bytes> nals = NalUnits(stream.units[0]);
        ASSERT_FALSE(nals.empty());
        EXPECT_EQ(aud ? 9 : 7, nals[0][0] & 0x1F);
        int sets = 0;
        for (const Bytes& nal : nals) {
          if ((nal[0] & 0x1F) != 7) continue;
          ++sets;
          H264SpsParser parser(nal.data() + 1, nal.size() - 1);
          ASSERT_TRUE(parser.Parse());
          EXPECT_EQ(decoded.width, parser.width());
          EXPECT_EQ(decoded.height, parser.height());
        }
        EXPECT_EQ(1, sets);
        if (interlaced && size.height % 32 != 0) ++field_coded_crops;
      }
    }
  }
  // Field-coded streams whose height needs a crop were among them.
  EXPECT_GE(field_coded_crops, 8);
}

// A STAP-A of the given units.
Bytes StapA(const std::vector<Bytes>& units) {
  Bytes stap = {static_cast<uint8_t>((units[0][0] & 0x60) | 24)};
  for (const Bytes& unit : units) {
    stap.push_back(static_cast<uint8_t>(unit.size() >> 8));
    stap.push_back(static_cast<uint8_t>(unit.size() & 0xFF));
    stap.insert(stap.end(), unit.begin(), unit.end());
  }
  return stap;
}

// The receiver learns the size from every SPS, however it travels: alone,
// first or later in a STAP-A (behind an access unit delimiter, as libx264 and
// RTP muxers send it), and from our own packetiser's output.
TEST(RtpDepacketizerH264Test, LearnsTheSizeFromEverySps) {
  const DecodedStream stream = EncodeAndDecode(320, 236, 1, true, true);
  ASSERT_EQ(1u, stream.units.size());
  ASSERT_EQ(1u, stream.pictures.size());
  const Bytes& au = stream.units[0];
  const h264_test::DecodedFrame& decoded = stream.pictures[0];
  const std::vector<Bytes> nals = NalUnits(au);
  Bytes aud, sps, pps;
  for (const Bytes& nal : nals) {
    if ((nal[0] & 0x1F) == 9) aud = nal;
    if ((nal[0] & 0x1F) == 7) sps = nal;
    if ((nal[0] & 0x1F) == 8) pps = nal;
  }
  ASSERT_FALSE(aud.empty() || sps.empty() || pps.empty());
  Bytes bad_sps = sps;  // a set cut after its profile: no size in it
  bad_sps.resize(3);
  const struct {
    const char* what;
    Bytes payload;
    uint8_t nalu_type;  // the packet's first unit
    bool has_size;
    bool key;  // parameter sets make a packet part of a key frame wherever they stand
  } cases[] = {
      {"single SPS", sps, 7, true, true},
      {"single AUD", aud, 9, false, false},
      {"SPS first", StapA({sps, pps}), 7, true, true},
      {"SPS behind a delimiter", StapA({aud, sps, pps}), 9, true, true},
      {"SPS third", StapA({aud, pps, sps}), 9, true, true},
      {"SPS last of four", StapA({aud, pps, pps, sps}), 9, true, true},
      {"broken SPS, then a good one", StapA({aud, bad_sps, sps}), 9, true, true},
      {"PPS behind a delimiter", StapA({aud, pps}), 9, false, true},
      {"delimiters only", StapA({aud, aud}), 9, false, false},
  };
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_TRUE(depacketizer->Parse(&parsed, c.payload.data(), c.payload.size()));
    EXPECT_EQ(c.nalu_type, parsed.type.h264.nalu_type);
    EXPECT_EQ(c.has_size ? decoded.width : 0, parsed.type.width);
    EXPECT_EQ(c.has_size ? decoded.height : 0, parsed.type.height);
    EXPECT_EQ(c.key ? kVideoFrameKey : kVideoFrameDelta, parsed.frame_type);
  }

  // The whole access unit through our packetiser: the packet with the SPS
  // gives the size.
  const RTPFragmentationHeader fragmentation = rtp_test::NalFragmentation(au);
  std::unique_ptr<RtpPacketizer> packetizer(
      RtpPacketizer::Create(kRtpVideoH264, 1200, nullptr, kVideoFrameKey));
  ASSERT_TRUE(packetizer->SetPayloadData(au.data(), au.size(), &fragmentation));
  Bytes buffer(1200);
  size_t bytes = 0;
  bool last = false;
  int sized = 0;
  bool first = true;
  while (packetizer->NextPacket(buffer.data(), &bytes, &last)) {
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_TRUE(depacketizer->Parse(&parsed, buffer.data(), bytes));
    if (first) {
      EXPECT_EQ(kH264StapA, parsed.type.h264.packetization_type);
      EXPECT_EQ(9, parsed.type.h264.nalu_type);
      EXPECT_EQ(kVideoFrameKey, parsed.frame_type);
      first = false;
    }
    if (parsed.type.width != 0) {
      ++sized;
      EXPECT_EQ(decoded.width, parsed.type.width);
      EXPECT_EQ(decoded.height, parsed.type.height);
    }
    if (last) break;
  }
  EXPECT_EQ(1, sized);
}

TEST(RtpDepacketizerH264Test, ParsesWithoutTouchingTheBytes) {
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  RtpDepacketizer::ParsedPayload parsed;
  // FU-A start of an IDR: the rebuilt unit header comes first, the packet is
  // left as received.
  const Bytes fu_start = {0x7C, 0x85, 0xA1, 0xA2, 0xA3};
  const Bytes before = fu_start;
  ASSERT_TRUE(depacketizer->Parse(&parsed, fu_start.data(), fu_start.size()));
  EXPECT_EQ(before, fu_start);
  EXPECT_EQ("65 A1 A2 A3", Hex(parsed.payload, parsed.payload_length));
  EXPECT_EQ(kVideoFrameKey, parsed.frame_type);
  EXPECT_TRUE(parsed.type.isFirstPacket);
  EXPECT_EQ(kH264FuA, parsed.type.h264.packetization_type);
  EXPECT_EQ(5, parsed.type.h264.nalu_type);
  const Bytes fu_end = {0x5C, 0x41, 0xB1, 0xB2};
  ASSERT_TRUE(depacketizer->Parse(&parsed, fu_end.data(), fu_end.size()));
  EXPECT_EQ("B1 B2", Hex(parsed.payload, parsed.payload_length));
  EXPECT_EQ(fu_end.data() + 2, parsed.payload);
  EXPECT_EQ(kVideoFrameDelta, parsed.frame_type);
  EXPECT_FALSE(parsed.type.isFirstPacket);

  // STAP-A: the first unit names the type; its SPS is read within its length.
  Bytes sps = WriteSps(66, 31, 0, 80, 45, true);
  Bytes stap = {0x78, 0x00, static_cast<uint8_t>(sps.size() + 1), 0x67};
  stap.insert(stap.end(), sps.begin(), sps.end());
  stap.insert(stap.end(), {0x00, 0x02, 0x68, 0xCE});
  ASSERT_TRUE(depacketizer->Parse(&parsed, stap.data(), stap.size()));
  EXPECT_EQ(kH264StapA, parsed.type.h264.packetization_type);
  EXPECT_EQ(7, parsed.type.h264.nalu_type);
  EXPECT_EQ(1280, parsed.type.width);
  EXPECT_EQ(720, parsed.type.height);
  EXPECT_EQ(stap.data(), parsed.payload);
  EXPECT_EQ(stap.size(), parsed.payload_length);
  // The same SPS cut short by its unit length gives no size.
  const Bytes cut = {0x78, 0x00, 0x04, 0x67, sps[0], sps[1], sps[2], 0x00, 0x02, 0x68, 0xCE};
  ASSERT_TRUE(depacketizer->Parse(&parsed, cut.data(), cut.size()));
  EXPECT_EQ(0, parsed.type.width);
  EXPECT_EQ(kVideoFrameKey, parsed.frame_type);

  const struct {
    const char* what;
    Bytes payload;
  } refused[] = {
      {"empty", {}},
      {"one-byte FU-A", {0x7C}},
      {"STAP-A with its header only", {0x78, 0x00, 0x01}},
      {"inner length past the end", {0x78, 0x00, 0x05, 0x67, 0x42}},
      {"length field cut", {0x78, 0x00, 0x01, 0x67, 0x00}},
      {"empty inner unit", {0x78, 0x00, 0x00, 0x00, 0x01, 0x67}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_FALSE(depacketizer->Parse(&parsed, r.payload.data(), r.payload.size()));
  }
  const Bytes delta = {0x41, 0x9A};
  ASSERT_TRUE(depacketizer->Parse(&parsed, delta.data(), delta.size()));
  EXPECT_EQ(kVideoFrameDelta, parsed.frame_type);
  EXPECT_EQ(kH264SingleNalu, parsed.type.h264.packetization_type);
}

}  // namespace
}  // namespace TavixRTC
