// The per-thread connections of the layer to the X server and the displays
// it reports. Internal to platform/coregraphics.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coregraphics/coregraphics.h"

namespace platform {
namespace xlayer {

class ShmImage;

struct Connection {
  Display* display = nullptr;
  Window root = 0;
  int root_width = 0;
  int root_height = 0;
  bool has_shm = false;
  // Pictures of displays; a buffer is reused once nobody holds it any more.
  std::map<CGDirectDisplayID, std::vector<std::shared_ptr<ShmImage>>> images;
  // The "framebuffer" of each display for the entry points loaded by path.
  std::map<CGDirectDisplayID, std::shared_ptr<ShmImage>> framebuffers;
  // The screens as last asked, and the generation they were asked in.
  std::vector<struct DisplayInfo> cached_displays;
  int cached_generation = -1;
  ~Connection();
};

// This thread's connection to the server of $DISPLAY, opened on first use and
// opened anew after the server went away or $DISPLAY changed; null when no
// server answers.
std::shared_ptr<Connection> ThisThread();
// A connection of one's own (the notice thread's); null when none.
std::shared_ptr<Connection> Open();
// Whether the server has hung up on |connection|.
bool IsDead(const Connection& connection);

// A shared-memory image of |width| x |height| at the server's depth.
class ShmImage {
 public:
  static std::shared_ptr<ShmImage> Create(std::shared_ptr<Connection> connection, int width,
                                          int height);
  ~ShmImage();
  // Reads the root's pixels at (x, y); false on an X error.
  bool Read(int x, int y);
  XImage* image() const { return image_; }
  bool BelongsTo(const Connection& connection) const { return connection_.lock().get() == &connection; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  ShmImage() = default;
  // Not owned: the connection keeps its buffers, and a buffer that outlives
  // its connection (held by a picture) only lets go of its memory.
  std::weak_ptr<Connection> connection_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
  int width_ = 0;
  int height_ = 0;
};

struct DisplayInfo {
  CGDirectDisplayID id;
  // Place in global pixels and where the picture is read on the root.
  int x, y, width, height;
  int source_x, source_y;
  double scale;
};
std::vector<DisplayInfo> Displays(Connection& connection);
bool FindDisplay(Connection& connection, CGDirectDisplayID id, DisplayInfo* info);
// Points to pixels of the main display (1 without one).
double MainScale(Connection& connection);
double CursorScale(Connection& connection);

// Display answers may be kept while the notice thread watches the server for
// screen changes: it (and every test setting) moves the generation on.
void SetDisplayWatch(bool watching);
void DisplaysChanged();

// The records of X errors; the handler records instead of ending the process.
void InstallErrorHandlers();
int ErrorCount();

}  // namespace xlayer
}  // namespace platform
