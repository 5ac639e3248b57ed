/*
 * These tests drive the layer's public calls against a private X server and check the answers
 * against what a separate client, the painter, draws or changes there. Callbacks registered with
 * the layer write into a small struct under its mutex and signal its condition variable. The test
 * body changes the server, then waits on that variable with a ten second limit, because a report
 * may come from another thread. The last test runs without a server and expects the calls it makes
 * to answer with nothing or an error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coregraphics/appkit_screen.h"
#include "platform/coregraphics/coregraphics.h"
#include "platform/coregraphics/x_testing.h"
#include "platform/coregraphics/tests/x_layer_fixture.h"
#include "tests/support/x_server.h"

#include <X11/extensions/Xrandr.h>

namespace {

using namespace platform;
using kolvane::test::XPainter;
using kolvane::test::XServer;

// The two sizes matter to the numbers below: the first screen covers x 0 to 639 and the second
// starts at x = 640. Tests call them displays 1 and 2 in that order.
class XLayerTest : public testing_support::XServerTest {
 protected:
  XLayerTest() : XServerTest({{640, 480}, {320, 240}}) {}
};

// What the refresh callback has seen so far. The mutex guards the other fields, and the condition
// variable wakes the test whenever a notification has been added.
struct Covered {
  std::mutex mutex;
  std::condition_variable cv;
  // One flag a pixel of a 640 x 480 desktop.
  std::vector<bool> pixels = std::vector<bool>(640 * 480);
  int calls = 0;
};

// Adds the reported rectangles to the flags. Flags are set here and not cleared, so damage that
// arrives split over several calls, or overlaps, ends up as one union.
void OnRefresh(uint32_t count, const CGRect* rects, void* user_info) {
  Covered* covered = static_cast<Covered*>(user_info);
  std::lock_guard<std::mutex> lock(covered->mutex);
  for (uint32_t i = 0; i < count; ++i) {
    // The flags cover the first screen alone, so rows from 480 on and columns from 640 on are cut
    // off; without the limits a rectangle on the second screen would write into a wrong row or
    // past the vector. A 10 x 10 rectangle at (100, 100) sets columns and rows 100 to 109.
    for (int y = static_cast<int>(rects[i].origin.y);
         y < rects[i].origin.y + rects[i].size.height && y < 480; ++y) {
      for (int x = static_cast<int>(rects[i].origin.x);
           x < rects[i].origin.x + rects[i].size.width && x < 640; ++x) {
        covered->pixels[y * 640 + x] = true;
      }
    }
  }
  ++covered->calls;
  covered->cv.notify_all();
}

// Works in two rounds: a one-pixel marker flushes out older damage, the flags are cleared, and
// then the square is painted and the flags are compared with it pixel by pixel.
TEST_F(XLayerTest, DamageOfASquareIsReportedAsExactlyThatSquare) {
  Covered covered;
  ASSERT_EQ(kCGErrorSuccess, CGRegisterScreenRefreshCallback(OnRefresh, &covered));
  // A marker first: once it is reported, whatever the server damaged before
  // (the root's first painting) has been reported too and is forgotten.
  painter_->FillRect(painter_->root(), 600, 400, 1, 1, 0x0000ff);
  {
    std::unique_lock<std::mutex> lock(covered.mutex);
    // The wait gives up the mutex while it sleeps, so the callback can take it; the predicate
    // itself runs with the mutex held.
    ASSERT_TRUE(covered.cv.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return covered.pixels[400 * 640 + 600]; }));
    covered.pixels.assign(covered.pixels.size(), false);
  }
  painter_->FillRect(painter_->root(), 100, 100, 10, 10, 0xff0000);
  // True once the whole square is flagged. It takes no lock of its own, so it may run only where
  // the mutex is held, as the wait below does.
  auto square_covered = [&] {
    for (int y = 100; y < 110; ++y) {
      for (int x = 100; x < 110; ++x) {
        if (!covered.pixels[y * 640 + x]) return false;
      }
    }
    return true;
  };
  {
    std::unique_lock<std::mutex> lock(covered.mutex);
    ASSERT_TRUE(covered.cv.wait_for(lock, std::chrono::seconds(10), square_covered));
    // The marker's pixel may come again: the server can split one painting's
    // damage over two notifications, the second after the reset above. It is
    // not the square's, and anything else reported is.
    int count = 0;
    std::string outside;
    for (size_t i = 0; i < covered.pixels.size(); ++i) {
      if (i == 400 * 640 + 600 || !covered.pixels[i]) continue;
      ++count;
      // The inverse of y * 640 + x: index 64100 gives x = 64100 % 640 = 100 and y = 64100 / 640 =
      // 100, the square's first pixel.
      const size_t x = i % 640, y = i / 640;
      if ((x < 100 || x >= 110 || y < 100 || y >= 110) && outside.size() < 200)
        outside += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
    EXPECT_EQ(100, count) << "reported outside the square:" << outside;
  }
  // The callback holds the address of a local variable, so it has to be removed before this test
  // returns.
  CGUnregisterScreenRefreshCallback(OnRefresh, &covered);
  // Nothing is called after removal returned.
  const int calls = covered.calls;
  painter_->FillRect(painter_->root(), 0, 0, 5, 5, 0x00ff00);
  EXPECT_EQ(calls, covered.calls);
}

// Checks the same two screens first at scale 1, where points equal pixels, and then with the main
// display at scale 2.
TEST_F(XLayerTest, DisplaysScreensAndPointsFollowTheServerAndTheScale) {
  uint32_t count = 0;
  CGDirectDisplayID ids[4];
  ASSERT_EQ(kCGErrorSuccess, CGGetActiveDisplayList(4, ids, &count));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(CGMainDisplayID(), ids[0]);
  EXPECT_EQ(640u, CGDisplayPixelsWide(ids[0]));
  EXPECT_EQ(240u, CGDisplayPixelsHigh(ids[1]));
  EXPECT_EQ(640, CGDisplayBounds(ids[1]).origin.x);

  // From here on one point of the main display is two pixels: its 640 x 480 pixels become 320 x
  // 240 points, and converting the frame to backing pixels gives 640 again.
  SetDisplayScaleForTesting(ids[0], 2.0);
  const CGRect main_points = CGDisplayBounds(ids[0]);
  EXPECT_EQ(320, main_points.size.width);
  EXPECT_EQ(240, main_points.size.height);
  const auto screens = NSScreen::screens();
  ASSERT_EQ(2u, screens.size());
  EXPECT_EQ(2.0, screens[0]->backingScaleFactor());
  const CGRect backing = screens[0]->convertRectToBacking(screens[0]->frame());
  EXPECT_EQ(640, backing.size.width);
  // The second screen's Cocoa frame: its bottom edge is 240 points above the
  // main display's bottom (240 points high), so y = 240 - 240 = 0.
  EXPECT_EQ(0, screens[1]->frame().origin.y);

  // The pointer's place is in points of the main display.
  painter_->WarpPointer(100, 60);
  CGEventRef event = CGEventCreate(nullptr);
  // The pointer was put at pixel (100, 60), and at scale 2 that is the point (50, 30).
  EXPECT_EQ(50, CGEventGetLocation(event).x);
  EXPECT_EQ(30, CGEventGetLocation(event).y);
  CFRelease(event);
}

using testing_support::NumberOf;

// The windows are created from back to front, so the list must name them in the opposite order:
// nameless, menu, plain.
TEST_F(XLayerTest, WindowListIsFrontToBackWithLayersNamesAndBounds) {
  const Window plain = painter_->CreateWindow(10, 20, 100, 50, "Plain ünïcode");
  const Window menu = painter_->CreateWindow(30, 40, 60, 30, "Menu", true);
  const Window nameless = painter_->CreateWindow(50, 60, 40, 40, "");
  CFArrayRef list = CGWindowListCopyWindowInfo(
      kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID);
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(3, CFArrayGetCount(list));
  // Captures the variable by reference, not the array it holds now, so after |list| is assigned
  // again below the same lambda reads the new array.
  auto entry = [&](CFIndex i) { return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i)); };
  EXPECT_EQ(static_cast<int64_t>(nameless), NumberOf(entry(0), kCGWindowNumber()));
  // A window with an empty title has no name key at all, which callers must tell apart from a key
  // with an empty string.
  EXPECT_FALSE(CFDictionaryContainsKey(entry(0), kCGWindowName()));
  EXPECT_EQ(static_cast<int64_t>(menu), NumberOf(entry(1), kCGWindowNumber()));
  EXPECT_EQ(8, NumberOf(entry(1), kCGWindowLayer()));
  EXPECT_EQ(static_cast<int64_t>(plain), NumberOf(entry(2), kCGWindowNumber()));
  EXPECT_EQ(0, NumberOf(entry(2), kCGWindowLayer()));
  EXPECT_STREQ("Plain ünïcode",
               CFStringGetCStringPtr(static_cast<CFStringRef>(
                                         CFDictionaryGetValue(entry(2), kCGWindowName())),
                                     kCFStringEncodingUTF8));
  CGRect bounds;
  ASSERT_TRUE(CGRectMakeWithDictionaryRepresentation(
      static_cast<CFDictionaryRef>(CFDictionaryGetValue(entry(2), kCGWindowBounds())), &bounds));
  EXPECT_EQ(10, bounds.origin.x);
  EXPECT_EQ(20, bounds.origin.y);
  EXPECT_EQ(100, bounds.size.width);
  EXPECT_EQ(50, bounds.size.height);
  CFRelease(list);

  // From the plain window upwards: all three, front to back.
  list = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly |
                                        kCGWindowListOptionOnScreenAboveWindow |
                                        kCGWindowListOptionIncludingWindow,
                                    static_cast<CGWindowID>(menu));
  // The reference window is the menu, so the answer holds the nameless window above it and the
  // menu itself; the plain window lies below and is left out.
  ASSERT_EQ(2, CFArrayGetCount(list));
  EXPECT_EQ(static_cast<int64_t>(menu), NumberOf(entry(1), kCGWindowNumber()));
  CFRelease(list);

  // A window that is gone: no description, no image, an X error recorded
  // rather than the process ended.
  painter_->DestroyWindow(plain);
  const int64_t id = static_cast<int64_t>(plain);
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &id);
  const void* values[] = {n};
  CFArrayRef ids = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
  CFArrayRef found = CGWindowListCreateDescriptionFromArray(ids);
  // An unknown window shortens the result instead of making it null: one id goes in, and an array
  // of length zero comes out.
  EXPECT_EQ(0, CFArrayGetCount(found));
  CFRelease(found);
  CFRelease(ids);
  CFRelease(n);
  // The counter runs for the whole process and does not go back to zero, so the test remembers its
  // value and checks that it grew.
  const int errors = XErrorCountForTesting();
  EXPECT_EQ(nullptr, CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow,
                                             static_cast<CGWindowID>(plain),
                                             kCGWindowImageBoundsIgnoreFraming));
  EXPECT_LT(errors, XErrorCountForTesting());
}

// The reconfiguration calls in the order they came, as pairs of display and flags; the mutex
// guards the list.
struct Reconfigurations {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<CGDirectDisplayID, CGDisplayChangeSummaryFlags>> calls;
};

void OnReconfigure(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags, void* user_info) {
  Reconfigurations* r = static_cast<Reconfigurations*>(user_info);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->calls.emplace_back(display, flags);
  r->cv.notify_all();
}

TEST_F(XLayerTest, AReconfigurationIsReportedToEveryDisplayAndTheNewScreensAreSeen) {
  Reconfigurations r;
  ASSERT_EQ(kCGErrorSuccess, CGDisplayRegisterReconfigurationCallback(OnReconfigure, &r));
  uint32_t count = 0;
  // With room for no ids and a null array the call still reports how many displays there are.
  ASSERT_EQ(kCGErrorSuccess, CGGetActiveDisplayList(0, nullptr, &count));
  EXPECT_EQ(2u, count);
  // The second monitor shrinks to 200 x 100.
  Display* display = painter_->display();
  XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
  monitor->name = XInternAtom(display, "KV1", False);
  monitor->x = 640;
  monitor->y = 0;
  monitor->width = 200;
  monitor->height = 100;
  monitor->mwidth = 53;
  monitor->mheight = 26;
  // The monitor is deleted and set again under one name, so the server still has two monitors
  // afterwards and the second has a new size.
  XRRDeleteMonitor(display, painter_->root(), monitor->name);
  XRRSetMonitor(display, painter_->root(), monitor);
  XRRFreeMonitors(monitor);
  XSync(display, False);
  int monitors = 0;
  // Reads the monitors back from the server first, so that a failure further down points at the
  // layer and not at the change itself.
  XRRMonitorInfo* now = XRRGetMonitors(display, painter_->root(), False, &monitors);
  ASSERT_EQ(2, monitors);
  EXPECT_EQ(200, now[1].width);
  XRRFreeMonitors(now);
  // The server sends no notice for a change of monitors (and Xvfb cannot
  // change its size, which it would send one for): the hook tells the layer
  // as the notice would.
  BeginDisplayReconfigurationForTesting();
  EndDisplayReconfigurationForTesting();
  {
    std::unique_lock<std::mutex> lock(r.mutex);
    // Two displays with one call at the beginning and one at the end make four calls.
    ASSERT_TRUE(r.cv.wait_for(lock, std::chrono::seconds(10), [&] { return r.calls.size() >= 4; }));
    // Every display begins, then every display ends.
    EXPECT_TRUE(r.calls[0].second & kCGDisplayBeginConfigurationFlag);
    EXPECT_TRUE(r.calls[1].second & kCGDisplayBeginConfigurationFlag);
    EXPECT_FALSE(r.calls[2].second & kCGDisplayBeginConfigurationFlag);
    EXPECT_FALSE(r.calls[3].second & kCGDisplayBeginConfigurationFlag);
  }
  EXPECT_EQ(200u, CGDisplayPixelsWide(2));
  EXPECT_EQ(100u, CGDisplayPixelsHigh(2));
  EXPECT_EQ(kCGErrorSuccess, CGDisplayRemoveReconfigurationCallback(OnReconfigure, &r));
  // The pair of function and user pointer was removed by the call above, so a second removal has
  // nothing to find and must say so.
  EXPECT_NE(kCGErrorSuccess, CGDisplayRemoveReconfigurationCallback(OnReconfigure, &r));
}

// A plain test without the fixture, so no server is started; DISPLAY is unset while the body runs
// and put back afterwards.
TEST(XLayerNoServerTest, EveryCallAnswersNoneWithoutADisplay) {
  testing_support::WithoutDisplay([] {
    EXPECT_EQ(kCGNullDirectDisplay, CGMainDisplayID());
    EXPECT_EQ(nullptr, CGDisplayCreateImage(1));
    EXPECT_TRUE(NSScreen::screens().empty());
    EXPECT_EQ(nullptr, NSCursor::currentSystemCursor());
    EXPECT_EQ(nullptr, CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, 0));
    // The null user pointer does no harm here because the registration is expected to fail;
    // OnRefresh would dereference it if it were called.
    EXPECT_NE(kCGErrorSuccess, CGRegisterScreenRefreshCallback(OnRefresh, nullptr));
  });
}

}  // namespace
