// The rendered picture's quality back to back against bare codecs given the
// same numbered frames at the same rate and frame rate: libvpx for VP8, and
// x264 decoded by libavcodec for H.264. Frame N rendered at B is compared
// with source frame N.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <x264.h>
}
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cstdio>
#include <vector>

#include "chat_engine/video_engine/tests/video_engine_call_support.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

// Measures how much picture quality the whole call costs compared with the codec alone. RunCall
// sends numbered frames from A to B and yields the PSNR of what B rendered, while taps collect the
// bytes sent and the encoder's target rate. The same source frames then go through a bare encoder
// and decoder in this process, once at the rate the engine used and once at the ceiling. The
// engine's mean has to stay within a tolerance of the first bare result and above a fixed floor;
// the second bare result checks the reference itself.
constexpr int kWidth = 640, kHeight = 360, kFps = 15, kKbps = 500;
constexpr int kSeconds = 10;

// Frame numbers start at 1 and the vector at 0, so frame n is at index n - 1.
std::vector<TavixRTC::I420VideoFrame> SourceFrames(int count) {
  NumberedFrames frames(kWidth, kHeight, kFps);
  std::vector<TavixRTC::I420VideoFrame> out(static_cast<size_t>(count));
  for (int n = 1; n <= count; ++n) frames.Make(n, &out[static_cast<size_t>(n - 1)]);
  return out;
}

// Mean PSNR of libvpx's real-time CBR encoding of |source|, decoded by libvpx.
double BareVp8Psnr(const std::vector<TavixRTC::I420VideoFrame>& source, int kbps) {
  vpx_codec_enc_cfg_t cfg;
  vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
  cfg.g_w = kWidth;
  cfg.g_h = kHeight;
  cfg.g_threads = 1;
  // Time runs in 1/90000 s, so one frame at 15 a second lasts 90000 / 15 = 6000 ticks, the step
  // used in the encode call.
  cfg.g_timebase = {1, 90000};
  cfg.rc_target_bitrate = static_cast<unsigned>(kbps);
  cfg.rc_end_usage = VPX_CBR;
  // Without lag each encode call returns the packet of the frame just given, which lets the loop
  // compare the decoded picture with the current source frame.
  cfg.g_lag_in_frames = 0;
  cfg.g_error_resilient = 1;
  cfg.kf_mode = VPX_KF_DISABLED;
  vpx_codec_ctx_t encoder, decoder;
  EXPECT_EQ(VPX_CODEC_OK, vpx_codec_enc_init(&encoder, vpx_codec_vp8_cx(), &cfg, 0));
  vpx_codec_control(&encoder, VP8E_SET_CPUUSED, -6);
  EXPECT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), nullptr, 0));
  std::vector<double> psnrs;
  for (size_t i = 0; i < source.size(); ++i) {
    const TavixRTC::I420VideoFrame& frame = source[i];
    vpx_image_t image;
    // Wrapping assumes the planes lie back to back; the loop below puts in the frame's real plane
    // pointers and strides. Nothing is copied, and the cast is needed only because vpx_image_t has
    // non-const pointers.
    vpx_img_wrap(&image, VPX_IMG_FMT_I420, kWidth, kHeight, 1, const_cast<uint8_t*>(frame.buffer(TavixRTC::kYPlane)));
    for (int p = 0; p < 3; ++p) {
      const auto plane = static_cast<TavixRTC::PlaneType>(p);
      image.planes[p] = const_cast<uint8_t*>(frame.buffer(plane));
      image.stride[p] = frame.stride(plane);
    }
    vpx_codec_encode(&encoder, &image, static_cast<vpx_codec_pts_t>(i) * 6000, 6000, 0, VPX_DL_REALTIME);
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&encoder, &iter)) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      // Decoded at once, because the packet's memory belongs to the encoder and is valid only
      // until the next encode call.
      vpx_codec_decode(&decoder, static_cast<const uint8_t*>(pkt->data.frame.buf),
                       static_cast<unsigned>(pkt->data.frame.sz), nullptr, 0);
      vpx_codec_iter_t out = nullptr;
      while (vpx_image_t* img = vpx_codec_get_frame(&decoder, &out)) {
        TavixRTC::I420VideoFrame decoded;
        // The decoder's rows can be wider than the picture, so sizes come from the stride: a
        // stride of 704 would make the luma plane 704 * 360 = 253440 bytes.
        decoded.CreateFrame(img->stride[0] * kHeight, img->planes[0], img->stride[1] * (kHeight / 2),
                            img->planes[1], img->stride[2] * (kHeight / 2), img->planes[2], kWidth, kHeight,
                            img->stride[0], img->stride[1], img->stride[2]);
        psnrs.push_back(TavixRTC::I420PSNR(&frame, &decoded));
      }
    }
  }
  vpx_codec_destroy(&encoder);
  vpx_codec_destroy(&decoder);
  return MeanPsnr(psnrs);
}

