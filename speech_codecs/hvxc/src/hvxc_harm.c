/*
 * Fits one amplitude per pitch harmonic to a magnitude spectrum, then codes those amplitudes as a
 * fixed 44-point envelope plus an optional refinement. HvxcHarmTablesInit must fill the tables
 * first, since both the fits and the resampler read them. harm_srew refines the lag and produces
 * the amplitudes and lag that harm_quant takes. harm_quant resamples them to the envelope,
 * searches the books, and for the refinement resamples the quantised envelope back to harmonics
 * and codes what is left over.
 */
#include "speech_codecs/hvxc/src/hvxc_harm.h"

#include <math.h>
#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"
#include "speech_codecs/hvxc/src/hvxc_tables.h"

static const double kPi = 3.14159265358979323846;

void HvxcHarmTablesInit(HvxcHarmTables* t) {
  IPC_makeCoef(t->coef, 256);
  float rp[2048], ip[2048];
  /* Zero padding from 256 to 2048 points samples the window's spectrum eight times per bin of a
     256-point DFT. */
  for (int i = 0; i < 2048; ++i) {
    rp[i] = i < 256 ? t->coef[i] : 0.0f;
    ip[i] = 0.0f;
  }
  IPC_fft(rp, ip, 11);
  for (int i = 0; i < kHvxcBss; ++i) {
    /* Rotates the DFT so that frequency 0 sits at index 1024; indices 0 and 2048 both hold bin
       1024. */
    const int bin = (i - 1024 + 2048) % 2048;
    t->bsamp[i] = sqrtf(rp[bin] * rp[bin] + ip[bin] * ip[bin]);
  }
  /* A sinc with zero crossings every 8 entries under a Hann taper. Entry 32 is the centre, set to
     1 directly to avoid 0/0. */
  for (int n = 0; n < kHvxcFCoef; ++n) {
    const int m = n - 32;
    float s = 1.0f;
    if (m != 0) {
      const double x = (double)m * kPi / 8.0;
      s = (float)(sin(x) / x);
    }
    t->f_coef[n] = (float)((double)s * (0.5 * (1.0 - cos(2.0 * kPi * (double)n / 64.0))));
  }
}

static float Shape(const HvxcHarmTables* t, int k, int h, float fine) {
  /* One spectrum bin is 8 table steps. At p = 64, fine is 32, so harmonic 1 at bin 4 gives 32 +
     1024 - 32 = 1024, the window's peak. The clamps keep distant bins inside the table. */
  int i = IPC_inint((float)(8 * k + 1024) - (float)h * fine);
  if (i < 0) i = 0;
  if (i > kHvxcBss - 1) i = kHvxcBss - 1;
  return t->bsamp[i];
}

/* Band of harmonic h: from the previous band's end + 1 to min(inint(d/2 + h d), 127). */
static int BandEnd(int h, float d) {
  /* At p = 64, d is 4: band 0 ends at bin 2 and band 1 at bin 6, so harmonic 1 owns bins 3..6. */
  const int e = IPC_inint(d / 2.0f + (float)h * d);
  return e < 127 ? e : 127;
}

/* Least-squares amplitude: num / den minimises the sum of (X - a b)^2 over the band. An empty
   band, as when earlier ones have reached bin 127, gives 0. */
static float FitBand(const HvxcHarmTables* t, const float* X, int lo, int hi, int h, float fine) {
  float num = 0.0f, den = 0.0f;
  for (int k = lo; k <= hi; ++k) {
    const float b = Shape(t, k, h, fine);
    num += X[k] * b;
    den += b * b;
  }
  return lo <= hi && den > 0.0f ? num / den : 0.0f;
}

void makeAm_pl_reduce(const HvxcHarmTables* t, float p, int* nh, float* fine, float* d,
                      HvxcAmRecord* am, const float* X, float* err_lo, float* err_hi) {
  const int H = (int)(p / 2.0f);
  const float f = 2048.0f / p;
  const float dd = 256.0f / p;
  float lo_e = 0.0f, hi_e = 0.0f;
  int start = 0;
  for (int h = 0; h <= H && h < kHvxcHarmonics; ++h) {
    const int end = BandEnd(h, dd);
    const float a = FitBand(t, X, start, end, h, f);
    am[h][2] = a;
    for (int k = start; k <= end; ++k) {
      const float e = X[k] - a * Shape(t, k, h, f);
      /* Errors are kept apart so that the low and high bands can each choose their own lag. */
      if (k < 50) {
        lo_e += e * e;
      } else {
        hi_e += e * e;
      }
    }
    start = end + 1;
  }
  *nh = H;
  *fine = f;
  *d = dd;
  *err_lo = lo_e;
  *err_hi = hi_e;
}

