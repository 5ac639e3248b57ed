/*
 * Keeps one X connection for each thread and answers from it which displays exist, at which scale,
 * and what pixels the root shows. ThisThread opens or replaces the connection, Displays turns the
 * server's screens or a test layout into a list, and ShmImage copies root pixels through shared
 * memory or, failing that, over the socket. Connections belong to their thread, while the test
 * settings, the error count and the display generation are shared by the process. Changing a
 * setting or the screens moves the generation on, which makes cached display lists stale.
 */
#include "platform/coregraphics/x_connection.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/coregraphics/x_testing.h"

namespace platform {
namespace xlayer {

namespace {

// Shared by the process and touched from several threads, hence atomic. The generation is compared
// for equality with the one stored in a connection, which starts at -1, so a new connection has no
// valid cache.
std::atomic<int> g_errors{0};
std::atomic<int> g_display_generation{0};
std::atomic<bool> g_display_watch{false};

// Runs inside Xlib whenever the server reports an error. It just counts; code that wants to know
// whether its requests failed compares ErrorCount before and after.
int RecordError(Display*, XErrorEvent*) {
  ++g_errors;
  return 0;
}

int IgnoreIOError(Display*) { return 0; }
// Xlib ends the process after an I/O error unless this returns; then the
// connection is left broken and IsDead() sees it.
void KeepRunning(Display*, void*) {}

// What tests have set, guarded by the mutex. A cursor scale of 0 means that the main display's
// scale is used, and an empty layout means that the server's screens are used.
struct Settings {
  std::mutex mutex;
  std::map<CGDirectDisplayID, double> scales;
  double cursor_scale = 0;
  std::vector<KvDisplayLayout> layout;
};
// Allocated once and not destroyed, so it can still be used while the process shuts down and
// static objects go away.
Settings& settings() {
  static Settings* s = new Settings;
  return *s;
}

// The name is the value of DISPLAY the connection was opened for, kept so that a later change of
// the variable is noticed.
struct ThreadConnection {
  std::shared_ptr<Connection> connection;
  std::string name;
};
thread_local ThreadConnection t_connection;

}  // namespace

// Xlib's handlers are global to the process, so they are installed once, and Open does this before
// it opens a display.
void InstallErrorHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(RecordError);
    XSetIOErrorHandler(IgnoreIOError);
  });
}

int ErrorCount() { return g_errors.load(); }

void SetDisplayWatch(bool watching) {
  g_display_watch = watching;
  ++g_display_generation;
}

void DisplaysChanged() { ++g_display_generation; }

Connection::~Connection() {
  // The weak pointers to this connection have already expired here, so a picture that dies now
  // skips the X requests and merely unmaps its memory. The server lets go of its side when the
  // connection closes.
  images.clear();
  framebuffers.clear();
  if (!display) return;
  if (!IsDead(*this)) {
    XCloseDisplay(display);
    return;
  }
  // Closing a display whose server hung up runs into Xlib's error path,
  // which unlocks the display's lock twice. Its socket is closed and the
  // display kept (a few kilobytes for each server that went away).
  static std::mutex* mutex = new std::mutex;
  static std::vector<Display*>* abandoned = new std::vector<Display*>;
  close(ConnectionNumber(display));
  std::lock_guard<std::mutex> lock(*mutex);
  abandoned->push_back(display);
}

std::shared_ptr<Connection> Open() {
  InstallErrorHandlers();
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return nullptr;
  XSetIOErrorExitHandler(display, KeepRunning, nullptr);
  auto connection = std::make_shared<Connection>();
  connection->display = display;
  connection->root = DefaultRootWindow(display);
  connection->root_width = DisplayWidth(display, DefaultScreen(display));
  connection->root_height = DisplayHeight(display, DefaultScreen(display));
  connection->has_shm = XShmQueryExtension(display);
  return connection;
}

