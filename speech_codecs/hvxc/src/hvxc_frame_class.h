/* The pitch estimator's frame classifier: level, spectral balance and evenness of the
 * high-pass filtered window decide silence (0), voiced-like (1) or even noise (2). */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_FRAME_CLASS_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_FRAME_CLASS_H_

#include "speech_codecs/hvxc/src/hvxc_hpf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  HvxcHpFilter hpf; /* the estimator's own high-pass memory */
  int even;         /* consecutive frames of even block level, 0..5 */
} HvxcFrameClassState;

typedef struct {
  int cls;         /* 0, 1 or 2 */
  float balance;   /* low over high band energy (0 without low, 20 without high) */
  float level;     /* sqrt of the spectrum's energy over 128 */
  float variation; /* block-level variation */
  float deviation; /* standard deviation of the filtered samples */
} HvxcFrameClass;

/* The measures of one frame: balance and level from the spectrum of filtered x coef,
 * block evenness (updating *even), deviation and the class from blocks[256]. */
void HvxcMeasureFrame(const float* filtered, const float* blocks, const float* coef, int* even,
                      HvxcFrameClass* out);

/* Classifies window[256] (left unchanged); first != 0 on the first frame. coef is the
 * unit-energy Hamming window. */
void HvxcClassifyFrame(HvxcFrameClassState* st, const float* window, const float* coef,
                       int first, HvxcFrameClass* out);

#ifdef __cplusplus
}
#endif

#endif
