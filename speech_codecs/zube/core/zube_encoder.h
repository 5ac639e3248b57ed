/* The ZUBE core encoder: its settings, the 20 ms frame driver, the redundant
 * low-bit-rate copy (LBRR), discontinuous transmission and the packet
 * assembly. The analysis stages it drives have headers of their own. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_ENCODER_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_ENCODER_H_

#include <stdint.h>

#include "speech_codecs/zube/core/zube_structs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the encoder's control step and frame driver. */
#define ZUBE_ENC_INPUT_INVALID_NO_OF_SAMPLES (-1)
#define ZUBE_ENC_FS_NOT_SUPPORTED (-2)
#define ZUBE_ENC_PACKET_SIZE_NOT_SUPPORTED (-3)
#define ZUBE_ENC_PAYLOAD_BUF_TOO_SHORT (-4)
#define ZUBE_ENC_INVALID_LOSS_RATE (-5)
#define ZUBE_ENC_INVALID_COMPLEXITY_SETTING (-6)
#define ZUBE_ENC_INVALID_INBAND_FEC_SETTING (-7)
#define ZUBE_ENC_INVALID_DTX_SETTING (-8)
#define ZUBE_ENC_INTERNAL_ERROR (-9)

/* Frame terminations of the payload. */
#define ZUBE_LAST_FRAME 0
#define ZUBE_MORE_FRAMES 1
#define ZUBE_LBRR_VER1 2 /* the packet carries the previous frame's copy */
#define ZUBE_LBRR_VER2 3 /* ... the copy of the frame before that */

/* LBRR usage of a frame's copy. */
#define ZUBE_NO_LBRR 0
#define ZUBE_ADD_LBRR_TO_PLUS1 1
#define ZUBE_ADD_LBRR_TO_PLUS2 2

#define ZUBE_FRAME_LENGTH_MS 20
/* Loss (%) above which LBRR copies are made. */
#define ZUBE_LBRR_LOSS_THRES 1

/* Speech activity (Q8) at or below which a frame counts as silence. */
#define ZUBE_SPEECH_ACTIVITY_DTX_THRES_Q8 25
#define ZUBE_NO_SPEECH_FRAMES_BEFORE_DTX 5
#define ZUBE_MAX_CONSECUTIVE_DTX 20

int ZUBE_init_encoder_FIX(ZUBE_encoder_state *psEnc);

/* Applies the settings for the next payload; 0 or the sum of the error
 * codes above (-8 alone for a bad DTX switch). The FEC switch is read from
 * psEnc->useInBandFEC, the API rates from the state. */
int ZUBE_control_encoder_FIX(ZUBE_encoder_state *psEnc, int PacketSize_ms, int32_t TargetRate_bps, int PacketLoss_perc,
                             int DTX_enabled, int Complexity, int warping_switch);

/* Resamplers for a new internal rate or API rate; the signal buffer is
 * carried over to the new rate. 0, or the resampler's errors. */
int ZUBE_setup_resamplers_FIX(ZUBE_encoder_state *psEnc, int fs_kHz);

/* Encodes one frame of psEnc->frame_length samples at the internal rate.
 * *pnBytesOut is the byte limit in and the payload length out (0 while a
 * packet is incomplete or when it does not fit, -4 then). *refresh is set
 * on the frame that ends a long run of silence. */
int ZUBE_encode_frame_FIX(ZUBE_encoder_state *psEnc, uint8_t *pCode, int16_t *pnBytesOut, const int16_t *pIn,
                          int *refresh);

/* The frame's LBRR copy from the prefiltered frame xfw; *pnBytesOut is the
 * limit in and the copy's length out (0 unless a packet completes). */
void ZUBE_LBRR_encode_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, uint8_t *pCode,
                          int16_t *pnBytesOut, const int16_t *xfw);
/* Decides whether this frame's copy goes with the next packet. */
void ZUBE_LBRR_ctrl_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl);
void ZUBE_LBRR_reset(ZUBE_encoder_state *psEnc);

/* The RMS (Q15) per sub-frame of the excitation the decoder rebuilds from
 * the frame's pulses q, into psEnc->sHB.exc_rms_Q15. */
void ZUBE_get_exc_rms_FIX(const ZUBE_encoder_control *psEncCtrl, ZUBE_encoder_state *psEnc, const int8_t *q);

/* The discontinuous-transmission count of one frame from its speech
 * activity: sets psEnc->vadFlag and psEnc->inDTX, and *refresh to 1 on the
 * frame sent after a long silent run. */
void ZUBE_DTX_update(ZUBE_encoder_state *psEnc, int *refresh);

/* Ends the packet of psEnc->sRC after a frame: the termination, the copy
 * out with the LBRR copy when it fits whole, and the LBRR buffers. Used by
 * the frame driver after the frame's symbols are coded. */
int ZUBE_finish_packet(ZUBE_encoder_state *psEnc, uint8_t *pCode, int16_t *pnBytesOut, const uint8_t *LBRRpayload,
                       int16_t nBytesLBRR, int LBRR_usage);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_ENCODER_H_ */
