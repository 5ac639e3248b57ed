/* Signal processing kernels of the iSAC fixed-point codec and the
 * fixed-point building blocks they share. */
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_DSP_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_DSP_H_

#include <stdint.h>

#include "common_audio/signal_processing/include/spl_inl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* About (a x b) >> 16 for a 16-bit a: a x (b >> 16) + ((a x ((b & 0xFFFF) >> 1)
 * + 0x4000) >> 15), wrapping. */
static inline int32_t TavixRtcIsacfix_M16(int32_t a, int32_t b) {
  const int32_t hi = TavixRtcSpl_MulWrapW32(a, b >> 16);
  const int32_t lo = (a * (int32_t)(((uint32_t)b & 0xFFFFu) >> 1) + 0x4000) >> 15;
  return TavixRtcSpl_AddWrapW32(hi, lo);
}

/* About (a x b) >> 14: 4 a (b >> 16) + ((((b & 0xFFFF) a) >> 1) + 0x1000) >> 13. */
static inline int32_t TavixRtcIsacfix_M14(int32_t a, int32_t b) {
  const int32_t hi = TavixRtcSpl_MulWrapW32(4 * a, b >> 16);
  const int32_t lo = ((((int32_t)((uint32_t)b & 0xFFFFu) * a) >> 1) + 0x1000) >> 13;
  return TavixRtcSpl_AddWrapW32(hi, lo);
}

/* About (a x b) >> 11: 32 a (b >> 16) + ((((b & 0xFFFF) a) >> 1) + 512) >> 10. */
static inline int32_t TavixRtcIsacfix_M11(int32_t a, int32_t b) {
  const int32_t hi = TavixRtcSpl_MulWrapW32(32 * a, b >> 16);
  const int32_t lo = ((((int32_t)((uint32_t)b & 0xFFFFu) * a) >> 1) + 512) >> 10;
  return TavixRtcSpl_AddWrapW32(hi, lo);
}

/* Unscaled 240-point DFT in 16-bit arithmetic, in place; sign -1 forward,
 * 1 inverse. Returns 0. */
int16_t TavixRtcIsacfix_FftRadix16Fastest(int16_t* re, int16_t* im, int16_t sign);

/* Two whitened half bands (Q9, 240 each; used as work space) to 240 complex
 * spectrum values (Q7, saturated to 16 bits). */
void TavixRtcIsacfix_Time2SpecC(int16_t* lower_q9, int16_t* upper_q9, int16_t* real_q7,
                                int16_t* imag_q7);
/* The spectrum (Q7, used as work space) back to the half bands (Q16). */
void TavixRtcIsacfix_Spec2TimeC(int16_t* real_q7, int16_t* imag_q7, int32_t* lower_q16,
                                int32_t* upper_q16);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_DSP_H_ */
