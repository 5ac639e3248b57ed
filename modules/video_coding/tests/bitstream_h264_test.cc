/*
 * Checks the H.264 bit-level code from the bottom up: single codes in a bit buffer, escape bytes
 * and start codes around a unit, then whole parameter sets. The bit tests write into a
 * BitstreamH264, set its position back to 0 and read with the same VlcH264 functions. The
 * parameter set tests build a unit with the stream builder, let a NaluH264 load it and have the
 * SPS or PPS parser interpret that payload. Both conversions, escape bytes and SPS syntax, are
 * also run in the opposite direction and compared with what went in.
 */
#include <gtest/gtest.h>

#include <memory>

#include "modules/video_coding/h264/bitstream_h264.h"
#include "modules/video_coding/h264/nalu_h264.h"
#include "modules/video_coding/h264/parameter_sets_h264.h"
#include "modules/video_coding/h264/parser_h264.h"
#include "modules/video_coding/tests/h264_stream_builder.h"

namespace {

using h264_test::Bytes;
typedef VlcH264 V;

// Characters other than 0 and 1 are skipped, so the spaces in the literals merely group the codes.
// Writing and reading share one position, which is why it goes back to 0 before the buffer is
// handed out.
BitstreamH264 FromBits(const char* bits) {
  BitstreamH264 bs;
  for (const char* c = bits; *c; ++c) {
    if (*c == '0' || *c == '1') V::WriteBits(bs, 1, *c == '1');
  }
  bs.position = 0;
  return bs;
}

// A code has n zeros, a 1 and n more bits, and stands for 2^n - 1 plus those bits: 00100 has n = 2
// and suffix 00, giving 3 + 0 = 3.
TEST(VlcH264Test, ExpGolombCodesOfTheStandard) {
  BitstreamH264 ue = FromBits("1 010 011 00100");
  EXPECT_EQ(0u, V::ReadUeV(ue));
  EXPECT_EQ(1u, V::ReadUeV(ue));
  EXPECT_EQ(2u, V::ReadUeV(ue));
  EXPECT_EQ(3u, V::ReadUeV(ue));
  EXPECT_FALSE(ue.failed);

  // codeNum 1, 2, 3, 4 -> 1, -1, 2, -2
  BitstreamH264 se = FromBits("010 011 00100 00101");
  EXPECT_EQ(1, V::ReadSeV(se));
  EXPECT_EQ(-1, V::ReadSeV(se));
  EXPECT_EQ(2, V::ReadSeV(se));
  EXPECT_EQ(-2, V::ReadSeV(se));
}

TEST(VlcH264Test, WrittenValuesReadBack) {
  // 0xFFFFFFFE is the largest codeNum whose successor fits 32 bits, a 63-bit code. On the signed
  // side v > 0 maps to 2v - 1, so INT32_MAX becomes 0xFFFFFFFD, still in range.
  const uint32_t unsigned_values[] = {0, 1, 2, 7, 8, 254, 255, 65535, 1u << 30, 0xFFFFFFFEu};
  const int32_t signed_values[] = {0, 1, -1, 2, -2, 127, -128, 100000, -100000, INT32_MAX};
  BitstreamH264 bs;
  for (uint32_t v : unsigned_values) V::WriteUeV(bs, v);
  for (int32_t v : signed_values) V::WriteSeV(bs, v);
  V::WriteUV(bs, 32, 0xDEADBEEF);
  V::WriteUV(bs, 3, 5);
  bs.position = 0;
  // The codes carry no type or length of their own, so the reads must repeat the order of the
  // writes exactly.
  for (uint32_t v : unsigned_values) EXPECT_EQ(v, V::ReadUeV(bs));
  for (int32_t v : signed_values) EXPECT_EQ(v, V::ReadSeV(bs));
  EXPECT_EQ(0xDEADBEEFu, V::ReadUV(bs, 32));
  EXPECT_EQ(5u, V::ReadUV(bs, 3));
  EXPECT_FALSE(bs.failed);
}

TEST(VlcH264Test, ReadsPastTheEndFailWithoutMoving) {
  BitstreamH264 bs = FromBits("0000 0001");  // 7 zeros: the code needs 15 bits
  EXPECT_EQ(0u, V::ReadUeV(bs));
  EXPECT_TRUE(bs.failed);
  EXPECT_EQ(0, bs.position);

  BitstreamH264 fixed = FromBits("1010 1010");
  EXPECT_EQ(0xAu, V::ReadUV(fixed, 4));
  // Four of the eight bits are used, so a request for five fails as a whole: it returns 0 and does
  // not hand out the four that are left.
  EXPECT_EQ(0u, V::ReadUV(fixed, 5));
  EXPECT_TRUE(fixed.failed);
  EXPECT_EQ(4, fixed.position);

  // 32 leading zeros: a codeNum beyond 32 bits is damage, not a value.
  BitstreamH264 longcode;
  // The 65 bits written are enough for a complete code with 32 leading zeros, so the failure comes
  // from the length of the prefix and not from running out of data.
  V::WriteBits(longcode, 32, 0);
  V::WriteBits(longcode, 32, 0xFFFFFFFF);
  V::WriteBits(longcode, 1, 1);
  longcode.position = 0;
  V::ReadUeV(longcode);
  EXPECT_TRUE(longcode.failed);
}

TEST(VlcH264Test, MoreRbspData) {
  // The last 1 bit of the buffer is the stop bit, and data remains as long as the position lies
  // before it. In 10100000 10000000 the second 1 of the first byte is therefore payload, because
  // another byte follows.
  struct Case {
    const char* bits;
    int position;
    bool more;
  } cases[] = {
      {"10000000", 0, false},           // only the stop bit
      {"11000000", 0, true},            // a 1 before the stop bit
      {"01000000", 0, true},            // a 0 before the stop bit
      {"10100000 10000000", 3, true},   // before the last byte
      {"10100000 10000000", 8, false},  // at the stop bit of the last byte
      {"10100000", 8, false},           // at the end
  };
  for (const Case& c : cases) {
    BitstreamH264 bs = FromBits(c.bits);
    bs.position = c.position;
    EXPECT_EQ(c.more, V::MoreRbspData(bs)) << c.bits << " @" << c.position;
  }
}

TEST(NaluH264Test, EmulationPreventionRead) {
  // The result is the payload length after removal, or -1. A 03 after two zeros is dropped if the
  // next byte is at most 03 or if it ends the data; 00 00 03 04 and a bare 00 00 02 cannot come
  // from a correct writer and are refused, as is an empty payload.
  struct Case {
    Bytes payload;
    int result;
    Bytes rbsp;
  } cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, 3, {0x00, 0x00, 0x01}},
      {{0x11, 0x00, 0x00, 0x03}, 4, {0x11, 0x00, 0x00, 0x03}},  // a final 03 stays
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, 5, {0x00, 0x00, 0x00, 0x00, 0x02}},
      {{0x00, 0x00, 0x03, 0x04}, -1, {}},
      {{0x00, 0x00, 0x02}, -1, {}},
      {{}, -1, {}},
  };
  for (const Case& c : cases) {
    NaluH264 nalu;
    nalu.bitstream->data = c.payload;
    EXPECT_EQ(c.result, nalu.EbspToRbsp());
    if (c.result >= 0) {
      EXPECT_EQ(c.rbsp, nalu.bitstream->data);
    }
  }
}

