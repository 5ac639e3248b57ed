// Compares two consecutive 32-bit desktop pictures block by block and
// returns the changed area as a region.
#pragma once

#include <cstdint>
#include <memory>

#include "video_engine/screen_capture/desktop_region.h"

namespace TavixRTC {

class Differ {
 public:
  // The pictures must be tightly packed (bytes_per_row = width x bytes_per_pixel).
  Differ(int width, int height, int bytes_per_pixel, int bytes_per_row);
  ~Differ();
  Differ(const Differ&) = delete;
  Differ& operator=(const Differ&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  void CalcDirtyRegion(const void* prev_buffer, const void* curr_buffer, DesktopRegion* region);

 private:
  void MarkDirtyBlocks(const void* prev_buffer, const void* curr_buffer);
  void MergeBlocks(DesktopRegion* region);
  uint8_t DiffPartialBlock(const uint8_t* prev, const uint8_t* curr, int bytes_per_row,
                           int width, int height);

  int width_;
  int height_;
  int bytes_per_pixel_;
  int bytes_per_row_;
  std::unique_ptr<uint8_t[]> diff_info_;
  int diff_info_width_;
  int diff_info_height_;
  int diff_info_size_;
};

}  // namespace TavixRTC
