/* The ZUBE core encoder's frame driver: input analysis and filters, pitch,
 * noise shaping, prediction and gains, the LBRR copy, quantisation and the
 * frame's symbols, then the packet. */
#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_encoder.h"
#include "speech_codecs/zube/core/zube_encoder_analysis.h"
#include "speech_codecs/zube/core/zube_fixed.h"
#include "speech_codecs/zube/core/zube_ltp.h"
#include "speech_codecs/zube/core/zube_nsq.h"
#include "speech_codecs/zube/core/zube_payload.h"
#include "speech_codecs/zube/core/zube_trained_tables.h"

/* Speech activity (Q8) from which a frame counts towards the wideband
 * detector's active-speech time. */
#define ZUBE_WB_DETECT_ACTIVE_SPEECH_LEVEL_THRES_Q8 180

/* Target rate above which an LBRR copy carries pulses of its own. */
static int32_t LBRR_pulse_rate_threshold(int fs_kHz) {
  /* The caller compares with a strict greater-than, so a target of exactly 13500 at 8 kHz still
     gives a copy without pulses. */
  return fs_kHz == 8 ? 13500 : fs_kHz == 12 ? 15500 : fs_kHz == 16 ? 17500 : 19500;
}

/* Encodes the current frame a second time into its own range coder, with its own quantiser state
   and gain memory, so that the copy grows frame by frame beside the main packet. On entry
   *pnBytesOut is the room in pCode; on return it is 0 except when this frame completes a copy that
   fits. It borrows psEncCtrl, and must run before the main quantisation and put back what it
   changed. */
