// Display capture and our own windows on a private X server: a capture holds
// the server's input against other clients until released; a window of ours
// covers what it is given, reports its level as its layer and shows the
// picture drawn into it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/coregraphics/coregraphics.h"
#include "platform/coregraphics/tests/x_layer_fixture.h"

namespace {

using namespace platform;

class DisplayCaptureTest : public testing_support::XServerTest {
 protected:
  DisplayCaptureTest() : XServerTest({{320, 240}}) {}
  // What another client is answered when it asks for the pointer.
  int OtherClientGrab() {
    const int result = XGrabPointer(painter_->display(), painter_->root(), False, ButtonPressMask,
                                    GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (result == GrabSuccess) XUngrabPointer(painter_->display(), CurrentTime);
    XSync(painter_->display(), False);
    return result;
  }
};

using testing_support::NumberOf;

TEST_F(DisplayCaptureTest, ACaptureHoldsTheServersInputUntilReleased) {
  const CGDirectDisplayID main = CGMainDisplayID();
  ASSERT_NE(kCGNullDirectDisplay, main);
  EXPECT_EQ(GrabSuccess, OtherClientGrab());
  EXPECT_FALSE(CGDisplayIsCaptured(main));
  ASSERT_EQ(kCGErrorSuccess, CGDisplayCapture(main));
  EXPECT_TRUE(CGDisplayIsCaptured(main));
  EXPECT_EQ(AlreadyGrabbed, OtherClientGrab());
  // Again: still one capture, one release gives it back.
  EXPECT_EQ(kCGErrorSuccess, CGDisplayCapture(main));
  EXPECT_EQ(kCGErrorSuccess, CGDisplayRelease(main));
  EXPECT_FALSE(CGDisplayIsCaptured(main));
  EXPECT_EQ(GrabSuccess, OtherClientGrab());
  EXPECT_EQ(kCGErrorIllegalArgument, CGDisplayRelease(main));
  // A display the server does not report.
  EXPECT_EQ(kCGErrorIllegalArgument, CGDisplayCapture(main + 77));
}

TEST_F(DisplayCaptureTest, AnotherClientsGrabRefusesTheCapture) {
  ASSERT_EQ(GrabSuccess, XGrabPointer(painter_->display(), painter_->root(), False,
                                      ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                                      CurrentTime));
  XSync(painter_->display(), False);
  EXPECT_EQ(kCGErrorCannotComplete, CGDisplayCapture(CGMainDisplayID()));
  EXPECT_FALSE(CGDisplayIsCaptured(CGMainDisplayID()));
  XUngrabPointer(painter_->display(), CurrentTime);
  XSync(painter_->display(), False);
  EXPECT_EQ(kCGErrorSuccess, CGDisplayCapture(CGMainDisplayID()));
  EXPECT_EQ(kCGErrorSuccess, CGDisplayRelease(CGMainDisplayID()));
}

TEST_F(DisplayCaptureTest, AShieldingWindowCoversTheDisplayAboveEveryOtherWindow) {
  const Window menu = painter_->CreateWindow(30, 40, 60, 30, "Menu", true);
  SetDesktopColour(0x3366CC);
  EXPECT_EQ(0x3366CCu, RootPixel(300, 200));
  const CGWindowID shield =
      KvWindowCreate(CGDisplayBounds(CGMainDisplayID()), CGShieldingWindowLevel(), 0x000000);
  ASSERT_NE(kCGNullWindowID, shield);
  // Not shown before it is ordered front.
  CFArrayRef list = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(1, CFArrayGetCount(list));
  CFRelease(list);
  ASSERT_TRUE(KvWindowOrderFront(shield, true));
  list = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
  ASSERT_EQ(2, CFArrayGetCount(list));
  auto entry = [&](CFIndex i) { return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i)); };
  EXPECT_EQ(static_cast<int64_t>(shield), NumberOf(entry(0), kCGWindowNumber()));
  EXPECT_EQ(CGShieldingWindowLevel(), NumberOf(entry(0), kCGWindowLayer()));
  EXPECT_GT(CGShieldingWindowLevel(), kKvOverrideRedirectWindowLayer);
  EXPECT_EQ(static_cast<int64_t>(menu), NumberOf(entry(1), kCGWindowNumber()));
  CGRect bounds;
  ASSERT_TRUE(CGRectMakeWithDictionaryRepresentation(
      static_cast<CFDictionaryRef>(CFDictionaryGetValue(entry(0), kCGWindowBounds())), &bounds));
  EXPECT_EQ(0, bounds.origin.x);
  EXPECT_EQ(0, bounds.origin.y);
  EXPECT_EQ(320, bounds.size.width);
  EXPECT_EQ(240, bounds.size.height);
  CFRelease(list);
  Window focus;
  int revert;
  XGetInputFocus(painter_->display(), &focus, &revert);
  EXPECT_EQ(static_cast<Window>(shield), focus);
  // The screen is the window's black, then what is drawn into it.
  EXPECT_EQ(0x000000u, RootPixel(5, 5));
  EXPECT_EQ(0x000000u, RootPixel(300, 200));
  std::vector<uint8_t> rgba(4 * 16 * 8);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 0x12;
    rgba[i + 1] = 0x34;
    rgba[i + 2] = 0x56;
    rgba[i + 3] = 0xFF;
  }
  ASSERT_TRUE(KvWindowDrawImage(shield, 0, 0, rgba.data(), 16, 8));
  EXPECT_EQ(0x123456u, RootPixel(15, 7));
  EXPECT_EQ(0x000000u, RootPixel(16, 8));
  ASSERT_TRUE(KvWindowDrawImage(shield, 100, 50, rgba.data(), 16, 8));
  EXPECT_EQ(0x123456u, RootPixel(100, 50));
  EXPECT_EQ(0x000000u, RootPixel(99, 50));
  EXPECT_FALSE(KvWindowDrawImage(shield, 0, 0, rgba.data(), 0, 8));
  EXPECT_FALSE(KvWindowDrawImage(shield, 0, 0, nullptr, 16, 8));
  // Ordered out: the desktop shows again.
  ASSERT_TRUE(KvWindowOrderOut(shield));
  EXPECT_EQ(0x3366CCu, RootPixel(300, 200));
  KvWindowDestroy(shield);
  EXPECT_FALSE(KvWindowOrderFront(shield, false));
  // Windows of no one are refused.
  EXPECT_FALSE(KvWindowOrderFront(static_cast<CGWindowID>(menu), false));
  EXPECT_EQ(kCGNullWindowID, KvWindowCreate(CGRectMake(0, 0, 0, 10), 0, 0));
}

TEST(DisplayCaptureNoServerTest, NothingIsCapturedOrShownWithoutADisplay) {
  testing_support::WithoutDisplay([] {
    EXPECT_EQ(kCGErrorCannotComplete, CGDisplayCapture(1));
    EXPECT_EQ(kCGErrorIllegalArgument, CGDisplayRelease(1));
    EXPECT_FALSE(CGDisplayIsCaptured(1));
    EXPECT_EQ(kCGNullWindowID, KvWindowCreate(CGRectMake(0, 0, 10, 10), 0, 0));
  });
}

}  // namespace
