// The VP8 encoder and decoder wrappers on real libvpx streams, checked
// against libvpx and libavcodec decoding the same bytes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/video_coding/tests/own_mode_environment.h"
#include "modules/video_coding/codec_database.h"
#include "modules/video_coding/codecs/vp8/vp8_decoder.h"
#include "modules/video_coding/codecs/vp8/vp8_encoder.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/event_tracer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_source.h"
#include "video_codecs/vp8/vp8_ref_image.h"

namespace TavixRTC {
namespace {

using kolvane::test::I420Picture;
using kolvane::test::VideoSource;

using OwnModeEnv = test::OwnModeEnvironment;

struct Frame {
  std::vector<uint8_t> bytes;
  bool key = false;
  unsigned int index = 0;
  int stream = 0;
  CodecSpecificInfo info{};
  uint32_t timestamp = 0;
  int width = 0, height = 0;
};

class Sink : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                  const RTPFragmentationHeader* fragmentation, unsigned int index,
                  int stream) override {
    Frame f;
    f.bytes.assign(image._buffer, image._buffer + image._length);
    f.key = image._frameType == kKeyFrame;
    f.index = index;
    f.stream = stream;
    if (info != nullptr) f.info = *info;
    f.timestamp = image._timeStamp;
    f.width = static_cast<int>(image._encodedWidth);
    f.height = static_cast<int>(image._encodedHeight);
    if (fragmentation != nullptr) {
      uint32_t total = 0;
      for (int i = 0; i < fragmentation->fragmentationVectorSize; ++i)
        total += fragmentation->fragmentationLength[i];
      EXPECT_EQ(image._length, total);
      EXPECT_LE(fragmentation->fragmentationVectorSize, 2);
    }
    frames.push_back(std::move(f));
    return 0;
  }
  int32_t EncodeSEI(char**, int*) override { return 0; }
  std::vector<Frame> frames;
};

// Keeps the luma of each decoded picture and its clean mark.
class Pictures : public DecodedImageCallback {
 public:
  int32_t Decoded(unsigned int, I420VideoFrame& frame) override {
    std::vector<uint8_t> y(static_cast<size_t>(frame.width()) * frame.height());
    for (int r = 0; r < frame.height(); ++r)
      memcpy(&y[static_cast<size_t>(r) * frame.width()],
             frame.buffer(kYPlane) + static_cast<size_t>(r) * frame.stride(kYPlane),
             static_cast<size_t>(frame.width()));
    luma.push_back(std::move(y));
    marks.push_back(frame.texture_aux);
    return 0;
  }
  int32_t ReceivedDecodedReferenceFrame(uint64_t id) override {
    ref_ids.push_back(id);
    return 0;
  }
  std::vector<std::vector<uint8_t>> luma;
  std::vector<int> marks;
  std::vector<uint64_t> ref_ids;
};

VideoCodec Settings(int w, int h, int kbps, int fps, int layers = 1) {
  VideoCodec c;
  memset(&c, 0, sizeof(c));
  c.codecType = kVideoCodecVP8;
  c.width = static_cast<uint16_t>(w);
  c.height = static_cast<uint16_t>(h);
  c.startBitrate = static_cast<uint32_t>(kbps);
  c.maxBitrate = static_cast<uint32_t>(kbps * 2);
  c.maxFramerate = static_cast<uint8_t>(fps);
  c.qpMax = 56;
  c.codecSpecific.VP8.numberOfTemporalLayers = static_cast<uint8_t>(layers);
  c.codecSpecific.VP8.complexity = 0;
  return c;
}

void ToFrame(I420Picture& pic, I420VideoFrame* f, uint32_t ts) {
  const int ch = (pic.height + 1) / 2;
  f->CreateFrame(pic.stride[0] * pic.height, pic.data(0), pic.stride[1] * ch, pic.data(1),
                 pic.stride[2] * ch, pic.data(2), pic.width, pic.height, pic.stride[0],
                 pic.stride[1], pic.stride[2]);
  f->set_timestamp(ts);
}

// libavcodec's own VP8 decoder: luma of each frame.
std::vector<std::vector<uint8_t>> AvDecode(const std::vector<const Frame*>& frames) {
  std::vector<std::vector<uint8_t>> out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_VP8);
  if (codec == nullptr) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* pic = av_frame_alloc();
  for (const Frame* f : frames) {
    av_new_packet(pkt, static_cast<int>(f->bytes.size()));
    memcpy(pkt->data, f->bytes.data(), f->bytes.size());
    avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(ctx, pic) == 0) {
      std::vector<uint8_t> y(static_cast<size_t>(pic->width) * pic->height);
      for (int r = 0; r < pic->height; ++r)
        memcpy(&y[static_cast<size_t>(r) * pic->width], pic->data[0] + r * pic->linesize[0],
               static_cast<size_t>(pic->width));
      out.push_back(std::move(y));
    }
  }
  av_frame_free(&pic);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// A complete encoded image over |bytes|, a copy of |f|'s.
EncodedImage ImageOf(const Frame& f, std::vector<uint8_t>* bytes) {
  EncodedImage img;
  img._buffer = bytes->data();
  img._length = img._size = static_cast<uint32_t>(bytes->size());
  img._frameType = f.key ? kKeyFrame : kDeltaFrame;
  img._completeFrame = true;
  return img;
}

// One frame through a bare libvpx decoder: its luma, empty on failure.
std::vector<uint8_t> BareDecodeLuma(vpx_codec_ctx_t* bare, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> y;
  if (vpx_codec_decode(bare, bytes.data(), static_cast<unsigned int>(bytes.size()), nullptr, 0) !=
      VPX_CODEC_OK) {
    return y;
  }
  vpx_codec_iter_t it = nullptr;
  const vpx_image_t* p = vpx_codec_get_frame(bare, &it);
  if (p == nullptr) return y;
  y.resize(p->d_w * p->d_h);
  for (unsigned r = 0; r < p->d_h; ++r)
    memcpy(&y[r * p->d_w], p->planes[0] + r * p->stride[0], p->d_w);
  return y;
}

// Bare libvpx and libavcodec's decoder give the same luma for every frame.
void ExpectSameInLibvpxAndLibavcodec(const std::vector<const Frame*>& frames) {
  const auto av = AvDecode(frames);
  ASSERT_EQ(frames.size(), av.size());
  vpx_codec_ctx_t bare;
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&bare, vpx_codec_vp8_dx(), nullptr, 0));
  for (size_t n = 0; n < frames.size(); ++n) {
    const std::vector<uint8_t> y = BareDecodeLuma(&bare, frames[n]->bytes);
    EXPECT_FALSE(y.empty()) << n;
    EXPECT_TRUE(y == av[n]) << n;
  }
  vpx_codec_destroy(&bare);
}

struct EncoderRun {
  std::unique_ptr<VP8EncoderImpl> enc{new VP8EncoderImpl()};
  Sink sink;
  Config config;
  OwnModeEnv env;
  VideoCodec settings;
  // The frame limiter's clock in the own mode (it paces once connected).
  SimulatedClock clock{int64_t{1000000} * 1000};
};

void Prepare(EncoderRun* run, const VideoCodec& settings, bool own_mode) {
  run->settings = settings;
  if (own_mode) {
    auto* option = new BcEnvironmentOption();
    option->environment = &run->env;
    run->config.Set<BcEnvironmentOption>(option);
    run->settings.extra_options = &run->config;
  }
  ASSERT_EQ(0, run->enc->InitEncode(&run->settings, 1, 1200));
  run->enc->RegisterEncodeCompleteCallback(&run->sink);
  run->enc->set_frame_clock(&run->clock);
}

// The next frame arrives one full limiter interval after the previous one,
// which the limiter always lets through.
void AdvanceOneLimiterInterval(EncoderRun* run) {
  run->clock.AdvanceTimeMilliseconds(static_cast<int64_t>(1000 / run->enc->limiter_rate()) + 1);
}

void EncodeFrames(EncoderRun* run, VideoSource* src, int count, int fps, int first = 0) {
  for (int i = first; i < first + count; ++i) {
    I420Picture pic = src->Frame(i);
    I420VideoFrame frame;
    ToFrame(pic, &frame, static_cast<uint32_t>(i * 90000 / fps));
    ASSERT_GE(run->enc->Encode(frame, nullptr, nullptr), 0) << i;
  }
}

// Hands the encoder the acknowledgements due by frame |i| with the rate,
// stream count and connection value, then encodes frame |i| one limiter
// interval after the previous one.
void EncodeWithAcks(EncoderRun* run, VideoSource* src, int i, int kbps, int streams,
                    std::deque<std::pair<int, int32_t>>* acks, int connected = 0) {
  BcManager::EncodeParameters params;
  params.target_bitrate = kbps;
  params.stream_count = streams;
  params.connected = connected;
  while (!acks->empty() && acks->front().first <= i) {
    params.good_pictures[params.good_picture_count++] = acks->front().second;
    acks->pop_front();
  }
  run->enc->SetParasFromVNM(params);
  AdvanceOneLimiterInterval(run);
  EncodeFrames(run, src, 1, 15, i);
}

// The three decoders agree on every picture of every stream kind.
TEST(Vp8Codec, StreamsDecodeIdenticallyInThreeDecoders) {
  struct Case {
    const char* name;
    int layers;
    bool own;
  };
  const Case cases[] = {{"standard", 1, false},
                        {"two layers", 2, false},
                        {"three layers", 3, false},
                        {"four layers", 4, false},
                        {"acknowledged", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRun run;
    Prepare(&run, Settings(320, 180, c.own ? 60 : 300, 15, c.layers), c.own);
    VideoSource src(320, 180, 3);
    // Without a back channel every acknowledged-mode inter frame predicts
    // from the key picture and at 60 kbit/s two of three are dropped as
    // oversize: a longer run gives the decoders as many frames to compare.
    EncodeFrames(&run, &src, c.own ? 75 : 45, 15);
    std::vector<const Frame*> main;
    for (const Frame& f : run.sink.frames)
      if (f.stream == 0) main.push_back(&f);
    ASSERT_GT(main.size(), 20u);
    EXPECT_TRUE(main[0]->key);
    for (size_t i = 1; i < main.size(); ++i) EXPECT_FALSE(main[i]->key) << i;

    VP8DecoderImpl dec;
    Pictures pics;
    ASSERT_EQ(0, dec.InitDecode(&run.settings, 1));
    dec.RegisterDecodeCompleteCallback(&pics);
    // The bare libvpx decoder.
    vpx_codec_ctx_t bare;
    ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&bare, vpx_codec_vp8_dx(), nullptr, 0));
    std::vector<std::vector<uint8_t>> bare_luma;
    for (const Frame* f : main) {
      EncodedImage img;
      std::vector<uint8_t> copy = f->bytes;
      img._buffer = copy.data();
      img._length = img._size = static_cast<uint32_t>(copy.size());
      img._frameType = f->key ? kKeyFrame : kDeltaFrame;
      img._completeFrame = true;
      EXPECT_EQ(0, dec.Decode(img, false, nullptr, &f->info, 0));
      bare_luma.push_back(BareDecodeLuma(&bare, copy));
      ASSERT_FALSE(bare_luma.back().empty());
    }
    vpx_codec_destroy(&bare);
    const auto av = AvDecode(main);
    ASSERT_EQ(main.size(), pics.luma.size());
    ASSERT_EQ(main.size(), av.size());
    for (size_t i = 0; i < main.size(); ++i) {
      EXPECT_EQ(1, pics.marks[i]) << i;
      EXPECT_TRUE(av[i] == bare_luma[i]) << i;
    }
    // The wrapper post-processes (deblocking) what it shows; the bare
    // decoders do not, so compare it only for being a picture of the size.
    EXPECT_EQ(320u * 180u, pics.luma.back().size());
  }
}

