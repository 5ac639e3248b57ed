/* The iLBC frame decoder: unpacking and checks, LSF decoding and
 * interpolation, the residual, concealment, the optional enhancer with its
 * delayed synthesis or the plain synthesis with a pitch-lag search, and the
 * output high-pass. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_DECODER_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_DECODER_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/ilbc/defines.h"

#ifdef __cplusplus
extern "C" {
#endif

/* blockLength samples from one frame (mode 1; its bytes are the stream's,
 * big-endian words) or from the fact that one was lost (mode 0). */
void TavixRtcIlbcfix_DecodeImpl(int16_t* out, const uint16_t* words, IlbcDecoderState* state,
                                int16_t mode);
/* The frame's residual from its record and synthesis filters. */
void TavixRtcIlbcfix_DecodeResidual(IlbcDecoderState* state, const IlbcFrameParams* params,
                                    int16_t* residual, const int16_t* synthFilters);
/* The lag (offset + k) whose window best matches the target by
 * corr^2/energy; the window moves by step from the regressor. */
int16_t TavixRtcIlbcfix_XcorrCoef(const int16_t* target, const int16_t* regressor, int16_t subl,
                                  int16_t searchLen, int16_t offset, int16_t step);
/* 1 when a record carries an index its codebooks do not hold (the first
 * segment of a 20 ms frame has 126 entries): such a frame is concealed. */
int TavixRtcIlbcfix_FrameIndicesInvalid(const IlbcDecoderState* state,
                                        const IlbcFrameParams* params);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_DECODER_H_ */
