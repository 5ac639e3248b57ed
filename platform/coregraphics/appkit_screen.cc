/*
 * Builds screen and cursor objects from the X server's state, converting pixels to points by each
 * display's or cursor's scale. Each call to screens or currentSystemCursor takes a fresh snapshot,
 * so existing objects do not follow later changes. The objects own their Core Foundation and image
 * references and release them on destruction.
 */
#include "platform/coregraphics/appkit_screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <vector>

#include "platform/coregraphics/x_connection.h"

namespace platform {

NSScreen::NSScreen(CGDirectDisplayID id, CGRect frame, double scale)
    : frame_(frame), scale_(scale) {
  const int64_t number = id;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &number);
  CFStringRef key = CFStringCreateWithCString(nullptr, "NSScreenNumber", kCFStringEncodingUTF8);
  const void* keys[] = {key};
  const void* values[] = {n};
  description_ = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                    &kCFTypeDictionaryValueCallBacks);
  // The dictionary retained both objects, so dropping the creation references leaves it as their
  // only owner.
  CFRelease(key);
  CFRelease(n);
}

NSScreen::~NSScreen() { CFRelease(description_); }

std::vector<std::unique_ptr<NSScreen>> NSScreen::screens() {
  std::vector<std::unique_ptr<NSScreen>> result;
  std::shared_ptr<xlayer::Connection> c = xlayer::ThisThread();
  if (!c) return result;
  const std::vector<xlayer::DisplayInfo> displays = xlayer::Displays(*c);
  if (displays.empty()) return result;
  // Cocoa frames grow upwards from the main display's bottom edge.
  const double main_bottom = (displays[0].y + displays[0].height) / displays[0].scale;
  for (const xlayer::DisplayInfo& d : displays) {
    const double top = d.y / d.scale;
    const double height = d.height / d.scale;
    // Flips y from top-down to bottom-up. With a main display 1080 points high at y 0, main_bottom
    // is 1080 and its own frame starts at 0; a display 720 high whose top is at 200 starts at 1080
    // - 920 = 160.
    const CGRect frame = CGRectMake(d.x / d.scale, main_bottom - (top + height), d.width / d.scale,
                                    height);
    result.emplace_back(new NSScreen(d.id, frame, d.scale));
  }
  return result;
}

CGRect NSScreen::convertRectToBacking(CGRect rect) const {
  return CGRectMake(rect.origin.x * scale_, rect.origin.y * scale_, rect.size.width * scale_,
                    rect.size.height * scale_);
}

// Takes over the caller's reference without retaining; the destructor gives it back.
NSImage::NSImage(CGImageRef image, CGSize size) : image_(image), size_(size) {}

NSImage::~NSImage() { CGImageRelease(image_); }

CGImageRef NSImage::CGImageForProposedRect(CGRect*, const void*, const void*) const {
  if (image_) CFRetain(image_);
  return image_;
}

std::unique_ptr<NSCursor> NSCursor::currentSystemCursor() {
  std::shared_ptr<xlayer::Connection> c = xlayer::ThisThread();
  if (!c) return nullptr;
  int event_base, error_base;
  // The two base outputs are required by the call but not used.
  if (!XFixesQueryExtension(c->display, &event_base, &error_base)) return nullptr;
  XFixesCursorImage* cursor = XFixesGetCursorImage(c->display);
  if (cursor == nullptr) return nullptr;
  const size_t w = cursor->width, h = cursor->height;
  // XFixes gives one premultiplied ARGB value a pixel in a long; in memory
  // order that is blue, green, red, alpha.
  std::vector<uint8_t> bytes(w * h * 4);
  for (size_t i = 0; i < w * h; ++i) {
    // Masking each byte works whatever the width of long: 0x80402010 is stored as 10 20 40 80.
    // Copying the array whole would bring in padding where long has 64 bits.
    const unsigned long p = cursor->pixels[i];
    bytes[4 * i + 0] = static_cast<uint8_t>(p & 0xff);
    bytes[4 * i + 1] = static_cast<uint8_t>((p >> 8) & 0xff);
    bytes[4 * i + 2] = static_cast<uint8_t>((p >> 16) & 0xff);
    bytes[4 * i + 3] = static_cast<uint8_t>((p >> 24) & 0xff);
  }
  const double scale = xlayer::CursorScale(*c);
  // Must be read before XFree below. With a scale of 2, a hot spot at pixel 8 lies at point 4.
  const CGPoint hot_spot = {cursor->xhot / scale, cursor->yhot / scale};
  XFree(cursor);
  CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
  CGImageRef image = KvCGImageCreate(w, h, 8, 32, w * 4, data);
  CFRelease(data);
  std::unique_ptr<NSImage> ns_image(new NSImage(image, CGSize{w / scale, h / scale}));
  return std::unique_ptr<NSCursor>(new NSCursor(std::move(ns_image), hot_spot));
}

}  // namespace platform
