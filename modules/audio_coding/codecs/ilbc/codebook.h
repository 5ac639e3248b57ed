/* The iLBC adaptive codebook: vectors from the decoded residual (the
 * codebook memory) read at a lag, the same memory through a fixed centred
 * filter, and short lags extended by repetition; the stage gains and the
 * construction of a segment from three gain-scaled vectors. The memory
 * array must have 4 writable samples before its start and 4 after its end,
 * which the filtering sets to zero. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_CODEBOOK_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_CODEBOOK_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const int16_t TavixRtcIlbcfix_kCbFiltersRev[8];
extern const int16_t TavixRtcIlbcfix_kAlpha[8];
extern const int16_t TavixRtcIlbcfix_kGainSq5[32];
extern const int16_t TavixRtcIlbcfix_kGainSq4[16];
extern const int16_t TavixRtcIlbcfix_kGainSq3[8];
extern const int16_t* const TavixRtcIlbcfix_kGain[3];

/* Entries of the codebook of a memory and vector length: 2 (M - V + 1),
 * plus 40 for 40-sample vectors. */
int TavixRtcIlbcfix_CbSize(int memoryLength, int vectorLength);
/* The vector of an index; 0, or -1 (the vector zeroed) for an index or
 * lengths outside the layout. */
int TavixRtcIlbcfix_GetCbVec(int16_t* out, int16_t* memory, int index, int memoryLength,
                             int vectorLength);
/* The 40-sample vector of lag 20..39 from the samples before memoryEnd. */
void TavixRtcIlbcfix_CreateAugmentedVec(int lag, const int16_t* memoryEnd, int16_t* out);
/* The filtered memory of the search: the first memoryLength - samples
 * outputs 0, the last `samples` the filtered memory. */
void TavixRtcIlbcfix_FilteredCbVecs(int16_t* out, int16_t* memory, int memoryLength,
                                    int samples);
/* A stage's gain (Q14) from its index and the previous stage's gain. */
int16_t TavixRtcIlbcfix_GainDequant(int16_t index, int16_t previousGain, int16_t stage);
/* out = the three indices' vectors scaled by their gains; 0, or -1 (out
 * zeroed) when an index lies outside the codebook. */
int TavixRtcIlbcfix_CbConstruct(int16_t* out, const int16_t* cbIndex, const int16_t* gainIndex,
                                int16_t* memory, int memoryLength, int vectorLength);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_CODEBOOK_H_ */
