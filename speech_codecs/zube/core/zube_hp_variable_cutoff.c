/* High-pass of the encoder input whose cut-off follows the speaker's pitch:
 * low voices keep their fundamental, high voices lose more rumble. */
#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_encoder_analysis.h"

void ZUBE_HP_variable_cutoff_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, int16_t *out,
                                 const int16_t *in) {
  ZUBE_HP_state *hp = &psEnc->sHP;
  if (psEnc->prev_sigtype == ZUBE_SIG_TYPE_VOICED && psEnc->prevLag > 0) {
    /* log2 of the last pitch frequency in Hz (Q7), pulled toward the
     * lowest cut-off for clean input. */
    const int32_t pitch_freq_Hz_Q16 = ZUBE_LSHIFT32(psEnc->fs_kHz * 1000, 16) / psEnc->prevLag;
    const int32_t L_Q7 = ZUBE_lin2log(pitch_freq_Hz_Q16);
    const int32_t q_Q15 = psEncCtrl->input_quality_bands_Q15[0];
    int32_t P_Q7 = L_Q7 - 2048;
    P_Q7 -= ZUBE_SMULWB(ZUBE_SMULWB(ZUBE_LSHIFT32(q_Q15, 2), q_Q15), L_Q7 - 2857);
    P_Q7 += (19661 - q_Q15) >> 9;

    /* Falling pitch moves the smoother three times faster than rising. */
    int32_t delta_Q7 = P_Q7 - (hp->variable_HP_smth1_Q15 >> 8);
    if (delta_Q7 < 0) delta_Q7 *= 3;
    delta_Q7 = ZUBE_LIMIT32(delta_Q7, -51, 51);
    hp->variable_HP_smth1_Q15 = ZUBE_SMLAWB(
        hp->variable_HP_smth1_Q15, ZUBE_LSHIFT32(ZUBE_SMULBB(psEnc->speech_activity_Q8, delta_Q7), 1), 6554);
  }
  hp->variable_HP_smth2_Q15 =
      ZUBE_SMLAWB(hp->variable_HP_smth2_Q15, hp->variable_HP_smth1_Q15 - hp->variable_HP_smth2_Q15, 983);

  const int32_t cutoff_Hz = ZUBE_LIMIT32(ZUBE_log2lin(hp->variable_HP_smth2_Q15 >> 8), ZUBE_VARIABLE_HP_MIN_FREQ,
                                         ZUBE_VARIABLE_HP_MAX_FREQ);
  psEncCtrl->HP_cutoff_Hz = (int)cutoff_Hz;

  /* Second-order section with both poles at radius r on the cut-off. */
  const int32_t Fc_Q19 = (1482 * cutoff_Hz) / psEnc->fs_kHz;
  const int32_t r_Q28 = (1 << 28) - 471 * Fc_Q19;
  const int32_t B_Q28[3] = {r_Q28, ZUBE_NEG32(ZUBE_LSHIFT32(r_Q28, 1)), r_Q28};
  const int32_t r_Q22 = r_Q28 >> 6;
  const int32_t A_Q28[2] = {ZUBE_SMULWW(r_Q22, ZUBE_SMULWW(Fc_Q19, Fc_Q19) - (1 << 23)),
                            ZUBE_SMULWW(r_Q22, r_Q22)};
  ZUBE_biquad_alt(in, B_Q28, A_Q28, hp->In_HP_State, out, psEnc->frame_length);
}
