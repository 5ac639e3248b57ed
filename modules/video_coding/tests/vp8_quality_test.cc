// VP8 picture quality and rate against bare libvpx, the worst-quantiser
// table, and mutated input into the decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "modules/video_coding/codecs/vp8/vp8_decoder.h"
#include "modules/video_coding/codecs/vp8/vp8_encoder.h"
#include "tests/support/video_source.h"
#include "video_codecs/vp8/vp8_record.h"

namespace TavixRTC {
namespace {

using kolvane::test::I420Picture;
using kolvane::test::VideoSource;

// Collects the encoder's output. The bytes are copied out of the image, so they stay valid
// whatever the encoder does with its buffer afterwards. Both lists grow together: keys[i] belongs
// to frames[i].
struct Bytes : public EncodedImageCallback {
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*,
                  unsigned int, int) override {
    frames.emplace_back(image._buffer, image._buffer + image._length);
    keys.push_back(image._frameType == kKeyFrame);
    return 0;
  }
  int32_t EncodeSEI(char**, int*) override { return 0; }
  std::vector<std::vector<uint8_t>> frames;
  std::vector<bool> keys;
};

// The codec settings shared by the tests. Everything not set here is zero, and the maximum bitrate
// is twice the start rate, so 600 kbit/s allows 1200.
VideoCodec Settings(int w, int h, int kbps, int fps) {
  VideoCodec c;
  memset(&c, 0, sizeof(c));
  c.codecType = kVideoCodecVP8;
  c.width = static_cast<uint16_t>(w);
  c.height = static_cast<uint16_t>(h);
  c.startBitrate = static_cast<uint32_t>(kbps);
  c.maxBitrate = static_cast<uint32_t>(kbps * 2);
  c.maxFramerate = static_cast<uint8_t>(fps);
  c.qpMax = 56;
  c.codecSpecific.VP8.numberOfTemporalLayers = 1;
  return c;
}

// Presents a picture to libvpx without copying it. The image only borrows the pixels, so the
// picture must outlive each use of the returned value.
vpx_image_t Wrap(I420Picture& pic) {
  vpx_image_t img;
  vpx_img_wrap(&img, VPX_IMG_FMT_I420, static_cast<unsigned>(pic.width),
               static_cast<unsigned>(pic.height), 1, pic.data(0));
  // vpx_img_wrap derives plane pointers and strides from one contiguous buffer. They are replaced
  // by the picture's own, which may be laid out differently.
  img.planes[0] = pic.data(0);
  img.planes[1] = pic.data(1);
  img.planes[2] = pic.data(2);
  for (int p = 0; p < 3; ++p) img.stride[p] = pic.stride[p];
  return img;
}

void ToFrame(I420Picture& pic, I420VideoFrame* f, uint32_t ts) {
  // Chroma has half the rows, rounded up, so an odd height keeps its last row: 91 luma rows need
  // 46 chroma rows, not 45.
  const int ch = (pic.height + 1) / 2;
  f->CreateFrame(pic.stride[0] * pic.height, pic.data(0), pic.stride[1] * ch, pic.data(1),
                 pic.stride[2] * ch, pic.data(2), pic.width, pic.height, pic.stride[0],
                 pic.stride[1], pic.stride[2]);
  f->set_timestamp(ts);
}

// Mean luma PSNR of a stream decoded by bare libvpx against the source.
double StreamPsnr(const std::vector<std::vector<uint8_t>>& frames,
                  std::vector<I420Picture>& pictures) {
  vpx_codec_ctx_t dec;
  EXPECT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0));
  double sum = 0;
  int n = 0;
  // Frame i is scored against picture i, so the two lists must line up one for one; a gap would
  // compare every later frame with the wrong picture.
  for (size_t i = 0; i < frames.size() && i < pictures.size(); ++i) {
    I420Picture& pic = pictures[i];
    vpx_codec_decode(&dec, frames[i].data(), static_cast<unsigned>(frames[i].size()), nullptr, 0);
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* out = vpx_codec_get_frame(&dec, &it);
    // A frame that yields no picture is left out of the mean and does not count as 0 dB.
    if (out == nullptr) continue;
    sum += kolvane::test::LumaPsnr(out->planes[0], out->stride[0], pic.data(0), pic.stride[0],
                                   pic.width, pic.height);
    ++n;
  }
  vpx_codec_destroy(&dec);
  // Returns 0 if nothing was decoded, which avoids dividing by zero.
  return n ? sum / n : 0;
}

