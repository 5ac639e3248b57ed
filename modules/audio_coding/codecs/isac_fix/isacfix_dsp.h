/* Signal processing kernels of the iSAC fixed-point codec and the
 * fixed-point building blocks they share. */
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_DSP_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_DSP_H_

#include <stdint.h>

#include "common_audio/signal_processing/include/spl_inl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The products below are printed as a high and a low part of b,
 * a (b >> 16) 2^(16-q) + ((a (b & 0xFFFF)) [>> 1] + r) >> (q-1 or q), wrapping;
 * for |a| <= 32768 the parts add up to (a b + 2^(q-1)) >> q exactly (for
 * M16, with the low part halved first, (a (b >> 1) + 2^14) >> 15), and the
 * low 32 bits of that are the wrapping sum. One 64-bit product is what the
 * inner loops run. */
static inline int32_t TavixRtcIsacfix_ProductShift(int32_t a, int64_t b, int q) {
  return (int32_t)(uint32_t)(uint64_t)(((int64_t)a * b + ((int64_t)1 << (q - 1))) >> q);
}

/* About (a x b) >> 16 for a 16-bit a: a x (b >> 16) + ((a x ((b & 0xFFFF) >> 1)
 * + 0x4000) >> 15), wrapping. */
static inline int32_t TavixRtcIsacfix_M16(int32_t a, int32_t b) {
  return TavixRtcIsacfix_ProductShift(a, b >> 1, 15);
}

/* About (a x b) >> 15: 2 a (b >> 16) + ((((b & 0xFFFF) a) >> 1) + 0x2000) >> 14. */
static inline int32_t TavixRtcIsacfix_M15(int32_t a, int32_t b) {
  return TavixRtcIsacfix_ProductShift(a, b, 15);
}

/* About (c x x) >> 16 for a 32-bit Q16 coefficient c. */
static inline int32_t TavixRtcIsacfix_L(int32_t c, int32_t x) {
  const int16_t lo = (int16_t)(uint16_t)((uint32_t)c & 0xFFFFu);
  const int32_t hi = (c >> 16) + (lo < 0 ? 1 : 0);
  return TavixRtcSpl_AddWrapW32(TavixRtcSpl_MulWrapW32(hi, x), TavixRtcIsacfix_M16(lo, x));
}

/* About (a x b) >> 14: 4 a (b >> 16) + ((((b & 0xFFFF) a) >> 1) + 0x1000) >> 13. */
static inline int32_t TavixRtcIsacfix_M14(int32_t a, int32_t b) {
  return TavixRtcIsacfix_ProductShift(a, b, 14);
}

/* About (a x b) >> 11: 32 a (b >> 16) + ((((b & 0xFFFF) a) >> 1) + 512) >> 10. */
static inline int32_t TavixRtcIsacfix_M11(int32_t a, int32_t b) {
  return TavixRtcIsacfix_ProductShift(a, b, 11);
}

/* Filter banks. */
typedef struct IsacfixPreFilterBank {
  int32_t upper_ap_state[4]; /* Q16; the first two are used */
  int32_t lower_ap_state[4];
  int16_t upper_lookahead[24];
  int16_t lower_lookahead[24];
  int32_t hp_state[2];
} IsacfixPreFilterBank;

typedef struct IsacfixPostFilterBank {
  int32_t lower_ap_state[6]; /* Q16; the first two are used */
  int32_t upper_ap_state[6];
  int32_t hp_state1[2];
  int32_t hp_state2[2];
} IsacfixPostFilterBank;

extern const int16_t TavixRtcIsacfix_kUpperApFactorsQ15[2];
extern const int16_t TavixRtcIsacfix_kLowerApFactorsQ15[2];
extern const int16_t TavixRtcIsacfix_kHpStCoeffInQ30[8];
extern const int16_t TavixRtcIsacfix_kHPStCoeffOut1Q30[8];
extern const int16_t TavixRtcIsacfix_kHPStCoeffOut2Q30[8];

void TavixRtcIsacfix_InitPreFilterbank(IsacfixPreFilterBank* s);
void TavixRtcIsacfix_InitPostFilterbank(IsacfixPostFilterBank* s);
void TavixRtcIsacfix_HighpassFilterFixDec32(int16_t* io, int16_t count, const int16_t* coeff,
                                            int32_t* state);
void TavixRtcIsacfix_AllpassFilter2FixDec16C(int16_t* ch1, int16_t* ch2, const int16_t* f1,
                                             const int16_t* f2, int count, int32_t* state1,
                                             int32_t* state2);
/* 480 samples (high-passed in place) to the lower and upper band, 240
 * samples each plus 24 of look-ahead. */
void TavixRtcIsacfix_SplitAndFilter1(int16_t* in, int16_t* lower, int16_t* upper,
                                     IsacfixPreFilterBank* s);
/* Upper and lower channel (240 each, filtered in place) to 480 samples. */
void TavixRtcIsacfix_FilterAndCombine1(int16_t* upper, int16_t* lower, int16_t* out,
                                       IsacfixPostFilterBank* s);

/* Lattices over six sub-frames of 40 samples. The analysis whitens `in`
 * (Q0) into `out` (Q9) with its state in Q15; the synthesis turns `in`
 * (Q25) into samples with its state in Q0. rc holds 6 x order Q15
 * coefficients, gains the frame's 12 Q17 gains (sub-frame u takes gain
 * 2u + band). */
void TavixRtcIsacfix_NormLatticeFilterMa(int16_t order, int32_t* state, const int16_t* in,
                                         const int16_t* rc, const int32_t* gains, int16_t band,
                                         int16_t* out);
