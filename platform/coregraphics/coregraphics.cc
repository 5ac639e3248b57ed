/*
 * Answers display, image, window-list and pointer queries by asking the X server over the calling
 * thread's connection, and hands the results back as reference-counted objects. Display pictures
 * read into a buffer from a small pool kept on the connection and share its pixels, while window
 * pictures are copied out of an XImage. The window calls take a snapshot with ListWindows and turn
 * its entries into dictionaries with Describe, dividing X pixels by the scale to get points. The
 * testing setters change globals that are read while an image is being built, so they must run
 * before the call that makes the image.
 */
#include "platform/coregraphics/coregraphics.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coregraphics/x_connection.h"
#include "platform/coregraphics/x_testing.h"

namespace platform {

struct KvCGDataProvider : KvCFObject {
  // Takes over a reference the caller already holds instead of retaining: KvCGImageCreate calls
  // CFRetain first, and the destructor gives that reference back.
  explicit KvCGDataProvider(CFDataRef data) : KvCFObject(kKvCGDataProviderTypeID), data(data) {}
  ~KvCGDataProvider() override { CFRelease(data); }
  CFDataRef data;
};

struct KvCGImage : KvCFObject {
  KvCGImage() : KvCFObject(kKvCGImageTypeID) {}
  // Releasing the image releases the provider, which in turn releases the data. There is no null
  // check, so an image must have been given its provider before its last reference goes;
  // KvCGImageCreate does this.
  ~KvCGImage() override { CFRelease(provider); }
  size_t width = 0, height = 0, bits_per_component = 0, bits_per_pixel = 0, bytes_per_row = 0;
  const KvCGDataProvider* provider = nullptr;
  // For a display's picture: which display, and the buffer it was read into.
  CGDirectDisplayID display = kCGNullDirectDisplay;
  std::shared_ptr<xlayer::ShmImage> shm;
};

struct KvCGEvent : KvCFObject {
  KvCGEvent() : KvCFObject(kKvCGEventTypeID) {}
  CGPoint location{0, 0};
};


using xlayer::Connection;
using xlayer::DisplayInfo;

// An infinite origin marks the null rectangle, so a rectangle of zero size at a finite place is
// not null.
const CGRect CGRectNull = {{std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::infinity()},
                           {0, 0}};

// One infinite coordinate of either sign is enough. NaN does not count as null.
bool CGRectIsNull(CGRect rect) { return std::isinf(rect.origin.x) || std::isinf(rect.origin.y); }

CGRect CGRectMake(double x, double y, double width, double height) {
  return {{x, y}, {width, height}};
}

CGRect CGRectOffset(CGRect rect, double dx, double dy) {
  // A null rectangle is returned untouched. Adding an opposite infinity to its origin would give
  // NaN, which CGRectIsNull does not recognise.
  if (CGRectIsNull(rect)) return rect;
  rect.origin.x += dx;
  rect.origin.y += dy;
  return rect;
}

CGDirectDisplayID CGMainDisplayID() {
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  if (!c) return kCGNullDirectDisplay;
  const std::vector<DisplayInfo> displays = xlayer::Displays(*c);
  // The first entry of the display list is the main display, so the order in which
  // xlayer::Displays reports them matters here.
  return displays.empty() ? kCGNullDirectDisplay : displays[0].id;
}

CGError CGGetActiveDisplayList(uint32_t max_displays, CGDirectDisplayID* displays,
                               uint32_t* display_count) {
  if (display_count == nullptr) return kCGErrorIllegalArgument;
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  // The count is written on this failure too, so a caller that ignores the error still loops over
  // nothing.
  if (!c) {
    *display_count = 0;
    return kCGErrorNoneAvailable;
  }
  const std::vector<DisplayInfo> all = xlayer::Displays(*c);
  // A null array asks only for the number of displays, and max_displays is ignored. A caller can
  // size its array with this and call again.
  if (displays == nullptr) {
    *display_count = static_cast<uint32_t>(all.size());
    return kCGErrorSuccess;
  }
  // Stops at the shorter of the list and the caller's array, and reports the number written, not
  // the number present. With three displays and max_displays 2, two ids are written and the count
  // is 2.
  uint32_t n = 0;
  for (; n < all.size() && n < max_displays; ++n) displays[n] = all[n].id;
  *display_count = n;
  return kCGErrorSuccess;
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  DisplayInfo d;
  if (!c || !xlayer::FindDisplay(*c, display, &d)) return CGRectMake(0, 0, 0, 0);
  // Both place and size are divided by the display's own scale. At scale 2, a display at x 1920
  // with a width of 2560 pixels has its origin at 960 and is 1280 points wide.
  return CGRectMake(d.x / d.scale, d.y / d.scale, d.width / d.scale, d.height / d.scale);
}

// Gives X pixels, not points, so at a scale other than 1 this differs from the width in
// CGDisplayBounds.
size_t CGDisplayPixelsWide(CGDirectDisplayID display) {
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  DisplayInfo d;
  return c && xlayer::FindDisplay(*c, display, &d) ? static_cast<size_t>(d.width) : 0;
}

size_t CGDisplayPixelsHigh(CGDirectDisplayID display) {
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  DisplayInfo d;
  return c && xlayer::FindDisplay(*c, display, &d) ? static_cast<size_t>(d.height) : 0;
}

bool KvOpenGLAvailable();

namespace {
// Atomic because a test may flip it while another thread asks about acceleration.
std::atomic<bool> g_opengl_enabled{true};
}  // namespace

void SetOpenGLAccelerationForTesting(bool enabled) { g_opengl_enabled = enabled; }

bool CGDisplayUsesOpenGLAcceleration(CGDirectDisplayID display) {
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  DisplayInfo d;
  // The tests run left to right and stop at the first failure, so OpenGL is probed only when it is
  // enabled and the display exists.
  return g_opengl_enabled && c && xlayer::FindDisplay(*c, display, &d) && KvOpenGLAvailable();
}

// Wraps the data without checking that it holds bytes_per_row x height bytes.
// SetWindowImageFaultForTesting depends on this to produce images whose data is too short, so a
// reader of the pixels has to compare the length itself.
CGImageRef KvCGImageCreate(size_t width, size_t height, size_t bits_per_component,
                           size_t bits_per_pixel, size_t bytes_per_row, CFDataRef data) {
  if (data == nullptr) return nullptr;
  KvCGImage* image = new KvCGImage;
  image->width = width;
  image->height = height;
  image->bits_per_component = bits_per_component;
  image->bits_per_pixel = bits_per_pixel;
  image->bytes_per_row = bytes_per_row;
  // This reference is the one the provider's destructor releases. The caller keeps its own and
  // still has to release it.
  CFRetain(data);
  image->provider = new KvCGDataProvider(data);
  return image;
}

namespace {

// An image that shares the pixels of |shm| (kept alive by the image's data).
std::mutex g_display_fault_mutex;
// Faults for display pictures, guarded by g_display_fault_mutex; zero in each means no change. The
// depth only alters what the image reports, as the pixel bytes are not converted.
size_t g_display_bits_per_pixel = 0;
size_t g_display_columns_short = 0;
size_t g_display_rows_short = 0;

// Builds the image over the buffer's own memory and keeps |shm| in it, which also stops
// FreeImageFor from handing the buffer out again while the image lives.
CGImageRef ImageOf(const std::shared_ptr<xlayer::ShmImage>& shm, CGDirectDisplayID display) {
  XImage* x = shm->image();
  size_t width = static_cast<size_t>(x->width), height = static_cast<size_t>(x->height);
  size_t bits_per_pixel = static_cast<size_t>(x->bits_per_pixel);
  {
    std::lock_guard<std::mutex> lock(g_display_fault_mutex);
    if (g_display_bits_per_pixel != 0) bits_per_pixel = g_display_bits_per_pixel;
    // Clamped so that a fault larger than the picture gives 0 instead of wrapping around. The row
    // stride stays that of the full width, so lost columns become unused bytes at the end of each
    // row. Lost rows do shorten the data: 100 rows with 10 short leave 90 rows of bytes.
    width -= std::min(width, g_display_columns_short);
    height -= std::min(height, g_display_rows_short);
  }
  CFDataRef data = KvCFDataCreateShared(shm, reinterpret_cast<const uint8_t*>(x->data),
                                        static_cast<CFIndex>(x->bytes_per_line) * static_cast<CFIndex>(height));
  // The cast only undoes the const of the CGImageRef type; the object was created non-const, so
  // the two fields below may be set.
  KvCGImage* image = const_cast<KvCGImage*>(
      KvCGImageCreate(width, height, 8, bits_per_pixel, x->bytes_per_line, data));
  // The provider holds its own reference by now, so the one from creation is dropped here.
  CFRelease(data);
  // These two fields mark the image as a display picture. KvCGDisplayRefreshImage refuses an image
  // without them.
  image->display = display;
  image->shm = shm;
  return image;
}

// The framebuffer of |d|: one buffer, read again on every use.
std::shared_ptr<xlayer::ShmImage> FramebufferFor(const std::shared_ptr<Connection>& c,
                                                 const DisplayInfo& d) {
  // A reference into the connection's table, so that assigning to it below replaces the stored
  // buffer. If creation fails the entry is left null and the next call tries again.
  std::shared_ptr<xlayer::ShmImage>& buffer = c->framebuffers[d.id];
  if (!buffer || buffer->width() != d.width || buffer->height() != d.height) {
    buffer = xlayer::ShmImage::Create(c, d.width, d.height);
  }
  return buffer;
}

// A picture buffer of |d|'s size that nobody else holds: one of the pool, or
// a new one. Callers keep two or three pictures alive at most (a frame queue
// of two), so a few buffers serve every capture.
std::shared_ptr<xlayer::ShmImage> FreeImageFor(const std::shared_ptr<Connection>& c,
                                               const DisplayInfo& d) {
  constexpr size_t kPoolSize = 4;
  std::vector<std::shared_ptr<xlayer::ShmImage>>& pool = c->images[d.id];
  // Searches for a buffer that can be used again, dropping those of an outdated size on the way. A
  // dropped buffer that an image still holds lives on until that image is gone.
  for (auto it = pool.begin(); it != pool.end();) {
    if ((*it)->width() != d.width || (*it)->height() != d.height) {
      it = pool.erase(it);
    } else if (it->use_count() == 1) {
      return *it;
    } else {
      ++it;
    }
  }
  std::shared_ptr<xlayer::ShmImage> shm = xlayer::ShmImage::Create(c, d.width, d.height);
  if (!shm) return nullptr;
  // A pool full of held buffers forgets the oldest; its holder still has it.
  if (pool.size() >= kPoolSize) pool.erase(pool.begin());
  // The pool keeps one reference and the caller gets the other, which is what makes the count fall
  // back to 1 when the picture is released.
  pool.push_back(shm);
  return shm;
}

}  // namespace

CGImageRef CGDisplayCreateImage(CGDirectDisplayID display) {
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  DisplayInfo d;
  if (!c || !xlayer::FindDisplay(*c, display, &d)) return nullptr;
  std::shared_ptr<xlayer::ShmImage> shm = FreeImageFor(c, d);
  // After a failed read the local reference goes away on return, and the buffer is free in the
  // pool for the next capture.
  if (!shm || !shm->Read(d.source_x, d.source_y)) return nullptr;
  return ImageOf(shm, display);
}

// Saves making a new image for each frame by reading into the buffer that the image already wraps,
// so its data shows the new pixels at once.
bool KvCGDisplayRefreshImage(CGDirectDisplayID display, CGImageRef image) {
  if (image == nullptr || image->display != display || !image->shm) return false;
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  DisplayInfo d;
  // The buffer can be read into only over the connection it was made for, and only while the
  // display still has the buffer's size. After a change of mode this returns false and the caller
  // has to create a new picture.
  if (!c || !image->shm->BelongsTo(*c) || !xlayer::FindDisplay(*c, display, &d) ||
      d.width != image->shm->width() || d.height != image->shm->height()) {
    return false;
  }
  return image->shm->Read(d.source_x, d.source_y);
}

// The framebuffer entry points (loaded through framework.h).
void* KvCGDisplayBaseAddress(CGDirectDisplayID display) {
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  DisplayInfo d;
  if (!c || !xlayer::FindDisplay(*c, display, &d)) return nullptr;
  std::shared_ptr<xlayer::ShmImage> shm = FramebufferFor(c, d);
  if (!shm || !shm->Read(d.source_x, d.source_y)) return nullptr;
  return shm->image()->data;
}

// Makes the buffer if there is none yet, but does not read the screen. The stride comes from the
// same buffer that KvCGDisplayBaseAddress returns, so the two agree as long as the display keeps
// its size.
size_t KvCGDisplayBytesPerRow(CGDirectDisplayID display) {
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  DisplayInfo d;
  if (!c || !xlayer::FindDisplay(*c, display, &d)) return 0;
  std::shared_ptr<xlayer::ShmImage> shm = FramebufferFor(c, d);
  return shm ? static_cast<size_t>(shm->image()->bytes_per_line) : 0;
}

size_t KvCGDisplayBitsPerPixel(CGDirectDisplayID display) {
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  DisplayInfo d;
  if (!c || !xlayer::FindDisplay(*c, display, &d)) return 0;
  std::shared_ptr<xlayer::ShmImage> shm = FramebufferFor(c, d);
  return shm ? static_cast<size_t>(shm->image()->bits_per_pixel) : 0;
}

void CGImageRelease(CGImageRef image) {
  if (image) CFRelease(image);
}
size_t CGImageGetWidth(CGImageRef image) { return image ? image->width : 0; }
size_t CGImageGetHeight(CGImageRef image) { return image ? image->height : 0; }
size_t CGImageGetBitsPerPixel(CGImageRef image) { return image ? image->bits_per_pixel : 0; }
size_t CGImageGetBitsPerComponent(CGImageRef image) {
  return image ? image->bits_per_component : 0;
}
size_t CGImageGetBytesPerRow(CGImageRef image) { return image ? image->bytes_per_row : 0; }
CGDataProviderRef CGImageGetDataProvider(CGImageRef image) {
  return image ? image->provider : nullptr;
}
// Despite its name this copies no bytes: it returns the same data object with one more reference.
// For a display picture a later KvCGDisplayRefreshImage therefore changes what the caller sees.
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider) {
  if (provider == nullptr) return nullptr;
  CFRetain(provider->data);
  return provider->data;
}

