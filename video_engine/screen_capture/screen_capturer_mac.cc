#define GL_GLEXT_PROTOTYPES
#include "video_engine/screen_capture/screen_capturer_mac.h"

#include <GL/glext.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/coregraphics/appkit_screen.h"
#include "platform/foundation/os_version.h"
#include "system_wrappers/interface/logging.h"

namespace TavixRTC {

namespace {

constexpr char kApplicationServicesPath[] =
    "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices";
constexpr char kOpenGLPath[] = "/System/Library/Frameworks/OpenGL.framework/OpenGL";
constexpr char kPowerAssertionReason[] = "The screen is being shared in a call.";

CFStringRef MakeString(const char* text) {
  return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// Whether |rect| of a picture |stride| bytes a row, |bytes| long, lies in it.
bool ImageCovers(size_t bytes, size_t stride, const DesktopRect& rect) {
  if (rect.is_empty()) return true;
  const size_t needed = stride * static_cast<size_t>(rect.bottom() - 1) +
                        static_cast<size_t>(rect.right()) * DesktopFrame::kBytesPerPixel;
  return needed <= bytes;
}

// A frame over a display picture of the layer. Such a picture's pixels
// belong to whoever made it (the layer reads it into a buffer nobody else
// holds), so the frame may be drawn on, as the cursor composer does, and read
// into again once nobody else holds the frame.
class DisplayImageFrame : public DesktopFrame {
 public:
  DisplayImageFrame(platform::CGImageRef image, CFDataRef data)
      : DesktopFrame(DesktopSize(static_cast<int32_t>(platform::CGImageGetWidth(image)),
                                 static_cast<int32_t>(platform::CGImageGetHeight(image))),
                     static_cast<int32_t>(platform::CGImageGetBytesPerRow(image)),
                     const_cast<uint8_t*>(CFDataGetBytePtr(data)), nullptr),
        image_(image),
        image_data_(data) {}
  ~DisplayImageFrame() override {
    CFRelease(image_data_);
    platform::CGImageRelease(image_);
  }
  platform::CGImageRef image() const { return image_; }

 private:
  platform::CGImageRef image_;
  CFDataRef image_data_;
};

}  // namespace

bool IsOSLionOrLater() {
  // The kernel release of the system we believe we run on ("11.4.0" is 10.7).
  const std::string release = platform::DarwinKernelRelease();
  char* end = nullptr;
  const long darwin = std::strtol(release.c_str(), &end, 10);
  if (end == release.c_str() || *end != '.') {
    LOG(LS_ERROR) << "IsOSLionOrLater: Failed to parse version";
    return false;
  }
  if (darwin < 6) {
    // Nothing this old runs the engine; treated as an old system, not fatal.
    LOG(LS_ERROR) << "IsOSLionOrLater: Invalid Darwin version: " << darwin;
    return false;
  }
  return darwin > 10;
}

void CopyRect(const uint8_t* src_plane, int src_plane_stride, uint8_t* dest_plane,
              int dest_plane_stride, int bytes_per_pixel, const DesktopRect& rect) {
  const int64_t src_offset = static_cast<int64_t>(src_plane_stride) * rect.top() +
                             static_cast<int64_t>(bytes_per_pixel) * rect.left();
  const int64_t dest_offset = static_cast<int64_t>(dest_plane_stride) * rect.top() +
                              static_cast<int64_t>(bytes_per_pixel) * rect.left();
  const uint8_t* src = src_plane + src_offset;
  uint8_t* dest = dest_plane + dest_offset;
  const size_t bytes_per_line = static_cast<size_t>(bytes_per_pixel) * rect.width();
  for (int y = 0; y < rect.height(); ++y) {
    memcpy(dest, src, bytes_per_line);
    src += src_plane_stride;
    dest += dest_plane_stride;
  }
}

InvertedDesktopFrame::InvertedDesktopFrame(DesktopFrame* frame)
    : DesktopFrame(frame->size(), -frame->stride(),
                   frame->data() + static_cast<int64_t>(frame->size().height() - 1) * frame->stride(),
                   frame->shared_memory()),
      original_frame_(frame) {
  set_dpi(frame->dpi());
  set_capture_time_ms(frame->capture_time_ms());
  mutable_updated_region()->Swap(frame->mutable_updated_region());
}

InvertedDesktopFrame::~InvertedDesktopFrame() {}

ScreenCapturerMac::ScreenCapturerMac(Clock* clock)
    : clock_(clock), desktop_config_monitor_(EventWrapper::Create()) {
  desktop_config_monitor_->Set();
}

ScreenCapturerMac::~ScreenCapturerMac() {
  if (power_assertion_id_user_ != platform::kIOPMNullAssertionID) {
    platform::IOPMAssertionRelease(power_assertion_id_user_);
  }
  if (display_assertion_id_ != platform::kIOPMNullAssertionID) {
    platform::IOPMAssertionRelease(display_assertion_id_);
  }
  // The notices go first and without our lock: their removal waits for a
  // notice in progress, which may itself be waiting for the lock.
  UnregisterRefreshAndMoveHandlers();
  if (reconfiguration_registered_) {
    const platform::CGError err =
        platform::CGDisplayRemoveReconfigurationCallback(DisplaysReconfiguredCallback, this);
    if (err != platform::kCGErrorSuccess) {
      LOG(LS_ERROR) << "CGDisplayRemoveReconfigurationCallback " << err;
    }
  }
  std::lock_guard<std::mutex> lock(config_mutex_);
  ReleaseBuffers();
  UnloadFrameworks();
}

bool ScreenCapturerMac::Init() {
  if (!RegisterRefreshAndMoveHandlers()) return false;
  const platform::CGError err =
      platform::CGDisplayRegisterReconfigurationCallback(DisplaysReconfiguredCallback, this);
  if (err != platform::kCGErrorSuccess) {
    LOG(LS_ERROR) << "CGDisplayRegisterReconfigurationCallback " << err;
    return false;
  }
  reconfiguration_registered_ = true;
  std::lock_guard<std::mutex> lock(config_mutex_);
  return ScreenConfigurationChanged();
}

void ScreenCapturerMac::Start(Callback* callback) {
  callback_ = callback;
  CFStringRef reason = MakeString(kPowerAssertionReason);
  CFStringRef no_display_sleep = MakeString("NoDisplaySleepAssertion");
  CFStringRef user_active = MakeString("UserIsActive");
  if (display_assertion_id_ == platform::kIOPMNullAssertionID) {
    platform::IOPMAssertionCreateWithName(no_display_sleep, platform::kIOPMAssertionLevelOn,
                                          reason, &display_assertion_id_);
  }
  if (power_assertion_id_user_ == platform::kIOPMNullAssertionID) {
    platform::IOPMAssertionCreateWithName(user_active, platform::kIOPMAssertionLevelOn, reason,
                                          &power_assertion_id_user_);
  }
  CFRelease(user_active);
  CFRelease(no_display_sleep);
  CFRelease(reason);
}

void ScreenCapturerMac::Capture(const DesktopRegion&) {
  const int64_t capture_start_time = clock_->TimeInMilliseconds();

  // Held off while the displays are being reconfigured. A capture that gave
  // up waiting does not give the event back: it was never its to give.
  const bool holds_event =
      desktop_config_monitor_->Wait(configuration_wait_ms_) == kEventSignaled;
  if (!holds_event) ++timed_out_waits_;

  DesktopFrame* new_frame = nullptr;
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    queue_.MoveToNextFrame();

    const DesktopSize size = desktop_config_.pixel_bounds.size();
    helper_.InvalidateScreen(size);
    DesktopRegion region;
    helper_.TakeInvalidRegion(&region);

    if (CaptureWholeDisplay()) {
      // One display is the whole desktop: its picture is the frame.
      new_frame = direct_frame_->Share();
      new_frame->mutable_updated_region()->Swap(&region);
      helper_.set_size_most_recent(new_frame->size());
    } else if (!queue_.current_frame()) {
      // Zeroed: desktop areas no display covers are sent black.
      DesktopFrame* frame = BasicDesktopFrame::CreateZeroed(size);
      if (frame) {
        const int dpi = static_cast<int>(96 * desktop_config_.dip_to_pixel_scale);
        frame->set_dpi(DesktopVector(dpi, dpi));
        queue_.ReplaceCurrentFrame(frame);
      }
    }

    if (SharedDesktopFrame* current = new_frame ? nullptr : queue_.current_frame()) {
      const bool upside_down = copy_method_ == CopyMethod::kOpenGL;
      if (copy_method_ == CopyMethod::kFramebuffer) {
        CgBlitPreLion(*current, region);
      } else if (upside_down) {
        // The context is current on this thread only while it reads.
        platform::CGLSetCurrentContext(cgl_context_);
        if (pixel_buffer_object_.get() != 0) {
          GlBlitFast(*current, region);
        } else {
          GlBlitSlow(*current);
        }
        platform::CGLSetCurrentContext(nullptr);
      } else {
        CgBlitPostLion(*current, region);
      }
      new_frame = current->Share();
      new_frame->mutable_updated_region()->Swap(&region);
      // OpenGL reads pictures bottom row first.
      if (upside_down) new_frame = new InvertedDesktopFrame(new_frame);
      helper_.set_size_most_recent(new_frame->size());
    }
  }
  if (holds_event) desktop_config_monitor_->Set();