/* Amplitudes at lag p of the harmonics whose band centre lies in [lo, hi] bins. */
static void FitRange(const HvxcHarmTables* t, float p, const float* X, HvxcAmRecord* am, float lo,
                     float hi) {
  const int H = (int)(p / 2.0f);
  const float f = 2048.0f / p;
  const float dd = 256.0f / p;
  int start = 0;
  for (int h = 0; h <= H && h < kHvxcHarmonics; ++h) {
    const int end = BandEnd(h, dd);
    const float centre = (float)(start + end) / 2.0f;
    if (centre >= lo && centre <= hi) am[h][2] = FitBand(t, X, start, end, h, f);
    start = end + 1;
  }
}

int harm_srew(const HvxcHarmTables* t, const float* residual, int size, int offset,
              float* lag_out, HvxcAmRecord* am, float* X, int* norm_mode, float p) {
  if (size != 256 || offset != -48) return -1;
  float w[256], re[256], im[256];
  IPC_window(residual, t->coef, w, 256);
  IPC_fcall_fft(w, X, NULL, re, im);  /* the phase is not needed here */
  /* Trial fits go here, so am changes only in the final fits. */
  HvxcAmRecord work[kHvxcHarmonics];
  float p_low = p, p_high = p;
  if (p <= 143.5f) {
    int nh;
    float f, d, lo, hi;
    /* First pass: whole-sample steps around p, judged by the total error. For p = 60 it tries 59,
       60 and 61; the strict comparison keeps the smaller lag on a tie. */
    float best = 0.0f, best_lo = 0.0f, best_hi = 0.0f, P = p - 1.0f;
    for (int i = -1; i <= 1; ++i) {
      const float q = p + (float)i;
      makeAm_pl_reduce(t, q, &nh, &f, &d, work, X, &lo, &hi);
      const float tot = lo + hi;
      if (i == -1 || tot < best) {
        best = tot;
        best_lo = lo;
        best_hi = hi;
        P = q;
      }
    }
    float min_lo = 0.0f, min_hi = 0.0f;
    /* Second pass: quarter steps from P - 0.75 to P + 0.75, with separate winners for the low and
       high errors. If P is 61 the trials run from 60.25 to 61.75. Here a tie goes to the larger
       lag. */
    for (int i = -3; i <= 3; ++i) {
      const float q = P + 0.25f * (float)i;
      /* P itself was fitted in the first pass, so its errors are reused. */
      if (i == 0) {
        lo = best_lo;
        hi = best_hi;
      } else {
        makeAm_pl_reduce(t, q, &nh, &f, &d, work, X, &lo, &hi);
      }
      if (i == -3 || lo <= min_lo) {
        min_lo = lo;
        p_low = q;
      }
      if (i == -3 || hi <= min_hi) {
        min_hi = hi;
        p_high = q;
      }
    }
  }
  /* The ranges overlap for band centres 50..54. The high-band fit runs second and overwrites the
     low-band amplitudes there, so the order matters. */
  FitRange(t, p_low, X, am, -1.0f, 54.0f);
  FitRange(t, p_high, X, am, 50.0f, 1e9f);
  *lag_out = p_low < 20.0f ? 20.0f : p_low;
  *norm_mode = 0;
  return 0;
}

