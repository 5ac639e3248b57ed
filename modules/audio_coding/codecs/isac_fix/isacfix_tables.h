/* Tables of the iSAC fixed-point codec. Every distribution is the
 * floating-point codec's, value for value; reconstruction values are its real
 * values held in the Q named beside them. */
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_TABLES_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_TABLES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Printed tables of the small fields and the pitch parameters. */
extern const uint16_t TavixRtcIsacfix_kFrameLenCdf[4];
extern const uint16_t TavixRtcIsacfix_kBwCdf[25];
extern const int16_t TavixRtcIsacfix_kLowerlimiGain[3];
extern const int16_t TavixRtcIsacfix_kUpperlimitGain[3];
extern const uint16_t TavixRtcIsacfix_kMultsGain[2];
extern const int16_t TavixRtcIsacfix_kTransform[4][4]; /* Q12 */
enum { TavixRtcIsacfix_kCdfTableSizeGain = 256 };

/* Logistic model of the spectrum: knots (Q15), values, slopes. */
extern const int32_t TavixRtcIsacfix_kHistEdges[51];
extern const uint16_t TavixRtcIsacfix_kCdfLogistic[51];
extern const uint16_t TavixRtcIsacfix_kCdfSlope[51];

/* Derived from the floating-point codec's trained tables. */
extern const uint16_t TavixRtcIsacfix_kPitchGainCdf[255];
extern const int16_t TavixRtcIsacfix_kPitchGain1[144]; /* Q12 */
extern const int16_t TavixRtcIsacfix_kPitchGain2[144];
extern const int16_t TavixRtcIsacfix_kPitchGain3[144];
extern const int16_t TavixRtcIsacfix_kPitchGain4[144];

extern const uint16_t TavixRtcIsacfix_kPitchLagCdf1Lo[128];
extern const uint16_t TavixRtcIsacfix_kPitchLagCdf2Lo[20];
extern const uint16_t TavixRtcIsacfix_kPitchLagCdf3Lo[2];
extern const uint16_t TavixRtcIsacfix_kPitchLagCdf4Lo[10];
extern const int16_t TavixRtcIsacfix_kMeanLag2Lo[19]; /* Q10 */
extern const int16_t TavixRtcIsacfix_kMeanLag4Lo[9];
extern const uint16_t TavixRtcIsacfix_kPitchLagCdf1Mid[256];
extern const uint16_t TavixRtcIsacfix_kPitchLagCdf2Mid[36];
extern const uint16_t TavixRtcIsacfix_kPitchLagCdf3Mid[2];
extern const uint16_t TavixRtcIsacfix_kPitchLagCdf4Mid[20];
extern const int16_t TavixRtcIsacfix_kMeanLag2Mid[35];
extern const int16_t TavixRtcIsacfix_kMeanLag4Mid[19];
extern const uint16_t TavixRtcIsacfix_kPitchLagCdf1Hi[512];
extern const uint16_t TavixRtcIsacfix_kPitchLagCdf2Hi[68];
extern const uint16_t TavixRtcIsacfix_kPitchLagCdf3Hi[2];
extern const uint16_t TavixRtcIsacfix_kPitchLagCdf4Hi[35];
extern const int16_t TavixRtcIsacfix_kMeanLag2Hi[67];
extern const int16_t TavixRtcIsacfix_kMeanLag4Hi[34];

/* Per lag class: the four distributions, the first one's bisection size,
 * the index limits and the one-step decoder's starts of indices 1..3. */
extern const uint16_t* const TavixRtcIsacfix_kPitchLagPtrLo[4];
extern const uint16_t* const TavixRtcIsacfix_kPitchLagPtrMid[4];
extern const uint16_t* const TavixRtcIsacfix_kPitchLagPtrHi[4];
extern const uint16_t TavixRtcIsacfix_kPitchLagSizeLo[1];
extern const uint16_t TavixRtcIsacfix_kPitchLagSizeMid[1];
extern const uint16_t TavixRtcIsacfix_kPitchLagSizeHi[1];
extern const int16_t TavixRtcIsacfix_kLowerLimitLo[4];
extern const int16_t TavixRtcIsacfix_kLowerLimitMid[4];
extern const int16_t TavixRtcIsacfix_kLowerLimitHi[4];
extern const int16_t TavixRtcIsacfix_kUpperLimitLo[4];
extern const int16_t TavixRtcIsacfix_kUpperLimitMid[4];
extern const int16_t TavixRtcIsacfix_kUpperLimitHi[4];
extern const uint16_t TavixRtcIsacfix_kInitIndLo[3];
extern const uint16_t TavixRtcIsacfix_kInitIndMid[3];
extern const uint16_t TavixRtcIsacfix_kInitIndHi[3];

