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


/* The envelope books: 32 gains, two shape books of 16 x 44, and the four 4000 bit/s
 * split books one after another (128 x 2, 1024 x 4, 512 x 4, 64 x 4). */
typedef struct {
  const float* gains;
  const float* shape1;
  const float* shape2;
  const float* cb4k;
} HvxcEnvBooks;

/* The trained books of hvxc_tables.c. */
HvxcEnvBooks HvxcTrainedEnvBooks(void);

enum { kHvxcEnvGains = 32, kHvxcEnvShapes = 16, kHvxcEnhSplits = 4, kHvxcEnhHarmonics = 14 };
extern const int kHvxcEnhDim[kHvxcEnhSplits];
extern const int kHvxcEnhSize[kHvxcEnhSplits];

/* Weighted search of split s of cb4k for target r with weights w: the smallest sum of
 * (c - r)^2 w^2, the first row winning ties. Returns the row. */
int StVq(const HvxcEnvBooks* books, const float* r, const float* w, int s);

/* Quantises the amplitudes of harmonics 0..truncate(p / 2) of a voiced frame:
 * *lag is rounded to half samples (and replaced); shape[2] and *gain get the envelope
 * indices and, with enhance set, enh[4] the 4000 bit/s split indices. weights are the
 * 128 per-bin perceptual weights. Class 0 writes no index. Returns 0, or -1 (nothing
 * written) for a normalisation mode other than 0. */
int harm_quant(const HvxcHarmTables* t, const HvxcEnvBooks* books, const HvxcAmRecord* am,
               float* lag, const float* weights, int norm_mode, int vuv, int enhance, int* shape,
               int* gain, int* enh);

#ifdef __cplusplus
}
#endif

#endif
