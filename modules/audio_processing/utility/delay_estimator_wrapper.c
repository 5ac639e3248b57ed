/*
 * Reduces each far-end and near-end block to a 32-bit word by comparing its bands with their
 * running means, then hands the word to the binary estimator, which looks for the delay. Each end
 * keeps its own means and a flag telling whether they have been seeded; the Init functions zero
 * both. The near-end handle is built on the far end's binary part, so far words added through one
 * handle are what the other is matched against. The spectrum functions check their arguments
 * before touching any state, so a rejected block changes nothing.
 */
#include "modules/audio_processing/utility/delay_estimator_wrapper.h"

#include <stdlib.h>
#include <string.h>

#include "modules/audio_processing/utility/delay_estimator_internal.h"

/* The 32 bands of the binary spectrum. */
enum { kBandFirst = 12, kBandLast = 43 };

/* pos runs from 0 to 31, band 12 giving bit 0 and band 43 bit 31. The constant must be unsigned,
   as shifting a signed 1 into bit 31 would overflow. */
static uint32_t SetBit(uint32_t in, int pos) { return in | (1u << pos); }

/* Q15 copy of a fixed-point bin; q is 0-15, so it fits 31 bits. */
static int32_t ToQ15(uint16_t value, int q) { return (int32_t)((uint32_t)value << (15 - q)); }

/* Scaling to Q15 first lets the caller change q from block to block: the means stay in one scale.
   A bin of 100 is 3276800 at q 0 and 100 at q 15. */
static uint32_t BinarySpectrumFix(const uint16_t* spectrum, SpectrumType* mean, int q,
                                  int* initialized) {
  uint32_t out = 0;
  /* The flag is tested once, before the loop, so setting it at the first non-zero band does not
     stop the later bands of the same block from being seeded. */
  if (!*initialized) {
    /* Start the means at half of the first non-zero values. */
    for (int i = kBandFirst; i <= kBandLast; ++i) {
      /* A band that is zero in the seeding block is not seeded later; its mean starts from the
         zero left by Init and climbs through the normal updates. */
      if (spectrum[i] > 0) {
        mean[i].int32_ = ToQ15(spectrum[i], q) >> 1;
        *initialized = 1;
      }
    }
  }
  for (int i = kBandFirst; i <= kBandLast; ++i) {
    const int32_t value = ToQ15(spectrum[i], q);
    TavixRtc_MeanEstimatorFix(value, 6, &mean[i].int32_);
    /* The comparison is strict and uses the mean that already includes this block, so a band equal
       to its mean leaves the bit clear. */
    if (value > mean[i].int32_) out = SetBit(out, i - kBandFirst);
  }
  return out;
}

/* Same scheme without the Q scaling. The means and the flag are shared with the fixed-point path,
   so a handle should stay with one kind of spectrum until the next Init; otherwise the other kind
   starts from unseeded means. */
static uint32_t BinarySpectrumFloat(const float* spectrum, SpectrumType* mean, int* initialized) {
  uint32_t out = 0;
  if (!*initialized) {
    for (int i = kBandFirst; i <= kBandLast; ++i) {
      if (spectrum[i] > 0.f) {
        /* For a first value of 8 the mean starts at 4, the update below moves it to 4.0625, and 8
           is above that, so the bit is set. Seeding keeps the mean from having to climb all the
           way from zero. */
        mean[i].float_ = spectrum[i] / 2.f;
        *initialized = 1;
      }
    }
  }
  for (int i = kBandFirst; i <= kBandLast; ++i) {
    /* Each block closes 1/64 of the gap, so the mean follows slow level changes while short peaks
       still stand out above it. */
    mean[i].float_ += (spectrum[i] - mean[i].float_) / 64.f;
    if (spectrum[i] > mean[i].float_) out = SetBit(out, i - kBandFirst);
  }
  return out;
}

void TavixRtc_FreeDelayEstimatorFarend(void* handle) {
  DelayEstimatorFarend* self = handle;
  if (!self) return;
  free(self->mean_far_spectrum);
  TavixRtc_FreeBinaryDelayEstimatorFarend(self->binary_farend);
  free(self);
}

/* The spectrum functions later insist on exactly this spectrum_size, so the lower limit checked
   here is what keeps their loops inside both the spectrum and the mean array. */
