/* Fill, copy and scaling helpers of the library. */
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"

void TavixRtcSpl_MemSetW16(int16_t* ptr, int16_t value, int length) {
  for (int i = 0; i < length; i++) ptr[i] = value;
}

void TavixRtcSpl_MemSetW32(int32_t* ptr, int32_t value, int length) {
  for (int i = 0; i < length; i++) ptr[i] = value;
}

void TavixRtcSpl_MemCpyReversedOrder(int16_t* dest, const int16_t* src, int length) {
  /* dest addresses the last element written; it is filled backwards. */
  for (int k = 0; k < length; k++) *(dest - k) = src[k];
}

int TavixRtcSpl_CopyFromEndW16(const int16_t* in, int in_length, int samples, int16_t* out) {
  if (samples > 0) memcpy(out, &in[in_length - samples], (size_t)samples * sizeof(int16_t));
  return samples;
}

int TavixRtcSpl_ZerosArrayW16(int16_t* vector, int length) {
  TavixRtcSpl_MemSetW16(vector, 0, (int16_t)length);
  return length;
}

int TavixRtcSpl_ZerosArrayW32(int32_t* vector, int length) {
  TavixRtcSpl_MemSetW32(vector, 0, (int16_t)length);
  return length;
}

int TavixRtcSpl_OnesArrayW16(int16_t* vector, int length) {
  TavixRtcSpl_MemSetW16(vector, 1, (int16_t)length);
  return length;
}

int TavixRtcSpl_OnesArrayW32(int32_t* vector, int length) {
  TavixRtcSpl_MemSetW32(vector, 1, (int16_t)length);
  return length;
}

int16_t TavixRtcSpl_GetScalingSquare(const int16_t* vector, int length, int times) {
  int32_t smax = 0;
  for (int i = 0; i < length; i++) {
    int32_t a = vector[i] < 0 ? -(int32_t)vector[i] : vector[i];
    if (a > smax) smax = a;
  }
  if (smax == 0) return 0;
  int16_t t = TavixRtcSpl_NormW32(smax * smax);
  int16_t nbits = TavixRtcSpl_GetSizeInBits((uint32_t)times);
  return t > nbits ? 0 : (int16_t)(nbits - t);
}
