/*
 * The fixed-point codec's 240-point FFT: decimation in frequency over
 * 4 x 3 x 5 x 4 in 16-bit arithmetic. Sums wrap at 16 bits; a product of two
 * 16-bit values is shifted right, truncating, before it is added.
 */
#include <string.h>

#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"

/* 16-bit wrap of a sum. */
static int16_t W16(int32_t v) {
  /* Going through unsigned types keeps the low 16 bits, so 40000 becomes -25536. */
  return (int16_t)(uint16_t)(uint32_t)v;
}

/* Angles count 240 steps to a full turn. The largest used is 177 (3 * 59), which with the sine's
   offset reaches entry 237. */
static int32_t CosQ14(int t) {
  return TavixRtcIsacfix_kCosTabFfftQ14[t];
}

static int32_t SinQ14(int t, int16_t sign) {
  /* A quarter turn is 60 steps, and cos(t + 60) equals -sin(t), so the sine needs no table of its
     own. Sign 1 negates it back to +sin(t); otherwise -sin(t) is returned, turning the rotation
     the other way. */
  const int32_t s = TavixRtcIsacfix_kCosTabFfftQ14[t + 60];
  return sign == 1 ? -s : s;
}

/* (re, im) rotated by angle t. */
static void Rotate(int16_t* re, int16_t* im, int t, int16_t sign) {
  const int32_t c = CosQ14(t);
  const int32_t s = SinQ14(t, sign);
  /* Both parts are read first because the real part is overwritten before the imaginary part is
     formed. */
  const int32_t r = *re;
  const int32_t i = *im;
  *re = W16(((r * c) >> 14) - ((i * s) >> 14));
  *im = W16(((i * c) >> 14) + ((r * s) >> 14));
}

/* Results are returned by value so that each caller can store them at its own stride, after all
   four inputs have been read. */
typedef struct Radix4 {
  int16_t akp, ajp, bkp, bjp;      /* element 0 is (akp + ajp, bkp + bjp) */
  int16_t ajp2, bjp2;              /* element 2 (before its twiddle) */
  int16_t akp2, bkp2, akm2, bkm2;  /* elements 1 and 3 */
} Radix4;

static Radix4 Butterfly4(const int16_t* re, const int16_t* im, int i0, int stride,
                         int16_t sign) {
  const int16_t a0 = re[i0], a1 = re[i0 + stride], a2 = re[i0 + 2 * stride],
                a3 = re[i0 + 3 * stride];
  const int16_t b0 = im[i0], b1 = im[i0 + stride], b2 = im[i0 + 2 * stride],
                b3 = im[i0 + 3 * stride];
  Radix4 r;
  r.akp = W16(a0 + a2);
  const int16_t akm = W16(a0 - a2);
  r.ajp = W16(a1 + a3);
  const int16_t ajm = W16(a1 - a3);
  r.bkp = W16(b0 + b2);
  const int16_t bkm = W16(b0 - b2);
  r.bjp = W16(b1 + b3);
  const int16_t bjm = W16(b1 - b3);
  r.ajp2 = W16(r.akp - r.ajp);
  r.bjp2 = W16(r.bkp - r.bjp);
  /* The odd difference is multiplied by -j or +j, which is just a swap of real and imaginary parts
     with one sign change. This is where the transform's direction enters the radix-4 step. */
  if (sign < 0) {
    r.akp2 = W16(akm + bjm);
    r.bkp2 = W16(bkm - ajm);
    r.akm2 = W16(akm - bjm);
    r.bkm2 = W16(bkm + ajm);
  } else {
    r.akp2 = W16(akm - bjm);
    r.bkp2 = W16(bkm + ajm);
    r.akm2 = W16(akm + bjm);
    r.bkm2 = W16(bkm - ajm);
  }
  return r;
}

/* Works in place on 240 real and 240 imaginary values; sign -1 is the forward transform and 1 the
   inverse, neither normalised. Pass one of these two: the helpers test sign both as == 1 and as <
   0, so 0 would mix directions. Since sums wrap, the caller has to leave headroom in the input. */
