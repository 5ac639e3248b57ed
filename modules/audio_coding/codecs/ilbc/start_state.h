/* The iLBC start state: where in the frame it lies, its quantisation (a
 * 6-bit scale and 3 bits a sample, after an all-pass phase dispersion and
 * with noise feedback through the weighting filters) and its rebuilding,
 * which encoder and decoder share. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_START_STATE_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_START_STATE_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/ilbc/defines.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const int16_t TavixRtcIlbcfix_kStartSequenceEnrgWin[5];
extern const int16_t TavixRtcIlbcfix_kStateSq3[8];
extern const int32_t TavixRtcIlbcfix_kChooseFrgQuant[64];
extern const int16_t TavixRtcIlbcfix_kScale[64];
extern const int16_t TavixRtcIlbcfix_kFrgQuantMod[64];

/* 1 + the pair of sub-blocks with the first largest windowed energy. */
int16_t TavixRtcIlbcfix_FrameClassify(const IlbcEncoderState* state, const int16_t* residual);
/* Quantises the stateShortLength residual samples at `residual` into the
 * params' scaleIndex and stateIndex (reads stateFirst). synthFilter is the
 * filter of sub-block s - 1; weightFilters that of s - 1, followed by s's. */
void TavixRtcIlbcfix_StateSearch(const IlbcEncoderState* state, IlbcFrameParams* params,
                                 const int16_t* residual, const int16_t* synthFilter,
                                 const int16_t* weightFilters);
/* The noise-feedback loop over the scaled state (Q11). */
void TavixRtcIlbcfix_AbsQuant(const IlbcEncoderState* state, IlbcFrameParams* params,
                              const int16_t* scaled, const int16_t* weightFilters);
/* predBuffer has 10 samples of history before it; lengths of the two
 * sections, each filtered by its own weighting filter. */
void TavixRtcIlbcfix_AbsQuantLoop(int16_t* predBuffer, const int16_t* weighted,
                                  const int16_t* weightFilters, const int16_t* sectionLengths,
                                  int16_t* index);
/* The level (out) and index of value among count ascending levels. */
void TavixRtcIlbcfix_SortSq(int16_t* level, int16_t* index, int16_t value, const int16_t* levels,
                            int16_t count);
/* length residual samples rebuilt from the scale and sample indices. */
void TavixRtcIlbcfix_StateConstruct(int16_t scaleIndex, const int16_t* stateIndex,
                                    const int16_t* synthFilter, int16_t* out, int length);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_START_STATE_H_ */
