/* One frame of the ZUBE core decoder: the frame's symbols dequantised into
 * its control record, reconstruction or concealment, then glueing, comfort
 * noise and the output high-pass. */
#include <string.h>

#include "speech_codecs/zube/core/zube_decoder.h"
#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_fixed.h"
#include "speech_codecs/zube/core/zube_payload.h"
#include "speech_codecs/zube/core/zube_trained_tables.h"

/* Widening of both coefficient sets on the first good frame after a loss. */
#define BWE_AFTER_LOSS_Q16 63570

void ZUBE_decode_parameters(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl,
                            int q[ZUBE_FRAME_BUF_LENGTH], int fullDecoding) {
  ZUBE_range_coder_state *psRC = &psDec->sRC;
  ZUBE_frame_indices ind;
  int fs_kHz = psDec->fs_kHz;
  int typeOffsetPrev = psDec->typeOffsetPrev;
  if (ZUBE_decode_indices(psRC, &ind, q, &fs_kHz, psDec->nFramesDecoded == 0, &typeOffsetPrev) != 0) return;

  /* Lags are checked before anything of the frame is kept: the LTP rebuild
   * must not start before the output history of the frame's rate. Only
   * sub-frames 0 and 2 can start a rebuild; the lags of 1 and 3 only read
   * the LTP state, which holds every lag a frame can code (sub-frame 3 of a
   * 12 kHz frame may pass the rebuild's limit by its contour). */
  int lags[ZUBE_NB_SUBFR] = {0};
  if (ind.sigtype == ZUBE_SIG_TYPE_VOICED) {
    const int order = fs_kHz == 8 ? 10 : ZUBE_MAX_ORDER;
    const int max_lag = ZUBE_MAX_FRAME_MS * fs_kHz - order - ZUBE_LTP_ORDER / 2;
    ZUBE_decode_pitch(ind.lagIndex, ind.contourIndex, lags, fs_kHz);
    for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
      if ((k % 2 == 0 && lags[k] > max_lag) || lags[k] < ZUBE_LTP_ORDER / 2) {
        psRC->error = ZUBE_DEC_LAG_BEYOND_HISTORY;
        return;
      }
    }
  }

  ZUBE_decoder_set_fs(psDec, fs_kHz);
  psDec->typeOffsetPrev = typeOffsetPrev;
  const int order = psDec->LPC_order;

  psDecCtrl->sigtype = ind.sigtype;
  psDecCtrl->QuantOffsetType = ind.QuantOffsetType;
  ZUBE_gains_dequant(psDecCtrl->Gains_Q16, ind.GainsIndices, &psDec->LastGainIndex, psDec->nFramesDecoded);

  int32_t NLSF_Q15[ZUBE_MAX_ORDER], NLSF0_Q15[ZUBE_MAX_ORDER];
  ZUBE_NLSF_MSVQ_decode(NLSF_Q15, psDec->psNLSF_CB[ind.sigtype], ind.NLSFIndices, order);

  /* A reset leaves no previous spectrum to interpolate from. */
  psDecCtrl->NLSFInterpCoef_Q2 = psDec->first_frame_after_reset ? 4 : ind.NLSFInterpCoef_Q2;
  if (fullDecoding) {
    ZUBE_NLSF2A_stable(psDecCtrl->PredCoef_Q12[1], NLSF_Q15, order);
    if (psDecCtrl->NLSFInterpCoef_Q2 < 4) {
      for (int i = 0; i < order; i++)
        NLSF0_Q15[i] = psDec->prevNLSF_Q15[i] +
                       ((psDecCtrl->NLSFInterpCoef_Q2 * (NLSF_Q15[i] - psDec->prevNLSF_Q15[i])) >> 2);
      ZUBE_NLSF2A_stable(psDecCtrl->PredCoef_Q12[0], NLSF0_Q15, order);
    } else {
      memcpy(psDecCtrl->PredCoef_Q12[0], psDecCtrl->PredCoef_Q12[1], sizeof(psDecCtrl->PredCoef_Q12[0]));
    }
  }
  memcpy(psDec->prevNLSF_Q15, NLSF_Q15, (size_t)order * sizeof(NLSF_Q15[0]));
  if (psDec->lossCnt) {
    ZUBE_bwexpander(psDecCtrl->PredCoef_Q12[0], order, BWE_AFTER_LOSS_Q16);
    ZUBE_bwexpander(psDecCtrl->PredCoef_Q12[1], order, BWE_AFTER_LOSS_Q16);
  }

  if (ind.sigtype == ZUBE_SIG_TYPE_VOICED) {
    memcpy(psDecCtrl->pitchL, lags, sizeof(lags));
    psDecCtrl->PERIndex = ind.PERIndex;
    const int16_t *cbk_Q14 = ZUBE_LTP_vq_ptrs_Q14[ind.PERIndex];
    for (int k = 0; k < ZUBE_NB_SUBFR; k++)
      for (int i = 0; i < ZUBE_LTP_ORDER; i++)
        psDecCtrl->LTPCoef_Q14[k * ZUBE_LTP_ORDER + i] = cbk_Q14[ind.LTPIndex[k] * ZUBE_LTP_ORDER + i];
    psDecCtrl->LTP_scale_Q14 = ZUBE_LTPScales_table_Q14[ind.LTP_scaleIndex];
  } else {
    memset(psDecCtrl->pitchL, 0, sizeof(psDecCtrl->pitchL));
    memset(psDecCtrl->LTPCoef_Q14, 0, sizeof(psDecCtrl->LTPCoef_Q14));
    psDecCtrl->PERIndex = 0;
    psDecCtrl->LTP_scale_Q14 = 0;
  }
  psDecCtrl->Seed = ind.Seed;
  psDecCtrl->RateLevelIndex = ind.RateLevelIndex;
  psDec->vadFlag = ind.vadFlag;
  psDec->FrameTermination = ind.FrameTermination;
  psDec->nBytesLeft = ZUBE_decode_bytes_left(psRC);
}