// Asks the socket without waiting and without sending anything. No event means the connection is
// alive.
bool IsDead(const Connection& connection) {
  pollfd p = {ConnectionNumber(connection.display), POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  char byte;
  // Readable can mean waiting data or the end of the stream. Peeking one byte tells them apart: 0
  // is the end, and a byte that is there stays in the socket for Xlib to read.
  return recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// A failed open leaves the connection null, so the next call tries again. An unset and an empty
// DISPLAY both count as the empty name.
std::shared_ptr<Connection> ThisThread() {
  const char* name = std::getenv("DISPLAY");
  const std::string wanted = name ? name : "";
  ThreadConnection& t = t_connection;
  if (t.connection && (t.name != wanted || IsDead(*t.connection))) t.connection.reset();
  if (!t.connection) {
    t.connection = Open();
    t.name = wanted;
  }
  return t.connection;
}

std::vector<DisplayInfo> QueryDisplays(Connection& connection);

// Tries shared memory first and falls through to an ordinary image when a step of that fails.
// Returns null without a connection, for a size that is not positive, or when Xlib gives no image.
std::shared_ptr<ShmImage> ShmImage::Create(std::shared_ptr<Connection> connection, int width,
                                           int height) {
  if (!connection || width <= 0 || height <= 0) return nullptr;
  std::shared_ptr<ShmImage> result(new ShmImage);
  result->connection_ = connection;
  result->width_ = width;
  result->height_ = height;
  Display* display = connection->display;
  const int screen = DefaultScreen(display);
  if (connection->has_shm) {
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                    DefaultDepth(display, screen), ZPixmap, nullptr,
                                    &result->info_, width, height);
    if (image) {
      result->info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height,
                                   IPC_CREAT | 0600);
      if (result->info_.shmid >= 0) {
        result->info_.shmaddr = image->data = static_cast<char*>(shmat(result->info_.shmid, nullptr, 0));
        // Marked for removal at once: it goes when both sides detach, even if we crash.
        shmctl(result->info_.shmid, IPC_RMID, nullptr);
        // shmat reports failure as -1, not as null.
        if (result->info_.shmaddr != reinterpret_cast<char*>(-1)) {
          result->info_.readOnly = False;
          if (XShmAttach(display, &result->info_)) {
            XSync(display, False);
            result->attached_ = true;
            result->image_ = image;
            return result;
          }
          shmdt(result->info_.shmaddr);
        }
      }
      // The image must not keep the address of a segment that is no longer mapped when it is
      // destroyed.
      image->data = nullptr;
      XDestroyImage(image);
    }
  }
  // Without shared memory: an image of our own that XGetSubImage fills.
  const int bytes_per_line = width * 4;
  char* data = static_cast<char*>(std::calloc(static_cast<size_t>(bytes_per_line), height));
  // On success the image owns the buffer and XDestroyImage frees it; on failure it is still ours
  // to free.
  result->image_ = XCreateImage(display, DefaultVisual(display, screen),
                                DefaultDepth(display, screen), ZPixmap, 0, data, width, height,
                                32, bytes_per_line);
  if (!result->image_) {
    std::free(data);
    return nullptr;
  }
  return result;
}

ShmImage::~ShmImage() {
  if (attached_) {
    // Detaching on the server needs a live connection. Without one the local mapping is still
    // undone, which is why shmdt stands outside the condition.
    std::shared_ptr<Connection> connection = connection_.lock();
    if (connection && !IsDead(*connection)) {
      XShmDetach(connection->display, &info_);
      XSync(connection->display, False);
    }
    shmdt(info_.shmaddr);
    image_->data = nullptr;
  }
  if (image_) XDestroyImage(image_);
}

bool ShmImage::Read(int x, int y) {
  std::shared_ptr<Connection> connection = connection_.lock();
  // The rectangle must lie wholly on the root. With a root 640 wide, a 100 wide image can be read
  // at x = 540 but not at x = 541.
  if (!connection || x < 0 || y < 0 || x + width_ > connection->root_width ||
      y + height_ > connection->root_height) {
    return false;
  }
  const int errors = ErrorCount();
  if (attached_) {
    if (!XShmGetImage(connection->display, connection->root, image_, x, y, AllPlanes)) {
      return false;
    }
  } else {
    if (!XGetSubImage(connection->display, connection->root, x, y, width_, height_, AllPlanes,
                      ZPixmap, image_, 0, 0)) {
      return false;
    }
    XSync(connection->display, False);
  }
  // A request can fail through the error handler while the call itself looks fine, so the count
  // has the last word. It is the count of the whole process, so an error from another thread in
  // between also gives false.
  return ErrorCount() == errors;
}

