#include "common_audio/include/audio_util.h"

#include <algorithm>

namespace TavixRTC {

namespace {

inline int16_t SaturatingRound(float v, float max_from, float min_from) {
  if (v > 0) return v >= max_from ? 32767 : static_cast<int16_t>(v + 0.5f);
  return v <= min_from ? -32768 : static_cast<int16_t>(v - 0.5f);
}

}  // namespace

// Both conversions pick each side's factors, not its code, so that the loops
// have no branch and vectorise; the operations are those of each side.
void S16ToFloat(const int16_t* src, size_t size, float* dest) {
  for (size_t i = 0; i < size; ++i) {
    const float scale = src[i] > 0 ? 3.0518509e-05f : 1.0f / 32768.0f;
    dest[i] = static_cast<float>(src[i]) * scale;
  }
}

// The input is first held within [-1, 1], where the ends give 32767.5 and
// -32768.5, which truncate to the saturated values; inside, each side's
// value converts in range.
void FloatToS16(const float* src, size_t size, int16_t* dest) {
  for (size_t i = 0; i < size; ++i) {
    const float v = src[i];
    const float held = std::min(std::max(v, -1.f), 1.f);
    const bool positive = v > 0;
    const float scale = positive ? 32767.f : 32768.f;
    const float half = positive ? 0.5f : -0.5f;
    dest[i] = static_cast<int16_t>(static_cast<int>(held * scale + half));
  }
}

void FloatS16ToS16(const float* src, size_t size, int16_t* dest) {
  for (size_t i = 0; i < size; ++i) dest[i] = SaturatingRound(src[i], 32766.5f, -32767.5f);
}

void SaturateAddS16(int16_t* a, const int16_t* b, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const int32_t sum = static_cast<int32_t>(a[i]) + b[i];
    a[i] = static_cast<int16_t>(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
  }
}

void Deinterleave(const int16_t* interleaved, int samples_per_channel, int channels,
                  int16_t* const* deinterleaved) {
  for (int c = 0; c < channels; ++c) {
    int16_t* channel = deinterleaved[c];
    for (int k = 0, i = c; k < samples_per_channel; ++k, i += channels) channel[k] = interleaved[i];
  }
}

void Interleave(const int16_t* const* deinterleaved, int samples_per_channel, int channels,
                int16_t* interleaved) {
  for (int c = 0; c < channels; ++c) {
    const int16_t* channel = deinterleaved[c];
    for (int k = 0, i = c; k < samples_per_channel; ++k, i += channels) interleaved[i] = channel[k];
  }
}

}  // namespace TavixRTC
