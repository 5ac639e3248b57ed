/* The library's linear congruential generator with uniform and Gaussian
 * outputs. The seed belongs to the caller. */
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/spl_tables.h"

uint32_t TavixRtcSpl_IncreaseSeed(uint32_t* seed) {
  *seed = (*seed * 69069u + 1u) & 0x7FFFFFFFu;
  return *seed;
}

int16_t TavixRtcSpl_RandU(uint32_t* seed) {
  return (int16_t)(TavixRtcSpl_IncreaseSeed(seed) >> 16);
}

/* The index is seed >> 23 of the 31-bit seed, so only the first 256 of the
 * 512 table entries are drawn. Comfort noise relies on this exact sequence
 * of values, so the index must not be widened to the full table. */
int16_t TavixRtcSpl_RandN(uint32_t* seed) {
  return TavixRtcSpl_kRandNTable[TavixRtcSpl_IncreaseSeed(seed) >> 23];
}

int16_t TavixRtcSpl_RandUArray(int16_t* vector, int16_t length, uint32_t* seed) {
  for (int i = 0; i < length; i++) vector[i] = TavixRtcSpl_RandU(seed);
  return length;
}