// Mean luma PSNR in dB for the wrapper and for bare libvpx. The bitrate is that of the wrapper's
// stream only.
struct Comparison {
  double ours = 0, theirs = 0, kbps = 0;
};

// The wrapper in standard mode and bare libvpx with the wrapper's
// configuration and controls, on the same pictures at 15 frames/s.
Comparison CompareWithBareLibvpx(std::vector<I420Picture>& pictures, int kbps) {
  const int fps = 15;
  Comparison c;
  VP8EncoderImpl enc;
  Bytes sink;
  VideoCodec s = Settings(pictures[0].width, pictures[0].height, kbps, fps);
  EXPECT_EQ(0, enc.InitEncode(&s, 1, 1200));
  enc.RegisterEncodeCompleteCallback(&sink);
  // Taken after InitEncode, so that the bare encoder starts from the configuration the wrapper
  // really uses. The speed and intra limit below are read from the wrapper for the same reason.
  vpx_codec_enc_cfg_t cfg = enc.config();
  vpx_codec_ctx_t bare;
  EXPECT_EQ(VPX_CODEC_OK,
            vpx_codec_enc_init(&bare, vpx_codec_vp8_cx(), &cfg, VPX_CODEC_USE_OUTPUT_PARTITION));
  vpx_codec_control(&bare, VP8E_SET_STATIC_THRESHOLD, 1);
  vpx_codec_control(&bare, VP8E_SET_CPUUSED, enc.cpu_speed());
  vpx_codec_control(&bare, VP8E_SET_TOKEN_PARTITIONS, 0);
  vpx_codec_control(&bare, VP8E_SET_MAX_INTRA_BITRATE_PCT, enc.max_intra_pct());
  std::vector<std::vector<uint8_t>> bare_frames;
  for (size_t i = 0; i < pictures.size(); ++i) {
    I420Picture& pic = pictures[i];
    I420VideoFrame frame;
    // 6000 ticks of the 90 kHz clock are one frame at 15 frames/s; the bare encoder gets the same
    // spacing.
    ToFrame(pic, &frame, static_cast<uint32_t>(i * 6000));
    EXPECT_EQ(0, enc.Encode(frame, nullptr, nullptr));
    vpx_image_t img = Wrap(pic);
    EXPECT_EQ(VPX_CODEC_OK, vpx_codec_encode(&bare, &img, static_cast<vpx_codec_pts_t>(i) * 6000,
                                             6000, 0, VPX_DL_REALTIME));
    std::vector<uint8_t> out;
    vpx_codec_iter_t it = nullptr;
    // With output partitions switched on, libvpx may deliver one frame as several packets. They
    // are joined in order to give the whole frame that the decoder expects.
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&bare, &it)) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const uint8_t* b = static_cast<const uint8_t*>(pkt->data.frame.buf);
      out.insert(out.end(), b, b + pkt->data.frame.sz);
    }
    // Added for each picture, even if no packet came, so that the list keeps its index match with
    // the pictures.
    bare_frames.push_back(out);
  }
  vpx_codec_destroy(&bare);
  size_t bytes = 0;
  for (const auto& f : sink.frames) bytes += f.size();
  c.ours = StreamPsnr(sink.frames, pictures);
  c.theirs = StreamPsnr(bare_frames, pictures);
  // Bits over playing time: 150 pictures at 15 frames/s last 10 s, so 750000 bytes make 600
  // kbit/s.
  c.kbps = bytes * 8.0 / (pictures.size() / double(fps)) / 1000.0;
  return c;
}