void IpAmFIR_Deci_r(const HvxcHarmTables* t, const float* x, int n, float* work, float* out,
                    int m, float s_in, float s_out) {
  /* x extended by its last value three times, then interpolated by 8: U[8i + j]
   * stands at position i + j / 8. */
  float ext[kHvxcHarmonics + 4];
  if (n < 0 || n > kHvxcHarmonics - 1) return;
  for (int i = 0; i <= n + 3; ++i) ext[i] = x[i <= n ? i : n];
  const int nu = 8 * (n + 1);
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j < 8; ++j) {
      float v = 0.0f;
      for (int k = 0; k < 8; ++k) {
        const int src = i - 3 + k;
        /* The top end is padded with the last value, but sources below index 0 count as zero. */
        if (src < 0 || src > n + 3) continue; /* outside the extended values */
        /* At j = 0 the term k = 3 reads x[i] at kernel entry 32, the centre, while the others fall
           on zero crossings, so work[8i] reproduces x[i] up to rounding. */
        v += ext[src] * t->f_coef[8 - j + 8 * k];
      }
      work[8 * i + j] = v;
    }
  }
  int k = 0;
  int prev_pos = 0;
  for (int u = 0; u + 1 < nu && k <= m; ++u) {
    int next_pos = IPC_inint((float)(u + 1) * s_in / 8.0f);
    if (next_pos > 1024) next_pos = 1024;
    while (k <= m) {
      const int mk = IPC_inint((float)k * s_out);
      /* When rounding gives two points the same position this test always breaks, so the division
         below never sees a zero width. With s_in = 32, points stand 4 apart: an output at 22 lies
         between 20 and 24 and averages work[5] and work[6]. */
      if (mk < prev_pos || mk >= next_pos) break;
      const float f = (float)(mk - prev_pos) / (float)(next_pos - prev_pos);
      out[k] = (1.0f - f) * work[u] + f * work[u + 1];
      ++k;
    }
    prev_pos = next_pos;
  }
  /* Positions past the last interpolated point take its value. */
  for (; k <= m; ++k) out[k] = work[nu - 1];
}

HvxcEnvBooks HvxcTrainedEnvBooks(void) {
  HvxcEnvBooks b = {hvxc_env_gains, &hvxc_env_shape1[0][0], &hvxc_env_shape2[0][0], hvxc_cb4k};
  return b;
}

/* The dimensions add up to 14, so the splits cover harmonics 1..14 in runs starting at 1, 3, 7 and
   11. */
const int kHvxcEnhDim[kHvxcEnhSplits] = {2, 4, 4, 4};
const int kHvxcEnhSize[kHvxcEnhSplits] = {128, 1024, 512, 64};

int StVq(const HvxcEnvBooks* books, const float* r, const float* w, int s) {
  const float* book = books->cb4k;
  /* Skips the earlier splits: s = 2 starts at 2 * 128 + 4 * 1024 = 4352 floats. */
  for (int i = 0; i < s; ++i) book += kHvxcEnhDim[i] * kHvxcEnhSize[i];
  const int dim = kHvxcEnhDim[s];
  float best = 0.0f;
  int best_k = 0;
  for (int k = 0; k < kHvxcEnhSize[s]; ++k) {
    const float* c = book + k * dim;
    float e = 0.0f;
    for (int i = 0; i < dim; ++i) {
      const float d = c[i] - r[i];
      e += d * d * (w[i] * w[i]);
    }
    if (k == 0 || e < best) {
      best = e;
      best_k = k;
    }
  }
  return best_k;
}

