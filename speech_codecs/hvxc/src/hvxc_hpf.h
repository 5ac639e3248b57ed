/* The encoder's fourth-order high-pass over overlapping 256-sample windows that
 * advance by 160 samples, and the per-bin perceptual weights of the harmonic coder. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_HPF_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_HPF_H_

#ifdef __cplusplus
extern "C" {
#endif

enum { kHvxcWindow = 256, kHvxcHop = 160, kHvxcOverlap = 96 };

/* Two biquads y = x + b1 x1 + b2 x2 - a1 y1 - a2 y2, in the order they run. */
extern const double kHvxcHpfCoef[2][4];
/* The windowed filters divide the second biquad's output by this. */
extern const double kHvxcHpfScale;

/* One windowed filter's memory. Each caller (analysis copy, pitch, voicing) owns one. */
typedef struct {
  float x[2][2]; /* per biquad: last two inputs */
  float y[2][2]; /* per biquad: last two unscaled outputs */
  float tail[kHvxcOverlap]; /* filtered samples 160..255 of the previous window */
} HvxcHpFilter;

/* Filters window[256] in place. first != 0 clears the memory and filters all 256
 * samples; otherwise samples 0..95 take the stored filtered values and only 96..255
 * run through the filter, so every input sample is filtered once. The three names of
 * the encoder's stages are this one routine on three memories. */
void HvxcHpFilterWindow(HvxcHpFilter* f, float* window, int first);

/* The same two biquads with double memory and unit gain, over n samples in place. */
typedef struct {
  double x[2][2];
  double y[2][2];
} HvxcHpf4State;
void hpf4ji(HvxcHpf4State* s, float* x, int n);

/* weights[0..127] from the unquantised a[0..9] of A(z) = 1 + sum a[k-1] z^-k. */
void percep_weight_alpha(const float* a, float* weights);

#ifdef __cplusplus
}
#endif

#endif