int16_t TavixRtcIsacfix_FftRadix16Fastest(int16_t* re, int16_t* im, int16_t sign) {
  /* 1. Radix 4 over strides of 60, with twiddles. */
  for (int k = 0; k < 60; ++k) {
    const Radix4 r = Butterfly4(re, im, k, 60, sign);
    re[k] = W16(r.akp + r.ajp);
    im[k] = W16(r.bkp + r.bjp);
    re[k + 60] = r.akp2;
    im[k + 60] = r.bkp2;
    re[k + 120] = r.ajp2;
    im[k + 120] = r.bjp2;
    re[k + 180] = r.akm2;
    im[k + 180] = r.bkm2;
    /* Output m of the butterfly turns by m * k steps, the twiddle for a length of 240. */
    Rotate(&re[k + 60], &im[k + 60], k, sign);
    Rotate(&re[k + 120], &im[k + 120], 2 * k, sign);
    Rotate(&re[k + 180], &im[k + 180], 3 * k, sign);
  }

  /* 2. Radix 3 over strides of 20 within each block of 60. */
  const int32_t s3 = sign < 0 ? -56756 : 56756;
  for (int g = 0; g < 4; ++g) {
    for (int j = 0; j < 20; ++j) {
      const int i0 = 60 * g + j, i1 = i0 + 20, i2 = i0 + 40;
      const int16_t pr = W16(re[i1] + re[i2]);
      const int16_t pi = W16(im[i1] + im[i2]);
      /* Formed before element i0 is overwritten below, since all three outputs need its old value. */
      const int16_t mr = W16(re[i0] - (pr >> 1));
      const int16_t mi = W16(im[i0] - (pi >> 1));
      const int16_t dr = W16(re[i1] - re[i2]);
      const int16_t di = W16(im[i1] - im[i2]);
      re[i0] = W16(re[i0] + pr);
      im[i0] = W16(im[i0] + pi);
      /* 56756/65536 is sin(60°), about 0.866. Even a difference of -32768 keeps the product within
         32 bits. */
      const int32_t ti = (di * s3) >> 16;
      const int32_t tr = (dr * s3) >> 16;
      re[i1] = W16(mr - ti);
      re[i2] = W16(mr + ti);
      im[i1] = W16(mi + tr);
      im[i2] = W16(mi - tr);
    }
  }

  /* 3. Twiddles of the radix-3 stage. */
  for (int g = 0; g < 4; ++g) {
    /* Blocks are now 60 long, so one step is 240/60 = 4 table entries. j = 0 would rotate by
       nothing and is left out. */
    for (int j = 1; j < 20; ++j) {
      Rotate(&re[60 * g + 20 + j], &im[60 * g + 20 + j], 4 * j, sign);
      Rotate(&re[60 * g + 40 + j], &im[60 * g + 40 + j], 8 * j, sign);
    }
  }

  /* 4. Radix 5 over strides of 4 within each run of 20. */
  const int32_t c1 = 20252, c2 = -53020;
  /* sin(72°) and sin(36°) in Q14, unlike c1 and c2, which are cos(72°) and cos(144°) in Q16; hence
     the shifts by 14 and 16 below. */
  const int32_t s72 = sign < 0 ? -15582 : 15582;
  const int32_t s36 = sign == 1 ? 9630 : -9630;
  for (int n = 0; n < 12; ++n) {
    for (int g = 0; g < 4; ++g) {
      const int q = g + 20 * n;
      const int i1 = q + 4, i2 = q + 8, i3 = q + 12, i4 = q + 16;
      const int16_t ar = W16(re[i1] + re[i4]), ai = W16(im[i1] + im[i4]);
      const int16_t br = W16(re[i2] + re[i3]), bi = W16(im[i2] + im[i3]);
      const int16_t d1r = W16(re[i1] - re[i4]), d1i = W16(im[i1] - im[i4]);
      const int16_t d2r = W16(re[i2] - re[i3]), d2i = W16(im[i2] - im[i3]);
      /* Saved because re[q] and im[q] receive the sum before the other outputs use the old value. */
      const int16_t x0r = re[q], x0i = im[q];
      re[q] = W16(x0r + ar + br);
      im[q] = W16(x0i + ai + bi);
      const int16_t t1r = W16(x0r + ((ar * c1) >> 16) + ((br * c2) >> 16));
      const int16_t t1i = W16(x0i + ((ai * c1) >> 16) + ((bi * c2) >> 16));
      const int16_t t2r = W16(x0r + ((ar * c2) >> 16) + ((br * c1) >> 16));
      const int16_t t2i = W16(x0i + ((ai * c2) >> 16) + ((bi * c1) >> 16));
      /* The real correction comes from imaginary differences and the other way round, as the sine
         terms carry a factor j. Outputs 1 and 4 then differ only in its sign, as do 2 and 3. */
      const int16_t u1r = W16(((d2i * s36) >> 14) + ((d1i * s72) >> 14));
      const int16_t u1i = W16(((d2r * s36) >> 14) + ((d1r * s72) >> 14));
      const int16_t u2r = W16(((d1i * s36) >> 14) - ((d2i * s72) >> 14));
      const int16_t u2i = W16(((d1r * s36) >> 14) - ((d2r * s72) >> 14));
      re[i1] = W16(t1r - u1r);
      re[i4] = W16(t1r + u1r);
      im[i1] = W16(t1i + u1i);
      im[i4] = W16(t1i - u1i);
      re[i2] = W16(t2r - u2r);
      re[i3] = W16(t2r + u2r);
      im[i2] = W16(t2i + u2i);
      im[i3] = W16(t2i - u2i);
    }
  }

  /* 5. Twiddles of the radix-5 stage. */
  for (int n = 0; n < 12; ++n) {
    for (int q = 1; q < 4; ++q) {
      for (int r = 1; r < 5; ++r) {
        const int i = q + 4 * r + 20 * n;
        /* Runs are 20 long, so one step is 240/20 = 12 entries; q = 3 with r = 4 gives angle 144.
           Zero q or r needs no rotation. */
        Rotate(&re[i], &im[i], 12 * q * r, sign);
      }
    }
  }

  /* 6. Radix 4 on runs of four consecutive elements, no twiddles. */
  for (int k = 0; k < 240; k += 4) {
    const Radix4 r = Butterfly4(re, im, k, 1, sign);
    re[k] = W16(r.akp + r.ajp);
    im[k] = W16(r.bkp + r.bjp);
    re[k + 2] = r.ajp2;
    im[k + 2] = r.bjp2;
    re[k + 1] = r.akp2;
    im[k + 1] = r.bkp2;
    re[k + 3] = r.akm2;
    im[k + 3] = r.bkm2;
  }

  /* 7. Output order. */
  int16_t tr[240], ti[240];
  /* The reordering reads from copies, as writing in place would destroy values still to be moved. */
  memcpy(tr, re, sizeof(tr));
  memcpy(ti, im, sizeof(ti));
  for (int i = 0; i < 240; ++i) {
    re[i] = tr[TavixRtcIsacfix_kSortTabFft[i]];
    im[i] = ti[TavixRtcIsacfix_kSortTabFft[i]];
  }
  return 0;
}