// --- Windows ---

CFStringRef kCGWindowNumber() {
  // Made on the first call and kept for the life of the process; callers must not release it. The
  // other key functions do the same.
  static CFStringRef key = KvCFConstantString("kCGWindowNumber");
  return key;
}
CFStringRef kCGWindowName() {
  static CFStringRef key = KvCFConstantString("kCGWindowName");
  return key;
}
CFStringRef kCGWindowLayer() {
  static CFStringRef key = KvCFConstantString("kCGWindowLayer");
  return key;
}
CFStringRef kCGWindowBounds() {
  static CFStringRef key = KvCFConstantString("kCGWindowBounds");
  return key;
}

namespace {

// One window as it was when ListWindows ran, in X pixels relative to the root.
struct WindowState {
  Window id;
  std::string name;
  bool has_name;
  int layer;
  int x, y, width, height;
};

// Prefers the UTF-8 _NET_WM_NAME and falls back to WM_NAME. The length argument counts 32-bit
// units, so up to 65536 x 4 = 262144 bytes of the name are read.
bool ReadName(Display* display, Window window, std::string* name) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1 << 16, False, utf8, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && type == utf8 && format == 8) {
    name->assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return true;
  }
  // A property of another type can still hand back a buffer, which has to be freed before the
  // fallback.
  if (data) XFree(data);
  char* legacy = nullptr;
  if (XFetchName(display, window, &legacy) && legacy) {
    *name = legacy;
    XFree(legacy);
    return true;
  }
  return false;
}

