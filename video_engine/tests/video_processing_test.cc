#include "video_engine/processing/video_processing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "libyuv.h"
#include "common_video/tests/test_frames.h"
#include "common_video/video_frame_utils.h"
#include "video_engine/processing/color_table.h"
#include "video_engine/processing/content_analysis.h"
#include "video_engine/processing/video_processing_impl.h"

namespace TavixRTC {
namespace {

constexpr int64_t kStartUs = 1000000000;

class PreprocessTest : public ::testing::Test {
 protected:
  PreprocessTest() : clock_(kStartUs), vpm_(1, &clock_) {
    vpm_.EnableTemporalDecimation(false);
  }
  SimulatedClock clock_;
  VideoProcessingModuleImpl vpm_;
};

// The expected output: the source region at (x, y) of w x h (source
// orientation), turned by |rotation|.
void CropAndTurn(const I420VideoFrame& src, int x, int y, int w, int h, int rotation,
                 I420VideoFrame* out) {
  int ow = w, oh = h;
  if (rotation == 90 || rotation == 270) std::swap(ow, oh);
  ASSERT_EQ(0, out->CreateEmptyFrame(ow, oh, ow, (ow + 1) / 2, (ow + 1) / 2));
  ASSERT_EQ(0, libyuv::I420Rotate(
                   src.buffer(kYPlane) + y * src.stride(kYPlane) + x, src.stride(kYPlane),
                   src.buffer(kUPlane) + (y / 2) * src.stride(kUPlane) + x / 2,
                   src.stride(kUPlane),
                   src.buffer(kVPlane) + (y / 2) * src.stride(kVPlane) + x / 2,
                   src.stride(kVPlane), out->buffer(kYPlane), out->stride(kYPlane),
                   out->buffer(kUPlane), out->stride(kUPlane), out->buffer(kVPlane),
                   out->stride(kVPlane), w, h, static_cast<libyuv::RotationMode>(rotation)));
}

TEST_F(PreprocessTest, PortraitTargetCropsTheMiddle) {
  ASSERT_EQ(0, vpm_.SetTargetResolution(272, 480, 30));
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 640, 480, 1);
  frame.set_timestamp(3000);
  frame.set_render_time_ms(77);
  I420VideoFrame* out = nullptr;
  ASSERT_EQ(0, vpm_.PreprocessFrame(frame, &out, 0, 360, 640));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(272, out->width());
  EXPECT_EQ(480, out->height());
  EXPECT_EQ(3000u, out->timestamp());
  EXPECT_EQ(77, out->render_time_ms());
  I420VideoFrame expected;
  CropAndTurn(frame, 184, 0, 272, 480, 0, &expected);
  EXPECT_TRUE(test::SamePixels(expected, *out));
}

TEST_F(PreprocessTest, QuarterTurnKeepsTheAspect) {
  ASSERT_EQ(0, vpm_.SetTargetResolution(480, 360, 30));
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 640, 480, 2);
  for (int rotation : {90, -270, 450}) {
    I420VideoFrame* out = nullptr;
    ASSERT_EQ(0, vpm_.PreprocessFrame(frame, &out, rotation, 640, 360));
    ASSERT_NE(nullptr, out);
    ASSERT_EQ(480, out->width());
    ASSERT_EQ(360, out->height());
    I420VideoFrame expected;
    CropAndTurn(frame, 140, 0, 360, 480, 90, &expected);
    EXPECT_TRUE(test::SamePixels(expected, *out)) << rotation;
  }
  I420VideoFrame* out = nullptr;
  ASSERT_EQ(0, vpm_.PreprocessFrame(frame, &out, -90, 640, 360));
  I420VideoFrame expected;
  CropAndTurn(frame, 140, 0, 360, 480, 270, &expected);
  EXPECT_TRUE(test::SamePixels(expected, *out));
}

