/* Small float routines shared by the HVXC encoder and decoder: rounding, windowing,
 * radix-2 FFT, block spectrum, LSP to LPC conversion, the unit-energy Hamming window
 * and LSP ordering. Pure functions: no state, no allocation. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_COMMON_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_COMMON_H_

#ifdef __cplusplus
extern "C" {
#endif

/* Swaps entries i and j of two parallel arrays. */
void HvxcSwapPair(float* a, float* b, int i, int j);

/* floor(x + 0.5): halves round towards +infinity. */
int IPC_inint(float x);

/* y[i] = w[i] * x[i] for i < n (y may alias x). */
void IPC_window(const float* x, const float* w, float* y, int n);

/* In-place forward transform of N = 2^m points, natural-order output.
 * m above 15 is refused (left unchanged): no caller needs it. */
void IPC_fft(float* re, float* im, int m);

/* In-place inverse transform, scaled by 1/N. */
void IPC_ifft(float* re, float* im, int m);

/* Magnitude and phase of a 256-sample block; re and im are work areas of 256. A null
 * phase skips the phase (callers that read only the magnitude). */
void IPC_fcall_fft(const float* x, float* mag, float* phase, float* re, float* im);

/* Ten LSPs f[0..9] (cycles per sample, ascending) to the negated coefficients
 * a[0..9] of the order-10 inverse filter: A(z) = 1 - sum a[k-1] z^-k. */
void IPC_lsp_lpc(const float* f, float* a);

/* Unit-energy symmetric Hamming window of n points (n >= 2). */
void IPC_makeCoef(float* w, int n);

/* Ascending bubble sort in place. */
void pan_sort(float* x, int n);

/* Sorts the LSPs (scale 0..1) and keeps every neighbour at least d apart inside
 * [d, 1 - d]. */
void pan_stab(float* x, int n, float d);

#ifdef __cplusplus
}
#endif

#endif
