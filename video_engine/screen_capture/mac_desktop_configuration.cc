#include "video_engine/screen_capture/mac_desktop_configuration.h"

#include <algorithm>
#include <cmath>

#include "platform/coregraphics/appkit_screen.h"

namespace TavixRTC {

namespace {

DesktopRect NSRectToDesktopRect(const platform::CGRect& r) {
  return DesktopRect::MakeLTRB(static_cast<int32_t>(std::floor(r.origin.x)),
                               static_cast<int32_t>(std::floor(r.origin.y)),
                               static_cast<int32_t>(std::ceil(r.origin.x + r.size.width)),
                               static_cast<int32_t>(std::ceil(r.origin.y + r.size.height)));
}

void InvertRectYOrigin(const DesktopRect& bounds, DesktopRect* rect) {
  *rect = DesktopRect::MakeLTRB(rect->left(), bounds.bottom() - rect->bottom(), rect->right(),
                                bounds.bottom() - rect->top());
}

// Union, starting from the empty rectangle at the origin as the desktop does.
void JoinRect(const DesktopRect& r, DesktopRect* total) {
  *total = DesktopRect::MakeLTRB(std::min(total->left(), r.left()), std::min(total->top(), r.top()),
                                 std::max(total->right(), r.right()),
                                 std::max(total->bottom(), r.bottom()));
}

}  // namespace

MacDesktopConfiguration MacDesktopConfiguration::GetCurrent(Origin origin) {
  MacDesktopConfiguration desktop;
  const auto screens = platform::NSScreen::screens();
  for (size_t i = 0; i < screens.size(); ++i) {
    const platform::NSScreen& screen = *screens[i];
    MacDisplayConfiguration display;
    int64_t number = 0;
    CFStringRef key = CFStringCreateWithCString(nullptr, "NSScreenNumber", kCFStringEncodingUTF8);
    CFNumberRef value =
        static_cast<CFNumberRef>(CFDictionaryGetValue(screen.deviceDescription(), key));
    CFRelease(key);
    if (value) CFNumberGetValue(value, kCFNumberSInt64Type, &number);
    display.id = static_cast<uint32_t>(number);
    const platform::CGRect frame = screen.frame();
    display.bounds = NSRectToDesktopRect(frame);
    if (screen.respondsToBackingScale()) {
      display.dip_to_pixel_scale = static_cast<float>(screen.backingScaleFactor());
      display.pixel_bounds = NSRectToDesktopRect(screen.convertRectToBacking(frame));
    } else {
      display.pixel_bounds = display.bounds;
    }
    if (i == 0) {
      desktop.dip_to_pixel_scale = display.dip_to_pixel_scale;
    } else if (desktop.dip_to_pixel_scale != display.dip_to_pixel_scale) {
      continue;  // Only displays of the main display's scale make up the picture.
    }
    if (i > 0 && origin == TopLeftOrigin) {
      InvertRectYOrigin(desktop.displays[0].bounds, &display.bounds);
      InvertRectYOrigin(desktop.displays[0].pixel_bounds, &display.pixel_bounds);
    }
    desktop.displays.push_back(display);
    JoinRect(display.bounds, &desktop.bounds);
    JoinRect(display.pixel_bounds, &desktop.pixel_bounds);
  }
  return desktop;
}

}  // namespace TavixRTC