TEST_F(PreprocessTest, MismatchedQuarterTurnAndResampling) {
  ASSERT_EQ(0, vpm_.SetTargetResolution(240, 320, 30));
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 640, 480, 3);
  I420VideoFrame* out = nullptr;
  ASSERT_EQ(0, vpm_.PreprocessFrame(frame, &out, 270, 360, 640));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(240, out->width());
  EXPECT_EQ(320, out->height());
  // Turned whole (480 x 640), then box-scaled.
  I420VideoFrame turned;
  CropAndTurn(frame, 0, 0, 640, 480, 270, &turned);
  Scaler scaler;
  ASSERT_EQ(0, scaler.Set(480, 640, 240, 320, kI420, kI420, kScaleBox));
  I420VideoFrame expected;
  ASSERT_EQ(0, scaler.Scale(turned, &expected));
  EXPECT_TRUE(test::SamePixels(expected, *out));
}

TEST_F(PreprocessTest, NothingToDoLeavesTheInput) {
  ASSERT_EQ(0, vpm_.SetTargetResolution(640, 360, 30));
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 640, 360, 4);
  I420VideoFrame* out = &frame;
  ASSERT_EQ(0, vpm_.PreprocessFrame(frame, &out, 45, 640, 360));  // not a quarter turn: none
  EXPECT_EQ(nullptr, out);
}

TEST_F(PreprocessTest, BadInput) {
  I420VideoFrame frame;
  I420VideoFrame* out = nullptr;
  EXPECT_EQ(-3, vpm_.PreprocessFrame(frame, &out, 0, 640, 360));
  test::MakeNoiseFrame(&frame, 15, 100, 5);
  EXPECT_EQ(-3, vpm_.PreprocessFrame(frame, &out, 0, 640, 360));
  test::MakeNoiseFrame(&frame, 64, 64, 5);
  EXPECT_EQ(-3, vpm_.PreprocessFrame(frame, &out, 0, 0, 360));
  EXPECT_EQ(-3, vpm_.SetTargetResolution(0, 360, 30));
  EXPECT_EQ(-3, vpm_.SetMaxFramerate(0));
}

TEST(DecimatorTest, SixtyIntoThirtyKeepsEverySecondFrame) {
  SimulatedClock clock(kStartUs);
  VideoProcessingModuleImpl vpm(1, &clock);
  ASSERT_EQ(0, vpm.SetTargetResolution(64, 64, 30));
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 64, 64, 6);
  std::vector<int> results;
  for (int i = 0; i < 240; ++i) {
    I420VideoFrame* out = nullptr;
    results.push_back(vpm.PreprocessFrame(frame, &out, 0, 64, 64));
    clock.AdvanceTimeMicroseconds(16667);
  }
  // Once the rate is known (after a second), kept and dropped alternate.
  for (int i = 120; i < 240; ++i) EXPECT_NE(results[i], results[i - 1]) << i;
  int kept = 0;
  for (int i = 120; i < 240; ++i) kept += results[i] == 0;
  EXPECT_EQ(60, kept);
  EXPECT_EQ(30u, vpm.Decimatedframe_rate());
  // A 15 x 100 frame is refused before the decimator counts it.
  I420VideoFrame narrow;
  test::MakeNoiseFrame(&narrow, 15, 100, 7);
  I420VideoFrame* out = nullptr;
  EXPECT_EQ(-3, vpm.PreprocessFrame(narrow, &out, 0, 64, 64));
}

TEST(DecimatorTest, OffOrBelowTargetKeepsEverything) {
  SimulatedClock clock(kStartUs);
  VideoProcessingModuleImpl vpm(1, &clock);
  ASSERT_EQ(0, vpm.SetTargetResolution(64, 64, 30));
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 64, 64, 6);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(0, vpm.PerformFrameControl(frame));
    clock.AdvanceTimeMilliseconds(40);
  }
  vpm.EnableTemporalDecimation(false);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(0, vpm.PerformFrameControl(frame));
    clock.AdvanceTimeMilliseconds(5);
  }
}

