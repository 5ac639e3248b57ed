// The GL renderer's full-screen variant on a private X server: it captures the
// main display, covers it with a black shielding window holding its view at
// the screen's size, shows the frames drawn there on the screen, and gives
// view and display back when it goes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <libyuv.h>
#include <memory>
#include <thread>

#include "platform/coregraphics/tests/x_layer_fixture.h"
#include "tests/support/trace_lines.h"
#include "tests/support/video_source.h"
#include "video_engine/render/video_render_mac_cocoa_impl.h"

namespace TavixRTC {
namespace {

// Runs the Cocoa renderer in full-screen mode against an X server with one 320x240 screen, and
// checks both the takeover of the screen and its return. The main test follows one frame from I420
// planes through the render channel to the view's flushed image, and from there to pixels read off
// the root window, then destroys the renderer and looks for the original state. The others cover a
// keyboard grab that blocks capture, a view initialised on its own, and no display at all. The
// 160x90 container differs from the screen in both dimensions, so a size check tells which of the
// two the view follows.
class FullScreenRenderTest : public platform::testing_support::XServerTest {
 protected:
  FullScreenRenderTest() : XServerTest({{320, 240}}) {}
  // The renderer goes first, while the base fixture is still up. As a member of the derived class
  // it would otherwise outlive this call and be destroyed after the base teardown.
  void TearDown() override {
    impl_.reset();
    XServerTest::TearDown();
  }
  // Waits, up to 20 s, for a screen after |after|.
  bool WaitForScreen(int after) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Strictly greater is needed: with after at 4, the wait ends once the count reaches 5. The
    // caller therefore reads the count before it hands over the frame; read afterwards, it might
    // already include the new screen and the wait would run out.
    while (impl_->gl_renderer()->DisplayCount() <= after) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Declared before impl_, so it is destroyed after it; the renderer is given only the raw
  // pointer.
  std::shared_ptr<platform::NSView> container_ =
      platform::NSView::initWithFrame(platform::CGRectMake(0, 0, 160, 90));
  std::unique_ptr<VideoRenderMacCocoaImpl> impl_;
};

TEST_F(FullScreenRenderTest, DrawsOverTheCapturedScreenAndGivesItBack) {
  test::TraceLines traces;
  SetDesktopColour(0x3366CC);
  const platform::CGDirectDisplayID main = platform::CGMainDisplayID();
  impl_ = std::make_unique<VideoRenderMacCocoaImpl>(1, kRenderCocoa, container_.get(), true);
  ASSERT_EQ(0, impl_->Init());
  EXPECT_TRUE(impl_->gl_renderer()->IsFullScreen());
  EXPECT_TRUE(platform::CGDisplayIsCaptured(main));
  // The view has left its container for the window over the screen.
  std::shared_ptr<CocoaRenderView> view = impl_->child_view();
  EXPECT_TRUE(container_->subviews().empty());
  std::shared_ptr<platform::NSWindow> window = view->window();
  ASSERT_NE(nullptr, window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(platform::CGShieldingWindowLevel(), window->level());
  EXPECT_EQ(320, view->frame().size.width);
  EXPECT_EQ(240, view->frame().size.height);
  EXPECT_EQ(320, impl_->gl_renderer()->getViewWidth());

  // A frame of the screen's size, drawn 1:1: the screen is libyuv's picture.
  I420VideoFrame frame;
  {
    kolvane::test::VideoSource source(320, 240, 3, 0.0);
    kolvane::test::I420Picture pic = source.Frame(10);
    // Each plane's size is stride times rows, and 4:2:0 chroma has half the rows: 240 for the
    // first plane, 120 for the other two.
    frame.CreateFrame(pic.stride[0] * 240, pic.data(0), pic.stride[1] * 120, pic.data(1),
                      pic.stride[2] * 120, pic.data(2), 320, 240, pic.stride[0], pic.stride[1],
                      pic.stride[2]);
  }
  std::vector<uint8_t> expected(320 * 240 * 4);
  // libyuv names ABGR after the little-endian word, so the bytes lie in memory as R, G, B, A, the
  // order in which the flushed image is compared below.
  libyuv::I420ToABGR(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                     frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane),
                     expected.data(), 320 * 4, 320, 240);
  VideoRenderCallback* channel = impl_->AddIncomingRenderStream(1, 0, 0, 0, 1, 1, 2);
  ASSERT_NE(nullptr, channel);
  const int before = impl_->gl_renderer()->DisplayCount();
  ASSERT_EQ(0, channel->RenderFrame(1, frame));
  ASSERT_TRUE(WaitForScreen(before));
  const platform::NSOpenGLContext::Image shown = view->openGLContext()->flushedImage();
  // These stop the test on a mismatch because the loop below indexes the shown image by the size
  // of the expected one, 320 * 240 * 4 = 307200 bytes.
  ASSERT_EQ(320, shown.width);
  ASSERT_EQ(240, shown.height);
  int worst = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Every fourth byte is alpha and is skipped: indices 0, 1, 2 are compared, 3 is not. Both
    // operands promote to int, so the difference can go negative before abs.
    if (i % 4 != 3) worst = std::max(worst, std::abs(expected[i] - shown.rgba[i]));
  }
  // One level of difference per channel is allowed for rounding between the two conversions.
  EXPECT_LE(worst, 1);
  // What other clients see on the server is that picture.
  for (const auto& p : {std::make_pair(0, 0), std::make_pair(319, 239), std::make_pair(160, 17)}) {
    // Byte offset of a pixel in rows of 320: (160, 17) gives (17 * 320 + 160) * 4 = 22400, and
    // (319, 239) gives 307196, the last pixel. The comparison is with the shown image, not
    // libyuv's, so it can demand equality.
    const uint8_t* px = &shown.rgba[(static_cast<size_t>(p.second) * 320 + p.first) * 4];
    const uint32_t rgb = (static_cast<uint32_t>(px[0]) << 16) | (px[1] << 8) | px[2];
    EXPECT_EQ(rgb, RootPixel(p.first, p.second)) << p.first << ", " << p.second;
  }

