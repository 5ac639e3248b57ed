/*
 * Runs small synthetic H.264 access units through ParserH264 and compares the rewritten bytes with
 * expected ones, or parses them again with a second parser. The fixture tests keep one parser
 * across pictures, so the order of Write calls matters: each picture is judged against the
 * references that earlier ones left. The other tests create their own parsers or call static
 * helpers, and cover SEI coding, encoder parameters derived from a key frame, and the rewriting of
 * region text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "modules/video_coding/h264/parser_h264.h"
#include "modules/video_coding/tests/h264_stream_builder.h"

namespace {

using h264_test::Bytes;
using h264_test::Concat;
using h264_test::MakePps;
using h264_test::MakeSei;
using h264_test::MakeSlice;
using h264_test::MakeSps;
using h264_test::PpsParams;
using h264_test::SliceParams;
using h264_test::SpsParams;

// One parser_ serves all Write calls of a test, so parameter sets, references and a pending
// payload carry over between pictures. gtest builds a new fixture for each TEST_F.
class SeiWriterTest : public ::testing::Test {
 protected:
  // 1280 is the width of the default test stream, so the SPS needs no crop and a key frame can be
  // compared with its input.
  SeiWriterTest() { parser_.target_width = 1280; }

  SliceParams Idr() {
    SliceParams s;
    s.idr = true;
    s.slice_type = kSliceI;
    return s;
  }
  SliceParams P(uint32_t frame_num) {
    SliceParams s;
    s.frame_num = frame_num;
    s.poc_lsb = 2 * frame_num;
    s.l0_active = 1;
    return s;
  }
  // The buffer leaves room beyond the input for an added SEI unit and a longer SPS. A failed parse
  // is recorded with EXPECT, since ASSERT macros cannot be used in a function that returns a
  // value.
  Bytes Write(const Bytes& au, unsigned frame_id) {
    EXPECT_EQ(kH264Ok, parser_.ParseHead(au.data(), static_cast<int>(au.size())));
    Bytes out(au.size() + ParserH264::kSeiInfoGrowth + 512);
    unsigned length =
        parser_.AddSeiInfo(out.data(), au.data(), static_cast<unsigned>(au.size()), frame_id);
    out.resize(length);
    return out;
  }

  ParserH264 parser_;
  SpsParams sps_;
  Bytes headers_ = Concat({MakeSps(SpsParams()), MakePps(PpsParams())});
};

// The types are SPS (7), PPS (8) and IDR slice (5). No SEI unit (6) appears, because a key frame
// names no reference and no payload is pending.
TEST_F(SeiWriterTest, KeyFrameWithoutMessagesIsCopiedUnchanged) {
  Bytes au = Concat({headers_, MakeSlice(Idr(), sps_)});
  EXPECT_EQ(au, Write(au, 1));
  EXPECT_EQ(std::vector<uint8_t>({7, 8, 5}), parser_.nal_type);
  EXPECT_EQ(26, parser_.slice_qp);
}

// 1280 - 1276 leaves 4 columns to hide. One crop unit covers 2 luma columns here, so the right
// offset becomes 2 and the height stays 720.
TEST_F(SeiWriterTest, TargetWidthCropsTheSps) {
  parser_.target_width = 1276;
  Bytes sps = MakeSps(SpsParams()), pps = MakePps(PpsParams()), slice = MakeSlice(Idr(), sps_);
  Bytes au = Concat({sps, pps, slice});
  Bytes out = Write(au, 1);
  ParserH264 reader;
  ASSERT_EQ(kH264Ok, reader.ParseHead(out.data(), static_cast<int>(out.size())));
  const SpsH264* cropped = reader.GetStoredSps(0);
  EXPECT_EQ(1u, cropped->frame_cropping_flag);
  EXPECT_EQ(2u, cropped->frame_crop_right_offset);
  EXPECT_EQ(1276, cropped->width);
  EXPECT_EQ(720, cropped->height);
  // The writer's inventory describes its output, as a reader of it finds it.
  const int growth = static_cast<int>(out.size()) - static_cast<int>(au.size());
  EXPECT_GT(growth, 0);
  EXPECT_EQ(reader.nal_header_offset, parser_.nal_header_offset);
  EXPECT_EQ(reader.nal_size, parser_.nal_size);
  // nal_size leaves out the 4-byte start code, and all the growth must lie in the SPS. The PPS
  // header follows the longer SPS and its own start code.
  EXPECT_EQ(static_cast<uint32_t>(sps.size() - 4 + growth), parser_.nal_size[0]);
  EXPECT_EQ(static_cast<uint32_t>(sps.size() + growth + 4), parser_.nal_header_offset[1]);
  // Nothing to crop to: a target wider than the picture leaves the SPS alone.
  parser_.target_width = 1300;
  EXPECT_EQ(au, Write(au, 2));
}

// The payload is set before Write, so it has to survive the ParseHead call inside Write and stay
// pending until AddSeiInfo sends it.
TEST_F(SeiWriterTest, ApplicationPayloadGoesOutOnceOnAKeyFrame) {
  Bytes au = Concat({headers_, MakeSlice(Idr(), sps_)});
  parser_.ParseHead(au.data(), static_cast<int>(au.size()));
  parser_.SetMmString("0123456789", 10);
  Bytes out = Write(au, 1);
  ParserH264 reader;
  ASSERT_EQ(kH264Ok, reader.ParseHead(out.data(), static_cast<int>(out.size())));
  EXPECT_EQ(std::vector<uint8_t>({7, 8, 6, 5}), reader.nal_type);
  ASSERT_EQ(1u, reader.sei().messages.count(kSeiApplicationData));
  EXPECT_EQ(10u, reader.sei().messages.at(kSeiApplicationData).size());
  // The SEI unit sits between the parameter sets and the slice.
  Bytes expected_sei =
      MakeSei(kSeiApplicationData, Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  EXPECT_EQ(expected_sei, Bytes(out.begin() + headers_.size(),
                                out.begin() + headers_.size() + expected_sei.size()));
  EXPECT_EQ(au, Write(au, 2));  // sent once
}

// The added message has type 0x63 and a 4-byte payload: the frame id of the reference, least
// significant byte first. The key frame was written as 258 = 0x0102, hence 02 01 00 00 in the
// picture written as 259. The last byte, 0x80, holds the stop bit.
TEST_F(SeiWriterTest, PredictedPictureNamesItsReference) {
  Write(Concat({headers_, MakeSlice(Idr(), sps_)}), 258);
  Bytes slice = MakeSlice(P(1), sps_);
  Bytes out = Write(slice, 259);
  Bytes sei = {0, 0, 0, 1, 0x06, 0x63, 0x04, 0x02, 0x01, 0x00, 0x00, 0x80};
  EXPECT_EQ(Concat({sei, slice}), out);
  EXPECT_EQ(std::vector<uint8_t>({6, 1}), parser_.nal_type);
  EXPECT_EQ(std::vector<uint32_t>({4, static_cast<uint32_t>(sei.size()) + 4}),
            parser_.nal_header_offset);
  // Incoming messages are merged into the one SEI unit, lowest type first.
  Bytes with_sei = Concat({MakeSei(5, {0xAB}), MakeSlice(P(2), sps_)});
  out = Write(with_sei, 260);
  Bytes merged = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0xAB, 0x63, 0x04, 0x03, 0x01, 0x00, 0x00, 0x80};
  EXPECT_EQ(Concat({merged, MakeSlice(P(2), sps_)}), out);
}

// Covers a P slice before any key frame and an access unit without a slice. The parameter sets are
// parsed alone first, so that the P slice's header can be read although no picture is stored.
TEST_F(SeiWriterTest, PictureThatCannotBeJudgedGoesOutUnchanged) {
  Bytes p = MakeSlice(P(1), sps_);  // no key frame seen yet
  parser_.ParseHead(headers_.data(), static_cast<int>(headers_.size()));
  EXPECT_EQ(p, Write(p, 1));
  Bytes sei_only = MakeSei(5, {1, 2, 3});
  EXPECT_EQ(sei_only, Write(sei_only, 2));
}

// Feeds six units to the writer and to IsDecodable on a second parser, and compares both reference
// buffers after each. If a refused picture changed the writer's state, later SEI could name a
// reference the receiver does not hold.
TEST_F(SeiWriterTest, PictureThatCannotBeJudgedLeavesTheModelAsTheReceiverDoes) {
  // A repeated frame_num whose order count would move the count's msb, then a
  // picture that skips a frame_num and refers to the gap: neither is taken,
  // and the pictures after them are judged as on the receiving side.
  SliceParams repeated = P(1);
  repeated.poc_lsb = 11;
  SliceParams gap = P(3);
  // units[3] and units[5] hold the same bytes: P(3) is refused right after P(1), since frame_num 2
  // is absent, and accepted once P(2) has been taken.
  Bytes units[] = {Concat({headers_, MakeSlice(Idr(), sps_)}), MakeSlice(P(1), sps_),
                   MakeSlice(repeated, sps_), MakeSlice(gap, sps_), MakeSlice(P(2), sps_),
                   MakeSlice(P(3), sps_)};
  const bool taken[] = {true, true, false, false, true, true};
  ParserH264 receiver;
  for (unsigned i = 0; i < 6; ++i) {
    Bytes out = Write(units[i], 100 + i);
    EXPECT_EQ(taken[i] && i > 0, out != units[i]) << i;  // P pictures gain an SEI
    EXPECT_EQ(taken[i],
              receiver.IsDecodable(units[i].data(), static_cast<int>(units[i].size()), 100 + i))
        << i;
    // Has to stop on a mismatch, because the loop below indexes both buffers by the receiver's
    // size.
    ASSERT_EQ(receiver.dpb().Size(), parser_.dpb().Size()) << i;
    for (int k = 0; k < receiver.dpb().Size(); ++k) {
      EXPECT_EQ(receiver.dpb().At(k)->frame_num, parser_.dpb().At(k)->frame_num) << i;
      EXPECT_EQ(receiver.dpb().At(k)->poc, parser_.dpb().At(k)->poc) << i;
    }
  }
  // P(3) has poc_lsb 6, so a count of 6 shows that the refused lsb of 11 did not move the msb.
  EXPECT_EQ(6, parser_.dpb().At(0)->poc);
}

// AppendSeiRawInfo writes type, size and raw payload; GenerateSeiInfo adds the escape bytes and
// the stop byte. A 03 goes in before the 01, so that the payload cannot read as a start code. The
// size stays 3, as it counts bytes before escaping.
TEST(SeiFormatTest, EmulationPreventionAndSizeSteps) {
  Bytes messages;
  ParserH264::AppendSeiRawInfo(messages, {0x00, 0x00, 0x01}, kSeiApplicationData);
  Bytes nal;
  ParserH264::GenerateSeiInfo(nal, messages);
  EXPECT_EQ(Bytes({100, 3, 0x00, 0x00, 0x03, 0x01, 0x80}), nal);

  Bytes big;
  // Sizes are coded in steps of 255 plus a remainder: 300 = 255 + 45. One type byte and two size
  // bytes make 303.
  ParserH264::AppendSeiRawInfo(big, Bytes(300, 0x11), 5);
  EXPECT_EQ(5, big[0]);
  EXPECT_EQ(255, big[1]);
  EXPECT_EQ(45, big[2]);
  EXPECT_EQ(303u, big.size());
  Bytes type_steps;
  ParserH264::AppendSeiRawInfo(type_steps, {}, 600);
  EXPECT_EQ(Bytes({255, 255, 90, 0}), type_steps);
}

TEST(SeiFormatTest, GetAndReplaceOneMessage) {
  ParserH264 parser;
  SpsParams sps;
  SliceParams idr;
  idr.idr = true;
  idr.slice_type = kSliceI;
  Bytes headers = Concat({MakeSps(sps), MakePps(PpsParams())});
  Bytes slice = MakeSlice(idr, sps);
  Bytes au = Concat({headers, MakeSei(5, {9, 9}), slice});
  uint8_t out[512];
  // GetVideoSei returns the payload size, -2 when no message has that type, and -1 when the
  // payload does not fit, as with 1 byte of room for 2.
  EXPECT_EQ(2, parser.GetVideoSei(out, sizeof(out), au.data(), static_cast<int>(au.size()), 5));
  EXPECT_EQ(-2, parser.GetVideoSei(out, sizeof(out), au.data(), static_cast<int>(au.size()), 100));
  EXPECT_EQ(-1, parser.GetVideoSei(out, 1, au.data(), static_cast<int>(au.size()), 5));

  const uint8_t text[] = {'h', 'i'};
  // No message of this type exists yet, so one is added, behind the type 5 message and within the
  // same SEI unit.
  int length = parser.ReplaceVideoSei(out, sizeof(out), au.data(), static_cast<int>(au.size()),
                                      text, 2, kSeiApplicationData);
  ASSERT_GT(length, 0);
  Bytes messages;
  ParserH264::AppendSeiRawInfo(messages, {9, 9}, 5);
  ParserH264::AppendSeiRawInfo(messages, {'h', 'i'}, kSeiApplicationData);
  Bytes sei = {0, 0, 0, 1, 6};
  ParserH264::GenerateSeiInfo(sei, messages);
  EXPECT_EQ(Concat({headers, sei, slice}), Bytes(out, out + length));
  EXPECT_EQ(-1, parser.ReplaceVideoSei(out, static_cast<int>(headers.size()) + 3, au.data(),
                                       static_cast<int>(au.size()), text, 2, kSeiApplicationData));

  // A slice with several active references is not modelled, but it is well
  // formed: its SEI is read and replaced all the same.
  SpsParams many_refs;
  many_refs.max_num_ref_frames = 4;
  SliceParams two_refs;
  two_refs.frame_num = 1;
  two_refs.l0_active = 2;
  Bytes p_slice = MakeSlice(two_refs, many_refs);
  Bytes p_au = Concat({MakeSps(many_refs), MakePps(PpsParams()), MakeSei(5, {7}), p_slice});
  ASSERT_EQ(kH264Unsupported, parser.ParseHead(p_au.data(), static_cast<int>(p_au.size())));
  EXPECT_EQ(1, parser.GetVideoSei(out, sizeof(out), p_au.data(), static_cast<int>(p_au.size()), 5));
  EXPECT_EQ(7, out[0]);
  length = parser.ReplaceVideoSei(out, sizeof(out), p_au.data(), static_cast<int>(p_au.size()),
                                  text, 2, 5);
  // A negative length is an error code; clamping it to 0 makes the comparison fail instead of
  // building an inverted range.
  EXPECT_EQ(Concat({MakeSps(many_refs), MakePps(PpsParams()), MakeSei(5, {'h', 'i'}), p_slice}),
            Bytes(out, out + std::max(length, 0)));
}

// 120 x 68 macroblocks give 1920 x 1088. Crop values count units of 2 luma samples: 4 at the
// bottom leaves 1080 lines, and 4 or 8 at the right hide 8 or 16 columns, of which only the 8 are
// accepted.
TEST(DeriveParameterTest, NeedsAKeyFrameAndALittleCrop) {
  struct Case {
    const char* what;
    uint32_t crop_right, crop_bottom;
    bool key_frame;
    bool derived;
  } cases[] = {
      {"no crop", 0, 0, true, true},
      {"1080 lines from 1088", 0, 4, true, true},
      {"8 columns cropped", 4, 0, true, true},
      {"16 columns cropped", 8, 0, true, false},
      {"predicted picture", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SpsParams sps;
    sps.width_mbs = 120;
    sps.height_mbs = 68;
    sps.crop_right = c.crop_right;
    sps.crop_bottom = c.crop_bottom;
    sps.vui = true;
    SliceParams slice;
    slice.idr = c.key_frame;
    slice.slice_type = c.key_frame ? kSliceI : kSliceP;
    slice.frame_num = c.key_frame ? 0 : 1;
    slice.l0_active = c.key_frame ? 0 : 1;
    Bytes au = Concat({MakeSps(sps), MakePps(PpsParams()), MakeSlice(slice, sps)});
    ParserH264 parser;
    EXPECT_EQ(c.derived, parser.DeriveH264Parameter(au.data(), static_cast<unsigned>(au.size())))
        << c.what;
    if (!c.derived) continue;
    // The index starts at 0 here, while the next test numbers fields from 1. With crop_right 4 the
    // width is 1920 - 8 = 1912.
    EXPECT_EQ(1920 - 2 * c.crop_right, parser.encoder_header[16]) << c.what;
    EXPECT_EQ(1088 - 2 * c.crop_bottom, parser.encoder_header[17]) << c.what;
    EXPECT_EQ(c.crop_right, parser.encoder_header[20]) << c.what;
    EXPECT_EQ(30u, parser.encoder_header[39]) << c.what;  // time_scale / 2
    EXPECT_EQ(26u, parser.encoder_header[55]) << c.what;
  }
}

TEST(DeriveParameterTest, StreamsTheEncoderCannotReproduce) {
  struct Case {
    const char* what;
    std::function<void(SpsH264&)> adjust;
    bool derived;
  } cases[] = {
      {"plain", nullptr, true},
      {"NAL HRD", [](SpsH264& s) { s.vui.nal_hrd_parameters_present_flag = 1; }, false},
      {"VCL HRD", [](SpsH264& s) { s.vui.vcl_hrd_parameters_present_flag = 1; }, false},
      {"three reordered frames", [](SpsH264& s) { s.vui.max_num_reorder_frames = 3; }, false},
      {"short motion vectors", [](SpsH264& s) { s.vui.log2_max_mv_length_vertical = 6; }, false},
      {"vectors inside the picture",
       [](SpsH264& s) { s.vui.motion_vectors_over_pic_boundaries_flag = 0; }, false},
      {"buffer below the references", [](SpsH264& s) { s.vui.max_dec_frame_buffering = 0; }, false},
      {"odd time scale", [](SpsH264& s) { s.vui.time_scale = 61; }, false},
      {"chroma locations differ",
       [](SpsH264& s) {
         s.vui.chroma_loc_info_present_flag = 1;
         s.vui.chroma_sample_loc_type_top_field = 1;
       },
       false},
      {"scaling matrix",
       [](SpsH264& s) {
         s.seq_scaling_matrix_present_flag = 1;
         s.seq_scaling_list_present_flag[0] = 1;
         s.use_default_scaling_matrix_4x4[0] = true;
       },
       false},
      {"10-bit luma", [](SpsH264& s) { s.bit_depth_luma_minus8 = 2; }, false},
      {"ratio by idc",
       [](SpsH264& s) {
         s.vui.aspect_ratio_info_present_flag = 1;
         s.vui.aspect_ratio_idc = 14;  // 4:3
       },
       true},
      {"ratio outside the table",
       [](SpsH264& s) {
         s.vui.aspect_ratio_info_present_flag = 1;
         s.vui.aspect_ratio_idc = 255;
         s.vui.sar_width = 5;
         s.vui.sar_height = 7;
       },
       true},
      {"lossless",
       [](SpsH264& s) { s.qpprime_y_zero_transform_bypass_flag = 1; }, true},
  };
  for (const Case& c : cases) {
    SpsParams sps;
    sps.vui = true;
    sps.adjust = c.adjust;
    SliceParams idr;
    idr.idr = true;
    idr.slice_type = kSliceI;
    Bytes au = Concat({MakeSps(sps), MakePps(PpsParams()), MakeSlice(idr, sps)});
    ParserH264 parser;
    // Parsing must succeed in each row, so that a refusal comes from the derivation and not from a
    // malformed stream. It also stores the SPS that the checks below read.
    ASSERT_EQ(kH264Ok, parser.ParseHead(au.data(), static_cast<int>(au.size()))) << c.what;
    EXPECT_EQ(c.derived, parser.DeriveH264Parameter(au.data(), static_cast<unsigned>(au.size())))
        << c.what;
    if (!c.derived) continue;
    const SpsH264& s = *parser.GetStoredSps(0);
    // The fields are numbered from 1 (a pointer before the array would be out of its bounds).
    auto f = [&parser](int field) { return parser.encoder_header[field - 1]; };
    // Fields 10 and 11 follow the transform bypass flag: the lossless row expects 0 in both, the
    // other accepted rows 2 and 23.
    EXPECT_EQ(s.qpprime_y_zero_transform_bypass_flag ? 0u : 2u, f(10)) << c.what;
    EXPECT_EQ(s.qpprime_y_zero_transform_bypass_flag ? 0u : 23u, f(11)) << c.what;
    EXPECT_EQ(1u, f(15)) << c.what;
    EXPECT_EQ(1u, f(23)) << c.what;
    EXPECT_EQ(s.vui.aspect_ratio_info_present_flag, f(24)) << c.what;
    if (s.vui.aspect_ratio_info_present_flag) {
      // The ratio goes out as a pair, height first.
      EXPECT_EQ(s.vui.aspect_ratio_idc == 14 ? 3u : 7u, f(25)) << c.what;
      EXPECT_EQ(s.vui.aspect_ratio_idc == 14 ? 4u : 5u, f(26)) << c.what;
    }
    EXPECT_EQ(5u, f(30)) << c.what;  // without a video signal type
    EXPECT_EQ(2u, f(33)) << c.what;
    EXPECT_EQ(1u, f(41)) << c.what;  // not a fixed frame rate
    EXPECT_EQ(512u, f(47)) << c.what;  // 2^(11 - 2)
  }
}

// The return value counts complete records: one without w and h, or without its closing brace, is
// left out. A comma follows the last value of a rewritten record too.
TEST(RegionTextTest, RecordsAreRewrittenWithFourDecimals) {
  struct Case {
    std::string in;
    int records;
    std::string out;
  } cases[] = {
      {"{\"x\":0.123456,\"y\":0.5,\"w\":0.25,\"h\":1}", 1,
       "{\"x\":0.1235,\"y\":0.5000,\"w\":0.2500,\"h\":1.0000,}"},
      {"[{\"x\":1,\"y\":2,\"w\":3,\"h\":4},{\"x\":0,\"y\":0,\"w\":0,\"h\":0}]", 2,
       "[{\"x\":1.0000,\"y\":2.0000,\"w\":3.0000,\"h\":4.0000,},"
       "{\"x\":0.0000,\"y\":0.0000,\"w\":0.0000,\"h\":0.0000,}]"},
      {"no records here", 0, ""},
      {"{\"x\":1,\"y\":2}", 0, ""},
      {"{\"x\":1,\"y\":2,\"w\":3,\"h\":4", 0, ""},
  };
  for (Case& c : cases) {
    std::vector<char> in(c.in.begin(), c.in.end());
    // The output outgrows the input, since 1 becomes 1.0000 plus a comma. The 'z' fill ensures
    // that a terminating zero found below was written by the function.
    std::vector<char> out(c.in.size() * 4 + 64, 'z');
    EXPECT_EQ(c.records, change_zirra_sei(in.data(), static_cast<int>(in.size()), out.data()))
        << c.in;
    if (c.records > 0) {
      EXPECT_EQ(c.out, std::string(out.data())) << c.in;
    } else {
      EXPECT_EQ('\0', out[0]) << c.in;
    }
  }
}

}  // namespace
