// Reports the system cursor's image when it changes and its place relative
// to the screen or to one window.
#pragma once

#include "video_engine/screen_capture/desktop_capture_options.h"
#include "video_engine/screen_capture/desktop_geometry.h"
#include "video_engine/screen_capture/mouse_cursor.h"
#include "video_engine/screen_capture/window_capturer.h"

namespace TavixRTC {

class MouseCursorMonitor {
 public:
  enum CursorState { INSIDE = 0, OUTSIDE = 1 };
  enum Mode { SHAPE_ONLY = 0, SHAPE_AND_POSITION = 1 };

  class Callback {
   public:
    // Takes |cursor| over.
    virtual void OnMouseCursor(MouseCursor* cursor) = 0;
    // In pixels of the screen, or of the window; (-1, -1) when outside it.
    virtual void OnMouseCursorPosition(CursorState state, const DesktopVector& position) = 0;

   protected:
    virtual ~Callback() {}
  };

  virtual ~MouseCursorMonitor() {}

  static MouseCursorMonitor* CreateForScreen(const DesktopCaptureOptions& options);
  static MouseCursorMonitor* CreateForWindow(const DesktopCaptureOptions& options,
                                             WindowCapturer::WindowId window);

  virtual void Init(Callback* callback, Mode mode) = 0;
  virtual void Capture() = 0;
};

}  // namespace TavixRTC
