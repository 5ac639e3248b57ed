// Cuts a stream of fixed-size chunks into overlapping windowed blocks of
// another size and hands each block to a callback. The analysers that use it
// produce no samples of their own, so no output is assembled here.
#pragma once

#include <cstddef>
#include <vector>

#include "common_audio/audio_ring_buffer.h"

namespace TavixRTC {

class BlockerCallback {
 public:
  virtual ~BlockerCallback() = default;
  virtual void ProcessBlock(const float* const* input, size_t num_frames,
                            size_t num_input_channels, size_t num_output_channels,
                            float* const* output) = 0;
};

class Blocker {
 public:
  // window holds block_size values; num_output_channels <= num_input_channels
  // and shift_amount <= block_size.
  Blocker(size_t chunk_size, size_t block_size, size_t num_input_channels,
          size_t num_output_channels, const float* window, size_t shift_amount,
          BlockerCallback* callback);
  Blocker(const Blocker&) = delete;
  Blocker& operator=(const Blocker&) = delete;

  // The arguments repeat the construction values; output is left untouched.
  void ProcessChunk(const float* const* input, size_t chunk_size, size_t num_input_channels,
                    size_t num_output_channels, float* const* output);

  // Zero frames the first block starts with: block_size - gcd(chunk, shift).
  size_t initial_delay() const { return initial_delay_; }

 private:
  const size_t chunk_size_;
  const size_t block_size_;
  const size_t num_input_channels_;
  const size_t num_output_channels_;
  const size_t initial_delay_;
  size_t frame_offset_ = 0;
  AudioRingBuffer input_buffer_;
  std::vector<std::vector<float>> input_block_;
  std::vector<std::vector<float>> output_block_;
  std::vector<float*> input_rows_;
  std::vector<float*> output_rows_;
  std::vector<float> window_;
  const size_t shift_amount_;
  BlockerCallback* const callback_;
};

}  // namespace TavixRTC
