#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "modules/video_coding/h264/parser_h264.h"
#include "tests/support/video_source.h"
#include "video_codecs/h264dec/h264_decoder.h"
#include "video_codecs/h264enc/h264_encoder.h"
#include "video_codecs/tests/h264_reference_codecs.h"

namespace {

using kolvane::test::I420Picture;
using kolvane::test::RawPicture;

constexpr int kWidth = 640, kHeight = 360, kFps = 15, kFrames = 150;

// 15 frames/s with the floor there too: the rate never adapts.
ConfigEncoder Settings(int w, int h, int mode = 0) {
  ConfigEncoder c = kolvane::test::EncoderConfig(w, h, kFps, mode);
  c.f_fps_floor = kFps;
  return c;
}

using kolvane::test::Describe;

// Every access unit through the decoder table, as a receiver runs it: each
// must give a picture, intact.
std::vector<RawPicture> DecodeUnits(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<RawPicture> out;
  AvcDecHandle* dec = initAvcDecoder();
  EXPECT_NE(dec, nullptr);
  if (dec == nullptr) return out;
  for (size_t i = 0; i < units.size(); ++i) {
    Image im;
    if (decodeOneAvcFrame(dec, units[i].data(), static_cast<int>(units[i].size()), &im) != 1) {
      ADD_FAILURE() << "unit " << i << " gave no picture";
      break;
    }
    EXPECT_EQ(im.b_intact, 1) << i;
    const uint8_t* planes[3] = {im.plane[0], im.plane[1], im.plane[2]};
    out.push_back(kolvane::test::Pack(planes, im.i_stride, im.i_image_width, im.i_image_height));
  }
  releaseAvcDecoder(dec);
  return out;
}

std::vector<I420Picture>& Scene() {
  static std::vector<I420Picture> pictures = [] {
    kolvane::test::VideoSource source(kWidth, kHeight, 21);
    std::vector<I420Picture> p;
    for (int i = 0; i < kFrames; ++i) p.push_back(source.Frame(i));
    return p;
  }();
  return pictures;
}

struct Coded {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> units;
  x264_param_t param;
};

// Our table encoder, 10 s at |kbps|, key frames every 2 s.
Coded EncodeWithTable(std::vector<I420Picture>& pictures, int kbps) {
  Coded c;
  ConfigEncoder cfg = Settings(pictures[0].width, pictures[0].height);
  AvcEncHandle* h = initAvcEncoder(&cfg);
  EXPECT_NE(h, nullptr);
  setAvcEncKeyFrameInterval(h, 2);
  setAvcEncSpsId(h, 0);
  setAvcEncComplexity(h, 1027);
  std::vector<uint8_t> out(pictures[0].width * pictures[0].height * 3);
  for (size_t i = 0; i < pictures.size(); ++i) {
    Image im = Describe(pictures[i]);
    setAvcEncRcParameters(h, kbps, kFps);
    setAvcEncUniqueFrameIdx(h, static_cast<int>(i));
    int n =
        encodeOneAvcFrame(h, &im, out.data(), static_cast<int>(out.size()), 1000 + i * 1000 / kFps);
    EXPECT_GT(n, 0) << i;
    if (n <= 0) continue;
    c.units.emplace_back(out.begin(), out.begin() + n);
    c.stream.insert(c.stream.end(), out.begin(), out.begin() + n);
    if (i == 0) avc_enc_libx264_param(h, &c.param);
  }
  releaseAvcEncoder(h);
  return c;
}

// Bare libx264 with the parameters the table gave it, key frames by
// libx264's own interval.
std::vector<uint8_t> EncodeWithBareX264(std::vector<I420Picture>& pictures, x264_param_t param) {
  param.i_keyint_max = 2 * kFps;
  x264_t* e = x264_encoder_open(&param);
  EXPECT_NE(e, nullptr);
  std::vector<uint8_t> stream;
  if (e == nullptr) return stream;
  x264_picture_t in, out;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  for (size_t i = 0; i < pictures.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      in.img.plane[k] = pictures[i].data(k);
      in.img.i_stride[k] = pictures[i].stride[k];
    }
    in.i_pts = static_cast<int64_t>(i);
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_encode(e, &nals, &count, &in, &out) > 0)
      for (int k = 0; k < count; ++k)
        stream.insert(stream.end(), nals[k].p_payload, nals[k].p_payload + nals[k].i_payload);
  }
  x264_encoder_close(e);
  return stream;
}

std::vector<RawPicture> Packed(std::vector<I420Picture>& pictures) {
  std::vector<RawPicture> out;
  for (auto& p : pictures) out.push_back(kolvane::test::Pack(p));
  return out;
}