  // Gone: the view is back in its container at its size, the screen free.
  impl_.reset();
  // The expected text includes the number 862, so a change to it in the renderer's trace has to be
  // made here too.
  EXPECT_TRUE(traces.Saw("~VideoRenderNSOpenGL:862 Attempting to release fullscreen window"));
  // Must stop the test on failure, since the next line reads element 0.
  ASSERT_EQ(1u, container_->subviews().size());
  EXPECT_EQ(view, container_->subviews()[0]);
  EXPECT_EQ(160, view->frame().size.width);
  EXPECT_EQ(90, view->frame().size.height);
  // The test still holds the window through its own pointer, so a null here means the view was
  // detached, not merely that the window died.
  EXPECT_EQ(nullptr, view->window());
  EXPECT_FALSE(platform::CGDisplayIsCaptured(main));
  EXPECT_EQ(0x3366CCu, RootPixel(160, 120));
  EXPECT_FALSE(traces.Saw("Could not release the displays"));
}

TEST_F(FullScreenRenderTest, AScreenHeldByAnotherClientRefusesFullScreen) {
  test::TraceLines traces;
  // X grants a keyboard grab to one client at a time; held through the painter's connection, it
  // makes the capture in Init fail.
  ASSERT_EQ(GrabSuccess, XGrabKeyboard(painter_->display(), painter_->root(), False,
                                       GrabModeAsync, GrabModeAsync, CurrentTime));
  XSync(painter_->display(), False);
  impl_ = std::make_unique<VideoRenderMacCocoaImpl>(1, kRenderCocoa, container_.get(), true);
  EXPECT_EQ(-1, impl_->Init());
  EXPECT_TRUE(traces.Saw("Could not capture main level"));
  EXPECT_FALSE(platform::CGDisplayIsCaptured(platform::CGMainDisplayID()));
  // The view stays in its container.
  EXPECT_EQ(1u, container_->subviews().size());
  // Destroys the renderer after its failed Init with the grab still held, so teardown is exercised
  // without a captured display.
  impl_.reset();
  XUngrabKeyboard(painter_->display(), CurrentTime);
  // XUngrabKeyboard has no reply and may sit in Xlib's buffer; the sync sends it and waits until
  // the server has handled it.
  XSync(painter_->display(), False);
}

// Attribute and value pairs, 24 colour bits and 8 alpha bits, ended by the 0 that marks the end of
// the list.
const platform::NSOpenGLPixelFormatAttribute kAttributes[] = {
    platform::NSOpenGLPFAColorSize, 24, platform::NSOpenGLPFAAlphaSize, 8, 0};

TEST_F(FullScreenRenderTest, AFullScreenViewTakesTheMainScreensFrame) {
  std::shared_ptr<CocoaRenderView> view =
      CocoaRenderView::Create(platform::CGRectMake(0, 0, 16, 16));
  // The view starts at 16x16, so the 320x240 read below can only come from this call.
  ASSERT_TRUE(view->initCocoaRenderViewFullScreen(
      platform::NSOpenGLPixelFormat::initWithAttributes(kAttributes)));
  EXPECT_EQ(320, view->frame().size.width);
  EXPECT_EQ(240, view->frame().size.height);
  EXPECT_NE(nullptr, view->nsOpenGLContext());
}

// Plain TEST rather than TEST_F, so the fixture's X server is not started for it.
TEST(FullScreenRenderNoServerTest, WithoutAScreenFullScreenIsRefused) {
  platform::testing_support::WithoutDisplay([] {
    auto container = platform::NSView::initWithFrame(platform::CGRectMake(0, 0, 160, 90));
    VideoRenderMacCocoaImpl impl(1, kRenderCocoa, container.get(), true);
    EXPECT_EQ(-1, impl.Init());
    test::TraceLines traces;
    std::shared_ptr<CocoaRenderView> view =
        CocoaRenderView::Create(platform::CGRectMake(0, 0, 16, 16));
    EXPECT_FALSE(view->initCocoaRenderViewFullScreen(
        platform::NSOpenGLPixelFormat::initWithAttributes(kAttributes)));
    EXPECT_TRUE(traces.Saw("Could not create instance"));
  });
}

}  // namespace
}  // namespace TavixRTC