  if (mouse_shape_observer_) CaptureCursor();

  if (new_frame == nullptr) {
    // An empty desktop (no display of the main scale): nothing to show.
    if (callback_) callback_->OnCaptureCompleted(nullptr);
    return;
  }
  new_frame->set_capture_time_ms(
      static_cast<int32_t>(clock_->TimeInMilliseconds() - capture_start_time));
  if (callback_) {
    callback_->OnCaptureCompleted(new_frame);
  } else {
    delete new_frame;
  }
}

int ScreenCapturerMac::GetFrameWidth() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return desktop_config_.pixel_bounds.width();
}

int ScreenCapturerMac::GetFrameHeight() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return desktop_config_.pixel_bounds.height();
}

void ScreenCapturerMac::SetMouseShapeObserver(MouseShapeObserver* mouse_shape_observer) {
  mouse_shape_observer_ = mouse_shape_observer;
}

ScreenCapturerMac::CopyMethod ScreenCapturerMac::copy_method() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return copy_method_;
}

void ScreenCapturerMac::CaptureCursor() {
  std::unique_ptr<platform::NSCursor> cursor = platform::NSCursor::currentSystemCursor();
  if (!cursor || !cursor->image()) return;
  const platform::CGSize size = cursor->image()->size();
  const platform::CGPoint hot_spot = cursor->hotSpot();
  platform::CGImageRef image = cursor->image()->CGImageForProposedRect(nullptr, nullptr, nullptr);
  if (!image) return;
  const size_t width = platform::CGImageGetWidth(image);
  CFDataRef data = nullptr;
  if (platform::CGImageGetBitsPerPixel(image) == 32 &&
      platform::CGImageGetBytesPerRow(image) == width * 4 &&
      platform::CGImageGetBitsPerComponent(image) == 8) {
    data = platform::CGDataProviderCopyData(platform::CGImageGetDataProvider(image));
  }
  if (!data) {
    platform::CGImageRelease(image);
    return;
  }
  MouseCursorShape* shape = new MouseCursorShape;
  shape->size.set(static_cast<int32_t>(size.width), static_cast<int32_t>(size.height));
  shape->hotspot.set(static_cast<int32_t>(hot_spot.x), static_cast<int32_t>(hot_spot.y));
  shape->data.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                     static_cast<size_t>(CFDataGetLength(data)));
  CFRelease(data);
  platform::CGImageRelease(image);
  if (shape->size.equals(last_cursor_.size) && shape->hotspot.equals(last_cursor_.hotspot) &&
      shape->data == last_cursor_.data) {
    delete shape;
    return;
  }
  last_cursor_ = *shape;
  mouse_shape_observer_->OnMouseShape(shape);
}

