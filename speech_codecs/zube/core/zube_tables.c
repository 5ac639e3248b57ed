/* The payload format's short tables. */
#include "speech_codecs/zube/core/zube_tables.h"

/* Holds the constant probability tables and small lookup values for coding a frame's indices. A
   CDF has one entry more than its symbols, and symbol i owns the span from entry i to entry i + 1:
   in ZUBE_vadflag_CDF symbol 0 has 22000 of 65535 counts and symbol 1 the other 43535. The values
   are part of the payload format, so encoder and decoder must use identical ones. */
const int32_t ZUBE_SamplingRates_table[4] = {8, 12, 16, 24};
const uint16_t ZUBE_SamplingRates_CDF[5] = {0, 16000, 32000, 48000, 65535};
const int ZUBE_SamplingRates_offset = 2;
const uint16_t ZUBE_type_offset_CDF[5] = {0, 37522, 41030, 44212, 65535};
const int ZUBE_type_offset_CDF_offset = 2;
/* Each row is a complete distribution of its own. Row 0 gives symbol 0 about 88%, against about
   57% in ZUBE_type_offset_CDF. */
const uint16_t ZUBE_type_offset_joint_CDF[4][5] = {{0, 57686, 61230, 62358, 65535},
                                                   {0, 18346, 40067, 43659, 65535},
                                                   {0, 22694, 24279, 35507, 65535},
                                                   {0, 6067, 7215, 13010, 65535}};
const uint16_t ZUBE_NLSF_interpolation_factor_CDF[6] = {0, 3706, 8703, 19226, 30926, 65535};
const int ZUBE_NLSF_interpolation_factor_offset = 4;
const uint16_t ZUBE_LTP_per_index_CDF[4] = {0, 20992, 40788, 65535};
const int ZUBE_LTP_per_index_CDF_offset = 1;
const uint16_t ZUBE_LTPscale_CDF[4] = {0, 32000, 48000, 65535};
const int ZUBE_LTPscale_offset = 2;
/* About 0.95, 0.70 and 0.50 in Q14. */
const int16_t ZUBE_LTPScales_table_Q14[3] = {15565, 11469, 8192};
const uint16_t ZUBE_Seed_CDF[5] = {0, 16384, 32768, 49152, 65535};
const int ZUBE_Seed_offset = 2;
const uint16_t ZUBE_vadflag_CDF[3] = {0, 22000, 65535};
const int ZUBE_vadflag_offset = 1;
const uint16_t ZUBE_FrameTermination_CDF[5] = {0, 20000, 45000, 56000, 65535};
const int ZUBE_FrameTermination_offset = 2;
const uint16_t ZUBE_lsb_CDF[3] = {0, 40000, 65535};
const int32_t ZUBE_max_pulses_table[4] = {6, 8, 12, 18};
const int32_t ZUBE_Quantization_Offsets_Q10[2][2] = {{32, 100}, {100, 256}};
/* Must match the row counts of the three ZUBE_LTP_gain_vq codebooks. */
const int32_t ZUBE_LTP_vq_sizes[3] = {10, 20, 40};
/* A parent count n takes n + 2 entries, so n = 1 starts at 0, n = 2 at 3 and n = 3 at 7. The last
   one starts at 187 and its 20 entries end at ZUBE_SHELL_TABLE_SIZE. */
const int32_t ZUBE_shell_code_table_offsets[19] = {0,  0,  3,  7,  12,  18,  25,  33,  42, 52,
                                                   63, 75, 88, 102, 117, 133, 150, 168, 187};

/* Rows are sub-frames and columns are contours: column 0 is flat, column 1 falls from 2 to -1. */
const int16_t ZUBE_CB_lags_stage2[4][11] = {{0, 2, -1, -1, -1, 0, 0, 1, 1, 0, 1},
                                            {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0},
                                            {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},
                                            {0, -1, 2, 1, 0, 1, 1, 0, 0, -1, -1}};

/* Here the flat contour is column 17, in the middle, with steeper slopes towards both ends. */
const int16_t ZUBE_CB_lags_stage3[4][34] = {
    {-9, -7, -6, -5, -5, -4, -4, -3, -3, -2, -2, -2, -1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 2, 2, 2, 3, 3, 4, 4, 5, 6, 5, 6, 8},
    {-3, -2, -2, -2, -1, -1, -1, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 2, 1, 2, 2, 2, 2, 3},
    {3, 3, 2, 2, 2, 2, 1, 2, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, -1, 0, 0, -1, -1, -1, -1, -1, -2, -2, -2},
    {9, 8, 6, 5, 6, 5, 4, 4, 3, 3, 2, 2, 2, 1, 0, 1, 1, 0, 0, 0, -1, -1, -1, -2, -2, -2, -3, -3, -4, -4, -5, -5, -6, -7}};
