/* Settings of the ZUBE core encoder: the control step that
 * runs before each payload, the resampler setup with the signal buffer's
 * carry-over to a new rate, and the LBRR buffers. */
#include <string.h>

#include "speech_codecs/zube/core/zube_encoder.h"
#include "speech_codecs/zube/core/zube_encoder_analysis.h"
#include "speech_codecs/zube/core/zube_fixed.h"
#include "speech_codecs/zube/core/zube_trained_tables.h"

/* Rate (bit/s) -> SNR target interpolation, one row per internal rate. */
#define ZUBE_TARGET_RATE_TAB_SZ 8
static const int32_t ZUBE_TargetRate_table_NB[ZUBE_TARGET_RATE_TAB_SZ] = {0,     8000,  9000,  11000,
                                                                          13000, 16000, 22000, 100000};
static const int32_t ZUBE_TargetRate_table_MB[ZUBE_TARGET_RATE_TAB_SZ] = {0,     10000, 12000, 14000,
                                                                          17000, 21000, 28000, 100000};
static const int32_t ZUBE_TargetRate_table_WB[ZUBE_TARGET_RATE_TAB_SZ] = {0,     11000, 14000, 17000,
                                                                          21000, 26000, 36000, 100000};
static const int32_t ZUBE_TargetRate_table_SWB[ZUBE_TARGET_RATE_TAB_SZ] = {0,     13000, 16000, 19000,
                                                                           25000, 32000, 46000, 100000};
static const int32_t ZUBE_SNR_table_Q1[ZUBE_TARGET_RATE_TAB_SZ] = {19, 31, 35, 39, 43, 47, 54, 64};

#define ZUBE_SUB_FRAME_LENGTH_MS 5
#define ZUBE_PITCH_EST_MIN_LAG_MS 3
#define ZUBE_PITCH_EST_MAX_LAG_MS 18
#define ZUBE_FIND_PITCH_LPC_WIN_MS 24
#define ZUBE_SHAPE_LPC_WIN_MS 5

/* The lengths, order and codebooks that follow from a new internal rate;
 * everything learnt at the old rate is dropped. */
