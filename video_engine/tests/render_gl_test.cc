// The GL view renderer drawing real frames with GLES2 on Mesa, read back from
// the view's framebuffer and compared with libyuv's and libswscale's pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv.h>

#include "tests/support/trace_lines.h"
#include "tests/support/video_source.h"
#include "video_engine/render/video_render_impl.h"
#include "video_engine/render/video_render_mac_cocoa_impl.h"

namespace TavixRTC {
namespace {

using platform::NSOpenGLContext;

// RGBA rows from the top.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> px;
  // Rows are packed with no padding, so (1, 2) in a 640-wide picture is byte (2 * 640 + 1) * 4 =
  // 5124. The cast keeps the product out of int range trouble. There is no bounds check, so
  // callers must stay inside the picture.
  const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Chroma height is rounded up, as I420 needs for odd heights: 360 luma rows have 180 chroma rows,
// 361 have 181. Plane sizes are stride times rows, so padding in the source picture is counted
// too.
void ToFrame(kolvane::test::I420Picture& pic, I420VideoFrame* frame) {
  const int ch = (pic.height + 1) / 2;
  frame->CreateFrame(pic.stride[0] * pic.height, pic.data(0), pic.stride[1] * ch, pic.data(1),
                     pic.stride[2] * ch, pic.data(2), pic.width, pic.height, pic.stride[0],
                     pic.stride[1], pic.stride[2]);
}

// The last VideoSource argument turns its noise off. The scaling tests need this, because two
// scalers treat pixel-level noise differently and the PSNR would then measure the filter and not
// the placement. Different seeds give different pictures, so a stale or swapped frame scores low.
void SmoothFrame(int width, int height, I420VideoFrame* frame, uint32_t seed = 3) {
  kolvane::test::VideoSource source(width, height, seed, 0.0);
  kolvane::test::I420Picture pic = source.Frame(10);
  ToFrame(pic, frame);
}

Rgba LibyuvRgba(const I420VideoFrame& f) {
  Rgba out;
  out.width = f.width();
  out.height = f.height();
  out.px.resize(static_cast<size_t>(f.width()) * f.height() * 4);
  // libyuv names formats by the little-endian word, so its ABGR lies in memory as R, G, B, A, the
  // byte order Rgba holds.
  libyuv::I420ToABGR(f.buffer(kYPlane), f.stride(kYPlane), f.buffer(kUPlane), f.stride(kUPlane),
                     f.buffer(kVPlane), f.stride(kVPlane), out.px.data(), f.width() * 4,
                     f.width(), f.height());
  return out;
}

// libswscale's bilinear yuv420p -> rgba of the source rectangle (x, y, w, h),
// whose corner is even, scaled to dst_w x dst_h.
Rgba SwscaleRgba(const I420VideoFrame& f, int x, int y, int w, int h, int dst_w, int dst_h) {
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, dst_w, dst_h, AV_PIX_FMT_RGBA,
                                   SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                   nullptr, nullptr);
  Rgba out;
  out.width = dst_w;
  out.height = dst_h;
  out.px.resize(static_cast<size_t>(dst_w) * dst_h * 4);
  // The crop is made by moving the plane pointers. A corner at x = 140 starts chroma at 70; an odd
  // corner would fall between two chroma samples and shift the colours.
  const uint8_t* src[3] = {f.buffer(kYPlane) + y * f.stride(kYPlane) + x,
                           f.buffer(kUPlane) + y / 2 * f.stride(kUPlane) + x / 2,
                           f.buffer(kVPlane) + y / 2 * f.stride(kVPlane) + x / 2};
  const int src_stride[3] = {f.stride(kYPlane), f.stride(kUPlane), f.stride(kVPlane)};
  uint8_t* dst[1] = {out.px.data()};
  const int dst_stride[1] = {dst_w * 4};
  // The slice starts at 0 and not at y, since the pointers already stand on the rectangle's first
  // row.
  sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
  sws_freeContext(sws);
  return out;
}

// PSNR over R, G and B of a's rectangle (ax, ay) against all of b.
double Psnr(const Rgba& a, int ax, int ay, const Rgba& b) {
  // The rectangle takes its size from b and must lie wholly inside a. Alpha is left out. As a
  // scale for the limits below: every channel off by 1 gives 48.1 dB, 40 dB is a mean squared
  // error of about 6.5, and 30 dB is about 65.
  double se = 0;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      for (int c = 0; c < 3; ++c) {
        double d = a.at(ax + x, ay + y)[c] - b.at(x, y)[c];
        se += d * d;
      }
  const double mse = se / (3.0 * b.width * b.height);
  // Identical pictures would divide by zero, so they get a fixed 99 dB, above every limit used
  // here.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The largest single channel difference, where Psnr gives an average: one wrong pixel is enough to
// show. It walks b's size, so a must be at least as large, and tests check the size first where it
// could differ.
int MaxDiff(const Rgba& a, const Rgba& b) {
  int m = 0;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(a.at(x, y)[c] - b.at(x, y)[c]));
  return m;
}

class GlRenderTest : public ::testing::Test {
 protected:
  // The ASSERT ends only this helper, not the calling test. A second Open in one test must be
  // preceded by impl_.reset(), because the container is replaced first and the old renderer was
  // built on a raw pointer to it.
  void Open(int view_w, int view_h) {
    container_ = platform::NSView::initWithFrame(platform::CGRectMake(0, 0, view_w, view_h));
    impl_ = std::make_unique<VideoRenderMacCocoaImpl>(1, kRenderCocoa, container_.get(), false);
    ASSERT_EQ(0, impl_->Init());
  }
  // The defaults cover the whole view. Note that z comes last here but second in
  // AddIncomingRenderStream. The tests use mode 1 for crop, 2 for fit and 3 for automatic.
  VideoRenderCallback* Stream(int id, int mode, float left = 0, float top = 0, float right = 1,
                              float bottom = 1, int z = 0) {
    return impl_->AddIncomingRenderStream(id, z, left, top, right, bottom, mode);
  }
  // Hands the frame to the channel and waits for the next screen, which holds it.
  Rgba Draw(VideoRenderCallback* channel, int id, I420VideoFrame& frame) {
    VideoRenderNSOpenGL* gl = impl_->gl_renderer();
    // The count is read before the frame is handed over. Read afterwards, it could already include
    // the screen that shows the frame, and the wait would then look for one more. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    const int before = gl->DisplayCount();
    EXPECT_EQ(0, channel->RenderFrame(id, frame));
    WaitForScreen(before);
    return Screen();
  }
  // Polls until the display count passes the given value. The 20 second deadline turns a stalled
  // renderer into a failure instead of a hang.
  void WaitForScreen(int after) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (impl_->gl_renderer()->DisplayCount() <= after &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(impl_->gl_renderer()->DisplayCount(), after);
  }
  Rgba Screen() {
    NSOpenGLContext::Image image = impl_->child_view()->openGLContext()->flushedImage();
    Rgba out;
    out.width = image.width;
    out.height = image.height;
    out.px = std::move(image.rgba);
    return out;
  }
  void TearDown() override {
    // The renderer goes before the view it was given as a raw pointer.
    impl_.reset();
    container_.reset();
  }

