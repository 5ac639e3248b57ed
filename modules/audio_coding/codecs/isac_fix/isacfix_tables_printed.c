/* The fixed-point codec's tables that are given as they are (the small
 * fields, the pitch transform and limits, the logistic model), and the
 * per-class views over the derived pitch-lag tables. */
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"

/* Constant data for the codec's entropy-coded fields: cumulative distributions, index limits,
   search starts, quantiser cells and their reconstruction levels. Each symbol distribution rises
   strictly from 0 to 65535 and has one entry more than it has symbols, symbol i owning the span
   between entries i and i + 1. The limits, starts, levels and distribution of one field describe
   the same symbols, so they have to change together and identically for encoder and decoder, or
   streams no longer decode. The pitch-lag views add no data, only the order in which a lag class's
   four distributions are indexed. */
const uint16_t TavixRtcIsacfix_kFrameLenCdf[4] = {0, 21845, 43690, 65535};
/* 24 nearly equal symbols: entry i is 65535 i / 24 rounded, so entry 1 is 2731 for 2730.6. */
const uint16_t TavixRtcIsacfix_kBwCdf[25] = {0,     2731,  5461,  8192,  10923, 13653, 16384,
                                             19114, 21845, 24576, 27306, 30037, 32768, 35498,
                                             38229, 40959, 43690, 46421, 49151, 51882, 54613,
                                             57343, 60074, 62804, 65535};

/* With the upper limits these give ranges of 8, 6 and 3 values, 144 combinations, which is the
   length of each pitch-gain table. */
const int16_t TavixRtcIsacfix_kLowerlimiGain[3] = {-7, -2, -1};
const int16_t TavixRtcIsacfix_kUpperlimitGain[3] = {0, 3, 1};
/* Strides for folding the three indices into one: 18 is 6 x 3 and 3 is the last range. The largest
   combination is 18 x 7 + 3 x 5 + 2 = 143, the last table entry. */
const uint16_t TavixRtcIsacfix_kMultsGain[2] = {18, 3};
/* The rows are orthogonal and of unit length in Q12 (4 x 2048^2 = 4096^2), so the transpose is the
   inverse. They follow the mean, slope, curvature and cubic shape of four values. */
const int16_t TavixRtcIsacfix_kTransform[4][4] = {{-2048, -2048, -2048, -2048},
                                                  {2748, 916, -916, -2748},
                                                  {2048, -2048, -2048, 2048},
                                                  {916, -2748, 2748, -916}};

/* floor(-327680 + 13107.2 i), i = 0..50. */
const int32_t TavixRtcIsacfix_kHistEdges[51] = {
    -327680, -314573, -301466, -288359, -275252, -262144, -249037, -235930, -222823,
    -209716, -196608, -183501, -170394, -157287, -144180, -131072, -117965, -104858,
    -91751,  -78644,  -65536,  -52429,  -39322,  -26215,  -13108,  0,       13107,
    26214,   39321,   52428,   65536,   78643,   91750,   104857,  117964,  131072,
    144179,  157286,  170393,  183500,  196608,  209715,  222822,  235929,  249036,
    262144,  275251,  288358,  301465,  314572,  327680};
/* Values at the knots of kHistEdges. Even the far tails rise, by 2 per knot and by 1 at the last,
   so the curve is nowhere flat between knots. */
const uint16_t TavixRtcIsacfix_kCdfLogistic[51] = {
    0,     2,     4,     6,     8,     10,    12,    14,    16,    18,    20,    22,    24,
    29,    38,    57,    92,    153,   279,   559,   994,   1983,  4408,  10097, 18682,
    33336, 48105, 56005, 61313, 63636, 64560, 64998, 65262, 65389, 65447, 65481, 65497,
    65510, 65512, 65514, 65516, 65518, 65520, 65522, 65524, 65526, 65528, 65530, 65532,
    65534, 65535};
