// The parser against real encoder output: sizes, profiles, slice types and
// decodability of libx264 streams, loss, the SEI writer checked by a real
// decoder, and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "modules/video_coding/h264/parser_h264.h"
#include "modules/video_coding/tests/h264_stream_builder.h"
#include "modules/video_coding/tests/real_streams.h"

namespace {

using h264_test::Bytes;
using h264_test::DecodedFrame;
using h264_test::EncoderSettings;
// Holds one access unit per entry, in the order the encoder returned them, except in
// RecombinedUnitsNeverCrash, which also keeps single NAL units in it.
typedef std::vector<Bytes> Units;

int Parse(ParserH264& parser, const Bytes& au) {
  return parser.ParseHead(au.data(), static_cast<int>(au.size()));
}

// The tests pass the unit's index in the sent stream as frame_id, so a dropped unit leaves a gap
// in the ids the parser sees.
bool Judge(ParserH264& parser, const Bytes& au, uint32_t frame_id) {
  return parser.IsDecodable(au.data(), static_cast<int>(au.size()), frame_id);
}

// What the sending side does with each encoded frame.
Units AddSei(const Units& units, int target_width, const std::string& key_frame_text = "") {
  // One parser serves the whole stream, because the ids written for P and B pictures name earlier
  // frames it has already handled.
  ParserH264 sender;
  // Passing the stream's own width leaves the picture size alone. A smaller one shows up in the
  // SPS crop, as CropRewriteChangesTheDecodedWidth checks.
  sender.target_width = target_width;
  Units out;
  for (size_t i = 0; i < units.size(); ++i) {
    const Bytes& au = units[i];
    // Must come before GetSliceType, which reports on the unit parsed last.
    sender.ParseHead(au.data(), static_cast<int>(au.size()));
    if (sender.GetSliceType() == kSliceI && !key_frame_text.empty()) {
      sender.SetMmString(key_frame_text.data(), static_cast<unsigned>(key_frame_text.size()));
    }
    // AddSeiInfo is not told how large the output is, so the room for the added SEI and the text
    // has to be set aside here. The buffer is cut to the returned length afterwards.
    Bytes written(au.size() + ParserH264::kSeiInfoGrowth + key_frame_text.size() + 1024);
    unsigned length = sender.AddSeiInfo(written.data(), au.data(), static_cast<unsigned>(au.size()),
                                        static_cast<unsigned>(i));
    written.resize(length);
    out.push_back(written);
  }
  return out;
}

// Pairs encoder settings with the profile_idc expected in the SPS: 66 for baseline, 77 for main,
// 100 for high.
struct StreamCase {
  EncoderSettings settings;
  uint32_t profile_idc;
};

class RealStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RealStreamTest, ParsedAndJudgedDecodable) {
  const StreamCase& c = GetParam();
  const EncoderSettings& s = c.settings;
  Units units = h264_test::EncodeWithX264(s);
  ASSERT_EQ(static_cast<size_t>(s.frames), units.size());

