// The screen capturer over the coregraphics layer. Exposed for tests, which
// reach the copy helpers and the version rule; others use ScreenCapturer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "platform/coregraphics/coregraphics.h"
#include "platform/coregraphics/framework.h"
#include "platform/coregraphics/iokit_power.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "video_engine/screen_capture/mac_desktop_configuration.h"
#include "video_engine/screen_capture/screen_capture_frame_queue.h"
#include "video_engine/screen_capture/screen_capturer.h"
#include "video_engine/screen_capture/screen_capturer_helper.h"
#include "video_engine/screen_capture/scoped_pixel_buffer_object.h"

namespace TavixRTC {

// Whether the system is 10.7 or later (kernel 11 or later).
bool IsOSLionOrLater();

// Copies |rect| of 4-byte (or |bytes_per_pixel|) pixels; strides may be negative.
void CopyRect(const uint8_t* src_plane, int src_plane_stride, uint8_t* dest_plane,
              int dest_plane_stride, int bytes_per_pixel, const DesktopRect& rect);

// A frame that shows another one upside down and owns it.
class InvertedDesktopFrame : public DesktopFrame {
 public:
  explicit InvertedDesktopFrame(DesktopFrame* frame);
  ~InvertedDesktopFrame() override;

 private:
  std::unique_ptr<DesktopFrame> original_frame_;
};

class ScreenCapturerMac : public ScreenCapturer {
 public:
  // How long a capture or the start of a reconfiguration waits for the other.
  static constexpr unsigned long kConfigurationWaitMs = 10000;

  explicit ScreenCapturerMac(Clock* clock);
  ~ScreenCapturerMac() override;

  // Registers the notices and reads the configuration; false when any of it fails.
  bool Init();

  void Start(Callback* callback) override;
  void Capture(const DesktopRegion& region) override;
  int GetFrameWidth() override;
  int GetFrameHeight() override;
  void SetMouseShapeObserver(MouseShapeObserver* mouse_shape_observer) override;

  // The copy method chosen for the current configuration.
  enum class CopyMethod { kDisplayImages, kFramebuffer, kOpenGL };
  // Whether the OpenGL read goes through a pixel buffer object.
  bool uses_pixel_buffer_object() { return pixel_buffer_object_.get() != 0; }
  CopyMethod copy_method();

  // For tests: a shorter wait, and how many captures gave up waiting.
  void set_configuration_wait_ms(unsigned long ms) { configuration_wait_ms_ = ms; }
  int timed_out_waits() const { return timed_out_waits_.load(); }

 private:
  void CgBlitPostLion(const DesktopFrame& frame, const DesktopRegion& region);
  // Both leave the frame bottom row first; the caller makes it upright.
  void GlBlitFast(const DesktopFrame& frame, const DesktopRegion& region);
  void GlBlitSlow(const DesktopFrame& frame);
  void CgBlitPreLion(const DesktopFrame& frame, const DesktopRegion& region);
  // With one display that is the whole desktop, makes direct_frame_ its
  // picture now; false when the desktop is another or no picture was ever had.
  bool CaptureWholeDisplay();
  void CopyPreviousFrame(const DesktopFrame& frame, const DesktopRegion& copied);
  // The display's place in the frame and the part of |region| it shows, in
  // its own coordinates; false when it shows none of it.
  bool DisplayCopyRegion(const MacDisplayConfiguration& display, const DesktopRegion& region,
                         DesktopRect* bounds, DesktopRegion* copy_region) const;
  void CaptureCursor();

  // Called with config_mutex_ held.
  bool ScreenConfigurationChanged();
  void ReleaseBuffers();
  void UnloadFrameworks();

  bool RegisterRefreshAndMoveHandlers();
  void UnregisterRefreshAndMoveHandlers();
  void ScreenRefresh(uint32_t count, const platform::CGRect* rects);
  void ScreenUpdateMove(platform::CGScreenUpdateMoveDelta delta, size_t count,
                        const platform::CGRect* rects);
  void DisplaysReconfigured(platform::CGDirectDisplayID display,
                            platform::CGDisplayChangeSummaryFlags flags);

  static void ScreenRefreshCallback(uint32_t count, const platform::CGRect* rects,
                                    void* user_parameter);
  static void ScreenUpdateMoveCallback(platform::CGScreenUpdateMoveDelta delta, size_t count,
                                       const platform::CGRect* rects, void* user_parameter);
  static void DisplaysReconfiguredCallback(platform::CGDirectDisplayID display,
                                           platform::CGDisplayChangeSummaryFlags flags,
                                           void* user_parameter);

  Clock* const clock_;
  std::atomic<unsigned long> configuration_wait_ms_{kConfigurationWaitMs};
  std::atomic<int> timed_out_waits_{0};
  Callback* callback_ = nullptr;
  MouseShapeObserver* mouse_shape_observer_ = nullptr;

  // The configuration, the queue and the framework entry points are read by
  // the capturing thread and replaced by the notice thread: all under this.
  std::mutex config_mutex_;
  ScreenCaptureFrameQueue queue_;
  // The frame of a desktop that is one display: that display's picture,
  // read again in place while nobody else holds it.
  std::unique_ptr<SharedDesktopFrame> direct_frame_;
  platform::CGLContextObj cgl_context_ = nullptr;
  ScopedPixelBufferObject pixel_buffer_object_;
  DesktopRegion last_invalid_region_;
  MacDesktopConfiguration desktop_config_;
  CopyMethod copy_method_ = CopyMethod::kDisplayImages;

  ScreenCapturerHelper helper_;
  MouseCursorShape last_cursor_;
  // Held by a capture or a reconfiguration in progress.
  std::unique_ptr<EventWrapper> desktop_config_monitor_;

  std::mutex reconfiguring_mutex_;
  std::set<platform::CGDirectDisplayID> reconfiguring_displays_;

  platform::IOPMAssertionID display_assertion_id_ = platform::kIOPMNullAssertionID;
  platform::IOPMAssertionID power_assertion_id_user_ = platform::kIOPMNullAssertionID;

  bool refresh_registered_ = false;
  bool move_registered_ = false;
  bool reconfiguration_registered_ = false;

  void* app_services_library_ = nullptr;
  platform::CGDisplayBaseAddressFunc cg_display_base_address_ = nullptr;
  platform::CGDisplayBytesPerRowFunc cg_display_bytes_per_row_ = nullptr;
  platform::CGDisplayBitsPerPixelFunc cg_display_bits_per_pixel_ = nullptr;
  void* opengl_library_ = nullptr;
  platform::CGLSetFullScreenFunc cgl_set_full_screen_ = nullptr;
};

}  // namespace TavixRTC