static void set_internal_rate(ZUBE_encoder_state *psEnc, int fs_kHz) {
  memset(&psEnc->sShape, 0, sizeof(psEnc->sShape));
  memset(&psEnc->sPrefilt, 0, sizeof(psEnc->sPrefilt));
  memset(&psEnc->sNSQ, 0, sizeof(psEnc->sNSQ));
  memset(&psEnc->sNSQ_LBRR, 0, sizeof(psEnc->sNSQ_LBRR));
  memset(psEnc->LBRR_buffer, 0, sizeof(psEnc->LBRR_buffer));
  memset(psEnc->prev_NLSFq_Q15, 0, sizeof(psEnc->prev_NLSFq_Q15));
  /* The rate-transition low-pass starts over: an upward switch fades the
   * new band in from its first frame, a downward one has already run. */
  memset(psEnc->sLP.In_LP_State, 0, sizeof(psEnc->sLP.In_LP_State));
  psEnc->sLP.transition_frame_no = psEnc->sLP.mode == 1 ? 1 : 0;
  psEnc->inputBufIx = 0;
  psEnc->nFramesInPayloadBuf = 0;
  psEnc->nBytesInPayloadBuf = 0;
  psEnc->oldest_LBRR_idx = 0;
  psEnc->TargetRate_bps = 0; /* so that the SNR target is recomputed for the new rate */
  psEnc->prevLag = 100;
  psEnc->prev_sigtype = ZUBE_SIG_TYPE_UNVOICED;
  psEnc->first_frame_after_reset = 1;
  psEnc->sPrefilt.lagPrev = 100;
  psEnc->sNSQ.lagPrev = 100;
  psEnc->sNSQ_LBRR.lagPrev = 100;
  psEnc->LastGainIndex = 1;
  psEnc->sNSQ.prev_inv_gain_Q16 = 65536;
  psEnc->sNSQ_LBRR.prev_inv_gain_Q16 = 65536;

  psEnc->fs_kHz = fs_kHz;
  if (fs_kHz == 8) {
    psEnc->predictLPCOrder = 10;
    psEnc->psNLSF_CB[0] = &ZUBE_NLSF_CB0_10;
    psEnc->psNLSF_CB[1] = &ZUBE_NLSF_CB1_10;
  } else {
    psEnc->predictLPCOrder = 16;
    psEnc->psNLSF_CB[0] = &ZUBE_NLSF_CB0_16;
    psEnc->psNLSF_CB[1] = &ZUBE_NLSF_CB1_16;
  }
  psEnc->frame_length = ZUBE_FRAME_LENGTH_MS * fs_kHz;
  psEnc->subfr_length = ZUBE_SUB_FRAME_LENGTH_MS * fs_kHz;
  psEnc->la_pitch = ZUBE_LA_PITCH_MS * fs_kHz;
  psEnc->min_pitch_lag = ZUBE_PITCH_EST_MIN_LAG_MS * fs_kHz;
  psEnc->max_pitch_lag = ZUBE_PITCH_EST_MAX_LAG_MS * fs_kHz;
  psEnc->pitch_LPC_win_length = ZUBE_FIND_PITCH_LPC_WIN_MS * fs_kHz;
  switch (fs_kHz) {
    case 8:
      psEnc->mu_LTP_Q8 = 8;
      psEnc->bitrate_threshold_up = 14000;
      psEnc->bitrate_threshold_down = 0;
      break;
    case 12:
      psEnc->mu_LTP_Q8 = 6;
      psEnc->bitrate_threshold_up = 18000;
      psEnc->bitrate_threshold_down = 10000;
      break;
    case 16:
      psEnc->mu_LTP_Q8 = 5;
      psEnc->bitrate_threshold_up = 30000;
      psEnc->bitrate_threshold_down = 14000;
      break;
    default:
      psEnc->mu_LTP_Q8 = 4;
      psEnc->bitrate_threshold_up = INT32_MAX;
      psEnc->bitrate_threshold_down = 25000;
      break;
  }
}

/* The complexity set, by complexity 0, 1, 2. */
typedef struct {
  int nStatesDelayedDecision;
  int useInterpolatedNLSFs;
  int shapingLPCOrder;
  int pitchEstimationComplexity;
  int pitchEstimationLPCOrder;
  int32_t pitchEstimationThreshold_Q16;
  int LTPQuantLowComplexity;
  int NLSF_MSVQ_Survivors;
  int always_warped; /* complexity 0 warps only with the warping switch */
  int la_shape_ms;
} complexity_row;

static const complexity_row kComplexity[3] = {
    {1, 0, 8, 0, 6, 52429, 1, 2, 0, 3},
    {2, 0, 12, 1, 12, 49152, 0, 4, 1, 5},
    {4, 1, 16, 2, 16, 45875, 0, 16, 1, 5},
};

/* 0 when Complexity is one of 0, 1, 2; otherwise the set stays. */
static int set_complexity(ZUBE_encoder_state *psEnc, int Complexity, int warping_switch) {
  if (Complexity < 0 || Complexity > 2) return ZUBE_ENC_INVALID_COMPLEXITY_SETTING;
  const complexity_row *r = &kComplexity[Complexity];
  const int fs_kHz = psEnc->fs_kHz;
  psEnc->nStatesDelayedDecision = r->nStatesDelayedDecision;
  psEnc->useInterpolatedNLSFs = r->useInterpolatedNLSFs;
  psEnc->shapingLPCOrder = r->shapingLPCOrder;
  psEnc->pitchEstimationComplexity = r->pitchEstimationComplexity;
  psEnc->pitchEstimationLPCOrder = r->pitchEstimationLPCOrder;
  psEnc->pitchEstimationThreshold_Q16 = r->pitchEstimationThreshold_Q16;
  psEnc->LTPQuantLowComplexity = r->LTPQuantLowComplexity;
  psEnc->NLSF_MSVQ_Survivors = r->NLSF_MSVQ_Survivors;
  psEnc->warping_Q16 = (r->always_warped || warping_switch) ? 983 * fs_kHz : 0;
  psEnc->la_shape = r->la_shape_ms * fs_kHz;
  psEnc->Complexity = Complexity;
  psEnc->warping_switch = warping_switch;
  return 0;
}

