/* The ZUBE core encoder's start state and its packet assembly: the frame
 * termination, the copy out with a redundant (LBRR) copy of an earlier
 * frame, the two LBRR buffers, and the discontinuous-transmission count. */
#include <string.h>

#include "speech_codecs/zube/core/zube_encoder.h"
#include "speech_codecs/zube/core/zube_fixed.h"

/* Speech activity (Q8) from which a frame's copy is worth sending. */
#define ZUBE_LBRR_SPEECH_ACTIVITY_THRES_Q8 129
/* Start of both smoothers of the high-pass cut-off (log2 of about 70 Hz, Q15). */
#define ZUBE_HP_SMTH_START_Q15 200844

int ZUBE_init_encoder_FIX(ZUBE_encoder_state *psEnc) {
  memset(psEnc, 0, sizeof(*psEnc));
  psEnc->sHP.variable_HP_smth1_Q15 = ZUBE_HP_SMTH_START_Q15;
  psEnc->sHP.variable_HP_smth2_Q15 = ZUBE_HP_SMTH_START_Q15;
  psEnc->first_frame_after_reset = 1;
  int ret = ZUBE_VAD_Init(&psEnc->sVAD);
  psEnc->sNSQ.prev_inv_gain_Q16 = 65536;
  psEnc->sNSQ_LBRR.prev_inv_gain_Q16 = 65536;
  return ret;
}

void ZUBE_LBRR_reset(ZUBE_encoder_state *psEnc) {
  for (int i = 0; i < 2; i++) psEnc->LBRR_buffer[i].usage = ZUBE_NO_LBRR;
}

void ZUBE_LBRR_ctrl_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl) {
  psEncCtrl->LBRR_usage = ZUBE_NO_LBRR;
  if (psEnc->LBRR_enabled && psEnc->speech_activity_Q8 >= ZUBE_LBRR_SPEECH_ACTIVITY_THRES_Q8 &&
      psEnc->PacketLoss_perc > ZUBE_LBRR_LOSS_THRES) {
    psEncCtrl->LBRR_usage = ZUBE_ADD_LBRR_TO_PLUS1;
  }
}

void ZUBE_DTX_update(ZUBE_encoder_state *psEnc, int *refresh) {
  if (psEnc->speech_activity_Q8 > ZUBE_SPEECH_ACTIVITY_DTX_THRES_Q8) {
    psEnc->vadFlag = 1;
    psEnc->noSpeechCounter = 0;
    psEnc->inDTX = 0;
    return;
  }
  psEnc->vadFlag = 0;
  psEnc->noSpeechCounter++;
  if (psEnc->noSpeechCounter > ZUBE_NO_SPEECH_FRAMES_BEFORE_DTX) psEnc->inDTX = 1;
  if (psEnc->noSpeechCounter > ZUBE_MAX_CONSECUTIVE_DTX + ZUBE_NO_SPEECH_FRAMES_BEFORE_DTX) {
    /* One frame in every long silent run is sent, so the far end's comfort
     * noise follows the background. */
    psEnc->noSpeechCounter = ZUBE_NO_SPEECH_FRAMES_BEFORE_DTX;
    psEnc->inDTX = 0;
    *refresh = 1;
  }
}

