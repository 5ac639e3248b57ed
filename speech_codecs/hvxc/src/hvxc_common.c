#include "speech_codecs/hvxc/src/hvxc_common.h"

#include <math.h>
#include <stdint.h>
#include <threads.h>

void HvxcSwapPair(float* a, float* b, int i, int j) {
  float t = a[i];
  a[i] = a[j];
  a[j] = t;
  t = b[i];
  b[i] = b[j];
  b[j] = t;
}

/* floor(x + 0.5) without a library call: truncation, one down for negative fractions
 * (the same value wherever the result fits an int). */
int IPC_inint(float x) {
  const double y = (double)x + 0.5;
  int i = (int)y;
  if ((double)i > y) --i;
  return i;
}

void IPC_window(const float* x, const float* w, float* y, int n) {
  for (int i = 0; i < n; ++i) y[i] = w[i] * x[i];
}

/* The angle step is held as a float and doubled per stage, so the twiddles follow the
 * same rounding on every machine. They depend on the size alone: up to 2^11 points
 * (every size the codec uses) they are made once per process, stage after stage in the
 * order the transform reads them; a larger size works them out as it goes. */
enum { kTwiddleMaxM = 11, kTwiddles = (1 << (kTwiddleMaxM + 1)) - kTwiddleMaxM - 2 };
static double g_cos[kTwiddles], g_sin[kTwiddles];
/* Each size's indices in bit-reversed order, 2^m of them from TwiddleOffset(m) + m - 1. */
static uint16_t g_bit_reversed[(1 << (kTwiddleMaxM + 1)) - 2];
static once_flag g_twiddles_once = ONCE_FLAG_INIT;

static int TwiddleOffset(int m) { return (1 << m) - m - 1; }

static int BitReversed(int i, int m) {
  int r = 0;
  for (int b = 0; b < m; ++b) r |= ((i >> b) & 1) << (m - 1 - b);
  return r;
}

static void MakeTwiddles(int m, double* c, double* s) {
  const int n = 1 << m;
  float step = (float)(2.0 * 3.14159265358979323846 / (double)n);
  int at = 0;
  for (int span = n; span >= 2; span >>= 1) {
    float angle = 0.0f;
    for (int j = 0; j < span / 2; ++j) {
      c[at] = cos((double)angle);
      s[at] = sin((double)angle);
      ++at;
      angle += step;
    }
    step = step + step;
  }
}

static void MakeAllTwiddles(void) {
  for (int m = 1; m <= kTwiddleMaxM; ++m) {
    MakeTwiddles(m, g_cos + TwiddleOffset(m), g_sin + TwiddleOffset(m));
    for (int i = 0; i < (1 << m); ++i) g_bit_reversed[TwiddleOffset(m) + m - 1 + i] = (uint16_t)BitReversed(i, m);
  }
}

/* One butterfly: the pair (a, b) with its twiddle. */
static void Butterfly(float* ra, float* ia, float* rb, float* ib, double c, double si) {
  const float t_re = *ra - *rb;
  const float t_im = *ia - *ib;
  *ra = *ra + *rb;
  *ia = *ia + *ib;
  *rb = (float)(c * (double)t_re + si * (double)t_im);
  *ib = (float)(c * (double)t_im - si * (double)t_re);
}

void IPC_fft(float* re, float* im, int m) {
  if (m < 1 || m > 15) return;
  const int n = 1 << m;
  if (m <= kTwiddleMaxM) {
    call_once(&g_twiddles_once, MakeAllTwiddles);
    const double* cs = g_cos + TwiddleOffset(m);
    const double* sn = g_sin + TwiddleOffset(m);
    /* The butterflies of a stage are independent: group by group, over neighbouring
     * samples, each one the same operations as in any other order. */
    for (int span = n; span >= 2; span >>= 1) {
      const int half = span / 2;
      for (int g = 0; g < n; g += span) {
        float* restrict ra = re + g;
        float* restrict ia = im + g;
        float* restrict rb = re + g + half;
        float* restrict ib = im + g + half;
        for (int j = 0; j < half; ++j) {
          const float t_re = ra[j] - rb[j];
          const float t_im = ia[j] - ib[j];
          ra[j] = ra[j] + rb[j];
          ia[j] = ia[j] + ib[j];
          rb[j] = (float)(cs[j] * (double)t_re + sn[j] * (double)t_im);
          ib[j] = (float)(cs[j] * (double)t_im - sn[j] * (double)t_re);
        }
      }
      cs += half;
      sn += half;
    }
  } else {
    float step = (float)(2.0 * 3.14159265358979323846 / (double)n);
    for (int span = n; span >= 2; span >>= 1) {
      const int half = span / 2;
      float angle = 0.0f;
      for (int j = 0; j < half; ++j) {
        const double c = cos((double)angle), si = sin((double)angle);
        for (int i = j; i < n; i += span) Butterfly(re + i, im + i, re + i + half, im + i + half, c, si);
        angle += step;
      }
      step = step + step;
    }
  }
  const uint16_t* rev = m <= kTwiddleMaxM ? g_bit_reversed + TwiddleOffset(m) + m - 1 : NULL;
  for (int i = 0; i < n; ++i) {
    const int r = rev ? rev[i] : BitReversed(i, m);
    if (r > i) HvxcSwapPair(re, im, i, r);
  }
}

