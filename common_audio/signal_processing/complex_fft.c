/* Fixed-point radix-2 complex FFT and inverse FFT on interleaved int16 data,
 * with per-stage scaling, and the bit-reversal permutation. */
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/spl_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define CFFTSFT 14
#define CFFTRND 1

static void SwapComplex(int16_t* data, int a, int b) {
  /* A complex value moves as one 32-bit pair. */
  const int16_t re = data[2 * a];
  const int16_t im = data[2 * a + 1];
  data[2 * a] = data[2 * b];
  data[2 * a + 1] = data[2 * b + 1];
  data[2 * b] = re;
  data[2 * b + 1] = im;
}

void TavixRtcSpl_ComplexBitReverse(int16_t* complex_data, int stages) {
  if (stages == 7 || stages == 8) {
    const int16_t* index = stages == 7 ? TavixRtcSpl_kIndex7 : TavixRtcSpl_kIndex8;
    const int pairs = stages == 7 ? 56 : 120;
    for (int m = 0; m < pairs; m++) SwapComplex(complex_data, index[2 * m], index[2 * m + 1]);
    return;
  }
  const int n = 1 << stages;
  for (int i = 0; i < n; i++) {
    int r = 0;
    for (int b = 0; b < stages; b++) r |= ((i >> b) & 1) << (stages - 1 - b);
    if (i < r) SwapComplex(complex_data, i, r);
  }
}

/* One butterfly of the pair (a, b) with twiddle (wr, wi): b = a - w b and
 * a = a + w b, each halved |shift| times. Mode 1 keeps 14 more bits through
 * the butterfly and rounds. */
static inline __attribute__((always_inline)) void Butterfly(int16_t* a, int16_t* b, int32_t wr,
                                                            int32_t wi, int mode, int shift,
                                                            int32_t round2) {
  const int32_t re_j = b[0], im_j = b[1];
  if (mode == 0) {
    const int32_t tr = (wr * re_j - wi * im_j) >> 15;
    const int32_t ti = (wr * im_j + wi * re_j) >> 15;
    const int32_t qr = a[0], qi = a[1];
    b[0] = (int16_t)((qr - tr) >> shift);
    b[1] = (int16_t)((qi - ti) >> shift);
    a[0] = (int16_t)((qr + tr) >> shift);
    a[1] = (int16_t)((qi + ti) >> shift);
  } else {
    const int32_t tr = (wr * re_j - wi * im_j + CFFTRND) >> 1;
    const int32_t ti = (wr * im_j + wi * re_j + CFFTRND) >> 1;
    const int32_t qr = (int32_t)a[0] * (1 << CFFTSFT);
    const int32_t qi = (int32_t)a[1] * (1 << CFFTSFT);
    b[0] = (int16_t)((qr - tr + round2) >> (shift + CFFTSFT));
    b[1] = (int16_t)((qi - ti + round2) >> (shift + CFFTSFT));
    a[0] = (int16_t)((qr + tr + round2) >> (shift + CFFTSFT));
    a[1] = (int16_t)((qi + ti + round2) >> (shift + CFFTSFT));
  }
}

#if defined(__SSE2__)
/* Four mode-1 butterflies at once on interleaved values: |a| and |b| hold
 * four complex values each, |w_re| the pairs (wr, -wi) and |w_im| (wi, wr).
 * The multiply-add of 16-bit pairs gives wr re - wi im and wi re + wr im
 * exactly: no twiddle is -32768, so each sum stays below 2^31 as in the
 * scalar butterfly. */
static inline __attribute__((always_inline)) void Butterflies4(__m128i* a, __m128i* b,
                                                               __m128i w_re, __m128i w_im,
                                                               __m128i round, __m128i count) {
  const __m128i one = _mm_set1_epi32(CFFTRND);
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  const __m128i tr = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(*b, w_re), one), 1);
  const __m128i ti = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(*b, w_im), one), 1);
  /* Real parts in the low halves, imaginary in the high: each times 2^14. */
  const __m128i qr = _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(*a, 16), 16 - CFFTSFT), round);
  const __m128i qi = _mm_add_epi32(_mm_srai_epi32(_mm_andnot_si128(low16, *a), 16 - CFFTSFT), round);
  const __m128i br = _mm_sra_epi32(_mm_sub_epi32(qr, tr), count);
  const __m128i bi = _mm_sra_epi32(_mm_sub_epi32(qi, ti), count);
  const __m128i ar = _mm_sra_epi32(_mm_add_epi32(qr, tr), count);
  const __m128i ai = _mm_sra_epi32(_mm_add_epi32(qi, ti), count);
  /* Back to interleaved 16-bit values, each truncated as the scalar
   * butterfly's cast does. */
  *b = _mm_or_si128(_mm_and_si128(br, low16), _mm_slli_epi32(bi, 16));
  *a = _mm_or_si128(_mm_and_si128(ar, low16), _mm_slli_epi32(ai, 16));
}

