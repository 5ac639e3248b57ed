/*
 * The detector's front end: the 2:1 decimators that bring 16 and 32 kHz to
 * 8 kHz, and the all-pass split tree whose six band energies are the features.
 */
#include <string.h>

#include "modules/audio_processing/vad_core.h"

/* Sums that may leave 32 bits wrap, as the fixed-point design assumes;
 * computed unsigned so that the wrap is defined. */
static inline int32_t Wrap32(int64_t v) {
  return (int32_t)(uint32_t)(uint64_t)v;
}

static const int16_t kAllPassCoefsQ13[2] = {5243, 1392};
static const int16_t kAllPassCoefsQ15[2] = {20972, 5571};
static const int16_t kHpZeroCoefs[3] = {6631, -13262, 6631};
static const int16_t kHpPoleCoefs[3] = {16384, -7756, 5620};
static const int16_t kOffsetVector[kNumChannels] = {368, 368, 272, 176, 176, 176};
static const int16_t kLogConst = 24660;         /* 160 log10(2), Q9 */
static const int16_t kLogEnergyIntPart = 14336; /* 14 in Q10 */

void TavixRtcVad_Downsampling(const int16_t* signal_in, int16_t* signal_out, int32_t* filter_state,
                              int in_length) {
  int32_t upper = filter_state[0];
  int32_t lower = filter_state[1];
  const int half_length = in_length >> 1;
  for (int n = 0; n < half_length; n++) {
    const int16_t x0 = signal_in[2 * n];
    const int16_t x1 = signal_in[2 * n + 1];
    const int16_t y0 = (int16_t)((upper >> 1) + ((kAllPassCoefsQ13[0] * x0) >> 14));
    upper = (int32_t)x0 - ((kAllPassCoefsQ13[0] * y0) >> 12);
    const int16_t y1 = (int16_t)((lower >> 1) + ((kAllPassCoefsQ13[1] * x1) >> 14));
    lower = (int32_t)x1 - ((kAllPassCoefsQ13[1] * y1) >> 12);
    signal_out[n] = (int16_t)(y0 + y1);
  }
  filter_state[0] = upper;
  filter_state[1] = lower;
}

/* First-order all-pass section over every second input sample. */
static void AllPassFilter(const int16_t* data_in, int data_length, int16_t coefficient,
                          int16_t* filter_state, int16_t* data_out) {
  int32_t state32 = (int32_t)*filter_state * 65536; /* Q16 */
  for (int i = 0; i < data_length; i++) {
    const int16_t x = data_in[2 * i];
    const int16_t y = (int16_t)(Wrap32((int64_t)state32 + (int64_t)coefficient * x) >> 16);
    data_out[i] = y;
    state32 = Wrap32(2 * ((int64_t)x * 16384 - (int64_t)coefficient * y));
  }
  *filter_state = (int16_t)(state32 >> 16);
}

/* Halves a band: high = upper - lower, low = upper + lower, each at half rate. */
static void SplitFilter(const int16_t* data_in, int data_length, int16_t* upper_state,
                        int16_t* lower_state, int16_t* hp_data_out, int16_t* lp_data_out) {
  const int half_length = data_length >> 1;
  AllPassFilter(&data_in[0], half_length, kAllPassCoefsQ15[0], upper_state, hp_data_out);
  AllPassFilter(&data_in[1], half_length, kAllPassCoefsQ15[1], lower_state, lp_data_out);
  for (int i = 0; i < half_length; i++) {
    const int16_t upper = hp_data_out[i];
    hp_data_out[i] = (int16_t)(upper - lp_data_out[i]);
    lp_data_out[i] = (int16_t)(upper + lp_data_out[i]);
  }
}

/* Second-order high-pass that leaves 80-250 Hz of the 0-250 Hz band. */
static void HighPassFilter(const int16_t* data_in, int data_length, int16_t* filter_state,
                           int16_t* data_out) {
  for (int i = 0; i < data_length; i++) {
    int32_t acc = kHpZeroCoefs[0] * data_in[i] + kHpZeroCoefs[1] * filter_state[0] +
                  kHpZeroCoefs[2] * filter_state[1];
    filter_state[1] = filter_state[0];
    filter_state[0] = data_in[i];
    acc -= kHpPoleCoefs[1] * filter_state[2];
    acc -= kHpPoleCoefs[2] * filter_state[3];
    filter_state[3] = filter_state[2];
    filter_state[2] = (int16_t)(acc >> 14);
    data_out[i] = filter_state[2];
  }
}

