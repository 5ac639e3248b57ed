/* Choice of the internal rate: a first choice by target rate, then steps of
 * one rate at a time behind a transition low-pass, only in speech pauses. */
#include "speech_codecs/zube/core/zube_encoder_analysis.h"
#include "speech_codecs/zube/core/zube_fixed.h"

static int rate_below(int fs_kHz) { return fs_kHz == 24 ? 16 : fs_kHz == 16 ? 12 : 8; }
static int rate_above(int fs_kHz) { return fs_kHz == 8 ? 12 : fs_kHz == 12 ? 16 : 24; }

int ZUBE_control_audio_bandwidth(ZUBE_encoder_state *psEnc, int32_t TargetRate_bps) {
  int fs_kHz = psEnc->fs_kHz;
  const int api_kHz = (int)(psEnc->API_fs_Hz / 1000);
  if (fs_kHz == 0) {
    fs_kHz = TargetRate_bps >= 25000 ? 24 : TargetRate_bps >= 14000 ? 16 : TargetRate_bps >= 10000 ? 12 : 8;
    fs_kHz = ZUBE_MIN32(fs_kHz, api_kHz);
    fs_kHz = ZUBE_MIN32(fs_kHz, psEnc->maxInternal_fs_kHz);
    return fs_kHz;
  }
  if (psEnc->pin_internal_rate) return ZUBE_MIN32(api_kHz, psEnc->maxInternal_fs_kHz);
  if (fs_kHz * 1000 > psEnc->API_fs_Hz || fs_kHz > psEnc->maxInternal_fs_kHz) {
    return ZUBE_MIN32(api_kHz, psEnc->maxInternal_fs_kHz);
  }

  ZUBE_LP_state *lp = &psEnc->sLP;
  if (psEnc->API_fs_Hz > 8000) {
    /* Shortfall below the down threshold, in bit/s x ms; a surplus does
     * not count. */
    const int64_t diff = (int64_t)psEnc->bitrateDiff +
                         (int64_t)(TargetRate_bps - psEnc->bitrate_threshold_down) * psEnc->PacketSize_ms;
    psEnc->bitrateDiff = diff > 0 ? 0 : ZUBE_SAT32_64(diff);

    if (psEnc->vadFlag == 0) {
      const int none_running = lp->transition_frame_no == 0;
      int started = 0;
      if (lp->mode == 0 && lp->transition_frame_no >= ZUBE_TRANSITION_FRAMES_DOWN) {
        /* The low-pass has faded the top band out: step down. */
        lp->transition_frame_no = 0;
        psEnc->bitrateDiff = 0;
        fs_kHz = rate_below(fs_kHz);
      } else if (none_running &&
                 (psEnc->bitrateDiff <= -ZUBE_ACCUM_BITS_DIFF_THRESHOLD ||
                  (psEnc->sSWBdetect.WB_detected && fs_kHz == 24))) {
        lp->transition_frame_no = 1;
        lp->mode = 0;
        started = 1;
      }
      if ((none_running || started) && fs_kHz * 1000 < psEnc->API_fs_Hz &&
          TargetRate_bps >= psEnc->bitrate_threshold_up && !(psEnc->sSWBdetect.WB_detected && fs_kHz >= 16) &&
          fs_kHz < 24 && psEnc->maxInternal_fs_kHz >= rate_above(fs_kHz)) {
        lp->mode = 1;
        psEnc->bitrateDiff = 0;
        fs_kHz = rate_above(fs_kHz);
      }
    }
  }

  if (lp->mode == 1 && lp->transition_frame_no >= ZUBE_TRANSITION_FRAMES_UP && psEnc->vadFlag == 0) {
    /* The new band has faded in: stop low-passing. */
    lp->In_LP_State[0] = 0;
    lp->In_LP_State[1] = 0;
    lp->transition_frame_no = 0;
  }
  return fs_kHz;
}