  ParserH264 receiver;
  std::set<int> slice_types;
  int unsupported = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    int result = Parse(receiver, units[i]);
    ASSERT_TRUE(result == kH264Ok || result == kH264Unsupported) << i << ": " << result;
    if (result == kH264Unsupported) {
      ++unsupported;
    } else {
      // Only units parsed with kH264Ok add their slice type, so the B slice check below rests on
      // headers that were read in full.
      slice_types.insert(receiver.GetSliceType());
    }
    // The stream has to open with an intra picture that carries the SPS, stored under id 0. The
    // later size and profile checks read that entry.
    if (i == 0) {
      ASSERT_EQ(kSliceI, receiver.GetSliceType());
      const SpsH264* sps = receiver.GetStoredSps(0);
      ASSERT_NE(nullptr, sps);
      EXPECT_EQ(c.profile_idc, sps->profile_idc);
      EXPECT_EQ(s.width, sps->width);
      EXPECT_EQ(s.height, sps->height);
      // 1080 is no multiple of 16, so the picture is coded as 67 + 1 = 68 macroblock rows, or 1088
      // lines. In 4:2:0 frame coding a crop unit is 2 lines, so an offset of 4 removes the 8
      // surplus lines.
      if (s.height == 1080) {
        EXPECT_EQ(67u, sps->pic_height_in_map_units_minus1);
        EXPECT_EQ(4u, sps->frame_crop_bottom_offset);
      }
    }
  }
  // Holds in both directions: B slices must turn up when they were asked for and must be absent
  // otherwise.
  EXPECT_EQ(s.bframes > 0, slice_types.count(kSliceB) == 1);
  // Several active references are left to the decoder.
  EXPECT_EQ(s.references > 1, unsupported > 0);

  // Nothing lost: every picture is decodable, as sent and with the SEI added.
  ParserH264 plain;
  // Uses a new parser, since receiver has already taken in the whole stream and its state would no
  // longer match picture 0.
  for (size_t i = 0; i < units.size(); ++i) EXPECT_TRUE(Judge(plain, units[i], i)) << i;
  Units with_sei = AddSei(units, s.width);
  ParserH264 checked;
  for (size_t i = 0; i < with_sei.size(); ++i) EXPECT_TRUE(Judge(checked, with_sei[i], i)) << i;
  EXPECT_TRUE(checked.key_frame_seen);
}

// The rows include one and four references, with and without B pictures, so both equivalence
// checks in the test meet a true and a false side.
INSTANTIATE_TEST_SUITE_P(
    X264, RealStreamTest,
    ::testing::Values(StreamCase{{"baseline", 1280, 720, 1, 0, 30, 12}, 66},
                      StreamCase{{"baseline", 1920, 1080, 4, 0, 30, 10}, 66},
                      StreamCase{{"main", 1280, 720, 1, 2, 30, 12}, 77},
                      StreamCase{{"main", 1920, 1080, 4, 2, 30, 10}, 77},
                      StreamCase{{"high", 1280, 720, 4, 0, 30, 12}, 100},
                      StreamCase{{"high", 1920, 1080, 1, 2, 30, 10}, 100},
                      StreamCase{{"high", 1280, 720, 1, 0, 30, 12}, 100}));

// Field-coded streams crop in line pairs of both fields: the SPS size the
// parser reads is the size libavcodec decodes, with and without delimiters.
TEST(RealStreamSizeTest, FieldAndFrameCodedSizesMatchTheDecoder) {
  // Field coding rounds the height up to 32 lines and crops in steps of 4; frame coding uses 16
  // and 2. For 236 that gives 256 coded lines less 5 x 4 with fields, and 240 less 2 x 2 with
  // frames. 480 needs no crop either way, and all the heights are multiples of 4 so that both
  // modes can express them.
  const int heights[] = {236, 240, 228, 480, 36};
  for (const int height : heights) {
    for (const bool interlaced : {true, false}) {
      for (const bool aud : {false, true}) {
        SCOPED_TRACE(std::to_string(height) + (interlaced ? " fields" : " frames") +
                     (aud ? " with AUD" : ""));
        EncoderSettings s;
        s.width = height == 480 ? 640 : 320;
        s.height = height;
        s.frames = 2;
        s.interlaced = interlaced;
        s.aud = aud;
        Units units = h264_test::EncodeWithX264(s);
        ASSERT_EQ(2u, units.size());
        std::vector<DecodedFrame> decoded;
        ASSERT_TRUE(h264_test::DecodeWithAvcodec(units, &decoded));
        ASSERT_FALSE(decoded.empty());
        ParserH264 receiver;
        const int result = Parse(receiver, units[0]);
        // Either result will do, because only the stored SPS is compared with the decoder.
        ASSERT_TRUE(result == kH264Ok || result == kH264Unsupported) << result;
        const SpsH264* sps = receiver.GetStoredSps(0);
        ASSERT_NE(nullptr, sps);
        EXPECT_EQ(interlaced ? 0u : 1u, sps->frame_mbs_only_flag);
        EXPECT_EQ(decoded[0].width, sps->width);
        EXPECT_EQ(decoded[0].height, sps->height);
      }
    }
  }
}