bool ScreenCapturerMac::CaptureWholeDisplay() {
  if (copy_method_ != CopyMethod::kDisplayImages || desktop_config_.displays.size() != 1 ||
      !desktop_config_.displays[0].pixel_bounds.equals(desktop_config_.pixel_bounds)) {
    direct_frame_.reset();
    return false;
  }
  const platform::CGDirectDisplayID id = desktop_config_.displays[0].id;
  if (direct_frame_ && !direct_frame_->IsShared()) {
    // Nobody holds the last frame any more: read the display into it again.
    // Should that fail, it keeps the previous picture, as a display that
    // cannot be imaged does.
    platform::KvCGDisplayRefreshImage(
        id, static_cast<DisplayImageFrame*>(direct_frame_->GetUnderlyingFrame())->image());
    return true;
  }
  // The first picture, or the last frame is still held by whoever it went
  // to: a picture of its own.
  platform::CGImageRef image = platform::CGDisplayCreateImage(id);
  CFDataRef data = nullptr;
  if (image) {
    const size_t width = platform::CGImageGetWidth(image);
    const size_t height = platform::CGImageGetHeight(image);
    const size_t stride = platform::CGImageGetBytesPerRow(image);
    if (platform::CGImageGetBitsPerPixel(image) == 32 &&
        width == static_cast<size_t>(desktop_config_.pixel_bounds.width()) &&
        height == static_cast<size_t>(desktop_config_.pixel_bounds.height()) &&
        stride >= width * 4 && stride <= static_cast<size_t>(INT32_MAX)) {
      data = platform::CGDataProviderCopyData(platform::CGImageGetDataProvider(image));
    }
    if (data && static_cast<size_t>(CFDataGetLength(data)) < stride * height) {
      CFRelease(data);
      data = nullptr;
    }
  }
  if (!data) {
    if (image) platform::CGImageRelease(image);
    // Without a picture the last frame, if any, is shown again.
    return direct_frame_ != nullptr;
  }
  DisplayImageFrame* frame = new DisplayImageFrame(image, data);
  const int dpi = static_cast<int>(96 * desktop_config_.dip_to_pixel_scale);
  frame->set_dpi(DesktopVector(dpi, dpi));
  direct_frame_.reset(SharedDesktopFrame::Wrap(frame));
  return true;
}

