/*
 * Runs two cascaded biquads over speech, either on overlapping windows or on a plain run of
 * samples, and derives spectral weights from LPC coefficients. The filter memories carry from call
 * to call, so each stream needs its own record and its windows in order.
 */
#include "speech_codecs/hvxc/src/hvxc_hpf.h"

#include <math.h>
#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"

const double kHvxcHpfCoef[2][4] = {
    {-1.998066423746901, 1.0, -1.962822436245804, 0.9684991816600951},
    {-1.999633313803449, 0.9999999999999999, -1.858097918647416, 0.8654599838007603},
};
const double kHvxcHpfScale = 1.1;

static void FilterRun(HvxcHpFilter* f, float* x, int from, int to) {
  for (int n = from; n < to; ++n) {
    float in = x[n];
    for (int s = 0; s < 2; ++s) {
      const double* c = kHvxcHpfCoef[s];
      const double y = (double)in + c[0] * (double)f->x[s][0] + c[1] * (double)f->x[s][1] -
                       c[2] * (double)f->y[s][0] - c[3] * (double)f->y[s][1];
      /* The memory keeps the unscaled outputs; the division by 1.1 touches only the stored sample
         and never feeds back. */
      f->x[s][1] = f->x[s][0];
      f->x[s][0] = in;
      f->y[s][1] = f->y[s][0];
      f->y[s][0] = (float)y;
      in = (float)y;
    }
    x[n] = (float)((double)in / kHvxcHpfScale);
  }
}

void HvxcHpFilterWindow(HvxcHpFilter* f, float* window, int first) {
  if (first) {
    memset(f, 0, sizeof(*f));
    FilterRun(f, window, 0, kHvxcWindow);
  } else {
    /* The overlap was already filtered as part of the previous window; running it again would
       filter it twice and disturb the memory. */
    memcpy(window, f->tail, sizeof(f->tail));
    FilterRun(f, window, kHvxcOverlap, kHvxcWindow);
  }
  memcpy(f->tail, window + kHvxcHop, sizeof(f->tail));
}

void hpf4ji(HvxcHpf4State* st, float* x, int n) {
  for (int i = 0; i < n; ++i) {
    double in = (double)x[i];
    for (int s = 0; s < 2; ++s) {
      const double* c = kHvxcHpfCoef[s];
      const double y = in + c[0] * st->x[s][0] + c[1] * st->x[s][1] - c[2] * st->y[s][0] -
                       c[3] * st->y[s][1];
      st->x[s][1] = st->x[s][0];
      st->x[s][0] = in;
      st->y[s][1] = st->y[s][0];
      st->y[s][0] = y;
      in = y;
    }
    x[i] = (float)in;
  }
}

/* Samples the magnitude of A(z/0.9) / (A(z) A(z/0.4)) from its impulse response. */
void percep_weight_alpha(const float* a, float* weights) {
  float num[11], lo[11], den[21];
  float p9 = 1.0f, p4 = 1.0f;
  num[0] = 1.0f;
  lo[0] = 1.0f;
  for (int k = 1; k <= 10; ++k) {
    p9 = (float)pow(0.9, k);
    p4 = (float)pow(0.4, k);
    num[k] = a[k - 1] * p9;
    lo[k] = a[k - 1] * p4;
  }
  /* den = [1, a] * [1, a 0.4^k], the envelope times the de-emphasis of A(z/0.4). */
  for (int i = 0; i <= 20; ++i) {
    float s = 0.0f;
    for (int j = 0; j <= 10; ++j) {
      const int k = i - j;
      if (k < 0 || k > 10) continue;
      const float aj = j == 0 ? 1.0f : a[j - 1];
      s += aj * lo[k];
    }
    den[i] = s;
  }
  float re[128], im[128];
  for (int n = 0; n < 128; ++n) {
    re[n] = 0.0f;
    im[n] = 0.0f;
  }
  /* The first 40 samples of the recursive filter's response; the zeros behind them pad the block
     to the FFT's 128 points. */
  for (int n = 0; n < 40; ++n) {
    float v = n <= 10 ? num[n] : 0.0f;
    for (int k = 1; k <= 20 && k <= n; ++k) v -= den[k] * re[n - k];
    re[n] = v;
  }
  IPC_fft(re, im, 7);
  float mag[65];
  for (int k = 0; k <= 64; ++k) mag[k] = sqrtf(re[k] * re[k] + im[k] * im[k]);
  /* The 128-point FFT gives half the needed resolution, so odd weights are midpoints of their
     neighbours. The last one needs mag[64], hence 65 magnitudes. */
  for (int k = 0; k < 64; ++k) {
    weights[2 * k] = mag[k];
    weights[2 * k + 1] = (mag[k] + mag[k + 1]) / 2.0f;
  }
}
