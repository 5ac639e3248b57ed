/* The ZUBE encoder's front end: voice-activity detection, the biquads, the
 * rate-transition low-pass and the super-wideband input detector. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_INPUT_ANALYSIS_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_INPUT_ANALYSIS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZUBE_VAD_N_BANDS 4
#define ZUBE_MAX_FRAME_LENGTH 480 /* 20 ms at 24 kHz */

typedef struct {
  int32_t AnaState[2];
  int32_t AnaState1[2];
  int32_t AnaState2[2];
  int32_t XnrgSubfr[ZUBE_VAD_N_BANDS];
  int32_t NrgRatioSmth_Q8[ZUBE_VAD_N_BANDS];
  int16_t HPstate;
  int32_t NL[ZUBE_VAD_N_BANDS];
  int32_t inv_NL[ZUBE_VAD_N_BANDS];
  int32_t NoiseLevelBias[ZUBE_VAD_N_BANDS];
  int32_t counter;
} ZUBE_VAD_state;

typedef struct {
  int32_t In_LP_State[2];
  int32_t transition_frame_no;
  int mode; /* 0 switching down, 1 up */
} ZUBE_LP_state;

typedef struct {
  int32_t S_HP_8_kHz[3][2];
  int32_t ConsecSmplsAboveThres;
  int32_t ActiveSpeech_ms; /* kept up to date by the frame encoder */
  int SWB_detected;
  int WB_detected;
} ZUBE_detect_SWB_state;

int ZUBE_VAD_Init(ZUBE_VAD_state *s);
/* One frame of len samples (a multiple of 32, at most 480). */
int ZUBE_VAD_GetSA_Q8(ZUBE_VAD_state *s, int *sa_Q8, int *snr_dB_Q7, int quality_Q15[ZUBE_VAD_N_BANDS],
                      int *tilt_Q15, const int16_t *in, int len);
void ZUBE_VAD_GetNoiseLevels(const int32_t pX[ZUBE_VAD_N_BANDS], ZUBE_VAD_state *s);
/* Splits len (even) samples into len / 2 low and len / 2 high band ones. */
void ZUBE_ana_filt_bank_1(const int16_t *in, int32_t *S, int16_t *outL, int16_t *outH, int len);

/* Q13 numerator and denominator (1 + a0 z^-1 + a1 z^-2). */
void ZUBE_biquad(const int16_t *in, const int16_t *B, const int16_t *A, int32_t *S, int16_t *out, int len);
/* Q28 numerator and denominator. */
void ZUBE_biquad_alt(const int16_t *in, const int32_t *B_Q28, const int32_t *A_Q28, int32_t *S, int16_t *out,
                     int len);

void ZUBE_LP_interpolate_filter_taps(int32_t B_Q28[3], int32_t A_Q28[2], int ind, int32_t fac_Q16);
/* Filters a frame during a rate transition; copies it otherwise. */
void ZUBE_LP_variable_cutoff(ZUBE_LP_state *s, int16_t *out, const int16_t *in, int len);

void ZUBE_detect_SWB_input(ZUBE_detect_SWB_state *s, const int16_t *in, int len);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_INPUT_ANALYSIS_H_ */