TEST(NaluH264Test, EmulationPreventionWrite) {
  // A 03 goes in before a byte of 03 or less that follows two zeros, and the zero count then
  // starts afresh: five zeros become 00 00 03 00 00 03 00.
  struct Case {
    Bytes rbsp;
    Bytes ebsp;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x00, 0x01}},
      {{0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x01}},
      {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
      {{0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}},
  };
  for (const Case& c : cases) {
    NaluH264 nalu;
    nalu.bitstream->data = c.rbsp;
    nalu.RbspToEbsp();
    EXPECT_EQ(c.ebsp, nalu.bitstream->data);
    // The conversion works in place on the same buffer, so reading back must restore the bytes set
    // above.
    nalu.EbspToRbsp();
    EXPECT_EQ(c.rbsp, nalu.bitstream->data);
  }
}

TEST(NaluH264Test, FindsStartCodesAndUnitEnds) {
  // A 4-byte start code, a unit, then a 3-byte start code after extra zeros.
  Bytes stream = {0, 0, 0, 1, 0x67, 0xAA, 0xBB, 0, 0, 0, 1, 0x68, 0xCC, 0, 0, 1, 0x65, 0xDD};
  NaluH264 nalu;
  int end = nalu.GetAnnexBNalu(stream.data(), static_cast<int>(stream.size()), 0);
  EXPECT_EQ(7, end);  // the unit ends before the three zero bytes
  // 0x67 is 0 11 00111 in binary: forbidden bit 0, nal_ref_idc 3, type 7. The header byte is split
  // into these fields and is not part of the payload.
  EXPECT_EQ(7u, nalu.nal_unit_type);
  EXPECT_EQ(3u, nalu.nal_ref_idc);
  EXPECT_EQ(4, nalu.header_offset);
  EXPECT_EQ(Bytes({0xAA, 0xBB}), nalu.bitstream->data);
  // The end of one unit is the start offset of the next call. Offset 7 holds 00 00 00 01, so the
  // header is at 11 and the unit ends at 13.
  end = nalu.GetAnnexBNalu(stream.data(), static_cast<int>(stream.size()), end);
  EXPECT_EQ(13, end);
  EXPECT_EQ(8u, nalu.nal_unit_type);
  end = nalu.GetAnnexBNalu(stream.data(), static_cast<int>(stream.size()), end);
  // No start code follows the last unit, so it runs to the end of the buffer, offset 18.
  EXPECT_EQ(static_cast<int>(stream.size()), end);
  EXPECT_EQ(5u, nalu.nal_unit_type);

  const Bytes bad[] = {
      {0, 1, 0x67, 0xAA},     // one zero byte is no start code
      {0, 0, 0, 0},           // the buffer ends after the zeros
      {0, 0, 1},              // no header byte
      {0, 0, 1, 0xE7, 0x00},  // forbidden bit
      {0x12, 0, 0, 1, 0x67},  // not at a start code
  };
  for (const Bytes& b : bad) {
    EXPECT_EQ(-1, nalu.GetAnnexBNalu(b.data(), static_cast<int>(b.size()), 0));
  }
}