void ZUBE_LBRR_encode_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, uint8_t *pCode,
                          int16_t *pnBytesOut, const int16_t *xfw) {
  ZUBE_LBRR_ctrl_FIX(psEnc, psEncCtrl);
  const int16_t limit = *pnBytesOut;
  *pnBytesOut = 0;
  if (!psEnc->LBRR_enabled) return;
  /* First frame of a packet: the copy's coder and frame count restart together with the main
     packet's. */
  if (psEnc->nFramesInPayloadBuf == 0) {
    ZUBE_range_enc_init(&psEnc->sRC_LBRR);
    psEnc->LBRR_nFramesInPacket = 0;
  }
  /* A copy that missed earlier frames of its packet (LBRR switched on in
   * mid-packet) would not be the packet it claims to be: none is made. */
  if (psEnc->LBRR_nFramesInPacket != psEnc->nFramesInPayloadBuf) {
    psEncCtrl->LBRR_usage = ZUBE_NO_LBRR;
    return;
  }

  /* What the copy changes of the frame's parameters, kept for the main
   * encoding. */
  int TempGainsIndices[ZUBE_NB_SUBFR];
  int32_t TempGains_Q16[ZUBE_NB_SUBFR];
  memcpy(TempGainsIndices, psEncCtrl->ind.GainsIndices, sizeof(TempGainsIndices));
  memcpy(TempGains_Q16, psEncCtrl->Gains_Q16, sizeof(TempGains_Q16));
  /* Held in the encoder state rather than the control record, so it needs saving separately. */
  const int typeOffset = psEnc->typeOffsetPrev;
  const int LTP_scaleIndex = psEncCtrl->ind.LTP_scaleIndex;
  const int Seed = psEncCtrl->ind.Seed;

  int8_t q_LBRR[ZUBE_FRAME_BUF_LENGTH];
  memset(q_LBRR, 0, sizeof(q_LBRR));
  /* Otherwise q_LBRR stays all zero and the copy carries the frame's parameters without pulses.
     Complexity 0 always takes that path. */
  if (psEnc->Complexity > 0 && psEnc->TargetRate_bps > LBRR_pulse_rate_threshold(psEnc->fs_kHz)) {
    if (psEnc->nFramesInPayloadBuf == 0) {
      /* Taken at the packet's first frame, before the main quantiser has moved on for this frame.
         Later frames of the packet continue from the copy's own state, which has diverged through
         the changed gains. */
      memcpy(&psEnc->sNSQ_LBRR, &psEnc->sNSQ, sizeof(psEnc->sNSQ_LBRR));
      psEnc->LastGainIndex_LBRR = psEnc->LastGainIndex;
      /* A coarser copy: its first gain index is raised by the increase. */
      psEncCtrl->ind.GainsIndices[0] =
          ZUBE_LIMIT32(psEncCtrl->ind.GainsIndices[0] + psEnc->LBRR_GainIncreases, 0, ZUBE_N_LEVELS_QGAIN - 1);
    }
    /* Recomputes the gains from the indices the copy will send, so that its quantiser works at the
       same gains. The last argument is 0 only for the packet's first frame. */
    ZUBE_gains_dequant(psEncCtrl->Gains_Q16, psEncCtrl->ind.GainsIndices, &psEnc->LastGainIndex_LBRR,
                       psEnc->nFramesInPayloadBuf);
    int r;
    if (psEnc->nStatesDelayedDecision > 1 || psEnc->warping_Q16 >= 1) {
      r = ZUBE_NSQ_del_dec(psEnc, psEncCtrl, &psEnc->sNSQ_LBRR, xfw, q_LBRR, psEncCtrl->ind.NLSFInterpCoef_Q2,
                           (const int16_t(*)[ZUBE_MAX_ORDER])psEncCtrl->PredCoef_Q12, psEncCtrl->LTPCoef_Q14,
                           psEncCtrl->AR2_Q13, psEncCtrl->HarmShapeGain_Q14, psEncCtrl->Tilt_Q14,
                           psEncCtrl->LF_shp_Q14, psEncCtrl->Gains_Q16, psEncCtrl->Lambda_Q10,
                           psEncCtrl->LTP_scale_Q14);
    } else {
      r = ZUBE_NSQ(psEnc, psEncCtrl, &psEnc->sNSQ_LBRR, xfw, q_LBRR, psEncCtrl->ind.NLSFInterpCoef_Q2,
                   (const int16_t(*)[ZUBE_MAX_ORDER])psEncCtrl->PredCoef_Q12, psEncCtrl->LTPCoef_Q14,
                   psEncCtrl->AR2_Q13, psEncCtrl->HarmShapeGain_Q14, psEncCtrl->Tilt_Q14, psEncCtrl->LF_shp_Q14,
                   psEncCtrl->Gains_Q16, psEncCtrl->Lambda_Q10, psEncCtrl->LTP_scale_Q14);
    }
    /* A failed quantisation leaves no usable pulses; the copy is still written, with parameters
       and zero pulses. */
    if (r != 0) memset(q_LBRR, 0, sizeof(q_LBRR));
  } else {
    psEncCtrl->ind.LTP_scaleIndex = 0;
  }

  ZUBE_encode_parameters(psEnc, psEncCtrl, &psEnc->sRC_LBRR, q_LBRR);
  psEnc->LBRR_nFramesInPacket++;

  /* A coder error forces 0, which selects the branch that returns no bytes. Otherwise this counts
     the current frame too: in a 40 ms packet of 20 ms frames, the first gives 20 and continues,
     the second gives 40 and closes the copy. */
  const int nFrames = psEnc->sRC_LBRR.error ? 0 : psEnc->nFramesInPayloadBuf + 1;
  if (nFrames * ZUBE_FRAME_LENGTH_MS >= psEnc->PacketSize_ms) {
    int32_t nBytes;
    ZUBE_range_encoder(&psEnc->sRC_LBRR, ZUBE_LAST_FRAME, ZUBE_FrameTermination_CDF);
    /* Measured after the termination symbol, so that its cost is included in the comparison with
       the room available. */
    ZUBE_range_coder_get_length(&psEnc->sRC_LBRR, &nBytes);
    if (!psEnc->sRC_LBRR.error && limit >= nBytes) {
      ZUBE_range_enc_wrap_up(&psEnc->sRC_LBRR);
      memcpy(pCode, psEnc->sRC_LBRR.buffer, (size_t)nBytes);
      *pnBytesOut = (int16_t)nBytes;
    }
  } else {
    ZUBE_range_encoder(&psEnc->sRC_LBRR, ZUBE_MORE_FRAMES, ZUBE_FrameTermination_CDF);
  }

  /* The main quantisation and symbols use this same record next and need the original gains,
     indices and seed. LBRR_usage is deliberately not among the restored values, since the packet
     step reads it. */
  memcpy(psEncCtrl->ind.GainsIndices, TempGainsIndices, sizeof(TempGainsIndices));
  memcpy(psEncCtrl->Gains_Q16, TempGains_Q16, sizeof(TempGains_Q16));
  psEnc->typeOffsetPrev = typeOffset;
  psEncCtrl->ind.LTP_scaleIndex = LTP_scaleIndex;
  psEncCtrl->ind.Seed = Seed;
}

/* Rebuilds the excitation ZUBE_decode_core forms from the same pulses, offset and seed, and stores
   its root mean square per sub-frame in Q15 in the high-band state. The seed runs on across all
   four sub-frames, as it does in the decoder. */
