/* The detector instance, for the detector's own code, tools and tests. */
#ifndef MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_MD_STATE_H_
#define MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_MD_STATE_H_

#include <stdint.h>

#include "modules/audio_processing/music_detection/md_analysis.h"
#include "modules/audio_processing/music_detection/md_fft.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32_t sample_rate;
  int32_t initialised;
  MdInfo info;
  MdAnalysis* analysis;
  float* pcm; /* MD_MAX_FRAME floats */
  MdFftState* fft;
} MdState;

#ifdef __cplusplus
}
#endif

#endif
