/* Supporting routines of the encoder's pitch candidate search: the residual's band
 * filters, the peak sort, the octave/third ambiguity test, the near-pitch scans and
 * the ageing of the per-frame neighbour records. The search itself builds on these. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_PITCH_SEARCH_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_PITCH_SEARCH_H_

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kHvxcBandTaps = 19,
  kHvxcBandLow = 3,    /* low-pass, cutoff pi/4 */
  kHvxcBandHigh = 9,   /* high-pass, cutoff pi/4 */
  kHvxcBandNone = 10,  /* unfiltered */
  kHvxcNgbFields = 5,
};

extern const float kHvxcLpfPiPer4[kHvxcBandTaps];
extern const float kHvxcHpfPi1Per4[kHvxcBandTaps];
/* Lag window of the residual's LPC analysis, lags 0..10. */
extern const float kHvxcPitchLagWindow[11];

/* y[n] = sum h[k] x[n + k - 9] over n < 256, samples outside the window 0, for the
 * encoder's modes 3, 9 and 10 (a copy). Other modes are refused with -1. y must not
 * alias x. */
int HvxcBandFilter(const float* x, float* y, int mode);

/* Sorts values[first..last] falling, moving lags[] with them: quicksort with the
 * middle element as pivot, elements strictly greater than the pivot to its left. */
void sort2(float* values, int first, int last, float* lags);

/* 1 when a is within 11% of a (in double) of 2b, b/2, 3b or b/3. */
int Ambiguous(float a, float b);

/* First peak (sorted order) with 0.9 p < lag < 1.1 p: *lag, record[0] = lag,
 * record[1] = best value / its value, record[2] = best value / r[0] (0 when r[0] is
 * 0). No match leaves everything unchanged. Returns 1 on a match. */
int ScanPeakPos(float* lag, int npeaks, const float* peak_lags, const float* peak_values,
                const float* r, float* record, float p);

/* The first peak lag with 0.81 p < lag < 1.2 p; 0 when r[0] is 0; truncate(p) when no
 * peak matches or the match's r / r[0] is below 0.1. */
int p_scan(int npeaks, const float* peak_lags, const float* r, float p);

/* records[i] = records[i + 1] for i = 0..n-2 (records of kHvxcNgbFields floats). */
void shift_ngbPrm(int n, float (*records)[kHvxcNgbFields]);

enum { kHvxcMaxPeaks = 128, kHvxcPeakLagMin = 21, kHvxcPeakLagMax = 146 };

/* The search's analysis of one 256-sample window: the order-10 residual of the window
 * (float LPC under the unit-energy Hamming window `coef` and the lag window), band
 * filtered by mode, its autocorrelation r[0..511] by a 512-point FFT, and the local
 * maxima of r over lags 21..146 sorted by falling value. A window with energy below
 * 4096 has an all-zero residual and no peaks. *stops counts analyses whose
 * prediction error vanished before order 10 (the rest of the filter is then 0).
 * Returns the number of peaks, or -1 for a refused mode. */
int HvxcPitchPeaks(const float* window, const float* coef, int mode, float* r,
                   float* peak_lags, float* peak_values, unsigned* stops);

/* One search's outcome and the analysis it came from. */
typedef struct {
  float lag;   /* chosen lag, 0 for none */
  float ratio; /* peak ratio */
  float norm;  /* normalised autocorrelation (0 when r[0] < 1e-5) */
  float best;  /* best peak value (0 without peaks) */
  float r[512];
  int npeaks;
  float lags[kHvxcMaxPeaks];
  float values[kHvxcMaxPeaks];
} HvxcPitchResult;

/* The decision rules over an analysed result (r, npeaks, lags, values filled):
 * cur is the current neighbour record (fields 0..3 set to the initial choice, 0..2
 * rewritten by a scan near the global pitch), prev the previous frame's, level the
 * frame level, g the global pitch and g_prev the previous one. With fewer than two
 * peaks the peak ratio is 2.0 and rules reading a second peak do not apply; with none
 * the initial choice is lag 0, value 0. */
void HvxcPitchDecide(HvxcPitchResult* res, float* cur, const float* prev, float level, float g,
                     float g_prev);

/* One search: HvxcPitchPeaks then HvxcPitchDecide. Returns 0, or -1 for a refused mode. */
int GetPitchNFD(const float* window, const float* coef, int mode, float* cur, const float* prev,
                HvxcPitchResult* res, float level, float g, float g_prev, unsigned* stops);

#ifdef __cplusplus
}
#endif

#endif