// After each sent frame, the encoder's LAST equals the decoder's picture:
// dropped frames leave no trace in the encoder.
// Unconnected, every frame predicts from the key picture; connected, with a
// receiver that acknowledges, frames also refresh golden or alt-ref beside
// LAST, which libvpx then keeps in one buffer: a drop must put back what a
// decoder that never saw the frame holds.
TEST(Vp8Codec, AcknowledgedModeHasNoDriftAcrossDrops) {
  for (const int connected : {0, 1}) {
  SCOPED_TRACE(connected ? "connected" : "unconnected");
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 50, 15), true);
  VideoSource src(320, 180, 9, 6.0);  // heavy noise: oversize frames
  vpx_codec_ctx_t bare;
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&bare, vpx_codec_vp8_dx(), nullptr, 0));
  vpx_image_t enc_last, dec_last;
  kolvane::vp8::AllocReferenceImage(&enc_last, 320, 180);
  kolvane::vp8::AllocReferenceImage(&dec_last, 320, 180);
  std::deque<std::pair<int, int32_t>> acks;
  int drops = 0, compared = 0;
  for (int i = 0; i < 90; ++i) {
    const size_t before = run.sink.frames.size();
    if (connected) {
      EncodeWithAcks(&run, &src, i, 50, 1, &acks, 1);
    } else {
      EncodeFrames(&run, &src, 1, 15, i);
    }
    if (run.enc->record().dropped > 0) ++drops;
    if (run.sink.frames.size() == before) continue;
    const Frame& f = run.sink.frames.back();
    if (connected) acks.push_back({i + 1, static_cast<int32_t>(f.index)});
    ASSERT_EQ(VPX_CODEC_OK,
              vpx_codec_decode(&bare, f.bytes.data(), static_cast<unsigned int>(f.bytes.size()),
                               nullptr, 0));
    if (run.enc->record().ref_kind == 4) continue;
    ASSERT_TRUE(run.enc->CopyLastReference(&enc_last));
    vpx_ref_frame_t ref;
    ref.frame_type = VP8_LAST_FRAME;
    ref.img = dec_last;
    ASSERT_EQ(VPX_CODEC_OK, vpx_codec_control(&bare, VP8_COPY_REFERENCE, &ref));
    bool same = true;
    for (int p = 0; p < 3 && same; ++p) {
      const int w = p ? 160 : 320, h = p ? 90 : 180;
      for (int r = 0; r < h && same; ++r)
        same = memcmp(enc_last.planes[p] + r * enc_last.stride[p],
                      dec_last.planes[p] + r * dec_last.stride[p], static_cast<size_t>(w)) == 0;
    }
    EXPECT_TRUE(same) << "frame " << i;
    ++compared;
  }
  EXPECT_GT(drops, 0);
  EXPECT_GT(compared, 25);
  // What was sent around the drops decodes alike in both decoders.
  std::vector<const Frame*> sent;
  for (const Frame& f : run.sink.frames) sent.push_back(&f);
  ExpectSameInLibvpxAndLibavcodec(sent);
  vpx_img_free(&enc_last);
  vpx_img_free(&dec_last);
  vpx_codec_destroy(&bare);
  }
}

// A lossy link with acknowledgements from a small receiver: no key frame
// after the first, and clean pictures come back soon after each loss.
TEST(Vp8Codec, AcknowledgedModeRecoversFromLossWithoutKeyFrames) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 300, 15), true);
  run.enc->SetChannelParameters(0, 100);
  VideoSource src(320, 180, 5);
  VP8DecoderImpl dec;
  Pictures pics;
  ASSERT_EQ(0, dec.InitDecode(&run.settings, 1));
  dec.RegisterDecodeCompleteCallback(&pics);
  std::mt19937 loss(42);
  std::deque<std::pair<int, int32_t>> acks;  // (due frame, number)
  bool missing = false;
  int losses = 0, recovered = 0;
  std::vector<int> pending;
  std::vector<std::pair<int, size_t>> clean_at;  // frame, picture
  // The receiver's acknowledgements keep the back channel connected, which
  // lets one frame in a row predict from an unconfirmed picture.
  const int kRttFrames = 2, kConnected = 1, kMaxRun = kConnected;
  for (int i = 0; i < 150; ++i) {
    const size_t before = run.sink.frames.size();
    EncodeWithAcks(&run, &src, i, 300, 1, &acks, kConnected);
    if (run.sink.frames.size() == before) continue;
    const Frame& f = run.sink.frames.back();
    if (i > 0) {
      EXPECT_FALSE(f.key) << i;
    }
    if (i > 5 && loss() % 20 == 0) {  // 5 % loss
      missing = true;
      ++losses;
      pending.push_back(i);
      continue;
    }
    const size_t shown = pics.marks.size();
    std::vector<uint8_t> copy = f.bytes;
    EncodedImage img = ImageOf(f, &copy);
    dec.Decode(img, missing, nullptr, &f.info, 0);
    missing = false;
    const bool clean = pics.marks.size() > shown && pics.marks.back() == 1;
    if (clean) clean_at.push_back({i, pics.luma.size() - 1});
    if (clean) {
      acks.push_back({i + kRttFrames, static_cast<int32_t>(f.index)});
      // Every loss still waiting counts when a clean picture is back in time.
      for (int lost : pending) {
        if (i - lost <= kMaxRun + kRttFrames + 2) ++recovered;
      }
      pending.clear();
    }
  }
  ASSERT_GT(losses, 2);
  EXPECT_GE(recovered * 10, losses * 9) << recovered << " of " << losses;
  // Clean pictures are as good as those of a lossless run whose receiver
  // acknowledges every frame as late.
  EncoderRun lossless;
  Prepare(&lossless, Settings(320, 180, 300, 15), true);
  lossless.enc->SetChannelParameters(0, 100);
  VideoSource src2(320, 180, 5);
  std::deque<std::pair<int, int32_t>> all_acks;
  std::vector<int> lossless_source;  // the source frame of each sent frame
  for (int i = 0; i < 150; ++i) {
    const size_t before = lossless.sink.frames.size();
    EncodeWithAcks(&lossless, &src2, i, 300, 1, &all_acks, kConnected);
    if (lossless.sink.frames.size() > before) {
      all_acks.push_back({i + kRttFrames, static_cast<int32_t>(lossless.sink.frames.back().index)});
      lossless_source.push_back(i);
    }
  }
  VP8DecoderImpl dec2;
  Pictures pics2;
  ASSERT_EQ(0, dec2.InitDecode(&lossless.settings, 1));
  dec2.RegisterDecodeCompleteCallback(&pics2);
  for (const Frame& f : lossless.sink.frames) {
    std::vector<uint8_t> copy = f.bytes;
    EncodedImage img = ImageOf(f, &copy);
    EXPECT_EQ(0, dec2.Decode(img, false, nullptr, &f.info, 0));
  }
  ASSERT_EQ(lossless_source.size(), pics2.luma.size());
  VideoSource again(320, 180, 5);
  std::vector<I420Picture> source;
  for (int n = 0; n < 150; ++n) source.push_back(again.Frame(n));
  double lossy_sum = 0, clean_sum = 0;
  for (const auto& c : clean_at) {
    lossy_sum += kolvane::test::LumaPsnr(pics.luma[c.second].data(), 320, source[c.first].data(0),
                                         source[c.first].stride[0], 320, 180);
  }
  for (size_t n = 0; n < pics2.luma.size(); ++n) {
    I420Picture& shown = source[lossless_source[n]];
    clean_sum += kolvane::test::LumaPsnr(pics2.luma[n].data(), 320, shown.data(0),
                                         shown.stride[0], 320, 180);
  }
  ASSERT_FALSE(clean_at.empty());
  ASSERT_FALSE(pics2.luma.empty());
  std::printf("clean pictures %.2f dB, lossless run %.2f dB\n", lossy_sum / clean_at.size(),
              clean_sum / pics2.luma.size());
  EXPECT_GE(lossy_sum / clean_at.size(), clean_sum / pics2.luma.size() - 1.0);
}