// With an intra picture every 8 frames, pictures 0 and 8 stand alone. Losing picture 3 therefore
// spoils 4 to 7, which predict from it directly or through each other, and 8 recovers.
TEST(RealStreamLossTest, DroppedUnitBreaksPredictionUntilTheNextIntraPicture) {
  EncoderSettings s;
  s.keyint = 8;
  s.frames = 16;
  Units units = h264_test::EncodeWithX264(s);
  ASSERT_EQ(16u, units.size());
  for (const char* path : {"as encoded", "with SEI"}) {
    Units stream = std::string(path) == "as encoded" ? units : AddSei(units, s.width);
    ParserH264 receiver;
    for (size_t i = 0; i < stream.size(); ++i) {
      // The index still advances, so picture 4 is judged with id 4 right after id 2.
      if (i == 3) continue;  // lost
      bool expected = i < 3 || i >= 8;
      EXPECT_EQ(expected, Judge(receiver, stream[i], i)) << path << " picture " << i;
      // Maps slice_qp to its sign: it must be negative exactly for the pictures that cannot be
      // decoded.
      EXPECT_EQ(expected ? 0 : -1, receiver.slice_qp < 0 ? -1 : 0) << path << " picture " << i;
    }
  }
}

TEST(RealStreamSeiTest, WrittenStreamDecodesToTheSamePictures) {
  EncoderSettings s;
  s.profile = "main";
  s.bframes = 2;
  s.frames = 14;
  s.keyint = 7;
  Units units = h264_test::EncodeWithX264(s);
  const std::string text = "application text \x01\x00\x00\x01 sent on key frames";
  Units written = AddSei(units, s.width, text);

  std::vector<DecodedFrame> original, rewritten;
  ASSERT_TRUE(h264_test::DecodeWithAvcodec(units, &original));
  ASSERT_TRUE(h264_test::DecodeWithAvcodec(written, &rewritten));
  ASSERT_EQ(units.size(), original.size());
  ASSERT_EQ(original.size(), rewritten.size());
  // The added SEI may change the bytes of the stream but not one decoded picture, so the hashes
  // must agree pairwise.
  for (size_t i = 0; i < original.size(); ++i) EXPECT_EQ(original[i].hash, rewritten[i].hash) << i;

  // The receiver finds the system's messages: the text once per key frame,
  // and on every P and B picture the frame ids its first references came from.
  ParserH264 receiver;
  int key_frames = 0;
  for (size_t i = 0; i < written.size(); ++i) {
    // Judging comes first, as the slice type, the SEI fields and the text read below all belong to
    // the unit just handled.
    ASSERT_TRUE(Judge(receiver, written[i], i)) << i;
    int type = receiver.GetSliceType();
    const SeiH264& sei = receiver.sei();
    if (type == kSliceI) {
      ++key_frames;
      char out[128];
      int n = receiver.GetMmString(out, sizeof(out));
      ASSERT_EQ(static_cast<int>(text.size()), n);
      EXPECT_EQ(0, memcmp(out, text.data(), n));
      // Reading the text consumes it: a second call returns 0 until another key frame brings it
      // again.
      EXPECT_EQ(0, receiver.GetMmString(out, sizeof(out)));
    } else {
      ASSERT_TRUE(sei.has_ref_id[0]) << i;
      // Only B pictures have a second reference list, so the second id must be missing on P
      // pictures.
      EXPECT_EQ(type == kSliceB, sei.has_ref_id[1]) << i;
      // The id written by the sender must match the one in the receiver's own reference list. Both
      // sides number frames by stream index, which makes the two comparable.
      EXPECT_EQ(receiver.ref_list(0)[0]->frame_id, sei.ref_id[0]);
    }
  }
  // 14 frames with a key frame every 7 give key frames at 0 and 7.
  EXPECT_EQ(2, key_frames);
}

