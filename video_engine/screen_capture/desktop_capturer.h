// Something that captures desktop pictures on request.
#pragma once

#include <cstddef>

#include "video_engine/screen_capture/desktop_frame.h"
#include "video_engine/screen_capture/desktop_region.h"
#include "video_engine/screen_capture/shared_memory.h"

namespace TavixRTC {

class DesktopCapturer {
 public:
  class Callback {
   public:
    // Memory for the next frame, or null to let the capturer allocate.
    virtual SharedMemory* CreateSharedMemory(size_t size) = 0;
    // Takes |frame| over; null when the capture failed.
    virtual void OnCaptureCompleted(DesktopFrame* frame) = 0;

   protected:
    virtual ~Callback() {}
  };

  virtual ~DesktopCapturer() {}
  // Called once before the first Capture.
  virtual void Start(Callback* callback) = 0;
  // Reports the result through OnCaptureCompleted before returning. |region|
  // is a hint of the area wanted.
  virtual void Capture(const DesktopRegion& region) = 0;
  virtual int GetFrameWidth() = 0;
  virtual int GetFrameHeight() = 0;
};

}  // namespace TavixRTC
