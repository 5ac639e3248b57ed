// Comparison of one 32 x 32 block of 4-byte pixels in two pictures.
#pragma once

#include <cstdint>

namespace TavixRTC {

constexpr int kBlockSize = 32;
constexpr int kBytesPerPixel = 4;

// 1 when the blocks differ anywhere, else 0. Picks the SSE2 routine on its
// first call when the processor has it.
int BlockDifference(const uint8_t* image1, const uint8_t* image2, int stride);
int BlockDifference_C(const uint8_t* image1, const uint8_t* image2, int stride);
int BlockDifference_SSE2_W32(const uint8_t* image1, const uint8_t* image2, int stride);
int BlockDifference_SSE2_W16(const uint8_t* image1, const uint8_t* image2, int stride);

}  // namespace TavixRTC