TEST(Vp8Quality, WrapperMatchesBareLibvpx) {
  const int w = 640, h = 360, frames = 150;
  VideoSource src(w, h, 21);
  std::vector<I420Picture> pictures;
  // The pictures are made once and used for all three rates, so the results differ only by
  // bitrate.
  for (int i = 0; i < frames; ++i) pictures.push_back(src.Frame(i));
  for (int kbps : {300, 600, 1000}) {
    SCOPED_TRACE(kbps);
    Comparison c = CompareWithBareLibvpx(pictures, kbps);
    EXPECT_GE(c.ours, c.theirs - 0.2) << c.ours << " vs " << c.theirs;
    // CBR over 10 s within 10 %.
    EXPECT_NEAR(kbps, c.kbps, kbps * 0.10) << c.kbps;
  }
}

TEST(Vp8Quality, FfmpegTestPatternMatchesBareLibvpx) {
  std::vector<I420Picture> pictures = kolvane::test::Testsrc2Frames(640, 360, 15, 150);
  // Ends the test here if the pictures could not be made, because the comparison reads pictures[0]
  // without checking.
  ASSERT_EQ(pictures.size(), 150u) << "ffmpeg (./run setup installs it)";
  Comparison c = CompareWithBareLibvpx(pictures, 600);
  printf(
      "testsrc2 at 600 kbit/s: ours %.2f dB at %.0f kbit/s, bare libvpx %.2f dB (goal: ours >= "
      "bare - 0.2)\n",
      c.ours, c.kbps, c.theirs);
  EXPECT_GE(c.ours, c.theirs - 0.2);
  EXPECT_NEAR(600, c.kbps, 60);
}

TEST(Vp8Quality, RateFollowsADropFrom1000To300) {
  const int w = 640, h = 360, fps = 15;
  VP8EncoderImpl enc;
  Bytes sink;
  VideoCodec s = Settings(w, h, 1000, fps);
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
  enc.RegisterEncodeCompleteCallback(&sink);
  VideoSource src(w, h, 8);
  size_t late_bytes = 0;
  for (int i = 0; i < 150; ++i) {
    // Frame 75 is second 5. Counting starts only at frame 90, which gives the rate control one
    // second to settle.
    if (i == 75) {
      ASSERT_EQ(0, enc.SetRates(300, fps));
    }
    I420Picture pic = src.Frame(i);
    I420VideoFrame frame;
    ToFrame(pic, &frame, static_cast<uint32_t>(i * 6000));
    const size_t before = sink.frames.size();
    ASSERT_EQ(0, enc.Encode(frame, nullptr, nullptr));
    // The encoder may drop a picture. Without the size check, back() would then be the previous
    // frame and its bytes would be counted twice.
    if (i >= 90 && sink.frames.size() > before) late_bytes += sink.frames.back().size();
  }
  // Frames 90 to 149 are 60 frames, or 4 s, so 150000 bytes would be exactly 300 kbit/s. The
  // tolerance of 45 is 15 %.
  const double rate = late_bytes * 8.0 / 4.0 / 1000.0;  // seconds 6 to 10
  EXPECT_NEAR(300, rate, 45) << rate;
}

