#include "video_engine/screen_capture/differ.h"

#include <cstring>

#include "video_engine/screen_capture/differ_block.h"

namespace TavixRTC {

Differ::Differ(int width, int height, int bytes_per_pixel, int bytes_per_row)
    : width_(width),
      height_(height),
      bytes_per_pixel_(bytes_per_pixel),
      bytes_per_row_(bytes_per_row) {
  // One extra column and row stay unmarked and end the merging scans.
  diff_info_width_ = ((width_ + kBlockSize - 1) / kBlockSize) + 1;
  diff_info_height_ = ((height_ + kBlockSize - 1) / kBlockSize) + 1;
  diff_info_size_ = diff_info_width_ * diff_info_height_;
  diff_info_.reset(new uint8_t[diff_info_size_]);
}

Differ::~Differ() {}

void Differ::CalcDirtyRegion(const void* prev_buffer, const void* curr_buffer,
                             DesktopRegion* region) {
  MarkDirtyBlocks(prev_buffer, curr_buffer);
  MergeBlocks(region);
}

void Differ::MarkDirtyBlocks(const void* prev_buffer, const void* curr_buffer) {
  memset(diff_info_.get(), 0, diff_info_size_);
  const int x_full_blocks = width_ / kBlockSize;
  const int y_full_blocks = height_ / kBlockSize;
  const int partial_column_width = width_ - (x_full_blocks * kBlockSize);
  const int partial_row_height = height_ - (y_full_blocks * kBlockSize);
  const int block_x_offset = bytes_per_pixel_ * kBlockSize;
  // Block rows are 32 picture rows apart.
  const int64_t block_y_stride = static_cast<int64_t>(bytes_per_row_) * kBlockSize;
  const int diff_info_stride = diff_info_width_;

  const uint8_t* prev_block_row_start = static_cast<const uint8_t*>(prev_buffer);
  const uint8_t* curr_block_row_start = static_cast<const uint8_t*>(curr_buffer);
  uint8_t* diff_info_row_start = diff_info_.get();

  for (int y = 0; y < y_full_blocks; ++y) {
    const uint8_t* prev_block = prev_block_row_start;
    const uint8_t* curr_block = curr_block_row_start;
    uint8_t* diff_info = diff_info_row_start;
    for (int x = 0; x < x_full_blocks; ++x) {
      *diff_info = static_cast<uint8_t>(BlockDifference(prev_block, curr_block, bytes_per_row_));
      prev_block += block_x_offset;
      curr_block += block_x_offset;
      diff_info += 1;
    }
    if (partial_column_width != 0)
      *diff_info = DiffPartialBlock(prev_block, curr_block, bytes_per_row_,
                                    partial_column_width, kBlockSize);
    prev_block_row_start += block_y_stride;
    curr_block_row_start += block_y_stride;
    diff_info_row_start += diff_info_stride;
  }
  if (partial_row_height != 0) {
    const uint8_t* prev_block = prev_block_row_start;
    const uint8_t* curr_block = curr_block_row_start;
    uint8_t* diff_info = diff_info_row_start;
    for (int x = 0; x < x_full_blocks; ++x) {
      *diff_info = DiffPartialBlock(prev_block, curr_block, bytes_per_row_, kBlockSize,
                                    partial_row_height);
      prev_block += block_x_offset;
      curr_block += block_x_offset;
      diff_info += 1;
    }
    if (partial_column_width != 0)
      *diff_info = DiffPartialBlock(prev_block, curr_block, bytes_per_row_,
                                    partial_column_width, partial_row_height);
  }
}

uint8_t Differ::DiffPartialBlock(const uint8_t* prev, const uint8_t* curr, int bytes_per_row,
                                 int width, int height) {
  const int width_bytes = width * bytes_per_pixel_;
  for (int y = 0; y < height; ++y) {
    if (memcmp(prev, curr, width_bytes) != 0) return 1;
    prev += bytes_per_row;
    curr += bytes_per_row;
  }
  return 0;
}

void Differ::MergeBlocks(DesktopRegion* region) {
  region->Clear();
  uint8_t* diff_info_row_start = diff_info_.get();
  const int diff_info_stride = diff_info_width_;
  for (int y = 0; y < diff_info_height_; ++y) {
    uint8_t* diff_info = diff_info_row_start;
    for (int x = 0; x < diff_info_width_; ++x) {
      if (*diff_info == 0) {
        ++diff_info;
        continue;
      }
      // Grow to the right, then down while every block under the run is marked.
      int width = 1;
      *diff_info = 0;
      uint8_t* right = diff_info + 1;
      while (*right != 0) {
        *right++ = 0;
        ++width;
      }
      int height = 1;
      uint8_t* bottom = diff_info;
      while (true) {
        bottom += diff_info_stride;
        bool full = true;
        for (int i = 0; i < width; ++i)
          if (bottom[i] == 0) full = false;
        if (!full) break;
        for (int i = 0; i < width; ++i) bottom[i] = 0;
        ++height;
      }
      int left = x * kBlockSize;
      int top = y * kBlockSize;
      int w = width * kBlockSize;
      int h = height * kBlockSize;
      if (left + w > width_) w = width_ - left;
      if (top + h > height_) h = height_ - top;
      region->AddRect(DesktopRect::MakeXYWH(left, top, w, h));
      ++diff_info;
    }
    diff_info_row_start += diff_info_stride;
  }
}

}  // namespace TavixRTC