TEST(ColorTableTest, NamedSamples) {
  EXPECT_EQ(127, colorTable[128][128]);
  EXPECT_EQ(92, colorTable[100][128]);
  EXPECT_EQ(128, colorTable[128][100]);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(0, colorTable[0][v]);
    EXPECT_EQ(255, colorTable[255][v]);
  }
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 33, 17, 8);
  I420VideoFrame before;
  before.CopyFrame(frame);
  ASSERT_EQ(0, VideoProcessingModule::ColorEnhancement(&frame));
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 17; ++c) {
      const uint8_t u = before.buffer(kUPlane)[r * before.stride(kUPlane) + c];
      const uint8_t v = before.buffer(kVPlane)[r * before.stride(kVPlane) + c];
      ASSERT_EQ(colorTable[u][v], frame.buffer(kUPlane)[r * frame.stride(kUPlane) + c]);
      ASSERT_EQ(colorTable[v][u], frame.buffer(kVPlane)[r * frame.stride(kVPlane) + c]);
    }
  I420VideoFrame empty;
  EXPECT_EQ(-1, VideoProcessingModule::ColorEnhancement(&empty));
}

TEST(FrameStatsTest, SamplingAndBrighten) {
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 640, 480, 9);
  VideoProcessingModule::FrameStats stats;
  ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, frame));
  EXPECT_EQ(3, stats.sub_sampl_width);
  EXPECT_EQ(640u * 480u / 64u, stats.num_pixels);
  uint32_t sum = 0, count = 0;
  for (int r = 0; r < 480; r += 8)
    for (int c = 0; c < 640; c += 8) {
      sum += frame.buffer(kYPlane)[r * frame.stride(kYPlane) + c];
      ++count;
    }
  EXPECT_EQ(sum, stats.sum);
  EXPECT_EQ(sum / count, stats.mean);
  I420VideoFrame empty;
  EXPECT_EQ(-3, VideoProcessingModule::GetFrameStats(&stats, empty));
  EXPECT_FALSE(VideoProcessingModule::ValidFrameStats(VideoProcessingModule::FrameStats()));

  I420VideoFrame before;
  before.CopyFrame(frame);
  ASSERT_EQ(0, VideoProcessingModule::Brighten(&frame, 40));
  for (int c = 0; c < 640; ++c) {
    const int b = before.buffer(kYPlane)[c];
    EXPECT_EQ(std::min(255, b + 40), frame.buffer(kYPlane)[c]);
  }
  EXPECT_EQ(-3, VideoProcessingModule::Brighten(&empty, 1));
}

TEST(BrightnessTest, ThreeBrightFramesWarn) {
  VideoProcessingModuleImpl vpm(1);
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 320, 240, 10);
  memset(frame.buffer(kYPlane), 240, frame.allocated_size(kYPlane));
  VideoProcessingModule::FrameStats stats;
  ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, frame));
  EXPECT_EQ(0, vpm.BrightnessDetection(frame, stats));
  EXPECT_EQ(0, vpm.BrightnessDetection(frame, stats));
  EXPECT_EQ(2, vpm.BrightnessDetection(frame, stats));
  memset(frame.buffer(kYPlane), 10, frame.allocated_size(kYPlane));
  ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, frame));
  EXPECT_EQ(0, vpm.BrightnessDetection(frame, stats));
  EXPECT_EQ(0, vpm.BrightnessDetection(frame, stats));
  EXPECT_EQ(1, vpm.BrightnessDetection(frame, stats));
  EXPECT_EQ(-3, vpm.BrightnessDetection(frame, VideoProcessingModule::FrameStats()));
}

TEST(DenoisingTest, StillPicturesSettle) {
  VideoProcessingModuleImpl vpm(1);
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 64, 48, 11);
  memset(frame.buffer(kYPlane), 100, frame.allocated_size(kYPlane));
  int changed = 0;
  for (int i = 0; i < 30; ++i) changed = vpm.Denoising(&frame);
  EXPECT_EQ(64 * 48, changed);
  // The Q8 moment settles just below 100 << 8: truncation keeps it there.
  EXPECT_EQ(99, frame.buffer(kYPlane)[5]);
  I420VideoFrame empty;
  EXPECT_EQ(-1, vpm.Denoising(&empty));
}

