// VP8EncoderImpl::Encode over bare vpx_codec_encode with the wrapper's own
// configuration (goal at most 1.10 in the standard mode, 1.25 in the
// acknowledged mode), and VP8DecoderImpl::Decode over a plain bare
// vpx_codec_decode, without post-processing (goal at most 1.05), at 640x360
// on the seeded test scene. The sides run alternately on the same pictures,
// each timed on this thread's CPU clock; "ratio" is ours over bare, with the
// goal and its verdict beside it. The decoder post-processes every picture
// (deblocking and de-macroblocking at level 3, as the receive side's decoder
// is set up to), which a plain decode does not: "postproc_ratio" is a bare
// decode with that post-processing over the plain one, "wrapper_ratio" ours
// over it, the wrapper's own cost.
#include <cstring>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "modules/video_coding/codecs/vp8/vp8_decoder.h"
#include "modules/video_coding/codecs/vp8/vp8_encoder.h"
#include "modules/video_coding/tests/own_mode_environment.h"
#include "system_wrappers/interface/config.h"
#include "tests/support/video_source.h"

namespace {

using namespace TavixRTC;
using kolvane::bench::ThreadCpuSeconds;
constexpr int kW = 640, kH = 360, kFrames = 60;

using OwnMode = TavixRTC::test::OwnModeEnvironment;

struct Sink : EncodedImageCallback {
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

struct Null : DecodedImageCallback {
  int32_t Decoded(unsigned int, I420VideoFrame&) override { return 0; }
};

std::vector<kolvane::test::I420Picture>& Pictures() {
  static std::vector<kolvane::test::I420Picture> pics = [] {
    kolvane::test::VideoSource src(kW, kH, 17);
    std::vector<kolvane::test::I420Picture> v;
    for (int i = 0; i < kFrames; ++i) v.push_back(src.Frame(i));
    return v;
  }();
  return pics;
}

VideoCodec Settings() {
  VideoCodec c;
  memset(&c, 0, sizeof(c));
  c.codecType = kVideoCodecVP8;
  c.width = kW;
  c.height = kH;
  c.startBitrate = 600;
  c.maxBitrate = 1200;
  c.maxFramerate = 15;
  c.qpMax = 56;
  c.codecSpecific.VP8.numberOfTemporalLayers = 1;
  return c;
}

void ToFrame(kolvane::test::I420Picture& pic, I420VideoFrame* f, uint32_t ts) {
  const int ch = (pic.height + 1) / 2;
  f->CreateFrame(pic.stride[0] * pic.height, pic.data(0), pic.stride[1] * ch, pic.data(1),
                 pic.stride[2] * ch, pic.data(2), pic.width, pic.height, pic.stride[0],
                 pic.stride[1], pic.stride[2]);
  f->set_timestamp(ts);
}

void EncodeRatio(benchmark::State& state, bool own) {
  double ours = 0, bare_s = 0;
  Config config;
  OwnMode env;
  for (auto _ : state) {
    VideoCodec s = Settings();
    if (own) {
      auto* option = new BcEnvironmentOption();
      option->environment = &env;
      config.Set<BcEnvironmentOption>(option);
      s.extra_options = &config;
    }
    VP8EncoderImpl enc;
    Sink sink;
    enc.InitEncode(&s, 1, 1200);
    enc.RegisterEncodeCompleteCallback(&sink);
    vpx_codec_enc_cfg_t cfg = enc.config();
    vpx_codec_ctx_t bare;
    vpx_codec_enc_init(&bare, vpx_codec_vp8_cx(), &cfg, VPX_CODEC_USE_OUTPUT_PARTITION);
    vpx_codec_control(&bare, VP8E_SET_STATIC_THRESHOLD, 1);
    vpx_codec_control(&bare, VP8E_SET_CPUUSED, enc.cpu_speed());
    vpx_codec_control(&bare, VP8E_SET_MAX_INTRA_BITRATE_PCT, enc.max_intra_pct());
    for (int i = 0; i < kFrames; ++i) {
      auto& pic = Pictures()[static_cast<size_t>(i)];
      I420VideoFrame frame;
      ToFrame(pic, &frame, static_cast<uint32_t>(i * 6000));
      const double t0 = ThreadCpuSeconds();
      enc.Encode(frame, nullptr, nullptr);
      const double t1 = ThreadCpuSeconds();
      vpx_image_t img;
      vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, pic.data(0));
      img.planes[1] = pic.data(1);
      img.planes[2] = pic.data(2);
      for (int p = 0; p < 3; ++p) img.stride[p] = pic.stride[p];
      const double t2 = ThreadCpuSeconds();
      vpx_codec_encode(&bare, &img, i * 6000, 6000, 0, VPX_DL_REALTIME);
      vpx_codec_iter_t it = nullptr;
      while (vpx_codec_get_cx_data(&bare, &it) != nullptr) {
      }
      const double t3 = ThreadCpuSeconds();
      ours += t1 - t0;
      bare_s += t3 - t2;
    }
    vpx_codec_destroy(&bare);
  }
  kolvane::bench::ReportRatio(state, bare_s > 0 ? ours / bare_s : 0, own ? 1.25 : 1.10);
}

void BM_EncodeStandard(benchmark::State& s) { EncodeRatio(s, false); }
void BM_EncodeAcknowledged(benchmark::State& s) { EncodeRatio(s, true); }

void BM_Decode(benchmark::State& state) {
  VP8EncoderImpl enc;
  Sink sink;
  VideoCodec s = Settings();
  enc.InitEncode(&s, 1, 1200);
  enc.RegisterEncodeCompleteCallback(&sink);
  for (int i = 0; i < kFrames; ++i) {
    I420VideoFrame frame;
    ToFrame(Pictures()[static_cast<size_t>(i)], &frame, static_cast<uint32_t>(i * 6000));
    enc.Encode(frame, nullptr, nullptr);
  }
  double ours = 0, bare_s = 0, postproc_s = 0;
  auto decode = [](vpx_codec_ctx_t* c, const EncodedImage& img) {
    vpx_codec_decode(c, img._buffer, img._length, nullptr, 0);
    vpx_codec_iter_t it = nullptr;
    benchmark::DoNotOptimize(vpx_codec_get_frame(c, &it));
  };
  for (auto _ : state) {
    VP8DecoderImpl dec;
    Null null;
    dec.InitDecode(&s, 1);
    dec.RegisterDecodeCompleteCallback(&null);
    vpx_codec_ctx_t bare, postproc;
    vpx_codec_dec_init(&bare, vpx_codec_vp8_dx(), nullptr, 0);
    vpx_codec_dec_init(&postproc, vpx_codec_vp8_dx(), nullptr, VPX_CODEC_USE_POSTPROC);
    vp8_postproc_cfg_t pp = {VP8_DEBLOCK | VP8_DEMACROBLOCK, 3, 0};
    vpx_codec_control(&postproc, VP8_SET_POSTPROC, &pp);
    for (size_t i = 0; i < sink.frames.size(); ++i) {
      EncodedImage img;
      img._buffer = sink.frames[i].data();
      img._length = img._size = static_cast<uint32_t>(sink.frames[i].size());
      img._frameType = sink.keys[i] ? kKeyFrame : kDeltaFrame;
      img._completeFrame = true;
      const double t0 = ThreadCpuSeconds();
      dec.Decode(img, false, nullptr, nullptr, 0);
      const double t1 = ThreadCpuSeconds();
      decode(&bare, img);
      const double t2 = ThreadCpuSeconds();
      decode(&postproc, img);
      const double t3 = ThreadCpuSeconds();
      ours += t1 - t0;
      bare_s += t2 - t1;
      postproc_s += t3 - t2;
    }
    vpx_codec_destroy(&bare);
    vpx_codec_destroy(&postproc);
  }
  state.counters["postproc_ratio"] = bare_s > 0 ? postproc_s / bare_s : 0;
  state.counters["wrapper_ratio"] = postproc_s > 0 ? ours / postproc_s : 0;
  kolvane::bench::ReportRatio(state, bare_s > 0 ? ours / bare_s : 0, 1.05);
}

BENCHMARK(BM_EncodeStandard)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EncodeAcknowledged)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