// Mean PSNR of x264's real-time constrained-baseline encoding of |source|
// at the rate, decoded by libavcodec.
double BareH264Psnr(const std::vector<TavixRTC::I420VideoFrame>& source, int kbps) {
  x264_param_t param;
  // Must come first, since it fills the whole structure and would overwrite the settings below.
  // The zerolatency tune turns off lookahead and B-frames, so pictures come out in source order.
  x264_param_default_preset(&param, "veryfast", "zerolatency");
  param.i_width = kWidth;
  param.i_height = kHeight;
  param.i_fps_num = kFps;
  param.i_fps_den = 1;
  param.i_threads = 1;
  param.i_csp = X264_CSP_I420;
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_bitrate = kbps;
  param.rc.i_vbv_max_bitrate = kbps;
  // In kbit, so a buffer equal to the rate holds one second of video.
  param.rc.i_vbv_buffer_size = kbps;
  // The decoder is opened without any stream headers, so it has to find the SPS and PPS in the
  // stream itself.
  param.b_repeat_headers = 1;
  param.b_annexb = 1;
  // Far above the 150 frames encoded, so the interval never forces a second key frame.
  param.i_keyint_max = 10000;
  // Applied last, so that it can restrict whatever the preset and the lines above have chosen.
  x264_param_apply_profile(&param, "baseline");
  x264_t* encoder = x264_encoder_open(&param);
  EXPECT_NE(nullptr, encoder);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  EXPECT_EQ(0, avcodec_open2(context, codec, nullptr));
  AVPacket* packet = av_packet_alloc();
  AVFrame* out = av_frame_alloc();
  std::vector<double> psnrs;
  size_t next = 0;  // the source frame the next decoded picture shows
  for (size_t i = 0; i < source.size() && encoder != nullptr; ++i) {
    const TavixRTC::I420VideoFrame& frame = source[i];
    x264_picture_t in, encoded;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int p = 0; p < 3; ++p) {
      const auto plane = static_cast<TavixRTC::PlaneType>(p);
      in.img.plane[p] = const_cast<uint8_t*>(frame.buffer(plane));
      in.img.i_stride[p] = frame.stride(plane);
    }
    in.i_pts = static_cast<int64_t>(i);
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int bytes = x264_encoder_encode(encoder, &nals, &count, &in, &encoded);
    // 0 means no output for this call and a negative value an error; neither leaves anything to
    // decode.
    if (bytes <= 0) continue;
    // x264 lays the payloads of all NAL units of a frame one after another in memory, so the first
    // pointer with the total size covers the whole frame.
    packet->data = nals[0].p_payload;
    packet->size = bytes;
    if (avcodec_send_packet(context, packet) != 0) continue;
    while (avcodec_receive_frame(context, out) == 0) {
      TavixRTC::I420VideoFrame decoded;
      decoded.CreateFrame(out->linesize[0] * kHeight, out->data[0], out->linesize[1] * (kHeight / 2), out->data[1],
                          out->linesize[2] * (kHeight / 2), out->data[2], kWidth, kHeight, out->linesize[0],
                          out->linesize[1], out->linesize[2]);
      // Paired by output order, not by i: if the decoder gives out its first picture only during
      // the second pass, that picture is still compared with source[0].
      if (next < source.size()) psnrs.push_back(TavixRTC::I420PSNR(&source[next++], &decoded));
    }
  }
  av_frame_free(&out);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  if (encoder != nullptr) x264_encoder_close(encoder);
  return MeanPsnr(psnrs);
}

