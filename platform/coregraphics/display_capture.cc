// Display capture and the windows of our own over the X server. A captured
// display is one whose server grabs pointer and keyboard for a connection this
// layer opens for it and keeps until release (a per-thread connection would
// let the grab go with its thread).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/coregraphics/coregraphics.h"
#include "platform/coregraphics/x_connection.h"

namespace platform {
namespace {

std::mutex& CaptureMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Never destroyed: a capture may be released from a thread running at exit.
std::map<CGDirectDisplayID, std::shared_ptr<xlayer::Connection>>& Captures() {
  static auto* captures = new std::map<CGDirectDisplayID, std::shared_ptr<xlayer::Connection>>;
  return *captures;
}

constexpr unsigned kPointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

}  // namespace

CGError CGDisplayCapture(CGDirectDisplayID display) {
  std::shared_ptr<xlayer::Connection> c = xlayer::ThisThread();
  if (!c) return kCGErrorCannotComplete;
  xlayer::DisplayInfo info;
  if (!xlayer::FindDisplay(*c, display, &info)) return kCGErrorIllegalArgument;
  std::lock_guard<std::mutex> lock(CaptureMutex());
  auto& captures = Captures();
  auto it = captures.find(display);
  if (it != captures.end() && !xlayer::IsDead(*it->second)) return kCGErrorSuccess;
  if (it != captures.end()) captures.erase(it);
  std::shared_ptr<xlayer::Connection> own = xlayer::Open();
  if (!own) return kCGErrorCannotComplete;
  const int pointer = XGrabPointer(own->display, own->root, False, kPointerEvents, GrabModeAsync,
                                   GrabModeAsync, None, None, CurrentTime);
  const int keyboard = pointer == GrabSuccess
                           ? XGrabKeyboard(own->display, own->root, False, GrabModeAsync,
                                           GrabModeAsync, CurrentTime)
                           : GrabNotViewable;
  if (pointer != GrabSuccess || keyboard != GrabSuccess) {
    // Another client holds the server's input: nothing of ours is kept.
    if (pointer == GrabSuccess) XUngrabPointer(own->display, CurrentTime);
    XSync(own->display, False);
    return kCGErrorCannotComplete;
  }
  XSync(own->display, False);
  captures[display] = std::move(own);
  return kCGErrorSuccess;
}

CGError CGDisplayRelease(CGDirectDisplayID display) {
  std::shared_ptr<xlayer::Connection> own;
  {
    std::lock_guard<std::mutex> lock(CaptureMutex());
    auto& captures = Captures();
    auto it = captures.find(display);
    if (it == captures.end()) return kCGErrorIllegalArgument;
    own = std::move(it->second);
    captures.erase(it);
  }
  if (!xlayer::IsDead(*own)) {
    XUngrabKeyboard(own->display, CurrentTime);
    XUngrabPointer(own->display, CurrentTime);
    XSync(own->display, False);
  }
  // Closing the connection would drop the grabs too; they are dropped first
  // so that the server has done so before the caller goes on.
  return kCGErrorSuccess;
}

bool CGDisplayIsCaptured(CGDirectDisplayID display) {
  std::lock_guard<std::mutex> lock(CaptureMutex());
  auto it = Captures().find(display);
  return it != Captures().end() && !xlayer::IsDead(*it->second);
}

int32_t CGShieldingWindowLevel() {
  return kKvShieldingWindowLayer;
}

}  // namespace platform

// ---- windows of our own

