// A private X server for the screen capture tests: Xvfb on a display number
// it picks itself (-displayfd), no TCP listener, one or more screens. Several
// screens are laid side by side, tops aligned, as RandR monitors of one root
// that covers them all; the server's Xinerama answers report them as its
// screens. (Xvfb's own multi-screen Xinerama puts every screen at (0, 0), so
// it cannot show a side-by-side desktop.) DISPLAY of this process points at
// the server while it runs and is put back afterwards. Only the server's own
// pid is ever signalled.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace kolvane {
namespace test {

class XServer {
 public:
  struct Screen {
    int width;
    int height;
  };

  XServer() = default;
  ~XServer() { Stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts Xvfb with these screens (24-bit depth) and waits, up to |timeout|,
  // for it to report its display number. False with the reason in |error|.
  bool Start(const std::vector<Screen>& screens, std::string* error,
             std::chrono::seconds timeout = std::chrono::seconds(20)) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Fail(error, "no pipe");
    if (screens.empty()) return Fail(error, "no screens asked for");
    int root_width = 0, root_height = 0;
    for (const Screen& s : screens) {
      root_width += s.width;
      root_height = s.height > root_height ? s.height : root_height;
    }
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten",
                                     "tcp", "-noreset", "-ac", "-screen", "0",
                                     std::to_string(root_width) + "x" +
                                         std::to_string(root_height) + "x24"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end must survive into the server; everything else closes.
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return Fail(error, "Xvfb could not be started (is xvfb installed?)");
    }
    pid_ = pid;
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (number.empty() || number.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p = {fds[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      number.push_back(c);
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
      Stop();
      return Fail(error, "Xvfb did not report its display");
    }
    number.pop_back();
    display_ = ":" + number;
    const char* old = std::getenv("DISPLAY");
    had_display_ = old != nullptr;
    if (old) old_display_ = old;
    setenv("DISPLAY", display_.c_str(), 1);
    if (screens.size() > 1 && !SetMonitors(screens)) {
      Stop();
      return Fail(error, "the server took no RandR monitors");
    }
    return true;
  }

  // Ends the server (its own pid only), reaps it and restores DISPLAY.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool reaped = false;
    while (!reaped && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        reaped = true;
      } else {
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
      }
    }
    if (!reaped) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (had_display_) {
      setenv("DISPLAY", old_display_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  static bool SetMonitors(const std::vector<Screen>& screens) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    bool ok = resources != nullptr && resources->noutput > 0;
    int x = 0;
    for (size_t i = 0; ok && i < screens.size(); ++i) {
      // The first monitor takes the server's one output, the others none.
      XRRMonitorInfo* monitor = XRRAllocateMonitor(display, i == 0 ? 1 : 0);
      const std::string name = "KV" + std::to_string(i);
      monitor->name = XInternAtom(display, name.c_str(), False);
      monitor->primary = i == 0 ? True : False;
      monitor->automatic = False;
      monitor->x = x;
      monitor->y = 0;
      monitor->width = screens[i].width;
      monitor->height = screens[i].height;
      monitor->mwidth = screens[i].width * 254 / 960;  // 96 dpi
      monitor->mheight = screens[i].height * 254 / 960;
      if (i == 0) monitor->outputs[0] = resources->outputs[0];
      XRRSetMonitor(display, root, monitor);
      XRRFreeMonitors(monitor);
      x += screens[i].width;
    }
    if (resources) XRRFreeScreenResources(resources);
    if (ok) {
      int count = 0;
      XRRMonitorInfo* monitors = XRRGetMonitors(display, root, False, &count);
      ok = count == static_cast<int>(screens.size());
      if (monitors) XRRFreeMonitors(monitors);
    }
    XCloseDisplay(display);
    return ok;
  }

  static bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }

  pid_t pid_ = -1;
  std::string display_;
  bool had_display_ = false;
  std::string old_display_;
};

// A client of the server for tests to draw with: pictures on the root,
// windows with names, a cursor, the pointer's place. Every call waits until
// the server has done it (XSync), so what it drew is there to be captured.
class XPainter {
 public:
  XPainter() : display_(XOpenDisplay(nullptr)) {
    if (display_) root_ = DefaultRootWindow(display_);
  }
  ~XPainter() {
    if (display_) XCloseDisplay(display_);
  }
  XPainter(const XPainter&) = delete;
  XPainter& operator=(const XPainter&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  Window root() const { return root_; }

  // Pixels as 0x00RRGGBB, |width| a row, drawn at (x, y) of |window|.
  void PutPixels(Window window, int x, int y, int width, int height,
                 const std::vector<uint32_t>& pixels) {
    const int screen = DefaultScreen(display_);
    std::vector<uint32_t> copy(pixels);
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(copy.data()), width, height, 32,
                                 width * 4);
    GC gc = XCreateGC(display_, window, 0, nullptr);
    XPutImage(display_, window, gc, image, 0, 0, x, y, width, height);
    XFreeGC(display_, gc);
    image->data = nullptr;
    XDestroyImage(image);
    XSync(display_, False);
  }

  void FillRect(Window window, int x, int y, int width, int height, uint32_t rgb) {
    GC gc = XCreateGC(display_, window, 0, nullptr);
    XSetForeground(display_, gc, rgb);
    XFillRectangle(display_, window, gc, x, y, width, height);
    XFreeGC(display_, gc);
    XSync(display_, False);
  }

  // A mapped top-level window; |name| goes in _NET_WM_NAME unless empty.
  Window CreateWindow(int x, int y, int width, int height, const std::string& name,
                      bool override_redirect = false) {
    XSetWindowAttributes attributes;
    attributes.override_redirect = override_redirect ? True : False;
    attributes.background_pixel = 0;
    Window window = XCreateWindow(display_, root_, x, y, width, height, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                  &attributes);
    if (!name.empty()) {
      XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                      XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(name.data()),
                      static_cast<int>(name.size()));
    }
    XMapRaised(display_, window);
    XSync(display_, False);
    return window;
  }

  void DestroyWindow(Window window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
  }

  void Raise(Window window) {
    XRaiseWindow(display_, window);
    XSync(display_, False);
  }

  // An ARGB cursor on the root from premultiplied 0xAARRGGBB pixels.
  void SetRootCursor(int width, int height, int hot_x, int hot_y,
                     const std::vector<uint32_t>& argb) {
    Pixmap pixmap = XCreatePixmap(display_, root_, width, height, 32);
    XImage* image = XCreateImage(display_, nullptr, 32, ZPixmap, 0, nullptr, width, height, 32,
                                 width * 4);
    std::vector<uint32_t> copy(argb);
    image->data = reinterpret_cast<char*>(copy.data());
    GC gc = XCreateGC(display_, pixmap, 0, nullptr);
    XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, width, height);
    XFreeGC(display_, gc);
    image->data = nullptr;
    XDestroyImage(image);
    XRenderPictFormat* format = XRenderFindStandardFormat(display_, PictStandardARGB32);
    Picture picture = XRenderCreatePicture(display_, pixmap, format, 0, nullptr);
    Cursor cursor = XRenderCreateCursor(display_, picture, hot_x, hot_y);
    XDefineCursor(display_, root_, cursor);
    XRenderFreePicture(display_, picture);
    XFreePixmap(display_, pixmap);
    XFreeCursor(display_, cursor);
    XSync(display_, False);
  }

  void WarpPointer(int x, int y) {
    XWarpPointer(display_, 0, root_, 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window root_ = 0;
};

}  // namespace test
}  // namespace kolvane
