// Captures the whole desktop: every display of the main display's scale,
// side by side as the window system places them, in physical pixels.
#pragma once

#include "video_engine/screen_capture/desktop_capture_options.h"
#include "video_engine/screen_capture/desktop_capturer.h"
#include "video_engine/screen_capture/mouse_cursor_shape.h"

namespace TavixRTC {

class ScreenCapturer : public DesktopCapturer {
 public:
  class MouseShapeObserver {
   public:
    // Takes |shape| over.
    virtual void OnMouseShape(MouseCursorShape* shape) = 0;

   protected:
    virtual ~MouseShapeObserver() {}
  };

  ~ScreenCapturer() override {}

  // Null when the display system cannot be reached (no X server) or its
  // notices cannot be registered.
  static ScreenCapturer* Create();
  static ScreenCapturer* Create(const DesktopCaptureOptions& options);

  // Null switches shape reports off.
  virtual void SetMouseShapeObserver(MouseShapeObserver* mouse_shape_observer) = 0;
};

}  // namespace TavixRTC
