// A cursor image (BGRA with alpha, premultiplied) and its hot spot.
#pragma once

#include <memory>

#include "video_engine/screen_capture/desktop_frame.h"

namespace TavixRTC {

class MouseCursor {
 public:
  MouseCursor() = default;
  // Takes |image| over.
  MouseCursor(DesktopFrame* image, const DesktopVector& hotspot)
      : image_(image), hotspot_(hotspot) {}
  MouseCursor(const MouseCursor&) = delete;
  MouseCursor& operator=(const MouseCursor&) = delete;

  static MouseCursor* CopyOf(const MouseCursor& cursor) {
    return new MouseCursor(cursor.image() ? BasicDesktopFrame::CopyOf(*cursor.image()) : nullptr,
                           cursor.hotspot());
  }

  const DesktopFrame* image() const { return image_.get(); }
  const DesktopVector& hotspot() const { return hotspot_; }

 private:
  std::unique_ptr<DesktopFrame> image_;
  DesktopVector hotspot_;
};

}  // namespace TavixRTC
