#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/coregraphics/appkit_screen.h"
#include "platform/coregraphics/coregraphics.h"
#include "video_engine/screen_capture/mouse_cursor_monitor.h"

namespace TavixRTC {

namespace {

// Points to pixels of the desktop: the main display's scale.
double DesktopScale() {
  const auto screens = platform::NSScreen::screens();
  return screens.empty() ? 1.0 : screens[0]->backingScaleFactor();
}

bool IsNamedDock(CFDictionaryRef window) {
  CFStringRef name =
      static_cast<CFStringRef>(CFDictionaryGetValue(window, platform::kCGWindowName()));
  if (name == nullptr || CFGetTypeID(name) != CFStringGetTypeID()) return false;
  const char* text = CFStringGetCStringPtr(name, kCFStringEncodingUTF8);
  return text != nullptr && strcmp(text, "Dock") == 0;
}

class MouseCursorMonitorMac : public MouseCursorMonitor {
 public:
  explicit MouseCursorMonitorMac(WindowCapturer::WindowId window) : window_id_(window) {}
  ~MouseCursorMonitorMac() override {}

  void Init(Callback* callback, Mode mode) override {
    callback_ = callback;
    mode_ = mode;
  }

  void Capture() override {
    if (!callback_) return;
    const double scale = DesktopScale();
    CaptureImage(scale);
    if (mode_ != SHAPE_AND_POSITION) return;

    platform::CGEventRef event = platform::CGEventCreate(nullptr);
    const platform::CGPoint location = platform::CGEventGetLocation(event);
    CFRelease(event);
    DesktopVector position(static_cast<int32_t>(location.x * scale),
                           static_cast<int32_t>(location.y * scale));
    if (window_id_ == 0) {
      callback_->OnMouseCursorPosition(INSIDE, position);
      return;
    }
    CursorState state = OUTSIDE;
    if (!WindowPosition(scale, &position, &state)) position.set(-1, -1);
    callback_->OnMouseCursorPosition(state, position);
  }

 private:
  void CaptureImage(double scale) {
    std::unique_ptr<platform::NSCursor> cursor = platform::NSCursor::currentSystemCursor();
    if (!cursor || !cursor->image()) return;
    const platform::CGSize size = cursor->image()->size();
    const platform::CGPoint hot = cursor->hotSpot();
    const int width = static_cast<int>(scale * size.width);
    const int height = static_cast<int>(scale * size.height);
    if (width <= 0 || height <= 0) return;
    // Inside the image, so the composer's placement stays within it.
    const DesktopVector hotspot(
        std::min(std::max(static_cast<int>(scale * hot.x), 0), width - 1),
        std::min(std::max(static_cast<int>(scale * hot.y), 0), height - 1));

    platform::CGImageRef image = cursor->image()->CGImageForProposedRect(nullptr, nullptr, nullptr);
    if (!image) return;
    const size_t bytes = static_cast<size_t>(width) * height * DesktopFrame::kBytesPerPixel;
    CFDataRef data = nullptr;
    if (platform::CGImageGetBitsPerPixel(image) == 32 &&
        platform::CGImageGetBytesPerRow(image) == static_cast<size_t>(width) * 4 &&
        platform::CGImageGetBitsPerComponent(image) == 8) {
      data = platform::CGDataProviderCopyData(platform::CGImageGetDataProvider(image));
    }
    platform::CGImageRelease(image);
    if (!data) return;
    if (static_cast<size_t>(CFDataGetLength(data)) < bytes) {
      CFRelease(data);
      return;
    }
    const uint8_t* src = CFDataGetBytePtr(data);
    if (last_cursor_ && last_cursor_->image()->size().equals(DesktopSize(width, height)) &&
        last_cursor_->hotspot().equals(hotspot) &&
        memcmp(last_cursor_->image()->data(), src, bytes) == 0) {
      CFRelease(data);
      return;
    }
    BasicDesktopFrame* frame = BasicDesktopFrame::Create(DesktopSize(width, height));
    if (!frame) {
      CFRelease(data);
      return;
    }
    memcpy(frame->data(), src, bytes);
    CFRelease(data);
    MouseCursor* result = new MouseCursor(frame, hotspot);
    last_cursor_.reset(MouseCursor::CopyOf(*result));
    callback_->OnMouseCursor(result);
  }

  // The state and the place relative to the chosen window; false when the
  // window is not there or another one covers the cursor.
  bool WindowPosition(double scale, DesktopVector* position, CursorState* state) {
    CFArrayRef windows = platform::CGWindowListCopyWindowInfo(
        platform::kCGWindowListOptionOnScreenOnly | platform::kCGWindowListOptionOnScreenAboveWindow |
            platform::kCGWindowListOptionIncludingWindow,
        static_cast<platform::CGWindowID>(window_id_));
    if (!windows) return false;
    bool found = false;
    for (CFIndex i = 0; i < CFArrayGetCount(windows); ++i) {
      CFDictionaryRef window = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(windows, i));
      if (IsNamedDock(window)) continue;
      CFDictionaryRef bounds_dictionary =
          static_cast<CFDictionaryRef>(CFDictionaryGetValue(window, platform::kCGWindowBounds()));
      CFNumberRef number =
          static_cast<CFNumberRef>(CFDictionaryGetValue(window, platform::kCGWindowNumber()));
      platform::CGRect bounds;
      int64_t id = 0;
      if (!bounds_dictionary || !number ||
          !platform::CGRectMakeWithDictionaryRepresentation(bounds_dictionary, &bounds) ||
          CFGetTypeID(number) != CFNumberGetTypeID() ||
          !CFNumberGetValue(number, kCFNumberSInt64Type, &id)) {
        continue;
      }
      const DesktopRect rect = DesktopRect::MakeXYWH(
          static_cast<int32_t>(bounds.origin.x * scale), static_cast<int32_t>(bounds.origin.y * scale),
          static_cast<int32_t>(bounds.size.width * scale),
          static_cast<int32_t>(bounds.size.height * scale));
      if (id == window_id_) {
        *state = rect.Contains(*position) ? INSIDE : OUTSIDE;
        *position = position->subtract(rect.top_left());
        found = true;
        break;
      }
      if (rect.Contains(*position)) break;  // Another window covers the cursor.
    }
    CFRelease(windows);
    return found;
  }

  const WindowCapturer::WindowId window_id_;
  Callback* callback_ = nullptr;
  Mode mode_ = SHAPE_AND_POSITION;
  std::unique_ptr<MouseCursor> last_cursor_;
};

}  // namespace

MouseCursorMonitor* MouseCursorMonitor::CreateForScreen(const DesktopCaptureOptions&) {
  return new MouseCursorMonitorMac(0);
}

MouseCursorMonitor* MouseCursorMonitor::CreateForWindow(const DesktopCaptureOptions&,
                                                        WindowCapturer::WindowId window) {
  return new MouseCursorMonitorMac(window);
}

}  // namespace TavixRTC
