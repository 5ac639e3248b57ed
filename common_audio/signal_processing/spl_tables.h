/* Constant tables of the signal processing library (generated, see tools/). */
#ifndef COMMON_AUDIO_SIGNAL_PROCESSING_SPL_TABLES_H_
#define COMMON_AUDIO_SIGNAL_PROCESSING_SPL_TABLES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Rising half of a Hanning window in Q14, 256 entries. */
extern const int16_t TavixRtcSpl_kHanningTable[256];
/* trunc(32767 sin(2 pi i / 1024)); entry i + 256 is the cosine. */
extern const int16_t TavixRtcSpl_kSinTable1024[1024];
/* Bit-reversal swap pairs for 128 (56 pairs) and 256 points (120 pairs). */
extern const int16_t TavixRtcSpl_kIndex7[112];
extern const int16_t TavixRtcSpl_kIndex8[240];
/* Standard normal samples in Q13; TavixRtcSpl_RandN draws entries 0..255. */
extern const int16_t TavixRtcSpl_kRandNTable[512];

#ifdef __cplusplus
}
#endif

#endif /* COMMON_AUDIO_SIGNAL_PROCESSING_SPL_TABLES_H_ */
