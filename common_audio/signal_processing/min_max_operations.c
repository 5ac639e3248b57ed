/* Extrema of vectors: values and indices. */
#include <stdlib.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"

/* Returns -1 for a NULL or empty vector; real results are zero or more, so the two can't be
   confused. */
int16_t TavixRtcSpl_MaxAbsValueW16C(const int16_t* vector, int length) {
  if (vector == NULL || length <= 0) return -1;
  int32_t maximum = 0;
  for (int i = 0; i < length; i++) {
    /* The int cast gives abs room for 32768, so -32768 takes part in the comparison at its true
       magnitude. */
    int32_t a = abs((int)vector[i]);
    if (a > maximum) maximum = a;
  }
  /* |-32768| does not fit: capped. */
  return maximum > TAVIX_SPL_WORD16_MAX ? TAVIX_SPL_WORD16_MAX : (int16_t)maximum;
}

int32_t TavixRtcSpl_MaxAbsValueW32C(const int32_t* vector, int length) {
  if (vector == NULL || length <= 0) return -1;
  uint32_t maximum = 0;
  for (int i = 0; i < length; i++) {
    /* Negating in unsigned arithmetic turns INT32_MIN into 2147483648, where a signed negation
       would overflow. The return below caps that one value to 2147483647. */
    uint32_t a = vector[i] < 0 ? 0u - (uint32_t)vector[i] : (uint32_t)vector[i];
    if (a > maximum) maximum = a;
  }
  return maximum > (uint32_t)TAVIX_SPL_WORD32_MAX ? TAVIX_SPL_WORD32_MAX : (int32_t)maximum;
}

/* NULL or empty input gives the start value -32768, which a caller can't tell from a vector
   holding only -32768. */
int16_t TavixRtcSpl_MaxValueW16C(const int16_t* vector, int length) {
  int16_t maximum = TAVIX_SPL_WORD16_MIN;
  if (vector == NULL || length <= 0) return maximum;
  for (int i = 0; i < length; i++)
    if (vector[i] > maximum) maximum = vector[i];
  return maximum;
}

int32_t TavixRtcSpl_MaxValueW32C(const int32_t* vector, int length) {
  int32_t maximum = TAVIX_SPL_WORD32_MIN;
  if (vector == NULL || length <= 0) return maximum;
  for (int i = 0; i < length; i++)
    if (vector[i] > maximum) maximum = vector[i];
  return maximum;
}

/* NULL or empty input gives 32767, the mirror of the maximum search. */
int16_t TavixRtcSpl_MinValueW16C(const int16_t* vector, int length) {
  int16_t minimum = TAVIX_SPL_WORD16_MAX;
  if (vector == NULL || length <= 0) return minimum;
  for (int i = 0; i < length; i++)
    if (vector[i] < minimum) minimum = vector[i];
  return minimum;
}

int32_t TavixRtcSpl_MinValueW32C(const int32_t* vector, int length) {
  int32_t minimum = TAVIX_SPL_WORD32_MAX;
  if (vector == NULL || length <= 0) return minimum;
  for (int i = 0; i < length; i++)
    if (vector[i] < minimum) minimum = vector[i];
  return minimum;
}

/* Compares uncapped magnitudes, unlike the value form: {32767, -32768} gives index 1, though the
   capped value is 32767 for both. */
int TavixRtcSpl_MaxAbsIndexW16(const int16_t* vector, int length) {
  if (vector == NULL || length <= 0) return -1;
  int index = 0;
  /* Starting below zero lets element 0 win even when the whole vector is zero. */
  int maximum = -1;
  for (int i = 0; i < length; i++) {
    int a = abs((int)vector[i]);
    if (a > maximum) {
      maximum = a;
      index = i;
    }
  }
  return index;
}

/* The strict comparison keeps the earliest of equal maxima: {3, 7, 7} gives 1. The -1 for NULL or
   empty input must be checked before it is used as an index. */
int TavixRtcSpl_MaxIndexW16(const int16_t* vector, int length) {
  if (vector == NULL || length <= 0) return -1;
  int index = 0;
  for (int i = 1; i < length; i++)
    if (vector[i] > vector[index]) index = i;
  return index;
}

int TavixRtcSpl_MaxIndexW32(const int32_t* vector, int length) {
  if (vector == NULL || length <= 0) return -1;
  int index = 0;
  for (int i = 1; i < length; i++)
    if (vector[i] > vector[index]) index = i;
  return index;
}

/* Ties also go to the first position: {5, -2, -2} gives 1. */
int TavixRtcSpl_MinIndexW16(const int16_t* vector, int length) {
  if (vector == NULL || length <= 0) return -1;
  int index = 0;
  for (int i = 1; i < length; i++)
    if (vector[i] < vector[index]) index = i;
  return index;
}

int TavixRtcSpl_MinIndexW32(const int32_t* vector, int length) {
  if (vector == NULL || length <= 0) return -1;
  int index = 0;
  for (int i = 1; i < length; i++)
    if (vector[i] < vector[index]) index = i;
  return index;
}
