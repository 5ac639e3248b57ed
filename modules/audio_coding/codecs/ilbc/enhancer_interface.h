/* The iLBC enhancer's driver: appends each decoded frame's residual to the
 * enhancer history, estimates a pitch period per new 80-sample block,
 * smooths the seam after a loss (blending the concealment into a backward
 * prediction from the new frame, or rebuilding what a caller concealed and
 * priming the filter histories) and enhances the new blocks. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_ENHANCER_INTERFACE_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_ENHANCER_INTERFACE_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/ilbc/defines.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const int16_t TavixRtcIlbcfix_kLpFiltCoefs[7];

/* blockLength enhanced samples, 40 (20 ms) or 80 (30 ms) samples behind
 * the residual; returns the pitch lag for concealment. */
int16_t TavixRtcIlbcfix_EnhancerInterface(int16_t* out, const int16_t* residual,
                                          IlbcDecoderState* state);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_ENHANCER_INTERFACE_H_ */
