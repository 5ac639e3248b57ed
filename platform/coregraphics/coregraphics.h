// Display, image, window and event calls in the shape the capture code makes
// them, answered by the X server of $DISPLAY:
// - displays are the Xinerama screens (one display for a server without it),
//   with ids 1, 2, ... in Xinerama's order; the first is the main display;
// - coordinates are global points with the origin at the main display's
//   top-left corner; a display's points are its X pixels divided by its
//   scale (1 unless a test sets another, see x_testing.h);
// - images are 32 bits a pixel, bytes blue, green, red and a fourth byte as
//   the server has it (0 at depth 24), read with the shared-memory extension;
// - windows are the viewable children of the root, numbered by their X ids;
// - screen refreshes come from the damage extension and display
//   reconfigurations from RandR, both on a thread of this layer.
// Every thread talks to the server over a connection of its own. X errors are
// recorded, never fatal. Without a server every display call answers "none".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/corefoundation/cf_data.h"
#include "platform/corefoundation/corefoundation.h"

namespace platform {

typedef int32_t CGError;
enum : CGError {
  kCGErrorSuccess = 0,
  kCGErrorFailure = 1000,
  kCGErrorIllegalArgument = 1001,
  kCGErrorCannotComplete = 1004,
  kCGErrorNoneAvailable = 1011,
};

struct CGPoint {
  double x;
  double y;
};
struct CGSize {
  double width;
  double height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};
CGRect CGRectMake(double x, double y, double width, double height);
CGRect CGRectOffset(CGRect rect, double dx, double dy);
// The null rectangle (infinite origin); "whatever bounds the window has".
extern const CGRect CGRectNull;
bool CGRectIsNull(CGRect rect);

// --- Displays ---
typedef uint32_t CGDirectDisplayID;
constexpr CGDirectDisplayID kCGNullDirectDisplay = 0;
// kCGNullDirectDisplay when no server can be reached.
CGDirectDisplayID CGMainDisplayID();
CGError CGGetActiveDisplayList(uint32_t max_displays, CGDirectDisplayID* displays,
                               uint32_t* display_count);
// In global points.
CGRect CGDisplayBounds(CGDirectDisplayID display);
size_t CGDisplayPixelsWide(CGDirectDisplayID display);
size_t CGDisplayPixelsHigh(CGDirectDisplayID display);
// Whether a full-screen OpenGL context can read the display (cgl.h): when
// Mesa's EGL works, unless a test turned it off.
bool CGDisplayUsesOpenGLAcceleration(CGDirectDisplayID display);

// --- Images (reference counted; CGImageRelease or CFRelease) ---
struct KvCGImage;
struct KvCGDataProvider;
typedef const KvCGImage* CGImageRef;
typedef const KvCGDataProvider* CGDataProviderRef;
enum : CFTypeID { kKvCGImageTypeID = 52, kKvCGDataProviderTypeID = 53, kKvCGEventTypeID = 54 };

// The display's picture now; null without a server or for an unknown display.
CGImageRef CGDisplayCreateImage(CGDirectDisplayID display);
void CGImageRelease(CGImageRef image);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
size_t CGImageGetBitsPerPixel(CGImageRef image);
size_t CGImageGetBitsPerComponent(CGImageRef image);
size_t CGImageGetBytesPerRow(CGImageRef image);
// Borrowed from the image, valid while it lives.
CGDataProviderRef CGImageGetDataProvider(CGImageRef image);
// The image's bytes (bytes a row x height); the caller releases.
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider);
// Reads |display| again into the pixels of |image|, a picture of that display
// made on this thread, for a caller that holds the only reference to the
// image and its data (nobody else may see its pixels change). False, the
// pixels unchanged, when the image is not such a picture or the read fails.
bool KvCGDisplayRefreshImage(CGDirectDisplayID display, CGImageRef image);
// An image over |data| (retained), for layers above and tests.
CGImageRef KvCGImageCreate(size_t width, size_t height, size_t bits_per_component,
                           size_t bits_per_pixel, size_t bytes_per_row, CFDataRef data);

// --- Refresh, move and reconfiguration notices ---
typedef void (*CGScreenRefreshCallback)(uint32_t count, const CGRect* rects, void* user_info);
struct CGScreenUpdateMoveDelta {
  int32_t dX;
  int32_t dY;
};
typedef void (*CGScreenUpdateMoveCallback)(CGScreenUpdateMoveDelta delta, size_t count,
                                           const CGRect* rects, void* user_info);
typedef uint32_t CGDisplayChangeSummaryFlags;
enum : CGDisplayChangeSummaryFlags {
  kCGDisplayBeginConfigurationFlag = 1 << 0,
  kCGDisplayMovedFlag = 1 << 1,
  kCGDisplaySetMainFlag = 1 << 2,
  kCGDisplaySetModeFlag = 1 << 3,
  kCGDisplayAddFlag = 1 << 4,
  kCGDisplayRemoveFlag = 1 << 5,
};
typedef void (*CGDisplayReconfigurationCallBack)(CGDirectDisplayID display,
                                                 CGDisplayChangeSummaryFlags flags,
                                                 void* user_info);