void ScreenCapturerMac::CopyPreviousFrame(const DesktopFrame& frame,
                                          const DesktopRegion& copied) {
  // Areas no display covers, and displays that could not be read, keep the
  // previous picture. Only they are copied: the rest was just read afresh.
  const SharedDesktopFrame* previous = queue_.previous_frame();
  if (!previous || !previous->size().equals(frame.size())) return;
  DesktopRegion keep(DesktopRect::MakeSize(frame.size()));
  keep.Subtract(copied);
  for (DesktopRegion::Iterator it(keep); !it.IsAtEnd(); it.Advance()) {
    CopyRect(previous->data(), previous->stride(), frame.data(), frame.stride(),
             DesktopFrame::kBytesPerPixel, it.rect());
  }
}

bool ScreenCapturerMac::DisplayCopyRegion(const MacDisplayConfiguration& display,
                                          const DesktopRegion& region, DesktopRect* bounds,
                                          DesktopRegion* copy_region) const {
  *bounds = display.pixel_bounds;
  bounds->Translate(-desktop_config_.pixel_bounds.left(), -desktop_config_.pixel_bounds.top());
  *copy_region = region;
  copy_region->IntersectWith(*bounds);
  if (copy_region->is_empty()) return false;
  copy_region->Translate(-bounds->left(), -bounds->top());
  return true;
}