/* 10 log10 of the band energy in Q4 plus |offset|; adds to the total-energy
 * indicator while it is at most kMinEnergy. */
static void LogOfEnergy(const int16_t* data_in, int data_length, int16_t offset,
                        int16_t* total_energy, int16_t* log_energy) {
  int tot_rshifts = 0;
  uint32_t energy = (uint32_t)TavixRtcSpl_Energy(data_in, data_length, &tot_rshifts);
  if (energy == 0) {
    *log_energy = offset;
    return;
  }
  /* Normalise to 15 bits so that the mantissa gives the fraction of log2. */
  const int normalizing_rshifts = 17 - TavixRtcSpl_NormU32(energy);
  tot_rshifts += normalizing_rshifts;
  if (normalizing_rshifts < 0)
    energy <<= -normalizing_rshifts;
  else
    energy >>= normalizing_rshifts;
  const int16_t log2_energy = (int16_t)(kLogEnergyIntPart + ((energy & 0x3FFF) >> 4));
  int32_t value = ((kLogConst * log2_energy) >> 19) + ((tot_rshifts * kLogConst) >> 9);
  if (value < 0) value = 0;
  *log_energy = (int16_t)(value + offset);

  if (*total_energy <= kMinEnergy) {
    if (tot_rshifts >= 0)
      *total_energy = (int16_t)(*total_energy + kMinEnergy + 1);
    else
      *total_energy = (int16_t)(*total_energy + (int16_t)(energy >> -tot_rshifts));
  }
}

int16_t TavixRtcVad_CalculateFeatures(VadInstT* self, const int16_t* data_in, int data_length,
                                      int16_t* features) {
  int16_t total_energy = 0;
  /* Largest frame: 240 samples at 8 kHz, so at most 120 after one split. */
  int16_t hp_120[120], lp_120[120];
  int16_t hp_60[60], lp_60[60];
  const int half_data_length = data_length >> 1;
  int length = half_data_length;

  /* 0-4 kHz into 2-4 and 0-2 kHz. */
  SplitFilter(data_in, data_length, &self->upper_state[0], &self->lower_state[0], hp_120, lp_120);

  /* 2-4 kHz into 3-4 (feature 5) and 2-3 kHz (feature 4). */
  SplitFilter(hp_120, length, &self->upper_state[1], &self->lower_state[1], hp_60, lp_60);
  length >>= 1;
  LogOfEnergy(hp_60, length, kOffsetVector[5], &total_energy, &features[5]);
  LogOfEnergy(lp_60, length, kOffsetVector[4], &total_energy, &features[4]);

  /* 0-2 kHz into 1-2 (feature 3) and 0-1 kHz. */
  length = half_data_length;
  SplitFilter(lp_120, length, &self->upper_state[2], &self->lower_state[2], hp_60, lp_60);
  length >>= 1;
  LogOfEnergy(hp_60, length, kOffsetVector[3], &total_energy, &features[3]);

  /* 0-1 kHz into 0.5-1 (feature 2) and 0-0.5 kHz. */
  SplitFilter(lp_60, length, &self->upper_state[3], &self->lower_state[3], hp_120, lp_120);
  length >>= 1;
  LogOfEnergy(hp_120, length, kOffsetVector[2], &total_energy, &features[2]);

  /* 0-0.5 kHz into 250-500 Hz (feature 1) and 0-250 Hz. */
  SplitFilter(lp_120, length, &self->upper_state[4], &self->lower_state[4], hp_60, lp_60);
  length >>= 1;
  LogOfEnergy(hp_60, length, kOffsetVector[1], &total_energy, &features[1]);

  /* 80-250 Hz (feature 0). */
  HighPassFilter(lp_60, length, self->hp_filter_state, hp_120);
  LogOfEnergy(hp_120, length, kOffsetVector[0], &total_energy, &features[0]);

  return total_energy;
}