// The four worst quantisers of the size table, as the largest libvpx
// rc_max_quantizer whose frames never exceed them.
TEST(Vp8Quality, WorstQuantiserTableHoldsInLibvpx) {
  struct Size {
    int w, h;
  };
  for (const Size& size : {Size{640, 360}, Size{320, 240}, Size{320, 180}, Size{160, 90}}) {
    const int pixels = size.w * size.h;
    const int worst = kolvane::vp8::SettingsForPixels(pixels).worst_qindex;
    // Two scales meet here: rc_max_quantizer runs from 0 to 63, while the table holds the codec's
    // internal index from 0 to 127. The quantiser read back below is on the internal scale, so it
    // can be compared with worst directly.
    const int m = VP8EncoderImpl::MaxQuantizerForIndex(worst);
    int highest[2] = {0, 0};
    // Run 0 uses the cap m and run 1 uses m + 1. Together they show that m is the largest setting
    // that keeps to the table, not merely one that does.
    for (int k = 0; k < 2; ++k) {
      vpx_codec_enc_cfg_t cfg;
      vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
      cfg.g_w = static_cast<unsigned>(size.w);
      cfg.g_h = static_cast<unsigned>(size.h);
      cfg.rc_target_bitrate = 5;  // starved: the quantiser sits at its cap
      cfg.rc_end_usage = VPX_CBR;
      cfg.rc_min_quantizer = 2;
      cfg.rc_max_quantizer = static_cast<unsigned>(m + k);
      cfg.g_timebase = {1, 90000};
      // Without lookahead each picture is coded during its own call, so the quantiser read
      // afterwards belongs to it.
      cfg.g_lag_in_frames = 0;
      vpx_codec_ctx_t ctx;
      ASSERT_EQ(VPX_CODEC_OK, vpx_codec_enc_init(&ctx, vpx_codec_vp8_cx(), &cfg, 0));
      VideoSource src(size.w, size.h, 3);
      for (int i = 0; i < 12; ++i) {
        I420Picture pic = src.Frame(i);
        vpx_image_t img = Wrap(pic);
        vpx_codec_encode(&ctx, &img, i * 6000, 6000, 0, VPX_DL_REALTIME);
        vpx_codec_iter_t it = nullptr;
        // The packets are drained and thrown away; only the quantiser matters here.
        while (vpx_codec_get_cx_data(&ctx, &it) != nullptr) {
        }
        int q = 0;
        vpx_codec_control(&ctx, VP8E_GET_LAST_QUANTIZER, &q);
        highest[k] = std::max(highest[k], q);
      }
      vpx_codec_destroy(&ctx);
    }
    EXPECT_EQ(worst, highest[0]) << pixels;  // reached, never passed
    EXPECT_GT(highest[1], worst) << pixels;  // one step more passes it
  }
}