// CPU seconds of the whole process, every thread's.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The engine's encode thread runs on a real-time policy where the process has
// the right to one, and the encoder is opened by another thread, whose policy
// libvpx's worker threads inherit. Those threads and the one that drives them
// wait for each other by spinning and yielding, and a yield on a real-time
// policy passes the processor to real-time threads only. Driven from a
// real-time thread on one processor with its workers, the encoding took some
// 75 times the CPU it takes from a normal thread, and minutes.
TEST(Vp8Codec, ARealTimeThreadDrivesTheEncoderAsANormalOneDoes) {
  cpu_set_t mine;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(mine), &mine));
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &mine)) ++cpu;
  ASSERT_LT(cpu, CPU_SETSIZE);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  bool real_time_refused = false;
  double normal_cpu = 0, real_time_cpu = 0;
  std::thread([&] {
    // Opened here, on one processor: the workers are made on it as well.
    ASSERT_EQ(0, pthread_setaffinity_np(pthread_self(), sizeof(one), &one));
    VP8EncoderImpl enc;
    // Two threads at this size and core count.
    VideoCodec settings = Settings(960, 540, 900, 30);
    ASSERT_EQ(0, enc.InitEncode(&settings, 4, 1200));
    Sink sink;
    enc.RegisterEncodeCompleteCallback(&sink);
    VideoSource src(960, 540, 5);
    auto encode = [&](int from, int count) {
      for (int i = from; i < from + count; ++i) {
        I420Picture pic = src.Frame(i);
        I420VideoFrame frame;
        ToFrame(pic, &frame, static_cast<uint32_t>(i * 3000));
        ASSERT_GE(enc.Encode(frame, nullptr, nullptr), 0) << i;
      }
    };
    encode(0, 3);  // the key frame and start-up out of the measure
    double start = ProcessCpuSeconds();
    encode(3, 10);
    normal_cpu = ProcessCpuSeconds() - start;
    std::thread([&] {
      ASSERT_EQ(0, pthread_setaffinity_np(pthread_self(), sizeof(one), &one));
      sched_param rt{};
      rt.sched_priority = sched_get_priority_min(SCHED_RR) + 1;
      if (pthread_setschedparam(pthread_self(), SCHED_RR, &rt) != 0) {
        real_time_refused = true;
        return;
      }
      start = ProcessCpuSeconds();
      encode(13, 10);
      real_time_cpu = ProcessCpuSeconds() - start;
      int policy = 0;
      sched_param now{};
      pthread_getschedparam(pthread_self(), &policy, &now);
      EXPECT_EQ(SCHED_RR, policy) << "the driver's own policy comes back";
    }).join();
    EXPECT_EQ(23u, sink.frames.size());
  }).join();
  if (real_time_refused) GTEST_SKIP() << "no right to a real-time policy here";
  // An encoder of one thread has nobody to wait for: its caller keeps its
  // real-time policy through the encoding (seen from the output callback).
  struct PolicySink : Sink {
    int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                    const RTPFragmentationHeader* fragmentation, unsigned int index,
                    int stream) override {
      sched_param p{};
      pthread_getschedparam(pthread_self(), &policy, &p);
      return Sink::Encoded(image, info, fragmentation, index, stream);
    }
    int policy = -1;
  };
  std::thread([&] {
    VP8EncoderImpl single;
    VideoCodec small = Settings(320, 180, 300, 15);
    ASSERT_EQ(0, single.InitEncode(&small, 1, 1200));
    PolicySink sink;
    single.RegisterEncodeCompleteCallback(&sink);
    sched_param rt{};
    rt.sched_priority = sched_get_priority_min(SCHED_RR) + 1;
    ASSERT_EQ(0, pthread_setschedparam(pthread_self(), SCHED_RR, &rt));
    VideoSource src(320, 180, 5);
    I420Picture pic = src.Frame(0);
    I420VideoFrame frame;
    ToFrame(pic, &frame, 0);
    ASSERT_GE(single.Encode(frame, nullptr, nullptr), 0);
    EXPECT_EQ(SCHED_RR, sink.policy);
  }).join();
  RecordProperty("normal_cpu_ms", int(normal_cpu * 1000));
  RecordProperty("real_time_cpu_ms", int(real_time_cpu * 1000));
  EXPECT_LT(real_time_cpu, 4 * normal_cpu + 0.2)
      << "normal " << normal_cpu << " s, real-time " << real_time_cpu << " s";
}

TEST(Vp8Codec, InitChecksAndPins) {
  VP8EncoderImpl enc;
  VideoCodec bad = Settings(320, 180, 300, 15);
  bad.maxFramerate = 0;
  EXPECT_EQ(VIDEO_CODEC_ERR_PARAMETER, enc.InitEncode(&bad, 1, 1200));
  bad = Settings(320, 180, 300, 15);
  bad.startBitrate = 1000;
  EXPECT_EQ(VIDEO_CODEC_ERR_PARAMETER, enc.InitEncode(&bad, 1, 1200));
  EXPECT_EQ(VIDEO_CODEC_ERR_PARAMETER, enc.InitEncode(nullptr, 1, 1200));
  EXPECT_EQ(VIDEO_CODEC_ERR_PARAMETER, enc.InitEncode(&bad, 0, 1200));

  struct Threads {
    int w, h, cores, threads;
  };
  const Threads t[] = {
      {1280, 720, 6, 2}, {1280, 961, 6, 3}, {640, 480, 3, 1}, {641, 480, 3, 2}, {1920, 1080, 2, 1}};
  for (const auto& c : t) {
    VideoCodec s = Settings(c.w, c.h, 300, 15);
    ASSERT_EQ(0, enc.InitEncode(&s, c.cores, 1200));
    EXPECT_EQ(static_cast<unsigned>(c.threads), enc.config().g_threads) << c.w << "x" << c.h;
  }
  struct Intra {
    int fps, pct;
  };
  for (const Intra& c : {Intra{5, 300}, Intra{10, 300}, Intra{15, 450}, Intra{30, 900}}) {
    VideoCodec s = Settings(320, 180, 300, c.fps);
    ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
    EXPECT_EQ(c.pct, enc.max_intra_pct()) << c.fps;
  }
  const int speeds[] = {-6, -5, -4, -3, -6};
  for (int complexity = 0; complexity < 5; ++complexity) {
    VideoCodec s = Settings(320, 180, 300, 15);
    s.codecSpecific.VP8.complexity = complexity;
    ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
    EXPECT_EQ(speeds[complexity], enc.cpu_speed());
  }
}

class ResizeListener : public VideoQualityListener {
 public:
  void onLocalVideoQualityStat(int) override {}
  void onRequestVideoFrameResize(int w, int h) override {
    width = w;
    height = h;
    ++calls;
  }
  void onReportVideoFile() override {}
  void onParserStat(unsigned int, bool) override {}
  void onDecoderStat(unsigned int, bool, unsigned int, int, bool) override {}
  void onDecoderIn(unsigned int) override {}
  int width = 0, height = 0, calls = 0;
};

TEST(Vp8Codec, ResizeLadderAndNotification) {
  EncoderRun run;
  Prepare(&run, Settings(640, 360, 600, 15), true);
  const int ws[] = {640, 452, 320, 226}, hs[] = {360, 254, 180, 128};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(ws[k], run.enc->ladder_width(k));
    EXPECT_EQ(hs[k], run.enc->ladder_height(k));
  }
  ResizeListener listener;
  EXPECT_EQ(-1, run.enc->NotifyVideoFrameResize(-1));  // no listener yet
  run.enc->SetListener(&listener);
  EXPECT_EQ(0, run.enc->NotifyVideoFrameResize(0));
  EXPECT_EQ(-1, run.enc->NotifyVideoFrameResize(4));
  EXPECT_EQ(0, run.enc->NotifyVideoFrameResize(-1));
  EXPECT_EQ(452, listener.width);
  EXPECT_EQ(254, listener.height);
  EXPECT_EQ(0, run.enc->NotifyVideoFrameResize(-3));
  EXPECT_EQ(226, listener.width);
  // Ladder off (too large a picture): nothing to move to, listener untouched.
  EncoderRun big;
  Prepare(&big, Settings(1280, 720, 1500, 15), true);
  ResizeListener quiet;
  big.enc->SetListener(&quiet);
  EXPECT_EQ(-1, big.enc->NotifyVideoFrameResize(-1));
  EXPECT_EQ(0, quiet.calls);
}

TEST(Vp8Codec, GoodPictureListKeepsNewestSixteen) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 300, 15), true);
  BcManager::EncodeParameters p;
  p.target_bitrate = 300;
  p.good_picture_count = 1000;  // clamped to 32, newest 16 kept
  for (int i = 0; i < BcManager::kMaxGoodPictures; ++i) p.good_pictures[i] = i;
  run.enc->SetParasFromVNM(p);
  EXPECT_EQ(16, run.enc->pending_acks());
  p.good_picture_count = -5;
  run.enc->SetParasFromVNM(p);
  EXPECT_EQ(16, run.enc->pending_acks());
  // Two streams: the main one gets 85 % of the target.
  p.good_picture_count = 0;
  p.target_bitrate = 400;
  p.stream_count = 1;
  run.enc->SetParasFromVNM(p);
  EXPECT_EQ(400u, run.enc->config().rc_target_bitrate);
  p.stream_count = 2;
  run.enc->SetParasFromVNM(p);
  EXPECT_EQ(340u, run.enc->config().rc_target_bitrate);
}

TEST(Vp8Codec, PictureIdWrapsAndRatesHold) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 250, 15), false);
  VideoSource src(320, 180, 11);
  EncodeFrames(&run, &src, 150, 15);
  size_t bytes = 0;
  for (const Frame& f : run.sink.frames) bytes += f.bytes.size();
  const double kbps = bytes * 8.0 / 10.0 / 1000.0;
  EXPECT_NEAR(250, kbps, 25) << kbps;
  for (size_t i = 1; i < run.sink.frames.size(); ++i) {
    const int a = run.sink.frames[i - 1].info.codecSpecific.VP8.pictureId;
    const int b = run.sink.frames[i].info.codecSpecific.VP8.pictureId;
    EXPECT_EQ((a + 1) & 0x7fff, b);
  }
}

TEST(Vp8Codec, PictureIdWrapsFromTheLastToZero) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 250, 15), false);
  run.enc->set_picture_id(0x7ffe);
  VideoSource src(320, 180, 11);
  EncodeFrames(&run, &src, 4, 15);
  std::vector<int> ids;
  for (const Frame& f : run.sink.frames) ids.push_back(f.info.codecSpecific.VP8.pictureId);
  EXPECT_EQ(ids, (std::vector<int>{0x7ffe, 0x7fff, 0, 1}));
}

// What the encoder hands to the event tracer.
struct TracedEvent {
  char phase;
  std::string name;
  int args;
  unsigned long long value;
};
std::vector<TracedEvent> g_vp8_events;
const unsigned char kCategoryOn = 1;
const unsigned char kCategoryOff = 0;
bool g_category_on = true;
const unsigned char* Vp8Category(const char* name) {
  return g_category_on && std::string(name) == "tavixrtc" ? &kCategoryOn : &kCategoryOff;
}
void Vp8Event(char phase, const unsigned char*, const char* name, unsigned long long, int n,
              const char** arg_names, const unsigned char*, const unsigned long long* values,
              unsigned char) {
  TracedEvent e{phase, name, n, 0};
  if (n == 1 && std::string(arg_names[0]) == "value") e.value = values[0];
  g_vp8_events.push_back(e);
}

TEST(Vp8Codec, EncodeIsATraceScopeWithTheFrameSizeAsACounter) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    g_vp8_events.clear();
    g_category_on = on;
    SetupEventTracer(Vp8Category, Vp8Event);
    EncoderRun run;
    Prepare(&run, Settings(320, 180, 250, 15), false);
    VideoSource src(320, 180, 11);
    EncodeFrames(&run, &src, 2, 15);
    SetupEventTracer(nullptr, nullptr);
    ASSERT_EQ(run.sink.frames.size(), 2u);
    if (!on) {
      EXPECT_TRUE(g_vp8_events.empty());
      continue;
    }
    ASSERT_EQ(g_vp8_events.size(), 6u);
    for (int k = 0; k < 2; ++k) {
      const TracedEvent* e = &g_vp8_events[3 * k];
      EXPECT_EQ(e[0].phase, 'B');
      EXPECT_EQ(e[0].name, "VP8::Encode");
      EXPECT_EQ(e[1].phase, 'C');
      EXPECT_EQ(e[1].name, "EncodedFrameSize");
      EXPECT_EQ(e[1].args, 1);
      EXPECT_EQ(e[1].value, run.sink.frames[k].bytes.size());
      EXPECT_EQ(e[2].phase, 'E');
      EXPECT_EQ(e[2].name, "VP8::Encode");
    }
  }
}

