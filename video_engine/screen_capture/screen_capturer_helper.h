// The invalid region of a screen capturer, fed from any thread.
#pragma once

#include <memory>

#include "system_wrappers/interface/rw_lock_wrapper.h"
#include "video_engine/screen_capture/desktop_geometry.h"
#include "video_engine/screen_capture/desktop_region.h"

namespace TavixRTC {

class ScreenCapturerHelper {
 public:
  ScreenCapturerHelper();
  ~ScreenCapturerHelper();
  ScreenCapturerHelper(const ScreenCapturerHelper&) = delete;
  ScreenCapturerHelper& operator=(const ScreenCapturerHelper&) = delete;

  void ClearInvalidRegion();
  void InvalidateRegion(const DesktopRegion& invalid_region);
  void InvalidateScreen(const DesktopSize& size);
  // Moves the invalid region into |invalid_region|, expanded to the grid and
  // clipped to the most recent size when a grid is set.
  void TakeInvalidRegion(DesktopRegion* invalid_region);
  void SetLogGridSize(int log_grid_size) { log_grid_size_ = log_grid_size; }

  // Read and written by the capturing thread only.
  const DesktopSize& size_most_recent() const { return size_most_recent_; }
  void set_size_most_recent(const DesktopSize& size) { size_most_recent_ = size; }

  // Each rectangle grown outwards to multiples of 2^log_grid_size.
  static void ExpandToGrid(const DesktopRegion& region, int log_grid_size, DesktopRegion* result);

 private:
  DesktopRegion invalid_region_;
  std::unique_ptr<RWLockWrapper> invalid_region_lock_;
  DesktopSize size_most_recent_;
  int log_grid_size_ = 0;
};

}  // namespace TavixRTC
