/* The iLBC encoder's three-stage search of the adaptive codebook for one
 * segment: each stage picks the vector and quantised gain that best match
 * the perceptually weighted remaining target; the first gain is then raised
 * for energy matching where that brings the coded energy closer. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_CODEBOOK_SEARCH_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_CODEBOOK_SEARCH_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/ilbc/defines.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const int16_t TavixRtcIlbcfix_kSearchRange[5][3];
extern const int16_t TavixRtcIlbcfix_kFilterRange[5];
extern const int16_t TavixRtcIlbcfix_kGainSq5Sq[32];

/* Stream indices and gain indices of one segment (block: its number in
 * coding order, 0-4). target holds N (22, 23 or 40) samples; memory M (85
 * or 147) with 4 writable samples either side. -1 for lengths outside. */
int TavixRtcIlbcfix_CbSearch(const IlbcEncoderState* state, int16_t* index, int16_t* gainIndex,
                             const int16_t* target, const int16_t* memory, int16_t memoryLength,
                             int16_t targetLength, const int16_t* weightFilter, int16_t block);

void TavixRtcIlbcfix_CbSearchCore(int32_t* correlations, int16_t range, int16_t stage,
                                  const int16_t* inverseEnergy, const int16_t* inverseEnergyShift,
                                  int32_t* criteria, int16_t* bestIndex, int32_t* bestCriterion,
                                  int16_t* criterionShift);
void TavixRtcIlbcfix_CbUpdateBestIndex(int32_t criterion, int16_t criterionShift, int16_t index,
                                       int32_t correlation, int16_t inverseEnergy,
                                       int16_t energyShift, int32_t* bestCriterion,
                                       int16_t* bestShift, int16_t* bestIndex, int16_t* bestGain);
/* Energies of `range` memory vectors of length n, newest first, by sliding,
 * as mantissas and shifts at energy[offset...] and shift[offset...]. */
void TavixRtcIlbcfix_CbMemEnergy(int16_t range, const int16_t* memory, int16_t memoryLength,
                                 int16_t n, int16_t scale, int16_t offset, int16_t* energy,
                                 int16_t* energyShift);
void TavixRtcIlbcfix_CbMemEnergyCalc(int32_t energy, int16_t range, const int16_t* entering,
                                     const int16_t* leaving, int16_t scale, int16_t* energyOut,
                                     int16_t* energyShiftOut);
void TavixRtcIlbcfix_CbMemEnergyAugmentation(const int16_t* interpolated,
                                             const int16_t* memoryEnd, int16_t scale,
                                             int16_t* energy, int16_t* energyShift);
void TavixRtcIlbcfix_InterpolateSamples(int16_t* out, const int16_t* memory, int16_t memoryLength);
void TavixRtcIlbcfix_AugmentedCbCorr(const int16_t* target, const int16_t* memoryEnd,
                                     const int16_t* interpolated, int32_t* correlations,
                                     int16_t lowLag, int16_t highLag, int16_t scale);
void TavixRtcIlbcfix_EnergyInverse(int16_t* energy, int count);
/* The quantised gain (Q14) and its index in the stage's table. */
int16_t TavixRtcIlbcfix_GainQuant(int16_t gain, int16_t previousGain, int16_t stage,
                                  int16_t* index);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_CODEBOOK_SEARCH_H_ */
