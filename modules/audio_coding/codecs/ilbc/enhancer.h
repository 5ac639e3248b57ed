/* The iLBC decoder's pitch-synchronous enhancement of one 80-sample block of
 * decoded residual: the block is mixed with the pitch-aligned segments up to
 * three periods back and forward, found at quarter-sample resolution, under a
 * bound on how far the result may move from the block. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_ENHANCER_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_ENHANCER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const int16_t TavixRtcIlbcfix_kEnhPolyPhaser[4][7];
extern const int32_t TavixRtcIlbcfix_kEnhWt[3];
extern const int16_t TavixRtcIlbcfix_kEnhPlocs[8];

/* The enhanced block at blockStart of the buffer; periods and their
 * locations (count of each) in quarter samples. */
void TavixRtcIlbcfix_Enhancer(int16_t* out, const int16_t* buffer, int16_t bufferLength,
                              int16_t blockStart, const int16_t* periods,
                              const int16_t* periodLocations, int16_t count);
void TavixRtcIlbcfix_GetSyncSeq(const int16_t* buffer, int16_t bufferLength, int16_t blockStart,
                                const int16_t* periods, const int16_t* periodLocations,
                                int16_t count, int16_t halfLength, int16_t* surround);
void TavixRtcIlbcfix_NearestNeighbor(int16_t* index, const int16_t* array, int16_t value,
                                     int16_t count);
void TavixRtcIlbcfix_Refiner(int16_t* updatedStart, const int16_t* buffer, int16_t bufferLength,
                             int16_t blockStart, int16_t estimatedStart, int16_t* surround,
                             int16_t weight);
void TavixRtcIlbcfix_EnhUpsample(int32_t* out, const int16_t* in);
/* dim1 - dim2 + 1 correlations of seq2 with seq1 shifted forward. */
void TavixRtcIlbcfix_MyCorr(int32_t* out, const int16_t* seq1, int16_t dim1, const int16_t* seq2,
                            int16_t dim2);
void TavixRtcIlbcfix_Smooth(int16_t* out, const int16_t* current, const int16_t* surround);
/* out = C * surround (Q11); the error energy of the result against the
 * block (saturated at 2^31 - 1). */
int32_t TavixRtcIlbcfix_Smooth_odata(int16_t* out, const int16_t* current, const int16_t* surround,
                                     int16_t c);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_ENHANCER_H_ */