// The level a window of our own kind gives itself; false for other windows.
bool ReadLevel(Display* display, Window window, int* level) {
  // With True the atom is looked up but not created. None means that no client has ever named this
  // property, so no window can have it.
  const Atom property = XInternAtom(display, kKvWindowLevelProperty, True);
  if (property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool read = XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type,
                                       &format, &items, &after, &data) == Success &&
                    type == XA_CARDINAL && format == 32 && items == 1 && data != nullptr;
  // Xlib returns items of format 32 as longs, 8 bytes each on 64-bit Linux, hence the pointer
  // type. The cast keeps the low 32 bits, so a negative level comes back intact.
  if (read) *level = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return read;
}

// The viewable children of the root, bottom to top.
std::vector<WindowState> ListWindows(Connection& c) {
  std::vector<WindowState> result;
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(c.display, c.root, &root_return, &parent, &children, &count)) return result;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // A window may vanish between XQueryTree and this request. Its error is only counted, so a
    // changed count means the attributes cannot be used. The count is taken anew for each window,
    // so an error from one does not rule out the next.
    const int errors = xlayer::ErrorCount();
    if (!XGetWindowAttributes(c.display, children[i], &attributes) ||
        xlayer::ErrorCount() != errors || attributes.map_state != IsViewable) {
      continue;
    }
    WindowState w;
    w.id = children[i];
    w.has_name = ReadName(c.display, children[i], &w.name);
    w.layer = attributes.override_redirect ? kKvOverrideRedirectWindowLayer : 0;
    int level = 0;
    // A level the window states itself replaces the default, even when it is 0: an
    // override-redirect window with level 3 is reported in layer 3, not 8.
    if (ReadLevel(c.display, children[i], &level)) w.layer = level;
    w.x = attributes.x;
    w.y = attributes.y;
    w.width = attributes.width;
    w.height = attributes.height;
    result.push_back(w);
  }
  if (children) XFree(children);
  return result;
}

