/* HVXC decoder post filters: the voiced formant post filter following the LPC
 * envelope in 20-sample steps, the noise half's formant post filter and high-pass
 * (both delay modes), and the fixed band chain over the summed frame. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_DEC_POSTFIL_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_DEC_POSTFIL_H_

#include "speech_codecs/hvxc/src/hvxc_dec_state.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const double hpf_dec_coef[5];
extern const double hpf_posfil_uv_coef[5];
extern const double hvxc_bpf_final_coef[5];

/* Biquad {b1, b2, a1, a2, g} over 160 samples in place; state {x1, x2, y1, y2}.
 * Returns 160. */
int iir2(float* x, float* state, const double* coef);

/* lpc: eight sets of 11 (a[0] = 1). */
void IPC_posfil_v(float* x, const float (*lpc)[11], HvxcPostFilter* pf, int dec_mode);
/* lpc: the previous frame's set, then the current one. */
void IPC_posfil_u(float* x, const float (*lpc)[11], HvxcPostFilter* pf);
void IPC_posfil_u_LD(float* x, const float (*lpc)[11], HvxcPostFilter* pf);
void IPC_bpf(float* x, HvxcBandChain* bc);
/* Zero memories; the band chain's final coefficients set. */
void HvxcPostFilterReset(HvxcPostFilter* pf);
void HvxcBandChainReset(HvxcBandChain* bc);

#ifdef __cplusplus
}
#endif

#endif
