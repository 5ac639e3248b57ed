/*
 * Rebuilds a frame's spectral envelope and samples it at the multiples of the pitch frequency.
 * harm_sew_dec weighs the envelope's level against the one the previous call left in *prev_level,
 * so frames have to be decoded in order. The interpolation kernel is filled once under call_once,
 * so decoders on several threads can share it.
 */
#include "speech_codecs/hvxc/src/hvxc_dec_harm.h"

#include <math.h>
#include <string.h>
#include <threads.h>

#include "speech_codecs/hvxc/src/hvxc_tables.h"

static const double kPi = 3.14159265358979323846;

static float g_f_coef[65];
static once_flag g_f_coef_once = ONCE_FLAG_INIT;

static void MakeFCoef(void) {
  g_f_coef[32] = 1.0f;
  for (int k = 1; k <= 32; ++k) {
    const double t = (double)k * kPi / 8.0;
    g_f_coef[32 - k] = g_f_coef[32 + k] = (float)(sin(t) / t);
  }
  /* The window is 1 at the centre and 0 at both ends. The sinc vanishes at the other multiples of
     8 from the centre, so a position right on an envelope point gives back that point. */
  for (int n = 0; n <= 64; ++n) {
    g_f_coef[n] = (float)((double)g_f_coef[n] * (0.5 * (1.0 - cos(2.0 * kPi * (double)n / 64.0))));
  }
}

const float* IPC_make_f_coef_dec(void) {
  call_once(&g_f_coef_once, MakeFCoef);
  return g_f_coef;
}

/* Split layout of the 4000 bit/s book: dimensions and where each split starts. */
static const int kEnhDim[4] = {2, 4, 4, 4};
static const int kEnhSize[4] = {128, 1024, 512, 64};

int HvxcEnvelopeSilent(float prev_level, float rms) {
  return rms < 1.0f || ((double)prev_level + (double)rms) * 0.5 < 1.4;
}

void harm_sew_dec(float* amp, float* pitch, int vuv, const int32_t* shapes, int gain, const int32_t* enh,
                  float* prev_level, int dec_mode, float inv_pitch_factor) {
  const float* f = IPC_make_f_coef_dec();
  float a[45];
  a[0] = 0.0f;
  const int i0 = shapes[0] & 15, i1 = shapes[1] & 15, g = gain & 31;
  for (int k = 0; k < 44; ++k) {
    float e = vuv != 0 ? (hvxc_env_shape1[i0][k] + hvxc_env_shape2[i1][k]) * hvxc_env_gains[g] : 0.0f;
    a[k + 1] = e <= 0.0f ? 0.0f : e;
  }
  float sum = 0.0f;
  for (int k = 1; k <= 44; ++k) sum += a[k] * a[k];
  const float rms = sqrtf(sum / 44.0f);
  /* An unvoiced frame has level 0 and is silent; a voiced frame straight after it needs a level of
     2.8 to sound. */
  const int silent = HvxcEnvelopeSilent(*prev_level, rms);
  if (silent) memset(a, 0, sizeof(a));
  *prev_level = rms;

  float p = *pitch * inv_pitch_factor;
  if (!(p >= 8.0f)) p = 8.0f; /* also a NaN */
  if (p > 147.0f) p = 147.0f;
  *pitch = p;
  const int L = (int)(float)((double)p * 0.95 * 0.5);

  /* Four zeros in front and four copies of the last point behind let the 8-tap kernel run over
     both ends: j = 44 reads up to b[52]. */
  float b[53];
  for (int i = 0; i < 4; ++i) b[i] = 0.0f;
  for (int i = 0; i < 45; ++i) b[4 + i] = a[i];
  for (int i = 0; i < 4; ++i) b[49 + i] = a[44];

  memset(amp, 0, sizeof(float) * 128);
  const float d = 972.8f / 44.0f / 8.0f;
  const float step = 2048.0f / p;
  for (int h = 1; h <= L && h < 128; ++h) {
    /* Position in eighths of an envelope point. For p = 80 and h = 1, pos is about 9.26, so j = 1,
       m = 1, and r = 0.74 weights the value at 9 against 0.26 for the value at 10. */
    const float pos = (float)h * step / d;
    const int q = (int)pos;
    const int j = q >> 3, m = q & 7;
    if (j > 44) break;
    float u0 = 0.0f, u1 = 0.0f;
    for (int t = 0; t < 8; ++t) {
      /* B(j - 3 + t), B indexed from its first leading zero at -4 */
      const float bv = b[j + 1 + t];
      u0 += bv * f[8 - m + 8 * t];
      u1 += bv * f[7 - m + 8 * t];
    }
    const float r = (float)(q + 1) - pos;
    amp[h] = (1.0f - r) * u1 + r * u0;
  }

  if (!silent && (dec_mode == 1 || dec_mode == 2) && enh) {
    float e[15] = {0};
    int at = 1, base = 0;
    /* Mode 2 uses three splits, 2 + 4 + 4 values for harmonics 1 to 10; mode 1 adds the fourth, up
       to harmonic 14. */
    const int splits = dec_mode == 2 ? 3 : 4;
    for (int s = 0; s < 4; ++s) {
      const int row = enh[s] & (kEnhSize[s] - 1);
      if (s < splits) {
        for (int i = 0; i < kEnhDim[s]; ++i) e[at + i] = hvxc_cb4k[base + row * kEnhDim[s] + i];
      }
      at += kEnhDim[s];
      base += kEnhSize[s] * kEnhDim[s];
    }
    const int top = dec_mode == 2 ? (L < 10 ? L : 10) : (L < 14 ? L : 14);
    for (int h = 1; h <= top; ++h) amp[h] += e[h];
  }
  amp[0] = 0.0f;
}