/* LPC coding. Tables marked per model hold models 0, 1, 2 one after the
 * other; the encoder uses model 0, the decoder any. */
extern const uint16_t TavixRtcIsacfix_kModelCdf[4];
extern const int16_t TavixRtcIsacfix_kQuantMinGain[12];
extern const int16_t TavixRtcIsacfix_kQuantMinShape[108];
extern const int16_t TavixRtcIsacfix_kMaxIndGain[12];
extern const int16_t TavixRtcIsacfix_kMaxIndShape[108];
extern const uint16_t TavixRtcIsacfix_kOfLevelsGain[3];
extern const uint16_t TavixRtcIsacfix_kOfLevelsShape[3];
extern const uint16_t TavixRtcIsacfix_kOffsetGain[3 * 12];   /* per model */
extern const uint16_t TavixRtcIsacfix_kOffsetShape[3 * 108];
extern const uint16_t TavixRtcIsacfix_kInitIndexGain[3 * 12];
extern const uint16_t TavixRtcIsacfix_kInitIndexShape[3 * 108];
extern const int32_t TavixRtcIsacfix_kLevelsGainQ17[1176];
extern const int16_t TavixRtcIsacfix_kLevelsShapeQ10[1736];
extern const uint16_t TavixRtcIsacfix_kCdfGain[1212];          /* every distribution */
extern const uint16_t TavixRtcIsacfix_kCdfGainStart[3 * 12];   /* where each begins */
extern const uint16_t TavixRtcIsacfix_kCdfShape[2060];
extern const uint16_t TavixRtcIsacfix_kCdfShapeStart[3 * 108];
extern const uint16_t TavixRtcIsacfix_kCodeLenGainQ11[392];    /* model 0 */
extern const uint16_t TavixRtcIsacfix_kCodeLenShapeQ11[578];
extern const int16_t TavixRtcIsacfix_kT1GainQ15[3 * 4];
extern const int16_t TavixRtcIsacfix_kT1ShapeQ15[3 * 324];
extern const int16_t TavixRtcIsacfix_kT2GainQ15[36];
extern const int16_t TavixRtcIsacfix_kT2ShapeQ15[3 * 36];
extern const int16_t TavixRtcIsacfix_kMeansGainQ8[3 * 12];
extern const int32_t TavixRtcIsacfix_kMeansShapeQ17[3 * 108];

/* The masking analysis's window (Q15). */
extern const int16_t TavixRtcIsacfix_kWindowAutocorr[256];

/* Spectrum coding: the model's cosines (6 x 60, Q9), the reflection
 * coefficients' cells, levels and distributions, the squared gain's. */
extern const int16_t TavixRtcIsacfix_kCos[6 * 60];
extern const int16_t TavixRtcIsacfix_kRcBound[12];
extern const uint16_t TavixRtcIsacfix_kRcInitInd[6];
extern const int16_t TavixRtcIsacfix_kRcLevels[6][11];
extern const uint16_t TavixRtcIsacfix_kRcCdf[6][12];
extern const uint16_t* const TavixRtcIsacfix_kRcCdfPtr[6];
extern const int32_t TavixRtcIsacfix_kGain2Bound[19];
extern const int32_t TavixRtcIsacfix_kGain2Lev[18];
extern const uint16_t TavixRtcIsacfix_kGainCdf[19];
extern const uint16_t* const TavixRtcIsacfix_kGainPtr[1];
extern const uint16_t TavixRtcIsacfix_kGainInitInd[1];

/* The transform (Q14): cos and sin of 2 pi k / 480, the post-twiddle
 * (-1)^k cos(pi (k + 0.5) / 240), the FFT's cos(2 pi n / 240) (entry n + 60
 * is the sine of angle n) and the FFT's output order. */
extern const int16_t TavixRtcIsacfix_kCosTab1[240];
extern const int16_t TavixRtcIsacfix_kSinTab1[240];
extern const int16_t TavixRtcIsacfix_kSinTab2[120];
extern const int16_t TavixRtcIsacfix_kCosTabFfftQ14[240];
extern const int16_t TavixRtcIsacfix_kSortTabFft[240];

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_TABLES_H_ */
