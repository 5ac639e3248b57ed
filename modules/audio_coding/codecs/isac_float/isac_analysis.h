/*
 * Floating-point analysis routines of the iSAC codec: the band-split front
 * end, the filter primitives, the pitch filter and the pitch analysis. All
 * state lives in caller-owned records; nothing is allocated.
 */
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FLOAT_ISAC_ANALYSIS_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FLOAT_ISAC_ANALYSIS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kIsacFrameSamples = 480,     /* 30 ms at 16 kHz */
  kIsacHalfFrameSamples = 240, /* one half band */
  kIsacLookahead = 24,         /* look-ahead samples per half band */
  kIsacPitchSubframes = 4,
  kIsacPitchBufferSize = 190,
  kIsacPitchDampOrder = 5,
  kIsacWeightOrder = 6,
  kIsacDecimatedBuffer = 72
};

/* Band-split filter state, single precision. */
typedef struct PreFilterBankState {
  float upper_ap_state[2];
  float lower_ap_state[2];
  float upper_la_ap_state[2];
  float lower_la_ap_state[2];
  float upper_la_buffer[kIsacLookahead]; /* newest first */
  float lower_la_buffer[kIsacLookahead];
  float hp_state[2];
} PreFilterBankState;

typedef struct PitchFilterState {
  double history[kIsacPitchBufferSize];
  double damper_state[kIsacPitchDampOrder];
  double old_lag;
  double old_gain;
} PitchFilterState;

typedef struct WeightingFilterState {
  double buffer[kIsacHalfFrameSamples];
  double weighted_state[kIsacWeightOrder];
  double whitened_state[kIsacWeightOrder];
  double window[kIsacHalfFrameSamples];
} WeightingFilterState;

typedef struct PitchAnalysisState {
  double decimated_buffer[kIsacDecimatedBuffer];
  double decimator_state[5];
  double hp_state[2];
  double whitened_buffer[kIsacLookahead];
  double input_buffer[kIsacLookahead];
  PitchFilterState weighted_pitch_filter;
  PitchFilterState pitch_filter;
  WeightingFilterState weighting_filter;
} PitchAnalysisState;

/* Synthesis filter bank state, single precision. */
typedef struct PostFilterBankState {
  float upper_ap_state[2];
  float lower_ap_state[2];
  float hp_state1[2];
  float hp_state2[2];
} PostFilterBankState;

void TavixRtcIsac_InitPostFilterbank(PostFilterBankState* state);
/* 240 low and 240 high half-band samples recombined into 480 at 16 kHz. */
void TavixRtcIsac_FilterAndCombineFloat(const float* inLP, const float* inHP, float* out,
                                        PostFilterBankState* state);

/* Front end and primitives. */
void TavixRtcIsac_InitPreFilterbank(PreFilterBankState* state);
void TavixRtcIsac_SplitAndFilterFloat(const float* in, float* LP, float* HP, double* LP_la,
                                      double* HP_la, PreFilterBankState* state);
/* The look-ahead lower band of SplitAndFilterFloat alone (the same values);
 * the high-pass and look-ahead states advance as there, the phase-equalised
 * path's states are left alone. */
void TavixRtcIsac_SplitLowerLookahead(const float* in, double* LP_la, PreFilterBankState* state);
/* History is read from inout[-1] .. inout[-order]. */
void TavixRtcIsac_AllPoleFilter(double* inout, const double* coef, int length, int order);
/* History is read from in[-1] .. in[-order]. */
void TavixRtcIsac_AllZeroFilter(const double* in, const double* coef, int length, int order,
                                double* out);
/* Pole history is out[-1] .. out[-order]. */
void TavixRtcIsac_ZeroPoleFilter(const double* in, const double* zero_coef, const double* pole_coef,
                                 int length, int order, double* out);
void TavixRtcIsac_AutoCorr(double* r, const double* x, size_t N, int order);
void TavixRtcIsac_BwExpand(double* out, const double* in, double coef, int16_t length);
double TavixRtcIsac_LevDurb(double* a, double* k, const double* r, size_t order);

/* Pitch filter: lags and gains hold one value per 60-sample sub-frame. */
void TavixRtcIsac_InitPitchFilter(PitchFilterState* state);
void TavixRtcIsac_PitchfilterPre(const double* in, double* out, PitchFilterState* state,
                                 const double* lags, const double* gains);
/* Scales the caller's gains by -1.3 first. */
void TavixRtcIsac_PitchfilterPost(const double* in, double* out, PitchFilterState* state,
                                  const double* lags, double* gains);
/* 264 samples: 240 and 24 of look-ahead. */
void TavixRtcIsac_PitchfilterPre_la(const double* in, double* out, PitchFilterState* state,
                                    const double* lags, const double* gains);
/* 264 samples and four derivative signals of 264; the state is not changed. */
void TavixRtcIsac_PitchfilterPre_gains(
    const double* in, double* out, double out_derivatives[][kIsacHalfFrameSamples + kIsacLookahead],
    PitchFilterState* state, const double* lags, const double* gains);

/* Pitch analysis. */
void TavixRtcIsac_InitWeightingFilter(WeightingFilterState* state);
void TavixRtcIsac_InitPitchAnalysis(PitchAnalysisState* state);
void TavixRtcIsac_WeightingFilter(const double* in, double* weighted, double* whitened,
                                  WeightingFilterState* state);
void TavixRtcIsac_Highpass(const double* in, double* out, double* state, size_t N);
void TavixRtcIsac_Highpass_float(const float* in, double* out, double* state, size_t N);
void TavixRtcIsac_AllpassFilterForDec(double* inout, const double* factors, size_t N,
                                      double* states);
void TavixRtcIsac_DecimateAllpass(const double* in, double* state, size_t N, double* out);
void TavixRtcIsac_InitializePitch(const double* weighted, double old_lag, double old_gain,
                                  PitchAnalysisState* state, double* lags);
/* 240 samples in; 264 pitch-pre-filtered samples out, 4 lags (8 kHz samples)
 * and 4 gains. A null |out| gives the lags and gains alone, without running
 * the pre-filter that only |out| needs. */
void TavixRtcIsac_PitchAnalysis(const double* in, double* out, PitchAnalysisState* state,
                                double* lags, double* gains);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_CODING_CODECS_ISAC_FLOAT_ISAC_ANALYSIS_H_ */
