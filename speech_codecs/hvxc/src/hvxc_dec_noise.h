/* HVXC decoder: the unvoiced excitation (coded shapes and gains at fixed rate, gained
 * noise at variable rate), and the noise half of an output frame: the excitation
 * delayed, faded at voicing transitions, through 1/A(z) of the previous and the
 * current frame and the noise post filter. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_DEC_NOISE_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_DEC_NOISE_H_

#include <stdint.h>

#include "speech_codecs/hvxc/src/hvxc_dec_state.h"
#include "speech_codecs/hvxc/src/hvxc_services.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  float up[180];   /* 0 to 79, rising over 30, then 1 */
  float down[180]; /* 1 to 49, falling over 30, 0 from 80 */
} HvxcCelpFades;

/* Built once, shared read-only. */
const HvxcCelpFades* IPC_make_w_celp(void);

/* slot: shapes[2], gains[2], enhancement shapes[4], gains[4]; enh_sub: 0 for the
 * base layer only, else the enhancement sub-frames to add (4 or 3). */
void td_decoder(int vuv, const int32_t* slot, int enh_sub, float* out);
void td_decoderVR(HvxcRandom* r, int vuv, const int32_t* slot, int enhance, uint32_t options, float* out);

/* n normal numbers (polar method, unit deviation). */
void gengs(HvxcRandom* r, float* out, int n);
void ClippingVec(float* v, int n);
void RegularizeVector(float* v, int n);

/* Delay and transition fade of the noise excitation; vuv[2] previous, current. */
void IPC_uvExt(HvxcDecState* st, const int32_t* vuv, float* out, const float* exc);
/* Noise half of one output frame. lsp: previous and current (0.5 = Nyquist). */
void td_synt(HvxcDecState* st, const float* exc, const int32_t* vuv, const float* lsp, float* out);

/* y = x - sum a[k] y(n - k) over n <= 160 samples; mem holds the last ten outputs,
 * newest first, and is updated. */
void HvxcAllPole(const float* x, float* out, int n, const float* a, float* mem);

/* a[0] = 1, a[k] = -c[k] from the LSPs (0.5 = Nyquist). */
void HvxcLspToPoly(const float* lsp, float* a);

#ifdef __cplusplus
}
#endif

#endif