int ZUBE_finish_packet(ZUBE_encoder_state *psEnc, uint8_t *pCode, int16_t *pnBytesOut, const uint8_t *LBRRpayload,
                       int16_t nBytesLBRR, int LBRR_usage) {
  int ret = 0;
  int32_t nBytes = 0;
  if (psEnc->sRC.error) {
    psEnc->nFramesInPayloadBuf = 0; /* the frames coded so far are lost */
  } else {
    psEnc->nFramesInPayloadBuf++;
  }

  if (psEnc->nFramesInPayloadBuf * ZUBE_FRAME_LENGTH_MS >= psEnc->PacketSize_ms) {
    int LBRR_idx = (psEnc->oldest_LBRR_idx + 1) & 1;
    int terminator = ZUBE_LAST_FRAME;
    if (psEnc->LBRR_buffer[LBRR_idx].usage == ZUBE_ADD_LBRR_TO_PLUS1) terminator = ZUBE_LBRR_VER1;
    if (psEnc->LBRR_buffer[psEnc->oldest_LBRR_idx].usage == ZUBE_ADD_LBRR_TO_PLUS2) {
      terminator = ZUBE_LBRR_VER2;
      LBRR_idx = psEnc->oldest_LBRR_idx;
    }

    /* A termination announcing a copy is only written when the copy fits
     * whole behind the packet; otherwise the packet ends plainly, so a
     * receiver never takes a cut copy for a frame. */
    ZUBE_range_coder_state before;
    if (terminator != ZUBE_LAST_FRAME) memcpy(&before, &psEnc->sRC, sizeof(before));
    ZUBE_range_encoder(&psEnc->sRC, terminator, ZUBE_FrameTermination_CDF);
    ZUBE_range_coder_get_length(&psEnc->sRC, &nBytes);
    if (terminator != ZUBE_LAST_FRAME && nBytes + psEnc->LBRR_buffer[LBRR_idx].nBytes > *pnBytesOut) {
      memcpy(&psEnc->sRC, &before, sizeof(before));
      terminator = ZUBE_LAST_FRAME;
      ZUBE_range_encoder(&psEnc->sRC, terminator, ZUBE_FrameTermination_CDF);
      ZUBE_range_coder_get_length(&psEnc->sRC, &nBytes);
    }

    if (!psEnc->sRC.error && *pnBytesOut >= nBytes) {
      ZUBE_range_enc_wrap_up(&psEnc->sRC);
      memcpy(pCode, psEnc->sRC.buffer, (size_t)nBytes);
      psEnc->primary_nBytes = (int)nBytes;
      if (terminator != ZUBE_LAST_FRAME) {
        memcpy(&pCode[nBytes], psEnc->LBRR_buffer[LBRR_idx].payload, (size_t)psEnc->LBRR_buffer[LBRR_idx].nBytes);
        nBytes += psEnc->LBRR_buffer[LBRR_idx].nBytes;
      }
      *pnBytesOut = (int16_t)nBytes;

      /* This frame's copy goes into the older buffer, which becomes the
       * newer one. */
      ZUBE_LBRR_buffer *buf = &psEnc->LBRR_buffer[psEnc->oldest_LBRR_idx];
      const int16_t n = nBytesLBRR < 0 ? 0 : nBytesLBRR > ZUBE_MAX_PAYLOAD_BYTES ? ZUBE_MAX_PAYLOAD_BYTES : nBytesLBRR;
      if (n > 0) memcpy(buf->payload, LBRRpayload, (size_t)n);
      buf->nBytes = n;
      buf->usage = n > 0 ? LBRR_usage : ZUBE_NO_LBRR;
      psEnc->oldest_LBRR_idx = (psEnc->oldest_LBRR_idx + 1) & 1;
    } else {
      *pnBytesOut = 0;
      nBytes = 0;
      psEnc->primary_nBytes = 0;
      ret = ZUBE_ENC_PAYLOAD_BUF_TOO_SHORT;
    }
    psEnc->nFramesInPayloadBuf = 0;
  } else {
    *pnBytesOut = 0;
    psEnc->primary_nBytes = 0;
    ZUBE_range_encoder(&psEnc->sRC, ZUBE_MORE_FRAMES, ZUBE_FrameTermination_CDF);
    ZUBE_range_coder_get_length(&psEnc->sRC, &nBytes);
  }

  if (psEnc->sRC.error) ret = ZUBE_ENC_INTERNAL_ERROR;

  /* The bytes sent beyond the target rate, as milliseconds of channel
   * backlog; the shaping eases off while it is high. */
  if (psEnc->TargetRate_bps > 0) {
    psEnc->BufferedInChannel_ms += 8000 * (nBytes - psEnc->nBytesInPayloadBuf) / psEnc->TargetRate_bps;
  }
  psEnc->BufferedInChannel_ms -= ZUBE_FRAME_LENGTH_MS;
  psEnc->BufferedInChannel_ms = ZUBE_LIMIT32(psEnc->BufferedInChannel_ms, 0, 100);
  psEnc->nBytesInPayloadBuf = nBytes;
  return ret;
}