struct QualityCase {
  const char* name;
  bool standard;
  int codecIndex;
  // How far below the bare codec at the same rate the rendered picture may
  // stay (1 dB is the goal; the standard mode's VP8 settings cost more at
  // the start rate it keeps, see the figures printed).
  double toleranceDb;
  // An absolute minimum that holds however badly the bare codec does.
  double floorDb;
};

class VideoEngineQuality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(VideoEngineQuality, RenderedPsnrAgainstTheBareCodecAtTheSameRate) {
  const QualityCase& c = GetParam();
  CallOptions o;
  o.standard = c.standard;
  o.codecIndex = c.codecIndex;
  o.seconds = kSeconds;
  o.maxBitrate = kKbps * 1000;
  o.seed = 11;
  // Atomic so that packets may be counted on a different thread from the one that reads the sum.
  std::atomic<int64_t> bytes{0};
  o.tap = [&bytes](const IVideoListener::PacketInfo& info) { bytes += info.length; };
  // The rate the engine's encoder is given, once a second.
  int64_t targetSum = 0;
  int targets = 0;
  o.beforeFrame = [&](int n, Call& call) {
    // One sample every 15 frames, about ten over the call.
    if (n % kFps != 0) return;
    targetSum += call.a->getSendTargetBitRate();
    ++targets;
  };
  const CallResult r = RunCall(o);
  const double engine = MeanPsnr(r.psnrs);
  // Bytes to kbit/s over the whole call: 625000 bytes are 5000000 bits, over 10 s and divided by
  // 1000 that is 500.
  const int sentKbps = static_cast<int>(bytes.load() * 8 / kSeconds / 1000);
  // Stays 0 if the hook never took a sample, which avoids a division by zero.
  const int targetKbps = targets > 0 ? static_cast<int>(targetSum / targets) : 0;
  const std::vector<TavixRTC::I420VideoFrame> source = SourceFrames(kSeconds * kFps);
  const char* bareName = c.codecIndex == 0 ? "libvpx" : "x264 + libavcodec";
  auto bare = [&](int kbps) { return c.codecIndex == 0 ? BareVp8Psnr(source, kbps) : BareH264Psnr(source, kbps); };
  const double bareAtCeiling = bare(kKbps);
  // The standard mode's encoder keeps its start rate (no back channel sets
  // one): its packets, nearly all payload, are its rate.
  const int rateKbps = c.standard ? sentKbps : targetKbps;
  const double bareAtTarget = bare(rateKbps);
  printf("%s, %d kbit/s ceiling: rendered %zu of %d; encoder target %d kbit/s, %d kbit/s sent (FEC and "
         "headers included); engine PSNR %.2f dB; bare %s %.2f dB at %d kbit/s (%+.2f dB), %.2f dB at %d kbit/s\n",
         c.name, kKbps, r.numbers.size(), r.frames, targetKbps, sentKbps, engine, bareName, bareAtTarget, rateKbps,
         engine - bareAtTarget, bareAtCeiling, kKbps);
  // Checks the yardstick: if the bare codec did poorly at the full rate, being close to it would
  // prove little.
  EXPECT_GT(bareAtCeiling, 32.0);
  // With a bare result of 34.0 dB and a tolerance of 1.0, the engine needs at least 33.0 dB.
  EXPECT_GE(engine, bareAtTarget - c.toleranceDb) << c.name;
  EXPECT_GE(engine, c.floorDb) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoEngineQuality,
                         ::testing::Values(QualityCase{"custom VP8", false, 0, 1.0, 32.0},
                                           QualityCase{"standard VP8", true, 0, 3.0, 30.5},
                                           QualityCase{"custom H.264", false, 1, 1.0, 32.0},
                                           QualityCase{"standard H.264", true, 1, 1.0, 32.0}),
                         [](const ::testing::TestParamInfo<QualityCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so the
                           // names with spaces and dots cannot be used; the first case becomes
                           // CustomVp8.
                           return std::string(info.param.standard ? "Standard" : "Custom") +
                                  (info.param.codecIndex == 0 ? "Vp8" : "H264");
                         });

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix
