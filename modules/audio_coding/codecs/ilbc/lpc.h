/* Per-frame LPC work of the iLBC coder: analysis of the high-passed input into
 * LSF vectors, the split vector quantiser's searches, and the interpolation of
 * LSF between frames into one synthesis and one weighting filter per 40-sample
 * sub-block (11 Q12 coefficients each). */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_LPC_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_LPC_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/ilbc/defines.h"

#ifdef __cplusplus
extern "C" {
#endif

/* out[i] = in[i] * window[i] (Q31) on inputs normalised by in[0]'s shift. */
void TavixRtcIlbcfix_Window32W32(int32_t* out, const int32_t* in, const int32_t* window,
                                 int count);
/* lpcSetCount LSF vectors of 10 from the frame, through the state's buffer. */
void TavixRtcIlbcfix_SimpleLpcAnalysis(int16_t* lsf, const int16_t* frame,
                                       IlbcEncoderState* state);
/* Exhaustive searches: the first code vector of least squared distance. */
void TavixRtcIlbcfix_Vq3(int16_t* out, int16_t* index, const int16_t* cb,
                         const int16_t* target, int16_t size);
void TavixRtcIlbcfix_Vq4(int16_t* out, int16_t* index, const int16_t* cb,
                         const int16_t* target, int16_t size);
/* Three splits (dims 3, 3, 4) searched in turn in consecutive parts of cb. */
void TavixRtcIlbcfix_SplitVq(int16_t* out, int16_t* index, const int16_t* lsf,
                             const int16_t* cb, const int16_t* dims, const int16_t* sizes);
/* Quantises setCount (1 or 2) LSF vectors of 10 with the split codebook:
 * three indices per vector. */
void TavixRtcIlbcfix_SimpleLsfQ(int16_t* lsfDequant, int16_t* index, const int16_t* lsf,
                                int16_t setCount);
/* The code vectors of the indices: one vector, or two for a count of 2 or
 * more. An index past its split's size (the unpacker's fields cannot hold
 * one) is taken as the split's last vector. */
void TavixRtcIlbcfix_SimpleLsfDeQ(int16_t* lsfDequant, const int16_t* index, int16_t setCount);
/* One frame's analysis, quantisation, check and interpolation: the
 * sub-blocks' synthesis and weighting filters and the LSF indices. */
void TavixRtcIlbcfix_LpcEncode(int16_t* synthFilters, int16_t* weightFilters, int16_t* lsfIndex,
                               const int16_t* frame, IlbcEncoderState* state);
/* Interpolate(lsf1, lsf2, coef in Q14), then the polynomial of the result. */
void TavixRtcIlbcfix_LsfInterpolate2PloyEnc(int16_t* a, const int16_t* lsf1,
                                            const int16_t* lsf2, int16_t coef, int length);
void TavixRtcIlbcfix_LspInterpolate2PolyDec(int16_t* a, const int16_t* lsf1,
                                            const int16_t* lsf2, int16_t coef, int length);
/* The encoder's filters of every sub-block from this frame's LSF sets and the
 * previous frame's; lsfOld and lsfDequantOld then take the last sets. */
void TavixRtcIlbcfix_SimpleInterpolateLsf(int16_t* synthFilters, int16_t* weightFilters,
                                          const int16_t* lsf, const int16_t* lsfDequant,
                                          int16_t* lsfOld, int16_t* lsfDequantOld,
                                          int length, const IlbcEncoderState* state);
/* The decoder's synthesis filters, formed exactly as the encoder's. */
void TavixRtcIlbcfix_DecoderInterpolateLsp(int16_t* synthFilters, const int16_t* lsfDequant,
                                           int length, IlbcDecoderState* state);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_LPC_H_ */
