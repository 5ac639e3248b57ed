// Test pictures: seeded noise or a gradient, at any size and stride.
#pragma once

#include <cstdint>
#include <random>

#include "common_video/i420_video_frame.h"

namespace TavixRTC {
namespace test {

inline void FillNoise(I420VideoFrame* frame, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int p = 0; p < kNumOfPlanes; ++p) {
    const PlaneType type = static_cast<PlaneType>(p);
    uint8_t* b = frame->buffer(type);
    for (int i = 0; i < frame->allocated_size(type); ++i) b[i] = static_cast<uint8_t>(rng());
  }
}

// A frame of |width| x |height| with 16-aligned strides, filled with noise.
inline void MakeNoiseFrame(I420VideoFrame* frame, int width, int height, uint32_t seed) {
  const int half = (width + 1) / 2;
  frame->CreateEmptyFrame(width, height, width, half, half);
  FillNoise(frame, seed);
}

inline bool SamePixels(const I420VideoFrame& a, const I420VideoFrame& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int p = 0; p < kNumOfPlanes; ++p) {
    const PlaneType type = static_cast<PlaneType>(p);
    const int w = p == 0 ? a.width() : (a.width() + 1) / 2;
    const int h = p == 0 ? a.height() : (a.height() + 1) / 2;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        if (a.buffer(type)[r * a.stride(type) + c] != b.buffer(type)[r * b.stride(type) + c])
          return false;
  }
  return true;
}

}  // namespace test
}  // namespace TavixRTC