CFNumberRef Number(double v) { return CFNumberCreate(nullptr, kCFNumberDoubleType, &v); }

// Consumes |value|: the dictionary retains it and the caller's reference is released here, so a
// freshly made number can be passed directly.
void SetValue(CFMutableDictionaryRef dictionary, const char* key, CFTypeRef value) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFDictionarySetValue(dictionary, k, value);
  CFRelease(k);
  CFRelease(value);
}

// Returns a dictionary the caller must release. The name key is left out when the window has no
// name, so readers must allow for its absence.
CFDictionaryRef Describe(const WindowState& w, double scale) {
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  const int64_t number = static_cast<int64_t>(w.id);
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &number);
  CFDictionarySetValue(d, kCGWindowNumber(), n);
  CFRelease(n);
  const int32_t layer = w.layer;
  CFNumberRef l = CFNumberCreate(nullptr, kCFNumberSInt32Type, &layer);
  CFDictionarySetValue(d, kCGWindowLayer(), l);
  CFRelease(l);
  if (w.has_name) {
    CFStringRef s = CFStringCreateWithCString(nullptr, w.name.c_str(), kCFStringEncodingUTF8);
    CFDictionarySetValue(d, kCGWindowName(), s);
    CFRelease(s);
  }
  CFMutableDictionaryRef bounds = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  SetValue(bounds, "X", Number(w.x / scale));
  SetValue(bounds, "Y", Number(w.y / scale));
  SetValue(bounds, "Width", Number(w.width / scale));
  SetValue(bounds, "Height", Number(w.height / scale));
  CFDictionarySetValue(d, kCGWindowBounds(), bounds);
  CFRelease(bounds);
  return d;
}

}  // namespace

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to) {
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  if (!c) return nullptr;
  const std::vector<WindowState> windows = ListWindows(*c);
  const double scale = xlayer::MainScale(*c);
  CFMutableArrayRef result = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  const bool above = option & kCGWindowListOptionOnScreenAboveWindow;
  const bool below = option & kCGWindowListOptionOnScreenBelowWindow;
  const bool including = option & kCGWindowListOptionIncludingWindow;
  int relative_index = -1;
  // Finds the place of |relative_to| in the bottom-to-top list, where a higher index means nearer
  // the front. It stays -1 when the window is not there.
  for (size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].id == relative_to) relative_index = static_cast<int>(i);
  }
  if ((above || below || including) && relative_index < 0) {
    return result;  // Relative to a window that is not there: nothing.
  }
  // Walks backwards to give front-to-back order; the index is signed so that the loop can end at
  // -1. For windows A, B, C from the bottom, relative to B with above and including, the result is
  // C, B. With none of the three relative options each window is kept.
  for (int i = static_cast<int>(windows.size()) - 1; i >= 0; --i) {
    bool keep = true;
    if (above || below) {
      keep = (above && i > relative_index) || (below && i < relative_index) ||
             (including && i == relative_index);
    } else if (including) {
      keep = i == relative_index;
    }
    if (!keep) continue;
    CFDictionaryRef d = Describe(windows[i], scale);
    CFArrayAppendValue(result, d);
    CFRelease(d);
  }
  return result;
}