TEST(RealStreamSeiTest, CropRewriteChangesTheDecodedWidth) {
  EncoderSettings s;
  s.width = 1280;
  s.height = 720;
  s.frames = 4;
  Units units = h264_test::EncodeWithX264(s);
  struct Case {
    int target;
    // 1280 is exactly 80 macroblocks and needs no crop. 1276 takes off 4 pixels, which is 2 crop
    // units in 4:2:0, and 1200 takes off 80, which is 40 units.
    int decoded;
  } cases[] = {{1276, 1276}, {1280, 1280}, {1200, 1200}};
  for (const Case& c : cases) {
    Units written = AddSei(units, c.target);
    std::vector<DecodedFrame> frames;
    ASSERT_TRUE(h264_test::DecodeWithAvcodec(written, &frames));
    ASSERT_EQ(units.size(), frames.size());
    for (const DecodedFrame& f : frames) {
      EXPECT_EQ(c.decoded, f.width);
      EXPECT_EQ(720, f.height);
    }
    ParserH264 receiver;
    ASSERT_EQ(kH264Ok, Parse(receiver, written[0]));
    EXPECT_EQ(c.target, receiver.GetStoredSps(0)->width);
  }
}

TEST(RealStreamSeiTest, DerivedEncoderHeader) {
  EncoderSettings s;
  s.width = 1920;
  s.height = 1080;
  s.frames = 2;
  Units units = h264_test::EncodeWithX264(s);
  ParserH264 parser;
  ASSERT_TRUE(parser.DeriveH264Parameter(units[0].data(), static_cast<unsigned>(units[0].size())));
  EXPECT_EQ(1u, parser.encoder_header[0]);
  EXPECT_EQ(100u, parser.encoder_header[1]);
  EXPECT_EQ(1920u, parser.encoder_header[16]);
  // The derived height is the cropped 1080, not the 1088 lines that are coded.
  EXPECT_EQ(1080u, parser.encoder_header[17]);
  // A P picture is no source for a header.
  EXPECT_FALSE(parser.DeriveH264Parameter(units[1].data(), static_cast<unsigned>(units[1].size())));
}

