/* Conversions between predictor polynomials, reflection coefficients and
 * log-area ratios. */
#include <math.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"

/* A reflection coefficient of magnitude 1 has no log-area ratio and makes the
 * step-down recursion divide by zero; a stable filter never comes close. */
static double LimitRc(double k) {
  /* The negated test also catches NaN, which compares false with everything and becomes 0. Minus
     infinity ends at -0.9999. */
  if (!(k > -0.9999)) return k != k ? 0.0 : -0.9999;
  return k > 0.9999 ? 0.9999 : k;
}

/* Step-down recursion: the last coefficient of an order-m polynomial is its reflection
   coefficient, and removing it leaves the polynomial of order m - 1. a[0] is taken to be 1 and
   never enters the arithmetic, so a gain stored there has no effect. {1, 0.6, 0.2} gives rc[1] =
   0.2, then (0.6 - 0.2 * 0.6) / 0.96 = 0.5 for rc[0]. An order outside 1 to kIsacMaxLpcOrder
   leaves rc unwritten. */
void TavixRtcIsac_Poly2Rc(const double* a, int N, double* rc) {
  double work[kIsacMaxLpcOrder + 1];
  if (N <= 0 || N > kIsacMaxLpcOrder) return;
  for (int i = 0; i <= N; ++i) work[i] = a[i];
  rc[N - 1] = LimitRc(work[N]);
  for (int m = N - 1; m > 0; --m) {
    const double k = rc[m];
    /* LimitRc keeps |k| at 0.9999 or less, so the divisor is at least about 0.0002. */
    const double inv = 1.0 / (1.0 - k * k);
    double next[kIsacMaxLpcOrder + 1];
    /* Entries i and m + 1 - i need each other's old value, hence the separate array. */
    for (int i = 1; i <= m; ++i) next[i] = (work[i] - k * work[m + 1 - i]) * inv;
    for (int i = 1; i <= m; ++i) work[i] = next[i];
    rc[m - 1] = LimitRc(work[m]);
  }
}

/* Step-up in place: coefficients i and m + 1 - i read each other, so each
 * pair is updated from both old values at once (the middle one of an odd
 * count from itself). */
void TavixRtcIsac_Rc2Poly(const double* rc, int N, double* a) {
  /* Order 0 is valid here and yields just a[0] = 1. The output needs N + 1 entries. */
  if (N < 0 || N > kIsacMaxLpcOrder) return;
  a[0] = 1.0;
  for (int m = 0; m < N; ++m) {
    const double k = rc[m];
    for (int i = 1, j = m; i < j; ++i, --j) {
      const double lo = a[i], hi = a[j];
      a[i] = lo + k * hi;
      a[j] = hi + k * lo;
    }
    /* For m = 1 the pair loop does nothing and this line does the work: rc {0.5, 0.2} turns a[1] =
       0.5 into 0.5 + 0.2 * 0.5 = 0.6. */
    if (m & 1) a[(m + 1) / 2] += k * a[(m + 1) / 2];
    a[m + 1] = k;
  }
}

/* The limit on k bounds the result to about +-9.9; k = 0.5 gives ln 3, about 1.099. */
void TavixRtcIsac_Rc2Lar(const double* rc, double* lar, int N) {
  for (int i = 0; i < N; ++i) {
    const double k = LimitRc(rc[i]);
    lar[i] = log((1.0 + k) / (1.0 - k));
  }
}

/* Inverse of Rc2Lar, equal to tanh(lar / 2): ln 3 gives (3 - 1) / (3 + 1) = 0.5. */
void TavixRtcIsac_Lar2Rc(const double* lar, double* rc, int N) {
  for (int i = 0; i < N; ++i) {
    const double e = exp(lar[i]);
    rc[i] = (e - 1.0) / (e + 1.0);
  }
}

/* Each sub-frame becomes one block: lower gain, upper gain, orderLo LARs, then orderHi LARs.
   Orders 12 and 6 make blocks of 20. On entry slot 0 of each polynomial holds its gain instead of
   the leading 1. */