// The result follows the order of |window_ids|, not the stacking order, and an id given twice is
// described twice. Entries that are not numbers or match no viewable window are skipped, so the
// result can be shorter than the input and positions need not correspond.
CFArrayRef CGWindowListCreateDescriptionFromArray(CFArrayRef window_ids) {
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  if (!c || window_ids == nullptr) return nullptr;
  const std::vector<WindowState> windows = ListWindows(*c);
  const double scale = xlayer::MainScale(*c);
  CFMutableArrayRef result = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (CFIndex i = 0; i < CFArrayGetCount(window_ids); ++i) {
    int64_t id = 0;
    // Borrowed from the array, so it is not released. The cast proves nothing until the type check
    // below has passed.
    CFNumberRef n = static_cast<CFNumberRef>(CFArrayGetValueAtIndex(window_ids, i));
    if (n == nullptr || CFGetTypeID(n) != CFNumberGetTypeID() ||
        !CFNumberGetValue(n, kCFNumberSInt64Type, &id)) {
      continue;
    }
    for (const WindowState& w : windows) {
      if (static_cast<int64_t>(w.id) == id) {
        CFDictionaryRef d = Describe(w, scale);
        CFArrayAppendValue(result, d);
        CFRelease(d);
      }
    }
  }
  return result;
}