// A fixed seed gives the same sequence on every run, so a failing iteration can be repeated. The
// seed must not be 0, since the shifts and XORs would then yield 0 forever. Seed 1 gives 270369
// first.
class Xorshift {
 public:
  explicit Xorshift(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

// Runs one input through the parser's entry points with state left over from earlier inputs. A
// failed ASSERT here only leaves this function, so a caller that wants to stop has to ask
// HasFatalFailure.
void Exercise(ParserH264& parser, const Bytes& au, uint32_t frame_id) {
  const int length = static_cast<int>(au.size());
  int result = parser.ParseHead(au.data(), length);
  ASSERT_TRUE(result == kH264Ok || result == kH264Error || result == kH264Unsupported ||
              result == kH264Damaged)
      << result;
  Bytes out(au.size() * 2 + 4096);
  unsigned written =
      parser.AddSeiInfo(out.data(), au.data(), static_cast<unsigned>(au.size()), frame_id);
  ASSERT_LE(written, out.size());
  // The verdict is ignored, because a changed unit may still be decodable. What counts is that the
  // call returns.
  parser.IsDecodable(au.data(), length, frame_id);
  parser.DeriveH264Parameter(au.data(), static_cast<unsigned>(au.size()));
  char text[64];
  parser.GetMmString(text, sizeof(text));
}

TEST(DamagedStreamTest, TruncatedUnitsAreReportedAndNeverOverread) {
  EncoderSettings s;
  s.frames = 3;
  s.bframes = 0;
  Units units = h264_test::EncodeWithX264(s);
  ParserH264 parser;
  for (size_t u = 0; u < units.size(); ++u) {
    const Bytes& au = units[u];
    // Cuts at each length up to 160, then every 61 bytes (160, 221, 282), which keeps the number
    // of runs small for large units.
    for (size_t cut = 1; cut < au.size(); cut += cut < 160 ? 1 : 61) {
      // An exact-size copy, so that the sanitizers see any read past the cut.
      Bytes part(au.begin(), au.begin() + cut);
      Exercise(parser, part, static_cast<uint32_t>(cut));
    }
  }
  // Cut inside the SPS: the parameter set is damaged, not replaced.
  ParserH264 fresh;
  Bytes sps_cut(units[0].begin(), units[0].begin() + 9);
  EXPECT_EQ(kH264Damaged, Parse(fresh, sps_cut));
  // An SPS that breaks off is not stored, so a parser that had none before still returns null.
  EXPECT_EQ(nullptr, fresh.GetStoredSps(0));
  // Cut inside the first slice header after complete parameter sets.
  ParserH264 headers;
  ASSERT_EQ(kH264Ok, Parse(headers, units[0]));
  // The offsets are filled by the parse above, so this has to be read before the next Parse. The
  // last NAL unit is a slice, and the cut keeps two bytes of it from this offset.
  size_t slice = headers.nal_header_offset.back();
  Bytes slice_cut(units[0].begin(), units[0].begin() + slice + 2);
  EXPECT_EQ(kH264Damaged, Parse(headers, slice_cut));
}

TEST(DamagedStreamTest, MutatedUnitsNeverCrash) {
  EncoderSettings s;
  s.profile = "main";
  s.frames = 4;
  s.bframes = 2;
  Units units = h264_test::EncodeWithX264(s);
  Xorshift random(12345);
  ParserH264 parser;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    const Bytes& base = units[iteration % units.size()];
    Bytes au = base;
    // Changes stay within the first 128 bytes, or the whole unit if it is shorter, so the index is
    // always in range.
    size_t span = std::min<size_t>(au.size(), 128);
    int changes = 1 + random.Next() % 4;
    for (int k = 0; k < changes; ++k) {
      au[random.Next() % span] = static_cast<uint8_t>(random.Next());
    }
    // About one unit in four is also shortened. The new size runs from 1 to the full size and is
    // never 0.
    if (random.Next() % 4 == 0) au.resize(1 + random.Next() % au.size());
    Exercise(parser, au, static_cast<uint32_t>(iteration));
    if (HasFatalFailure()) return;
    // In between resets the parser keeps what damaged units left behind, so later inputs also meet
    // odd state.
    if (iteration % 500 == 0) parser.ReinitParser();
  }
}

TEST(DamagedStreamTest, RecombinedUnitsNeverCrash) {
  // Access units made of the NAL units of a real stream in any order, some of
  // them cut short: parameter sets after slices, repeated or damaged sets,
  // slices without their sets.
  EncoderSettings s;
  s.profile = "main";
  s.frames = 6;
  s.bframes = 1;
  Units units = h264_test::EncodeWithX264(s);
  Units nal_units;
  ParserH264 splitter;
  for (const Bytes& au : units) {
    ASSERT_EQ(kH264Ok, Parse(splitter, au));
    // Neighbouring entries of nal_end bound one NAL unit, so three entries give two units.
    for (size_t i = 0; i + 1 < splitter.nal_end.size(); ++i) {
      nal_units.emplace_back(au.begin() + splitter.nal_end[i], au.begin() + splitter.nal_end[i + 1]);
    }
  }
  ASSERT_GT(nal_units.size(), units.size());
  Xorshift random(777);
  ParserH264 parser;
  for (int iteration = 0; iteration < 5000; ++iteration) {
    Bytes au;
    int count = 1 + random.Next() % 6;
    for (int k = 0; k < count; ++k) {
      const Bytes& unit = nal_units[random.Next() % nal_units.size()];
      // About a third of the picks draw a size from 5 to unit.size() + 4. The min below caps it: a
      // 10-byte unit drawn at 12 goes in whole.
      size_t size = random.Next() % 3 == 0 ? 5 + random.Next() % unit.size() : unit.size();
      au.insert(au.end(), unit.begin(), unit.begin() + std::min(size, unit.size()));
    }
    // A reset parser takes the next picture as a change of size.
    if (random.Next() % 8 == 0) parser.ReinitParser();
    Exercise(parser, au, static_cast<uint32_t>(iteration));
    if (HasFatalFailure()) return;
  }
}

TEST(DamagedStreamTest, CountsBeyondTheirTables) {
  typedef VlcH264 V;
  // Builds a unit holding a single NAL unit whose payload is written field by field by fill, which
  // lets a case carry values a real encoder would not produce.
  auto unit = [](uint32_t type, const std::function<void(BitstreamH264&)>& fill) {
    NaluH264 nalu(type);
    nalu.nal_ref_idc = 3;
    fill(*nalu.bitstream);
    // WriteOneNalu gets no buffer size, so space is reserved first: double the payload leaves room
    // for emulation prevention bytes, at most one per two bytes. position starts at 0 and ends as
    // the length.
    Bytes out(nalu.bitstream->data.size() * 2 + 16);
    unsigned position = 0;
    nalu.WriteOneNalu(out.data(), &position);
    out.resize(position);
    return out;
  };
  // Writes the PPS up to the slice group count: both ids 0, two flags off, then the count minus
  // one. Each case carries on from there.
  auto pps_start = [](BitstreamH264& bs, uint32_t groups_minus1) {
    V::WriteUeV(bs, 0);
    V::WriteUeV(bs, 0);
    V::WriteU1(bs, false);
    V::WriteU1(bs, false);
    V::WriteUeV(bs, groups_minus1);
  };
  struct Case {
    const char* what;
    Bytes au;
  } cases[] = {
      {"nine slice groups", unit(8, [&](BitstreamH264& bs) {
         // 8 means nine slice groups, while H.264 allows eight.
         pps_start(bs, 8);
         V::WriteUeV(bs, 0);
       })},
      {"map units beyond the payload", unit(8, [&](BitstreamH264& bs) {
         pps_start(bs, 1);
         // Map type 6 lists a group id for each map unit. The next value announces 1000001 of
         // them, at one bit each for two groups, yet the payload ends right there.
         V::WriteUeV(bs, 6);
         V::WriteUeV(bs, 1000000);
       })},
      {"initial quantiser of 1026", unit(8, [&](BitstreamH264& bs) {
         pps_start(bs, 0);
         V::WriteUeV(bs, 0);
         V::WriteUeV(bs, 0);
         V::WriteU1(bs, false);
         V::WriteUV(bs, 2, 0);
         // The field is stored minus 26, so 1000 stands for a quantiser of 1026, far above the
         // limit of 51 for 8-bit video.
         V::WriteSeV(bs, 1000);
         V::WriteSeV(bs, 0);
         V::WriteSeV(bs, 0);
         V::WriteUV(bs, 3, 0);
       })},
      {"pps id beyond the table", unit(8, [&](BitstreamH264& bs) { V::WriteUeV(bs, 256); })},
      {"pic order cycle of 300", unit(7, [&](BitstreamH264& bs) {
         V::WriteUV(bs, 8, 66);
         V::WriteUV(bs, 8, 0);
         V::WriteUV(bs, 8, 30);
         V::WriteUeV(bs, 0);   // sps id
         V::WriteUeV(bs, 0);   // log2_max_frame_num_minus4
         // Type 1 is needed here, because only then does an SPS carry the cycle length written
         // last.
         V::WriteUeV(bs, 1);   // pic_order_cnt_type
         V::WriteU1(bs, false);
         V::WriteSeV(bs, 0);
         V::WriteSeV(bs, 0);
         // H.264 limits the cycle to 255 entries, and none of the 300 announced offsets follow.
         V::WriteUeV(bs, 300);
       })},
      {"an SPS cut after the profile", unit(7, [&](BitstreamH264& bs) { V::WriteUV(bs, 8, 100); })},
  };
  for (const Case& c : cases) {
    // A new parser per case keeps parameter sets from one case out of the next.
    ParserH264 parser;
    EXPECT_EQ(kH264Damaged, Parse(parser, c.au)) << c.what;
    EXPECT_FALSE(parser.IsDecodable(c.au.data(), static_cast<int>(c.au.size()), 0)) << c.what;
  }
}

}  // namespace