void TavixRtcIsac_Poly2Lar(double* lo, int orderLo, double* hi, int orderHi, int Nsub,
                           double* lars) {
  if (orderLo > kIsacMaxLpcOrder || orderHi > kIsacMaxLpcOrder) return;
  const int block = 2 + orderLo + orderHi;
  double rc[kIsacMaxLpcOrder];
  for (int j = 0; j < Nsub; ++j) {
    double* l = lo + j * (orderLo + 1);
    double* h = hi + j * (orderHi + 1);
    double* out = lars + j * block;
    out[0] = l[0];
    out[1] = h[0];
    /* The inputs are changed: once saved in the block, the gains give way to a true leading 1.
       Lar2Poly can put them back from the block. */
    l[0] = 1.0;
    h[0] = 1.0;
    TavixRtcIsac_Poly2Rc(l, orderLo, rc);
    TavixRtcIsac_Rc2Lar(rc, out + 2, orderLo);
    TavixRtcIsac_Poly2Rc(h, orderHi, rc);
    TavixRtcIsac_Rc2Lar(rc, out + 2 + orderLo, orderHi);
  }
}

void TavixRtcIsac_Lar2Poly(const double* lars, double* lo, int orderLo, double* hi, int orderHi,
                           int Nsub) {
  if (orderLo > kIsacMaxLpcOrder || orderHi > kIsacMaxLpcOrder) return;
  const int block = 2 + orderLo + orderHi;
  double rc[kIsacMaxLpcOrder];
  for (int j = 0; j < Nsub; ++j) {
    double* l = lo + j * (orderLo + 1);
    double* h = hi + j * (orderHi + 1);
    const double* in = lars + j * block;
    TavixRtcIsac_Lar2Rc(in + 2, rc, orderLo);
    TavixRtcIsac_Rc2Poly(rc, orderLo, l);
    TavixRtcIsac_Lar2Rc(in + 2 + orderLo, rc, orderHi);
    TavixRtcIsac_Rc2Poly(rc, orderHi, h);
    /* Rc2Poly has just written 1 into slot 0, so the gains must be stored after both conversions. */
    l[0] = in[0];
    h[0] = in[1];
  }
}

/* Converts in place. The vectors carry no leading 1, so each is copied behind one first. Bandwidth
   12 has two vectors and 16 has four; another value returns -1 with the data untouched. */
int TavixRtcIsac_Poly2LarUB(double* vectors, int bandwidth) {
  int count;
  if (bandwidth == 12) {
    count = 2;
  } else if (bandwidth == 16) {
    count = 4;
  } else {
    return -1;
  }
  for (int v = 0; v < count; ++v) {
    double poly[kIsacUbLpcOrder + 1];
    double rc[kIsacUbLpcOrder];
    poly[0] = 1.0;
    for (int k = 0; k < kIsacUbLpcOrder; ++k) poly[k + 1] = vectors[kIsacUbLpcOrder * v + k];
    TavixRtcIsac_Poly2Rc(poly, kIsacUbLpcOrder, rc);
    TavixRtcIsac_Rc2Lar(rc, vectors + kIsacUbLpcOrder * v, kIsacUbLpcOrder);
  }
  return 0;
}

/* Makes N polynomials on a straight line between two LAR vectors, both ends included: with N = 6
   the weight of the second vector rises by 0.2 each time. Interpolating LARs rather than
   polynomial coefficients keeps the filters in between stable. Both vectors are read even when N
   is 1. */
void TavixRtcIsac_Lar2PolyInterpolUB(const double* lars, double* out, int N) {
  double lar[kIsacUbLpcOrder];
  double rc[kIsacUbLpcOrder];
  for (int i = 0; i < N; ++i) {
    for (int k = 0; k < kIsacUbLpcOrder; ++k) {
      const double l0 = lars[k];
      const double l1 = lars[kIsacUbLpcOrder + k];
      /* One polynomial has nothing to interpolate: it takes the first vector. */
      lar[k] = N > 1 ? l0 + (double)i * (l1 - l0) / (double)(N - 1) : l0;
    }
    TavixRtcIsac_Lar2Rc(lar, rc, kIsacUbLpcOrder);
    TavixRtcIsac_Rc2Poly(rc, kIsacUbLpcOrder, out + (kIsacUbLpcOrder + 1) * i);
  }
}
