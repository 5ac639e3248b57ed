// The full-screen variant's window: captures the main display and covers it
// with a black borderless window at the shielding level, into whose content
// view the GL renderer moves its view.
#pragma once

#include <memory>

#include "platform/appkit/appkit.h"

namespace TavixRTC {

class CocoaFullScreenWindow {
 public:
  static std::unique_ptr<CocoaFullScreenWindow> init();
  ~CocoaFullScreenWindow();
  CocoaFullScreenWindow(const CocoaFullScreenWindow&) = delete;
  CocoaFullScreenWindow& operator=(const CocoaFullScreenWindow&) = delete;

  // False (traced) when the main display cannot be captured; no window then.
  bool grabFullScreen();
  // Orders the window out and gives the display back, if it was taken; a
  // second call does nothing.
  void releaseFullScreen();
  std::shared_ptr<platform::NSWindow> window() const { return window_; }

 private:
  CocoaFullScreenWindow() = default;
  std::shared_ptr<platform::NSWindow> window_;
  platform::CGDirectDisplayID captured_ = platform::kCGNullDirectDisplay;
};

}  // namespace TavixRTC