/* (wr, -wi) and (wi, wr) for four butterflies from four twiddles. */
static inline __attribute__((always_inline)) void Twiddles4(const int16_t* wr_stage,
                                                            const int16_t* wi_stage, __m128i* w_re,
                                                            __m128i* w_im) {
  const __m128i wr = _mm_loadl_epi64((const __m128i*)wr_stage);
  const __m128i wi = _mm_loadl_epi64((const __m128i*)wi_stage);
  *w_re = _mm_unpacklo_epi16(wr, _mm_sub_epi16(_mm_setzero_si128(), wi));
  *w_im = _mm_unpacklo_epi16(wi, wr);
}

/* One mode-1 stage of half-length |l| over |n| >= 8 values. From l = 4 on,
 * four consecutive butterflies share a step; the first two stages pair
 * values within each run of eight, which are regrouped so that the four tops
 * and the four bottoms each fill a register. */
static void StageMode1Sse2(int16_t* frfi, int n, int l, const int16_t* wr_stage,
                           const int16_t* wi_stage, int shift, int32_t round2) {
  const __m128i round = _mm_set1_epi32(round2);
  const __m128i count = _mm_cvtsi32_si128(shift + CFFTSFT);
  __m128i w_re, w_im;
  if (l < 4) {
    int16_t wr4[4], wi4[4];
    for (int m = 0; m < 4; m++) {
      wr4[m] = wr_stage[m % l];
      wi4[m] = wi_stage[m % l];
    }
    Twiddles4(wr4, wi4, &w_re, &w_im);
    for (int g = 0; g < n; g += 8) {
      __m128i* p = (__m128i*)&frfi[2 * g];
      const __m128i v0 = _mm_loadu_si128(p), v1 = _mm_loadu_si128(p + 1);
      __m128i a, b;
      if (l == 1) {
        /* Tops are values 0 2 4 6, bottoms 1 3 5 7. */
        a = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(v0), _mm_castsi128_ps(v1),
                                            _MM_SHUFFLE(2, 0, 2, 0)));
        b = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(v0), _mm_castsi128_ps(v1),
                                            _MM_SHUFFLE(3, 1, 3, 1)));
        Butterflies4(&a, &b, w_re, w_im, round, count);
        _mm_storeu_si128(p, _mm_unpacklo_epi32(a, b));
        _mm_storeu_si128(p + 1, _mm_unpackhi_epi32(a, b));
      } else {
        /* Tops are values 0 1 4 5, bottoms 2 3 6 7. */
        a = _mm_unpacklo_epi64(v0, v1);
        b = _mm_unpackhi_epi64(v0, v1);
        Butterflies4(&a, &b, w_re, w_im, round, count);
        _mm_storeu_si128(p, _mm_unpacklo_epi64(a, b));
        _mm_storeu_si128(p + 1, _mm_unpackhi_epi64(a, b));
      }
    }
    return;
  }
  for (int m = 0; m < l; m += 4) {
    Twiddles4(&wr_stage[m], &wi_stage[m], &w_re, &w_im);
    for (int g = 0; g < n; g += 2 * l) {
      __m128i* top = (__m128i*)&frfi[2 * (g + m)];
      __m128i* bottom = (__m128i*)&frfi[2 * (g + m + l)];
      __m128i a = _mm_loadu_si128(top), b = _mm_loadu_si128(bottom);
      Butterflies4(&a, &b, w_re, w_im, round, count);
      _mm_storeu_si128(top, a);
      _mm_storeu_si128(bottom, b);
    }
  }
}
#endif

/* The |l| twiddles of a stage, every 2^|k|-th of the sine table, in a row.
 * The table holds no -32768, so every negated value fits. */
static inline __attribute__((always_inline)) void GatherTwiddles(int l, int k, int inverse,
                                                                 int16_t* wr_stage,
                                                                 int16_t* wi_stage) {
  for (int m = 0; m < l; ++m) {
    const int t = m << k;
    wr_stage[m] = TavixRtcSpl_kSinTable1024[t + 256];
    wi_stage[m] = (int16_t)(inverse ? TavixRtcSpl_kSinTable1024[t] : -TavixRtcSpl_kSinTable1024[t]);
  }
}