double Kbps(size_t bytes, int frames) {
  return bytes * 8.0 / (frames / double(kFps)) / 1000.0;
}

TEST(H264Quality, AtLeastBareLibx264AndOpenH264AtTheSameRate) {
  std::vector<I420Picture>& scene = Scene();
  std::vector<RawPicture> source = Packed(scene);
  for (int kbps : {300, 600, 1200}) {
    Coded ours = EncodeWithTable(scene, kbps);
    std::vector<uint8_t> bare = EncodeWithBareX264(scene, ours.param);
    std::vector<uint8_t> other = kolvane::test::OpenH264Encode(scene, kFps, kbps, 2 * kFps);
    ASSERT_FALSE(other.empty()) << "OpenH264 through gst-launch-1.0 (./run setup installs it)";
    std::vector<RawPicture> ours_decoded = DecodeUnits(ours.units);
    std::vector<RawPicture> bare_decoded = kolvane::test::LibavcodecDecodeStream(bare);
    std::vector<RawPicture> other_decoded = kolvane::test::LibavcodecDecodeStream(other);
    ASSERT_EQ(ours_decoded.size(), source.size());
    ASSERT_EQ(bare_decoded.size(), source.size());
    ASSERT_EQ(other_decoded.size(), source.size());
    // The same stream decoded whole by plain libavcodec gives the same pixels.
    EXPECT_TRUE(kolvane::test::LibavcodecDecodeStream(ours.stream) == ours_decoded);
    double p_ours = kolvane::test::MeanLumaPsnr(ours_decoded, source);
    double p_bare = kolvane::test::MeanLumaPsnr(bare_decoded, source);
    double p_other = kolvane::test::MeanLumaPsnr(other_decoded, source);
    std::printf(
        "%4d kbit/s: ours %.2f dB at %.0f kbit/s, bare libx264 %.2f dB at %.0f kbit/s "
        "(goal: ours >= bare - 0.3), OpenH264 %.2f dB at %.0f kbit/s (goal: ours >= it)\n",
        kbps, p_ours, Kbps(ours.stream.size(), kFrames), p_bare, Kbps(bare.size(), kFrames),
        p_other, Kbps(other.size(), kFrames));
    EXPECT_GE(p_ours, p_bare - 0.3) << kbps;
    EXPECT_GE(p_ours, p_other) << kbps;
  }
}

// Splits an Annex B stream into access units: a picture's slices with the
// units ahead of them (a slice whose first macroblock is 0 starts a picture).
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> current;
  bool has_slice = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t begin = starts[k] - 3, end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    if (begin > 0 && s[begin - 1] == 0) --begin;  // a four-byte start code
    while (k + 1 < starts.size() && end > begin && s[end - 1] == 0) --end;
    int type = s[starts[k]] & 0x1f;
    bool slice = type == 1 || type == 5;
    bool first_mb_zero = slice && starts[k] + 1 < s.size() && (s[starts[k] + 1] & 0x80) != 0;
    if (has_slice && (!slice || first_mb_zero)) {
      units.push_back(current);
      current.clear();
      has_slice = false;
    }
    current.insert(current.end(), s.begin() + begin, s.begin() + end);
    has_slice |= slice;
  }
  if (!current.empty()) units.push_back(current);
  return units;
}

TEST(H264Quality, FfmpegTestPatternAtLeastBareLibx264AndOpenH264) {
  std::vector<I420Picture> pattern = kolvane::test::Testsrc2Frames(kWidth, kHeight, kFps, kFrames);
  ASSERT_EQ(pattern.size(), static_cast<size_t>(kFrames)) << "ffmpeg (./run setup installs it)";
  EXPECT_FALSE(kolvane::test::Pack(pattern[0]) == kolvane::test::Pack(pattern[1]));
  std::vector<RawPicture> source = Packed(pattern);
  const int kbps = 600;
  Coded ours = EncodeWithTable(pattern, kbps);
  std::vector<uint8_t> bare = EncodeWithBareX264(pattern, ours.param);
  std::vector<uint8_t> other = kolvane::test::OpenH264Encode(pattern, kFps, kbps, 2 * kFps);
  ASSERT_FALSE(other.empty());
  double p_ours =
      kolvane::test::MeanLumaPsnr(kolvane::test::LibavcodecDecodeStream(ours.stream), source);
  double p_bare = kolvane::test::MeanLumaPsnr(kolvane::test::LibavcodecDecodeStream(bare), source);
  double p_other =
      kolvane::test::MeanLumaPsnr(kolvane::test::LibavcodecDecodeStream(other), source);
  std::printf(
      "testsrc2 at %d kbit/s: ours %.2f dB at %.0f kbit/s, bare libx264 %.2f dB at %.0f "
      "kbit/s (goal: ours >= bare - 0.3), OpenH264 %.2f dB at %.0f kbit/s (goal: ours "
      ">= it)\n",
      kbps, p_ours, Kbps(ours.stream.size(), kFrames), p_bare, Kbps(bare.size(), kFrames), p_other,
      Kbps(other.size(), kFrames));
  EXPECT_GE(p_ours, p_bare - 0.3);
  EXPECT_GE(p_ours, p_other);
}

