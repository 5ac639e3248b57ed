/* Decimation in time over the factors of nfft: the input is first moved to
 * its mixed-radix digit-reversed place (scaled, for the forward transform),
 * then every stage, innermost first, combines p sub-transforms of length m
 * into one of length p * m in place. */
#include "modules/audio_processing/music_detection/md_fft.h"

#include <math.h>
#include <stdlib.h>

static const double kPi = 3.14159265358979323846;

MdComplex* md_fft_alloc_twiddles(int nfft) {
  if (nfft < 1) return NULL;
  MdComplex* tw = (MdComplex*)malloc(sizeof(MdComplex) * (size_t)nfft);
  if (tw == NULL) return NULL;
  for (int k = 0; k < nfft; ++k) {
    /* In double: the float product 2 pi k / n loses the low bits of k. */
    const double phase = -2.0 * kPi * (double)k / (double)nfft;
    tw[k].r = (float)cos(phase);
    tw[k].i = (float)sin(phase);
  }
  return tw;
}

/* Radix 4 first, then 2, 3 and 5; 0 when another prime remains. */
static int factor(int n, int16_t* factors, int* count) {
  static const int kRadix[] = {4, 2, 3, 5};
  int stages = 0;
  for (int r = 0; r < 4 && n > 1; ++r) {
    while (n % kRadix[r] == 0) {
      if (stages == MD_FFT_MAX_FACTORS) return 0;
      n /= kRadix[r];
      factors[2 * stages] = (int16_t)kRadix[r];
      factors[2 * stages + 1] = (int16_t)n;
      ++stages;
    }
  }
  if (n != 1) return 0;
  if (stages == 0) { /* nfft 1: one trivial stage keeps the loops simple */
    factors[0] = 1;
    factors[1] = 1;
    stages = 1;
  }
  *count = stages;
  return 1;
}

void md_compute_bitrev_table(int nfft, const int16_t* factors, int num_factors, int16_t* bitrev) {
  for (int n = 0; n < nfft; ++n) {
    /* n = q0 + p0 (q1 + p1 (q2 + ...)) lands at q0 m0 + q1 m1 + ... */
    int rest = n, pos = 0;
    for (int s = 0; s < num_factors; ++s) {
      const int p = factors[2 * s], m = factors[2 * s + 1];
      pos += (rest % p) * m;
      rest /= p;
    }
    bitrev[n] = (int16_t)pos;
  }
}

MdFftState* md_fft_alloc_shared(int nfft, MdComplex* twiddles) {
  if (nfft < 1 || nfft > 32767) return NULL;
  MdFftState* st = (MdFftState*)calloc(1, sizeof(MdFftState));
  if (st == NULL) return NULL;
  st->nfft = nfft;
  st->scale = 1.0f / (float)nfft;
  if (!factor(nfft, st->factors, &st->num_factors)) {
    md_fft_free(st);
    return NULL;
  }
  st->bitrev = (int16_t*)malloc(sizeof(int16_t) * (size_t)nfft);
  if (twiddles == NULL) {
    st->twiddles = md_fft_alloc_twiddles(nfft);
    st->owns_twiddles = 1;
  } else {
    st->twiddles = twiddles;
  }
  if (st->bitrev == NULL || st->twiddles == NULL) {
    md_fft_free(st);
    return NULL;
  }
  md_compute_bitrev_table(nfft, st->factors, st->num_factors, st->bitrev);
  return st;
}

MdFftState* md_fft_alloc(int nfft, void* mem, size_t* lenmem) {
  (void)mem;
  (void)lenmem;
  return md_fft_alloc_shared(nfft, NULL);
}

void md_fft_free(MdFftState* st) {
  if (st == NULL) return;
  free(st->bitrev);
  if (st->owns_twiddles) free(st->twiddles);
  free(st);
}

/* One stage: `blocks` groups of p sub-transforms of length m each. `sign` is
 * -1 forward, +1 inverse (the twiddles are conjugated). */
static void butterflies(MdComplex* f, int p, int m, int blocks, const MdComplex* tw, int sign) {
  /* Twiddles of the p-point DFT: exp(-2 pi j q s / p) = tw[q s nfft / p]. */
  const int nfft = p * m * blocks;
  const int root_step = nfft / p;
  MdComplex a[5];
  for (int b = 0; b < blocks; ++b) {
    MdComplex* base = f + b * p * m;
    for (int k = 0; k < m; ++k) {
      for (int q = 0; q < p; ++q) {
        const MdComplex x = base[k + q * m];
        const MdComplex w = tw[q * k * blocks];
        const float wi = sign < 0 ? w.i : -w.i;
        a[q].r = x.r * w.r - x.i * wi;
        a[q].i = x.r * wi + x.i * w.r;
      }
      for (int s = 0; s < p; ++s) {
        float sr = 0.f, si = 0.f;
        for (int q = 0; q < p; ++q) {
          const MdComplex w = tw[((q * s) % p) * root_step];
          const float wi = sign < 0 ? w.i : -w.i;
          sr += a[q].r * w.r - a[q].i * wi;
          si += a[q].r * wi + a[q].i * w.r;
        }
        base[k + s * m].r = sr;
        base[k + s * m].i = si;
      }
    }
  }
}

static void transform(const MdFftState* st, const MdComplex* in, MdComplex* out, float scale, int sign) {
  for (int n = 0; n < st->nfft; ++n) {
    out[st->bitrev[n]].r = in[n].r * scale;
    out[st->bitrev[n]].i = in[n].i * scale;
  }
  /* Stage s has p_s; its blocks number p_0 ... p_(s-1). */
  for (int s = st->num_factors - 1; s >= 0; --s) {
    const int p = st->factors[2 * s], m = st->factors[2 * s + 1];
    if (p == 1) continue;
    butterflies(out, p, m, st->nfft / (p * m), st->twiddles, sign);
  }
}

void md_fft(const MdFftState* st, const MdComplex* in, MdComplex* out) {
  transform(st, in, out, st->scale, -1);
}

void md_ifft(const MdFftState* st, const MdComplex* in, MdComplex* out) {
  transform(st, in, out, 1.0f, 1);
}
