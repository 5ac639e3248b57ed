#include "video_engine/screen_capture/differ_block.h"

#include <emmintrin.h>

#include <atomic>
#include <cstring>

#include "system_wrappers/interface/cpu_info.h"

namespace TavixRTC {

int BlockDifference_C(const uint8_t* image1, const uint8_t* image2, int stride) {
  const int width_bytes = kBlockSize * kBytesPerPixel;
  for (int y = 0; y < kBlockSize; ++y) {
    if (memcmp(image1, image2, width_bytes) != 0) return 1;
    image1 += stride;
    image2 += stride;
  }
  return 0;
}

namespace {
int BlockDifferenceSse2(const uint8_t* image1, const uint8_t* image2, int stride, int loads) {
  for (int y = 0; y < kBlockSize; ++y) {
    const __m128i* i1 = reinterpret_cast<const __m128i*>(image1);
    const __m128i* i2 = reinterpret_cast<const __m128i*>(image2);
    __m128i acc = _mm_setzero_si128();
    for (int k = 0; k < loads; ++k) {
      const __m128i sad = _mm_sad_epu8(_mm_loadu_si128(i1 + k), _mm_loadu_si128(i2 + k));
      acc = _mm_adds_epu16(acc, sad);
    }
    // Each half's sum sits in its low 16 bits.
    const __m128i folded = _mm_adds_epu16(acc, _mm_srli_si128(acc, 8));
    if ((_mm_cvtsi128_si32(folded) & 0xFFFF) != 0) return 1;
    image1 += stride;
    image2 += stride;
  }
  return 0;
}
}  // namespace

int BlockDifference_SSE2_W32(const uint8_t* image1, const uint8_t* image2, int stride) {
  return BlockDifferenceSse2(image1, image2, stride, 8);
}

int BlockDifference_SSE2_W16(const uint8_t* image1, const uint8_t* image2, int stride) {
  return BlockDifferenceSse2(image1, image2, stride, 4);
}

int BlockDifference(const uint8_t* image1, const uint8_t* image2, int stride) {
  typedef int (*Routine)(const uint8_t*, const uint8_t*, int);
  static std::atomic<Routine> routine{nullptr};
  Routine r = routine.load(std::memory_order_acquire);
  if (r == nullptr) {
    r = TavixRtc_GetCPUInfo(kSSE2) ? &BlockDifference_SSE2_W32 : &BlockDifference_C;
    routine.store(r, std::memory_order_release);
  }
  return r(image1, image2, stride);
}

}  // namespace TavixRTC
