/* HVXC decoder: the voiced half of an output frame. A periodic excitation from the
 * harmonic amplitudes and running phases (one 128-sample period, read at the pitch's
 * step and cross-faded between the old and new period), shaped noise for partly
 * voiced frames, and 1/A(z) following the LSPs in eight 20-sample steps. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_DEC_VOICED_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_DEC_VOICED_H_

#include <stdint.h>

#include "speech_codecs/hvxc/src/hvxc_dec_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  float c_dis_v[160]; /* c_dis_v_v, c_dis_v_uv and c_dis_uv_v are the same values */
  float c_con[160];
  float c_dis[180];
} HvxcVoicedWindows;

/* Built once, shared read-only. */
const HvxcVoicedWindows* IPC_make_c_dis(void);

float modu2pai(float x);
/* The pitch counts as continuous when it moves by less than a tenth of p0. */
int HvxcPitchContinuous(float p0, float p1);
/* One period from bins 0..64: amplitudes and phases. */
void ifft_am(const float* am, const float* ph, float* out);
/* Delay mode 0's eight LSP sets from the previous and current sets (11 each). */
void IPC_ip_lsp_LD(const float (*lsp)[11], float (*out)[11]);

/* pitch[2], vuv[2]: previous, current; amp: the current 128 amplitudes. */
void IPC_vExt_fft(HvxcDecState* st, const float* pitch, const float* amp, const int32_t* vuv, float* out);
void IPC_UvAdd(HvxcDecState* st, const float* pitch, const float* amp, const int32_t* vuv, float* out);
/* The voiced half: lsp[20] previous and current (0.5 = Nyquist). */
void harm_srew_synt(HvxcDecState* st, const float* amp, const float* pitch, const int32_t* vuv, const float* lsp,
                    float* out);

#ifdef __cplusplus
}
#endif

#endif
