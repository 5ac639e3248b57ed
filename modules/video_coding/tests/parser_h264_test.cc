#include <gtest/gtest.h>

#include <cstring>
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

int Parse(ParserH264& parser, const Bytes& au) {
  return parser.ParseHead(au.data(), static_cast<int>(au.size()));
}

Bytes LittleEndian(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

TEST(ParserH264Test, KeyFrameAccessUnitFillsTablesAndInventory) {
  ParserH264 parser;
  SpsParams sps;
  sps.sps_id = 3;
  PpsParams pps;
  pps.pps_id = 7;
  pps.sps_id = 3;
  SliceParams idr;
  idr.idr = true;
  idr.slice_type = kSliceI;
  idr.pps_id = 7;
  Bytes sps_nal = MakeSps(sps), pps_nal = MakePps(pps), slice_nal = MakeSlice(idr, sps);
  Bytes au = Concat({sps_nal, pps_nal, slice_nal});
  ASSERT_EQ(kH264Ok, Parse(parser, au));
  ASSERT_NE(nullptr, parser.GetStoredSps(3));
  EXPECT_TRUE(parser.GetStoredSps(3)->valid);
  EXPECT_EQ(nullptr, parser.GetStoredSps(0));
  ASSERT_TRUE(parser.GetStoredPpsShared(7));
  EXPECT_EQ(kSliceI, parser.GetSliceType());
  EXPECT_TRUE(parser.slice().idr_pic_flag);
  EXPECT_EQ(std::vector<uint8_t>({7, 8, 5}), parser.nal_type);
  const uint32_t a = static_cast<uint32_t>(sps_nal.size()),
                 b = a + static_cast<uint32_t>(pps_nal.size());
  EXPECT_EQ(std::vector<uint32_t>({0, a, b, static_cast<uint32_t>(au.size())}), parser.nal_end);
  EXPECT_EQ(std::vector<uint32_t>({4, a + 4, b + 4}), parser.nal_header_offset);
  EXPECT_EQ(std::vector<uint32_t>({a - 4, static_cast<uint32_t>(pps_nal.size()) - 4,
                                   static_cast<uint32_t>(slice_nal.size()) - 4}),
            parser.nal_size);

  // Trailing zero bytes change nothing; a buffer of zeros lists nothing.
  Bytes padded = Concat({au, Bytes(5, 0)});
  ASSERT_EQ(kH264Ok, Parse(parser, padded));
  EXPECT_EQ(static_cast<uint32_t>(au.size()), parser.nal_end.back());
  ASSERT_EQ(kH264Ok, Parse(parser, Bytes(8, 0)));
  EXPECT_TRUE(parser.nal_type.empty());
}

TEST(ParserH264Test, NewParameterSetReplacesTheOldOne) {
  ParserH264 parser;
  SpsParams small;
  small.width_mbs = 20;
  small.height_mbs = 15;
  ASSERT_EQ(kH264Ok, Parse(parser, MakeSps({})));
  const SpsH264* first = parser.GetStoredSps(0);
  EXPECT_EQ(1280, first->width);
  ASSERT_EQ(kH264Ok, Parse(parser, MakeSps(small)));
  EXPECT_EQ(320, parser.GetStoredSps(0)->width);
  EXPECT_EQ(240, parser.GetStoredSps(0)->height);
  // A refused set leaves the stored one in place.
  SpsParams gaps = small;
  gaps.gaps = true;
  gaps.width_mbs = 40;
  EXPECT_EQ(kH264Unsupported, Parse(parser, MakeSps(gaps)));
  EXPECT_EQ(320, parser.GetStoredSps(0)->width);
}

TEST(ParserH264Test, SetsAfterASliceLeaveItsActiveSetsAlone) {
  // Two more sets of the slice's ids after the slice: the table takes them,
  // but the slice keeps the sets it was read with, also when the last one is
  // damaged.
  SpsParams sps, other;
  other.width_mbs = 20;
  other.height_mbs = 15;
  SliceParams p;
  p.frame_num = 1;
  p.l0_active = 1;
  Bytes cut = MakeSps(sps);
  cut.resize(6);
  struct Case {
    Bytes last;
    int result;
  } cases[] = {{MakeSps(other), kH264Ok}, {cut, kH264Damaged}};
  for (const Case& c : cases) {
    ParserH264 parser;
    Bytes au = Concat({MakeSps(sps), MakePps({}), MakeSlice(p, sps), MakeSps(sps), MakePps({}),
                       MakeSps(other), c.last});
    ASSERT_EQ(c.result, Parse(parser, au));
    ASSERT_TRUE(parser.slice().active_sps);
    EXPECT_TRUE(parser.slice().active_sps->valid);
    EXPECT_EQ(1280, parser.slice().active_sps->width);
    EXPECT_EQ(16u, parser.slice().active_sps->max_frame_num);
    EXPECT_TRUE(parser.slice().active_pps->valid);
    if (c.result == kH264Ok) {
      EXPECT_EQ(320, parser.GetStoredSps(0)->width);
    }
    // A writer handed a unit that did not parse passes it on untouched.
    Bytes out(au.size() + ParserH264::kSeiInfoGrowth);
    unsigned length = parser.AddSeiInfo(out.data(), au.data(), static_cast<unsigned>(au.size()), 1);
    EXPECT_EQ(au, Bytes(out.begin(), out.begin() + length));
  }
}

TEST(ParserH264Test, SliceResults) {
  SpsParams refs4;
  refs4.max_num_ref_frames = 4;
  SpsParams field = refs4;
  field.frame_mbs_only = false;
  SpsParams poc1 = refs4;
  poc1.pic_order_cnt_type = 1;
  auto p_slice = [](uint32_t l0_active) {
    SliceParams s;
    s.frame_num = 1;
    s.l0_active = l0_active;
    return s;
  };
  SliceParams unknown_pps = p_slice(1);
  unknown_pps.pps_id = 5;
  SliceParams wild_qp = p_slice(1);
  wild_qp.slice_qp_delta = 30;  // QP 56
  SliceParams sp = p_slice(1);
  sp.slice_type = kSliceSP;
  struct Case {
    const char* what;
    SpsParams sps;
    SliceParams slice;
    int result;
  } cases[] = {
      {"one reference", refs4, p_slice(1), kH264Ok},
      {"PPS never seen", refs4, unknown_pps, kH264Error},
      {"two references", refs4, p_slice(2), kH264Unsupported},
      {"17 references", refs4, p_slice(17), kH264Damaged},
      {"QP 56", refs4, wild_qp, kH264Damaged},
      {"SP slice", refs4, sp, kH264Unsupported},
      {"field coding", field, p_slice(1), kH264Unsupported},
      {"order count type 1", poc1, p_slice(1), kH264Unsupported},
  };
  for (const Case& c : cases) {
    ParserH264 parser;
    ASSERT_EQ(kH264Ok, Parse(parser, Concat({MakeSps(c.sps), MakePps({})}))) << c.what;
    Bytes au = MakeSlice(c.slice, c.sps);
    EXPECT_EQ(c.result, Parse(parser, au)) << c.what;
    if (c.result != kH264Ok) {
      // What the parser does not model is left to the decoder.
      EXPECT_EQ(c.result == kH264Unsupported,
                parser.IsDecodable(au.data(), static_cast<int>(au.size()), 1))
          << c.what;
    }
  }
}

TEST(ParserH264Test, SeiReferenceIdsAndApplicationPayload) {
  ParserH264 parser;
  ASSERT_EQ(kH264Ok, Parse(parser, MakeSei(kSeiReferenceIds, {0x10, 0, 0, 0})));
  EXPECT_EQ(16u, parser.GetRefIdxL0());
  EXPECT_TRUE(parser.sei().has_ref_id[0]);
  EXPECT_FALSE(parser.sei().has_ref_id[1]);
  ASSERT_EQ(kH264Ok, Parse(parser, MakeSei(kSeiReferenceIds, {0x10, 0})));
  EXPECT_FALSE(parser.sei().has_ref_id[0]);
  EXPECT_EQ(0u, parser.GetRefIdxL0());

  Bytes text(30);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
  char out[64];
  ASSERT_EQ(kH264Ok, Parse(parser, MakeSei(kSeiApplicationData, text)));
  EXPECT_EQ(30, parser.GetMmString(out, sizeof(out)));
  EXPECT_EQ(0, memcmp(out, text.data(), 30));
  EXPECT_EQ(0, parser.GetMmString(out, sizeof(out)));
  ASSERT_EQ(kH264Ok, Parse(parser, MakeSei(kSeiApplicationData, text)));
  EXPECT_EQ(10, parser.GetMmString(out, 10));
  EXPECT_EQ(0, parser.GetMmString(out, sizeof(out)));

  // Recovery point: recovery_frame_cnt is the leading ue(v).
  ASSERT_EQ(kH264Ok, Parse(parser, MakeSei(kSeiRecoveryPoint, {0x28})));  // 0010 1 -> 4
  EXPECT_EQ(4, parser.sei().recovery_frame_cnt);

  // Two messages in one unit, the second one larger than 255 bytes.
  Bytes big(300, 0x55);
  Bytes messages;
  ParserH264::AppendSeiRawInfo(messages, {1, 2, 3}, 5);
  ParserH264::AppendSeiRawInfo(messages, big, 300);
  Bytes nal = {0, 0, 0, 1, 6};
  ParserH264::GenerateSeiInfo(nal, messages);
  ASSERT_EQ(kH264Ok, Parse(parser, nal));
  ASSERT_EQ(2u, parser.sei().messages.size());
  EXPECT_EQ(big, parser.sei().messages.at(300));

  // A size that runs past the unit is damage.
  Bytes cut = {0, 0, 0, 1, 6, 5, 40, 1, 2, 3, 0x80};
  EXPECT_EQ(kH264Damaged, Parse(parser, cut));
}

SpsParams WithRefs(uint32_t max_num_ref_frames) {
  SpsParams sps;
  sps.max_num_ref_frames = max_num_ref_frames;
  return sps;
}

// Feeds hand-made pictures to one receiving parser.
class ReferenceModelTest : public ::testing::Test {
 protected:
  void Start(const SpsParams& sps, const PpsParams& pps = PpsParams()) {
    sps_ = sps;
    headers_ = Concat({MakeSps(sps), MakePps(pps)});
  }
  SliceParams Picture(uint32_t type, uint32_t frame_num, uint32_t poc_lsb = 0) {
    SliceParams s;
    s.slice_type = type;
    s.frame_num = frame_num;
    s.poc_lsb = poc_lsb;
    if (type != kSliceI) s.l0_active = 1;
    return s;
  }
  SliceParams Idr(uint32_t poc_lsb = 0) {
    SliceParams s = Picture(kSliceI, 0, poc_lsb);
    s.idr = true;
    return s;
  }
  bool Judge(const SliceParams& s, uint32_t frame_id, const Bytes& sei = Bytes()) {
    Bytes au = Concat({s.idr ? headers_ : Bytes(), sei, MakeSlice(s, sps_)});
    return parser_.IsDecodable(au.data(), static_cast<int>(au.size()), frame_id);
  }
  std::vector<int32_t> StoredFrameNums() {
    std::vector<int32_t> nums;
    for (int i = 0; i < parser_.dpb().Size(); ++i) nums.push_back(parser_.dpb().At(i)->frame_num);
    return nums;
  }

  ParserH264 parser_;
  SpsParams sps_;
  Bytes headers_;
};

TEST_F(ReferenceModelTest, SlidingWindowAndLostPicture) {
  Start(WithRefs(2));
  EXPECT_TRUE(Judge(Idr(), 100));
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_TRUE(Judge(Picture(kSliceP, n, 2 * n), 100 + n));
  EXPECT_EQ(std::vector<int32_t>({2, 3}), StoredFrameNums());  // oldest dropped first

  // frame_num 4 is lost: 5 refers to the placeholder and the model stays as it was.
  EXPECT_FALSE(Judge(Picture(kSliceP, 5, 10), 105));
  EXPECT_EQ(-1, parser_.slice_qp);
  EXPECT_EQ(std::vector<int32_t>({2, 3}), StoredFrameNums());
  EXPECT_FALSE(Judge(Picture(kSliceP, 6, 12), 106));
  EXPECT_EQ(std::vector<int32_t>({2, 3}), StoredFrameNums());
  EXPECT_TRUE(Judge(Idr(), 107));
  EXPECT_EQ(std::vector<int32_t>({0}), StoredFrameNums());
  EXPECT_TRUE(Judge(Picture(kSliceP, 1, 2), 108));
}

TEST_F(ReferenceModelTest, SeiReferenceIdMustMatchTheFirstListEntry) {
  Start(WithRefs(2));
  ASSERT_TRUE(Judge(Idr(), 5));
  ASSERT_TRUE(Judge(Picture(kSliceP, 1, 2), 6));
  EXPECT_FALSE(Judge(Picture(kSliceP, 2, 4), 8, MakeSei(kSeiReferenceIds, LittleEndian(7))));
  EXPECT_TRUE(Judge(Picture(kSliceP, 2, 4), 8, MakeSei(kSeiReferenceIds, LittleEndian(6))));

  // Reordering puts the older picture (frame id 6, frame_num 1) first.
  SliceParams reordered = Picture(kSliceP, 3, 6);
  reordered.reorder_l0 = {{0, 1}};  // picNumPred = 3 - 2
  EXPECT_FALSE(Judge(reordered, 9, MakeSei(kSeiReferenceIds, LittleEndian(8))));
  EXPECT_TRUE(Judge(reordered, 9, MakeSei(kSeiReferenceIds, LittleEndian(6))));
  // A command naming a picture the model does not hold.
  SliceParams missing = Picture(kSliceP, 4, 8);
  missing.reorder_l0 = {{0, 9}};
  EXPECT_FALSE(Judge(missing, 10));
}

TEST_F(ReferenceModelTest, WaitsForAnIntraPictureAfterReinit) {
  Start(SpsParams());
  ASSERT_TRUE(Judge(Idr(), 1));
  parser_.ReinitParser();
  EXPECT_FALSE(Judge(Picture(kSliceP, 1, 2), 2));
  // A non-IDR I picture with frame_num 5: placeholders for 0 to 4 as far as
  // the window keeps them, then the I picture itself.
  Start(WithRefs(4));
  Bytes headers = headers_;
  ASSERT_EQ(kH264Ok, Parse(parser_, headers));
  parser_.ReinitParser();
  SliceParams intra = Picture(kSliceI, 5, 10);
  EXPECT_TRUE(Judge(intra, 3));
  EXPECT_TRUE(parser_.key_frame_seen);
  EXPECT_EQ(std::vector<int32_t>({2, 3, 4, 5}), StoredFrameNums());
  EXPECT_FALSE(parser_.dpb().At(0)->decodable);
  EXPECT_TRUE(Judge(Picture(kSliceP, 6, 12), 4));
}

TEST_F(ReferenceModelTest, NonReferencePictureIsNotStored) {
  Start(WithRefs(2));
  ASSERT_TRUE(Judge(Idr(), 1));
  SliceParams disposable = Picture(kSliceP, 1, 2);
  disposable.nal_ref_idc = 0;
  EXPECT_TRUE(Judge(disposable, 2));
  EXPECT_EQ(std::vector<int32_t>({0}), StoredFrameNums());
  EXPECT_TRUE(Judge(Picture(kSliceP, 1, 4), 3));
  EXPECT_EQ(std::vector<int32_t>({0, 1}), StoredFrameNums());
}

TEST_F(ReferenceModelTest, PictureOrderCountType0) {
  Start(SpsParams());  // MaxPicOrderCntLsb 16
  ASSERT_TRUE(Judge(Idr(8), 1));
  EXPECT_EQ(8, parser_.last_poc);
  ASSERT_TRUE(Judge(Picture(kSliceP, 1, 14), 2));
  EXPECT_EQ(14, parser_.last_poc);
  ASSERT_TRUE(Judge(Picture(kSliceP, 2, 2), 3));
  EXPECT_EQ(18, parser_.last_poc);  // lsb wrapped

  // After an IDR picture the next picture counts from the IDR's own msb and
  // lsb. IDR lsb 6 (count 6), then lsb 10: 10 follows it; counting from a
  // zero lsb would give 10 - 16 = -6, before the IDR.
  ASSERT_TRUE(Judge(Idr(6), 4));
  EXPECT_EQ(6, parser_.last_poc);
  EXPECT_EQ(1, parser_.last_idr_flag);
  ASSERT_TRUE(Judge(Picture(kSliceP, 1, 10), 5));
  EXPECT_EQ(10, parser_.last_poc);
  EXPECT_EQ(0, parser_.last_idr_flag);
  // IDR lsb 12 counts 12 - 16 = -4; a smaller lsb 2 then follows at 2.
  ASSERT_TRUE(Judge(Idr(12), 6));
  EXPECT_EQ(-4, parser_.last_poc);
  ASSERT_TRUE(Judge(Picture(kSliceP, 1, 2), 7));
  EXPECT_EQ(2, parser_.last_poc);
  ASSERT_TRUE(Judge(Picture(kSliceP, 2, 4), 8));
  EXPECT_EQ(4, parser_.last_poc);
}

TEST_F(ReferenceModelTest, PictureOrderCountType2) {
  SpsParams sps;
  sps.pic_order_cnt_type = 2;
  Start(sps);  // MaxFrameNum 16
  ASSERT_TRUE(Judge(Idr(), 1));
  EXPECT_EQ(0, parser_.last_poc);
  // The count follows frame_num from the IDR picture on, across the wrap of
  // frame_num; a non-reference picture counts one below.
  struct Step {
    uint32_t frame_num;
    bool reference;
    int32_t poc;
  } steps[] = {{1, true, 2},   {2, true, 4},    {3, false, 5},   {3, true, 6},
               {4, true, 8},   {5, true, 10},   {6, true, 12},   {7, true, 14},
               {8, true, 16},  {9, true, 18},   {10, true, 20},  {11, true, 22},
               {12, true, 24}, {13, true, 26},  {14, true, 28},  {15, true, 30},
               {0, true, 32},  {1, false, 33},  {1, true, 34}};
  uint32_t id = 2;
  for (const Step& step : steps) {
    SliceParams s = Picture(kSliceP, step.frame_num);
    s.nal_ref_idc = step.reference ? 2 : 0;
    ASSERT_TRUE(Judge(s, id++)) << step.frame_num;
    EXPECT_EQ(step.poc, parser_.last_poc) << step.frame_num;
  }
  // After a reset the first picture counts from a whole cycle on.
  parser_.ReinitParser();
  ASSERT_TRUE(Judge(Picture(kSliceI, 5), id++));
  EXPECT_EQ(42, parser_.last_poc);
}

TEST_F(ReferenceModelTest, MemoryManagementOperation5ActsLikeAnIdr) {
  Start(WithRefs(2));
  ASSERT_TRUE(Judge(Idr(), 1));
  ASSERT_TRUE(Judge(Picture(kSliceP, 1, 2), 2));
  SliceParams reset = Picture(kSliceP, 2, 4);
  MmcoH264 op5;
  op5.memory_management_control_operation = 5;
  reset.mmco = {op5};
  ASSERT_TRUE(Judge(reset, 3));
  EXPECT_EQ(1, parser_.last_idr_flag);
  // Afterwards the picture counts as frame_num 0 with order count 0.
  EXPECT_EQ(std::vector<int32_t>({0}), StoredFrameNums());
  ASSERT_TRUE(Judge(Picture(kSliceP, 1, 2), 4, MakeSei(kSeiReferenceIds, LittleEndian(3))));
  EXPECT_EQ(2, parser_.last_poc);
}

TEST_F(ReferenceModelTest, LongTermPictureOutlastsTheSlidingWindow) {
  Start(WithRefs(2));
  SliceParams idr = Idr();
  idr.long_term_reference = true;
  ASSERT_TRUE(Judge(idr, 10));
  ASSERT_TRUE(Judge(Picture(kSliceP, 1, 8), 11));
  ASSERT_TRUE(Judge(Picture(kSliceP, 2, 16), 12));
  // The window drops the oldest short-term picture, never the long-term one.
  EXPECT_EQ(std::vector<int32_t>({0, 2}), StoredFrameNums());
  EXPECT_TRUE(parser_.dpb().At(0)->long_term);
}

TEST_F(ReferenceModelTest, PlaceholderOrderCountStaysBounded) {
  SpsParams sps = WithRefs(4);
  sps.log2_max_frame_num_minus4 = 12;  // MaxFrameNum 65536
  Start(sps);
  SliceParams idr = Idr();
  idr.long_term_reference = true;
  ASSERT_TRUE(Judge(idr, 1));
  // Each P picture's frame_num is one below the last, so it follows a gap of
  // almost a whole frame_num cycle; the long-term picture is its reference.
  const int32_t kBound = 1 << 28;
  int decodable = 0;
  int first_refused = -1;
  uint32_t frame_num = 0;
  for (int i = 0; i < 20000; ++i) {
    frame_num = (frame_num + 65535) % 65536;
    SliceParams p = Picture(kSliceP, frame_num, (2 * (i + 1)) % 16);
    p.reorder_l0 = {{2, 0}};  // long-term picture 0 first
    if (Judge(p, 2 + i)) {
      ++decodable;
      EXPECT_EQ(first_refused, -1) << "decodable again at " << i;
    } else if (first_refused < 0) {
      first_refused = i;
    }
    for (int k = 0; k < parser_.dpb().Size(); ++k) {
      ASSERT_LE(parser_.dpb().At(k)->poc, kBound) << i;
      ASSERT_GE(parser_.dpb().At(k)->poc, 0) << i;
    }
  }
  // Real gaps count up for a long while; past the bound the stream is damaged.
  EXPECT_GT(decodable, 1000);
  EXPECT_GT(first_refused, 0);
  // An IDR picture starts the model afresh.
  EXPECT_TRUE(Judge(Idr(), 30000));
  EXPECT_TRUE(Judge(Picture(kSliceP, 1, 2), 30001));
}

MmcoH264 Mmco(uint32_t op, uint32_t value = 0, uint32_t long_term_frame_idx = 0) {
  MmcoH264 m;
  m.memory_management_control_operation = op;
  m.difference_of_pic_nums_minus1 = value;
  m.long_term_pic_num = value;
  m.max_long_term_frame_idx_plus1 = value;
  m.long_term_frame_idx = long_term_frame_idx;
  return m;
}

TEST_F(ReferenceModelTest, MemoryManagementCommands) {
  // Each case starts from the pictures frame_num 0, 1, 2 (frame ids 10, 11,
  // 12) in a model of three; picture 3 (frame id 13) carries the commands.
  // The model is listed in its order, "L" marking a long-term picture.
  struct Case {
    const char* what;
    std::vector<MmcoH264> commands;
    const char* model;
  } cases[] = {
      {"sliding window", {}, "1 2 3"},
      {"1 forgets picture 3 - 2", {Mmco(1, 1)}, "0 2 3"},
      {"1 naming no picture", {Mmco(1, 9)}, "1 2 3"},
      {"3 makes picture 0 long-term", {Mmco(3, 2, 0)}, "0L 2 3"},
      {"2 forgets it again", {Mmco(3, 2, 0), Mmco(2, 0)}, "1 2 3"},
      {"4 forgets long-term idx above 1", {Mmco(3, 2, 2), Mmco(4, 2)}, "1 2 3"},
      {"4 keeps idx 2 under 3", {Mmco(3, 2, 2), Mmco(4, 3)}, "0L 2 3"},
      {"3 twice on one idx", {Mmco(3, 2, 0), Mmco(3, 1, 0)}, "1L 2 3"},
      {"long-term idx order", {Mmco(3, 2, 0), Mmco(3, 1, 1)}, "1L 0L 3"},
      {"6 makes the current picture long-term", {Mmco(6, 0, 1)}, "3L 1 2"},
  };
  Start(WithRefs(3));
  for (const Case& c : cases) {
    ASSERT_TRUE(Judge(Idr(), 10)) << c.what;
    ASSERT_TRUE(Judge(Picture(kSliceP, 1, 2), 11)) << c.what;
    ASSERT_TRUE(Judge(Picture(kSliceP, 2, 4), 12)) << c.what;
    SliceParams marked = Picture(kSliceP, 3, 6);
    marked.mmco = c.commands;
    ASSERT_TRUE(Judge(marked, 13)) << c.what;
    std::string model;
    for (int i = 0; i < parser_.dpb().Size(); ++i) {
      const PicturePtr& p = parser_.dpb().At(i);
      model += (i ? " " : "") + std::to_string(p->frame_num) + (p->long_term ? "L" : "");
    }
    EXPECT_EQ(c.model, model) << c.what;
  }
  // A long-term picture is named by its idx: picture 4 puts picture 3 (long-
  // term idx 1) first, as the sender's reference id says.
  SliceParams by_idx = Picture(kSliceP, 4, 8);
  by_idx.reorder_l0 = {{2, 1}};
  EXPECT_TRUE(Judge(by_idx, 14, MakeSei(kSeiReferenceIds, LittleEndian(13))));
  by_idx.reorder_l0 = {{2, 5}};
  EXPECT_FALSE(Judge(by_idx, 14));
}

TEST_F(ReferenceModelTest, BiPredictiveListsFollowTheOrderCount) {
  Start(WithRefs(2));
  ASSERT_TRUE(Judge(Idr(), 10));
  ASSERT_TRUE(Judge(Picture(kSliceP, 1, 8), 11));
  // A B picture shown between them: list 0 looks back, list 1 forward.
  SliceParams b = Picture(kSliceB, 2, 4);
  b.nal_ref_idc = 0;
  EXPECT_TRUE(Judge(b, 12));
  ASSERT_FALSE(parser_.ref_list(1).empty());
  EXPECT_EQ(10u, parser_.ref_list(0)[0]->frame_id);
  EXPECT_EQ(11u, parser_.ref_list(1)[0]->frame_id);
  // Both ids in the SEI are checked, each against its list.
  EXPECT_TRUE(
      Judge(b, 12, MakeSei(kSeiReferenceIds, Concat({LittleEndian(10), LittleEndian(11)}))));
  EXPECT_FALSE(
      Judge(b, 12, MakeSei(kSeiReferenceIds, Concat({LittleEndian(10), LittleEndian(10)}))));
}

}  // namespace
