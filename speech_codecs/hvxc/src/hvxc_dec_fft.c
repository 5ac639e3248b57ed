/*
 * Runs the 128- and 256-point transforms from two tables of twiddles and bit-reversed indices,
 * filled on first use under a once flag and only read afterwards, so decoders on several threads
 * can share them. Stages go from the widest span down to pairs, which leaves the output in
 * bit-reversed order, and a final pass of swaps restores it. The inverse wraps the forward
 * transform in sign changes of the imaginary part.
 */
#include "speech_codecs/hvxc/src/hvxc_dec_fft.h"

#include <math.h>
#include <threads.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"

typedef struct {
  double c[255], s[255]; /* per stage, per butterfly group: n - 1 in all */
  short rev[256];
} Plan;

static Plan g_plans[2]; /* m = 7, m = 8 */
static once_flag g_plans_once = ONCE_FLAG_INIT;

static void MakePlan(Plan* p, int m) {
  const int n = 1 << m;
  /* The step and the running angle stay in float because their rounding is part of the result;
     double would change the last bits of the twiddles. */
  float step = (float)(2.0 * 3.14159265358979323846 / (double)n);
  int at = 0;
  for (int span = n; span >= 2; span >>= 1) {
    float angle = 0.0f;
    for (int j = 0; j < span / 2; ++j) {
      p->c[at] = cos((double)angle);
      p->s[at] = sin((double)angle);
      ++at;
      angle += step;
    }
    step = step + step;
  }
  for (int i = 0; i < n; ++i) {
    int r = 0;
    for (int b = 0; b < m; ++b) r |= ((i >> b) & 1) << (m - 1 - b);
    p->rev[i] = (short)r;
  }
}

static void MakePlans(void) {
  MakePlan(&g_plans[0], 7);
  MakePlan(&g_plans[1], 8);
}

void HvxcDecFft(float* re, float* im, int m) {
  if (m != 7 && m != 8) {
    IPC_fft(re, im, m);
    return;
  }
  call_once(&g_plans_once, MakePlans);
  const Plan* p = &g_plans[m - 7];
  const int n = 1 << m;
  int at = 0;
  for (int span = n; span >= 2; span >>= 1) {
    const int half = span / 2;
    const double* cs = p->c + at;
    const double* sn = p->s + at;
    /* Group by group, so that the butterflies of a group run over neighbouring
     * samples; each one is the shared transform's, operation for operation. */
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
    at += half;
  }
  for (int i = 0; i < n; ++i) {
    const int r = p->rev[i];
    /* Reversal is its own inverse, so each pair turns up twice in this loop; swapping only for r >
       i keeps the second visit from undoing the first. */
    if (r > i) HvxcSwapPair(re, im, i, r);
  }
}

void HvxcDecIfft(float* re, float* im, int m) {
  const int n = 1 << m;
  for (int i = 0; i < n; ++i) im[i] = -im[i];
  HvxcDecFft(re, im, m);
  for (int i = 0; i < n; ++i) {
    re[i] = re[i] / (float)n;
    im[i] = -im[i] / (float)n;
  }
}