void ZUBE_get_exc_rms_FIX(const ZUBE_encoder_control *psEncCtrl, ZUBE_encoder_state *psEnc, const int8_t *q) {
  const int st = psEncCtrl->ind.sigtype & 1, ot = psEncCtrl->ind.QuantOffsetType & 1;
  const int32_t offset_Q10 = ZUBE_Quantization_Offsets_Q10[st][ot];
  const int subfr = psEnc->subfr_length;
  /* Reciprocal of the length in Q16, about 819 for 80 samples, so the mean needs no division in
     the loop. */
  const int32_t inv_len_Q16 = SKP_INVERSE32_varQ(subfr, 16);
  uint32_t seed = (uint32_t)psEncCtrl->ind.Seed;
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    /* A 64-bit sum: a sub-frame of loud pulses passes 2^31. */
    int64_t sum = 0;
    for (int i = 0; i < subfr; i++) {
      const int pulse = q[k * subfr + i];
      seed = seed * 196314165u + 907633515u;
      /* The shift is done unsigned because a pulse may be negative. */
      int32_t e = (int32_t)((uint32_t)pulse << 10) + offset_Q10;
      if ((int32_t)seed < 0) e = -e;
      const int16_t v = (int16_t)e;
      sum += (int32_t)v * v;
      seed += (uint32_t)pulse;
    }
    /* Squares of Q10 values are Q20; dropping 6 bits and multiplying by the Q16 reciprocal gives
       Q30, whose root is Q15. With 80 samples of magnitude 1024 and a reciprocal of 819, the
       result is 32927, close to 1.0. The added constant keeps a sub-frame of zeros at 3276 rather
       than 0. */
    int64_t ms = (sum >> 6) * inv_len_Q16 + 10737418;
    /* Clamped before the narrowing cast, which limits the root to 46340. */
    if (ms > INT32_MAX) ms = INT32_MAX;
    psEnc->sHB.exc_rms_Q15[k] = (int32_t)ZUBE_isqrt_u32((uint32_t)ms);
  }
}

/* Encodes one full frame and hands it to the packet step. The control record lives for this call
   only; everything the next frame needs is kept in psEnc. The order matters: each analysis step
   feeds the next, the LBRR copy comes before the main quantisation, and the signal buffer moves
   only once all of them have read it. */
