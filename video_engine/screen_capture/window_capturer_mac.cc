/*
 * Lists the titled on-screen windows, remembers the chosen one and turns its picture into a 32-bit
 * frame for the callback. The chosen id ties the calls together: SelectWindow stores it once the
 * system can describe that window, and captures and size queries each take a new picture of it.
 * Pixels go through CopyWindowImage, which checks the picture's layout before it reads a row.
 * Start has to come before Capture, which does nothing without a callback.
 */
#include <cstring>
#include <memory>
#include <vector>

#include "platform/coregraphics/coregraphics.h"
#include "system_wrappers/interface/logging.h"
#include "video_engine/screen_capture/window_capturer.h"
#include "video_engine/screen_capture/window_image.h"

namespace TavixRTC {

namespace {

// The null rectangle asks for the window's own bounds, and the framing option leaves its shadow
// out of them. The caller owns the image and must release it; null means no picture could be made.
platform::CGImageRef CreateWindowImage(WindowCapturer::WindowId id) {
  return platform::CGWindowListCreateImage(platform::CGRectNull,
                                           platform::kCGWindowListOptionIncludingWindow,
                                           static_cast<platform::CGWindowID>(id),
                                           platform::kCGWindowImageBoundsIgnoreFraming);
}

// Dictionary values carry no static type, so the type is checked before the conversion. A missing
// key, another type or a number that does not fit an int gives false.
bool ReadInt(CFDictionaryRef dictionary, CFStringRef key, int* value) {
  CFNumberRef number = static_cast<CFNumberRef>(CFDictionaryGetValue(dictionary, key));
  return number != nullptr && CFGetTypeID(number) == CFNumberGetTypeID() &&
         CFNumberGetValue(number, kCFNumberIntType, value);
}

class WindowCapturerMac : public WindowCapturer {
 public:
  WindowCapturerMac() = default;
  ~WindowCapturerMac() override {}

  void Start(Callback* callback) override { callback_ = callback; }

  void Capture(const DesktopRegion&) override {
    // A failed capture still completes, with a null frame. No pointer to a delivered frame is kept
    // here.
    if (callback_) callback_->OnCaptureCompleted(CaptureFrame());
  }

  int GetFrameWidth() override { return ImageSide(true); }
  int GetFrameHeight() override { return ImageSide(false); }

  bool GetWindowList(WindowList* windows) override {
    CFArrayRef list = platform::CGWindowListCopyWindowInfo(
        platform::kCGWindowListOptionOnScreenOnly | platform::kCGWindowListExcludeDesktopElements,
        platform::kCGNullWindowID);
    if (!list) return false;
    // The entries are borrowed from the list, so they are not released one by one and must not be
    // used after the list is.
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
      CFDictionaryRef window = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
      CFStringRef name =
          static_cast<CFStringRef>(CFDictionaryGetValue(window, platform::kCGWindowName()));
      int layer = 0, number = 0;
      if (name == nullptr || CFGetTypeID(name) != CFStringGetTypeID() ||
          !ReadInt(window, platform::kCGWindowLayer(), &layer) || layer != 0 ||
          !ReadInt(window, platform::kCGWindowNumber(), &number)) {
        continue;
      }
      // The maximum size does not count the terminating null, hence the extra byte.
      const CFIndex capacity =
          CFStringGetMaximumSizeForEncoding(CFStringGetLength(name), kCFStringEncodingUTF8) + 1;
      std::vector<char> utf8(static_cast<size_t>(capacity));
      if (!CFStringGetCString(name, utf8.data(), capacity, kCFStringEncodingUTF8)) continue;
      Window entry{number, std::string(utf8.data())};
      if (entry.title.empty()) continue;
      windows->push_back(entry);
    }
    CFRelease(list);
    return true;
  }

  bool SelectWindow(WindowId id) override {
    const int64_t number = id;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &number);
    const void* values[] = {n};
    CFArrayRef ids = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
    CFArrayRef description = platform::CGWindowListCreateDescriptionFromArray(ids);
    const bool found = description != nullptr && CFArrayGetCount(description) > 0;
    if (description) CFRelease(description);
    // The array holds its own reference to the number, so both are released here.
    CFRelease(ids);
    CFRelease(n);
    if (found) window_id_ = id;
    return found;
  }

 private:
  DesktopFrame* CaptureFrame() {
    platform::CGImageRef image = CreateWindowImage(window_id_);
    if (!image) return nullptr;
    const size_t bits_per_pixel = platform::CGImageGetBitsPerPixel(image);
    if (bits_per_pixel != 32) {
      LOG(LS_ERROR) << "Unsupported window image depth: " << bits_per_pixel;
    }
    BasicDesktopFrame* frame = CopyWindowImage(image);
    platform::CGImageRelease(image);
    return frame;
  }

  // Takes a whole picture to learn one side, or gives -1 without one. Width and height therefore
  // come from two separate pictures.
  int ImageSide(bool width) {
    platform::CGImageRef image = CreateWindowImage(window_id_);
    if (!image) return -1;
    const size_t side =
        width ? platform::CGImageGetWidth(image) : platform::CGImageGetHeight(image);
    platform::CGImageRelease(image);
    return static_cast<int>(side);
  }

  Callback* callback_ = nullptr;
  WindowId window_id_ = 0;
};

}  // namespace

BasicDesktopFrame* CopyWindowImage(platform::CGImageRef image) {
  if (!image || platform::CGImageGetBitsPerPixel(image) != 32) return nullptr;
  const size_t width = platform::CGImageGetWidth(image);
  const size_t height = platform::CGImageGetHeight(image);
  const size_t src_stride = platform::CGImageGetBytesPerRow(image);
  if (width == 0 || height == 0 || width > static_cast<size_t>(DesktopFrame::kMaxSide) ||
      height > static_cast<size_t>(DesktopFrame::kMaxSide)) {
    return nullptr;
  }
  const size_t row_bytes = width * DesktopFrame::kBytesPerPixel;
  // Rows shorter than the picture, or data short of the rows read, are
  // refused rather than read past their end.
  if (src_stride < row_bytes) return nullptr;
  CFDataRef data = platform::CGDataProviderCopyData(platform::CGImageGetDataProvider(image));
  if (!data) return nullptr;
  BasicDesktopFrame* frame = nullptr;
  // The last row may lack its padding. For 100 x 50 pixels with a stride of 448 the data needs 448
  // * 49 + 400 = 22352 bytes, and 22351 are refused. Dividing first keeps the subtraction from
  // wrapping below zero; the stride is at least row_bytes here, so it is not zero.
  if (static_cast<size_t>(CFDataGetLength(data)) / src_stride >= height - 1 &&
      static_cast<size_t>(CFDataGetLength(data)) - src_stride * (height - 1) >= row_bytes) {
    frame = BasicDesktopFrame::Create(
        DesktopSize(static_cast<int32_t>(width), static_cast<int32_t>(height)));
  }
  if (frame) {
    const uint8_t* src = CFDataGetBytePtr(data);
    for (size_t y = 0; y < height; ++y) {
      // The two strides may differ, so rows are copied singly and the source padding is left
      // behind.
      memcpy(frame->data() + y * frame->stride(), src + y * src_stride, row_bytes);
    }
  }
  CFRelease(data);
  return frame;
}

WindowCapturer* WindowCapturer::Create() { return Create(DesktopCaptureOptions::CreateDefault()); }

WindowCapturer* WindowCapturer::Create(const DesktopCaptureOptions&) {
  return new WindowCapturerMac();
}

}  // namespace TavixRTC
