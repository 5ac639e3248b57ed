/* Conversions between the three forms of an order-10 LPC filter: polynomial
 * (11 coefficients, Q12, a[0] = 4096), line spectral frequencies (Q13 radians,
 * ascending in 0..pi) and line spectral pairs (Q15 cosines, descending), with
 * the small vector operations that go with them. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_LSF_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_LSF_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Polynomial to LSF, the mean LSP standing in when the root search fails. */
void TavixRtcIlbcfix_Poly2Lsf(int16_t* lsf, const int16_t* a);
/* Polynomial to LSP through a Chebyshev root search on a 60-step grid; writes
 * the fallback vector whole when fewer than ten roots are found. */
void TavixRtcIlbcfix_Poly2Lsp(const int16_t* a, int16_t* lsp, const int16_t* fallback);
/* T5 + f[1] T4 + ... + f[5] / 2 at x (Q15), f in Q10; saturated to 16 bits. */
int16_t TavixRtcIlbcfix_Chebyshev(int16_t x, const int16_t* f);
/* LSP to LSF for count values ending at element 9 (count is capped at 10). */
void TavixRtcIlbcfix_Lsp2Lsf(const int16_t* lsp, int16_t* lsf, int count);
void TavixRtcIlbcfix_Lsf2Lsp(const int16_t* lsf, int16_t* lsp, int count);
void TavixRtcIlbcfix_Lsf2Poly(int16_t* a, const int16_t* lsf);
/* The product of (1 - 2 lsp[2i] z^-1 + z^-2) over i = 0..4, six Q24 values,
 * saturated to 32 bits. */
void TavixRtcIlbcfix_GetLspPoly(const int16_t* lsp, int32_t* f);
/* out = (in1 coef + in2 (16384 - coef) + 8192) >> 14, coef in Q14. */
void TavixRtcIlbcfix_Interpolate(int16_t* out, const int16_t* in1, const int16_t* in2,
                                 int16_t coef, int length);
/* out[i] = in[i] chirp[i] (Q15, rounded), out[0] = in[0]; in place allowed. */
void TavixRtcIlbcfix_BwExpand(int16_t* out, const int16_t* in, const int16_t* chirp,
                              int length);
/* Keeps count vectors of dim LSFs apart and inside 82..25723, in place.
 * Returns 1 if anything moved. */
int TavixRtcIlbcfix_LsfCheck(int16_t* lsf, int dim, int count);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_LSF_H_ */