void ScreenCapturerMac::CgBlitPostLion(const DesktopFrame& frame, const DesktopRegion& region) {
  DesktopRegion copied;
  for (const MacDisplayConfiguration& display : desktop_config_.displays) {
    DesktopRect display_bounds;
    DesktopRegion copy_region;
    if (!DisplayCopyRegion(display, region, &display_bounds, &copy_region)) continue;

    platform::CGImageRef image = platform::CGDisplayCreateImage(display.id);
    if (!image) continue;
    CFDataRef data = nullptr;
    // Only 32-bit pictures can be copied into the frame as they are.
    if (platform::CGImageGetBitsPerPixel(image) == 32) {
      data = platform::CGDataProviderCopyData(platform::CGImageGetDataProvider(image));
    }
    if (data) {
      const size_t src_stride = platform::CGImageGetBytesPerRow(image);
      // A picture smaller than the display gives only what it has.
      copy_region.IntersectWith(DesktopRect::MakeWH(
          static_cast<int32_t>(platform::CGImageGetWidth(image)),
          static_cast<int32_t>(platform::CGImageGetHeight(image))));
      const uint8_t* src = CFDataGetBytePtr(data);
      const size_t length = static_cast<size_t>(CFDataGetLength(data));
      uint8_t* dst = frame.GetFrameDataAtPos(display_bounds.top_left());
      if (src_stride >= platform::CGImageGetWidth(image) * 4) {
        for (DesktopRegion::Iterator it(copy_region); !it.IsAtEnd(); it.Advance()) {
          if (!ImageCovers(length, src_stride, it.rect())) continue;
          CopyRect(src, static_cast<int>(src_stride), dst, frame.stride(),
                   DesktopFrame::kBytesPerPixel, it.rect());
          DesktopRect done = it.rect();
          done.Translate(display_bounds.left(), display_bounds.top());
          copied.AddRect(done);
        }
      }
      CFRelease(data);
    }
    platform::CGImageRelease(image);
  }
  CopyPreviousFrame(frame, copied);
}

void ScreenCapturerMac::CgBlitPreLion(const DesktopFrame& frame, const DesktopRegion& region) {
  DesktopRegion copied;
  for (const MacDisplayConfiguration& display : desktop_config_.displays) {
    DesktopRect display_bounds;
    DesktopRegion copy_region;
    if (!DisplayCopyRegion(display, region, &display_bounds, &copy_region)) continue;

    const uint8_t* src = static_cast<const uint8_t*>(cg_display_base_address_(display.id));
    if (!src) continue;  // The display has no framebuffer to read.
    const size_t src_stride = cg_display_bytes_per_row_(display.id);
    if (cg_display_bits_per_pixel_(display.id) != 32 ||
        src_stride < static_cast<size_t>(display_bounds.width()) * 4) {
      continue;
    }
    copy_region.IntersectWith(DesktopRect::MakeWH(display_bounds.width(), display_bounds.height()));
    uint8_t* dst = frame.GetFrameDataAtPos(display_bounds.top_left());
    for (DesktopRegion::Iterator it(copy_region); !it.IsAtEnd(); it.Advance()) {
      CopyRect(src, static_cast<int>(src_stride), dst, frame.stride(),
               DesktopFrame::kBytesPerPixel, it.rect());
      DesktopRect done = it.rect();
      done.Translate(display_bounds.left(), display_bounds.top());
      copied.AddRect(done);
    }
  }
  CopyPreviousFrame(frame, copied);
}

namespace {
// |frame| addressed from its last row up.
uint8_t* LastRow(const DesktopFrame& frame) {
  return frame.data() + static_cast<int64_t>(frame.stride()) * (frame.size().height() - 1);
}
}  // namespace

