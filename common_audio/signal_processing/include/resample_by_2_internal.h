/* Internal 32-bit half-band stages of the fractional-rate converters: each
 * filter is two branches (one per phase) of three first-order all-pass
 * sections with Q14 coefficients. Short inputs enter as (x << 15) + 16384;
 * int32 results are not saturated, int16 results are. */
#ifndef COMMON_AUDIO_SIGNAL_PROCESSING_INCLUDE_RESAMPLE_BY_2_INTERNAL_H_
#define COMMON_AUDIO_SIGNAL_PROCESSING_INCLUDE_RESAMPLE_BY_2_INTERNAL_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* len int32 words (scaled by 2^15, overwritten) -> len/2 int16; state 8 words. */
void TavixRtcSpl_DownBy2IntToShort(int32_t* in, int32_t len, int16_t* out, int32_t* state);
/* len int16 -> len/2 int32 scaled by 2^15; state 8 words. */
void TavixRtcSpl_DownBy2ShortToInt(const int16_t* in, int32_t len, int32_t* out,
                                   int32_t* state);
/* len int16 -> 2 len int32 at unit scale; state 8 words. */
void TavixRtcSpl_UpBy2ShortToInt(const int16_t* in, int32_t len, int32_t* out, int32_t* state);
/* len int32 (scaled by 2^15) -> 2 len int32 scaled by 2^15; state 8 words. */
void TavixRtcSpl_UpBy2IntToInt(const int32_t* in, int32_t len, int32_t* out, int32_t* state);
/* len int32 (scaled by 2^15) -> 2 len int16; state 8 words. */
void TavixRtcSpl_UpBy2IntToShort(const int32_t* in, int32_t len, int16_t* out, int32_t* state);
/* len int16 -> len int32 at unit scale, low-passed at a quarter of the rate;
 * state 16 words. */
void TavixRtcSpl_LPBy2ShortToInt(const int16_t* in, int32_t len, int32_t* out, int32_t* state);
/* As above for int32 input scaled by 2^15. */
void TavixRtcSpl_LPBy2IntToInt(const int32_t* in, int32_t len, int32_t* out, int32_t* state);

#ifdef __cplusplus
}
#endif

#endif /* COMMON_AUDIO_SIGNAL_PROCESSING_INCLUDE_RESAMPLE_BY_2_INTERNAL_H_ */
