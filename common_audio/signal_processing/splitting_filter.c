/* Two-band quadrature mirror filter bank over all-pass sections: 320 samples
 * split into 160 low-band and 160 high-band samples, and back. */
#include "common_audio/signal_processing/include/signal_processing_library.h"

/* Each direction runs two parallel branches of three cascaded all-pass sections. Analysis filters
   the odd and even input samples separately, then takes half the sum of the branches as the low
   band and half the difference as the high band. Synthesis undoes the sum and difference, gives
   each branch the coefficient set it has not yet passed, and interleaves the results. The state
   arrays carry the filter memory from one block to the next, so blocks must be passed in order. */
#define QMF_BAND_LENGTH 160

/* Unsigned, because 36982 and other entries do not fit in int16_t. */
const uint16_t TavixRtcSpl_kAllPassFilter1[3] = {6418, 36982, 57261};
const uint16_t TavixRtcSpl_kAllPassFilter2[3] = {21333, 49062, 63010};

/* One all-pass section from src to dst; state[0] and state[1] hold the last
 * input and output. */
static void AllPassSection(const int32_t* src, int len, int32_t* dst, uint16_t c,
                           int32_t* state) {
  /* The first output takes its predecessors from state, later ones from the arrays. src and dst
     must be different arrays, since src[k - 1] is still read after dst[k - 1] is written. */
  dst[0] = TavixRtcSpl_ScaledStepQ16(c, TavixRtcSpl_SubSatW32(src[0], state[1]), state[0]);
  for (int k = 1; k < len; k++)
    dst[k] = TavixRtcSpl_ScaledStepQ16(c, TavixRtcSpl_SubSatW32(src[k], dst[k - 1]), src[k - 1]);
  /* Saved for the next block; len must be at least 1. */
  state[0] = src[len - 1];
  state[1] = dst[len - 1];
}

/* state holds six words, two per section. Three passes, an odd number, leave the result in out. */
void TavixRtcSpl_AllPassQMF(int32_t* in, int len, int32_t* out, const uint16_t* coefficients,
                            int32_t* state) {
  /* The sections alternate between the two arrays; the input is overwritten. */
  AllPassSection(in, len, out, coefficients[0], state);
  AllPassSection(out, len, in, coefficients[1], state + 2);
  AllPassSection(in, len, out, coefficients[2], state + 4);
}

void TavixRtcSpl_AnalysisQMF(const int16_t* in, int16_t* low_band, int16_t* high_band,
                             int32_t* state1, int32_t* state2) {
  int32_t half_in1[QMF_BAND_LENGTH], half_in2[QMF_BAND_LENGTH];
  int32_t filter1[QMF_BAND_LENGTH], filter2[QMF_BAND_LENGTH];
  for (int i = 0; i < QMF_BAND_LENGTH; i++) {
    /* The factor 1024 adds ten fractional bits for the filters; even samples feed branch 2 and odd
       ones branch 1. */
    half_in2[i] = (int32_t)in[2 * i] * 1024;
    half_in1[i] = (int32_t)in[2 * i + 1] * 1024;
  }
  TavixRtcSpl_AllPassQMF(half_in1, QMF_BAND_LENGTH, filter1, TavixRtcSpl_kAllPassFilter1, state1);
  TavixRtcSpl_AllPassQMF(half_in2, QMF_BAND_LENGTH, filter2, TavixRtcSpl_kAllPassFilter2, state2);
  for (int i = 0; i < QMF_BAND_LENGTH; i++) {
    /* The shift by 11 removes the ten fractional bits and halves the sum; 1024 is half of 2048 and
       rounds. If both branches hold 1000 * 1024, low is 2049024 >> 11 = 1000 and high is 1024 >>
       11 = 0. */
    const int32_t sum = TavixRtcSpl_AddWrapW32(TavixRtcSpl_AddWrapW32(filter1[i], filter2[i]), 1024);
    const int32_t diff = TavixRtcSpl_AddWrapW32(TavixRtcSpl_SubWrapW32(filter1[i], filter2[i]), 1024);
    low_band[i] = TavixRtcSpl_SatW32ToW16(sum >> 11);
    high_band[i] = TavixRtcSpl_SatW32ToW16(diff >> 11);
  }
}

void TavixRtcSpl_SynthesisQMF(const int16_t* low_band, const int16_t* high_band, int16_t* out,
                              int32_t* state1, int32_t* state2) {
  int32_t half_in1[QMF_BAND_LENGTH], half_in2[QMF_BAND_LENGTH];
  int32_t filter1[QMF_BAND_LENGTH], filter2[QMF_BAND_LENGTH];
  for (int i = 0; i < QMF_BAND_LENGTH; i++) {
    /* low + high gives back analysis branch 1 and low - high branch 2, because the analysis halved
       both. */
    half_in1[i] = ((int32_t)low_band[i] + high_band[i]) * 1024;
    half_in2[i] = ((int32_t)low_band[i] - high_band[i]) * 1024;
  }
  /* The coefficient sets are crossed relative to the analysis, so that both branches end up having
     passed both filters. */
  TavixRtcSpl_AllPassQMF(half_in1, QMF_BAND_LENGTH, filter1, TavixRtcSpl_kAllPassFilter2, state1);
  TavixRtcSpl_AllPassQMF(half_in2, QMF_BAND_LENGTH, filter2, TavixRtcSpl_kAllPassFilter1, state2);
  for (int i = 0; i < QMF_BAND_LENGTH; i++) {
    /* Branch 2 came from the even samples and returns to them. No halving is needed here, so the
       shift is 10 and the rounding term 512. */
    out[2 * i] = TavixRtcSpl_SatW32ToW16(TavixRtcSpl_AddWrapW32(filter2[i], 512) >> 10);
    out[2 * i + 1] = TavixRtcSpl_SatW32ToW16(TavixRtcSpl_AddWrapW32(filter1[i], 512) >> 10);
  }
}