// After the adaptation asks for a smaller picture, the next inter frame is
// coded at the size table's worst quantiser; the range opens again after it.
TEST(Vp8Codec, AskingForASmallerPictureSetsTheWorstQuantiser) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 400, 15), true);
  ResizeListener listener;
  run.enc->SetListener(&listener);
  const int worst = kolvane::vp8::SettingsForPixels(320 * 180).worst_qindex;
  VideoSource src(320, 180, 3);
  BcManager::EncodeParameters p;
  p.target_bitrate = 400;
  run.enc->SetParasFromVNM(p);
  int asked_at = -1;
  std::vector<int> qindex;
  for (int i = 0; i < 120 && asked_at < 0; ++i) {
    if (i == 20) {
      p.target_bitrate = 10;  // the link collapses
      run.enc->SetParasFromVNM(p);
    }
    EncodeFrames(&run, &src, 1, 15, i);
    qindex.push_back(run.enc->record().qindex);
    if (listener.calls > 0 && listener.width < 320) asked_at = i;
  }
  ASSERT_GE(asked_at, 0) << "never asked for a smaller picture";
  EXPECT_EQ(listener.width, 226);
  // The link comes back at once: libvpx alone would lower the quantiser on
  // the very next frame; that frame stays at the worst one, the next ones
  // follow the rate again.
  p.target_bitrate = 2000;
  run.enc->SetParasFromVNM(p);
  EncodeFrames(&run, &src, 1, 15, asked_at + 1);
  const int pinned = run.enc->record().qindex;
  EncodeFrames(&run, &src, 6, 15, asked_at + 2);
  const int after = run.enc->record().qindex;
  printf(
      "asked for a smaller picture at frame %d: quantiser %d, then %d on the next frame "
      "(worst %d) and %d six frames later\n",
      asked_at, qindex.back(), pinned, worst, after);
  EXPECT_EQ(pinned, worst);
  EXPECT_LT(after, worst);
  EXPECT_EQ(run.enc->config().rc_min_quantizer, 2u);
}

TEST(Vp8Codec, SetRatesMovesTheLayerTargetsWithTheTotal) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 600, 15, 3), false);
  const vpx_codec_enc_cfg_t before = run.enc->config();
  ASSERT_EQ(before.ts_number_layers, 3u);
  ASSERT_EQ(0, run.enc->SetRates(300, 15));
  const vpx_codec_enc_cfg_t& after = run.enc->config();
  EXPECT_EQ(after.rc_target_bitrate, 300u);
  EXPECT_EQ(after.ts_target_bitrate[after.ts_number_layers - 1], 300u);
  for (unsigned t = 0; t < after.ts_number_layers; ++t) {
    // Each layer's share of the total is kept.
    EXPECT_NEAR(after.ts_target_bitrate[t], before.ts_target_bitrate[t] / 2.0, 1.0) << t;
  }
}

TEST(Vp8Codec, KeyFrameLargerThanThePictureGrowsTheOutput) {
  // Pure noise at a generous rate: the key frame outgrows the raw picture
  // the output buffer starts at.
  EncoderRun run;
  VideoCodec s = Settings(16, 16, 20000, 15);
  s.qpMax = 2;
  Prepare(&run, s, false);
  I420Picture pic;
  pic.width = pic.height = 16;
  pic.stride[0] = 16;
  pic.stride[1] = pic.stride[2] = 8;
  std::mt19937 random(9);
  pic.planes[0].resize(16 * 16);
  pic.planes[1].resize(8 * 8);
  pic.planes[2].resize(8 * 8);
  for (auto& plane : pic.planes)
    for (auto& v : plane) v = static_cast<uint8_t>(random());
  I420VideoFrame frame;
  ToFrame(pic, &frame, 0);
  ASSERT_EQ(0, run.enc->Encode(frame, nullptr, nullptr));
  ASSERT_EQ(run.sink.frames.size(), 1u);
  EXPECT_GT(run.sink.frames[0].bytes.size(), 16u * 16 * 3 / 2);
  // And it decodes to a picture.
  vpx_codec_ctx_t bare;
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&bare, vpx_codec_vp8_dx(), nullptr, 0));
  EXPECT_EQ(BareDecodeLuma(&bare, run.sink.frames[0].bytes).size(), 16u * 16);
  vpx_codec_destroy(&bare);
}

TEST(Vp8Codec, TemporalLayersThinToDecodableSubsets) {
  for (int layers = 2; layers <= 4; ++layers) {
    SCOPED_TRACE(layers);
    EncoderRun run;
    Prepare(&run, Settings(320, 180, 400, 30, layers), false);
    VideoSource src(320, 180, 2);
    EncodeFrames(&run, &src, 64, 30);
    const auto& frames = run.sink.frames;
    ASSERT_EQ(64u, frames.size());
    std::vector<const Frame*> all;
    for (const Frame& f : frames) all.push_back(&f);
    const auto full = AvDecode(all);
    for (int t = 0; t < layers - 1; ++t) {
      std::vector<const Frame*> subset;
      std::vector<size_t> at;
      for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].info.codecSpecific.VP8.temporalIdx <= t) {
          subset.push_back(&frames[i]);
          at.push_back(i);
        }
      }
      EXPECT_EQ(frames.size() >> (layers - 1 - t), subset.size()) << t;
      const auto part = AvDecode(subset);
      ASSERT_EQ(subset.size(), part.size());
      for (size_t j = 0; j < subset.size(); ++j) EXPECT_TRUE(part[j] == full[at[j]]) << t << j;
      // libvpx too, and it finds nothing corrupted.
      vpx_codec_ctx_t bare;
      ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&bare, vpx_codec_vp8_dx(), nullptr, 0));
      for (size_t j = 0; j < subset.size(); ++j) {
        EXPECT_TRUE(BareDecodeLuma(&bare, subset[j]->bytes) == full[at[j]]) << t << " " << j;
        int corrupted = 1;
        vpx_codec_control(&bare, VP8D_GET_FRAME_CORRUPTED, &corrupted);
        EXPECT_EQ(0, corrupted) << t << " " << j;
      }
      vpx_codec_destroy(&bare);
    }
  }
}

TEST(Vp8Decoder, RefusalsAndFirstFrameRules) {
  VP8DecoderImpl dec;
  Pictures pics;
  VideoCodec s = Settings(320, 180, 300, 15);
  EncodedImage img;
  EXPECT_EQ(VIDEO_CODEC_UNINITIALIZED, dec.Decode(img, false, nullptr, nullptr, 0));
  ASSERT_EQ(0, dec.InitDecode(&s, 1));
  dec.RegisterDecodeCompleteCallback(&pics);
  uint8_t inter[20] = {0x01, 0, 0};
  img._buffer = inter;
  img._length = 20;
  img._size = 10;  // length beyond the buffer
  EXPECT_EQ(VIDEO_CODEC_ERR_PARAMETER, dec.Decode(img, false, nullptr, nullptr, 0));
  img._size = 20;
  EXPECT_EQ(VP8DecoderImpl::kUninitializedStream, dec.Decode(img, false, nullptr, nullptr, 0));
  img._buffer = nullptr;
  EXPECT_EQ(VIDEO_CODEC_ERR_PARAMETER, dec.Decode(img, false, nullptr, nullptr, 0));
  EXPECT_EQ(nullptr, dec.Copy());
}

TEST(Vp8Decoder, KeyFrameClaimingAHugePictureIsRefusedBeforeLibvpxAllocates) {
  // Key-frame header: tag, start code, 14-bit width and height; the
  // scaling bits above them do not count towards the size.
  struct Case {
    uint16_t w, h;
    bool refused;
  } cases[] = {{16383, 16383, true}, {4097, 4096, true}, {0xC000 | 16383, 2, false},
               {4096, 4096, false}};
  for (const Case& c : cases) {
    VP8DecoderImpl dec;
    Pictures pics;
    VideoCodec s = Settings(320, 180, 300, 15);
    ASSERT_EQ(0, dec.InitDecode(&s, 1));
    dec.RegisterDecodeCompleteCallback(&pics);
    uint8_t key[32] = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a};
    key[6] = c.w & 0xff;
    key[7] = c.w >> 8;
    key[8] = c.h & 0xff;
    key[9] = c.h >> 8;
    EncodedImage img;
    img._buffer = key;
    img._length = img._size = sizeof(key);
    img._frameType = kKeyFrame;
    img._completeFrame = true;
    const int32_t r = dec.Decode(img, false, nullptr, nullptr, 0);
    if (c.refused) {
      EXPECT_EQ(VIDEO_CODEC_ERR_PARAMETER, r) << c.w << "x" << c.h;
    } else {
      // Small enough to reach libvpx, which may still reject the bytes.
      EXPECT_NE(VIDEO_CODEC_ERR_PARAMETER, r) << c.w << "x" << c.h;
    }
  }
}

TEST(Vp8Decoder, MissingFramesErrorPropagationQualitySwitchAndCopy) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 300, 15), false);
  VideoSource src(320, 180, 4);
  EncodeFrames(&run, &src, 50, 15);
  const auto& frames = run.sink.frames;
  VP8DecoderImpl dec;
  Pictures pics;
  ASSERT_EQ(0, dec.InitDecode(&run.settings, 1));
  dec.RegisterDecodeCompleteCallback(&pics);
  auto feed = [&](VP8DecoderImpl* d, const Frame& f, bool missing) {
    EncodedImage img;
    img._buffer = const_cast<uint8_t*>(f.bytes.data());
    img._length = img._size = static_cast<uint32_t>(f.bytes.size());
    img._frameType = f.key ? kKeyFrame : kDeltaFrame;
    img._completeFrame = true;
    return d->Decode(img, missing, nullptr, &f.info, 0);
  };
  ASSERT_EQ(0, feed(&dec, frames[0], false));
  EXPECT_TRUE(dec.quality_enhancement_on());  // temporal index 255 counts
  ASSERT_EQ(0, feed(&dec, frames[1], false));
  // A Copy made now goes on exactly as the original.
  std::unique_ptr<VideoDecoder> copy(dec.Copy());
  ASSERT_NE(nullptr, copy);
  Pictures copy_pics;
  copy->RegisterDecodeCompleteCallback(&copy_pics);
  for (int i = 2; i < 6; ++i) {
    feed(&dec, frames[i], false);
    feed(static_cast<VP8DecoderImpl*>(copy.get()), frames[i], false);
  }
  ASSERT_EQ(4u, copy_pics.luma.size());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(copy_pics.luma[i] == pics.luma[2 + i]) << i;
  // Skip frame 6: frame 7 is decoded but its damaged picture not shown.
  const size_t shown = pics.luma.size();
  EXPECT_EQ(0, feed(&dec, frames[7], true));
  EXPECT_EQ(shown, pics.luma.size());
  // Error propagation: from the missing frame on every delta counts; the
  // count reaches 31 and the decoder asks once for a key frame.
  int minus_one = 0;
  for (int i = 8; i < 40; ++i) {
    if (feed(&dec, frames[i], false) == -1) ++minus_one;
  }
  EXPECT_EQ(1, minus_one);
  for (size_t i = shown; i < pics.marks.size(); ++i) EXPECT_EQ(2, pics.marks[i]);
}

TEST(Vp8Decoder, KeyFrameFailingPartWayRestartsTheDecoderWithNothingToCopy) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 300, 15), false);
  VideoSource src(320, 180, 4);
  EncodeFrames(&run, &src, 4, 15);
  const auto& frames = run.sink.frames;
  ASSERT_TRUE(frames[0].key);
  VP8DecoderImpl dec;
  Pictures pics;
  ASSERT_EQ(0, dec.InitDecode(&run.settings, 1));
  dec.RegisterDecodeCompleteCallback(&pics);
  auto feed = [&](const std::vector<uint8_t>& bytes, bool key) {
    EncodedImage img;
    img._buffer = const_cast<uint8_t*>(bytes.data());
    img._length = img._size = static_cast<uint32_t>(bytes.size());
    img._frameType = key ? kKeyFrame : kDeltaFrame;
    img._completeFrame = true;
    return dec.Decode(img, false, nullptr, nullptr, 0);
  };
  ASSERT_EQ(0, feed(frames[0].bytes, true));
  ASSERT_EQ(0, feed(frames[1].bytes, false));
  // The same key frame relabelled 64 x 49 and cut to its first partition's
  // start: libvpx takes the new size, then runs out of bytes.
  std::vector<uint8_t> broken(frames[0].bytes.begin(), frames[0].bytes.begin() + 40);
  broken[6] = 64;
  broken[7] = 0;
  broken[8] = 49;
  broken[9] = 0;
  EXPECT_EQ(VIDEO_CODEC_ERROR, feed(broken, true));
  // Its references are gone: no copy, and deltas wait for a key frame.
  EXPECT_EQ(nullptr, dec.Copy());
  EXPECT_EQ(VP8DecoderImpl::kUninitializedStream, feed(frames[2].bytes, false));
  const size_t shown = pics.luma.size();
  ASSERT_EQ(0, feed(frames[0].bytes, true));
  EXPECT_EQ(shown + 1, pics.luma.size());
  EXPECT_TRUE(pics.luma.back() == pics.luma.front());
  std::unique_ptr<VideoDecoder> copy(dec.Copy());
  EXPECT_NE(nullptr, copy);
}

TEST(Vp8Decoder, CopyFollowsAKeyFrameOfAnotherSizeLabelledDelta) {
  EncoderRun small, large;
  Prepare(&small, Settings(160, 96, 200, 15), false);
  Prepare(&large, Settings(320, 180, 300, 15), false);
  VideoSource small_src(160, 96, 4), large_src(320, 180, 4);
  EncodeFrames(&small, &small_src, 2, 15);
  EncodeFrames(&large, &large_src, 4, 15);
  VP8DecoderImpl dec;
  Pictures pics;
  ASSERT_EQ(0, dec.InitDecode(&large.settings, 1));
  dec.RegisterDecodeCompleteCallback(&pics);
  auto feed = [](VP8DecoderImpl* d, const Frame& f, bool as_key, bool missing) {
    EncodedImage img;
    img._buffer = const_cast<uint8_t*>(f.bytes.data());
    img._length = img._size = static_cast<uint32_t>(f.bytes.size());
    img._frameType = as_key ? kKeyFrame : kDeltaFrame;
    img._completeFrame = true;
    return d->Decode(img, missing, nullptr, nullptr, 0);
  };
  ASSERT_EQ(0, feed(&dec, small.sink.frames[0], true, false));
  ASSERT_EQ(0, feed(&dec, small.sink.frames[1], false, false));
  // The larger stream's key frame arrives labelled delta after a loss: it
  // is decoded, resizing every reference.
  ASSERT_TRUE(large.sink.frames[0].key);
  feed(&dec, large.sink.frames[0], false, true);
  std::unique_ptr<VideoDecoder> copy(dec.Copy());
  ASSERT_NE(nullptr, copy);
  Pictures copy_pics;
  copy->RegisterDecodeCompleteCallback(&copy_pics);
  for (int i = 1; i < 4; ++i) {
    feed(&dec, large.sink.frames[i], false, false);
    feed(static_cast<VP8DecoderImpl*>(copy.get()), large.sink.frames[i], false, false);
  }
  ASSERT_EQ(3u, copy_pics.luma.size());
  ASSERT_GE(pics.luma.size(), 3u);
  const size_t base = pics.luma.size() - 3;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(320u * 180u, copy_pics.luma[i].size());
    EXPECT_TRUE(copy_pics.luma[i] == pics.luma[base + i]) << i;
  }
}

TEST(Vp8Codec, FactoryDefaultsMakeVp8) {
  std::unique_ptr<VideoEncoder> e(VideoCoderFactories()->create_vp8_encoder());
  std::unique_ptr<VideoDecoder> d(VideoCoderFactories()->create_vp8_decoder());
  EXPECT_NE(nullptr, dynamic_cast<VP8EncoderImpl*>(e.get()));
  EXPECT_NE(nullptr, dynamic_cast<VP8DecoderImpl*>(d.get()));
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST(Vp8FileInput, SizeFromTheFileName) {
  struct Case {
    const char* name;
    bool ok;
    int w, h;
  };
  const Case cases[] = {{"clip_640x360.yuv", true, 640, 360},
                        {"/some.dir/cam_320x180.i420", true, 320, 180},
                        {"640x360", false, 0, 0},
                        {"clip.yuv", false, 0, 0},
                        {"clip_x360.yuv", false, 0, 0},
                        {"clip_640x.yuv", false, 0, 0},
                        {"clip_99999999x1.yuv", false, 0, 0}};
  for (const auto& c : cases) {
    int w = 0, h = 0;
    EXPECT_EQ(c.ok, VP8EncoderImpl::SizeFromFileName(c.name, &w, &h)) << c.name;
    if (c.ok) {
      EXPECT_EQ(c.w, w) << c.name;
      EXPECT_EQ(c.h, h) << c.name;
    }
  }
}

struct FileRewinds : public VideoQualityListener {
  void onLocalVideoQualityStat(int) override {}
  void onRequestVideoFrameResize(int, int) override {}
  void onReportVideoFile() override { ++rewinds; }
  void onParserStat(unsigned int, bool) override {}
  void onDecoderStat(unsigned int, bool, unsigned int, int, bool) override {}
  void onDecoderIn(unsigned int) override {}
  int rewinds = 0;
};

// Two 64x48 file pictures of flat grey levels, encoded from 32x32 frames:
// the centre crop is what gets coded, the caller's frame stays untouched.
TEST(Vp8FileInput, ReadsCentreCropIntoOwnPlanesAndRewinds) {
  kolvane::test::TempDir dir("vp8file");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("clip_64x48.yuv");
  {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    for (int pic = 0; pic < 2; ++pic) {
      std::vector<uint8_t> y(64 * 48, static_cast<uint8_t>(pic ? 200 : 60));
      std::vector<uint8_t> c(2 * 32 * 24, 128);
      fwrite(y.data(), 1, y.size(), f);
      fwrite(c.data(), 1, c.size(), f);
    }
    fclose(f);
  }
  EncoderRun run;
  Prepare(&run, Settings(32, 32, 200, 15), false);
  FileRewinds listener;
  run.enc->SetListener(&listener);
  run.enc->StartVideoFile(path.c_str());
  ASSERT_TRUE(run.enc->video_file_on());
  VideoSource src(32, 32, 1);
  I420Picture pic = src.Frame(0);
  const std::vector<uint8_t> before = pic.planes[0];
  I420VideoFrame frame;
  ToFrame(pic, &frame, 0);
  for (int i = 0; i < 3; ++i) {
    frame.set_timestamp(static_cast<uint32_t>(i * 6000));
    ASSERT_EQ(0, run.enc->Encode(frame, nullptr, nullptr));
  }
  EXPECT_EQ(1, listener.rewinds);
  EXPECT_EQ(0, memcmp(before.data(), frame.buffer(kYPlane), 32));  // caller's picture kept
  vpx_codec_ctx_t bare;
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&bare, vpx_codec_vp8_dx(), nullptr, 0));
  const int expect[] = {60, 200, 60};
  for (int i = 0; i < 3; ++i) {
    const Frame& f = run.sink.frames[static_cast<size_t>(i)];
    ASSERT_EQ(VPX_CODEC_OK, vpx_codec_decode(&bare, f.bytes.data(),
                                             static_cast<unsigned>(f.bytes.size()), nullptr, 0));
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* p = vpx_codec_get_frame(&bare, &it);
    ASSERT_NE(nullptr, p);
    EXPECT_NEAR(expect[i], p->planes[0][16 * p->stride[0] + 16], 12) << i;
  }
  vpx_codec_destroy(&bare);
  // A frame larger than the file's pictures ends the file mode with -1.
  VideoSource big(96, 64, 1);
  I420Picture bp = big.Frame(0);
  I420VideoFrame bigger;
  ToFrame(bp, &bigger, 30000);
  EXPECT_EQ(VIDEO_CODEC_ERROR, run.enc->Encode(bigger, nullptr, nullptr));
  EXPECT_FALSE(run.enc->video_file_on());
}

TEST(Vp8FileInput, FileShorterThanOnePictureIsRefused) {
  kolvane::test::TempDir dir("vp8file");
  const std::string path = dir.file("short_64x48.yuv");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::vector<uint8_t> bytes(64 * 48, 1);  // luma only: under one picture
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  EncoderRun run;
  Prepare(&run, Settings(32, 32, 200, 15), false);
  run.enc->StartVideoFile(path.c_str());
  EXPECT_FALSE(run.enc->video_file_on());
  run.enc->StartVideoFile(dir.file("missing_64x48.yuv").c_str());
  EXPECT_FALSE(run.enc->video_file_on());
}