TEST(NaluH264Test, WriteOneNaluAddsStartCodeHeaderAndStopBit) {
  NaluH264 nalu(6);
  nalu.nal_ref_idc = 0;
  V::WriteUV(*nalu.bitstream, 8, 0x00);
  V::WriteUV(*nalu.bitstream, 8, 0x00);
  V::WriteUV(*nalu.bitstream, 8, 0x01);
  uint8_t out[16];
  // The position is both input and output: writing starts there and it is moved past the last
  // byte, here to 10. The payload ends on a byte boundary, so the stop bit takes a byte of its
  // own, 0x80.
  unsigned position = 0;
  nalu.WriteOneNalu(out, &position);
  EXPECT_EQ(Bytes({0, 0, 0, 1, 0x06, 0, 0, 3, 1, 0x80}), Bytes(out, out + position));
}

class SpsH264Test : public ::testing::Test {
 protected:
  // Parses one SPS NAL unit into sps_.
  int Parse(const Bytes& nal) {
    // ASSERT macros need a void function, so a failed read is reported here but InterpretSps still
    // runs.
    int end = nalu_->ReadOneNalu(nal.data(), static_cast<int>(nal.size()), 0);
    EXPECT_GT(end, 0);
    return sps_.InterpretSps();
  }
  // The unit is shared with sps_, which interprets whatever payload was read last. It must be
  // declared before sps_, whose initialiser uses it.
  std::shared_ptr<NaluH264> nalu_ = std::make_shared<NaluH264>(7);
  SpsH264 sps_{nalu_};
};

TEST_F(SpsH264Test, SizesAndCrop) {
  // Sizes count 16-pixel macroblocks and crops count 2-pixel steps: 68 rows give 1088 lines, and a
  // bottom crop of 4 removes 8, leaving 1080.
  struct Case {
    uint32_t width_mbs, height_mbs, crop_right, crop_bottom;
    int width, height;
  } cases[] = {
      {80, 45, 0, 0, 1280, 720},
      {120, 68, 0, 4, 1920, 1080},
      {80, 45, 2, 0, 1276, 720},
      {1, 1, 0, 0, 16, 16},
      {1055, 1055, 0, 0, 16880, 16880},  // the widest a level allows
  };
  for (const Case& c : cases) {
    h264_test::SpsParams p;
    p.width_mbs = c.width_mbs;
    p.height_mbs = c.height_mbs;
    p.crop_right = c.crop_right;
    p.crop_bottom = c.crop_bottom;
    ASSERT_EQ(kH264Ok, Parse(h264_test::MakeSps(p)));
    EXPECT_TRUE(sps_.valid);
    EXPECT_EQ(c.width, sps_.width);
    EXPECT_EQ(c.height, sps_.height);
    EXPECT_EQ(100u, sps_.profile_idc);
    EXPECT_EQ(1u, sps_.chroma_format_idc);
    EXPECT_EQ(16u, sps_.max_frame_num);
  }
}