// OpenH264's decoder and libavcodec agree on every picture of a stream.
void ExpectOpenH264MatchesLibavcodec(const std::vector<uint8_t>& stream, size_t pictures,
                                     const char* what) {
  std::vector<RawPicture> reference = kolvane::test::LibavcodecDecodeStream(stream);
  ASSERT_EQ(reference.size(), pictures) << what;
  std::vector<std::pair<int, int>> sizes;
  for (const auto& r : reference) sizes.emplace_back(r.width, r.height);
  std::vector<RawPicture> other = kolvane::test::OpenH264Decode(stream, sizes);
  ASSERT_EQ(other.size(), reference.size()) << what;
  for (size_t i = 0; i < other.size(); ++i)
    EXPECT_TRUE(other[i] == reference[i]) << what << " " << i;
}

TEST(H264Interoperation, MidStreamChangesDecodeInLibavcodecAndOpenH264) {
  kolvane::test::VideoSource source(kWidth, kHeight, 5);
  kolvane::test::VideoSource small_source(452, 254, 5);
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> out(kWidth * kHeight * 3);
  // Feedback mode with every frame acknowledged at once; a key-frame
  // request, a complexity change and a header imitation mid-stream.
  ConfigEncoder cfg = Settings(kWidth, kHeight, 1);
  AvcEncHandle* h = initAvcEncoder(&cfg);
  ASSERT_NE(h, nullptr);
  setAvcEncSpsId(h, 0);
  setAvcEncComplexity(h, 1027);
  int index = 0;
  auto encode = [&](AvcEncHandle* enc, I420Picture p, int key_request) {
    FeedbackPicInfo acks = {};
    if (index > 0) {
      acks.i_count = 1;
      acks.frame_idx[0] = static_cast<uint32_t>(index - 1);
    }
    setAvcEncFeedbackInfo(enc, &acks, 6, key_request, 0);
    Image im = Describe(p);
    setAvcEncRcParameters(enc, 600, kFps);
    setAvcEncUniqueFrameIdx(enc, index);
    int n = encodeOneAvcFrame(enc, &im, out.data(), static_cast<int>(out.size()),
                              1000 + index * 1000 / kFps);
    ASSERT_GT(n, 0) << index;
    units.emplace_back(out.begin(), out.begin() + n);
    stream.insert(stream.end(), out.begin(), out.begin() + n);
    ++index;
  };
  std::vector<int> types;
  for (int i = 0; i < 30; ++i) {
    if (i == 12) setAvcEncComplexity(h, 1024);  // CAVLC from the next key frame
    if (i == 14) {
      ParserH264 parser;
      ASSERT_TRUE(
          parser.DeriveH264Parameter(units[0].data(), static_cast<unsigned>(units[0].size())));
      HeaderInfo header;
      for (int k = 0; k < 61; ++k) header.field[k] = static_cast<int32_t>(parser.encoder_header[k]);
      header.field[7] = 3;  // another SPS id
      ASSERT_EQ(setAvcEncHeaderInfo(h, &header), 0);
    }
    encode(h, source.Frame(i), i == 8 || i == 20);
    types.push_back(getAvcEncFrameType(h));
  }
  releaseAvcEncoder(h);
  EXPECT_EQ(types[0], 1);
  EXPECT_EQ(types[8], 2);  // a requested key frame is an I frame with headers ahead
  EXPECT_NE(types[20], 3);
  for (int i = 1; i < 30; ++i) {
    if (i != 8 && i != 20) {
      EXPECT_EQ(types[i], 3) << i;
    }
  }
  // A resize: the next ladder level, opened afresh with its own SPS id.
  // GStreamer's OpenH264 decoder drops the last picture ahead of a size
  // change (plain libavcodec shows it), so each size is checked in it on
  // its own, and the whole stream in libavcodec.
  const std::vector<uint8_t> first_size = stream;
  const size_t first_units = units.size();
  ConfigEncoder small = Settings(452, 254, 1);
  AvcEncHandle* h2 = initAvcEncoder(&small);
  ASSERT_NE(h2, nullptr);
  setAvcEncSpsId(h2, 1);
  setAvcEncComplexity(h2, 1027);
  for (int i = 0; i < 10; ++i) encode(h2, small_source.Frame(i), 0);
  releaseAvcEncoder(h2);
  // No unit carries libx264's version SEI.
  for (size_t i = 0; i < units.size(); ++i) {
    const auto& u = units[i];
    for (size_t k = 0; k + 20 < u.size(); ++k) {
      ASSERT_NE(std::string(u.begin() + k, u.begin() + k + 4), "x264") << i;
    }
  }
  // Every unit decodes intact in the decoder table, then as a whole in both.
  EXPECT_EQ(DecodeUnits(units).size(), units.size());
  ASSERT_EQ(kolvane::test::LibavcodecDecodeStream(stream).size(), units.size());
  ExpectOpenH264MatchesLibavcodec(first_size, first_units, "mid-stream changes");
  ExpectOpenH264MatchesLibavcodec(
      std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(first_size.size()),
                           stream.end()),
      units.size() - first_units, "after the resize");
}