void TavixRtcIsacfix_NormLatticeFilterAr(int16_t order, int16_t* state, const int32_t* in,
                                         const int16_t* rc, const int32_t* gains, int16_t band,
                                         int16_t* out);
/* One analysis stage over 39 samples: with g this stage's row, g_next the
 * next stage's row from its second entry and f the forward values from the
 * second entry, f[n] and g_next[n] for n = 0..38 from g[n]. */
void TavixRtcIsacfix_FilterMaLoopC(int16_t sth, int16_t cth, int32_t inv_cth, const int32_t* g,
                                   int32_t* g_next, int32_t* f);
/* The all-pole lattice over f[1..39] with the stage outputs g. */
void TavixRtcIsacfix_FilterArLoop(int16_t* g, int16_t* f, const int16_t* cth, const int16_t* sth,
                                  int16_t order);

/* The encoder's masking model. */
typedef struct IsacfixMaskFiltState {
  int16_t data_buffer_lo[256];
  int16_t data_buffer_hi[256];
  int32_t corr_lo[13];
  int32_t corr_hi[7];
  int16_t corr_q_lo[13]; /* Q domain of each memory value */
  int16_t corr_q_hi[7];
  int32_t lattice_lo[13]; /* the whitening lattices' states, Q15 */
  int32_t lattice_hi[7];
  uint32_t old_energy;
} IsacfixMaskFiltState;

void TavixRtcIsacfix_InitMaskingEnc(IsacfixMaskFiltState* s);
/* Autocorrelation r[0..order] in 64 bits, scaled right by *scale so r[0]
 * fits 32 bits. Returns order + 1. */
int TavixRtcIsacfix_AutocorrC(int32_t* r, const int16_t* x, int16_t n, int16_t order, int16_t* scale);
/* The residual energy of polynomial a (Q q_a) on correlation r (Q q_r), and
 * its Q. */
int32_t TavixRtcIsacfix_CalculateResidualEnergyC(int order, int32_t q_r, int32_t q_a,
                                                 const int16_t* a, const int32_t* r, int* q_out);
/* The variance scale (Q14) of a block from its level changes and voicing. */
void TavixRtcIsacfix_GetVars(const int16_t* lower, const int16_t* pitch_gains_q12,
                             uint32_t* old_energy, int16_t* var_scale);
/* Per sub-frame models and gains of a block. */
void TavixRtcIsacfix_GetLpcCoef(const int16_t* lower_la, const int16_t* upper_la,
                                IsacfixMaskFiltState* s, int16_t s2nr_q10,
                                const int16_t* pitch_gains_q12, int32_t* gains_q17,
                                int16_t* lower_rc_q15, int16_t* upper_rc_q15);

/* Pitch filters and analysis. */
typedef struct IsacfixPitchFilterState {
  int16_t history[190];
  int16_t damper[5]; /* newest first */
  int16_t old_lag;   /* Q7 */
  int16_t old_gain;  /* Q12 */
} IsacfixPitchFilterState;

typedef struct IsacfixPitchAnalysisState {
  int16_t dec_buffer[72];
  int32_t dec_state[5];
  int16_t input_buffer[24];
  IsacfixPitchFilterState gain_filter;
  IsacfixPitchFilterState pre_filter;
} IsacfixPitchAnalysisState;

enum { kIsacfixPitchPre = 1, kIsacfixPitchPreLookahead = 2, kIsacfixPitchPost = 4 };

void TavixRtcIsacfix_InitPitchFilter(IsacfixPitchFilterState* s);
void TavixRtcIsacfix_InitPitchAnalysis(IsacfixPitchAnalysisState* s);
void TavixRtcIsacfix_DecimateAllpass32(const int16_t* in, int32_t* state, int n, int16_t* out);
/* 65 log-domain normalised correlations (Q8) of a 192-sample buffer. */
void TavixRtcIsacfix_PCorr2Q32(const int16_t* v, int32_t* out);
void TavixRtcIsacfix_InitialPitch(const int16_t* in, IsacfixPitchAnalysisState* s, int16_t* lags_q7);
void TavixRtcIsacfix_PitchFilterGains(const int16_t* in, IsacfixPitchFilterState* s,
                                      const int16_t* lags_q7, int16_t* gains_q12);
/* Mode 1: 240 samples pre-filtered; 2: 240 + 24 (the state follows the
 * first 240); 4: post-filter, the caller's gains scaled by 1.3 first. */
void TavixRtcIsacfix_PitchFilter(const int16_t* in, int16_t* out, IsacfixPitchFilterState* s,
                                 const int16_t* lags_q7, int16_t* gains_q12, int mode);
void TavixRtcIsacfix_PitchAnalysis(const int16_t* in, int16_t* out, IsacfixPitchAnalysisState* s,
                                   int16_t* lags_q7, int16_t* gains_q12);

/* Unscaled 240-point DFT in 16-bit arithmetic, in place; sign -1 forward,
 * 1 inverse. Returns 0. */
int16_t TavixRtcIsacfix_FftRadix16Fastest(int16_t* re, int16_t* im, int16_t sign);

/* Two whitened half bands (Q9, 240 each; used as work space) to 240 complex
 * spectrum values (Q7, saturated to 16 bits). */
void TavixRtcIsacfix_Time2SpecC(int16_t* lower_q9, int16_t* upper_q9, int16_t* real_q7,
                                int16_t* imag_q7);
/* The spectrum (Q7, used as work space) back to the half bands (Q16). */
void TavixRtcIsacfix_Spec2TimeC(int16_t* real_q7, int16_t* imag_q7, int32_t* lower_q16,
                                int32_t* upper_q16);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_DSP_H_ */
