// The synthetic camera's frame-number code: read back at every size it is
// drawn at, after real VP8 coding at a call's rate, after scaling of the
// decoded picture up and down, and refused rather than misread when cells
// are damaged.
#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/scale.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include <cstring>
#include <random>
#include <vector>

#include "platform/avfoundation/camera_source.h"
#include "platform/avfoundation/tests/vp8_loop.h"

namespace platform {
namespace {

TEST(FrameCodeTest, ReadsBackAtEverySizeItIsDrawnAt) {
  struct Size {
    int w, h;
  } sizes[] = {{640, 360}, {320, 180}, {1280, 720}, {352, 288}, {176, 144}, {641, 361}, {80, 45}, {1920, 1080}};
  for (const Size& s : sizes) {
    for (int64_t n : {0, 1, 2, 15, 255, 65535, 65536, 1234567, 99999999}) {
      Nv12Image image = MakeSyntheticFrame(n, s.w, s.h);
      EXPECT_EQ(n, ReadFrameCode(image.y.data(), s.w, s.w, s.h)) << s.w << "x" << s.h << " " << n;
      EXPECT_EQ(n, ReadFrameNumber(image.y.data(), s.w, s.w, s.h)) << s.w << "x" << s.h << " " << n;
    }
  }
  // The code carries what the digits show: the number modulo 10^8.
  Nv12Image big = MakeSyntheticFrame(100000007, 640, 360);
  EXPECT_EQ(7, ReadFrameCode(big.y.data(), 640, 640, 360));
  // Too small to hold cells of 2x2 pixels: nothing drawn, nothing read.
  Nv12Image tiny = MakeSyntheticFrame(5, 79, 60);
  EXPECT_EQ(-1, ReadFrameCode(tiny.y.data(), 79, 79, 60));
  // A stride wider than the picture.
  Nv12Image image = MakeSyntheticFrame(4242, 320, 180);
  std::vector<uint8_t> wide(400 * 180, 0);
  for (int r = 0; r < 180; ++r) memcpy(&wide[r * 400], &image.y[r * 320], 320);
  EXPECT_EQ(4242, ReadFrameCode(wide.data(), 400, 320, 180));
}

// CRC-8, polynomial 0x07, initial 0xff, over the four big-endian bytes: values
// from polynomial division of (value ^ 0xff000000) * x^8 by x^8 + x^2 + x + 1,
// the same the benchmark's picture maker pins.
TEST(FrameCodeTest, CrcIsTheCodesOwn) {
  EXPECT_EQ(0xd1, FrameCode::Crc(0));
  EXPECT_EQ(0xd6, FrameCode::Crc(1));
  EXPECT_EQ(0xa8, FrameCode::Crc(54321));
  EXPECT_EQ(0x83, FrameCode::Crc(99999999));
  EXPECT_EQ(0x3c, FrameCode::Crc(0x5a5a5a5));
}

TEST(FrameCodeTest, TheStripIsNeutralGreyLevelsAtTheBottom) {
  Nv12Image image = MakeSyntheticFrame(0x5a5a5a5, 640, 360);
  EXPECT_EQ(320, FrameCode::Top(360));
  EXPECT_EQ(336, FrameCode::Bottom(360));
  for (int r = 320; r < 336; ++r) {
    for (int c = 0; c < 640; ++c) {
      const uint8_t v = image.y[r * 640 + c];
      ASSERT_TRUE(v == 16 || v == 235) << r << "," << c;
      // Cells are 16 pixels wide: uniform within each.
      ASSERT_EQ(image.y[r * 640 + (c / 16) * 16], v);
    }
  }
  for (int r = 160; r < 168; ++r) {
    for (int c = 0; c < 640; ++c) ASSERT_EQ(128, image.uv[r * 640 + c]);
  }
  // The digits' box stays above.
  EXPECT_EQ(0x5a5a5a5, ReadFrameNumber(image.y.data(), 640, 640, 360));
}

// Cells turned over, greyed or guards lost: -1, never another number. The
// CRC finds every change of up to three cells; random damage beyond is
// refused but for the CRC's 1 in 256.
TEST(FrameCodeTest, DamagedCellsAreRefused) {
  const int w = 640, h = 360;
  const int top = FrameCode::Top(h), bottom = FrameCode::Bottom(h);
  auto paint = [&](std::vector<uint8_t>& y, int cell, uint8_t level) {
    for (int r = top; r < bottom; ++r) memset(&y[r * w + cell * 16], level, 16);
  };
  const int64_t n = 31415926;
  const Nv12Image image = MakeSyntheticFrame(n, w, h);
  auto flip = [&](std::vector<uint8_t>& y, int cell) { paint(y, cell, y[top * w + cell * 16] > 128 ? 16 : 235); };
  struct Case {
    const char* what;
    std::vector<int> flipped;
    int greyed;
  } cases[] = {
      {"a data cell", {2}, -1},       {"the last data cell", {29}, -1}, {"a CRC cell", {33}, -1},
      {"two data cells", {5, 17}, -1}, {"three cells", {3, 20, 36}, -1}, {"the left black guard", {0}, -1},
      {"the right white guard", {38}, -1}, {"a grey data cell", {}, 12},   {"a grey guard", {}, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> y = image.y;
    for (int cell : c.flipped) flip(y, cell);
    if (c.greyed >= 0) paint(y, c.greyed, 125);
    EXPECT_EQ(-1, ReadFrameCode(y.data(), w, w, h)) << c.what;
  }
  // Low contrast everywhere: the strip of another picture.
  std::vector<uint8_t> flat = image.y;
  for (int r = top; r < bottom; ++r) {
    for (int c = 0; c < w; ++c) flat[r * w + c] = static_cast<uint8_t>(100 + (flat[r * w + c] > 128 ? 40 : 0));
  }
  EXPECT_EQ(-1, ReadFrameCode(flat.data(), w, w, h));
  std::vector<uint8_t> grey(w * h, 128);
  EXPECT_EQ(-1, ReadFrameCode(grey.data(), w, w, h));

  // Seeded random damage: one to three flipped cells always refused; more,
  // refused nearly always and never read as a wrong number but through the CRC.
  std::mt19937 random(54);
  int wrong = 0, refused = 0, trials = 0;
  for (int t = 0; t < 2000; ++t) {
    std::vector<uint8_t> y = image.y;
    const int count = 1 + t % 6;
    std::vector<int> cells(FrameCode::kCells);
    for (int i = 0; i < FrameCode::kCells; ++i) cells[i] = i;
    std::shuffle(cells.begin(), cells.end(), random);
    for (int i = 0; i < count; ++i) flip(y, cells[i]);
    const int64_t read = ReadFrameCode(y.data(), w, w, h);
    if (count <= 3) {
      ASSERT_EQ(-1, read) << "trial " << t;
    } else {
      ++trials;
      if (read == -1) ++refused;
      if (read != -1 && read != n) ++wrong;
    }
  }
  std::printf("4-6 random flipped cells: %d of %d refused, %d misread\n", refused, trials, wrong);
  EXPECT_LE(wrong, trials / 100);
}

// Planes of seeded random sizes, strides and bytes (noise, flat, or a real
// picture with random cells overwritten): the readers stay inside the plane
// and give -1 or a number; over pictures of noise never a number.
TEST(FrameCodeTest, RandomPlanesAreReadSafely) {
  std::mt19937 random(5454);
  int numbers_from_noise = 0;
  for (int t = 0; t < 3000; ++t) {
    const int w = std::uniform_int_distribution<int>(1, 700)(random);
    const int h = std::uniform_int_distribution<int>(1, 400)(random);
    const int stride = w + std::uniform_int_distribution<int>(0, 40)(random);
    // Exactly the bytes the plane spans, so a read past it is a read past the heap block.
    std::vector<uint8_t> plane(static_cast<size_t>(stride) * (h - 1) + w);
    const int kind = t % 3;
    if (kind == 0) {
      for (auto& v : plane) v = static_cast<uint8_t>(random());
    } else if (kind == 1) {
      std::fill(plane.begin(), plane.end(), static_cast<uint8_t>(random()));
    } else {
      Nv12Image image = MakeSyntheticFrame(t, w, h);
      for (int r = 0; r < h; ++r) memcpy(&plane[static_cast<size_t>(r) * stride], &image.y[static_cast<size_t>(r) * w], w);
      for (int k = 0; k < 8; ++k) plane[random() % plane.size()] = static_cast<uint8_t>(random());
    }
    const int64_t code = ReadFrameCode(plane.data(), stride, w, h);
    const int64_t number = ReadFrameNumber(plane.data(), stride, w, h);
    ASSERT_GE(code, -1);
    ASSERT_GE(number, -1);
    if (kind == 0 && number != -1) ++numbers_from_noise;
  }
  EXPECT_EQ(0, numbers_from_noise);
}


// 640x360 at 15 fps through VP8 at 300 kbit/s: the digits do not survive,
// the code does, at the decoded size and scaled for a renderer down to
// 320x180 and 160x90 and up to 1280x720, by every libyuv filter.
TEST(FrameCodeTest, SurvivesVp8At300KbitsAndScaling) {
  constexpr int kW = 640, kH = 360, kFps = 15, kFrames = 90;
  Vp8Loop codec(kW, kH, 300, kFps);
  ASSERT_TRUE(codec.ok());
  struct Target {
    int w, h;
    libyuv::FilterMode filter;
  } targets[] = {{kW, kH, libyuv::kFilterNone},       {320, 180, libyuv::kFilterBox},
                 {320, 180, libyuv::kFilterBilinear}, {160, 90, libyuv::kFilterBox},
                 {1280, 720, libyuv::kFilterBilinear}, {1280, 720, libyuv::kFilterNone},
                 {960, 540, libyuv::kFilterLinear}};
  std::vector<int> read(std::size(targets), 0), wrong(std::size(targets), 0);
  int decoded = 0, digits = 0;
  const int64_t first = 54321;
  std::vector<uint8_t> y, scaled;
  for (int i = 0; i < kFrames; ++i) {
    const int64_t n = first + i;
    if (!codec.Run(MakeSyntheticFrame(n, kW, kH), i, &y)) continue;
    ++decoded;
    std::vector<uint8_t> box(y);
    // The digits as drawn are rarely exact after coding; the number still reads.
    Nv12Image again = MakeSyntheticFrame(n, kW, kH);
    if (memcmp(y.data() + 12 * kW, again.y.data() + 12 * kW, kW * 12) == 0) ++digits;
    for (size_t t = 0; t < std::size(targets); ++t) {
      const Target& to = targets[t];
      scaled.assign(static_cast<size_t>(to.w) * to.h, 0);
      libyuv::ScalePlane(y.data(), kW, kW, kH, scaled.data(), to.w, to.w, to.h, to.filter);
      const int64_t got = ReadFrameNumber(scaled.data(), to.w, to.w, to.h);
      if (got == n) ++read[t];
      if (got != n && got != -1) ++wrong[t];
    }
  }
  const double kbits = codec.bytes() * 8.0 * kFps / kFrames / 1000;
  std::printf("VP8 at %.0f kbit/s: %d frames decoded, digits exact in %d\n", kbits, decoded, digits);
  EXPECT_EQ(kFrames, decoded);
  EXPECT_LT(kbits, 400);
  for (size_t t = 0; t < std::size(targets); ++t) {
    std::printf("  %dx%d filter %d: %d read, %d misread\n", targets[t].w, targets[t].h, targets[t].filter, read[t],
                wrong[t]);
    EXPECT_EQ(0, wrong[t]) << targets[t].w << "x" << targets[t].h;
    EXPECT_GE(read[t], decoded * 98 / 100) << targets[t].w << "x" << targets[t].h;
  }
}

// The same pictures through libx264 (baseline, zero latency, 300 kbit/s) and
// libavcodec's decoder: every frame's code reads after decoding and after
// scaling to 320x180.
TEST(FrameCodeTest, SurvivesH264At300Kbits) {
  constexpr int kW = 640, kH = 360, kFps = 15, kFrames = 60;
  x264_param_t param;
  ASSERT_EQ(0, x264_param_default_preset(&param, "veryfast", "zerolatency"));
  param.i_width = kW;
  param.i_height = kH;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = kFps;
  param.i_fps_den = 1;
  param.i_threads = 1;
  param.i_keyint_max = 10 * kFps;
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_bitrate = 300;
  param.rc.i_vbv_max_bitrate = 300;
  param.rc.i_vbv_buffer_size = 300;
  param.b_repeat_headers = 1;
  param.b_annexb = 1;
  ASSERT_EQ(0, x264_param_apply_profile(&param, "baseline"));
  x264_t* encoder = x264_encoder_open(&param);
  ASSERT_NE(nullptr, encoder);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_NE(nullptr, codec);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  decoder->thread_count = 1;
  decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ASSERT_EQ(0, avcodec_open2(decoder, codec, nullptr));
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  x264_picture_t in, out;
  ASSERT_EQ(0, x264_picture_alloc(&in, X264_CSP_I420, kW, kH));
  size_t bytes = 0;
  int decoded = 0, read = 0, read_small = 0, wrong = 0;
  std::vector<int64_t> order;  // frame numbers in the order they were coded
  std::vector<uint8_t> small(320 * 180);
  auto collect = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      const int64_t n = order[decoded++];
      const int64_t got = ReadFrameNumber(frame->data[0], frame->linesize[0], frame->width, frame->height);
      libyuv::ScalePlane(frame->data[0], frame->linesize[0], frame->width, frame->height, small.data(), 320, 320, 180,
                         libyuv::kFilterBox);
      const int64_t got_small = ReadFrameNumber(small.data(), 320, 320, 180);
      read += got == n;
      read_small += got_small == n;
      wrong += (got != n && got != -1) + (got_small != n && got_small != -1);
    }
  };
  for (int i = 0; i < kFrames; ++i) {
    const int64_t n = 777000 + i;
    Nv12Image image = MakeSyntheticFrame(n, kW, kH);
    libyuv::NV12ToI420(image.y.data(), kW, image.uv.data(), image.uv_stride(), in.img.plane[0], in.img.i_stride[0],
                       in.img.plane[1], in.img.i_stride[1], in.img.plane[2], in.img.i_stride[2], kW, kH);
    in.i_pts = i;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(encoder, &nals, &count, &in, &out);
    ASSERT_GE(size, 0);
    if (size == 0) continue;
    order.push_back(n);
    bytes += size;
    // The NAL units of one picture lie one after the other in the encoder's buffer.
    packet->data = nals[0].p_payload;
    packet->size = size;
    ASSERT_EQ(0, avcodec_send_packet(decoder, packet));
    collect();
  }
  avcodec_send_packet(decoder, nullptr);
  collect();
  x264_picture_clean(&in);
  x264_encoder_close(encoder);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  const double kbits = bytes * 8.0 * kFps / kFrames / 1000;
  std::printf("H.264 at %.0f kbit/s: %d frames decoded, %d read, %d read at 320x180, %d misread\n", kbits, decoded,
              read, read_small, wrong);
  EXPECT_EQ(kFrames, decoded);
  EXPECT_EQ(0, wrong);
  EXPECT_GE(read, decoded * 98 / 100);
  EXPECT_GE(read_small, decoded * 98 / 100);
}

}  // namespace
}  // namespace platform
