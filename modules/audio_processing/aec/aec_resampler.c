/*
 * Estimates how far a sound card's clock drifts and stretches audio to match. GetSkew gathers
 * drift values and fits a line through them once, while ResampleLinear takes the skew as an
 * argument, so the caller carries the estimate from one to the other and scales it on the way.
 * Both work on one AecResampler record, which InitResampler has to prepare first, because the
 * estimate uses the device rate stored there.
 */
#include "modules/audio_processing/aec/aec_resampler.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

enum { kFrameLen = 80 };

int TavixRtcAec_CreateResampler(void** resampler) {
  if (!resampler) return -1;
  *resampler = calloc(1, sizeof(AecResampler));
  return *resampler ? 0 : -1;
}

int TavixRtcAec_InitResampler(void* resampler, int device_sample_rate_hz) {
  AecResampler* obj = resampler;
  if (!obj) return -1;
  memset(obj->buffer, 0, sizeof(obj->buffer));
  obj->position = 0.f;
  obj->device_sample_rate_hz = device_sample_rate_hz;
  memset(obj->skew_data, 0, sizeof(obj->skew_data));
  obj->skew_data_index = 0;
  obj->skew_estimate = 0.f;
  return 0;
}

int TavixRtcAec_FreeResampler(void* resampler) {
  if (!resampler) return -1;
  free(resampler);
  return 0;
}

void TavixRtcAec_ResampleLinear(void* resampler, const int16_t* in, int n, float skew,
                                int16_t* out, int* out_n) {
  AecResampler* obj = resampler;
  if (n < 0) n = 0;
  if (n > 2 * kFrameLen) n = 2 * kFrameLen;
  memcpy(&obj->buffer[kFrameLen + kResamplingDelay], in, sizeof(int16_t) * (size_t)n);
  const float ratio = 1.f + skew;
  /* y[0] is the last sample of the previous frame, since new input is written one sample further
     on. That makes y[tn + 1] valid even for tn = n - 1. */
  const int16_t* y = &obj->buffer[kFrameLen];
  int m = 0;
  for (;; ++m) {
    const float t = ratio * (float)m + obj->position;
    const int tn = (int)t;
    if (tn >= n || m >= kResamplerMaxOutput) break;
    const float z0 = y[tn], z1 = y[tn + 1];
    float v = z0 + (z1 - z0) * (t - (float)tn);
    if (v > 32767.f) v = 32767.f;
    if (v < -32768.f) v = -32768.f;
    out[m] = (int16_t)v;
  }
  *out_n = m;
  /* Carries the fractional read point into the next frame. With n = 80, skew 0.01 and a start at
     0, 80 samples come out and 80 * 1.01 - 80 leaves a position of 0.8. */
  obj->position += (float)m * ratio - (float)n;
  /* Only a capped output leaves the position behind the frame. */
  if (obj->position < 0) obj->position = 0;
  memmove(obj->buffer, &obj->buffer[n], sizeof(int16_t) * (size_t)(kResamplerBufferSize - n));
}

static int EstimateSkew(const int* raw, int size, int device_rate, float* skew_est) {
  const int outer = (int)(0.04 * device_rate);
  const int inner = (int)(0.0025 * device_rate);
  *skew_est = 0.f;
  double sum = 0;
  int count = 0;
  for (int i = 0; i < size; ++i) {
    if (raw[i] < outer && raw[i] > -outer) {
      sum += raw[i];
      ++count;
    }
  }
  if (count == 0) return -1;
  const double avg = sum / count;
  double dev = 0;
  for (int i = 0; i < size; ++i) {
    if (raw[i] < outer && raw[i] > -outer) dev += fabs(raw[i] - avg);
  }
  dev /= count;
  const int upper = (int)(avg + 5 * dev + 1);
  const int lower = (int)(avg - 5 * dev - 1);
  double x = 0, x2 = 0, y = 0, xy = 0, cum = 0;
  int n = 0;
  for (int i = 0; i < size; ++i) {
    if ((raw[i] < inner && raw[i] > -inner) || (raw[i] < upper && raw[i] > lower)) {
      ++n;
      cum += raw[i];
      x += n;
      x2 += (double)n * n;
      y += cum;
      xy += n * cum;
    }
  }
  if (n == 0) return -1;
  /* Least-squares slope of the running drift sum against its index, which is the drift per frame.
     Three kept values of 2 give the sums 2, 4, 6 and (28 - 24) / (14 - 12) = 2. A single kept
     value makes the denominator 0, hence the test below. */
  const double denom = x2 - (x / n) * x;
  *skew_est = denom != 0 ? (float)((xy - (x / n) * y) / denom) : 0.f;
  return 0;
}

int TavixRtcAec_GetSkew(void* resampler, int raw_skew, float* skew_estimate) {
  AecResampler* obj = resampler;
  if (obj->skew_data_index < kEstimateLengthFrames) {
    obj->skew_data[obj->skew_data_index++] = raw_skew;
    return 0;
  }
  if (obj->skew_data_index == kEstimateLengthFrames) {
    obj->skew_data_index++;
    const int err = EstimateSkew(obj->skew_data, kEstimateLengthFrames,
                                 obj->device_sample_rate_hz, &obj->skew_estimate);
    *skew_estimate = obj->skew_estimate;
    return err;
  }
  *skew_estimate = obj->skew_estimate;
  return 0;
}