void IPC_ifft(float* re, float* im, int m) {
  if (m < 1 || m > 15) return;
  const int n = 1 << m;
  for (int i = 0; i < n; ++i) im[i] = -im[i];
  IPC_fft(re, im, m);
  for (int i = 0; i < n; ++i) {
    re[i] = re[i] / (float)n;
    im[i] = -im[i] / (float)n;
  }
}

void IPC_fcall_fft(const float* x, float* mag, float* phase, float* re, float* im) {
  for (int i = 0; i < 256; ++i) {
    re[i] = x[i];
    im[i] = 0.0f;
  }
  IPC_fft(re, im, 8);
  for (int i = 0; i < 256; ++i) {
    mag[i] = sqrtf(re[i] * re[i] + im[i] * im[i]);
    /* An exact zero real part would make the phase depend on the sign of zero. */
    if (re[i] == 0.0f) re[i] = 1e-8f;
    if (phase) phase[i] = (float)atan2((double)im[i], (double)re[i]);
  }
}

/* p <- p * (1 + c z^-1 + z^-2); p holds len coefficients, grows by two. */
static int MulQuadratic(double* p, int len, double c) {
  for (int i = len + 1; i >= 0; --i) {
    double v = i < len ? p[i] : 0.0;
    if (i >= 1 && i - 1 < len) v = v + c * p[i - 1];
    if (i >= 2) v = v + p[i - 2];
    p[i] = v;
  }
  return len + 2;
}

void IPC_lsp_lpc(const float* f, float* a) {
  double c[10];
  for (int i = 0; i < 10; ++i) c[i] = -2.0 * cos(2.0 * 3.14159265358979323846 * (double)f[i]);
  double p[12] = {1.0, c[0], 1.0};
  double q[12] = {1.0, c[1], 1.0};
  int lp = 3, lq = 3;
  for (int k = 2; k < 10; k += 2) {
    lp = MulQuadratic(p, lp, c[k]);
    lq = MulQuadratic(q, lq, c[k + 1]);
  }
  /* Trivial roots at z = -1 (sum) and z = +1 (difference). */
  for (int i = lp; i >= 1; --i) {
    p[i] = (i < lp ? p[i] : 0.0) + p[i - 1];
    q[i] = (i < lq ? q[i] : 0.0) - q[i - 1];
  }
  for (int i = 1; i <= 5; ++i) a[i - 1] = (float)(-0.5 * (p[i] + q[i]));
  for (int i = 6; i <= 10; ++i) a[i - 1] = (float)(-0.5 * (p[11 - i] - q[11 - i]));
}

void IPC_makeCoef(float* w, int n) {
  if (n < 2) return;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    w[i] = (float)(0.54 - 0.46 * cos(2.0 * 3.14159265358979323846 * (double)i / (double)(n - 1)));
    sum += w[i] * w[i];
  }
  const float norm = sqrtf(sum);
  for (int i = 0; i < n; ++i) w[i] = w[i] / norm;
}

void pan_sort(float* x, int n) {
  for (int last = n - 1; last > 0; --last) {
    int swapped = 0;
    for (int i = 0; i < last; ++i) {
      if (x[i] > x[i + 1]) {
        const float t = x[i];
        x[i] = x[i + 1];
        x[i + 1] = t;
        swapped = 1;
      }
    }
    if (!swapped) break;
  }
}

void pan_stab(float* x, int n, float d) {
  if (n < 1) return;
  pan_sort(x, n);
  for (int i = 0; i < n; ++i) {
    if (x[i] < d) x[i] = d;
  }
  for (int i = 1; i < n; ++i) {
    if (x[i] - x[i - 1] < d) x[i] = x[i - 1] + d;
  }
  const float top = 1.0f - d;
  for (int i = 0; i < n; ++i) {
    if (x[i] > top) x[i] = top;
  }
  for (int i = n - 2; i >= 0; --i) {
    if (x[i + 1] - x[i] < d) x[i] = x[i + 1] - d;
  }
}