TEST(Vp8Codec, StatisticsCountAndClear) {
  EncoderRun run;
  Prepare(&run, Settings(160, 96, 200, 15), true);
  VideoSource src(160, 96, 6);
  EncodeFrames(&run, &src, 10, 15);
  EncoderStats stats;
  ASSERT_EQ(0, run.enc->GetEncoderStatistics(&stats));
  EXPECT_EQ(10, stats.input_frames);
  EXPECT_EQ(static_cast<int>(run.sink.frames.size()), stats.encoded_frames);
  EXPECT_EQ(stats.input_frames - stats.encoded_frames, stats.skipped_frames);
  EXPECT_GT(stats.avg_qp, 0);
  EncoderStats again;
  ASSERT_EQ(0, run.enc->GetEncoderStatistics(&again));
  EXPECT_EQ(0, again.input_frames);
  EXPECT_EQ(0, again.encoded_frames);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// Down, up past the opening size, and back: every picture decodes alike in
// libvpx and libavcodec, in both modes.
TEST(Vp8Codec, ResizesDecodeInBothDecoders) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own);
    EncoderRun run;
    Prepare(&run, Settings(320, 180, 300, 15), own);
    const int sizes[][2] = {{320, 180}, {226, 128}, {640, 360}, {320, 180}};
    int index = 0;
    for (const auto& size : sizes) {
      VideoSource src(size[0], size[1], 4);
      for (int i = 0; i < 5; ++i, ++index) {
        I420Picture pic = src.Frame(i);
        I420VideoFrame frame;
        ToFrame(pic, &frame, static_cast<uint32_t>(index * 6000));
        ASSERT_EQ(0, run.enc->Encode(frame, nullptr, nullptr)) << index;
      }
    }
    std::vector<const Frame*> all;
    for (const Frame& f : run.sink.frames) all.push_back(&f);
    ASSERT_GE(all.size(), 16u);
    ExpectSameInLibvpxAndLibavcodec(all);
  }
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// The half-size low stream decodes alike in both decoders, and its frames
// carry the main stream's frame index.
TEST(Vp8Codec, LowStreamDecodesAndMirrorsIndices) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own);
    EncoderRun run;
    Prepare(&run, Settings(320, 180, 400, 15), own);
    BcManager::EncodeParameters p;
    p.target_bitrate = 400;
    p.stream_count = 2;
    run.enc->SetParasFromVNM(p);
    VideoSource src(320, 180, 12);
    // Unconnected and unacknowledged, the acknowledged mode predicts every
    // frame from the key picture, so the low stream leaves out every frame
    // after an even-numbered one: a longer run keeps 20 low frames.
    EncodeFrames(&run, &src, own ? 45 : 30, 15);
    std::vector<const Frame*> low;
    std::vector<unsigned int> main_index;
    for (const Frame& f : run.sink.frames) {
      if (f.stream == 1) {
        low.push_back(&f);
        EXPECT_FALSE(main_index.empty());
        if (!main_index.empty()) {
          EXPECT_EQ(main_index.back(), f.index);
        }
      } else {
        main_index.push_back(f.index);
      }
    }
    ASSERT_GE(low.size(), 20u);
    ExpectSameInLibvpxAndLibavcodec(low);
    // Half the main picture, and so the decoded one.
    const auto av = AvDecode(low);
    for (size_t i = 0; i < low.size(); ++i) {
      EXPECT_EQ(160, low[i]->width);
      EXPECT_EQ(90, low[i]->height);
      EXPECT_EQ(160u * 90u, av[i].size()) << i;
    }
  }
}

// Luma and chroma of two reference images of the same size are equal.
bool SameImage(const vpx_image_t& a, const vpx_image_t& b, int w, int h) {
  for (int p = 0; p < 3; ++p) {
    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
    for (int r = 0; r < ph; ++r) {
      if (memcmp(a.planes[p] + r * a.stride[p], b.planes[p] + r * b.stride[p],
                 static_cast<size_t>(pw)) != 0) {
        return false;
      }
    }
  }
  return true;
}

// The low stream leaves out the frames after one whose distance to its
// reference is even (the previous frame not a key frame); it still decodes
// alike in both decoders, every picture intact, and its encoder's LAST is the
// decoder's after every frame.
TEST(Vp8Codec, LowStreamSkipsByTheRuleWithoutDrift) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 400, 15), true);
  VideoSource src(320, 180, 21);
  vpx_codec_ctx_t bare;
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&bare, vpx_codec_vp8_dx(), nullptr, 0));
  vpx_image_t enc_last, dec_last;
  kolvane::vp8::AllocReferenceImage(&enc_last, 160, 90);
  kolvane::vp8::AllocReferenceImage(&dec_last, 160, 90);
  std::deque<std::pair<int, int32_t>> acks;  // (due frame, number)
  bool have_previous = false, previous_key = true;
  unsigned int previous_index = 0;
  int32_t previous_ref = 0;
  int skipped = 0, compared = 0, drops = 0;
  std::vector<size_t> low_at;  // positions in the sink (it grows)
  for (int i = 0; i < 120; ++i) {
    // Acknowledgements two frames late, and only of every third frame, so
    // that sync frames reach back by odd and even distances.
    const size_t before = run.sink.frames.size();
    EncodeWithAcks(&run, &src, i, 400, 2, &acks);
    // The rule reads the last sent frame's index and the last coded
    // frame's reference, a dropped one's too.
    const bool coded_key = run.enc->record().frame_type == 0;
    const bool expect_skip = have_previous && !coded_key && !previous_key &&
                             ((previous_index - static_cast<unsigned>(previous_ref)) & 1u) == 0;
    EXPECT_EQ(expect_skip ? 1 : 0, run.enc->record().skip_low) << i;
    previous_ref = run.enc->record().last_ref_number;
    previous_key = coded_key;
    if (run.enc->record().dropped > 0) {
      ++drops;
      ASSERT_EQ(before, run.sink.frames.size()) << i;
      continue;
    }
    ASSERT_GT(run.sink.frames.size(), before) << i;
    const Frame& main = run.sink.frames[before];
    ASSERT_EQ(0, main.stream);
    EXPECT_EQ(expect_skip ? before + 1 : before + 2, run.sink.frames.size()) << i;
    have_previous = true;
    previous_index = main.index;
    if (i % 3 == 0) acks.push_back({i + 2, static_cast<int32_t>(main.index)});
    if (expect_skip) {
      ++skipped;
      continue;
    }
    const Frame& l = run.sink.frames.back();
    ASSERT_EQ(1, l.stream);
    EXPECT_EQ(main.index, l.index);
    EXPECT_EQ(i == 0, l.key) << i;
    low_at.push_back(run.sink.frames.size() - 1);
    ASSERT_EQ(VPX_CODEC_OK,
              vpx_codec_decode(&bare, l.bytes.data(), static_cast<unsigned int>(l.bytes.size()),
                               nullptr, 0))
        << i;
    ASSERT_TRUE(run.enc->CopyLowLastReference(&enc_last));
    vpx_ref_frame_t ref;
    ref.frame_type = VP8_LAST_FRAME;
    ref.img = dec_last;
    ASSERT_EQ(VPX_CODEC_OK, vpx_codec_control(&bare, VP8_COPY_REFERENCE, &ref));
    EXPECT_TRUE(SameImage(enc_last, dec_last, 160, 90)) << "frame " << i;
    ++compared;
  }
  EXPECT_GT(skipped, 10);
  EXPECT_GT(compared, 60);
  std::printf("low stream: %d of 120 frames left out, %d main frames dropped\n", skipped, drops);
  vpx_img_free(&enc_last);
  vpx_img_free(&dec_last);
  vpx_codec_destroy(&bare);

  // Both decoders agree, and the wrapper shows every picture as intact.
  std::vector<const Frame*> low;
  for (size_t at : low_at) low.push_back(&run.sink.frames[at]);
  ExpectSameInLibvpxAndLibavcodec(low);
  VP8DecoderImpl dec;
  Pictures pics;
  VideoCodec low_settings = Settings(160, 90, 100, 15);
  ASSERT_EQ(0, dec.InitDecode(&low_settings, 1));
  dec.RegisterDecodeCompleteCallback(&pics);
  for (size_t n = 0; n < low.size(); ++n) {
    std::vector<uint8_t> copy = low[n]->bytes;
    EncodedImage img = ImageOf(*low[n], &copy);
    EXPECT_EQ(0, dec.Decode(img, false, nullptr, &low[n]->info, 0)) << n;
  }
  ASSERT_EQ(low.size(), pics.marks.size());
  for (size_t n = 0; n < pics.marks.size(); ++n) EXPECT_EQ(1, pics.marks[n]) << n;
}

// A lossy link takes a main frame and its low frame together; the main
// receiver acknowledges. The low stream heals without key frames as the main
// one does, and every low picture its decoder shows as intact is the
// lossless decode's picture.
TEST(Vp8Codec, LowStreamRecoversFromLossWithoutKeyFrames) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 400, 15), true);
  run.enc->SetChannelParameters(0, 100);
  VideoSource src(320, 180, 23);
  VP8DecoderImpl main_dec, low_dec;
  Pictures main_pics, low_pics;
  VideoCodec low_settings = Settings(160, 90, 100, 15);
  ASSERT_EQ(0, main_dec.InitDecode(&run.settings, 1));
  ASSERT_EQ(0, low_dec.InitDecode(&low_settings, 1));
  main_dec.RegisterDecodeCompleteCallback(&main_pics);
  low_dec.RegisterDecodeCompleteCallback(&low_pics);
  vpx_codec_ctx_t lossless, lossy;
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&lossless, vpx_codec_vp8_dx(), nullptr, 0));
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&lossy, vpx_codec_vp8_dx(), nullptr, 0));
  std::mt19937 loss(77);
  std::deque<std::pair<int, int32_t>> acks;
  bool main_missing = false, low_missing = false;
  int losses = 0, recovered = 0, clean_low = 0, skipped = 0;
  std::vector<int> pending;
  // The receiver's acknowledgements keep the back channel connected, which
  // lets one frame in a row predict from an unconfirmed picture.
  const int kRttFrames = 2, kConnected = 1, kMaxRun = kConnected;
  for (int i = 0; i < 300; ++i) {
    const size_t before = run.sink.frames.size();
    EncodeWithAcks(&run, &src, i, 400, 2, &acks, kConnected);
    if (run.sink.frames.size() == before) continue;
    const Frame& main = run.sink.frames[before];
    const Frame* low = run.sink.frames.size() > before + 1 ? &run.sink.frames[before + 1] : nullptr;
    if (low == nullptr) ++skipped;
    std::vector<uint8_t> lossless_luma;
    if (low != nullptr) {
      EXPECT_EQ(i == 0, low->key) << i;
      lossless_luma = BareDecodeLuma(&lossless, low->bytes);
      ASSERT_FALSE(lossless_luma.empty()) << i;
    }
    if (i > 5 && loss() % 20 == 0) {  // 5 % loss of both streams
      main_missing = true;
      low_missing = low_missing || low != nullptr;
      ++losses;
      pending.push_back(i);
      continue;
    }
    std::vector<uint8_t> copy = main.bytes;
    EncodedImage img = ImageOf(main, &copy);
    const size_t shown = main_pics.marks.size();
    main_dec.Decode(img, main_missing, nullptr, &main.info, 0);
    main_missing = false;
    if (main_pics.marks.size() > shown && main_pics.marks.back() == 1) {
      acks.push_back({i + kRttFrames, static_cast<int32_t>(main.index)});
    }
    if (low == nullptr) continue;
    std::vector<uint8_t> low_copy = low->bytes;
    EncodedImage low_img = ImageOf(*low, &low_copy);
    const size_t low_shown = low_pics.marks.size();
    low_dec.Decode(low_img, low_missing, nullptr, &low->info, 0);
    low_missing = false;
    const std::vector<uint8_t> lossy_luma = BareDecodeLuma(&lossy, low->bytes);
    if (low_pics.marks.size() > low_shown && low_pics.marks.back() == 1) {
      ++clean_low;
      // The decoder's own reference bookkeeping says intact: the pixels are
      // the lossless decoder's.
      EXPECT_TRUE(lossy_luma == lossless_luma) << i;
      for (int lost : pending) {
        if (i - lost <= kMaxRun + kRttFrames + 2) ++recovered;
      }
      pending.clear();
    }
  }
  vpx_codec_destroy(&lossless);
  vpx_codec_destroy(&lossy);
  std::printf("low stream: %d of %d losses recovered in time, %d intact pictures, %d left out\n",
              recovered, losses, clean_low, skipped);
  ASSERT_GT(losses, 4);
  EXPECT_GT(skipped, 10);
  EXPECT_GT(clean_low, 150);
  EXPECT_GE(recovered * 10, losses * 9) << recovered << " of " << losses;
}

