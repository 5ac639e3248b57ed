/* The encoder's pitch estimation: frame class and level, the two candidate searches
 * (high-pass and low-pass residual) and the choice between them, the global pitch,
 * and the frame's lag resolved from its neighbours' records and the previous frame's
 * voicing. Delay mode 0 resolves the newest frame; delay mode 1 resolves the frame
 * before it, with the newest as look-ahead. All state lives in the record. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_PITCH_EST_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_PITCH_EST_H_

#include "speech_codecs/hvxc/src/hvxc_frame_class.h"
#include "speech_codecs/hvxc/src/hvxc_global_pitch.h"
#include "speech_codecs/hvxc/src/hvxc_pitch_search.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What one frame's analysis keeps for its neighbours to scan. */
typedef struct {
  int npeaks;
  float lags[kHvxcMaxPeaks];
  float r[512];
} HvxcPitchPeaksKept;

typedef struct {
  int delay;   /* 0 or 1 */
  int started; /* a frame has been estimated (first-frame flag of the filter) */
  float coef[256];
  HvxcFrameClassState cls;
  HvxcGlobalPitch gp;
  float h; /* delay mode 1: the global pitch at the end of the previous frame */
  /* Mode 0: [0] previous, [1] current. Mode 1: [0] older, [1] middle, [2] newest. */
  float rec[3][kHvxcNgbFields];
  /* Mode 1: [0] middle, [1] newest frame's peaks; mode 0: [1] the current frame's. */
  HvxcPitchPeaksKept kept[2];
  HvxcPitchResult a, b; /* the two searches' work areas */
  HvxcFrameClass last;  /* the last frame's class and level */
  unsigned stops;       /* residual analyses that stopped before order 10 */
} HvxcPitchEstimator;

void HvxcPitchEstimatorInit(HvxcPitchEstimator* e, int delay_mode);

/* One frame. window[256] is left unchanged; norms gets field 2 of each neighbour
 * record (2 values in delay mode 0, 3 in mode 1); prev_vuv is the previous frame's
 * voicing class (not 0: voiced); *lag is the resolved lag, 148.0 when there is none;
 * *hi_peak the high-pass search's best normalised peak. */
void pitch_estimation(HvxcPitchEstimator* e, const float* window, float* norms, int prev_vuv,
                      float* lag, float* hi_peak);

/* The choice between the high-pass (a) and low-pass (b) search: 0 for a, 1 for b, -1
 * for neither. g is the global pitch. */
int DecidePitchPrm(const HvxcPitchResult* a, const HvxcPitchResult* b, float g);

#ifdef __cplusplus
}
#endif

#endif
