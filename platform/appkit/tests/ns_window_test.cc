// Windows on a private X server: a borderless window at the shielding level
// covers the screen in its background colour, and what an OpenGL view inside
// it flushes shows on the screen at the view's place.
#include <gtest/gtest.h>

#include "platform/appkit/appkit.h"
#include "platform/coregraphics/appkit_screen.h"
#include "platform/coregraphics/tests/x_layer_fixture.h"

namespace platform {
namespace {

const NSOpenGLPixelFormatAttribute kAttributes[] = {NSOpenGLPFAColorSize, 24, NSOpenGLPFAAlphaSize,
                                                    8, 0};

class NSWindowTest : public testing_support::XServerTest {
 protected:
  NSWindowTest() : XServerTest({{320, 240}}) {}
};

TEST_F(NSWindowTest, AShieldingWindowShowsWhatItsViewsFlush) {
  SetDesktopColour(0xFFFFFF);
  const auto screens = NSScreen::screens();
  ASSERT_EQ(1u, screens.size());
  const NSRect screen = screens[0]->frame();
  auto window = NSWindow::initWithContentRect(screen, NSWindowStyleMaskBorderless,
                                              NSBackingStoreBuffered, false);
  window->setLevel(CGShieldingWindowLevel());
  window->setBackgroundColor(NSColor::blackColor());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(kCGNullWindowID, window->windowNumber());
  EXPECT_EQ(320, window->contentView()->frame().size.width);
  EXPECT_EQ(window, window->contentView()->window());

  window->makeKeyAndOrderFront();
  ASSERT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isKeyWindow());
  ASSERT_NE(kCGNullWindowID, window->windowNumber());
  EXPECT_EQ(0x000000u, RootPixel(160, 120));

  // A 100 x 50 view 10 points from the left, 20 up from the bottom: red.
  auto view = NSOpenGLView::initWithFrame(CGRectMake(10, 20, 100, 50),
                                          NSOpenGLPixelFormat::initWithAttributes(kAttributes));
  auto holder = NSView::initWithFrame(CGRectMake(0, 0, 320, 240));
  holder->addSubview(view);
  window->contentView()->addSubview(holder);
  NSRect in_window;
  EXPECT_EQ(window, view->window(&in_window));
  EXPECT_EQ(10, in_window.origin.x);
  EXPECT_EQ(20, in_window.origin.y);
  NSOpenGLContext* context = view->openGLContext();
  ASSERT_NE(nullptr, context);
  ASSERT_TRUE(context->makeCurrentContext());
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  context->flushBuffer();
  NSOpenGLContext::clearCurrentContext();
  // Its top-left corner is at (10, 240 - 70) on the server.
  EXPECT_EQ(0xFF0000u, RootPixel(10, 170));
  EXPECT_EQ(0xFF0000u, RootPixel(109, 219));
  EXPECT_EQ(0x000000u, RootPixel(9, 170));
  EXPECT_EQ(0x000000u, RootPixel(10, 169));
  EXPECT_EQ(0x000000u, RootPixel(110, 219));

  window->orderOut();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(0xFFFFFFu, RootPixel(160, 120));
  // A view taken out of the window no longer knows it.
  holder->removeFromSuperview();
  EXPECT_EQ(nullptr, view->window());
}

TEST(NSWindowNoServerTest, AWindowWithoutAServerIsNeverShown) {
  testing_support::WithoutDisplay([] {
    auto window = NSWindow::initWithContentRect(CGRectMake(0, 0, 100, 100),
                                                NSWindowStyleMaskBorderless,
                                                NSBackingStoreBuffered, false);
    window->makeKeyAndOrderFront();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(kCGNullWindowID, window->windowNumber());
  });
}

}  // namespace
}  // namespace platform
