/* Harmonic amplitude analysis of the HVXC encoder: the pitch lag refined in quarter
 * samples and one amplitude per pitch harmonic fitted to the LPC residual's magnitude
 * spectrum, and the resampler between harmonic positions and the fixed 44-point
 * envelope. The tables are built into the caller's record at initialisation. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_HARM_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_HARM_H_

#ifdef __cplusplus
extern "C" {
#endif

enum { kHvxcBss = 2049, kHvxcFCoef = 65, kHvxcHarmonics = 128, kHvxcEnvDim = 44 };

typedef struct {
  float coef[256];       /* unit-energy Hamming window */
  float bsamp[kHvxcBss]; /* |DFT-2048| of the window, index 1024 at frequency 0 */
  float f_coef[kHvxcFCoef]; /* 8-times interpolation kernel */
} HvxcHarmTables;

void HvxcHarmTablesInit(HvxcHarmTables* t);

/* Amplitude records: three floats per harmonic; the third is the amplitude. */
typedef float HvxcAmRecord[3];

/* Amplitudes of harmonics 0..H (H = truncate(p / 2)) for lag p from the magnitude
 * spectrum X[0..127], with the fit errors below bin 50 (*err_lo) and above. *nh = H,
 * *fine = 2048 / p, *d = 256 / p. */
void makeAm_pl_reduce(const HvxcHarmTables* t, float p, int* nh, float* fine, float* d,
                      HvxcAmRecord* am, const float* X, float* err_lo, float* err_hi);

/* The analysis of one residual window: X (256 bins) of residual x window, the lag p
 * refined when it is at most 143.5, amplitudes of the low band at the low-band lag
 * and of the high band at the high-band lag (harmonics of neither keep what am held).
 * *lag_out is the low-band lag, at least 20.0. Returns 0, or -1 (nothing written) for a
 * size other than 256 or an offset other than -48. */
int harm_srew(const HvxcHarmTables* t, const float* residual, int size, int offset,
              float* lag_out, HvxcAmRecord* am, float* X, int* norm_mode, float p);

/* Resamples x[0..n] (spacing s_in) to out[0..m] (spacing s_out), positions rounded
 * to whole numbers on a common axis capped at 1024. n is at most 127 and m at most
 * 127; work holds 8 (n + 1) floats. */
void IpAmFIR_Deci_r(const HvxcHarmTables* t, const float* x, int n, float* work, float* out,
                    int m, float s_in, float s_out);

#ifdef __cplusplus
}
#endif

#endif