namespace platform {
namespace {

struct WindowServer {
  std::mutex mutex;
  std::shared_ptr<xlayer::Connection> connection;
  std::map<CGWindowID, bool> windows;  // ours, on |connection|
};

WindowServer& Server() {
  static auto* server = new WindowServer;
  return *server;
}

// The connection our windows are on, opened anew (its windows gone with the
// old one) after the server went away. Under the server's mutex.
xlayer::Connection* WindowConnection(WindowServer& s) {
  if (s.connection && xlayer::IsDead(*s.connection)) {
    s.connection.reset();
    s.windows.clear();
  }
  if (!s.connection) s.connection = xlayer::Open();
  return s.connection.get();
}

// One of ours on a live connection, or null. Under the server's mutex.
xlayer::Connection* OwnWindow(WindowServer& s, CGWindowID window) {
  if (!s.connection || xlayer::IsDead(*s.connection)) return nullptr;
  return s.windows.count(window) ? s.connection.get() : nullptr;
}

}  // namespace

CGWindowID KvWindowCreate(CGRect bounds, int32_t level, uint32_t rgb) {
  WindowServer& s = Server();
  std::lock_guard<std::mutex> lock(s.mutex);
  xlayer::Connection* c = WindowConnection(s);
  if (c == nullptr) return kCGNullWindowID;
  const double scale = xlayer::MainScale(*c);
  const long x = std::lround(bounds.origin.x * scale);
  const long y = std::lround(bounds.origin.y * scale);
  const long width = std::lround(bounds.size.width * scale);
  const long height = std::lround(bounds.size.height * scale);
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return kCGNullWindowID;
  XSetWindowAttributes attributes;
  attributes.override_redirect = True;
  attributes.background_pixel = rgb & 0xFFFFFF;  // the 24-bit TrueColor of the server
  attributes.border_pixel = 0;
  const Window window = XCreateWindow(
      c->display, c->root, static_cast<int>(x), static_cast<int>(y),
      static_cast<unsigned>(width), static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
      CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel, &attributes);
  const Atom property = XInternAtom(c->display, kKvWindowLevelProperty, False);
  const unsigned long value = static_cast<unsigned long>(static_cast<uint32_t>(level));
  XChangeProperty(c->display, window, property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  const int errors = xlayer::ErrorCount();
  XSync(c->display, False);
  if (xlayer::ErrorCount() != errors) return kCGNullWindowID;
  s.windows[static_cast<CGWindowID>(window)] = true;
  return static_cast<CGWindowID>(window);
}

bool KvWindowOrderFront(CGWindowID window, bool key) {
  WindowServer& s = Server();
  std::lock_guard<std::mutex> lock(s.mutex);
  xlayer::Connection* c = OwnWindow(s, window);
  if (c == nullptr) return false;
  XMapRaised(c->display, window);
  XSync(c->display, False);
  if (key) {
    // Focus needs a viewable window: wait until the server has mapped it.
    XWindowAttributes attributes;
    if (XGetWindowAttributes(c->display, window, &attributes) &&
        attributes.map_state == IsViewable) {
      XSetInputFocus(c->display, window, RevertToParent, CurrentTime);
    }
  }
  XSync(c->display, False);
  return true;
}

bool KvWindowOrderOut(CGWindowID window) {
  WindowServer& s = Server();
  std::lock_guard<std::mutex> lock(s.mutex);
  xlayer::Connection* c = OwnWindow(s, window);
  if (c == nullptr) return false;
  XUnmapWindow(c->display, window);
  XSync(c->display, False);
  return true;
}

bool KvWindowDrawImage(CGWindowID window, int x, int y, const uint8_t* rgba, int width,
                       int height) {
  if (rgba == nullptr || width < 1 || height < 1 || width > 16384 || height > 16384) return false;
  WindowServer& s = Server();
  std::lock_guard<std::mutex> lock(s.mutex);
  xlayer::Connection* c = OwnWindow(s, window);
  if (c == nullptr) return false;
  // The server's 24-bit TrueColor as 32-bit pixels, blue in the low byte.
  const size_t pixels = static_cast<size_t>(width) * height;
  char* data = static_cast<char*>(std::malloc(pixels * 4));
  if (data == nullptr) return false;
  uint32_t* out = reinterpret_cast<uint32_t*>(data);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = rgba + i * 4;
    out[i] = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  }
  const int screen = DefaultScreen(c->display);
  XImage* image = XCreateImage(c->display, DefaultVisual(c->display, screen), 24, ZPixmap, 0, data,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                               width * 4);
  if (image == nullptr) {
    std::free(data);
    return false;
  }
  const GC gc = XCreateGC(c->display, window, 0, nullptr);
  XPutImage(c->display, window, gc, image, 0, 0, x, y, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  XFreeGC(c->display, gc);
  XDestroyImage(image);  // frees |data|
  XSync(c->display, False);
  return true;
}

void KvWindowDestroy(CGWindowID window) {
  WindowServer& s = Server();
  std::lock_guard<std::mutex> lock(s.mutex);
  xlayer::Connection* c = OwnWindow(s, window);
  s.windows.erase(window);
  if (c == nullptr) return;
  XDestroyWindow(c->display, window);
  XSync(c->display, False);
}

}  // namespace platform
