/* HVXC decoder: LSP decoding from the two-stage split books, the 4000 bit/s
 * enhancement, the normal numbers of the noise substitution and the interpolation of
 * one output frame's parameters between the previous and the current frame. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_DEC_LSP_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_DEC_LSP_H_

#include <stdint.h>

#include "speech_codecs/hvxc/src/hvxc_dec_state.h"
#include "speech_codecs/hvxc/src/hvxc_services.h"

#ifdef __cplusplus
extern "C" {
#endif

/* idx: i0..i4 (i1 unused). first: 32 x 10, direct and pred: 80 x 5 (64 rows for
 * LSPs 1-5, then 16 for LSPs 6-10). With i4 = 1 and prediction allowed the first
 * stage is blended with memory (weight 0.7); with i4 = 1 and prediction not allowed
 * the first-stage row stands alone. Stabilised with minimum gap 1/64. out on the
 * 0..1 scale. */
void pan_lspdec(const float* memory, float* out, const int32_t* idx, const float (*first)[10],
                const float (*direct)[5], const float (*pred)[5], int prediction_allowed);

/* Adds enhancement row e and applies the spacing rules; a vector the rules leave
 * unordered or outside [1/64, 63/64] is re-spaced (gap 1/64), which keeps the
 * synthesis filters stable. Returns 1 when that happened. */
int IPC_DecLspEnh(int e, float* lsp);

/* One normal number (standard deviation 0.25) by the polar method. */
float get_gaussian(HvxcRandom* r);

typedef struct {
  int32_t vuv;
  float pitch;
  float lsp[10];
  float amp[kHvxcDecHarm];
  float exc[kHvxcDecFrame];
} HvxcInterp;

/* Parameters of the output frame at x in (0, 1] between the previous (x = 0) and the
 * current frame (x = 1), from the record's pairs (voicing, pitch, second-stage LSP
 * and excitation pairs, amplitudes); noise substitution unless option bit 3. */
void IPC_InterpolateParams(HvxcDecState* st, float x, HvxcInterp* out);

#ifdef __cplusplus
}
#endif

#endif
