/* The ZUBE encoder's noise-shaping quantisers. Each turns one frame into one
 * pulse per sample while running the decoder's synthesis alongside, so that
 * the coding noise takes the shape the shaping analysis chose:
 *
 * - ZUBE_NSQ: one decision per sample, on the prefiltered (weighted) frame;
 * - ZUBE_NSQ_del_dec: 1, 2 or 4 candidate encodings decided with a delay, on the
 *   weighted frame; it writes the winning candidate's seed to the control;
 * - ZUBE_NSQ_Mode0: one decision per sample on the unfiltered frame, shaping
 *   the error itself through the warped filter.
 *
 * All three share the state record, the quantisation rule of zube_nsq_rule.h
 * and the handling of gain changes. q receives frame-length pulses; the
 * quantised frame is written to NSQ->xq[frame length ..] and, at the end of
 * the call, copied down to NSQ->xq[0 ..] as the next frame's history (so
 * after the call both halves hold it).
 *
 * Settings read from psEnc: frame_length, subfr_length, predictLPCOrder,
 * shapingLPCOrder, nStatesDelayedDecision (del_dec only), warping_Q16.
 * From psEncCtrl: ind.sigtype, ind.QuantOffsetType, ind.Seed, pitchL.
 * The result is 0, or -1 when the settings or lags do not fit the buffers
 * (then nothing is written). */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_NSQ_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_NSQ_H_

#include <stdint.h>

#include "speech_codecs/zube/core/zube_nsq_rule.h"
#include "speech_codecs/zube/core/zube_structs.h"

#ifdef __cplusplus
extern "C" {
#endif

int ZUBE_NSQ(const ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, ZUBE_nsq_state *NSQ, const int16_t *x,
             int8_t *q, int LSFInterpFactor_Q2, const int16_t PredCoef_Q12[2][ZUBE_MAX_ORDER],
             const int16_t *LTPCoef_Q14, const int16_t *AR2_Q13, const int32_t *HarmShapeGain_Q14,
             const int32_t *Tilt_Q14, const int32_t *LF_shp_Q14, const int32_t *Gains_Q16, int32_t Lambda_Q10,
             int32_t LTP_scale_Q14);

int ZUBE_NSQ_del_dec(const ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, ZUBE_nsq_state *NSQ,
                     const int16_t *x, int8_t *q, int LSFInterpFactor_Q2, const int16_t PredCoef_Q12[2][ZUBE_MAX_ORDER],
                     const int16_t *LTPCoef_Q14, const int16_t *AR2_Q13, const int32_t *HarmShapeGain_Q14,
                     const int32_t *Tilt_Q14, const int32_t *LF_shp_Q14, const int32_t *Gains_Q16, int32_t Lambda_Q10,
                     int32_t LTP_scale_Q14);

int ZUBE_NSQ_Mode0(const ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, ZUBE_nsq_state *NSQ,
                   const int16_t *x, int8_t *q, int LSFInterpFactor_Q2, const int16_t PredCoef_Q12[2][ZUBE_MAX_ORDER],
                   const int16_t *LTPCoef_Q14, const int16_t *AR2_Q13, const int32_t *HarmShapeGain_Q14,
                   const int32_t *Tilt_Q14, const int32_t *LF_shp_Q14, const int32_t *Gains_Q16, int32_t Lambda_Q10,
                   int32_t LTP_scale_Q14, const int32_t *HarmBoost_Q14);

/* What the three quantisers share. */

/* The short-term state keeps this many values across sub-frames: enough for
 * the prediction and for the delayed decision's window. */
#define ZUBE_NSQ_LPC_BUF 32
#define ZUBE_NSQ_DECISION_DELAY 32

/* Per-frame buffers of the long-term prediction: the re-whitened history
 * and its gain-normalised form (Q16). */
typedef struct {
  int16_t sLTP[2 * ZUBE_FRAME_BUF_LENGTH];
  int32_t sLTP_Q16[2 * ZUBE_FRAME_BUF_LENGTH];
} ZUBE_nsq_ltp_buffers;

/* 0 when the settings and the frame's lags fit the buffers, else -1. */
int ZUBE_nsq_check(const ZUBE_encoder_state *psEnc, const ZUBE_encoder_control *psEncCtrl, const ZUBE_nsq_state *NSQ);

/* Frame setup: the rule for the frame's λ and offset, the control's seed,
 * both buffer indices at the frame length, the lag of the previous frame,
 * cleared LTP buffers. Returns the interpolation flag (0 when the index is 4). */
int ZUBE_nsq_frame_setup(const ZUBE_encoder_state *psEnc, const ZUBE_encoder_control *psEncCtrl, ZUBE_nsq_state *NSQ,
                         ZUBE_nsq_ltp_buffers *ltp, ZUBE_NSQ_rule *rule, int32_t Lambda_Q10, int LSFInterpFactor_Q2,
                         int *lag);

/* What sub-frame k works with. */
typedef struct {
  const int16_t *A_Q12;
  const int16_t *B_Q14;
  const int16_t *AR_Q13;
  int32_t inv_gain_Q16;
  int32_t gain_adj_Q16; /* 65536 when the gain did not change */
  int gain_changed;
} ZUBE_nsq_subframe;

/* Sub-frame setup shared by the quantisers: picks the coefficients, takes
 * the sub-frame's lag (voiced frames), re-whitens the output history when a
 * coefficient set starts and normalises it by the inverse gain (with the LTP
 * scale in sub-frame 0). On a gain change it rescales the shaping history
 * given (frame length values below its index), the LTP history (lag + 2
 * values below its index) unless just re-whitened, and the 32 short-term
 * state values, and records the new inverse gain; the caller rescales the
 * states only it keeps. */
void ZUBE_nsq_subframe_setup(const ZUBE_encoder_state *psEnc, const ZUBE_encoder_control *psEncCtrl,
                             ZUBE_nsq_state *NSQ, ZUBE_nsq_ltp_buffers *ltp, int32_t *shaping_history, int k,
                             int interp_flag, int *lag, const int16_t PredCoef_Q12[2][ZUBE_MAX_ORDER],
                             const int16_t *LTPCoef_Q14, const int16_t *AR2_Q13, const int32_t *Gains_Q16,
                             int32_t LTP_scale_Q14, ZUBE_nsq_subframe *sub);

/* Scales n values in place by the gain adjustment. */
void ZUBE_nsq_scale(int32_t *v, int n, int32_t gain_adj_Q16);

/* Prediction from the short-term state: s points at the newest value. */
int32_t ZUBE_nsq_lpc_prediction(const int32_t *s, const int16_t *A_Q12, int order);

/* Five-tap long-term prediction (Q14): p points at the newest tap's value. */
int32_t ZUBE_nsq_ltp_prediction(const int32_t *p, const int16_t *B_Q14);

/* The delayed decision's delay for the frame: 32 samples at most, one
 * sub-frame at most, and 3 samples below the shortest lag in play. */
int ZUBE_nsq_decision_delay(const ZUBE_encoder_state *psEnc, const ZUBE_encoder_control *psEncCtrl,
                            const ZUBE_nsq_state *NSQ);

/* Moves the second frame of the output and of a shaping history down. */
void ZUBE_nsq_end_frame(const ZUBE_encoder_state *psEnc, const ZUBE_encoder_control *psEncCtrl, ZUBE_nsq_state *NSQ,
                        int32_t *shaping_history);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_NSQ_H_ */
