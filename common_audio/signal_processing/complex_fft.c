/* Fixed-point radix-2 complex FFT and inverse FFT on interleaved int16 data,
 * with per-stage scaling, and the bit-reversal permutation. */
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/spl_tables.h"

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

/* The radix-2 stages shared by both directions. The forward transform
 * (twiddles exp(-i ...)) halves every stage; the inverse (exp(+i ...)) shifts
 * by 0, 1 or 2 as the data need and returns the total. The butterflies of a
 * stage touch disjoint pairs, so their order does not change a bit: from the
 * fourth stage on each group's butterflies run over consecutive pairs with
 * the stage's twiddles gathered first, a loop the compiler vectorises. Mode
 * and direction are constants in each caller below, so every combination is
 * its own branch-free loop. */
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
    if (l < 4) {
      for (int m = 0; m < l; ++m) {
        const int t = m << k;
        const int32_t wr = TavixRtcSpl_kSinTable1024[t + 256];
        const int32_t wi = inverse ? TavixRtcSpl_kSinTable1024[t] : -TavixRtcSpl_kSinTable1024[t];
        for (int i = m; i < n; i += istep)
          Butterfly(&frfi[2 * i], &frfi[2 * (i + l)], wr, wi, mode, shift, round2);
      }
    } else {
      /* The table holds no -32768, so every negated twiddle fits. */
      for (int m = 0; m < l; ++m) {
        const int t = m << k;
        wr_stage[m] = TavixRtcSpl_kSinTable1024[t + 256];
        wi_stage[m] = (int16_t)(inverse ? TavixRtcSpl_kSinTable1024[t] : -TavixRtcSpl_kSinTable1024[t]);
      }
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
