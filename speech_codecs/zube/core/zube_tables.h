/* Constant tables of the ZUBE core payload format, and the NLSF codebook
 * layout. Probability tables are cumulative counts from 0 to 65535. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_TABLES_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_TABLES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const int32_t ZUBE_SamplingRates_table[4];
extern const uint16_t ZUBE_SamplingRates_CDF[5];
extern const int ZUBE_SamplingRates_offset;
extern const uint16_t ZUBE_type_offset_CDF[5];
extern const int ZUBE_type_offset_CDF_offset;
extern const uint16_t ZUBE_type_offset_joint_CDF[4][5];
extern const uint16_t ZUBE_NLSF_interpolation_factor_CDF[6];
extern const int ZUBE_NLSF_interpolation_factor_offset;
extern const uint16_t ZUBE_LTP_per_index_CDF[4];
extern const int ZUBE_LTP_per_index_CDF_offset;
extern const uint16_t ZUBE_LTPscale_CDF[4];
extern const int ZUBE_LTPscale_offset;
extern const int16_t ZUBE_LTPScales_table_Q14[3];
extern const uint16_t ZUBE_Seed_CDF[5];
extern const int ZUBE_Seed_offset;
extern const uint16_t ZUBE_vadflag_CDF[3];
extern const int ZUBE_vadflag_offset;
extern const uint16_t ZUBE_FrameTermination_CDF[5];
extern const int ZUBE_FrameTermination_offset;
extern const uint16_t ZUBE_lsb_CDF[3];
extern const int32_t ZUBE_max_pulses_table[4];
extern const int32_t ZUBE_Quantization_Offsets_Q10[2][2];
extern const int32_t ZUBE_LTP_vq_sizes[3];
extern const int32_t ZUBE_shell_code_table_offsets[19];
extern const int16_t ZUBE_CB_lags_stage2[4][11];
extern const int16_t ZUBE_CB_lags_stage3[4][34];

/* One stage of a multistage NLSF codebook. */
typedef struct {
  int32_t nVectors;
  const int16_t *CB_NLSF_Q15; /* nVectors x order */
  const int16_t *Rates_Q5;    /* bit cost of each vector */
} ZUBE_NLSF_CBS;

typedef struct {
  int32_t nStages;
  const ZUBE_NLSF_CBS *CBStages;
  const int32_t *NDeltaMin_Q15; /* order + 1 minimum spacings */
  const uint16_t *CDF;          /* every stage's table back to back */
  const uint16_t *const *StartPtr;
  const int32_t *MiddleIx;
} ZUBE_NLSF_CB_struct;

/* NLSFs (Q15) of the stage indices: the sum of the stages' codewords, then
 * stabilised with the codebook's minimum spacings. */
void ZUBE_NLSF_MSVQ_decode(int32_t *NLSF_Q15, const ZUBE_NLSF_CB_struct *cb, const int *indices, int order);

/* Gain indices of 4 sub-frame gains (Q16, replaced by their quantised
 * values); prev_ind carries the last index between frames. */
void ZUBE_gains_quant(int ind[4], int32_t gain_Q16[4], int *prev_ind, int conditional);
void ZUBE_gains_dequant(int32_t gain_Q16[4], const int ind[4], int *prev_ind, int conditional);

/* The 4 sub-frame lags of a lag index and contour index at fs_kHz. */
void ZUBE_decode_pitch(int lag_index, int contour_index, int lags[4], int fs_kHz);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_TABLES_H_ */
