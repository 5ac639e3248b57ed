#include "modules/audio_processing/ns/noise_suppression_x.h"

#include <stdlib.h>

#include "modules/audio_processing/ns/nsx_core.h"

int TavixRtcNsx_Create(void** inst) {
  if (inst == NULL) return -1;
  NsxInst_t* self = (NsxInst_t*)calloc(1, sizeof(NsxInst_t));
  *inst = self;
  if (self == NULL) return -1;
  TavixRtcSpl_Init();
  self->real_fft = NULL;
  self->initFlag = 0;
  return 0;
}

int TavixRtcNsx_Free(void* inst) {
  NsxInst_t* self = (NsxInst_t*)inst;
  if (self != NULL && self->real_fft != NULL) TavixRtcSpl_FreeRealFFT(self->real_fft);
  free(self);
  return 0;
}

int TavixRtcNsx_Init(void* inst, int rate) {
  if (rate <= 0) return -1;
  return TavixRtcNsx_InitCore((NsxInst_t*)inst, (uint32_t)rate);
}

int TavixRtcNsx_set_policy(void* inst, int level) {
  if (inst == NULL) return -1;
  return TavixRtcNsx_set_policy_core((NsxInst_t*)inst, level);
}

int TavixRtcNsx_Process(void* inst, const int16_t* speech, const int16_t* upper_speech,
                        int16_t* out, int16_t* upper_out, int band_flag, int dump,
                        int level_flag) {
  return TavixRtcNsx_ProcessCore((NsxInst_t*)inst, speech, upper_speech, out, upper_out,
                                 band_flag, dump, level_flag);
}

const uint32_t* TavixRtcNsx_noise_estimate(void* inst, int* q) {
  const NsxInst_t* self = (const NsxInst_t*)inst;
  if (self == NULL || self->initFlag != 1) {
    if (q != NULL) *q = 11;
    return NULL;
  }
  if (q != NULL) *q = self->prevQNoise + 11;
  return self->prevNoiseU32;
}

int TavixRtcNsx_num_freq(void) { return NSX_HALF_ANAL_BLOCKL; }

int TavixRtcNsx_upper_band_gain(void* inst) {
  const NsxInst_t* self = (const NsxInst_t*)inst;
  if (self == NULL || self->initFlag != 1) return -1;
  return self->upperBandGain;
}

float TavixRtcNsx_signal2noise_ratio(void* inst) {
  const NsxInst_t* self = (const NsxInst_t*)inst;
  return self == NULL ? 31.0f : self->snr;
}

float TavixRtcNsx_background_noise(void* inst) {
  const NsxInst_t* self = (const NsxInst_t*)inst;
  return self == NULL ? 1.0f : self->background;
}
