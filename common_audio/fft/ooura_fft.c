/* Split-radix real DFT with radix-4 stages (the fft4g scheme): the general
 * TavixRtc_rdft and its 128-point specialisation for the echo canceller.
 *
 * The complex core transforms n/2 complex values z[m] = a[2m] + i a[2m+1]
 * with the positive exponent, Z[k] = sum z[m] exp(+2 pi i m k / (n/2)),
 * after a bit-reversal permutation. The twiddle table w holds n/8 complex
 * factors in bit-reversed order followed by n/4 cosine values for the
 * real-to-complex post step. The inverse runs the conjugating pre step, the
 * same butterflies and a conjugating last stage. */
#include <math.h>
#include <pthread.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common_audio/fft/aec_rdft.h"
#include "common_audio/fft/fft4g.h"

/* Reverses the order of the n/2 complex values of a (n floats). */
static void bitrv2(size_t n, float* a) {
  const size_t count = n >> 1;
  size_t j = 0;
  for (size_t i = 0; i < count; i++) {
    if (i < j) {
      const float xr = a[2 * i], xi = a[2 * i + 1];
      a[2 * i] = a[2 * j];
      a[2 * i + 1] = a[2 * j + 1];
      a[2 * j] = xr;
      a[2 * j + 1] = xi;
    }
    size_t bit = count >> 1;
    while (bit != 0 && (j & bit) != 0) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
}

static void makewt(size_t nw, size_t* ip, float* w) {
  ip[0] = nw;
  ip[1] = 1;
  if (nw > 2) {
    const size_t nwh = nw >> 1;
    const double delta = atan(1.0) / (double)nwh;
    w[0] = 1;
    w[1] = 0;
    w[nwh] = (float)cos(delta * (double)nwh);
    w[nwh + 1] = w[nwh];
    if (nwh > 2) {
      for (size_t j = 2; j < nwh; j += 2) {
        const float x = (float)cos(delta * (double)j);
        const float y = (float)sin(delta * (double)j);
        w[j] = x;
        w[j + 1] = y;
        w[nw - j] = y;
        w[nw - j + 1] = x;
      }
      bitrv2(nw, w);
    }
  }
}

static void makect(size_t nc, size_t* ip, float* c) {
  ip[1] = nc;
  if (nc > 1) {
    const size_t nch = nc >> 1;
    const double delta = atan(1.0) / (double)nch;
    c[0] = (float)cos(delta * (double)nch);
    c[nch] = 0.5f * c[0];
    for (size_t j = 1; j < nch; j++) {
      c[j] = (float)(0.5 * cos(delta * (double)j));
      c[nc - j] = (float)(0.5 * sin(delta * (double)j));
    }
  }
}

/* The butterflies and stages are inlined into each fixed-size entry point,
 * where the spans and trip counts are constants the compiler can unroll and
 * pair; inlining keeps every operation and its order, so no result moves. */
#define KERNEL static inline __attribute__((always_inline))

/* Sums and differences of the four complex inputs of a radix-4 butterfly. */
typedef struct {
  float x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
} Radix4;

KERNEL Radix4 Radix4Inputs(const float* a, size_t j, size_t j1, size_t j2, size_t j3) {
  Radix4 x;
  x.x0r = a[j] + a[j1];
  x.x0i = a[j + 1] + a[j1 + 1];
  x.x1r = a[j] - a[j1];
  x.x1i = a[j + 1] - a[j1 + 1];
  x.x2r = a[j2] + a[j3];
  x.x2i = a[j2 + 1] + a[j3 + 1];
  x.x3r = a[j2] - a[j3];
  x.x3i = a[j2 + 1] - a[j3 + 1];
  return x;
}

/* One radix-4 butterfly group of four complex values at j, j1, j2, j3 with
 * the twiddles wk1, wk2, wk3 applied to outputs 1, 2 and 3. */
KERNEL void Butterfly4(float* a, size_t j, size_t j1, size_t j2, size_t j3, float wk1r, float wk1i,
                       float wk2r, float wk2i, float wk3r, float wk3i) {
  const Radix4 x = Radix4Inputs(a, j, j1, j2, j3);
  a[j] = x.x0r + x.x2r;
  a[j + 1] = x.x0i + x.x2i;
  float yr = x.x0r - x.x2r, yi = x.x0i - x.x2i;
  a[j2] = wk2r * yr - wk2i * yi;
  a[j2 + 1] = wk2r * yi + wk2i * yr;
  yr = x.x1r - x.x3i;
  yi = x.x1i + x.x3r;
  a[j1] = wk1r * yr - wk1i * yi;
  a[j1 + 1] = wk1r * yi + wk1i * yr;
  yr = x.x1r + x.x3i;
  yi = x.x1i - x.x3r;
  a[j3] = wk3r * yr - wk3i * yi;
  a[j3 + 1] = wk3r * yi + wk3i * yr;
}

/* Butterfly group whose second twiddle is i x wk2 (the second half of each
 * twiddle pair in the bit-reversed table). */
KERNEL void Butterfly4Rotated(float* a, size_t j, size_t j1, size_t j2, size_t j3, float wk1r,
                              float wk1i, float wk2r, float wk2i, float wk3r, float wk3i) {
  Butterfly4(a, j, j1, j2, j3, wk1r, wk1i, -wk2i, wk2r, wk3r, wk3i);
}

/* The second butterfly group of a stage, whose twiddles are wk2 = i and
 * wk1 = exp(i pi / 4) (wk1r = cos(pi / 4)). */
KERNEL void Butterfly4Eighth(float* a, size_t j, size_t j1, size_t j2, size_t j3, float wk1r) {
  const Radix4 x = Radix4Inputs(a, j, j1, j2, j3);
  a[j] = x.x0r + x.x2r;
  a[j + 1] = x.x0i + x.x2i;
  a[j2] = x.x2i - x.x0i;
  a[j2 + 1] = x.x0r - x.x2r;
  float yr = x.x1r - x.x3i, yi = x.x1i + x.x3r;
  a[j1] = wk1r * (yr - yi);
  a[j1 + 1] = wk1r * (yr + yi);
  yr = x.x3i + x.x1r;
  yi = x.x3r - x.x1i;
  a[j3] = wk1r * (yi - yr);
  a[j3 + 1] = wk1r * (yi + yr);
}

/* Butterfly group without twiddles. conj negates the imaginary outputs. */
KERNEL void Butterfly4Plain(float* a, size_t j, size_t j1, size_t j2, size_t j3, int conj) {
  const Radix4 x = Radix4Inputs(a, j, j1, j2, j3);
  const float s = conj ? -1.0f : 1.0f;
  a[j] = x.x0r + x.x2r;
  a[j + 1] = s * (x.x0i + x.x2i);
  a[j2] = x.x0r - x.x2r;
  a[j2 + 1] = s * (x.x0i - x.x2i);
  a[j1] = x.x1r - x.x3i;
  a[j1 + 1] = s * (x.x1i + x.x3r);
  a[j3] = x.x1r + x.x3i;
  a[j3 + 1] = s * (x.x1i - x.x3r);
}

/* wk3 = wk1 x wk2 with wk2 = wk1^2, from wk1 and one part of wk2. */
KERNEL void ThirdTwiddle(float wk1r, float wk1i, float wk2x, float* wk3r, float* wk3i) {
  *wk3r = wk1r - 2 * wk2x * wk1i;
  *wk3i = 2 * wk2x * wk1r - wk1i;
}

/* Middle radix-4 stage with butterfly span l (floats). */
KERNEL void cftmdl(size_t n, size_t l, float* a, const float* w) {
  const size_t m = l << 2;
  for (size_t j = 0; j < l; j += 2) Butterfly4Plain(a, j, j + l, j + 2 * l, j + 3 * l, 0);
  const float wk1r0 = w[2];
  for (size_t j = m; j < l + m; j += 2) Butterfly4Eighth(a, j, j + l, j + 2 * l, j + 3 * l, wk1r0);
  size_t k1 = 0;
  const size_t m2 = 2 * m;
  for (size_t k = m2; k < n; k += m2) {
    k1 += 2;
    const size_t k2 = 2 * k1;
    const float wk2r = w[k1], wk2i = w[k1 + 1];
    float wk1r = w[k2], wk1i = w[k2 + 1];
    float wk3r, wk3i;
    ThirdTwiddle(wk1r, wk1i, wk2i, &wk3r, &wk3i);
    for (size_t j = k; j < l + k; j += 2)
      Butterfly4(a, j, j + l, j + 2 * l, j + 3 * l, wk1r, wk1i, wk2r, wk2i, wk3r, wk3i);
    wk1r = w[k2 + 2];
    wk1i = w[k2 + 3];
    ThirdTwiddle(wk1r, wk1i, wk2r, &wk3r, &wk3i);
    for (size_t j = k + m; j < l + (k + m); j += 2)
      Butterfly4Rotated(a, j, j + l, j + 2 * l, j + 3 * l, wk1r, wk1i, wk2r, wk2i, wk3r, wk3i);
  }
}

/* First radix-4 stage: groups of 8 floats (4 complex values), i.e. the
 * middle stage with a span of one complex value. */
KERNEL void cft1st(size_t n, float* a, const float* w) {
  cftmdl(n, 2, a, w);
}

/* Last stage: radix 4 when it fits exactly, else radix 2. */
KERNEL void cftlast(size_t n, size_t l, float* a, int conj) {
  if ((l << 2) == n) {
    for (size_t j = 0; j < l; j += 2) Butterfly4Plain(a, j, j + l, j + 2 * l, j + 3 * l, conj);
  } else {
    const float s = conj ? -1.0f : 1.0f;
    for (size_t j = 0; j < l; j += 2) {
      const size_t j1 = j + l;
      const float x0r = a[j] - a[j1], x0i = a[j + 1] - a[j1 + 1];
      a[j] += a[j1];
      a[j + 1] = s * (a[j + 1] + a[j1 + 1]);
      a[j1] = x0r;
      a[j1 + 1] = s * x0i;
    }
  }
}

/* Complex transform of n/2 values in bit-reversed order; conj conjugates the
 * result (which, with a conjugated input, gives the inverse transform). */
static void cftsub(size_t n, float* a, const float* w, int conj) {
  size_t l = 2;
  if (n > 8) {
    cft1st(n, a, w);
    l = 8;
    while ((l << 2) < n) {
      cftmdl(n, l, a, w);
      l <<= 2;
    }
  }
  cftlast(n, l, a, conj);
}

/* Forward complex transform, and the inverse one (conjugated last stage). */
static void cftfsub(size_t n, float* a, const float* w) {
  cftsub(n, a, w, 0);
}

static void cftbsub(size_t n, float* a, const float* w) {
  cftsub(n, a, w, 1);
}

/* Real-to-complex post step (forward) and its inverse. The forward turns
 * the half-length complex spectrum into the spectrum of the real signal
 * (bins 1 .. n/4 - 1 and their mirrors); the inverse undoes it and leaves
 * the conjugate of the half-length spectrum. */
/* One bin of the post step: |lo| the bin below the middle, |hi| its mirror
 * above, (wkr, wki) its twiddle and |s| the direction's sign. */
KERNEL void RftsubBin(float* lo, float* hi, float wkr, float wki, float s) {
  const float xr = lo[0] - hi[0];
  const float xi = lo[1] + hi[1];
  const float yr = wkr * xr - wki * xi;
  const float yi = wkr * xi + wki * xr;
  lo[0] -= yr;
  lo[1] = s * (lo[1] - yi);
  hi[0] += yr;
  hi[1] = s * (hi[1] - yi);
}

KERNEL void rftsub(size_t n, float* a, size_t nc, const float* c, int inverse) {
  const float s = inverse ? -1.0f : 1.0f;
  if (inverse) a[1] = -a[1];
  const size_t m = n >> 1;
  const size_t ks = 2 * nc / m;
  size_t kk = 0;
  /* Bin j below m pairs with bin n - j above it: the two halves never
   * overlap, which the compiler is told. */
  float* restrict lo = a;
  float* restrict hi = a + m;
  for (size_t j = 2; j < m; j += 2) {
    kk += ks;
    RftsubBin(lo + j, hi + (m - j), 0.5f - c[nc - kk], s * c[kk], s);
  }
  if (inverse) a[m + 1] = -a[m + 1];
}

void TavixRtc_rdft(size_t n, int isgn, float* a, size_t* ip, float* w) {
  size_t nw = ip[0];
  if (n > (nw << 2)) {
    nw = n >> 2;
    makewt(nw, ip, w);
  }
  size_t nc = ip[1];
  if (n > (nc << 2)) {
    nc = n >> 2;
    makect(nc, ip, w + nw);
  }
  if (isgn >= 0) {
    if (n > 4) {
      bitrv2(n, a);
      cftfsub(n, a, w);
      rftsub(n, a, nc, w + nw, 0);
    } else if (n == 4) {
      cftfsub(n, a, w);
    }
    const float xi = a[0] - a[1];
    a[0] += a[1];
    a[1] = xi;
  } else {
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    if (n > 4) {
      rftsub(n, a, nc, w + nw, 1);
      bitrv2(n, a);
      cftbsub(n, a, w);
    } else if (n == 4) {
      cftfsub(n, a, w);
    }
  }
}

/* ---- 128 points ------------------------------------------------------------ */

float tavix_rdft_w[64];
tavix_rft_sub_128_t tavix_cft1st_128 = tavix_cft1st_128_C;
tavix_rft_sub_128_t tavix_cftmdl_128 = tavix_cftmdl_128_C;
tavix_rft_sub_128_t tavix_rftfsub_128 = tavix_rftfsub_128_C;
tavix_rft_sub_128_t tavix_rftbsub_128 = tavix_rftbsub_128_C;

#if defined(__SSE2__)
/* The first stage of the 128-point transform is 16 groups of four
 * consecutive complex values: group 0 without twiddles, group 1 with the
 * eighth-turn ones, and groups 2 to 15 the general butterfly (odd groups with
 * the rotated second twiddle). The general groups' twiddles, as cftmdl
 * computes them, per group: */
static float g_cft1st_twiddles[6][16]; /* wk1r, wk1i, wk2r, wk2i, wk3r, wk3i */

static void BuildCft1stTwiddles(const float* w) {
  size_t k1 = 0;
  for (size_t k = 16; k < 128; k += 16) {
    k1 += 2;
    const size_t k2 = 2 * k1, g = k / 8;
    const float wk2r = w[k1], wk2i = w[k1 + 1];
    float wk3r, wk3i;
    ThirdTwiddle(w[k2], w[k2 + 1], wk2i, &wk3r, &wk3i);
    const float first[6] = {w[k2], w[k2 + 1], wk2r, wk2i, wk3r, wk3i};
    ThirdTwiddle(w[k2 + 2], w[k2 + 3], wk2r, &wk3r, &wk3i);
    const float rotated[6] = {w[k2 + 2], w[k2 + 3], -wk2i, wk2r, wk3r, wk3i};
    for (int p = 0; p < 6; p++) {
      g_cft1st_twiddles[p][g] = first[p];
      g_cft1st_twiddles[p][g + 1] = rotated[p];
    }
  }
}

/* Four general groups from group |g| on: transposed so that each register
 * holds one part of one value of the four groups, each lane does exactly
 * Butterfly4's operations in its order, and transposed back. */
static void Cft1stQuad(float* a, size_t g) {
  float* p = a + 8 * g;
  __m128 l0 = _mm_loadu_ps(p), l1 = _mm_loadu_ps(p + 8), l2 = _mm_loadu_ps(p + 16),
         l3 = _mm_loadu_ps(p + 24);
  __m128 h0 = _mm_loadu_ps(p + 4), h1 = _mm_loadu_ps(p + 12), h2 = _mm_loadu_ps(p + 20),
         h3 = _mm_loadu_ps(p + 28);
  _MM_TRANSPOSE4_PS(l0, l1, l2, l3); /* c0r, c0i, c1r, c1i */
  _MM_TRANSPOSE4_PS(h0, h1, h2, h3); /* c2r, c2i, c3r, c3i */
  const __m128 w1r = _mm_loadu_ps(&g_cft1st_twiddles[0][g]);
  const __m128 w1i = _mm_loadu_ps(&g_cft1st_twiddles[1][g]);
  const __m128 w2r = _mm_loadu_ps(&g_cft1st_twiddles[2][g]);
  const __m128 w2i = _mm_loadu_ps(&g_cft1st_twiddles[3][g]);
  const __m128 w3r = _mm_loadu_ps(&g_cft1st_twiddles[4][g]);
  const __m128 w3i = _mm_loadu_ps(&g_cft1st_twiddles[5][g]);
  const __m128 x0r = _mm_add_ps(l0, l2), x0i = _mm_add_ps(l1, l3);
  const __m128 x1r = _mm_sub_ps(l0, l2), x1i = _mm_sub_ps(l1, l3);
  const __m128 x2r = _mm_add_ps(h0, h2), x2i = _mm_add_ps(h1, h3);
  const __m128 x3r = _mm_sub_ps(h0, h2), x3i = _mm_sub_ps(h1, h3);
  __m128 o0r = _mm_add_ps(x0r, x2r), o0i = _mm_add_ps(x0i, x2i);
  __m128 yr = _mm_sub_ps(x0r, x2r), yi = _mm_sub_ps(x0i, x2i);
  __m128 o2r = _mm_sub_ps(_mm_mul_ps(w2r, yr), _mm_mul_ps(w2i, yi));
  __m128 o2i = _mm_add_ps(_mm_mul_ps(w2r, yi), _mm_mul_ps(w2i, yr));
  yr = _mm_sub_ps(x1r, x3i);
  yi = _mm_add_ps(x1i, x3r);
  __m128 o1r = _mm_sub_ps(_mm_mul_ps(w1r, yr), _mm_mul_ps(w1i, yi));
  __m128 o1i = _mm_add_ps(_mm_mul_ps(w1r, yi), _mm_mul_ps(w1i, yr));
  yr = _mm_add_ps(x1r, x3i);
  yi = _mm_sub_ps(x1i, x3r);
  __m128 o3r = _mm_sub_ps(_mm_mul_ps(w3r, yr), _mm_mul_ps(w3i, yi));
  __m128 o3i = _mm_add_ps(_mm_mul_ps(w3r, yi), _mm_mul_ps(w3i, yr));
  _MM_TRANSPOSE4_PS(o0r, o0i, o1r, o1i);
  _MM_TRANSPOSE4_PS(o2r, o2i, o3r, o3i);
  _mm_storeu_ps(p, o0r);
  _mm_storeu_ps(p + 8, o0i);
  _mm_storeu_ps(p + 16, o1r);
  _mm_storeu_ps(p + 24, o1i);
  _mm_storeu_ps(p + 4, o2r);
  _mm_storeu_ps(p + 12, o2i);
  _mm_storeu_ps(p + 20, o3r);
  _mm_storeu_ps(p + 28, o3i);
}
#endif

void tavix_cft1st_128_C(float* a) {
#if defined(__SSE2__)
  Butterfly4Plain(a, 0, 2, 4, 6, 0);
  Butterfly4Eighth(a, 8, 10, 12, 14, tavix_rdft_w[2]);
  for (size_t g = 2; g < 14; g += 4) Cft1stQuad(a, g);
  for (size_t g = 14; g < 16; g++) {
    const float(*t)[16] = g_cft1st_twiddles;
    Butterfly4(a, 8 * g, 8 * g + 2, 8 * g + 4, 8 * g + 6, t[0][g], t[1][g], t[2][g], t[3][g],
               t[4][g], t[5][g]);
  }
#else
  cft1st(128, a, tavix_rdft_w);
#endif
}

void tavix_cftmdl_128_C(float* a) {
  cftmdl(128, 8, a, tavix_rdft_w);
}

#if defined(__SSE2__)
/* rftsub(128, a, 32, c, inverse) four bins at a time: bins i to i + 3 below
 * the middle and their mirrors above are split into real and imaginary
 * registers (the mirrors in reverse order), each lane does RftsubBin's
 * operations in its order, and the values go back; bins 29 to 31 are left
 * to the plain step. */
static void Rftsub128Sse(float* a, const float* c, int inverse) {
  const float s = inverse ? -1.0f : 1.0f;
  const __m128 sv = _mm_set1_ps(s), half = _mm_set1_ps(0.5f);
  if (inverse) a[1] = -a[1];
  float* lo = a;
  float* hi = a + 64;
  size_t i = 1;
  for (; i + 3 < 32; i += 4) {
    float* lp = lo + 2 * i;
    float* hp = hi + (64 - 2 * i) - 6;
    const __m128 la = _mm_loadu_ps(lp), lb = _mm_loadu_ps(lp + 4);
    const __m128 hc = _mm_loadu_ps(hp), hd = _mm_loadu_ps(hp + 4);
    __m128 lr = _mm_shuffle_ps(la, lb, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 li = _mm_shuffle_ps(la, lb, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 hr = _mm_shuffle_ps(hd, hc, _MM_SHUFFLE(0, 2, 0, 2));
    __m128 hi_ = _mm_shuffle_ps(hd, hc, _MM_SHUFFLE(1, 3, 1, 3));
    const __m128 ce = _mm_loadu_ps(c + 29 - i);
    const __m128 wkr = _mm_sub_ps(half, _mm_shuffle_ps(ce, ce, _MM_SHUFFLE(0, 1, 2, 3)));
    const __m128 wki = _mm_mul_ps(sv, _mm_loadu_ps(c + i));
    const __m128 xr = _mm_sub_ps(lr, hr);
    const __m128 xi = _mm_add_ps(li, hi_);
    const __m128 yr = _mm_sub_ps(_mm_mul_ps(wkr, xr), _mm_mul_ps(wki, xi));
    const __m128 yi = _mm_add_ps(_mm_mul_ps(wkr, xi), _mm_mul_ps(wki, xr));
    lr = _mm_sub_ps(lr, yr);
    li = _mm_mul_ps(sv, _mm_sub_ps(li, yi));
    hr = _mm_add_ps(hr, yr);
    hi_ = _mm_mul_ps(sv, _mm_sub_ps(hi_, yi));
    _mm_storeu_ps(lp, _mm_unpacklo_ps(lr, li));
    _mm_storeu_ps(lp + 4, _mm_unpackhi_ps(lr, li));
    const __m128 near = _mm_unpacklo_ps(hr, hi_), far = _mm_unpackhi_ps(hr, hi_);
    _mm_storeu_ps(hp + 4, _mm_shuffle_ps(near, near, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(hp, _mm_shuffle_ps(far, far, _MM_SHUFFLE(1, 0, 3, 2)));
  }
  for (; i < 32; ++i) RftsubBin(lo + 2 * i, hi + (64 - 2 * i), 0.5f - c[32 - i], s * c[i], s);
  if (inverse) a[65] = -a[65];
}
#endif

void tavix_rftfsub_128_C(float* a) {
#if defined(__SSE2__)
  Rftsub128Sse(a, tavix_rdft_w + 32, 0);
#else
  rftsub(128, a, 32, tavix_rdft_w + 32, 0);
#endif
}

void tavix_rftbsub_128_C(float* a) {
#if defined(__SSE2__)
  Rftsub128Sse(a, tavix_rdft_w + 32, 1);
#else
  rftsub(128, a, 32, tavix_rdft_w + 32, 1);
#endif
}

/* The 28 pairs of complex positions (as float offsets) that the 6-bit
 * reversal of bitrv2(128) exchanges; the echo canceller runs this order
 * dozens of times a block, so the reversal counter is not run each time. */
static const unsigned char kBitrv2Pairs128[28][2] = {
    {2, 64},   {4, 32},  {6, 96},   {8, 16},   {10, 80},  {12, 48},  {14, 112},
    {18, 72},  {20, 40}, {22, 104}, {26, 88},  {28, 56},  {30, 120}, {34, 68},
    {38, 100}, {42, 84}, {44, 52},  {46, 116}, {50, 76},  {54, 108}, {58, 92},
    {62, 124}, {70, 98}, {74, 82},  {78, 114}, {86, 106}, {94, 122}, {110, 118}};

void bitrv2_128(float* a) {
  for (size_t p = 0; p < 28; ++p) {
    float* x = a + kBitrv2Pairs128[p][0];
    float* y = a + kBitrv2Pairs128[p][1];
    const float xr = x[0], xi = x[1];
    x[0] = y[0];
    x[1] = y[1];
    y[0] = xr;
    y[1] = xi;
  }
}

static pthread_once_t g_aec_rdft_once = PTHREAD_ONCE_INIT;

static void BuildAecRdft(void) {
  size_t ip[2];
  makewt(32, ip, tavix_rdft_w);
  makect(32, ip, tavix_rdft_w + 32);
#if defined(__SSE2__)
  BuildCft1stTwiddles(tavix_rdft_w);
#endif
  /* The slots start at the plain kernels; a slot already holding its kernel
   * is not written again. */
  if (tavix_cft1st_128 != tavix_cft1st_128_C) tavix_cft1st_128 = tavix_cft1st_128_C;
  if (tavix_cftmdl_128 != tavix_cftmdl_128_C) tavix_cftmdl_128 = tavix_cftmdl_128_C;
  if (tavix_rftfsub_128 != tavix_rftfsub_128_C) tavix_rftfsub_128 = tavix_rftfsub_128_C;
  if (tavix_rftbsub_128 != tavix_rftbsub_128_C) tavix_rftbsub_128 = tavix_rftbsub_128_C;
}

void aec_rdft_init(void) {
  /* Built once: the tables must not change under a running transform. */
  pthread_once(&g_aec_rdft_once, BuildAecRdft);
}

void aec_rdft_forward_128(float* a) {
  bitrv2_128(a);
  tavix_cft1st_128(a);
  tavix_cftmdl_128(a);
  cftlast(128, 32, a, 0);
  tavix_rftfsub_128(a);
  const float xi = a[0] - a[1];
  a[0] += a[1];
  a[1] = xi;
}

void aec_rdft_inverse_128(float* a) {
  a[1] = 0.5f * (a[0] - a[1]);
  a[0] -= a[1];
  tavix_rftbsub_128(a);
  bitrv2_128(a);
  tavix_cft1st_128(a);
  tavix_cftmdl_128(a);
  cftlast(128, 32, a, 1);
}
