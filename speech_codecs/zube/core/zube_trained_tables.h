/* The ZUBE core's trained tables: probability tables of the longer symbol
 * alphabets, their bit costs for the encoder's decisions, the LTP and NLSF
 * codebooks. The values are made by speech_codecs/zube/tools/train_tables.py
 * and written to zube_tables_trained.c; CDFs run from 0 to 65535, strictly
 * increasing, so every symbol stays codeable. Bit costs are -log2 of the
 * same CDFs (Q6, or Q5 for the NLSF rates). */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_TRAINED_TABLES_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_TRAINED_TABLES_H_

#include <stdint.h>

#include "speech_codecs/zube/core/zube_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZUBE_N_LEVELS_QGAIN 64
#define ZUBE_N_DELTA_GAINS 45 /* coded delta index 0..44 stands for -4..40 */
#define ZUBE_N_RATE_LEVELS 10 /* 0..8 chosen by the encoder, 9 after an escape */
#define ZUBE_MAX_PULSES_PER_BLOCK 18
#define ZUBE_PULSES_ESCAPE 19
#define ZUBE_SHELL_TABLE_SIZE 207 /* offsets[18] + 20 */
#define ZUBE_N_SIGN_CDFS 36

/* Gains: absolute index of sub-frame 0 by signal type, and deltas. */
extern const uint16_t ZUBE_gain_CDF[2][ZUBE_N_LEVELS_QGAIN + 1];
extern const int ZUBE_gain_CDF_offset; /* 32 */
extern const uint16_t ZUBE_delta_gain_CDF[ZUBE_N_DELTA_GAINS + 1];
extern const int ZUBE_delta_gain_CDF_offset; /* 5 */

/* Pitch lags: index = lag - 2 x kHz, lags 2..18 ms at 8, 12, 16, 24 kHz. */
extern const uint16_t ZUBE_pitch_lag_NB_CDF[130];
extern const uint16_t ZUBE_pitch_lag_MB_CDF[194];
extern const uint16_t ZUBE_pitch_lag_WB_CDF[258];
extern const uint16_t ZUBE_pitch_lag_SWB_CDF[386];
extern const int ZUBE_pitch_lag_NB_CDF_offset;  /* 43 */
extern const int ZUBE_pitch_lag_MB_CDF_offset;  /* 64 */
extern const int ZUBE_pitch_lag_WB_CDF_offset;  /* 86 */
extern const int ZUBE_pitch_lag_SWB_CDF_offset; /* 128 */
extern const uint16_t ZUBE_pitch_contour_NB_CDF[12];
extern const int ZUBE_pitch_contour_NB_CDF_offset; /* 5 */
extern const uint16_t ZUBE_pitch_contour_CDF[35];
extern const int ZUBE_pitch_contour_CDF_offset; /* 17 */

/* LTP: three codebooks of 5 Q14 taps by periodicity, their CDFs and costs. */
extern const uint16_t ZUBE_LTP_gain_CDF_0[11];
extern const uint16_t ZUBE_LTP_gain_CDF_1[21];
extern const uint16_t ZUBE_LTP_gain_CDF_2[41];
extern const int ZUBE_LTP_gain_CDF_offsets[3]; /* 1, 3, 10 */
extern const int16_t ZUBE_LTP_gain_BITS_Q6_0[10];
extern const int16_t ZUBE_LTP_gain_BITS_Q6_1[20];
extern const int16_t ZUBE_LTP_gain_BITS_Q6_2[40];
extern const int16_t ZUBE_LTP_gain_vq_0_Q14[10][5];
extern const int16_t ZUBE_LTP_gain_vq_1_Q14[20][5];
extern const int16_t ZUBE_LTP_gain_vq_2_Q14[40][5];
/* By periodicity index, for code that picks the codebook at run time. */
extern const uint16_t *const ZUBE_LTP_gain_CDF_ptrs[3];
extern const int16_t *const ZUBE_LTP_gain_BITS_Q6_ptrs[3];
extern const int16_t *const ZUBE_LTP_vq_ptrs_Q14[3]; /* size x 5 taps */

/* Pulses: rate level by signal type, pulses per 16-sample block by rate
 * level, the shell coder's split tables, signs. */
extern const uint16_t ZUBE_rate_levels_CDF[2][ZUBE_N_RATE_LEVELS];
extern const int ZUBE_rate_levels_CDF_offset; /* 4 */
extern const int16_t ZUBE_rate_levels_BITS_Q6[2][ZUBE_N_RATE_LEVELS - 1];
extern const uint16_t ZUBE_pulses_per_block_CDF[ZUBE_N_RATE_LEVELS][ZUBE_PULSES_ESCAPE + 2];
extern const int ZUBE_pulses_per_block_CDF_offset; /* 6 */
extern const int16_t ZUBE_pulses_per_block_BITS_Q6[ZUBE_N_RATE_LEVELS - 1][ZUBE_PULSES_ESCAPE + 1];
/* For a parent count n, the CDF of the left child's count 0..n starts at
 * ZUBE_shell_code_table_offsets[n] and has n + 2 entries. */
extern const uint16_t ZUBE_shell_code_table0[ZUBE_SHELL_TABLE_SIZE]; /* pairs */
extern const uint16_t ZUBE_shell_code_table1[ZUBE_SHELL_TABLE_SIZE]; /* 4-sample nodes */
extern const uint16_t ZUBE_shell_code_table2[ZUBE_SHELL_TABLE_SIZE]; /* 8-sample nodes */
extern const uint16_t ZUBE_shell_code_table3[ZUBE_SHELL_TABLE_SIZE]; /* the 16-sample block */
/* Probability of a negative sign, indexed (2 x signal type + offset type) x 9 + rate level. */
extern const uint16_t ZUBE_sign_CDF[ZUBE_N_SIGN_CDFS];

/* NLSF multistage codebooks by order (10 at 8 kHz, 16 above) and signal
 * type (CB0 voiced, CB1 unvoiced). */
extern const ZUBE_NLSF_CB_struct ZUBE_NLSF_CB0_10;
extern const ZUBE_NLSF_CB_struct ZUBE_NLSF_CB1_10;
extern const ZUBE_NLSF_CB_struct ZUBE_NLSF_CB0_16;
extern const ZUBE_NLSF_CB_struct ZUBE_NLSF_CB1_16;

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_TRAINED_TABLES_H_ */
