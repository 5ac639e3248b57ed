/* Order-10 LPC analysis of the encoder's analysis window, its line spectral
 * frequencies and the LPC residual. No allocation: work areas live on the stack and
 * memories in the caller's records. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_LPC_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_LPC_H_

#ifdef __cplusplus
extern "C" {
#endif

enum { kHvxcLpcOrder = 10, kHvxcLpcMaxOrder = 20, kHvxcLpcMaxSize = 1024 };

/* One autocorrelation analysis of signal[offset .. offset + size) under window[0..size).
 * coef[0..order) are bandwidth-expanded predictor coefficients (A(z) = 1 - sum coef[j]
 * z^-(j+1)); *first_rc is the first reflection coefficient. The recursion stops at a
 * stage whose reflection coefficient is not finite or has magnitude 1 or more; the
 * coefficients from that stage on are 0. Returns 0, or -1 (nothing written) for an
 * order outside 1..20 or a size outside 1..1024. */
int PHI_lpc_analysis(const float* signal, float* coef, float* first_rc, const float* window,
                     int offset, int size, const float* gamma, int order);

/* count analyses, analysis k with offsets[k], sizes[k], windows[k], its coefficients at
 * coef + k * order; every analysis writes *first_rc. Returns 0 or -1. */
int celp_lpc_analysis(const float* signal, float* coef, float* first_rc, const int* offsets,
                      const int* sizes, const float* const* windows, const float* gamma,
                      int order, int count);

/* Value of the Chebyshev series sum c[k] T_k(x), k < n, by the Clenshaw recurrence. */
float FNevChebP(const float* c, int n, float x);

/* Line spectral frequencies (radians, ascending) of a[0..order], a[0] = 1.
 * Returns 1 when all were found, 0 when fewer were (the rest are not written), -1 for
 * an order that is odd or outside 2..20 (nothing written). */
int pc2lsf(float* lsf, const float* a, int order);

/* The frame driver's LSF step: frequencies pc2lsf cannot find take the previous
 * frame's (k pi / 11 before the first frame), and each such frame is counted. */
typedef struct {
  float prev[kHvxcLpcOrder];
  unsigned failures;
} HvxcLsfTrack;
void HvxcLsfTrackInit(HvxcLsfTrack* t);
void HvxcLsfTrackAnalyse(HvxcLsfTrack* t, float* lsf, const float* a);

/* Residual of a 256-sample window through A(z) = a[0..10] (a[0] = 1 is implied),
 * with the ten samples before the window (the previous window's 150..159) as history. */
typedef struct {
  float hist[kHvxcLpcOrder];
} HvxcResidue;
void HvxcResidueInit(HvxcResidue* r);
void IPC_calc_residue256(HvxcResidue* r, const float* window, const float* a, float* residual);

#ifdef __cplusplus
}
#endif

#endif
