// Sample conversions between 16-bit integers and floats, saturating
// addition, and (de)interleaving of channels.
#ifndef COMMON_AUDIO_INCLUDE_AUDIO_UTIL_H_
#define COMMON_AUDIO_INCLUDE_AUDIO_UTIL_H_

#include <cstddef>
#include <cstdint>

namespace TavixRTC {

// [-32768, 32767] to [-1, 1]: x * 2^-15 for x <= 0, x / 32767 for x > 0.
void S16ToFloat(const int16_t* src, size_t size, float* dest);
// [-1, 1] back to 16 bits, rounded half away from zero and saturated.
void FloatToS16(const float* src, size_t size, int16_t* dest);
// Floats already in the 16-bit range to the nearest integer, saturated.
void FloatS16ToS16(const float* src, size_t size, int16_t* dest);
// a[i] = saturate16(a[i] + b[i]).
void SaturateAddS16(int16_t* a, const int16_t* b, size_t size);

// Channel c, sample k sits at interleaved index k * channels + c. Nothing
// happens for a channel count below 1.
void Deinterleave(const int16_t* interleaved, int samples_per_channel, int channels,
                  int16_t* const* deinterleaved);
void Interleave(const int16_t* const* deinterleaved, int samples_per_channel, int channels,
                int16_t* interleaved);

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_INCLUDE_AUDIO_UTIL_H_