/* The SNR target (Q7) of a rate: linear between the entries of the rate
 * table of the internal rate, the first entry strictly above the rate
 * closing the interval. */
static int32_t snr_target_Q7(int fs_kHz, int32_t TargetRate_bps) {
  const int32_t *rateTable = fs_kHz == 8    ? ZUBE_TargetRate_table_NB
                             : fs_kHz == 12 ? ZUBE_TargetRate_table_MB
                             : fs_kHz == 16 ? ZUBE_TargetRate_table_WB
                                            : ZUBE_TargetRate_table_SWB;
  /* A rate below the table's start (only from a direct call; the core
   * interface keeps 5000..100000) counts as its start. */
  if (TargetRate_bps < 0) TargetRate_bps = 0;
  for (int k = 1; k < ZUBE_TARGET_RATE_TAB_SZ; k++) {
    if (rateTable[k] > TargetRate_bps) {
      const int32_t frac_Q6 = (TargetRate_bps - rateTable[k - 1]) * 64 / (rateTable[k] - rateTable[k - 1]);
      return (ZUBE_SNR_table_Q1[k - 1] << 6) + frac_Q6 * (ZUBE_SNR_table_Q1[k] - ZUBE_SNR_table_Q1[k - 1]);
    }
  }
  /* At or above the table's top the best target holds, rather than a stale
   * one from an earlier rate. */
  return ZUBE_SNR_table_Q1[ZUBE_TARGET_RATE_TAB_SZ - 1] << 6;
}

int ZUBE_setup_resamplers_FIX(ZUBE_encoder_state *psEnc, int fs_kHz) {
  int ret = 0;
  if (psEnc->fs_kHz != fs_kHz || psEnc->prev_API_fs_Hz != psEnc->API_fs_Hz) {
    if (psEnc->fs_kHz == 0) {
      ret += ZUBE_resampler_init(&psEnc->resampler_state, psEnc->API_fs_Hz, fs_kHz * 1000);
    } else {
      /* The history of the old rate stays usable for the analysis at the new
       * one: copied when the rate does not go down, otherwise brought down
       * through the API rate (old -> API -> new), since the resampler
       * works between the API rate and the internal rates. */
      int32_t nSamples = 2 * psEnc->frame_length + ZUBE_LA_SHAPE_MAX_MS * psEnc->fs_kHz;
      if (fs_kHz < psEnc->fs_kHz) {
        int16_t x_buf_API[(2 * ZUBE_MAX_FRAME_LENGTH + ZUBE_LA_SHAPE_MAX_MS * 24) * 2 + 1];
        ZUBE_resampler_state_struct temp;
        ret += ZUBE_resampler_init(&temp, psEnc->fs_kHz * 1000, psEnc->API_fs_Hz);
        ret += ZUBE_resampler(&temp, x_buf_API, psEnc->x_buf, nSamples);
        nSamples = nSamples * psEnc->API_fs_Hz / (psEnc->fs_kHz * 1000);
        ret += ZUBE_resampler_init(&psEnc->resampler_state, psEnc->API_fs_Hz, fs_kHz * 1000);
        ret += ZUBE_resampler(&psEnc->resampler_state, psEnc->x_buf, x_buf_API, nSamples);
      } else {
        ret += ZUBE_resampler_init(&psEnc->resampler_state, psEnc->API_fs_Hz, fs_kHz * 1000);
      }
    }
  }
  psEnc->prev_API_fs_Hz = psEnc->API_fs_Hz;
  return ret;
}