namespace {
std::mutex g_fault_mutex;
// Bytes to cut from each row and from the end of the data of window pictures, guarded by
// g_fault_mutex; 0 cuts nothing.
size_t g_row_bytes_short = 0;
size_t g_data_bytes_short = 0;
}  // namespace

void SetDisplayImageFaultForTesting(size_t bits_per_pixel, size_t columns_short, size_t rows_short) {
  std::lock_guard<std::mutex> lock(g_display_fault_mutex);
  g_display_bits_per_pixel = bits_per_pixel;
  g_display_columns_short = columns_short;
  g_display_rows_short = rows_short;
}

void SetWindowImageFaultForTesting(size_t row_bytes_short, size_t data_bytes_short) {
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  g_row_bytes_short = row_bytes_short;
  g_data_bytes_short = data_bytes_short;
}

// The rectangle and the image options are ignored: the picture always covers the whole window,
// without its border. The option must include the window itself.
CGImageRef CGWindowListCreateImage(CGRect, CGWindowListOption option, CGWindowID window,
                                   CGWindowImageOption) {
  if (!(option & kCGWindowListOptionIncludingWindow) || window == kCGNullWindowID) return nullptr;
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  if (!c) return nullptr;
  XWindowAttributes attributes;
  // Taken once, before the first request, so that the later comparison covers the errors of both
  // the attributes and the image request.
  const int errors = xlayer::ErrorCount();
  if (!XGetWindowAttributes(c->display, window, &attributes) || xlayer::ErrorCount() != errors ||
      attributes.map_state != IsViewable) {
    return nullptr;
  }
  XImage* x = XGetImage(c->display, window, 0, 0, attributes.width, attributes.height, AllPlanes,
                        ZPixmap);
  // Waits until the server has handled everything sent so far, so that any error is counted before
  // the check below.
  XSync(c->display, False);
  if (x == nullptr || xlayer::ErrorCount() != errors) {
    if (x) XDestroyImage(x);
    return nullptr;
  }
  size_t row_short, data_short;
  {
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    row_short = g_row_bytes_short;
    data_short = g_data_bytes_short;
  }
  const size_t width = static_cast<size_t>(x->width), height = static_cast<size_t>(x->height);
  const size_t bpp = static_cast<size_t>(x->bits_per_pixel);
  size_t row = static_cast<size_t>(x->bytes_per_line);
  std::vector<uint8_t> bytes;
  // The cut is taken from the bytes the pixels need, not from the padded stride. At 100 pixels of
  // 32 bits with 8 bytes short, each row keeps 400 - 8 = 392 bytes, and with 400 or more short it
  // keeps none. The width is still reported as 100, so the stride is too small for it.
  if (row_short > 0) {
    // Rows cut short: each keeps only its first bytes.
    const size_t kept = width * bpp / 8 > row_short ? width * bpp / 8 - row_short : 0;
    bytes.resize(kept * height);
    for (size_t y = 0; y < height; ++y) {
      memcpy(bytes.data() + y * kept, x->data + y * row, kept);
    }
    row = kept;
  } else {
    bytes.assign(x->data, x->data + row * height);
  }
  // Applied after the row cut: 50 rows of 392 bytes are 19600, and 100 bytes short leaves 19500. A
  // cut larger than the data leaves it empty.
  bytes.resize(bytes.size() > data_short ? bytes.size() - data_short : 0);
  // Frees x->data as well, so the pixels had to be copied into |bytes| first.
  XDestroyImage(x);
  CFDataRef data =
      CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
  // The display and shared buffer stay unset, so KvCGDisplayRefreshImage returns false for a
  // window picture.
  CGImageRef image = KvCGImageCreate(width, height, 8, bpp, row, data);
  CFRelease(data);
  return image;
}

