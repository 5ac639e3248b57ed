/* Fixed tables of the iLBC LPC path. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_CONSTANTS_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_CONSTANTS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* round(32768 cos(pi k / 64)), entry 0 held at 32767. */
extern const int16_t TavixRtcIlbcfix_kCos[64];
/* Slope of kCos per 256-step fraction, Q12. */
extern const int16_t TavixRtcIlbcfix_kCosDerivative[64];
/* The root search grid, near 32768 cos(pi j / 60). */
extern const int16_t TavixRtcIlbcfix_kCosGrid[61];
/* Slope of the arccos per kCos interval, Q11. */
extern const int16_t TavixRtcIlbcfix_kAcosDerivative[64];
/* The LSP vector used when the root search finds fewer than ten roots. */
extern const int16_t TavixRtcIlbcfix_kLspMean[10];
/* Mean LSF vector, Q13: the state of a fresh encoder and decoder. */
extern const int16_t TavixRtcIlbcfix_kLsfMean[10];

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_CONSTANTS_H_ */