/* Rise per unit of Q15 input, about 2.5 times the step between neighbouring knots. From 0 to 13107
   the curve climbs 33336 to 48105, and (36924 x 13107) >> 15 gives that 14769. The last entry is 0
   because no interval follows the final knot. */
const uint16_t TavixRtcIsacfix_kCdfSlope[51] = {
    5,     5,     5,     5,    5,     5,     5,     5,     5,    5,    5,    5,   13,
    23,    47,    87,    154,  315,   700,   1088,  2471,  6064, 14221, 21463, 36634,
    36924, 19750, 13270, 5806, 2312,  1095,  660,   316,   145,  86,   41,    32,
    5,     5,     5,     5,    5,     5,     5,     5,     5,    5,    5,    5,   2,
    0};

/* Position n here belongs with position n of the same class's lower and upper limits. */
const uint16_t* const TavixRtcIsacfix_kPitchLagPtrLo[4] = {
    TavixRtcIsacfix_kPitchLagCdf1Lo, TavixRtcIsacfix_kPitchLagCdf2Lo,
    TavixRtcIsacfix_kPitchLagCdf3Lo, TavixRtcIsacfix_kPitchLagCdf4Lo};
const uint16_t* const TavixRtcIsacfix_kPitchLagPtrMid[4] = {
    TavixRtcIsacfix_kPitchLagCdf1Mid, TavixRtcIsacfix_kPitchLagCdf2Mid,
    TavixRtcIsacfix_kPitchLagCdf3Mid, TavixRtcIsacfix_kPitchLagCdf4Mid};
const uint16_t* const TavixRtcIsacfix_kPitchLagPtrHi[4] = {
    TavixRtcIsacfix_kPitchLagCdf1Hi, TavixRtcIsacfix_kPitchLagCdf2Hi,
    TavixRtcIsacfix_kPitchLagCdf3Hi, TavixRtcIsacfix_kPitchLagCdf4Hi};
/* A power of two, larger than the index range needs: -140..-20 is 121 indices and 122 boundaries,
   held in 128 entries. */
const uint16_t TavixRtcIsacfix_kPitchLagSizeLo[1] = {128};
const uint16_t TavixRtcIsacfix_kPitchLagSizeMid[1] = {256};
const uint16_t TavixRtcIsacfix_kPitchLagSizeHi[1] = {512};
/* Upper minus lower plus 1 is the symbol count: -9..9 gives 19, matching kMeanLag2Lo[19] and the
   20 entries of its distribution. The third index has the single value 0. */
const int16_t TavixRtcIsacfix_kLowerLimitLo[4] = {-140, -9, 0, -4};
const int16_t TavixRtcIsacfix_kLowerLimitMid[4] = {-280, -17, 0, -9};
const int16_t TavixRtcIsacfix_kLowerLimitHi[4] = {-552, -34, 0, -16};
const int16_t TavixRtcIsacfix_kUpperLimitLo[4] = {-20, 9, 0, 4};
const int16_t TavixRtcIsacfix_kUpperLimitMid[4] = {-40, 17, 0, 9};
const int16_t TavixRtcIsacfix_kUpperLimitHi[4] = {-80, 32, 0, 17};
/* Starts near the middle of distributions 2 to 4, here of 20, 2 and 10 entries. */
const uint16_t TavixRtcIsacfix_kInitIndLo[3] = {10, 1, 5};
const uint16_t TavixRtcIsacfix_kInitIndMid[3] = {18, 1, 10};
const uint16_t TavixRtcIsacfix_kInitIndHi[3] = {34, 1, 18};

const uint16_t TavixRtcIsacfix_kModelCdf[4] = {0, 15434, 37548, 65535};
/* Where each model's gain levels begin in kLevelsGainQ17; the per-coefficient offsets are added to
   this. Model 0 thus owns 392 levels, the length of its code-length table. */
const uint16_t TavixRtcIsacfix_kOfLevelsGain[3] = {0, 392, 779};
const uint16_t TavixRtcIsacfix_kOfLevelsShape[3] = {0, 578, 1152};