void ScreenCapturerMac::GlBlitFast(const DesktopFrame& frame, const DesktopRegion& region) {
  const DesktopRect clip = DesktopRect::MakeSize(frame.size());
  const SharedDesktopFrame* previous = queue_.previous_frame();
  if (previous && previous->size().equals(frame.size())) {
    // What changed last time must be brought up to date in this frame too.
    for (DesktopRegion::Iterator it(last_invalid_region_); !it.IsAtEnd(); it.Advance()) {
      DesktopRect r = it.rect();
      r.IntersectWith(clip);
      if (r.is_empty()) continue;
      CopyRect(LastRow(*previous), -previous->stride(), LastRow(frame), -frame.stride(),
               DesktopFrame::kBytesPerPixel, r);
    }
  }
  last_invalid_region_ = region;

  const int width = frame.size().width(), height = frame.size().height();
  glBindBuffer(GL_PIXEL_PACK_BUFFER, pixel_buffer_object_.get());
  platform::glReadBuffer(GL_FRONT);
  glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  const uint8_t* mapped =
      static_cast<const uint8_t*>(glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY));
  if (!mapped) {
    // Read directly from now on in this configuration.
    pixel_buffer_object_.Release();
  } else {
    const int stride = width * DesktopFrame::kBytesPerPixel;
    const uint8_t* mapped_last_row = mapped + static_cast<int64_t>(stride) * (height - 1);
    for (DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) {
      DesktopRect r = it.rect();
      r.IntersectWith(clip);
      if (r.is_empty()) continue;
      CopyRect(mapped_last_row, -stride, LastRow(frame), -frame.stride(),
               DesktopFrame::kBytesPerPixel, r);
    }
    if (!glUnmapBuffer(GL_PIXEL_PACK_BUFFER)) pixel_buffer_object_.Release();
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void ScreenCapturerMac::GlBlitSlow(const DesktopFrame& frame) {
  platform::glReadBuffer(GL_FRONT);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glReadPixels(0, 0, frame.size().width(), frame.size().height(), GL_BGRA, GL_UNSIGNED_BYTE,
               frame.data());
  glPopClientAttrib();
}

void ScreenCapturerMac::ReleaseBuffers() {
  if (cgl_context_) {
    platform::CGLSetCurrentContext(cgl_context_);
    pixel_buffer_object_.Release();
    platform::CGLSetCurrentContext(nullptr);
    platform::CGLDestroyContext(cgl_context_);
    cgl_context_ = nullptr;
  }
  last_invalid_region_.Clear();
  queue_.Reset();
  direct_frame_.reset();
}

void ScreenCapturerMac::UnloadFrameworks() {
  if (app_services_library_) platform::FrameworkClose(app_services_library_);
  if (opengl_library_) platform::FrameworkClose(opengl_library_);
  app_services_library_ = opengl_library_ = nullptr;
  cg_display_base_address_ = nullptr;
  cg_display_bytes_per_row_ = nullptr;
  cg_display_bits_per_pixel_ = nullptr;
  cgl_set_full_screen_ = nullptr;
}

bool ScreenCapturerMac::ScreenConfigurationChanged() {
  ReleaseBuffers();
  helper_.ClearInvalidRegion();
  desktop_config_ = MacDesktopConfiguration::GetCurrent(MacDesktopConfiguration::TopLeftOrigin);
  helper_.InvalidateScreen(desktop_config_.pixel_bounds.size());
  queue_.Reset();

  if (IsOSLionOrLater()) {
    LOG(LS_INFO) << "Using CgBlitPostLion.";
    copy_method_ = CopyMethod::kDisplayImages;
    return true;
  }

  // Older systems read the framebuffer through entry points loaded by path.
  // Anything missing fails the capturer instead of ending the process.
  if (!app_services_library_) app_services_library_ = platform::FrameworkOpen(kApplicationServicesPath);
  if (!app_services_library_) {
    LOG(LS_ERROR) << "ScreenConfigurationChanged: Failed to open " << kApplicationServicesPath;
    return false;
  }
  if (!opengl_library_) opengl_library_ = platform::FrameworkOpen(kOpenGLPath);
  if (!opengl_library_) {
    LOG(LS_ERROR) << "ScreenConfigurationChanged: Failed to open " << kOpenGLPath;
    return false;
  }
  cg_display_base_address_ = reinterpret_cast<platform::CGDisplayBaseAddressFunc>(
      platform::FrameworkSymbol(app_services_library_, "CGDisplayBaseAddress"));
  cg_display_bytes_per_row_ = reinterpret_cast<platform::CGDisplayBytesPerRowFunc>(
      platform::FrameworkSymbol(app_services_library_, "CGDisplayBytesPerRow"));
  cg_display_bits_per_pixel_ = reinterpret_cast<platform::CGDisplayBitsPerPixelFunc>(
      platform::FrameworkSymbol(app_services_library_, "CGDisplayBitsPerPixel"));
  cgl_set_full_screen_ = reinterpret_cast<platform::CGLSetFullScreenFunc>(
      platform::FrameworkSymbol(opengl_library_, "CGLSetFullScreen"));
  if (!cg_display_base_address_ || !cg_display_bytes_per_row_ || !cg_display_bits_per_pixel_ ||
      !cgl_set_full_screen_) {
    LOG(LS_ERROR) << "ScreenConfigurationChanged: ";
    return false;
  }
  copy_method_ = CopyMethod::kFramebuffer;
  if (desktop_config_.displays.size() > 1) {
    LOG(LS_INFO) << "Using CgBlitPreLion (Multi-monitor).";
    return true;
  }
  const platform::CGDirectDisplayID main = platform::CGMainDisplayID();
  if (!platform::CGDisplayUsesOpenGLAcceleration(main)) {
    LOG(LS_INFO) << "Using CgBlitPreLion (OpenGL unavailable).";
    return true;
  }
  LOG(LS_INFO) << "Using GlBlit";
  const platform::CGLPixelFormatAttribute attributes[] = {
      platform::kCGLPFAFullScreen, platform::kCGLPFADisplayMask,
      static_cast<platform::CGLPixelFormatAttribute>(platform::CGDisplayIDToOpenGLDisplayMask(main)),
      0};
  platform::CGLPixelFormatObj pixel_format = nullptr;
  int32_t matching = 0;
  platform::CGLChoosePixelFormat(attributes, &pixel_format, &matching);
  platform::CGLContextObj context = nullptr;
  if (pixel_format) {
    platform::CGLCreateContext(pixel_format, nullptr, &context);
    platform::CGLDestroyPixelFormat(pixel_format);
  }
  if (!context || cgl_set_full_screen_(context) != platform::kCGLNoError) {
    // No front buffer to read after all: the framebuffer it is.
    if (context) platform::CGLDestroyContext(context);
    LOG(LS_INFO) << "Using CgBlitPreLion (OpenGL unavailable).";
    return true;
  }
  cgl_context_ = context;
  copy_method_ = CopyMethod::kOpenGL;
  platform::CGLSetCurrentContext(cgl_context_);
  pixel_buffer_object_.Init(cgl_context_, desktop_config_.pixel_bounds.width() *
                                              desktop_config_.pixel_bounds.height() *
                                              DesktopFrame::kBytesPerPixel);
  // Captures may come on another thread; a context is current on one only.
  platform::CGLSetCurrentContext(nullptr);
  return true;
}

bool ScreenCapturerMac::RegisterRefreshAndMoveHandlers() {
  platform::CGError err = platform::CGRegisterScreenRefreshCallback(ScreenRefreshCallback, this);
  if (err != platform::kCGErrorSuccess) {
    LOG(LS_ERROR) << "CGRegisterScreenRefreshCallback " << err;
    return false;
  }
  refresh_registered_ = true;
  err = platform::CGScreenRegisterMoveCallback(ScreenUpdateMoveCallback, this);
  if (err != platform::kCGErrorSuccess) {
    LOG(LS_ERROR) << "CGScreenRegisterMoveCallback " << err;
    return false;
  }
  move_registered_ = true;
  return true;
}

void ScreenCapturerMac::UnregisterRefreshAndMoveHandlers() {
  if (refresh_registered_) platform::CGUnregisterScreenRefreshCallback(ScreenRefreshCallback, this);
  if (move_registered_) platform::CGScreenUnregisterMoveCallback(ScreenUpdateMoveCallback, this);
  refresh_registered_ = move_registered_ = false;
}

void ScreenCapturerMac::ScreenRefresh(uint32_t count, const platform::CGRect* rects) {
  std::lock_guard<std::mutex> lock(config_mutex_);
  if (desktop_config_.pixel_bounds.is_empty()) ScreenConfigurationChanged();
  if (desktop_config_.pixel_bounds.is_empty()) return;
  // Collected as the system reports them; what a capture copies is the whole
  // desktop all the same.
  DesktopRegion region;
  const float scale = desktop_config_.dip_to_pixel_scale;
  for (uint32_t i = 0; i < count; ++i) {
    DesktopRect rect = DesktopRect::MakeLTRB(
        static_cast<int32_t>(std::floor(rects[i].origin.x * scale)),
        static_cast<int32_t>(std::floor(rects[i].origin.y * scale)),
        static_cast<int32_t>(std::ceil((rects[i].origin.x + rects[i].size.width) * scale)),
        static_cast<int32_t>(std::ceil((rects[i].origin.y + rects[i].size.height) * scale)));
    rect.Translate(-desktop_config_.pixel_bounds.left(), -desktop_config_.pixel_bounds.top());
    region.AddRect(rect);
  }
}

void ScreenCapturerMac::ScreenUpdateMove(platform::CGScreenUpdateMoveDelta delta, size_t count,
                                         const platform::CGRect* rects) {
  std::vector<platform::CGRect> moved(rects, rects + count);
  for (platform::CGRect& r : moved) r = platform::CGRectOffset(r, delta.dX, delta.dY);
  ScreenRefresh(static_cast<uint32_t>(moved.size()), moved.data());
}

void ScreenCapturerMac::DisplaysReconfigured(platform::CGDirectDisplayID display,
                                             platform::CGDisplayChangeSummaryFlags flags) {
  if (flags & platform::kCGDisplayBeginConfigurationFlag) {
    bool first;
    {
      std::lock_guard<std::mutex> lock(reconfiguring_mutex_);
      first = reconfiguring_displays_.empty();
    }
    // Holds captures off until the last display has finished.
    if (first) desktop_config_monitor_->Wait(configuration_wait_ms_);
    std::lock_guard<std::mutex> lock(reconfiguring_mutex_);
    reconfiguring_displays_.insert(display);
    return;
  }
  bool last;
  {
    std::lock_guard<std::mutex> lock(reconfiguring_mutex_);
    reconfiguring_displays_.erase(display);
    last = reconfiguring_displays_.empty();
  }
  if (!last) return;
  UnregisterRefreshAndMoveHandlers();
  RegisterRefreshAndMoveHandlers();
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    ScreenConfigurationChanged();
  }
  desktop_config_monitor_->Set();
}

