/* The iLBC frame encoder: input high-pass, LPC, residual, start state, and
 * the codebook coding of the rest of the frame forwards and backwards in
 * time from the start state, packed into the frame's 16-bit words. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_ENCODER_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_ENCODER_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/ilbc/defines.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One frame of blockLength samples into frameWords words (big-endian bytes
 * in memory), and the frame's record when params is not null. */
void TavixRtcIlbcfix_EncodeImpl(uint16_t* words, const int16_t* samples, IlbcEncoderState* state,
                                IlbcFrameParams* params);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_ENCODER_H_ */
