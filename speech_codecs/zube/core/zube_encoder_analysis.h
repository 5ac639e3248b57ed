/* The ZUBE encoder's analysis stages between the input filters and the
 * prediction analysis: the frame's pitch lags, the noise-shape analysis with
 * its prefilter, the pitch-following high-pass and the choice of the
 * internal rate. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_ENCODER_ANALYSIS_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_ENCODER_ANALYSIS_H_

#include <stdint.h>

#include "speech_codecs/zube/core/zube_structs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Limits of the pitch-following high-pass cut-off, in Hz. */
#define ZUBE_VARIABLE_HP_MIN_FREQ 80
#define ZUBE_VARIABLE_HP_MAX_FREQ 150

/* Frames a bandwidth transition runs before the rate steps down, and
 * before a rate step up stops low-passing. */
#define ZUBE_TRANSITION_FRAMES_DOWN 128
#define ZUBE_TRANSITION_FRAMES_UP 256
/* Accumulated shortfall (bit/s x ms) below the down threshold that starts
 * a step down. */
#define ZUBE_ACCUM_BITS_DIFF_THRESHOLD 30000000

/* Voiced or unvoiced decision and four lags for the frame at x (frame
 * length samples), reading x - frame length .. x + frame length + pitch
 * look-ahead. res receives the whitened analysis buffer (42 ms at the
 * internal rate). Writes the control's signal type, lags, lag and contour
 * index and prediction gain, and the state's pitch correlation. */
void ZUBE_find_pitch_lags_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, int16_t *res,
                              const int16_t *x);

/* Shaping filters, gains and the bit budget of the frame at x; reads
 * x - shaping look-ahead .. x + frame length + shaping look-ahead.
 * pitch_res points at the current frame's part of the pitch residual. */
void ZUBE_noise_shape_analysis_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl,
                                   const int16_t *pitch_res, const int16_t *x);

/* One frame of x weighted by the analysis side of the shaping, into xw. */
void ZUBE_prefilter_FIX(ZUBE_encoder_state *psEnc, const ZUBE_encoder_control *psEncCtrl, int16_t *xw,
                        const int16_t *x);

/* High-pass of one frame whose cut-off follows the previous frame's pitch;
 * the cut-off used is left in the control. out may equal in. */
void ZUBE_HP_variable_cutoff_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, int16_t *out,
                                 const int16_t *in);

/* The internal rate (kHz) for the target rate; moves the transition
 * low-pass and the accumulated rate difference along. */
int ZUBE_control_audio_bandwidth(ZUBE_encoder_state *psEnc, int32_t TargetRate_bps);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_ENCODER_ANALYSIS_H_ */