int ZUBE_encode_frame_FIX(ZUBE_encoder_state *psEnc, uint8_t *pCode, int16_t *pnBytesOut, const int16_t *pIn,
                          int *refresh) {
  ZUBE_encoder_control sEncCtrl;
  int16_t HPIn[ZUBE_FRAME_BUF_LENGTH];
  int16_t xfw[ZUBE_FRAME_BUF_LENGTH];
  int8_t q[ZUBE_FRAME_BUF_LENGTH];
  uint8_t LBRRpayload[ZUBE_MAX_PAYLOAD_BYTES];
  const int fs_kHz = psEnc->fs_kHz;
  const int frame_length = psEnc->frame_length;
  /* x_buf holds the previous frame, then the current one, then the look-ahead. */
  int16_t *x_frame = psEnc->x_buf + frame_length;

  /* 1 */
  memset(&sEncCtrl, 0, sizeof(sEncCtrl));
  *refresh = 0;
  /* Cycles through 0 to 3, one step per frame. */
  sEncCtrl.ind.Seed = psEnc->frameCounter & 3;
  psEnc->frameCounter = (psEnc->frameCounter + 1) & 0x3FFFFFFF; /* only its low bits matter; never overflows */

  /* 2: voice activity */
  int snr_dB_Q7;
  ZUBE_VAD_GetSA_Q8(&psEnc->sVAD, &psEnc->speech_activity_Q8, &snr_dB_Q7, sEncCtrl.input_quality_bands_Q15,
                    &sEncCtrl.input_tilt_Q15, pIn, frame_length);

  /* 3: high-pass, then the transition low-pass into the signal buffer,
   * 5 ms into its current frame */
  ZUBE_HP_variable_cutoff_FIX(psEnc, &sEncCtrl, HPIn, pIn);
  /* New samples land 5 ms late in the buffer (80 samples at 16 kHz), so the frame being coded
     trails the input by that much and the analyses can look ahead. */
  ZUBE_LP_variable_cutoff(&psEnc->sLP, x_frame + ZUBE_LA_SHAPE_MAX_MS * fs_kHz, HPIn, frame_length);

  /* 4: analysis */
  ZUBE_find_pitch_lags_FIX(psEnc, &sEncCtrl, psEnc->pitch_res, x_frame);
  /* Reads the pitch residual written by the call above, starting one frame in, in line with
     x_frame's place in x_buf. The gains are processed last, after shaping and prediction have
     filled the record. */
  ZUBE_noise_shape_analysis_FIX(psEnc, &sEncCtrl, psEnc->pitch_res + frame_length, x_frame);
  ZUBE_find_pred_coefs_FIX(psEnc, &sEncCtrl, psEnc->pitch_res);
  ZUBE_process_gains_FIX(psEnc, &sEncCtrl);

  /* 5: the delayed-decision quantiser works on the prefiltered frame; the
   * undelayed one of complexity 0 shapes the plain frame itself */
  const int use_prefilter = psEnc->nStatesDelayedDecision >= 2 && psEnc->warping_Q16 >= 1;
  if (use_prefilter) {
    ZUBE_prefilter_FIX(psEnc, &sEncCtrl, xfw, x_frame);
  } else {
    /* xfw is filled on this path too, because the LBRR encoder quantises from it in either case. */
    memcpy(xfw, x_frame, (size_t)frame_length * sizeof(int16_t));
  }

  /* 6: LBRR copy */
  int16_t nBytesLBRR = ZUBE_MAX_PAYLOAD_BYTES;
  sEncCtrl.ind.vadFlag = psEnc->vadFlag;
  /* Has to come before the main quantiser: at the start of a packet it copies sNSQ, which must
     still be in its state from before this frame. */
  ZUBE_LBRR_encode_FIX(psEnc, &sEncCtrl, LBRRpayload, &nBytesLBRR, xfw);

  /* 7: quantisation */
  int r;
  if (use_prefilter) {
    r = ZUBE_NSQ_del_dec(psEnc, &sEncCtrl, &psEnc->sNSQ, xfw, q, sEncCtrl.ind.NLSFInterpCoef_Q2,
                         (const int16_t(*)[ZUBE_MAX_ORDER])sEncCtrl.PredCoef_Q12, sEncCtrl.LTPCoef_Q14,
                         sEncCtrl.AR2_Q13, sEncCtrl.HarmShapeGain_Q14, sEncCtrl.Tilt_Q14, sEncCtrl.LF_shp_Q14,
                         sEncCtrl.Gains_Q16, sEncCtrl.Lambda_Q10, sEncCtrl.LTP_scale_Q14);
  } else {
    r = ZUBE_NSQ_Mode0(psEnc, &sEncCtrl, &psEnc->sNSQ, x_frame, q, sEncCtrl.ind.NLSFInterpCoef_Q2,
                       (const int16_t(*)[ZUBE_MAX_ORDER])sEncCtrl.PredCoef_Q12, sEncCtrl.LTPCoef_Q14,
                       sEncCtrl.AR2_Q13, sEncCtrl.HarmShapeGain_Q14, sEncCtrl.Tilt_Q14, sEncCtrl.LF_shp_Q14,
                       sEncCtrl.Gains_Q16, sEncCtrl.Lambda_Q10, sEncCtrl.LTP_scale_Q14, sEncCtrl.HarmBoost_Q14);
  }
  /* On failure the frame is sent with zero pulses. Clearing them before the next call makes the
     stored excitation level describe what is actually coded. */
  if (r != 0) memset(q, 0, sizeof(q));
  ZUBE_get_exc_rms_FIX(&sEncCtrl, psEnc, q);

  /* 9: DTX */
  ZUBE_DTX_update(psEnc, refresh);

  /* 10, 11: the frame's symbols */
  if (psEnc->nFramesInPayloadBuf == 0) {
    ZUBE_range_enc_init(&psEnc->sRC);
    psEnc->nBytesInPayloadBuf = 0;
  }
  /* Read again after ZUBE_DTX_update, so that the main symbols carry the flag as it stands now. */
  sEncCtrl.ind.vadFlag = psEnc->vadFlag;
  ZUBE_encode_parameters(psEnc, &sEncCtrl, &psEnc->sRC, q);
  /* Drops the oldest frame: the current frame and its look-ahead move to the front. Source and
     destination overlap, hence memmove. */
  memmove(psEnc->x_buf, psEnc->x_buf + frame_length,
          (size_t)(frame_length + ZUBE_LA_SHAPE_MAX_MS * fs_kHz) * sizeof(int16_t));
  psEnc->prev_sigtype = sEncCtrl.ind.sigtype;
  /* The lag of the last sub-frame is the one nearest to the next frame. */
  psEnc->prevLag = sEncCtrl.pitchL[ZUBE_NB_SUBFR - 1];
  psEnc->first_frame_after_reset = 0;

  /* 12 .. 15: the packet */
  const int ret = ZUBE_finish_packet(psEnc, pCode, pnBytesOut, LBRRpayload, nBytesLBRR, sEncCtrl.LBRR_usage);

  /* 16 */
  if (psEnc->speech_activity_Q8 >= ZUBE_WB_DETECT_ACTIVE_SPEECH_LEVEL_THRES_Q8) {
    /* Saturates, so a long run of active speech cannot wrap the counter to a negative time. */
    psEnc->sSWBdetect.ActiveSpeech_ms = ZUBE_ADD_SAT32(psEnc->sSWBdetect.ActiveSpeech_ms, ZUBE_FRAME_LENGTH_MS);
  }
  return ret;
}