// Random back-channel records (rates, stream counts, good-picture lists of
// numbers sent or not, counts out of range) in the acknowledged mode: both
// streams stay decodable and the low encoder's LAST stays the decoder's.
TEST(Vp8Codec, RandomBackChannelRecordsKeepBothStreamsDecodable) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 300, 15), true);
  VideoSource src(320, 180, 31);
  std::mt19937 rng(2024);
  vpx_codec_ctx_t main_dec, low_dec;
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&main_dec, vpx_codec_vp8_dx(), nullptr, 0));
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&low_dec, vpx_codec_vp8_dx(), nullptr, 0));
  vpx_image_t enc_last, dec_last;
  kolvane::vp8::AllocReferenceImage(&enc_last, 160, 90);
  kolvane::vp8::AllocReferenceImage(&dec_last, 160, 90);
  unsigned int newest = 0;
  int low_frames = 0;
  bool low_started = false;
  for (int i = 0; i < 150; ++i) {
    BcManager::EncodeParameters p;
    p.target_bitrate = static_cast<int32_t>(rng() % 900) - 50;
    p.stream_count = rng() % 5 == 0 ? 1 : 2;
    p.good_picture_count = static_cast<int32_t>(rng() % 40) - 4;
    for (int k = 0; k < BcManager::kMaxGoodPictures; ++k)
      p.good_pictures[k] = static_cast<int32_t>(newest) - static_cast<int32_t>(rng() % 12) + 2;
    // Connection values off and on, and out of range either way.
    p.connected = static_cast<int32_t>(rng() % 6) - 2;
    run.enc->SetParasFromVNM(p);
    AdvanceOneLimiterInterval(&run);
    const size_t before = run.sink.frames.size();
    EncodeFrames(&run, &src, 1, 15, i);
    for (size_t k = before; k < run.sink.frames.size(); ++k) {
      const Frame& f = run.sink.frames[k];
      if (f.stream == 0) newest = f.index;
      vpx_codec_ctx_t* dec = f.stream == 0 ? &main_dec : &low_dec;
      if (f.stream == 1 && !low_started) {
        EXPECT_TRUE(f.key) << i;
        low_started = true;
      }
      ASSERT_EQ(VPX_CODEC_OK, vpx_codec_decode(dec, f.bytes.data(),
                                               static_cast<unsigned int>(f.bytes.size()), nullptr,
                                               0))
          << i << " stream " << f.stream;
      int corrupted = 0;
      vpx_codec_control(dec, VP8D_GET_FRAME_CORRUPTED, &corrupted);
      EXPECT_EQ(0, corrupted) << i;
      if (f.stream != 1) continue;
      ++low_frames;
      ASSERT_TRUE(run.enc->CopyLowLastReference(&enc_last));
      vpx_ref_frame_t ref;
      ref.frame_type = VP8_LAST_FRAME;
      ref.img = dec_last;
      ASSERT_EQ(VPX_CODEC_OK, vpx_codec_control(&low_dec, VP8_COPY_REFERENCE, &ref));
      EXPECT_TRUE(SameImage(enc_last, dec_last, 160, 90)) << i;
    }
  }
  EXPECT_GT(low_frames, 60);
  vpx_img_free(&enc_last);
  vpx_img_free(&dec_last);
  vpx_codec_destroy(&main_dec);
  vpx_codec_destroy(&low_dec);
}

// In the acknowledged mode a key-frame request right after a key frame is
// void; the next one is kept.
TEST(Vp8Codec, KeyRequestRightAfterAKeyFrameIsVoid) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 300, 15), true);
  VideoSource src(320, 180, 4);
  const std::vector<VideoFrameType> key{kKeyFrame};
  // Per frame: a key frame requested, a key frame expected.
  const struct {
    bool request, expect_key;
  } steps[] = {{false, true}, {true, false}, {true, true}, {true, false},
               {false, false}, {false, false}, {true, true}};
  int i = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(i);
    I420Picture pic = src.Frame(i);
    I420VideoFrame frame;
    ToFrame(pic, &frame, static_cast<uint32_t>(i * 6000));
    const size_t before = run.sink.frames.size();
    ASSERT_EQ(0, run.enc->Encode(frame, nullptr, step.request ? &key : nullptr));
    ASSERT_EQ(before + 1, run.sink.frames.size());
    EXPECT_EQ(step.expect_key, run.sink.frames.back().key);
    ++i;
  }
}

// Each layer's share of the bits over 10 s is within 15 % of its target.
TEST(Vp8Codec, LayerRatesFollowTheirTargets) {
  for (int layers = 2; layers <= 4; ++layers) {
    SCOPED_TRACE(layers);
    EncoderRun run;
    const int kbps = 600;
    Prepare(&run, Settings(640, 360, kbps, 30, layers), false);
    const vpx_codec_enc_cfg_t cfg = run.enc->config();
    VideoSource src(640, 360, 13);
    EncodeFrames(&run, &src, 300, 30);
    std::vector<double> bits(static_cast<size_t>(layers), 0);
    for (const Frame& f : run.sink.frames) {
      if (f.key) continue;  // the key frame belongs to no layer's budget
      bits[f.info.codecSpecific.VP8.temporalIdx] += f.bytes.size() * 8.0;
    }
    double cumulative = 0;
    for (int t = 0; t < layers; ++t) {
      cumulative += bits[static_cast<size_t>(t)];
      const double kbit_s = cumulative / 10.0 / 1000.0;
      EXPECT_NEAR(cfg.ts_target_bitrate[t], kbit_s, cfg.ts_target_bitrate[t] * 0.15) << t;
    }
  }
}

