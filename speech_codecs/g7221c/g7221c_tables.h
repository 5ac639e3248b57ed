/* Constant tables of the G.722.1 Annex C coder (28 regions, 640-sample
 * frames). Written as C by tools/make_tables.py: the category constants and
 * region standard deviations as published, the rest by formula or trained
 * by the script (see its notes). */
#ifndef SPEECH_CODECS_G7221C_G7221C_TABLES_H_
#define SPEECH_CODECS_G7221C_G7221C_TABLES_H_

#include "speech_codecs/g7221c/basic_op.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t UWord16;

#define G7221C_FRAME_SIZE 640
#define G7221C_REGION_SIZE 20
#define G7221C_NUM_REGIONS 28
#define G7221C_DIFF_SYMBOLS 24
#define G7221C_MAX_CODE_BITS 16
/* Longest coded region: ten 2-value vectors of the longest code with their
 * signs fit in six 32-bit words (the table script checks it). */
#define G7221C_REGION_BIT_WORDS 6
#define G7221C_NUM_CATEGORIES 8
#define G7221C_DCT_CORE_LENGTH 10
#define G7221C_DCT_STAGES 6
/* Pairs in all rotation stages: 10 + 20 + ... + 320. */
#define G7221C_COS_SIN_PAIRS 630

extern const Word16 g7221c_vector_dimension[G7221C_NUM_CATEGORIES];
extern const Word16 g7221c_number_of_vectors[G7221C_NUM_CATEGORIES];
extern const Word16 g7221c_max_bin[G7221C_NUM_CATEGORIES];
extern const Word16 g7221c_expected_bits_table[G7221C_NUM_CATEGORIES];
extern const Word16 g7221c_step_size_inverse_table[G7221C_NUM_CATEGORIES];
extern const Word16 g7221c_int_dead_zone[G7221C_NUM_CATEGORIES];
extern const Word16 g7221c_int_dead_zone_low_bits[G7221C_NUM_CATEGORIES];
/* Q15 factor of the region's standard deviation that fills zero
 * coefficients with noise; zero for categories that do not fill. */
extern const Word16 g7221c_noise_fill_factor[G7221C_NUM_CATEGORIES];
extern const Word16 g7221c_int_region_standard_deviation_table[64];
extern const Word16 g7221c_standard_deviation_inverse_table[64];
extern const Word16 g7221c_max_bin_plus_one_inverse[G7221C_NUM_CATEGORIES];

/* Rising half of the sine window over two frames, Q15; the falling half is
 * its mirror. Analysis and synthesis share it. */
extern const Word16 g7221c_window[G7221C_FRAME_SIZE];
/* Orthonormal 10-point DCT-IV, row-major, Q15. */
extern const Word16 g7221c_dct_core[G7221C_DCT_CORE_LENGTH * G7221C_DCT_CORE_LENGTH];
/* (cos, sin) pairs of each rotation stage in turn, block length 20 first. */
extern const Word16 g7221c_cos_sin[2 * G7221C_COS_SIN_PAIRS];

/* Trained: envelope difference codes per region (region 0 is sent in five
 * plain bits), their decoder trees, the vector codes of categories 0..6 and
 * the reconstruction centroids (Q12, in units of the region's deviation). */
extern const Word16 g7221c_differential_region_power_bits[G7221C_NUM_REGIONS][G7221C_DIFF_SYMBOLS];
extern const UWord16 g7221c_differential_region_power_codes[G7221C_NUM_REGIONS][G7221C_DIFF_SYMBOLS];
extern const Word16 g7221c_differential_region_power_decoder_tree[G7221C_NUM_REGIONS]
                                                                [G7221C_DIFF_SYMBOLS - 1][2];
extern const Word16* const g7221c_table_of_bitcount_tables[7];
extern const UWord16* const g7221c_table_of_code_tables[7];
extern const Word16* const g7221c_table_of_decoder_tables[7];
extern const Word16 g7221c_mlt_quant_centroid[7][16];

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_G7221C_G7221C_TABLES_H_ */