std::vector<DisplayInfo> Displays(Connection& connection) {
  // Without a watch on the server each answer asks it again: nobody would
  // notice a change of screens.
  const int generation = g_display_generation.load();
  if (g_display_watch && connection.cached_generation == generation) {
    return connection.cached_displays;
  }
  // The generation was read before asking. If the screens change during the query, the stored
  // number is already old and the next call asks again.
  std::vector<DisplayInfo> result = QueryDisplays(connection);
  connection.cached_displays = result;
  connection.cached_generation = generation;
  return result;
}

std::vector<DisplayInfo> QueryDisplays(Connection& connection) {
  std::vector<DisplayInfo> result;
  std::lock_guard<std::mutex> lock(settings().mutex);
  // Reads the settings without locking; the lock taken above has to be held when it is called.
  auto scale_of = [](CGDirectDisplayID id) {
    auto it = settings().scales.find(id);
    return it == settings().scales.end() ? 1.0 : it->second;
  };
  // A test layout replaces the server's screens entirely, and its own scales count instead of the
  // map's. A scale of 0 or less becomes 1.
  if (!settings().layout.empty()) {
    for (const KvDisplayLayout& l : settings().layout) {
      result.push_back({l.id, l.x, l.y, l.width, l.height, l.source_x, l.source_y,
                        l.scale > 0 ? l.scale : 1.0});
    }
    return result;
  }
  int count = 0;
  XineramaScreenInfo* screens = nullptr;
  int event_base, error_base;
  if (XineramaQueryExtension(connection.display, &event_base, &error_base) &&
      XineramaIsActive(connection.display)) {
    screens = XineramaQueryScreens(connection.display, &count);
  }
  if (screens && count > 0) {
    for (int i = 0; i < count; ++i) {
      // Ids count from 1 in the server's order, so the first screen is display 1 and the second
      // display 2.
      const CGDirectDisplayID id = static_cast<CGDirectDisplayID>(i + 1);
      result.push_back({id, screens[i].x_org, screens[i].y_org, screens[i].width,
                        screens[i].height, screens[i].x_org, screens[i].y_org, scale_of(id)});
    }
  } else {
    // Without Xinerama the whole root is one display with id 1.
    result.push_back({1, 0, 0, connection.root_width, connection.root_height, 0, 0, scale_of(1)});
  }
  if (screens) XFree(screens);
  return result;
}

bool FindDisplay(Connection& connection, CGDirectDisplayID id, DisplayInfo* info) {
  for (const DisplayInfo& d : Displays(connection)) {
    if (d.id == id) {
      *info = d;
      return true;
    }
  }
  return false;
}

double MainScale(Connection& connection) {
  const std::vector<DisplayInfo> displays = Displays(connection);
  return displays.empty() ? 1.0 : displays[0].scale;
}

double CursorScale(Connection& connection) {
  {
    // The lock ends with this block because MainScale may reach QueryDisplays, which takes the
    // same mutex; holding it across that call would deadlock.
    std::lock_guard<std::mutex> lock(settings().mutex);
    if (settings().cursor_scale > 0) return settings().cursor_scale;
  }
  return MainScale(connection);
}

}  // namespace xlayer

void SetDisplayScaleForTesting(CGDirectDisplayID display, double scale) {
  std::lock_guard<std::mutex> lock(xlayer::settings().mutex);
  xlayer::settings().scales[display] = scale;
  xlayer::DisplaysChanged();
}

void SetCursorScaleForTesting(double scale) {
  std::lock_guard<std::mutex> lock(xlayer::settings().mutex);
  xlayer::settings().cursor_scale = scale;
  xlayer::DisplaysChanged();
}

void SetDisplayLayoutForTesting(const std::vector<KvDisplayLayout>& layout) {
  std::lock_guard<std::mutex> lock(xlayer::settings().mutex);
  xlayer::settings().layout = layout;
  xlayer::DisplaysChanged();
}

void ResetDisplaySettingsForTesting() {
  std::lock_guard<std::mutex> lock(xlayer::settings().mutex);
  xlayer::settings().scales.clear();
  xlayer::settings().cursor_scale = 0;
  xlayer::settings().layout.clear();
  xlayer::DisplaysChanged();
  // The settings mutex is still held for these two calls, so neither of them may take it.
  SetOpenGLAccelerationForTesting(true);
  SetDisplayImageFaultForTesting(0, 0, 0);
}

int XErrorCountForTesting() { return xlayer::ErrorCount(); }

}  // namespace platform