void* TavixRtc_CreateDelayEstimatorFarend(int spectrum_size, int history_size) {
  /* The bands reach bin 43. */
  if (spectrum_size < kBandLast + 1 || history_size < 2) return NULL;
  /* Zeroed memory leaves the members null and the seeding flag off, so the failure path below can
     hand a partly built object to the free function. */
  DelayEstimatorFarend* self = calloc(1, sizeof(*self));
  if (!self) return NULL;
  self->binary_farend = TavixRtc_CreateBinaryDelayEstimatorFarend(history_size);
  self->mean_far_spectrum = calloc((size_t)spectrum_size, sizeof(SpectrumType));
  self->spectrum_size = spectrum_size;
  if (!self->binary_farend || !self->mean_far_spectrum) {
    TavixRtc_FreeDelayEstimatorFarend(self);
    return NULL;
  }
  return self;
}

int TavixRtc_InitDelayEstimatorFarend(void* handle) {
  DelayEstimatorFarend* self = handle;
  if (!self) return -1;
  TavixRtc_InitBinaryDelayEstimatorFarend(self->binary_farend);
  /* The flag must be cleared together with the means; with it still set, the next block would be
     measured against zero means instead of seeded ones. */
  memset(self->mean_far_spectrum, 0, sizeof(SpectrumType) * (size_t)self->spectrum_size);
  self->far_spectrum_initialized = 0;
  return 0;
}

void TavixRtc_SoftResetDelayEstimatorFarend(void* handle, int shift) {
  DelayEstimatorFarend* self = handle;
  if (!self) return;
  /* Only the binary history moves. The means and the seeding flag stay, so the thresholds need no
     new settling time after the shift. */
  TavixRtc_SoftResetBinaryDelayEstimatorFarend(self->binary_farend, shift);
}

int TavixRtc_AddFarSpectrumFix(void* handle, const uint16_t* spectrum, int spectrum_size,
                               int far_q) {
  DelayEstimatorFarend* self = handle;
  if (!self || !spectrum || spectrum_size != self->spectrum_size || far_q < 0 || far_q > 15) {
    return -1;
  }
  const uint32_t word = BinarySpectrumFix(spectrum, self->mean_far_spectrum, far_q,
                                          &self->far_spectrum_initialized);
  TavixRtc_AddBinaryFarSpectrum(self->binary_farend, word);
  return 0;
}

int TavixRtc_AddFarSpectrumFloat(void* handle, const float* spectrum, int spectrum_size) {
  DelayEstimatorFarend* self = handle;
  if (!self || !spectrum || spectrum_size != self->spectrum_size) return -1;
  const uint32_t word = BinarySpectrumFloat(spectrum, self->mean_far_spectrum,
                                            &self->far_spectrum_initialized);
  TavixRtc_AddBinaryFarSpectrum(self->binary_farend, word);
  return 0;
}

void TavixRtc_FreeDelayEstimator(void* handle) {
  DelayEstimator* self = handle;
  if (!self) return;
  free(self->mean_near_spectrum);
  TavixRtc_FreeBinaryDelayEstimator(self->binary_handle);
  free(self);
}

/* The estimator refers to the far end's binary part without owning it, and its free function
   leaves the far end alone. */
void* TavixRtc_CreateDelayEstimator(void* farend_handle, int lookahead) {
  DelayEstimatorFarend* farend = farend_handle;
  if (!farend || lookahead < 0) return NULL;
  DelayEstimator* self = calloc(1, sizeof(*self));
  if (!self) return NULL;
  self->binary_handle = TavixRtc_CreateBinaryDelayEstimator(farend->binary_farend, lookahead);
  self->mean_near_spectrum = calloc((size_t)farend->spectrum_size, sizeof(SpectrumType));
  /* The size is taken from the far end, so near and far spectra must have the same number of bins
     for their bits to stand for the same bands. */
  self->spectrum_size = farend->spectrum_size;
  if (!self->binary_handle || !self->mean_near_spectrum) {
    TavixRtc_FreeDelayEstimator(self);
    return NULL;
  }
  return self;
}

int TavixRtc_InitDelayEstimator(void* handle) {
  DelayEstimator* self = handle;
  if (!self) return -1;
  TavixRtc_InitBinaryDelayEstimator(self->binary_handle);
  memset(self->mean_near_spectrum, 0, sizeof(SpectrumType) * (size_t)self->spectrum_size);
  self->near_spectrum_initialized = 0;
  return 0;
}