int harm_quant(const HvxcHarmTables* t, const HvxcEnvBooks* books, const HvxcAmRecord* am,
               float* lag, const float* weights, int norm_mode, int vuv, int enhance, int* shape,
               int* gain, int* enh) {
  if (norm_mode != 0) return -1;
  /* Envelope weights: the per-bin weights at the envelope's points. */
  const float step = 121.6f / 44.0f;
  float we[kHvxcEnvDim];
  /* The envelope spans 121.6 of the 128 bins, so the last point reads weight 121. */
  for (int i = 1; i <= kHvxcEnvDim; ++i) we[i - 1] = weights[(int)floorf((float)i * step)];

  /* Half-sample rounding: 57.3 doubles to 114.6, rounds to 115 and becomes 57.5. This happens for
     every class, before the class 0 return. */
  const float p = (float)IPC_inint(2.0f * *lag) / 2.0f;
  *lag = p;
  const int H = (int)(p / 2.0f);
  float amp[kHvxcHarmonics], work[8 * kHvxcHarmonics], env[kHvxcEnvDim + 1];
  for (int h = 0; h <= H; ++h) amp[h] = am[h][2];
  IpAmFIR_Deci_r(t, amp, H, work, env, kHvxcEnvDim, 2048.0f / p, 972.8f / 44.0f);
  /* Point 0, at frequency 0, is resampled but not coded. */
  const float* e = env + 1;
  float sq = 0.0f;
  for (int i = 0; i < kHvxcEnvDim; ++i) sq += e[i] * e[i];
  /* A practically silent envelope is searched with flat weights. */
  if (sqrtf(sq / (float)kHvxcEnvDim) <= 1e-5f) {
    for (int i = 0; i < kHvxcEnvDim; ++i) we[i] = 1.0f;
  }
  if (vuv == 0) return 0;

  float a[kHvxcEnvDim], b[kHvxcEnvDim];
  for (int i = 0; i < kHvxcEnvDim; ++i) {
    a[i] = we[i] * we[i];
    b[i] = a[i] * e[i];
  }
  /* For a given shape sum c, the best gain is num / den and the weighted error then falls as num^2
     / den grows. Maximising num / sqrt(den) ranks the pairs without trying gains, and keeping the
     sign favours positive ones. */
  float best = 0.0f, best_g = 0.0f;
  int bi = 0, bj = 0, first = 1;
  for (int j = 0; j < kHvxcEnvShapes; ++j) {
    const float* c2 = books->shape2 + j * kHvxcEnvDim;
    for (int i = 0; i < kHvxcEnvShapes; ++i) {
      const float* c1 = books->shape1 + i * kHvxcEnvDim;
      float num = 0.0f, den = 0.0f;
      for (int k = 0; k < kHvxcEnvDim; ++k) {
        const float c = c1[k] + c2[k];
        num += b[k] * c;
        den += a[k] * c * c;
      }
      /* A pair that sums to nothing under the weights cannot describe the envelope. */
      const float score = den > 0.0f ? num / sqrtf(den) : 0.0f;
      /* The first pair is taken whatever its score, so the indices are set even if no score is
         positive. */
      if (first || score > best) {
        best = score;
        best_g = den > 0.0f ? num / den : 0.0f;
        bi = i;
        bj = j;
        first = 0;
      }
    }
  }
  int gi = 0;
  float gd = 0.0f;
  for (int k = 0; k < kHvxcEnvGains; ++k) {
    const float d = (best_g - books->gains[k]) * (best_g - books->gains[k]);
    if (k == 0 || d < gd) {
      gd = d;
      gi = k;
    }
  }
  shape[0] = bi;
  shape[1] = bj;
  *gain = gi;
  if (!enhance) return 0;

  /* The decoder rebuilds the harmonics from the clipped envelope at the packed
   * (whole-sample) lag; the residual is taken against exactly that. */
  float q[kHvxcEnvDim + 1];
  q[0] = 0.0f;
  for (int k = 0; k < kHvxcEnvDim; ++k) {
    const float v = books->gains[gi] * (books->shape1[bi * kHvxcEnvDim + k] + books->shape2[bj * kHvxcEnvDim + k]);
    q[k + 1] = v > 0.0f ? v : 0.0f;
  }
  /* Truncation turns 57.5 into 57, and H2 becomes 27 (27.075 truncated). */
  const float pp = (float)(int)p;
  const int H2 = (int)(float)((double)pp * 0.95 * 0.5);
  float qh[kHvxcHarmonics];
  /* The reverse of the earlier resampling: the two spacings change places. */
  IpAmFIR_Deci_r(t, q, kHvxcEnvDim, work, qh, H2, 972.8f / 44.0f, 2048.0f / pp);
  float r[kHvxcEnhHarmonics + 1], w[kHvxcEnhHarmonics + 1];
  const float bins = 256.0f / pp;
  for (int h = 1; h <= kHvxcEnhHarmonics; ++h) {
    /* Harmonics above H2 get zero target and zero weight, so they have no say in the search; a
       split with only such harmonics returns row 0. */
    r[h] = h <= H2 ? am[h][2] - qh[h] : 0.0f;
    w[h] = h <= H2 ? weights[(int)floorf((float)h * bins)] : 0.0f;
  }
  int at = 1;
  for (int s = 0; s < kHvxcEnhSplits; ++s) {
    enh[s] = StVq(books, r + at, w + at, s);
    at += kHvxcEnhDim[s];
  }
  return 0;
}
