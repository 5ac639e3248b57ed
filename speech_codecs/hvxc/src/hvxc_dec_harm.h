/* HVXC decoder: harmonic amplitudes of one frame from the 44-point envelope (two
 * shapes and a gain), its silence test, the dimension conversion to the harmonics of
 * the pitch through the 8-times interpolation kernel, and the 4000 bit/s refinement
 * of the lowest harmonics. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_DEC_HARM_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_DEC_HARM_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 65-point interpolation kernel (built once, shared read-only). */
const float* IPC_make_f_coef_dec(void);

/* The silence test: the level below 1.0, or its mean with the frame before's below
 * 1.4. */
int HvxcEnvelopeSilent(float prev_level, float rms);

/* amp: 128 amplitudes out (0 and above the last harmonic are 0). *pitch is scaled by
 * inv_pitch_factor and held to 8..147 in place. shapes[2], gain: envelope indices;
 * enh[4]: the split indices, read in decoding modes 1 and 2 of a sounding frame.
 * *prev_level is the envelope level of the frame before, updated. */
void harm_sew_dec(float* amp, float* pitch, int vuv, const int32_t* shapes, int gain, const int32_t* enh,
                  float* prev_level, int dec_mode, float inv_pitch_factor);

#ifdef __cplusplus
}
#endif

#endif
