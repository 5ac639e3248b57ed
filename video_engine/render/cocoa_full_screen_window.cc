/*
 * Takes over the main display and puts a black window on it, then undoes both. captured_ records
 * whether there is a display to give back, so releasing is possible after a failed grab or twice.
 */
#include "video_engine/render/cocoa_full_screen_window.h"

#include "platform/coregraphics/appkit_screen.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

std::unique_ptr<CocoaFullScreenWindow> CocoaFullScreenWindow::init() {
  return std::unique_ptr<CocoaFullScreenWindow>(new CocoaFullScreenWindow());
}

// Ensures that a captured display does not outlive this object.
CocoaFullScreenWindow::~CocoaFullScreenWindow() { releaseFullScreen(); }

bool CocoaFullScreenWindow::grabFullScreen() {
  const platform::CGDirectDisplayID main = platform::CGMainDisplayID();
  const auto screens = platform::NSScreen::screens();
  // Capture comes last in the test, so a missing display or screen fails before anything has been
  // taken.
  if (main == platform::kCGNullDirectDisplay || screens.empty() ||
      platform::CGDisplayCapture(main) != platform::kCGErrorSuccess) {
    Trace::Add(kTraceError, kTraceVideoRenderer, 0, "%s:%d Could not capture main level",
               "grabFullScreen", __LINE__);
    return false;
  }
  captured_ = main;
  window_ = platform::NSWindow::initWithContentRect(
      screens[0]->frame(), platform::NSWindowStyleMaskBorderless,
      platform::NSBackingStoreBuffered, false);
  // A captured display is covered by a shield; a window at a lower level would stay hidden behind
  // it.
  window_->setLevel(platform::CGShieldingWindowLevel());
  window_->setBackgroundColor(platform::NSColor::blackColor());
  window_->makeKeyAndOrderFront();
  return true;
}

void CocoaFullScreenWindow::releaseFullScreen() {
  if (window_) window_->orderOut();
  if (captured_ == platform::kCGNullDirectDisplay) return;
  const platform::CGDirectDisplayID display = captured_;
  // Cleared before the release, so a failed release is traced once and not retried by the
  // destructor.
  captured_ = platform::kCGNullDirectDisplay;
  if (platform::CGDisplayRelease(display) != platform::kCGErrorSuccess) {
    Trace::Add(kTraceError, kTraceVideoRenderer, 0, "%s:%d Could not release the displays",
               "releaseFullScreen", __LINE__);
  }
}

}  // namespace TavixRTC
