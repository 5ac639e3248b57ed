/*
 * Collects chunks in a ring buffer and cuts them into windowed blocks for the callback, one per
 * shift. frame_offset_ carries the next block's position across calls, so a chunk may yield
 * several blocks or none.
 */
#include "common_audio/blocker.h"

#include <numeric>

#include "system_wrappers/interface/checks.h"

namespace TavixRTC {

namespace {

// The pointers hold only while the rows are not resized.
std::vector<float*> RowPointers(std::vector<std::vector<float>>& rows) {
  std::vector<float*> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  return pointers;
}

}  // namespace

Blocker::Blocker(size_t chunk_size, size_t block_size, size_t num_input_channels,
                 size_t num_output_channels, const float* window, size_t shift_amount,
                 BlockerCallback* callback)
    : chunk_size_(chunk_size),
      block_size_(block_size),
      num_input_channels_(num_input_channels),
      num_output_channels_(num_output_channels),
      initial_delay_(block_size - std::gcd(chunk_size, shift_amount)),
      input_buffer_(num_input_channels, initial_delay_ + chunk_size),
      input_block_(num_input_channels, std::vector<float>(block_size, 0.0f)),
      output_block_(num_output_channels, std::vector<float>(block_size, 0.0f)),
      input_rows_(RowPointers(input_block_)),
      output_rows_(RowPointers(output_block_)),
      window_(window, window + block_size),
      shift_amount_(shift_amount),
      callback_(callback) {
  CHECK_LE(num_output_channels_, num_input_channels_);
  // A larger shift would wrap the unsigned step back in ProcessChunk.
  CHECK_LE(shift_amount_, block_size_);
  // A zero shift would never advance frame_offset_, and the block loop would not end.
  CHECK_GT(shift_amount_, 0U);
  // The stream starts behind initial_delay zeros, so that every block boundary
  // falls on a whole shift from the first one.
  input_buffer_.MoveReadPositionBackward(initial_delay_);
}

void Blocker::ProcessChunk(const float* const* input, size_t chunk_size,
                           size_t num_input_channels, size_t num_output_channels,
                           float* const* /*output*/) {
  CHECK_EQ(chunk_size, chunk_size_);
  CHECK_EQ(num_input_channels, num_input_channels_);
  CHECK_EQ(num_output_channels, num_output_channels_);

  // Before this write, initial_delay_ - frame_offset_ frames are unread, so the chunk fits and
  // each block below finds all its samples.
  input_buffer_.Write(input, num_input_channels, chunk_size_);
  while (frame_offset_ < chunk_size_) {
    input_buffer_.Read(input_rows_.data(), num_input_channels_, block_size_);
    input_buffer_.MoveReadPositionBackward(block_size_ - shift_amount_);
    // Only the copy is windowed; the overlap stays raw in the ring buffer for the next block.
    for (auto& row : input_block_)
      for (size_t i = 0; i < block_size_; ++i) row[i] *= window_[i];
    callback_->ProcessBlock(input_rows_.data(), block_size_, num_input_channels_,
                            num_output_channels_, output_rows_.data());
    frame_offset_ += shift_amount_;
  }
  // With chunk 160, block 256 and shift 128, the first chunk yields blocks at 0 and 128, and the
  // offset of 256 becomes 96 for the next chunk.
  frame_offset_ -= chunk_size_;
}

}  // namespace TavixRTC
