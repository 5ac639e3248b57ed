/* For tests only: the frame encoder with what it decoded itself, the
 * residual (blockLength samples) and the quantised LSF (10 per set), which
 * a decoder of its frames must rebuild exactly. Either pointer may be null. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_ENCODER_TESTING_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_ENCODER_TESTING_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/ilbc/defines.h"

#ifdef __cplusplus
extern "C" {
#endif

void TavixRtcIlbcfix_EncodeImplTraced(uint16_t* words, const int16_t* samples,
                                      IlbcEncoderState* state, IlbcFrameParams* params,
                                      int16_t* decodedResidual, int16_t* quantisedLsf);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_ENCODER_TESTING_H_ */