int ZUBE_decode_frame_control(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl,
                              const int q[ZUBE_FRAME_BUF_LENGTH], int16_t pOut[], int lost) {
  const int L = psDec->frame_length;
  if (!lost) {
    ZUBE_decode_core(psDec, psDecCtrl, pOut, q);
    ZUBE_PLC(psDec, psDecCtrl, pOut, L, 0);
    psDec->lossCnt = 0;
    psDec->prev_sigtype = psDecCtrl->sigtype;
    psDec->first_frame_after_reset = 0;
  } else {
    ZUBE_PLC(psDec, psDecCtrl, pOut, L, 1);
  }
  memcpy(psDec->outBuf, pOut, (size_t)L * sizeof(pOut[0]));
  ZUBE_PLC_glue_frames(psDec, psDecCtrl, pOut, L);
  ZUBE_CNG(psDec, psDecCtrl, pOut, L);
  ZUBE_biquad(pOut, psDec->HP_B, psDec->HP_A, psDec->HPState, pOut, L);
  psDec->lagPrev = psDecCtrl->pitchL[ZUBE_NB_SUBFR - 1];
  return L;
}

int ZUBE_decode_frame(ZUBE_decoder_state *psDec, int16_t pOut[], int16_t *pN, const uint8_t pCode[], int nBytes,
                      int lost, int *decBytes) {
  ZUBE_decoder_control sDecCtrl;
  int pulses[ZUBE_FRAME_BUF_LENGTH];
  int ret = 0;
  memset(&sDecCtrl, 0, sizeof(sDecCtrl));
  *decBytes = 0;
  if (!lost) {
    const int fs_kHz_old = psDec->fs_kHz;
    if (psDec->nFramesDecoded == 0) ZUBE_range_dec_init(&psDec->sRC, pCode, nBytes);
    ZUBE_decode_parameters(psDec, &sDecCtrl, pulses, 1);
    if (psDec->sRC.error) {
      /* Nothing more of this payload is decoded; the frame is concealed. */
      psDec->nBytesLeft = 0;
      lost = 1;
      ZUBE_decoder_set_fs(psDec, fs_kHz_old);
      /* The flags of a damaged frame are not known: they must not move the
       * LBRR offset tracking. */
      psDec->vadFlag = 0;
      psDec->FrameTermination = 0;
      /* The whole packet counts as used, also when a later frame of it is
       * fed without its bytes: the packet is over either way. */
      *decBytes = psDec->nFramesDecoded == 0 ? ZUBE_MAX32(nBytes, 0) : psDec->sRC.bufferLength;
      ret = psDec->sRC.error == ZUBE_RANGE_DEC_PAYLOAD_TOO_LONG ? ZUBE_DEC_PAYLOAD_TOO_LARGE : ZUBE_DEC_PAYLOAD_ERROR;
    } else {
      *decBytes = psDec->sRC.bufferLength - psDec->nBytesLeft;
      psDec->nFramesDecoded++;
    }
  }
  *pN = (int16_t)ZUBE_decode_frame_control(psDec, &sDecCtrl, pulses, pOut, lost);
  return ret;
}