// Registration fails (kCGErrorCannotComplete) when the notice thread cannot
// reach the server. Removal waits for a call to that callback in progress on
// another thread, so the caller may free |user_info| right after.
CGError CGRegisterScreenRefreshCallback(CGScreenRefreshCallback callback, void* user_info);
void CGUnregisterScreenRefreshCallback(CGScreenRefreshCallback callback, void* user_info);
CGError CGScreenRegisterMoveCallback(CGScreenUpdateMoveCallback callback, void* user_info);
void CGScreenUnregisterMoveCallback(CGScreenUpdateMoveCallback callback, void* user_info);
CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback,
                                                 void* user_info);
CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback,
                                               void* user_info);

// --- Display capture ---
// Takes |display| for this process alone: the server's pointer and keyboard
// are grabbed on a connection of the capture's own, so other clients get no
// input until the display is released. kCGErrorIllegalArgument for a display
// the server does not report, kCGErrorCannotComplete without a server or when
// another client holds a grab; capturing a captured display again succeeds.
CGError CGDisplayCapture(CGDirectDisplayID display);
// Gives the display back; kCGErrorIllegalArgument when it was not captured.
CGError CGDisplayRelease(CGDirectDisplayID display);
bool CGDisplayIsCaptured(CGDirectDisplayID display);
// The window level above every other one this layer reports (a shielding
// window covers a captured display).
int32_t CGShieldingWindowLevel();

// --- Windows ---
typedef uint32_t CGWindowID;
typedef uint32_t CGWindowListOption;
enum : CGWindowListOption {
  kCGWindowListOptionAll = 0,
  kCGWindowListOptionOnScreenOnly = 1 << 0,
  kCGWindowListOptionOnScreenAboveWindow = 1 << 1,
  kCGWindowListOptionOnScreenBelowWindow = 1 << 2,
  kCGWindowListOptionIncludingWindow = 1 << 3,
  kCGWindowListExcludeDesktopElements = 1 << 4,
};
typedef uint32_t CGWindowImageOption;
enum : CGWindowImageOption {
  kCGWindowImageDefault = 0,
  kCGWindowImageBoundsIgnoreFraming = 1 << 0,
};
constexpr CGWindowID kCGNullWindowID = 0;
// Layer of override-redirect windows (menus, tooltips); others are in 0.
constexpr int kKvOverrideRedirectWindowLayer = 8;
// Layer of a window that shields a captured display (above every other).
constexpr int kKvShieldingWindowLayer = 1000;
// A window of this layer's own kind says its level in this CARDINAL property
// (the application kit's windows set it); it is reported as its layer.
constexpr const char* kKvWindowLevelProperty = "_KV_WINDOW_LEVEL";

// Keys of the window dictionaries.
CFStringRef kCGWindowNumber();  // CFNumber (the X id)
CFStringRef kCGWindowName();    // CFString, UTF-8 (_NET_WM_NAME, else WM_NAME); absent if none
CFStringRef kCGWindowLayer();   // CFNumber
CFStringRef kCGWindowBounds();  // dictionary of "X", "Y", "Width", "Height" in points

// Front to back; null without a server. With kCGWindowListOptionOnScreenAboveWindow
// (and ...IncludingWindow) only |relative_to| and what lies above it.
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to);
// The dictionaries of those windows of |window_ids| (CFNumbers) that exist.
CFArrayRef CGWindowListCreateDescriptionFromArray(CFArrayRef window_ids);
// The picture of one window (option kCGWindowListOptionIncludingWindow); null
// for a window that is gone or not viewable.
CGImageRef CGWindowListCreateImage(CGRect bounds, CGWindowListOption option, CGWindowID window,
                                   CGWindowImageOption image_option);
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dictionary, CGRect* rect);

// --- Windows of our own ---
// Borderless windows this process puts on the server (override-redirect, so
// no window manager frames or moves them), for the application kit's
// windows. They live on one connection of this layer's own, so they outlast
// the thread that made them. |bounds| are global points (top-left origin),
// placed on the root at the main display's scale; |level| is reported as the
// window's layer by the window list; |rgb| (0xRRGGBB) fills it. 0 without a
// server or for an empty size.
CGWindowID KvWindowCreate(CGRect bounds, int32_t level, uint32_t rgb);
// Maps and raises the window, and with |key| gives it the input focus; false
// for a window of no one or a server that is gone.
bool KvWindowOrderFront(CGWindowID window, bool key);
bool KvWindowOrderOut(CGWindowID window);
// Shows |rgba| (rows from the top, |width| x |height|) with its top-left corner
// at (x, y) of the window, pixels from the window's top-left; false for a
// window of no one or a picture larger than 16384 a side.
bool KvWindowDrawImage(CGWindowID window, int x, int y, const uint8_t* rgba, int width,
                       int height);
void KvWindowDestroy(CGWindowID window);

// --- Events ---
struct KvCGEvent;
typedef const KvCGEvent* CGEventRef;
// An event carrying the pointer's place now (source ignored); CFRelease it.
CGEventRef CGEventCreate(const void* source);
// Global points.
CGPoint CGEventGetLocation(CGEventRef event);

}  // namespace platform
