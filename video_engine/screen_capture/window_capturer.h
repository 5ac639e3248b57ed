// Captures the picture of one chosen window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video_engine/screen_capture/desktop_capture_options.h"
#include "video_engine/screen_capture/desktop_capturer.h"

namespace TavixRTC {

class WindowCapturer : public DesktopCapturer {
 public:
  typedef long WindowId;
  struct Window {
    WindowId id;
    std::string title;  // UTF-8
  };
  typedef std::vector<Window> WindowList;

  ~WindowCapturer() override {}

  static WindowCapturer* Create();
  static WindowCapturer* Create(const DesktopCaptureOptions& options);

  // The titled windows of the normal layer; false (|windows| untouched) when
  // the system cannot list them.
  virtual bool GetWindowList(WindowList* windows) = 0;
  // False, keeping the previous choice, for a window that does not exist.
  virtual bool SelectWindow(WindowId id) = 0;
};

}  // namespace TavixRTC