void ScreenCapturerMac::ScreenRefreshCallback(uint32_t count, const platform::CGRect* rects,
                                              void* user_parameter) {
  static_cast<ScreenCapturerMac*>(user_parameter)->ScreenRefresh(count, rects);
}

void ScreenCapturerMac::ScreenUpdateMoveCallback(platform::CGScreenUpdateMoveDelta delta,
                                                 size_t count, const platform::CGRect* rects,
                                                 void* user_parameter) {
  static_cast<ScreenCapturerMac*>(user_parameter)->ScreenUpdateMove(delta, count, rects);
}

void ScreenCapturerMac::DisplaysReconfiguredCallback(platform::CGDirectDisplayID display,
                                                     platform::CGDisplayChangeSummaryFlags flags,
                                                     void* user_parameter) {
  static_cast<ScreenCapturerMac*>(user_parameter)->DisplaysReconfigured(display, flags);
}

ScreenCapturer* ScreenCapturer::Create() {
  return Create(DesktopCaptureOptions::CreateDefault());
}

ScreenCapturer* ScreenCapturer::Create(const DesktopCaptureOptions&) {
  // Without a display system there is nothing to capture.
  if (platform::CGMainDisplayID() == platform::kCGNullDirectDisplay) return nullptr;
  ScreenCapturerMac* capturer = new ScreenCapturerMac(Clock::GetRealTimeClock());
  if (!capturer->Init()) {
    delete capturer;
    return nullptr;
  }
  return capturer;
}

}  // namespace TavixRTC
