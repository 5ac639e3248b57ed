/* The ZUBE core's resampler between API rates (8000..192000 Hz) and the
 * internal coding rates, and the standalone decimators of pitch analysis. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_RESAMPLER_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_RESAMPLER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZUBE_RESAMPLER_MAX_BATCH 480 /* input samples per core pass */
#define ZUBE_RESAMPLER_DOWN_ORDER_FIR 12
#define ZUBE_RESAMPLER_ORDER_FIR_144 6

extern const int16_t ZUBE_resampler_down2_0, ZUBE_resampler_down2_1;
extern const int16_t ZUBE_resampler_up2_lq_0, ZUBE_resampler_up2_lq_1;
extern const int16_t ZUBE_resampler_up2_hq_0[2], ZUBE_resampler_up2_hq_1[2];
/* Zero (Q15 fraction), pole pair (Q15 fractions) and output scale of the
 * section behind the high-quality up-by-2. */
extern const int16_t ZUBE_resampler_up2_hq_notch[4];
/* Two AR2 coefficients (Q14), then 6 FIR taps per phase (Q14). */
extern const int16_t ZUBE_Resampler_3_4_COEFS[20];
extern const int16_t ZUBE_Resampler_2_3_COEFS[14];
extern const int16_t ZUBE_Resampler_1_2_COEFS[8];
extern const int16_t ZUBE_Resampler_3_8_COEFS[20];
extern const int16_t ZUBE_Resampler_1_3_COEFS[8];
extern const int16_t ZUBE_Resampler_2_3_COEFS_LQ[6];
extern const int16_t ZUBE_Resampler_1_3_COEFS_LQ[5];
/* Anti-alias filters of the 44.1 kHz ratios: two second-order sections
 * (pole coefficients a1, a2 and the zero pair's b, all Q14, for
 * (1 + b z^-1 + z^-2) / (1 - a1 z^-1 - a2 z^-2)), then the input gain (Q16). */
#define ZUBE_RESAMPLER_ARMA4_COEFS 7
extern const int16_t ZUBE_Resampler_80_441_ARMA4_COEFS[ZUBE_RESAMPLER_ARMA4_COEFS];
extern const int16_t ZUBE_Resampler_120_441_ARMA4_COEFS[ZUBE_RESAMPLER_ARMA4_COEFS];
extern const int16_t ZUBE_Resampler_160_441_ARMA4_COEFS[ZUBE_RESAMPLER_ARMA4_COEFS];
extern const int16_t ZUBE_Resampler_240_441_ARMA4_COEFS[ZUBE_RESAMPLER_ARMA4_COEFS];
extern const int16_t ZUBE_Resampler_320_441_ARMA4_COEFS[ZUBE_RESAMPLER_ARMA4_COEFS];
/* 144 phases of 3 taps (Q15); the other 3 come from the mirrored phase. */
extern const int16_t ZUBE_resampler_frac_FIR_144[144][3];

typedef enum {
  ZUBE_RESAMPLER_NONE = 0,
  ZUBE_RESAMPLER_COPY,
  ZUBE_RESAMPLER_UP2_HQ,
  ZUBE_RESAMPLER_IIR_FIR,
  ZUBE_RESAMPLER_DOWN_FIR
} ZUBE_resampler_core;

typedef enum { ZUBE_STAGE_NONE = 0, ZUBE_STAGE_DOWN2, ZUBE_STAGE_DOWN4, ZUBE_STAGE_UP2, ZUBE_STAGE_UP4 } ZUBE_resampler_stage;

/* Filter states of the core's IIR part: the high-quality up-by-2 keeps four
 * all-pass states and three of its output section; the ARMA4 keeps four. */
#define ZUBE_RESAMPLER_IIR_STATES 7

typedef struct {
  int32_t sIIR[ZUBE_RESAMPLER_IIR_STATES];
  int32_t sFIR[ZUBE_RESAMPLER_DOWN_ORDER_FIR];
  int16_t sFIR16[ZUBE_RESAMPLER_ORDER_FIR_144];
  int32_t sDown2[2];
  int32_t sPre[2], sPost[2];
  ZUBE_resampler_core core;
  const int16_t *Coefs;
  ZUBE_resampler_stage pre, post;
  int32_t in_rate, out_rate;
  int32_t batchSize;
  int32_t batchSizePrePost;
  int32_t ratio_Q16;
  int32_t invRatio_Q16;
  int32_t FIR_Fracs;
  int32_t input2x; /* internal up-by-2 (IIR_FIR) or down-by-2 (DOWN_FIR) */
  /* IIR_FIR without input2x filters with the ARMA4 table in Coefs. */
  int32_t up2_hq;  /* IIR_FIR's internal stage is the high-quality one */
  int32_t magic;
} ZUBE_resampler_state_struct;

/* 0, or -1 for a rate outside 8000..192000 Hz (the state is then unusable). */
int ZUBE_resampler_init(ZUBE_resampler_state_struct *S, int32_t in_rate, int32_t out_rate);
/* Clears the filter histories and keeps the settings. */
int ZUBE_resampler_clear(ZUBE_resampler_state_struct *S);
/* Room for the output of one call: every core pass (at least 80 input
 * samples, or the rest of the call) may give one sample more than the exact
 * ratio, and a 4x post-stage repeats that sample 4 times. */
#define ZUBE_RESAMPLER_MAX_OUTPUT(in_len, in_rate, out_rate) \
  ((int32_t)((int64_t)(in_len) * (out_rate) / (in_rate)) + 4 * ((in_len) / 80 + 2))
/* out holds ZUBE_RESAMPLER_MAX_OUTPUT(in_len, in rate, out rate) samples;
 * at rates that are multiples of 100, calls of whole 10 ms blocks write
 * exactly in_len * out rate / in rate. 0, or
 * -1 for a state that was never initialised; nothing is written then. */
int ZUBE_resampler(ZUBE_resampler_state_struct *S, int16_t *out, const int16_t *in, int32_t in_len);

/* Standalone stages; state arrays are zero at the start. */
void ZUBE_resampler_down2(int32_t *S /* 2 */, int16_t *out, const int16_t *in, int32_t in_len);
void ZUBE_resampler_up2(int32_t *S /* 2 */, int16_t *out, const int16_t *in, int32_t in_len);
void ZUBE_resampler_down3(int32_t *S /* 8 */, int16_t *out, const int16_t *in, int32_t in_len);
void ZUBE_resampler_down2_3(int32_t *S /* 6 */, int16_t *out, const int16_t *in, int32_t in_len);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_RESAMPLER_H_ */