// The acknowledged mode with its drops keeps the rate within 15 %.
TEST(Vp8Codec, AcknowledgedModeRateWithDrops) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 250, 15), true);
  VideoSource src(320, 180, 14, 4.0);
  // The caller paces frames to the rate the encoder recommends.
  double now = 0;
  while (now < 10.0) {
    EncodeFrames(&run, &src, 1, 15, static_cast<int>(now * 15));
    now += 1.0 / run.enc->record().framerate;
  }
  size_t bytes = 0;
  for (const Frame& f : run.sink.frames) bytes += f.bytes.size();
  const double kbps = bytes * 8.0 / 10.0 / 1000.0;
  EXPECT_NEAR(250, kbps, 250 * 0.15) << kbps;
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// Feedback mode over a lossy link: the test receiver turns decoded
// reference frames into RPSI and damaged frames into SLI, one round trip
// late. No key frame after the first; clean pictures come back within a
// round trip and two reference updates.
TEST(Vp8Codec, FeedbackModeRecoversFromLossWithoutKeyFrames) {
  EncoderRun run;
  VideoCodec s = Settings(320, 180, 300, 15);
  s.codecSpecific.VP8.feedbackModeOn = true;
  Prepare(&run, s, false);
  run.enc->SetChannelParameters(0, 100);
  VP8DecoderImpl dec;
  Pictures pics;
  ASSERT_EQ(0, dec.InitDecode(&run.settings, 1));
  dec.RegisterDecodeCompleteCallback(&pics);
  VideoSource src(320, 180, 15);
  std::mt19937 loss(7);
  const int kRttFrames = 2, kWindow = kRttFrames + 2 * 2 + 2;
  std::deque<std::pair<int, uint64_t>> rpsi;
  std::deque<int> sli;
  bool missing = false;
  int losses = 0, recovered = 0;
  std::vector<int> pending;
  for (int i = 0; i < 150; ++i) {
    CodecSpecificInfo info{};
    info.codecType = kVideoCodecVP8;
    while (!rpsi.empty() && rpsi.front().first <= i) {
      info.codecSpecific.VP8.hasReceivedRPSI = true;
      info.codecSpecific.VP8.pictureIdRPSI = rpsi.front().second;
      rpsi.pop_front();
    }
    while (!sli.empty() && sli.front() <= i) {
      info.codecSpecific.VP8.hasReceivedSLI = true;
      sli.pop_front();
    }
    I420Picture pic = src.Frame(i);
    I420VideoFrame frame;
    ToFrame(pic, &frame, static_cast<uint32_t>(i * 6000));
    const size_t before = run.sink.frames.size();
    ASSERT_EQ(0, run.enc->Encode(frame, &info, nullptr));
    ASSERT_EQ(before + 1, run.sink.frames.size());
    const Frame& f = run.sink.frames.back();
    if (i > 0) {
      EXPECT_FALSE(f.key) << i;
    }
    if (i > 5 && loss() % 20 == 0) {
      missing = true;
      ++losses;
      pending.push_back(i);
      continue;
    }
    std::vector<uint8_t> copy = f.bytes;
    EncodedImage img = ImageOf(f, &copy);
    const size_t refs = pics.ref_ids.size();
    const int32_t r = dec.Decode(img, missing, nullptr, &f.info, 0);
    missing = false;
    for (size_t k = refs; k < pics.ref_ids.size(); ++k) {
      rpsi.push_back({i + kRttFrames, pics.ref_ids[k]});
    }
    if (r == VP8DecoderImpl::kCorruptedFrame) {
      sli.push_back(i + kRttFrames);
    } else if (r == 0) {
      for (int lost : pending) {
        if (i - lost <= kWindow) ++recovered;
      }
      pending.clear();
    }
  }
  ASSERT_GT(losses, 2);
  EXPECT_GE(recovered * 10, losses * 9) << recovered << " of " << losses;
  // The reference-selection stream, whole, decodes alike in both decoders.
  std::vector<const Frame*> sent;
  for (const Frame& f : run.sink.frames) sent.push_back(&f);
  ExpectSameInLibvpxAndLibavcodec(sent);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// Counts the decode results a user's decoder reports through the manager.
class ReportCounter : public DecoderStatusCallback {
 public:
  void OnDecodingResult(bool, int) override { ++reports; }
  int reports = 0;
};

// In the acknowledged mode a frame predicted from the picture a lost frame
// would have left is refused: not shown and not reported as decoded, so its
// number never reaches the sender as a good picture. The first frame the
// sender predicts from an acknowledged picture again is shown, with the
// pixels of a decoder that lost nothing.
TEST(Vp8Codec, AcknowledgedModeRefusesPicturesPredictedFromALostOne) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 300, 15), true);
  run.enc->SetChannelParameters(0, 50);
  VideoSource src(320, 180, 9);
  VP8DecoderImpl dec;
  Pictures pics;
  ASSERT_EQ(0, dec.InitDecode(&run.settings, 1));
  ASSERT_TRUE(dec.own_video_mode());
  dec.RegisterDecodeCompleteCallback(&pics);
  const unsigned kUser = 5;
  BcManager manager(nullptr, 1);
  ReportCounter counter;
  manager.SetDecoderStatusHandler(kUser, &counter);
  dec.SetUid(kUser);
  dec.RegisterBcManager(&manager);
  // Bare decoders beside ours, one given every frame, one what ours gets.
  vpx_codec_ctx_t lossless, lossy;
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&lossless, vpx_codec_vp8_dx(), nullptr, 0));
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&lossy, vpx_codec_vp8_dx(), nullptr, 0));
  std::deque<std::pair<int, int32_t>> acks;
  // The receiver acknowledges, so the back channel is connected: every
  // other frame may predict from an unconfirmed picture.
  const int kLost = 12, kConnected = 1;
  bool missing = false;
  int refused = 0, shown_after = -1;
  int32_t lost_number = -1;
  for (int i = 0; i < 40 && shown_after < 0; ++i) {
    const size_t before = run.sink.frames.size();
    EncodeWithAcks(&run, &src, i, 300, 1, &acks, kConnected);
    ASSERT_EQ(before + 1, run.sink.frames.size()) << i;
    const Frame& f = run.sink.frames.back();
    const std::vector<uint8_t> clean_luma = BareDecodeLuma(&lossless, f.bytes);
    // The frame after the loss may be one that must predict from a
    // confirmed picture; it is lost too, so that the one after it predicts
    // from a lost picture.
    if (i == kLost || (i == kLost + 1 && run.enc->record().last_ref_number != lost_number)) {
      lost_number = static_cast<int32_t>(f.index);
      missing = true;
      continue;
    }
    std::vector<uint8_t> copy = f.bytes;
    EncodedImage img = ImageOf(f, &copy);
    const size_t shown = pics.marks.size();
    const int reports = counter.reports;
    const int32_t result = dec.Decode(img, missing, nullptr, &f.info, 0);
    missing = false;
    const std::vector<uint8_t> lossy_luma = BareDecodeLuma(&lossy, f.bytes);
    if (pics.marks.size() > shown) {
      EXPECT_EQ(0, result) << i;
      EXPECT_EQ(1, pics.marks.back()) << i;
      EXPECT_EQ(reports + 1, counter.reports) << i;
      EXPECT_TRUE(lossy_luma == clean_luma) << i;
      acks.push_back({i + 1, static_cast<int32_t>(f.index)});
      if (i > kLost) shown_after = i;
    } else {
      // Only frames after the loss are refused, and never reported: frames
      // that predict from the lost, unconfirmed picture.
      EXPECT_GT(i, kLost);
      EXPECT_EQ(3, run.enc->record().ref_kind) << i;
      EXPECT_EQ(VIDEO_CODEC_ERROR, result) << i;
      EXPECT_EQ(reports, counter.reports) << i;
      ++refused;
    }
    if (i > 0) {
      EXPECT_FALSE(f.key) << i;  // the stream heals without a key frame
    }
  }
  vpx_codec_destroy(&lossless);
  vpx_codec_destroy(&lossy);
  EXPECT_GE(refused, 1);
  EXPECT_GT(shown_after, kLost);
  EXPECT_LE(shown_after, kLost + 6);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// Frames on LAST not yet acknowledged keep the back channel's connection:
// they hang on a confirmed picture within the unacknowledged run that the
// connection allows. (Reported as unconnected, every late acknowledgement
// ended the connection and the manager asked for key frames at its start
// rate.)
TEST(Vp8Codec, AcknowledgedModeFramesKeepTheBackChannelConnected) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 300, 15), true);
  BcManager manager(nullptr, 1);
  run.enc->SetGlobalBcManager(&manager);
  VideoSource src(320, 180, 4);
  std::deque<std::pair<int, int32_t>> acks;
  int unacked_frames = 0;
  int connected = 0;  // the manager's, handed on as the back channel does
  for (int i = 0; i < 30; ++i) {
    // The receiver's acknowledgements come two frames late, and none for
    // frames 10 to 19.
    EncodeWithAcks(&run, &src, i, 300, 1, &acks, connected);
    ASSERT_FALSE(run.sink.frames.empty());
    const Frame& f = run.sink.frames.back();
    if (i < 10 || i >= 20) acks.push_back({i + 2, static_cast<int32_t>(f.index)});
    if (run.enc->record().ref_kind == 3) ++unacked_frames;
    BcManager::EncodeParameters p;
    manager.GetEncoderParameters(0, p);
    EXPECT_EQ(1, p.connected) << i;
    connected = p.connected;
  }
  EXPECT_GT(unacked_frames, 5);
}

// The back channel's connection value is how many frames in a row may
// predict from a picture the receiver has not confirmed: none before the
// connection (every inter frame predicts from a confirmed picture), one once
// connected (then a frame on a confirmed picture), none again after the
// connection ends.
TEST(Vp8Codec, ConnectionValueLimitsFramesOnUnconfirmedPictures) {
  struct Case {
    const char* name;
    int connected_from, connected_until;  // frames handed connection value 1
    bool records;  // the back channel hands records (else the encoder runs alone)
  };
  const Case cases[] = {{"no back channel", 0, 0, false},
                        {"never connected", 0, 0, true},
                        {"connected", 1, 80, true},
                        {"connected and ended", 20, 60, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRun run;
    Prepare(&run, Settings(320, 180, 300, 15), true);
    VideoSource src(320, 180, 14);
    vpx_codec_ctx_t bare;
    ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&bare, vpx_codec_vp8_dx(), nullptr, 0));
    std::deque<std::pair<int, int32_t>> acks;
    std::set<int32_t> confirmed;  // acknowledged numbers handed over, and key frames
    int previous_kind = 0, unconfirmed_refs = 0, sent = 0;
    for (int i = 0; i < 80; ++i) {
      const int connected = i >= c.connected_from && i < c.connected_until ? 1 : 0;
      for (const auto& a : acks)
        if (a.first <= i) confirmed.insert(a.second);
      const size_t before = run.sink.frames.size();
      if (c.records) {
        EncodeWithAcks(&run, &src, i, 300, 1, &acks, connected);
      } else {
        EncodeFrames(&run, &src, 1, 15, i);
      }
      if (run.sink.frames.size() == before) continue;
      ++sent;
      const Frame& f = run.sink.frames.back();
      ASSERT_FALSE(BareDecodeLuma(&bare, f.bytes).empty()) << i;
      const kolvane::vp8::Vp8Record& r = run.enc->record();
      EXPECT_EQ(i == 0, f.key) << i;
      if (f.key) {
        EXPECT_EQ(0, r.ref_kind) << i;
        confirmed.insert(static_cast<int32_t>(f.index));
      } else if (connected == 0) {
        EXPECT_EQ(2, r.ref_kind) << i;
      } else {
        EXPECT_TRUE(r.ref_kind == 2 || r.ref_kind == 3) << i << " kind " << r.ref_kind;
        // One frame on an unconfirmed picture, then one on a confirmed one.
        if (previous_kind == 3) {
          EXPECT_EQ(2, r.ref_kind) << i;
        }
      }
      if (r.ref_kind == 2) {
        EXPECT_EQ(1u, confirmed.count(r.last_ref_number)) << i << " from " << r.last_ref_number;
      } else if (r.ref_kind == 3) {
        EXPECT_EQ(0u, confirmed.count(r.last_ref_number)) << i << " from " << r.last_ref_number;
        ++unconfirmed_refs;
      }
      previous_kind = r.ref_kind;
      // Acknowledgements two frames late; none for frames 30 to 39, so that
      // frames reach back past unconfirmed ones.
      if (c.records && (i < 30 || i >= 40)) {
        acks.push_back({i + 2, static_cast<int32_t>(f.index)});
      }
    }
    vpx_codec_destroy(&bare);
    std::printf("%s: %d of 80 frames sent, %d on unconfirmed pictures\n", c.name, sent,
                unconfirmed_refs);
    EXPECT_GT(sent, 60);
    if (c.connected_until > c.connected_from) {
      EXPECT_GT(unconfirmed_refs, 10);
    } else {
      EXPECT_EQ(0, unconfirmed_refs);
    }
  }
}

// The frame limiter paces at 12 frames a second until the adaptation has
// judged the link, then at the adaptation's rate, within the configured one.
TEST(Vp8Codec, FrameLimiterStartsAt12AndFollowsTheAdaptation) {
  EncoderRun run;
  Prepare(&run, Settings(320, 180, 1000, 15), true);
  EXPECT_DOUBLE_EQ(12.0, run.enc->limiter_rate());
  VideoSource src(320, 180, 6);
  std::deque<std::pair<int, int32_t>> acks;
  double highest = 0;
  for (int i = 0; i < 40; ++i) {
    EncodeWithAcks(&run, &src, i, 1000, 1, &acks);
    ASSERT_FALSE(run.sink.frames.empty());
    acks.push_back({i + 1, static_cast<int32_t>(run.sink.frames.back().index)});
    if (run.enc->record().frame_count < 4) {
      EXPECT_DOUBLE_EQ(12.0, run.enc->limiter_rate()) << i;
    } else {
      EXPECT_DOUBLE_EQ(std::min(run.enc->record().framerate, 15.0), run.enc->limiter_rate()) << i;
    }
    highest = std::max(highest, run.enc->limiter_rate());
  }
  EXPECT_GT(highest, 12.0);
  EXPECT_LE(highest, 15.0);
}

}  // namespace
}  // namespace TavixRTC