  std::shared_ptr<platform::NSView> container_;
  std::unique_ptr<VideoRenderMacCocoaImpl> impl_;
};

TEST_F(GlRenderTest, OneToOneIsLibyuvsPictureAndCloseToSwscale) {
  Open(640, 360);
  I420VideoFrame frame;
  {
    // Noise is wanted here: at 1:1 nothing is scaled, so each source pixel has one place on the
    // screen and fine detail would expose any shift or blur.
    kolvane::test::VideoSource source(640, 360, 5);  // with sensor noise
    kolvane::test::I420Picture pic = source.Frame(3);
    ToFrame(pic, &frame);
  }
  VideoRenderCallback* ch = Stream(1, 2);
  ASSERT_NE(nullptr, ch);
  Rgba shown = Draw(ch, 1, frame);
  ASSERT_EQ(640, shown.width);
  ASSERT_EQ(360, shown.height);
  // One step of difference is allowed for rounding between the shader's arithmetic and libyuv's
  // integers. swscale rounds and treats chroma in its own way, so it gets the looser PSNR limit
  // below.
  EXPECT_LE(MaxDiff(shown, LibyuvRgba(frame)), 1);
  const double psnr = Psnr(shown, 0, 0, SwscaleRgba(frame, 0, 0, 640, 360, 640, 360));
  std::printf("1:1 PSNR against libswscale: %.2f dB\n", psnr);
  EXPECT_GE(psnr, 40.0);
}

TEST_F(GlRenderTest, FitLeavesThirtyBlackRowsTopAndBottom) {
  Open(320, 240);
  I420VideoFrame frame;
  // 640 x 360 is halved to fit the width of 320, giving 320 x 180. The 60 rows left of 240 split
  // into 30 above and 30 below, so the picture covers rows 30 to 209.
  SmoothFrame(640, 360, &frame);
  VideoRenderCallback* ch = Stream(1, 2);
  Rgba shown = Draw(ch, 1, frame);
  ASSERT_EQ(240, shown.height);
  // The outermost and innermost row of each bar, so a picture placed one row too high or too low
  // is caught.
  for (int y : {0, 29, 210, 239})
    for (int x = 0; x < 320; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(0, shown.at(x, y)[c]) << x << "," << y;
  for (int y : {30, 209}) {
    int lit = 0;
    // The sum is taken before the comparison, so this adds 1 for each pixel with any red or green.
    // Asking for more than 300 of 320 leaves room for a few truly dark pixels.
    for (int x = 0; x < 320; ++x) lit += shown.at(x, y)[0] + shown.at(x, y)[1] > 0;
    EXPECT_GT(lit, 300) << y;
  }
  // Compared from row 30, below the top bar. The limit is 30 dB, not 40, because the picture is
  // scaled and the two scalers filter differently.
  const double psnr = Psnr(shown, 0, 30, SwscaleRgba(frame, 0, 0, 640, 360, 320, 180));
  std::printf("fit PSNR against libswscale bilinear: %.2f dB\n", psnr);
  EXPECT_GE(psnr, 30.0);
}

TEST_F(GlRenderTest, CropFillsASquareWithTheFramesCentre) {
  Open(480, 480);
  I420VideoFrame frame;
  SmoothFrame(640, 360, &frame);
  VideoRenderCallback* ch = Stream(1, 1);
  Rgba shown = Draw(ch, 1, frame);
  // Filling 480 rows from 360 scales by 4/3, so the 480 columns show 360 source columns. They
  // start at (640 - 360) / 2 = 140, an even corner as SwscaleRgba requires.
  const double psnr = Psnr(shown, 0, 0, SwscaleRgba(frame, 140, 0, 360, 360, 480, 480));
  std::printf("crop PSNR against libswscale: %.2f dB\n", psnr);
  EXPECT_GE(psnr, 30.0);
}

TEST_F(GlRenderTest, AutomaticModeCropsWideFramesFitsMatchingOnes) {
  Open(320, 240);
  I420VideoFrame wide, four_three;
  SmoothFrame(640, 360, &wide);
  SmoothFrame(480, 360, &four_three, 7);
  VideoRenderCallback* ch = Stream(1, 3);
  Rgba shown = Draw(ch, 1, wide);
  // 16:9 in 4:3 crops: no bars, the centre 480 x 360 scaled down.
  EXPECT_GE(Psnr(shown, 0, 0, SwscaleRgba(wide, 80, 0, 480, 360, 320, 240)), 30.0);
  // The second frame goes to the same stream with another size and shape, so the choice between
  // crop and fit must be made again for it. At 4:3 it fills the view exactly, and its own seed
  // keeps the first picture from passing for it.
  shown = Draw(ch, 1, four_three);
  EXPECT_GE(Psnr(shown, 0, 0, SwscaleRgba(four_three, 0, 0, 480, 360, 320, 240)), 30.0);
}

TEST_F(GlRenderTest, RotationsMatchLibyuvsRotation) {
  const struct {
    int rotation;
    libyuv::RotationMode mode;
  } cases[] = {{90, libyuv::kRotate90}, {180, libyuv::kRotate180}, {270, libyuv::kRotate270}};
  I420VideoFrame frame;
  SmoothFrame(640, 360, &frame);
  for (const auto& c : cases) {
    const bool sideways = c.rotation != 180;
    // The view takes the turned picture's size, so it is drawn 1:1 and the strict 40 dB limit can
    // hold. Testing both 90 and 270 catches a turn in the wrong direction.
    const int w = sideways ? 360 : 640, h = sideways ? 640 : 360;
    Open(w, h);
    VideoRenderCallback* ch = Stream(1, 2);
    frame.set_rotation(c.rotation);
    Rgba shown = Draw(ch, 1, frame);
    I420VideoFrame rotated;
    rotated.CreateEmptyFrame(w, h, w, w / 2, w / 2);
    // The width and height passed are the source's, 640 x 360, also for the sideways turns; only
    // the target strides follow the turned size.
    libyuv::I420Rotate(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                       frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane),
                       rotated.buffer(kYPlane), rotated.stride(kYPlane), rotated.buffer(kUPlane),
                       rotated.stride(kUPlane), rotated.buffer(kVPlane), rotated.stride(kVPlane),
                       640, 360, c.mode);
    const double psnr = Psnr(shown, 0, 0, LibyuvRgba(rotated));
    std::printf("rotation %d PSNR against libyuv: %.2f dB\n", c.rotation, psnr);
    EXPECT_GE(psnr, 40.0) << c.rotation;
    // The next round's Open replaces the container, so the renderer on the old one must be gone by
    // then.
    impl_.reset();
  }
}

// Two streams with z-order 0 and 1 overlapping in the middle: z-order 0 on top.
TEST_F(GlRenderTest, LowerZOrderDrawnOnTop) {
  Open(200, 100);
  I420VideoFrame red, blue;
  red.CreateEmptyFrame(64, 64, 64, 32, 32);
  blue.CreateEmptyFrame(64, 64, 64, 32, 32);
  auto fill = [](I420VideoFrame& f, uint8_t y, uint8_t u, uint8_t v) {
    // Fills the plane's whole allocation, so the result does not depend on stride or padding.
    std::fill(f.buffer(kYPlane), f.buffer(kYPlane) + f.allocated_size(kYPlane), y);
    std::fill(f.buffer(kUPlane), f.buffer(kUPlane) + f.allocated_size(kUPlane), u);
    std::fill(f.buffer(kVPlane), f.buffer(kVPlane) + f.allocated_size(kVPlane), v);
  };
  // BT.601 video-range values: (81, 90, 240) is pure red and (41, 240, 110) is pure blue.
  fill(red, 81, 90, 240);
  fill(blue, 41, 240, 110);
  // In the 200-pixel view this stream covers x from 0 to 120 and the other from 80 to 200. They
  // share 80 to 120, so x = 100 tests the order and x = 190 belongs to blue alone.
  VideoRenderCallback* top = Stream(1, 0, 0, 0, 0.6f, 1, 0);
  VideoRenderCallback* under = Stream(2, 0, 0.4f, 0, 1, 1, 1);
  // Blue goes in first, so it is already there when Draw waits for the screen that follows red.
  ASSERT_EQ(0, under->RenderFrame(2, blue));
  Rgba shown = Draw(top, 1, red);
  const uint8_t* middle = shown.at(100, 50);
  EXPECT_GT(middle[0], 200);  // red
  EXPECT_LT(middle[2], 60);
  const uint8_t* right = shown.at(190, 50);
  EXPECT_GT(right[2], 200);  // blue
}

// Each stream keeps its own frames' rotation: one renderer-wide value drew
// every stream turned like the last one delivered.
TEST_F(GlRenderTest, EachStreamDrawnWithItsOwnRotation) {
  Open(640, 360);
  I420VideoFrame turned, upright;
  // Each frame is exactly half of the 640 x 360 view, so both are drawn 1:1 and can be held to 40
  // dB.
  SmoothFrame(320, 360, &turned, 5);
  SmoothFrame(320, 360, &upright, 9);
  turned.set_rotation(180);
  VideoRenderCallback* left = Stream(1, 2, 0, 0, 0.5f, 1, 0);
  VideoRenderCallback* right = Stream(2, 2, 0.5f, 0, 1, 1, 1);
  // The turned frame goes first and the upright one last. A rotation shared between streams would
  // then show the left half upright and fail the first comparison.
  ASSERT_EQ(0, left->RenderFrame(1, turned));
  Rgba shown = Draw(right, 2, upright);
  I420VideoFrame rotated;
  rotated.CreateEmptyFrame(320, 360, 320, 160, 160);
  libyuv::I420Rotate(turned.buffer(kYPlane), turned.stride(kYPlane), turned.buffer(kUPlane),
                     turned.stride(kUPlane), turned.buffer(kVPlane), turned.stride(kVPlane),
                     rotated.buffer(kYPlane), rotated.stride(kYPlane), rotated.buffer(kUPlane),
                     rotated.stride(kUPlane), rotated.buffer(kVPlane), rotated.stride(kVPlane),
                     320, 360, libyuv::kRotate180);
  EXPECT_GE(Psnr(shown, 0, 0, LibyuvRgba(rotated)), 40.0);
  // The right half starts at column 320.
  EXPECT_GE(Psnr(shown, 320, 0, LibyuvRgba(upright)), 40.0);
}

TEST_F(GlRenderTest, FrameAboveTheTextureLimitRefused) {
  Open(64, 64);
  VideoRenderCallback* ch = Stream(1, 2);
  // Two above the limit and not one, which keeps an even limit's width even and the chroma stride
  // of half the width exact. The next check catches a limit that was never read and is still 0.
  const int too_wide = impl_->gl_renderer()->max_texture_size() + 2;
  ASSERT_GT(too_wide, 2);
  I420VideoFrame frame;
  frame.CreateEmptyFrame(too_wide, 2, too_wide, too_wide / 2, too_wide / 2);
  EXPECT_EQ(-1, ch->RenderFrame(1, frame));
  I420VideoFrame small;
  SmoothFrame(32, 32, &small);
  // A refused frame must not leave the channel unusable: the next one of ordinary size is taken.
  EXPECT_EQ(0, ch->RenderFrame(1, small));
}

TEST_F(GlRenderTest, ReusedChildViewPostsNothing) {
  // Collects traces from before the first Init, so that the creation message is seen.
  test::TraceLines traces;
  Open(64, 64);
  EXPECT_TRUE(traces.Saw("create child view"));
  ASSERT_EQ(1u, container_->subviews().size());
  impl_.reset();
  // Read after the first renderer is gone, so that work posted by its teardown is not charged to
  // the second Init.
  const uint64_t posted = platform::MainQueuePostedCount();
  // Built by hand because Open would make a new container, and with it lose the child view that is
  // to be reused.
  impl_ = std::make_unique<VideoRenderMacCocoaImpl>(1, kRenderCocoa, container_.get(), false);
  ASSERT_EQ(0, impl_->Init());
  EXPECT_EQ(posted, platform::MainQueuePostedCount());
  EXPECT_TRUE(traces.Saw("reuse the existent child view"));
  EXPECT_EQ(1u, container_->subviews().size());
  I420VideoFrame frame;
  SmoothFrame(64, 64, &frame);
  // The reused view must still draw, not just be found.
  Rgba shown = Draw(Stream(1, 2), 1, frame);
  EXPECT_LE(MaxDiff(shown, LibyuvRgba(frame)), 1);
}

// The whole road: a render module on the GL view, its stream thread and the
// stream's mirroring, against libyuv's mirror.
TEST(GlRenderModuleTest, MirroredStreamThroughTheModule) {
  auto container = platform::NSView::initWithFrame(platform::CGRectMake(0, 0, 320, 180));
  // Declared after the container, so it is destroyed first and the view outlives the module
  // drawing on it.
  std::unique_ptr<VideoRender> module(VideoRender::CreateVideoRender(1, container.get(), false));
  VideoRenderCallback* cb = module->AddIncomingRenderStream(7, 0, 0, 0, 1, 1, 2);
  ASSERT_NE(nullptr, cb);
  // With these flags the picture is mirrored left to right, which is what I420Mirror does to the
  // expected one.
  ASSERT_EQ(0, module->MirrorRenderStream(7, true, false, true));
  ASSERT_EQ(0, module->StartRender(7));
  I420VideoFrame frame, mirrored;
  SmoothFrame(320, 180, &frame);
  mirrored.CreateEmptyFrame(320, 180, 320, 160, 160);
  libyuv::I420Mirror(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                     frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane),
                     mirrored.buffer(kYPlane), mirrored.stride(kYPlane), mirrored.buffer(kUPlane),
                     mirrored.stride(kUPlane), mirrored.buffer(kVPlane), mirrored.stride(kVPlane),
                     320, 180);
  const Rgba expected = LibyuvRgba(mirrored);
  // Neither cast is checked. They hold only while CreateVideoRender, called without a type, picks
  // the Cocoa renderer.
  auto* impl = static_cast<VideoRenderMacCocoaImpl*>(
      static_cast<ModuleVideoRenderImpl*>(module.get())->platform_renderer());
  double psnr = 0;
  uint32_t ts = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The first frame only reports the view's size; frames keep coming until one
  // is shown.
  while (psnr < 40 && std::chrono::steady_clock::now() < deadline) {
    // Each round sends its own copy, so stamping it, and whatever the stream does with its
    // buffers, leaves the source picture as it was.
    I420VideoFrame copy;
    copy.CopyFrame(frame);
    // 3000 ticks of the 90 kHz video clock are 33.3 ms, in step with the sleep below. With a
    // render time of now, each frame is due on arrival.
    copy.set_timestamp(ts += 3000);
    copy.set_render_time_ms(Clock::GetRealTimeClock()->TimeInMilliseconds());
    cb->RenderFrame(7, copy);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    NSOpenGLContext::Image image = impl->child_view()->openGLContext()->flushedImage();
    // Until a screen of the view's size has been flushed there is nothing to compare, and Psnr
    // would read outside a smaller image.
    if (image.width != 320) continue;
    Rgba shown;
    shown.width = image.width;
    shown.height = image.height;
    shown.px = std::move(image.rgba);
    psnr = Psnr(shown, 0, 0, expected);
  }
  std::printf("mirrored stream PSNR against libyuv: %.2f dB\n", psnr);
  EXPECT_GE(psnr, 40.0);
  module->StopRender(7);
}

}  // namespace
}  // namespace TavixRTC
