/*
 * Sorts a 256-sample window into class 0, 1 or 2 from its spectral balance, level and evenness
 * over time. HvxcClassifyFrame high-passes a copy and HvxcMeasureFrame measures it; a count of
 * steady frames carries over between calls.
 */
#include "speech_codecs/hvxc/src/hvxc_frame_class.h"

#include <math.h>
#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"

void HvxcMeasureFrame(const float* filtered, const float* blocks, const float* coef, int* even,
                      HvxcFrameClass* out) {
  float w[256], mag[256], re[256], im[256];
  IPC_window(filtered, coef, w, 256);
  IPC_fcall_fft(w, mag, NULL, re, im);  /* the phase is not needed here */
  const float* x = blocks;
  float lo = 0.0f, hi = 0.0f;
  for (int i = 0; i < 64; ++i) lo += mag[i] * mag[i];
  for (int i = 64; i < 128; ++i) hi += mag[i] * mag[i];
  /* An empty lower half gives 0, even when both halves are empty; an empty upper half gives 20 in
     place of a division by 0. */
  const float balance = lo == 0.0f ? 0.0f : hi == 0.0f ? 20.0f : lo / hi;
  const float level = sqrtf((lo + hi) / 128.0f);

  float b[32], mean = 0.0f;
  for (int j = 0; j < 32; ++j) {
    float s = 0.0f;
    for (int i = 0; i < 8; ++i) s += x[8 * j + i] * x[8 * j + i];
    b[j] = sqrtf(s * 0.125f);
    mean += b[j];
  }
  mean = mean / 32.0f;
  /* Near silence keeps 0.1, which avoids dividing by a tiny mean and counts as a steady frame. */
  float v = 0.1f;
  if (mean > 0.001f) {
    float s = 0.0f;
    for (int j = 0; j < 32; ++j) s += (b[j] - mean) * (b[j] - mean);
    v = sqrtf(s / 32.0f) / mean;
  }
  *even = v < 0.4f ? (*even < 5 ? *even + 1 : 5) : 0;

  float m = 0.0f;
  for (int i = 0; i < 256; ++i) m += x[i];
  m = m / 256.0f;
  float ss = 0.0f;
  for (int i = 0; i < 256; ++i) ss += (x[i] - m) * (x[i] - m);
  const float dev = sqrtf(ss / 256.0f);

  int cls;
  /* The first match wins. The cast truncates, so a deviation of 7.9 still gives class 0. At level
     580, a variation of 0.3 gives class 2 and 0.42 gives class 1. */
  if ((int)dev < 8) {
    cls = 0;
  } else if (balance < 5.0f && level < 550.0f && *even >= 1) {
    cls = 0;
  } else if (v < 0.45f && level < 550.0f) {
    cls = 2;
  } else if (level < 600.0f && v < 0.4f) {
    cls = 2;
  } else {
    cls = 1;
  }
  out->cls = cls;
  out->balance = balance;
  out->level = level;
  out->variation = v;
  out->deviation = dev;
}

void HvxcClassifyFrame(HvxcFrameClassState* st, const float* window, const float* coef,
                       int first, HvxcFrameClass* out) {
  if (first) st->even = 0;
  float x[256];
  memcpy(x, window, sizeof(x));
  HvxcHpFilterWindow(&st->hpf, x, first);
  HvxcMeasureFrame(x, x, coef, &st->even, out);
}
