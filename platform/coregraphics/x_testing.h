// Settings of the X-backed layer that tests (and the demo) change.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/coregraphics/coregraphics.h"

namespace platform {

// Points to pixels of one display (default 1).
void SetDisplayScaleForTesting(CGDirectDisplayID display, double scale);
// Points to pixels of the cursor image (default: the main display's scale).
// 0 restores the default.
void SetCursorScaleForTesting(double scale);
// Clears every setting above and the layout below.
void ResetDisplaySettingsForTesting();

// Displays that do not follow the server's screens: each has its place in
// global pixels (the main display at (0, 0)) and reads its picture from the
// root at |source_x|, |source_y|; a place that does not fit the root gives no
// image. An empty list goes back to the server's screens.
struct KvDisplayLayout {
  CGDirectDisplayID id;
  int x, y, width, height;
  int source_x, source_y;
  double scale;
};
void SetDisplayLayoutForTesting(const std::vector<KvDisplayLayout>& layout);

// Calls the reconfiguration callbacks on this thread as the server would when
// a change of screens begins (once per display, with the begin flag) or ends
// (once per display, with kCGDisplaySetModeFlag). The server sends no notice
// when only its RandR monitors change: a test that changes them calls these,
// which also makes the layer ask for the screens again.
void BeginDisplayReconfigurationForTesting();
void EndDisplayReconfigurationForTesting();

// Window images come out broken: rows |row_bytes_short| bytes shorter than
// 4 x width (the rest of each row dropped) and |data_bytes_short| bytes cut
// from the end. Both 0 by default.
void SetWindowImageFaultForTesting(size_t row_bytes_short, size_t data_bytes_short);

// Display images come out broken: |bits_per_pixel| claimed instead of the
// real 32 (0 keeps it), and |columns_short| columns and |rows_short| rows
// fewer than the display has (their bytes dropped; rows keep their length).
// All 0 by default.
void SetDisplayImageFaultForTesting(size_t bits_per_pixel, size_t columns_short, size_t rows_short);

// Whether displays say they are drawn by OpenGL (default: when EGL works).
void SetOpenGLAccelerationForTesting(bool enabled);

// X errors seen by this process since it started.
int XErrorCountForTesting();

}  // namespace platform
