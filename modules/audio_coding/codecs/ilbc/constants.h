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

/* LPC analysis windows (Q15), the lag window (Q31) and the bandwidth
 * expansions of the synthesis (0.9025^k) and weighting (0.4222^k) filters. */
extern const int16_t TavixRtcIlbcfix_kLpcWin[240];
extern const int16_t TavixRtcIlbcfix_kLpcAsymWin[240];
extern const int32_t TavixRtcIlbcfix_kLpcLagWin[11];
extern const int16_t TavixRtcIlbcfix_kLpcChirpSyntDenum[11];
extern const int16_t TavixRtcIlbcfix_kLpcChirpWeightDenum[11];
/* The LSF split quantiser's codebook (Q13): 64 x 3, 128 x 3, 128 x 4 in
 * turn, trained by tools/train_lsf_codebook.py; its dimensions and sizes. */
extern const int16_t TavixRtcIlbcfix_kLsfCb[1088];
extern const int16_t TavixRtcIlbcfix_kLsfDimCb[3];
extern const int16_t TavixRtcIlbcfix_kLsfSizeCb[3];
/* Q14 weight of the earlier LSF vector per sub-block. */
extern const int16_t TavixRtcIlbcfix_kLsfWeight20ms[4];
extern const int16_t TavixRtcIlbcfix_kLsfWeight30ms[6];

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_CONSTANTS_H_ */
