/*
 * Internals of the voice activity detector, visible to its tests: the instance
 * record, the 8 kHz feature filter bank, the Gaussian model and the minimum
 * tracker.
 */
#ifndef MODULES_AUDIO_PROCESSING_VAD_CORE_H_
#define MODULES_AUDIO_PROCESSING_VAD_CORE_H_

#include <stdint.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kNumChannels = 6 };  /* sub-bands */
enum { kNumGaussians = 2 }; /* per band and model */
enum { kTableSize = kNumChannels * kNumGaussians };
enum { kMinEnergy = 10 }; /* total-energy indicator needed for a decision */
enum { kVadInitMarker = 42 };

typedef struct TavixRtcVadInst {
  int vad; /* last decision, raw (hangover frames give 2 + count) */
  int32_t downsampling_filter_states[4];
  TavixRtcSpl_State48khzTo8khz state_48_to_8;
  int16_t noise_means[kTableSize];
  int16_t speech_means[kTableSize];
  int16_t noise_stds[kTableSize];
  int16_t speech_stds[kTableSize];
  int32_t frame_counter;
  int16_t over_hang;
  int16_t num_of_speech;
  int16_t index_vector[16 * kNumChannels];
  int16_t low_value_vector[16 * kNumChannels];
  int16_t mean_value[kNumChannels];
  int16_t upper_state[5];
  int16_t lower_state[5];
  int16_t hp_filter_state[4];
  int16_t over_hang_max_1[3];
  int16_t over_hang_max_2[3];
  int16_t individual[3];
  int16_t total[3];
  int init_flag;
} VadInstT;

int TavixRtcVad_InitCore(VadInstT* self);
int TavixRtcVad_set_mode_core(VadInstT* self, int mode);

/* Raw decisions on 8 kHz frames of 80, 160 or 240 samples (0, 1, or 2 + the
 * remaining hangover); the wider rates are brought to 8 kHz first. */
int TavixRtcVad_CalcVad48khz(VadInstT* self, const int16_t* speech, int frame_length);
int TavixRtcVad_CalcVad32khz(VadInstT* self, const int16_t* speech, int frame_length);
int TavixRtcVad_CalcVad16khz(VadInstT* self, const int16_t* speech, int frame_length);
int TavixRtcVad_CalcVad8khz(VadInstT* self, const int16_t* speech, int frame_length);

/* 2:1 all-pass decimator; filter_state holds two words. */
void TavixRtcVad_Downsampling(const int16_t* signal_in, int16_t* signal_out, int32_t* filter_state,
                              int in_length);

/* Six log band energies (Q4) of an 8 kHz frame; returns the total-energy
 * indicator (a decision needs more than kMinEnergy). */
int16_t TavixRtcVad_CalculateFeatures(VadInstT* self, const int16_t* data_in, int data_length,
                                      int16_t* features);

/* Gaussian density (Q20) of a Q4 input under a Q7 mean and deviation; delta
 * receives the Q11 derivative term the model updates use. */
int32_t TavixRtcVad_GaussianProbability(int16_t input, int16_t mean, int16_t std, int16_t* delta);

/* Tracks the 16 smallest recent values of a band and returns the smoothed
 * floor estimate. */
int16_t TavixRtcVad_FindMinimum(VadInstT* self, int16_t feature_value, int channel);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_VAD_CORE_H_ */