// Seeded mutations of real frames, with contradicting frame types and
// missing-frame marks: the decoder answers, never crashes.
TEST(Vp8Quality, MutatedFramesIntoTheDecoder) {
  VP8EncoderImpl enc;
  Bytes sink;
  VideoCodec s = Settings(160, 96, 200, 15);
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
  enc.RegisterEncodeCompleteCallback(&sink);
  VideoSource src(160, 96, 2);
  for (int i = 0; i < 20; ++i) {
    I420Picture pic = src.Frame(i);
    I420VideoFrame frame;
    ToFrame(pic, &frame, static_cast<uint32_t>(i * 6000));
    enc.Encode(frame, nullptr, nullptr);
  }
  struct Sink : DecodedImageCallback {
    int32_t Decoded(unsigned int, I420VideoFrame& f) override {
      EXPECT_GT(f.width(), 0);
      return 0;
    }
  } out;
  // The fixed seed repeats the same draws on each run. Adding or removing a draw changes all the
  // mutations after it.
  std::mt19937 rng(1234);
  for (int round = 0; round < 30; ++round) {
    VP8DecoderImpl dec;
    VideoCodec ds = s;
    // Odd rounds run with feedback mode on, even rounds with it off. Each round has a new decoder,
    // so damage from one round does not carry over into the next.
    ds.codecSpecific.VP8.feedbackModeOn = round % 2;
    ASSERT_EQ(0, dec.InitDecode(&ds, 1));
    dec.RegisterDecodeCompleteCallback(&out);
    for (size_t i = 0; i < sink.frames.size(); ++i) {
      // A copy, so that the next rounds again start from the undamaged frame.
      std::vector<uint8_t> bytes = sink.frames[i];
      const int flips = static_cast<int>(rng() % 8);
      for (int f = 0; f < flips && !bytes.empty(); ++f)
        bytes[rng() % bytes.size()] ^= 1 << (rng() % 8);
      // One frame in ten is cut to a random length. The + 1 lets a 100-byte frame end up anywhere
      // from 0 to 100 bytes and also avoids a modulo by zero.
      if (rng() % 10 == 0) bytes.resize(rng() % (bytes.size() + 1));
      EncodedImage img;
      img._buffer = bytes.empty() ? nullptr : bytes.data();
      img._length = img._size = static_cast<uint32_t>(bytes.size());
      // A quarter of the frames are labelled as key frames whatever they are; the others keep
      // their true type. So a delta frame can pose as a key frame, but never the reverse.
      img._frameType = rng() % 4 == 0 ? kKeyFrame : (sink.keys[i] ? kKeyFrame : kDeltaFrame);
      img._completeFrame = rng() % 5 != 0;
      CodecSpecificInfo info{};
      info.codecType = kVideoCodecVP8;
      // Stays within 15 bits, so the value never turns negative in the int16_t.
      info.codecSpecific.VP8.pictureId = static_cast<int16_t>(rng() % 0x8000);
      info.codecSpecific.VP8.temporalIdx = static_cast<uint8_t>(rng());
      const int32_t r = dec.Decode(img, rng() % 6 == 0, nullptr, rng() % 2 ? &info : nullptr, 0);
      EXPECT_TRUE(r == 0 || r == 1 || r == 2 || r == -1 || r == -4 || r == -40) << r;
      // Now and then a decoder is copied in mid-stream, with whatever state the damaged input has
      // left. The caller owns the copy and deletes it at once.
      if (rng() % 15 == 0) delete dec.Copy();
    }
  }
}

// Random back-channel records into the encoder in the acknowledged mode.
TEST(Vp8Quality, RandomBackChannelRecords) {
  VP8EncoderImpl enc;
  Bytes sink;
  VideoCodec s = Settings(160, 96, 200, 15);
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
  enc.RegisterEncodeCompleteCallback(&sink);
  std::mt19937 rng(99);
  VideoSource src(160, 96, 5);
  for (int i = 0; i < 40; ++i) {
    BcManager::EncodeParameters p;
    // Ranges from -100 to 4899. The cast comes before the subtraction, as the generator's unsigned
    // result would otherwise wrap instead of going negative.
    p.target_bitrate = static_cast<int32_t>(rng() % 5000) - 100;
    p.stream_count = static_cast<int32_t>(rng() % 4);
    // Here the cast comes before the modulo, which keeps the sign: the count runs from -99 to 99,
    // so negative counts are tried as well.
    p.good_picture_count = static_cast<int32_t>(rng()) % 100;
    for (int k = 0; k < BcManager::kMaxGoodPictures; ++k)
      p.good_pictures[k] = static_cast<int32_t>(rng() % 64) - 8;
    enc.SetParasFromVNM(p);
    // Checked straight after each record, before Encode can change the count: whatever the record
    // claims, 0 to 16 acknowledgements are pending.
    EXPECT_GE(enc.pending_acks(), 0);
    EXPECT_LE(enc.pending_acks(), 16);
    I420Picture pic = src.Frame(i);
    I420VideoFrame frame;
    ToFrame(pic, &frame, static_cast<uint32_t>(i * 6000));
    EXPECT_GE(enc.Encode(frame, nullptr, nullptr), 0);
  }
  // Encode may succeed without output, so not all 40 pictures have to arrive, but more than half
  // must.
  EXPECT_GT(sink.frames.size(), 20u);
}

}  // namespace
}  // namespace TavixRTC
