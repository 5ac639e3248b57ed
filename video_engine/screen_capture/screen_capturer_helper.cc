#include "video_engine/screen_capture/screen_capturer_helper.h"

namespace TavixRTC {

ScreenCapturerHelper::ScreenCapturerHelper()
    : invalid_region_lock_(RWLockWrapper::CreateRWLock()) {}

ScreenCapturerHelper::~ScreenCapturerHelper() {}

void ScreenCapturerHelper::ClearInvalidRegion() {
  WriteLockScoped lock(*invalid_region_lock_);
  invalid_region_.Clear();
}

void ScreenCapturerHelper::InvalidateRegion(const DesktopRegion& invalid_region) {
  WriteLockScoped lock(*invalid_region_lock_);
  invalid_region_.AddRegion(invalid_region);
}

void ScreenCapturerHelper::InvalidateScreen(const DesktopSize& size) {
  WriteLockScoped lock(*invalid_region_lock_);
  invalid_region_.AddRect(DesktopRect::MakeWH(size.width(), size.height()));
}

void ScreenCapturerHelper::TakeInvalidRegion(DesktopRegion* invalid_region) {
  invalid_region->Clear();
  {
    WriteLockScoped lock(*invalid_region_lock_);
    invalid_region->Swap(&invalid_region_);
  }
  if (log_grid_size_ > 0) {
    DesktopRegion expanded;
    ExpandToGrid(*invalid_region, log_grid_size_, &expanded);
    expanded.IntersectWith(
        DesktopRect::MakeWH(size_most_recent_.width(), size_most_recent_.height()));
    invalid_region->Swap(&expanded);
  }
}

void ScreenCapturerHelper::ExpandToGrid(const DesktopRegion& region, int log_grid_size,
                                        DesktopRegion* result) {
  const int32_t grid = 1 << log_grid_size;
  const int32_t mask = ~(grid - 1);
  result->Clear();
  for (DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) {
    const DesktopRect& r = it.rect();
    result->AddRect(DesktopRect::MakeLTRB(r.left() & mask, r.top() & mask,
                                          (r.right() + grid - 1) & mask,
                                          (r.bottom() + grid - 1) & mask));
  }
}

}  // namespace TavixRTC