TEST(DeflickeringTest, SteadyPicturesAreLeftAlone) {
  VideoProcessingModuleImpl vpm(1);
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 64, 48, 12);
  I420VideoFrame before;
  before.CopyFrame(frame);
  uint32_t ts = 0xFFFFFFFFu - 3000 * 10;  // spans cross the wrap
  for (int i = 0; i < 40; ++i) {
    frame.set_timestamp(ts);
    ts += 3000;
    VideoProcessingModule::FrameStats stats;
    ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, frame));
    ASSERT_EQ(0, vpm.Deflickering(&frame, &stats));
  }
  EXPECT_TRUE(test::SamePixels(before, frame));
  // Repeated time stamps decide nothing (and divide by nothing).
  for (int i = 0; i < 3; ++i) {
    VideoProcessingModule::FrameStats stats;
    ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, frame));
    EXPECT_EQ(0, vpm.Deflickering(&frame, &stats));
  }
  VideoProcessingModule::FrameStats invalid;
  EXPECT_EQ(-1, vpm.Deflickering(&frame, &invalid));
}

// A luma level swinging at 100 Hz sampled at 30 frames/s is seen as flicker
// and evened out towards the brighter frames.
TEST(DeflickeringTest, HundredHertzFlickerIsEvened) {
  VideoProcessingModuleImpl vpm(1);
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 64, 48, 13);
  uint32_t ts = 90000;
  int in_min = 255, in_max = 0, out_min = 255, out_max = 0;
  for (int i = 0; i < 90; ++i) {
    const double t = i / 30.0;
    const int level = 120 + static_cast<int>(40 * std::sin(2 * M_PI * 100 * t));
    memset(frame.buffer(kYPlane), level, frame.allocated_size(kYPlane));
    frame.set_timestamp(ts);
    ts += 3000;
    VideoProcessingModule::FrameStats stats;
    ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, frame));
    ASSERT_EQ(0, vpm.Deflickering(&frame, &stats));
    if (i >= 60) {
      in_min = std::min(in_min, level);
      in_max = std::max(in_max, level);
      out_min = std::min<int>(out_min, frame.buffer(kYPlane)[0]);
      out_max = std::max<int>(out_max, frame.buffer(kYPlane)[0]);
    }
  }
  EXPECT_GT(in_max - in_min, 60);
  EXPECT_LT(out_max - out_min, (in_max - in_min) / 2);
}

// The SSE2 and plain routines give the same metrics.
TEST(ContentAnalysisTest, Sse2AgreesWithC) {
  I420VideoFrame a, b;
  test::MakeNoiseFrame(&a, 352, 288, 14);
  test::MakeNoiseFrame(&b, 352, 288, 15);
  VPMContentAnalysis plain(false);
  VPMContentAnalysis fast(true);
  VideoContentMetrics* m1 = plain.ComputeContentMetrics(a);
  VideoContentMetrics* m2 = fast.ComputeContentMetrics(a);
  ASSERT_NE(nullptr, m1);
  ASSERT_NE(nullptr, m2);
  EXPECT_EQ(m1->spatial_pred_err, m2->spatial_pred_err);
  EXPECT_EQ(m1->spatial_pred_err_h, m2->spatial_pred_err_h);
  EXPECT_EQ(m1->spatial_pred_err_v, m2->spatial_pred_err_v);
  EXPECT_EQ(0.0f, m1->motion_magnitude);
  m1 = plain.ComputeContentMetrics(b);
  m2 = fast.ComputeContentMetrics(b);
  EXPECT_GT(m1->motion_magnitude, 0.0f);
  EXPECT_EQ(m1->motion_magnitude, m2->motion_magnitude);
  I420VideoFrame tiny;
  test::MakeNoiseFrame(&tiny, 32, 32, 16);
  VPMContentAnalysis small(true);
  EXPECT_EQ(nullptr, small.ComputeContentMetrics(tiny));
}

TEST_F(PreprocessTest, ContentAnalysisOnEverySecondFrame) {
  ASSERT_EQ(0, vpm_.SetTargetResolution(64, 64, 30));
  vpm_.EnableContentAnalysis(true);
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 64, 64, 17);
  I420VideoFrame* out = nullptr;
  ASSERT_EQ(0, vpm_.PreprocessFrame(frame, &out, 0, 64, 64));
  ASSERT_NE(nullptr, vpm_.ContentMetrics());
  EXPECT_GT(vpm_.ContentMetrics()->spatial_pred_err, 0.0f);
}

}  // namespace
}  // namespace TavixRTC