TEST(H264Interoperation, OpenH264DecodesOurAndItsOwnStreamsAsLibavcodecDoes) {
  std::vector<I420Picture>& scene = Scene();
  std::vector<I420Picture> part(scene.begin(), scene.begin() + 45);
  Coded ours = EncodeWithTable(part, 600);
  ExpectOpenH264MatchesLibavcodec(ours.stream, part.size(), "ours");
  std::vector<uint8_t> other = kolvane::test::OpenH264Encode(part, kFps, 600, 30);
  ASSERT_FALSE(other.empty());
  ExpectOpenH264MatchesLibavcodec(other, part.size(), "OpenH264's");
  // And the decoder table takes OpenH264's stream access unit by access
  // unit: every picture intact and equal to plain libavcodec's.
  std::vector<RawPicture> reference = kolvane::test::LibavcodecDecodeStream(other);
  ASSERT_EQ(reference.size(), part.size());
  std::vector<std::vector<uint8_t>> units = AccessUnits(other);
  ASSERT_EQ(units.size(), part.size());
  EXPECT_TRUE(DecodeUnits(units) == reference);
}

// Streams the ffmpeg command line makes from its testsrc2 pattern with
// libx264 (ffmpeg's defaults plus B-frames and references, or several
// slices a picture): the decoder table shows libavcodec's pixels, every
// picture intact, in display order.
TEST(H264Interoperation, FfmpegStreamsThroughTheDecoderTable) {
  struct Case {
    const char* what;
    const char* options;
  } cases[] = {
      {"B-frames, four references", "-preset medium -bf 3 -refs 4"},
      {"four slices, CAVLC", "-profile:v baseline -x264-params slices=4"},
      {"three slices, CABAC, two references", "-bf 0 -refs 2 -x264-params slices=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kolvane::test::TempDir dir("kolvane-ffmpeg-");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("testsrc2.h264");
    const std::string command =
        std::string(
            "timeout 120 ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x180:rate=15 "
            "-frames:v 45 -c:v libx264 ") +
        c.options + " -pix_fmt yuv420p -f h264 " + path;
    ASSERT_EQ(std::system(command.c_str()), 0) << "ffmpeg (./run setup installs it)";
    std::vector<uint8_t> stream = kolvane::test::ReadAll(path);
    std::vector<RawPicture> reference = kolvane::test::LibavcodecDecodeStream(stream);
    ASSERT_EQ(reference.size(), 45u);
    std::vector<std::vector<uint8_t>> units = AccessUnits(stream);
    ASSERT_EQ(units.size(), 45u);
    AvcDecHandle* dec = initAvcDecoder();
    ASSERT_NE(dec, nullptr);
    std::vector<RawPicture> shown;
    for (size_t i = 0; i < units.size(); ++i) {
      Image im;
      int result = decodeOneAvcFrame(dec, units[i].data(), static_cast<int>(units[i].size()), &im);
      ASSERT_GE(result, 0) << i;
      if (result == 0) continue;  // held for reordering
      EXPECT_EQ(im.b_intact, 1) << i;
      const uint8_t* planes[3] = {im.plane[0], im.plane[1], im.plane[2]};
      shown.push_back(
          kolvane::test::Pack(planes, im.i_stride, im.i_image_width, im.i_image_height));
    }
    releaseAvcDecoder(dec);
    // The pictures still held at the end never come out of a unit-by-unit
    // decoder; the rest are the stream's first ones.
    ASSERT_GE(shown.size(), 40u);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(shown[i] == reference[i]) << i;
  }
}

}  // namespace
