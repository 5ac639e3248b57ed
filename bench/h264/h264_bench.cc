// Cost of the H.264 wrappers over the libraries they drive, at 640x360 and
// 15 frames per second: read the ratio of each pair (goal: at most 1.10).
#include <benchmark/benchmark.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include "modules/video_coding/codecs/h264/h264_av_codec.h"
#include "tests/support/video_source.h"
#include "video_codecs/h264enc/h264_encoder.h"

namespace {

// Sixty pictures are four seconds at 15 frames per second. The encoder benchmarks wrap their index
// modulo this count, so frame 60 is picture 0 again.
constexpr int kWidth = 640, kHeight = 360, kFrames = 60;

// The pictures are built once, on the first call, and every later call returns the same static
// vector. The encoder loops and Units() therefore see identical input. A benchmark has to call
// this before its loop, or making the pictures would fall into the first timed iteration.
std::vector<kolvane::test::I420Picture>& Pictures() {
  static std::vector<kolvane::test::I420Picture> pictures = [] {
    kolvane::test::VideoSource source(kWidth, kHeight, 11);
    std::vector<kolvane::test::I420Picture> p;
    for (int i = 0; i < kFrames; ++i) p.push_back(source.Frame(i));
    return p;
  }();
  return pictures;
}

// Both encoder benchmarks and Units() start from this one configuration, so a change here moves
// both sides of the comparison together. Fields not named below stay zero. The quantizer may range
// from 10 to 51.
ConfigEncoder Settings() {
  ConfigEncoder c = {};
  c.usage = 257;
  c.i_application = 512;
  c.i_resize_mode = 768;
  c.i_pre_denoise = 1536;
  c.i_pic_width = kWidth;
  c.i_pic_height = kHeight;
  c.f_fps_max = 15;
  c.f_fps_floor = 15;
  c.i_max_qp = 51;
  c.i_min_qp = 10;
  return c;
}

void BM_EncoderTable(benchmark::State& state) {
  Pictures();  // made before the timing starts
  ConfigEncoder c = Settings();
  AvcEncHandle* h = initAvcEncoder(&c);
  setAvcEncKeyFrameInterval(h, 2);
  setAvcEncComplexity(h, 1027);
  // Room for one raw I420 picture: 640 x 360 x 3 / 2 = 345600 bytes. The size is also passed to
  // the encoder with each frame.
  std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
  int i = 0;
  for (auto _ : state) {
    auto& p = Pictures()[i % kFrames];
    // The image only points at the shared picture's planes, so filling it copies no pixels.
    Image im = {};
    for (int k = 0; k < 3; ++k) {
      im.plane[k] = p.data(k);
      im.i_stride[k] = p.stride[k];
    }
    // The rate parameters are set again before every frame, inside the loop, so their cost is part
    // of the measured time.
    setAvcEncRcParameters(h, 600, 15);
    setAvcEncUniqueFrameIdx(h, i);
    // The last argument advances by 66 per frame, close to the 66.7 ms between frames at 15 per
    // second: frame 0 gets 1000, frame 3 gets 1198.
    benchmark::DoNotOptimize(
        encodeOneAvcFrame(h, &im, out.data(), static_cast<int>(out.size()), 1000 + i * 66));
    ++i;
  }
  releaseAvcEncoder(h);
}
// A fixed 300 iterations, five passes over the pictures, makes both encoders work through the same
// sequence however fast each one is.
BENCHMARK(BM_EncoderTable)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_BareX264(benchmark::State& state) {
  Pictures();
  // The very parameters the table gives libx264, with libx264's own
  // key-frame interval in place of the table's forced key frames.
  ConfigEncoder c = Settings();
  // This handle exists only to fill p with the same settings as above; it is released before the
  // bare encoder opens.
  AvcEncHandle* h = initAvcEncoder(&c);
  setAvcEncKeyFrameInterval(h, 2);
  setAvcEncComplexity(h, 1027);
  setAvcEncRcParameters(h, 600, 15);
  x264_param_t p;
  avc_enc_libx264_param(h, &p);
  releaseAvcEncoder(h);
  // Two seconds at 15 frames per second, 2 x 15 = 30, in line with the interval of 2 set on the
  // handle.
  p.i_keyint_max = 30;
  x264_t* e = x264_encoder_open(&p);
  x264_picture_t in, out;
  // This sets defaults and allocates no planes. The loop points them at the shared pictures, so
  // there is no picture memory to release afterwards.
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  int i = 0;
  for (auto _ : state) {
    auto& pic = Pictures()[i % kFrames];
    for (int k = 0; k < 3; ++k) {
      in.img.plane[k] = pic.data(k);
      in.img.i_stride[k] = pic.stride[k];
    }
    // libx264 expects rising presentation times, so the running count is used here and not the
    // wrapped picture index. The increment comes after the picture was chosen.
    in.i_pts = i++;
    x264_nal_t* nals;
    int count;
    benchmark::DoNotOptimize(x264_encoder_encode(e, &nals, &count, &in, &out));
  }
  x264_encoder_close(e);
}
BENCHMARK(BM_BareX264)->Unit(benchmark::kMillisecond)->Iterations(300);

// Encodes the pictures once and keeps one unit per picture, so both decoder benchmarks read the
// same bytes.
std::vector<std::vector<uint8_t>>& Units() {
  static std::vector<std::vector<uint8_t>> units = [] {
    ConfigEncoder c = Settings();
    AvcEncHandle* h = initAvcEncoder(&c);
    setAvcEncComplexity(h, 1027);
    std::vector<std::vector<uint8_t>> u;
    std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
    for (int i = 0; i < kFrames; ++i) {
      auto& p = Pictures()[i];
      Image im = {};
      for (int k = 0; k < 3; ++k) {
        im.plane[k] = p.data(k);
        im.i_stride[k] = p.stride[k];
      }
      setAvcEncRcParameters(h, 600, 15);
      int n = encodeOneAvcFrame(h, &im, out.data(), static_cast<int>(out.size()), 1000 + i * 66);
      // A result of zero or less stores an empty unit instead of skipping it, so unit i still
      // belongs to picture i.
      u.emplace_back(out.begin(), out.begin() + (n > 0 ? n : 0));
    }
    releaseAvcEncoder(h);
    return u;
  }();
  return units;
}

struct NullScreen : TavixRTC::DecodedImageCallback {
  int32_t Decoded(unsigned int, TavixRTC::I420VideoFrame&) override { return 0; }
};

void BM_AVDecoder(benchmark::State& state) {
  Units();  // made before the timing starts
  TavixRTC::AVDecoder decoder;
  NullScreen screen;
  TavixRTC::VideoCodec settings{};
  decoder.RegisterDecodeCompleteCallback(&screen);
  decoder.InitDecode(&settings, 1);
  size_t i = 0;
  for (auto _ : state) {
    // After unit 59 the stream jumps back to unit 0. Resetting at each wrap keeps pictures from
    // the end of one pass from serving as references for the next. The bare decoder flushes at the
    // same points.
    if (i % Units().size() == 0) decoder.Reset();
    auto& u = Units()[i++ % Units().size()];
    TavixRTC::EncodedImage image;
    image._buffer = u.data();
    image._length = static_cast<uint32_t>(u.size());
    image._completeFrame = true;
    benchmark::DoNotOptimize(decoder.Decode(image, false, nullptr, nullptr, 0));
  }
}
BENCHMARK(BM_AVDecoder)->Unit(benchmark::kMicrosecond)->Iterations(600);

void BM_BareAvcodec(benchmark::State& state) {
  Units();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // One thread keeps the decoding work on the calling thread and avoids the frame delay that frame
  // threading brings.
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> padded;
  size_t i = 0;
  for (auto _ : state) {
    if (i % Units().size() == 0) avcodec_flush_buffers(ctx);
    auto& u = Units()[i++ % Units().size()];
    padded.assign(u.begin(), u.end());
    // libavcodec may read past the end of the data, so it needs this many zeroed bytes after it.
    // pkt->size leaves the padding out. The copy is made inside the loop and is timed.
    padded.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = static_cast<int>(u.size());
    avcodec_send_packet(ctx, pkt);
    benchmark::DoNotOptimize(avcodec_receive_frame(ctx, frame));
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}
BENCHMARK(BM_BareAvcodec)->Unit(benchmark::kMicrosecond)->Iterations(600);

}  // namespace