/* The radix-2 stages shared by both directions. The forward transform
 * (twiddles exp(-i ...)) halves every stage; the inverse (exp(+i ...)) shifts
 * by 0, 1 or 2 as the data need and returns the total. The butterflies of a
 * stage touch disjoint pairs, so their order does not change a bit: mode 1
 * runs four butterflies per step with SSE2; elsewhere, from the third stage
 * on, each group's butterflies run over consecutive pairs with the stage's
 * twiddles gathered first, a loop the compiler vectorises. Mode and
 * direction are constants in each caller below, so every combination is its
 * own branch-free loop. */
static inline __attribute__((always_inline)) int RadixTwoStages(int16_t* frfi, int stages,
                                                                int mode, int inverse) {
  if (stages < 0 || stages > 10) return -1;
  const int n = 1 << stages;
  int16_t wr_stage[512], wi_stage[512];
  int scale = 0;
  int l = 1;
  int k = 10 - 1; /* twiddle step in the 1024-entry sine table */
  while (l < n) {
    int shift = 1;
    int32_t round2 = 16384;
    if (inverse) {
      /* Halve the stage only when the data could overflow. */
      shift = 0;
      round2 = 8192;
      const int32_t peak = TavixRtcSpl_MaxAbsValueW16(frfi, 2 * n);
      if (peak > 13573) {
        shift++;
        round2 <<= 1;
      }
      if (peak > 27146) {
        shift++;
        round2 <<= 1;
      }
      scale += shift;
    }
    const int istep = l << 1;
#if defined(__SSE2__)
    if (mode == 1 && n >= 8) {
      GatherTwiddles(l, k, inverse, wr_stage, wi_stage);
      StageMode1Sse2(frfi, n, l, wr_stage, wi_stage, shift, round2);
      --k;
      l = istep;
      continue;
    }
#endif
    if (l < 4) {
      /* Groups of four values: two of the first stage's pairs or both of the
       * second's, one 16-byte block per group. */
      const int32_t wr0 = TavixRtcSpl_kSinTable1024[256];
      const int32_t wi0 = inverse ? TavixRtcSpl_kSinTable1024[0] : -TavixRtcSpl_kSinTable1024[0];
      const int t1 = l == 2 ? 1 << k : 0;
      const int32_t wr1 = TavixRtcSpl_kSinTable1024[t1 + 256];
      const int32_t wi1 = inverse ? TavixRtcSpl_kSinTable1024[t1] : -TavixRtcSpl_kSinTable1024[t1];
      if (l == 1) {
        for (int g = 0; g + 3 < n; g += 4) {
          Butterfly(&frfi[2 * g], &frfi[2 * g + 2], wr0, wi0, mode, shift, round2);
          Butterfly(&frfi[2 * g + 4], &frfi[2 * g + 6], wr0, wi0, mode, shift, round2);
        }
        if (n == 2) Butterfly(&frfi[0], &frfi[2], wr0, wi0, mode, shift, round2);
      } else {
        for (int g = 0; g < n; g += 4) {
          Butterfly(&frfi[2 * g], &frfi[2 * g + 4], wr0, wi0, mode, shift, round2);
          Butterfly(&frfi[2 * g + 2], &frfi[2 * g + 6], wr1, wi1, mode, shift, round2);
        }
      }
    } else {
      GatherTwiddles(l, k, inverse, wr_stage, wi_stage);
      for (int g = 0; g < n; g += istep) {
        int16_t* restrict top = &frfi[2 * g];
        int16_t* restrict bottom = &frfi[2 * (g + l)];
        for (int m = 0; m < l; ++m)
          Butterfly(&top[2 * m], &bottom[2 * m], wr_stage[m], wi_stage[m], mode, shift, round2);
      }
    }
    --k;
    l = istep;
  }
  return scale;
}

int TavixRtcSpl_ComplexFFT(int16_t* frfi, int stages, int mode) {
  const int result = mode == 0 ? RadixTwoStages(frfi, stages, 0, 0) : RadixTwoStages(frfi, stages, 1, 0);
  return result < 0 ? -1 : 0;
}

int TavixRtcSpl_ComplexIFFT(int16_t* frfi, int stages, int mode) {
  return mode == 0 ? RadixTwoStages(frfi, stages, 0, 1) : RadixTwoStages(frfi, stages, 1, 1);
}
