/* iLBC packet loss concealment: a good frame's residual and filter are kept
 * as history; a lost frame gets a residual mixed from pitch repetition and
 * noise drawn from that history, as periodic as the history was, quieter
 * over consecutive losses, with the last good filter. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_PLC_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_PLC_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/ilbc/defines.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const int16_t TavixRtcIlbcfix_kPlcPerSqr[6];
extern const int16_t TavixRtcIlbcfix_kPlcPitchFact[6];
extern const int16_t TavixRtcIlbcfix_kPlcPfSlope[6];

/* lossFlag 1 conceals; 0 keeps the good frame (residual, filter) as it is.
 * lag is the decoder's last pitch lag, taken inside 20...120. */
void TavixRtcIlbcfix_DoThePlc(int16_t* outResidual, int16_t* outFilter, int16_t lossFlag,
                              const int16_t* residual, const int16_t* filter, int16_t lag,
                              IlbcDecoderState* state);
/* The mix's pitch factor (Q15) for a squared periodicity measure (Q15). */
int16_t TavixRtcIlbcfix_PlcPitchFactor(int16_t periodicitySquare);
/* The gain (Q15) of the first 10 ms of a concealed frame, the lossCount-th
 * in a row: 0.9 once more than 320 samples have been lost, else 1. */
int16_t TavixRtcIlbcfix_PlcGain(int32_t lossCount, int16_t blockLength);
/* How far back the pitch repetition reads: twice a lag below 80. */
int16_t TavixRtcIlbcfix_PlcRepeatLength(int16_t lag);
/* The scaled correlation of the buffer's last `length` samples with those
 * lag earlier, and the energy of the latter (0 energy: 0 and 1). */
void TavixRtcIlbcfix_CompCorr(int32_t* correlation, int32_t* energy, const int16_t* buffer,
                              int16_t lag, int16_t bufferLength, int16_t length, int16_t scale);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_PLC_H_ */