int ZUBE_control_encoder_FIX(ZUBE_encoder_state *psEnc, int PacketSize_ms, int32_t TargetRate_bps, int PacketLoss_perc,
                             int DTX_enabled, int Complexity, int warping_switch) {
  int ret = 0;
  if (psEnc->controlled_since_last_payload != 0) {
    if (psEnc->API_fs_Hz != psEnc->prev_API_fs_Hz && psEnc->fs_kHz > 0) {
      ret += ZUBE_setup_resamplers_FIX(psEnc, psEnc->fs_kHz);
    }
    return ret;
  }

  /* 1: internal rate and resamplers */
  const int fs_kHz = ZUBE_control_audio_bandwidth(psEnc, TargetRate_bps);
  ret += ZUBE_setup_resamplers_FIX(psEnc, fs_kHz);

  /* 2: packet duration */
  if (PacketSize_ms != 20 && PacketSize_ms != 40 && PacketSize_ms != 60 && PacketSize_ms != 80 &&
      PacketSize_ms != 100) {
    ret += ZUBE_ENC_PACKET_SIZE_NOT_SUPPORTED;
  } else if (PacketSize_ms != psEnc->PacketSize_ms) {
    psEnc->PacketSize_ms = PacketSize_ms;
    ZUBE_LBRR_reset(psEnc);
  }

  /* 3: a new internal rate */
  if (psEnc->fs_kHz != fs_kHz) set_internal_rate(psEnc, fs_kHz);

  /* 4, 5: complexity */
  const int complexity_ret = set_complexity(psEnc, Complexity, warping_switch);
  if (psEnc->pitchEstimationLPCOrder > psEnc->predictLPCOrder) {
    psEnc->pitchEstimationLPCOrder = psEnc->predictLPCOrder;
  }
  psEnc->shapeWinLength = ZUBE_SHAPE_LPC_WIN_MS * psEnc->fs_kHz + 2 * psEnc->la_shape;

  /* 6: SNR target */
  if (TargetRate_bps != psEnc->TargetRate_bps) {
    psEnc->TargetRate_bps = TargetRate_bps;
    psEnc->SNR_dB_Q7 = snr_target_Q7(psEnc->fs_kHz, TargetRate_bps);
  }

  /* 7: loss and LBRR */
  psEnc->PacketLoss_perc = PacketLoss_perc;
  psEnc->LBRR_enabled = psEnc->useInBandFEC;
  const int32_t LBRR_rate_thres_bps = psEnc->fs_kHz == 8    ? 9000
                                      : psEnc->fs_kHz == 12 ? 12000
                                      : psEnc->fs_kHz == 16 ? 15000
                                                            : 18000;
  if (psEnc->TargetRate_bps >= LBRR_rate_thres_bps) {
    const int increase = 8 - (psEnc->PacketLoss_perc >> 1);
    psEnc->LBRR_GainIncreases = increase > 0 ? increase : 0;
    if (psEnc->LBRR_enabled && psEnc->PacketLoss_perc > ZUBE_LBRR_LOSS_THRES) {
      psEnc->inBandFEC_SNR_comp_Q8 = (6 << 8) - (psEnc->LBRR_GainIncreases << 7);
    } else {
      psEnc->inBandFEC_SNR_comp_Q8 = 0;
      psEnc->LBRR_enabled = 0;
    }
  } else {
    psEnc->inBandFEC_SNR_comp_Q8 = 0;
    psEnc->LBRR_enabled = 0;
  }

  /* 8, 9 */
  psEnc->useDTX = DTX_enabled;
  if (DTX_enabled < 0 || DTX_enabled > 1) return ZUBE_ENC_INVALID_DTX_SETTING;
  if (PacketLoss_perc < 0 || PacketLoss_perc > 100) ret += ZUBE_ENC_INVALID_LOSS_RATE;
  if (psEnc->useInBandFEC < 0 || psEnc->useInBandFEC > 1) ret += ZUBE_ENC_INVALID_INBAND_FEC_SETTING;
  ret += complexity_ret;
  /* Only settings that were all taken count as done for this payload, so a
   * rejected setting is checked again on the next call instead of letting
   * the frames run with what it failed to set. */
  psEnc->controlled_since_last_payload = ret == 0;
  return ret;
}