TEST_F(SpsH264Test, RefusedStreams) {
  h264_test::SpsParams gaps;
  gaps.gaps = true;
  EXPECT_EQ(kH264Unsupported, Parse(h264_test::MakeSps(gaps)));
  EXPECT_FALSE(sps_.valid);

  // Profile 83 (scalable): rewrite the profile byte of a valid SPS.
  Bytes scalable = h264_test::MakeSps(h264_test::SpsParams());
  // Four start code bytes and the header byte come first, so the profile is at index 5.
  scalable[5] = 83;
  EXPECT_EQ(kH264Error, Parse(scalable));
  EXPECT_FALSE(sps_.valid);

  // A crop that leaves nothing to show, an id beyond the table.
  h264_test::SpsParams crop;
  crop.crop_right = 640;  // 1280 columns cropped away
  EXPECT_EQ(kH264Damaged, Parse(h264_test::MakeSps(crop)));
  h264_test::SpsParams id;
  id.sps_id = 32;
  EXPECT_EQ(kH264Damaged, Parse(h264_test::MakeSps(id)));
  h264_test::SpsParams wide;
  wide.width_mbs = 1056;
  EXPECT_EQ(kH264Damaged, Parse(h264_test::MakeSps(wide)));
}

TEST_F(SpsH264Test, ReadWriteRoundTripWithScalingListsAndVui) {
  h264_test::SpsParams p;
  p.vui = true;
  p.max_num_reorder_frames = 2;
  ASSERT_EQ(kH264Ok, Parse(h264_test::MakeSps(p)));
  sps_.seq_scaling_matrix_present_flag = 1;
  sps_.seq_scaling_list_present_flag[0] = 1;
  for (int i = 0; i < 16; ++i) sps_.scaling_list_4x4[0][i] = 4 + 3 * i;
  sps_.seq_scaling_list_present_flag[6] = 1;
  sps_.use_default_scaling_matrix_8x8[0] = true;
  sps_.vui.aspect_ratio_info_present_flag = 1;
  // In H.264 the value 255 announces an explicit ratio; with other values sar_width and sar_height
  // are not in the stream and could not survive the round trip.
  sps_.vui.aspect_ratio_idc = 255;
  sps_.vui.sar_width = 4;
  sps_.vui.sar_height = 3;
  // Parsing the written unit overwrites sps_, so the expected values are kept in a copy.
  SpsSyntaxH264 written = sps_;
  ASSERT_EQ(kH264Ok, sps_.WriteSps());
  uint8_t out[256];
  unsigned position = 0;
  // WriteSps left its bits in the shared unit; this call wraps them with start code, header and
  // escapes so that Parse can read them as a stream.
  nalu_->WriteOneNalu(out, &position);
  ASSERT_EQ(kH264Ok, Parse(Bytes(out, out + position)));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(written.scaling_list_4x4[0][i], sps_.scaling_list_4x4[0][i]);
  }
  EXPECT_TRUE(sps_.use_default_scaling_matrix_8x8[0]);
  EXPECT_EQ(4u, sps_.vui.sar_width);
  EXPECT_EQ(3u, sps_.vui.sar_height);
  EXPECT_EQ(60u, sps_.vui.time_scale);
  EXPECT_EQ(2u, sps_.vui.max_num_reorder_frames);
  EXPECT_EQ(1280, sps_.width);
}

TEST(PpsH264Test, TailIsOptional) {
  // Without the tail the second chroma offset takes the value of the first, so -2 is expected
  // although the parameters say 0.
  struct Case {
    bool tail;
    int32_t chroma, second, expected_second;
  } cases[] = {{false, -2, 0, -2}, {true, -2, 3, 3}};
  for (const Case& c : cases) {
    ParserH264 parser;
    h264_test::PpsParams p;
    p.tail = c.tail;
    p.chroma_qp_index_offset = c.chroma;
    p.second_chroma_qp_index_offset = c.second;
    Bytes au = h264_test::Concat({h264_test::MakeSps({}), h264_test::MakePps(p)});
    ASSERT_EQ(kH264Ok, parser.ParseHead(au.data(), static_cast<int>(au.size())));
    auto pps = parser.GetStoredPpsShared(0);
    ASSERT_TRUE(pps && pps->valid);
    EXPECT_EQ(c.tail, pps->transform_8x8_mode_flag != 0);
    EXPECT_EQ(c.expected_second, pps->second_chroma_qp_index_offset);
  }
}

}  // namespace