// Reads back the bounds dictionary that Describe writes. All four values are collected first, so
// |rect| is left as it was when a key is missing or is not a number.
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dictionary, CGRect* rect) {
  if (dictionary == nullptr || rect == nullptr ||
      CFGetTypeID(dictionary) != CFDictionaryGetTypeID()) {
    return false;
  }
  double values[4];
  const char* keys[4] = {"X", "Y", "Width", "Height"};
  for (int i = 0; i < 4; ++i) {
    CFStringRef key = CFStringCreateWithCString(nullptr, keys[i], kCFStringEncodingUTF8);
    CFNumberRef n = static_cast<CFNumberRef>(CFDictionaryGetValue(dictionary, key));
    // Only the lookup needed the key. The number belongs to the dictionary and is not released.
    CFRelease(key);
    if (n == nullptr || CFGetTypeID(n) != CFNumberGetTypeID()) return false;
    CFNumberGetValue(n, kCFNumberDoubleType, &values[i]);
  }
  *rect = CGRectMake(values[0], values[1], values[2], values[3]);
  return true;
}

// --- Events ---

CGEventRef CGEventCreate(const void*) {
  KvCGEvent* event = new KvCGEvent;
  std::shared_ptr<Connection> c = xlayer::ThisThread();
  if (c) {
    Window root, child;
    int root_x = 0, root_y = 0, win_x, win_y;
    unsigned int mask;
    if (XQueryPointer(c->display, c->root, &root, &child, &root_x, &root_y, &win_x, &win_y,
                      &mask)) {
      const double scale = xlayer::MainScale(*c);
      // Root pixels divided by the main display's scale, as for window bounds, so the two can be
      // compared: x 300 at scale 2 becomes 150.
      event->location = {root_x / scale, root_y / scale};
    }
  }
  return event;
}

CGPoint CGEventGetLocation(CGEventRef event) {
  return event ? event->location : CGPoint{0, 0};
}

}  // namespace platform