/* Eleven cells, symmetric about zero except that the top end stops at 32767, the largest 16-bit
   value. Cell 5, from -4663 to 4663, contains zero and is where the search starts. */
const int16_t TavixRtcIsacfix_kRcBound[12] = {-32768, -31441, -27566, -21458, -13612, -4663,
                                              4663,   13612,  21458,  27566,  31441,  32767};
const uint16_t TavixRtcIsacfix_kRcInitInd[6] = {5, 5, 5, 5, 5, 5};
/* One row per coefficient, each level lying inside its cell of kRcBound. Cell 5 decodes to -2577
   for the first coefficient but to -37 for the sixth. */
const int16_t TavixRtcIsacfix_kRcLevels[6][11] = {
    {-32104, -29007, -23202, -15496, -9279, -2577, 5934, 17535, 24512, 29503, 32104},
    {-32104, -29503, -23494, -15261, -7309, -1399, 6158, 16381, 24512, 29503, 32104},
    {-32104, -29503, -23157, -15186, -7347, -1359, 5829, 17535, 24512, 29503, 32104},
    {-32104, -29503, -24512, -15362, -6665, -342, 6596, 14585, 24512, 29503, 32104},
    {-32104, -29503, -24512, -15005, -6564, -106, 7123, 14920, 24512, 29503, 32104},
    {-32104, -29503, -24512, -15096, -6656, -37, 7036, 14847, 24512, 29503, 32104}};
/* Every cell keeps a span of at least 2, so even the rarest index can be coded. */
const uint16_t TavixRtcIsacfix_kRcCdf[6][12] = {
    {0, 2, 4, 129, 7707, 57485, 65495, 65527, 65529, 65531, 65533, 65535},
    {0, 2, 4, 7, 531, 25298, 64525, 65526, 65529, 65531, 65533, 65535},
    {0, 2, 4, 6, 620, 22898, 64843, 65527, 65529, 65531, 65533, 65535},
    {0, 2, 4, 6, 35, 10034, 60733, 65506, 65529, 65531, 65533, 65535},
    {0, 2, 4, 6, 36, 7567, 56727, 65385, 65529, 65531, 65533, 65535},
    {0, 2, 4, 6, 14, 6579, 57360, 65409, 65529, 65531, 65533, 65535}};
const uint16_t* const TavixRtcIsacfix_kRcCdfPtr[6] = {
    TavixRtcIsacfix_kRcCdf[0], TavixRtcIsacfix_kRcCdf[1], TavixRtcIsacfix_kRcCdf[2],
    TavixRtcIsacfix_kRcCdf[3], TavixRtcIsacfix_kRcCdf[4], TavixRtcIsacfix_kRcCdf[5]};
/* The last bound is the 32-bit maximum, so no non-negative gain lies above the table. */
const int32_t TavixRtcIsacfix_kGain2Bound[19] = {
    0,    21,   35,   59,    99,    166,   280,   475,    815,   1414,
    2495, 4505, 8397, 16405, 34431, 81359, 240497, 921600, 2147483647};
/* The first five cells share 128, which is therefore the smallest squared gain that can be
   decoded. */
const int32_t TavixRtcIsacfix_kGain2Lev[18] = {128,  128,  128,   128,   128,   215,
                                               364,  709,  1268,  1960,  3405,  6078,
                                               11286, 17827, 51918, 134498, 487432, 2048000};
const uint16_t TavixRtcIsacfix_kGainCdf[19] = {0,     2,     4,     6,     8,     10,    12,
                                               14,    16,    1172,  11119, 29411, 51699, 64445,
                                               65527, 65529, 65531, 65533, 65535};
const uint16_t* const TavixRtcIsacfix_kGainPtr[1] = {TavixRtcIsacfix_kGainCdf};
/* Entry 11 of kGainCdf, 29411, opens the widest cell (29411 to 51699) and lies close to the middle
   of the range. */
const uint16_t TavixRtcIsacfix_kGainInitInd[1] = {11};