/* A null handle gives 0 here, unlike the other int functions of this file, which return -1. */
int TavixRtc_SoftResetDelayEstimator(void* handle, int shift) {
  DelayEstimator* self = handle;
  if (!self) return 0;
  return TavixRtc_SoftResetBinaryDelayEstimator(self->binary_handle, shift);
}

/* The far end's history is resized along with this one, so any other estimator built on the same
   far end is affected too. */
int TavixRtc_set_history_size(void* handle, int history_size) {
  DelayEstimator* self = handle;
  if (!self || history_size < 2) return -1;
  return TavixRtc_AllocateHistoryBufferMemory(self->binary_handle, history_size);
}

int TavixRtc_history_size(const void* handle) {
  const DelayEstimator* self = handle;
  if (!self) return -1;
  /* The two sizes can part when the far end is resized through another handle. No single size
     would then be true, so -1 is returned. */
  if (self->binary_handle->history_size != self->binary_handle->farend->history_size) return -1;
  return self->binary_handle->history_size;
}

int TavixRtc_set_lookahead(void* handle, int lookahead) {
  DelayEstimator* self = handle;
  /* The lookahead must stay below the near history length: with a length of 11, 0 to 10 are
     accepted. Success returns the lookahead itself, so 0 is a valid result and only a negative one
     means failure. */
  if (!self || lookahead < 0 || lookahead >= self->binary_handle->near_history_size) return -1;
  self->binary_handle->lookahead = lookahead;
  return lookahead;
}

int TavixRtc_lookahead(void* handle) {
  DelayEstimator* self = handle;
  if (!self) return -1;
  return self->binary_handle->lookahead;
}

int TavixRtc_set_allowed_offset(void* handle, int allowed_offset) {
  DelayEstimator* self = handle;
  if (!self || allowed_offset < 0) return -1;
  self->binary_handle->allowed_offset = allowed_offset;
  return 0;
}

int TavixRtc_get_allowed_offset(const void* handle) {
  const DelayEstimator* self = handle;
  if (!self) return -1;
  return self->binary_handle->allowed_offset;
}

int TavixRtc_enable_robust_validation(void* handle, int enable) {
  DelayEstimator* self = handle;
  /* Only 0 and 1 are accepted; other non-zero values are rejected rather than taken as true. */
  if (!self || enable < 0 || enable > 1) return -1;
  self->binary_handle->robust_validation_enabled = enable;
  return 0;
}

int TavixRtc_is_robust_validation_enabled(const void* handle) {
  const DelayEstimator* self = handle;
  if (!self) return -1;
  return self->binary_handle->robust_validation_enabled;
}

int TavixRtc_DelayEstimatorProcessFix(void* handle, const uint16_t* near_spectrum,
                                      int spectrum_size, int near_q) {
  DelayEstimator* self = handle;
  if (!self || !near_spectrum || spectrum_size != self->spectrum_size || near_q < 0 ||
      near_q > 15) {
    return -1;
  }
  /* The near spectrum is measured against its own means, so a level difference between the two
     ends does not by itself change the words. */
  const uint32_t word = BinarySpectrumFix(near_spectrum, self->mean_near_spectrum, near_q,
                                          &self->near_spectrum_initialized);
  return TavixRtc_ProcessBinarySpectrum(self->binary_handle, word);
}

int TavixRtc_DelayEstimatorProcessFloat(void* handle, const float* near_spectrum,
                                        int spectrum_size) {
  DelayEstimator* self = handle;
  if (!self || !near_spectrum || spectrum_size != self->spectrum_size) return -1;
  const uint32_t word = BinarySpectrumFloat(near_spectrum, self->mean_near_spectrum,
                                            &self->near_spectrum_initialized);
  return TavixRtc_ProcessBinarySpectrum(self->binary_handle, word);
}

int TavixRtc_last_delay(void* handle) {
  DelayEstimator* self = handle;
  if (!self) return -1;
  return TavixRtc_binary_last_delay(self->binary_handle);
}

int TavixRtc_last_delay_quality(void* handle) {
  DelayEstimator* self = handle;
  if (!self) return -1;
  /* Scales to Q14 and cuts off the fraction: 0.5 becomes 8192 and 1.0 becomes 16384. */
  return (int)(TavixRtc_binary_last_delay_quality(self->binary_handle) * (1 << 14));
}
