/* Trained tables of the iSAC codec shared by the coders and their tests. */
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FLOAT_ISAC_TABLES_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FLOAT_ISAC_TABLES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const uint16_t TavixRtcIsac_kQPitchGainCdf[256];
extern const int16_t TavixRtcIsac_kQMeanGain1Q12[144];
extern const int16_t TavixRtcIsac_kQMeanGain2Q12[144];
extern const int16_t TavixRtcIsac_kQMeanGain3Q12[144];
extern const int16_t TavixRtcIsac_kQMeanGain4Q12[144];

extern const uint16_t TavixRtcIsac_kQPitchLagCdf1Lo[128];
extern const uint16_t TavixRtcIsac_kQPitchLagCdf2Lo[20];
extern const uint16_t TavixRtcIsac_kQPitchLagCdf3Lo[2];
extern const uint16_t TavixRtcIsac_kQPitchLagCdf4Lo[10];
extern const double TavixRtcIsac_kQMeanLag2Lo[19];
extern const double TavixRtcIsac_kQMeanLag3Lo[1];
extern const double TavixRtcIsac_kQMeanLag4Lo[9];

extern const uint16_t TavixRtcIsac_kQPitchLagCdf1Mid[256];
extern const uint16_t TavixRtcIsac_kQPitchLagCdf2Mid[36];
extern const uint16_t TavixRtcIsac_kQPitchLagCdf3Mid[2];
extern const uint16_t TavixRtcIsac_kQPitchLagCdf4Mid[20];
extern const double TavixRtcIsac_kQMeanLag2Mid[35];
extern const double TavixRtcIsac_kQMeanLag3Mid[1];
extern const double TavixRtcIsac_kQMeanLag4Mid[19];

extern const uint16_t TavixRtcIsac_kQPitchLagCdf1Hi[512];
extern const uint16_t TavixRtcIsac_kQPitchLagCdf2Hi[68];
extern const uint16_t TavixRtcIsac_kQPitchLagCdf3Hi[2];
extern const uint16_t TavixRtcIsac_kQPitchLagCdf4Hi[35];
extern const double TavixRtcIsac_kQMeanLag2Hi[67];
extern const double TavixRtcIsac_kQMeanLag3Hi[1];
extern const double TavixRtcIsac_kQMeanLag4Hi[34];

extern const uint16_t* const TavixRtcIsac_kLpcShapeCdfMatUb12[8];
extern const uint16_t* const TavixRtcIsac_kLpcShapeCdfMatUb16[16];
extern const uint16_t* const TavixRtcIsac_kLpcGainCdfMat[6];

/* Masking analysis correlation window (sums to 1, peak at 201). */
extern const double TavixRtcIsac_kLpcCorrWindow[256];

/* Lower-band LPC shape: LAR means per (sub-frame, coefficient), the
 * within-sub-frame KLT, and per coded coefficient its index range, level
 * offset, decoder start and distribution (MaxInd + 2 entries). */
extern const double TavixRtcIsac_kLpcMeansShape[108];
extern const double TavixRtcIsac_kKltT1Shape[18][18];
extern const int16_t TavixRtcIsac_kQKltQuantMinShape[108];
extern const int16_t TavixRtcIsac_kQKltMaxIndShape[108];
extern const int16_t TavixRtcIsac_kQKltOffsetShape[108];
extern const uint16_t TavixRtcIsac_kQKltInitIndexShape[108];
extern const double TavixRtcIsac_kQKltLevelsShape[578];
extern const uint16_t* const TavixRtcIsac_kQKltCdfShape[108];

extern const double TavixRtcIsac_kQKltLevelsGain[392];
extern const uint16_t* const TavixRtcIsac_kQKltCdfGain[12];

/* Orthogonal transform of the four pitch values of a frame (rows). */
extern const double TavixRtcIsac_kTransform[4][4];
extern const double TavixRtcIsac_kTransformTranspose[4][4];

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_CODING_CODECS_ISAC_FLOAT_ISAC_TABLES_H_ */
