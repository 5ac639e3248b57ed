// The screen and cursor objects of the application kit, over the displays of
// coregraphics.h. Screen frames are in points with the origin at the main
// display's bottom-left corner and y growing upwards.
#pragma once

#include <memory>
#include <vector>

#include "platform/coregraphics/coregraphics.h"

namespace platform {

class NSScreen {
 public:
  // The screens in display order, the main one first; empty without a server.
  static std::vector<std::unique_ptr<NSScreen>> screens();
  ~NSScreen();

  CGRect frame() const { return frame_; }
  double backingScaleFactor() const { return scale_; }
  // Whether the screen answers backingScaleFactor and convertRectToBacking:
  // (always here).
  bool respondsToBackingScale() const { return true; }
  CGRect convertRectToBacking(CGRect rect) const;
  // "NSScreenNumber" -> CFNumber of the display id. Owned by the screen.
  CFDictionaryRef deviceDescription() const { return description_; }

 private:
  NSScreen(CGDirectDisplayID id, CGRect frame, double scale);
  CGRect frame_;
  double scale_;
  CFDictionaryRef description_;
};

class NSImage {
 public:
  NSImage(CGImageRef image, CGSize size);
  ~NSImage();
  NSImage(const NSImage&) = delete;
  NSImage& operator=(const NSImage&) = delete;
  // In points.
  CGSize size() const { return size_; }
  // The pixels, retained for the caller (release it); every argument may be null.
  CGImageRef CGImageForProposedRect(CGRect* rect, const void* context, const void* hints) const;

 private:
  CGImageRef image_;
  CGSize size_;
};

class NSCursor {
 public:
  // The cursor the server shows now (XFixes), as premultiplied BGRA; null
  // without a server.
  static std::unique_ptr<NSCursor> currentSystemCursor();
  NSImage* image() const { return image_.get(); }
  // In points from the image's top-left.
  CGPoint hotSpot() const { return hot_spot_; }

 private:
  NSCursor(std::unique_ptr<NSImage> image, CGPoint hot_spot)
      : image_(std::move(image)), hot_spot_(hot_spot) {}
  std::unique_ptr<NSImage> image_;
  CGPoint hot_spot_;
};

}  // namespace platform
