/* Mixed-radix complex FFT of the iSAC transform: a self-sorting (Stockham)
 * decomposition into radix 4, 2, 3, 5 and any odd prime, each stage reading
 * one buffer and writing the other so no permutation pass is needed. */
#include <math.h>
#include <string.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"

static const double kPi = 3.14159265358979323846;

/* Splits n into at most kIsacFftMaxFactors factors, fours first. Returns the
 * count, or -1 when more would be needed. */
static int Factorize(int n, int* factors) {
  int count = 0;
  static const int kSmall[] = {4, 2, 3, 5};
  for (size_t i = 0; i < sizeof(kSmall) / sizeof(kSmall[0]); ++i) {
    while (n % kSmall[i] == 0) {
      if (count == kIsacFftMaxFactors) return -1;
      factors[count++] = kSmall[i];
      n /= kSmall[i];
    }
  }
  for (int p = 7; n > 1; p += 2) {
    if ((long)p * p > n) p = n; /* what is left is prime */
    while (n % p == 0) {
      if (count == kIsacFftMaxFactors) return -1;
      factors[count++] = p;
      n /= p;
    }
  }
  return count;
}

/* One line of n points, contiguous in (re, im); the result lands back there. */
static double RootRe(int k, int n) { return cos(2.0 * kPi * (double)k / (double)n); }
static double RootIm(int k, int n, int sign) { return sign * sin(2.0 * kPi * (double)k / (double)n); }

/* The roots of unity of n points: kept from the last line when they are
 * those (the transform asks for the same two lengths every frame). A
 * workspace nobody initialised cannot pass the check of its first root. */
static void MakeRoots(int n, int sign, FftWorkspace* w) {
  if (w->root_points == n && w->root_sign == sign && w->root_re[1] == RootRe(1, n) &&
      w->root_im[1] == RootIm(1, n, sign) && w->root_re[0] == 1.0 && w->root_im[0] == 0.0) {
    return;
  }
  for (int k = 0; k < n; ++k) {
    w->root_re[k] = RootRe(k, n);
    w->root_im[k] = RootIm(k, n, sign);
  }
  w->root_points = n;
  w->root_sign = sign;
}

/* A stage of radix p by the direct DFT of each p-point group, then the
 * rotation: the other odd primes. */
static void OddStage(const double* xr, const double* xi, double* yr, double* yi, int p, int m,
                            int stride, int length, int root_step, int radix_step, const FftWorkspace* w) {
  for (int q = 0; q < m; ++q) {
    for (int k = 0; k < stride; ++k) {
      int t_index = 0; /* q * b modulo length */
      for (int b = 0; b < p; ++b) {
        double sr = 0.0, si = 0.0;
        int ab = 0; /* a * b modulo p */
        for (int a = 0; a < p; ++a) {
          const int src = k + stride * (q + m * a);
          const int r = ab * radix_step;
          sr += xr[src] * w->root_re[r] - xi[src] * w->root_im[r];
          si += xr[src] * w->root_im[r] + xi[src] * w->root_re[r];
          ab += b;
          if (ab >= p) ab -= p;
        }
        const int t = t_index * root_step;
        t_index += q;
        if (t_index >= length) t_index -= length;
        const int dst = k + stride * (p * q + b);
        yr[dst] = sr * w->root_re[t] - si * w->root_im[t];
        yi[dst] = sr * w->root_im[t] + si * w->root_re[t];
      }
    }
  }
}

/* Output b of a group, turned by the root of order `length` for q * b
 * (below `length`, so no remainder); the first group's roots are all 1. */
static inline void Rotate(double sr, double si, int q, int b, int root_step, const FftWorkspace* w,
                          double* yr, double* yi) {
  if (q == 0) {
    *yr = sr;
    *yi = si;
    return;
  }
  const int t = q * b * root_step;
  *yr = sr * w->root_re[t] - si * w->root_im[t];
  *yi = sr * w->root_im[t] + si * w->root_re[t];
}

/* Radix 3 by its symmetric butterfly: the two outputs besides the sum share
 * the real half of the root and differ in the sign of its imaginary half. */
static void Radix3Stage(const double* xr, const double* xi, double* yr, double* yi, int m, int stride,
                        int root_step, int radix_step, const FftWorkspace* w) {
  const double c = w->root_re[radix_step], s = w->root_im[radix_step];
  const int sm = stride * m;
  for (int q = 0; q < m; ++q) {
    for (int k = 0; k < stride; ++k) {
      const int s0 = k + stride * q;
      const double ar = xr[s0 + sm] + xr[s0 + 2 * sm], ai = xi[s0 + sm] + xi[s0 + 2 * sm];
      const double br = xr[s0 + sm] - xr[s0 + 2 * sm], bi = xi[s0 + sm] - xi[s0 + 2 * sm];
      const double mr = xr[s0] + c * ar, mi = xi[s0] + c * ai;
      const double ur = -s * bi, ui = s * br; /* i s (x1 - x2) */
      const int dst = k + stride * 3 * q;
      yr[dst] = xr[s0] + ar;
      yi[dst] = xi[s0] + ai;
      Rotate(mr + ur, mi + ui, q, 1, root_step, w, &yr[dst + stride], &yi[dst + stride]);
      Rotate(mr - ur, mi - ui, q, 2, root_step, w, &yr[dst + 2 * stride], &yi[dst + 2 * stride]);
    }
  }
}

/* Radix 5 likewise: outputs 1 and 4, and 2 and 3, are conjugate pairs of
 * sums over x1 + x4, x2 + x3 and x1 - x4, x2 - x3. */
static void Radix5Stage(const double* xr, const double* xi, double* yr, double* yi, int m, int stride,
                        int root_step, int radix_step, const FftWorkspace* w) {
  const double c1 = w->root_re[radix_step], s1 = w->root_im[radix_step];
  const double c2 = w->root_re[2 * radix_step], s2 = w->root_im[2 * radix_step];
  const int sm = stride * m;
  for (int q = 0; q < m; ++q) {
    for (int k = 0; k < stride; ++k) {
      const int s0 = k + stride * q;
      const double x0r = xr[s0], x0i = xi[s0];
      const double a1r = xr[s0 + sm] + xr[s0 + 4 * sm], a1i = xi[s0 + sm] + xi[s0 + 4 * sm];
      const double b1r = xr[s0 + sm] - xr[s0 + 4 * sm], b1i = xi[s0 + sm] - xi[s0 + 4 * sm];
      const double a2r = xr[s0 + 2 * sm] + xr[s0 + 3 * sm], a2i = xi[s0 + 2 * sm] + xi[s0 + 3 * sm];
      const double b2r = xr[s0 + 2 * sm] - xr[s0 + 3 * sm], b2i = xi[s0 + 2 * sm] - xi[s0 + 3 * sm];
      const double m1r = x0r + c1 * a1r + c2 * a2r, m1i = x0i + c1 * a1i + c2 * a2i;
      const double m2r = x0r + c2 * a1r + c1 * a2r, m2i = x0i + c2 * a1i + c1 * a2i;
      /* i (s1 b1 + s2 b2) and i (s2 b1 - s1 b2) */
      const double u1r = -(s1 * b1i + s2 * b2i), u1i = s1 * b1r + s2 * b2r;
      const double u2r = -(s2 * b1i - s1 * b2i), u2i = s2 * b1r - s1 * b2r;
      const int dst = k + stride * 5 * q;
      yr[dst] = x0r + a1r + a2r;
      yi[dst] = x0i + a1i + a2i;
      Rotate(m1r + u1r, m1i + u1i, q, 1, root_step, w, &yr[dst + stride], &yi[dst + stride]);
      Rotate(m2r + u2r, m2i + u2i, q, 2, root_step, w, &yr[dst + 2 * stride], &yi[dst + 2 * stride]);
      Rotate(m2r - u2r, m2i - u2i, q, 3, root_step, w, &yr[dst + 3 * stride], &yi[dst + 3 * stride]);
      Rotate(m1r - u1r, m1i - u1i, q, 4, root_step, w, &yr[dst + 4 * stride], &yi[dst + 4 * stride]);
    }
  }
}

static void FftLine(double* re, double* im, int n, int sign, FftWorkspace* w) {
  if (n == 1) return;
  MakeRoots(n, sign, w);
  double* xr = re;
  double* xi = im;
  double* yr = w->scratch_re;
  double* yi = w->scratch_im;
  int length = n; /* points of the sub-transforms still to split */
  int stride = 1; /* number of interleaved sub-transforms */
  for (int f = 0; f < w->factor_count; ++f) {
    const int p = w->factors[f];
    const int m = length / p;
    const int root_step = n / length; /* root of order `length` */
    const int radix_step = n / p;
    if (p == 4 || p == 2) {
      /* The two radices the 240- and 2^k-point transforms mostly use, as
       * butterflies: their roots are +-1 and +-i, so no multiplication. */
      const double s = (double)sign;
      for (int q = 0; q < m; ++q) {
        for (int k = 0; k < stride; ++k) {
          double or_[4], oi[4];
          const int s0 = k + stride * q, sm = stride * m;
          if (p == 2) {
            or_[0] = xr[s0] + xr[s0 + sm];
            oi[0] = xi[s0] + xi[s0 + sm];
            or_[1] = xr[s0] - xr[s0 + sm];
            oi[1] = xi[s0] - xi[s0 + sm];
          } else {
            const double ar = xr[s0] + xr[s0 + 2 * sm], ai = xi[s0] + xi[s0 + 2 * sm];
            const double br = xr[s0] - xr[s0 + 2 * sm], bi = xi[s0] - xi[s0 + 2 * sm];
            const double cr = xr[s0 + sm] + xr[s0 + 3 * sm], ci = xi[s0 + sm] + xi[s0 + 3 * sm];
            const double dr = xr[s0 + sm] - xr[s0 + 3 * sm], di = xi[s0 + sm] - xi[s0 + 3 * sm];
            or_[0] = ar + cr;
            oi[0] = ai + ci;
            or_[1] = br - s * di;
            oi[1] = bi + s * dr;
            or_[2] = ar - cr;
            oi[2] = ai - ci;
            or_[3] = br + s * di;
            oi[3] = bi - s * dr;
          }
          int t_index = 0; /* q * b modulo length */
          for (int b = 0; b < p; ++b) {
            const int t = t_index * root_step;
            const int dst = k + stride * (p * q + b);
            if (t == 0) {
              yr[dst] = or_[b];
              yi[dst] = oi[b];
            } else {
              yr[dst] = or_[b] * w->root_re[t] - oi[b] * w->root_im[t];
              yi[dst] = or_[b] * w->root_im[t] + oi[b] * w->root_re[t];
            }
            t_index += q;
            if (t_index >= length) t_index -= length;
          }
        }
      }
    } else if (p == 3) {
      Radix3Stage(xr, xi, yr, yi, m, stride, root_step, radix_step, w);
    } else if (p == 5) {
      Radix5Stage(xr, xi, yr, yi, m, stride, root_step, radix_step, w);
    } else {
      OddStage(xr, xi, yr, yi, p, m, stride, length, root_step, radix_step, w);
    }
    double* tr = xr;
    double* ti = xi;
    xr = yr;
    xi = yi;
    yr = tr;
    yi = ti;
    length = m;
    stride *= p;
  }
  if (xr != re) {
    memcpy(re, xr, sizeof(double) * (size_t)n);
    memcpy(im, xi, sizeof(double) * (size_t)n);
  }
}

int TavixRtcIsac_Fftns(int ndim, const int* dims, double* re, double* im, int sign,
                       FftWorkspace* work, double scaling) {
  if (ndim <= 0 || dims == NULL || re == NULL || im == NULL || work == NULL) return -1;
  if (sign != 1 && sign != -1) return -1;
  int factors[kIsacFftMaxFactors];
  long total = 1;
  for (int d = 0; d < ndim; ++d) {
    if (dims[d] <= 0 || dims[d] > kIsacFftMaxPoints) return -1;
    if (Factorize(dims[d], factors) < 0) return -1;
    total *= dims[d];
    if (total > 0x7FFFFFFFL) return -1;
  }
  long inner = total; /* points per step of the current dimension's index */
  for (int d = 0; d < ndim; ++d) {
    const int n = dims[d];
    inner /= n;
    work->factor_count = Factorize(n, work->factors);
    const long outer = total / (inner * n);
    for (long o = 0; o < outer; ++o) {
      for (long i = 0; i < inner; ++i) {
        const long base = o * inner * n + i;
        if (inner == 1) {
          FftLine(re + base, im + base, n, sign, work);
          continue;
        }
        for (int k = 0; k < n; ++k) {
          work->line_re[k] = re[base + k * inner];
          work->line_im[k] = im[base + k * inner];
        }
        FftLine(work->line_re, work->line_im, n, sign, work);
        for (int k = 0; k < n; ++k) {
          re[base + k * inner] = work->line_re[k];
          im[base + k * inner] = work->line_im[k];
        }
      }
    }
  }
  if (scaling != 0.0 && scaling != 1.0) {
    const double divisor = scaling < 0.0 ? (double)total : scaling;
    for (long k = 0; k < total; ++k) {
      re[k] /= divisor;
      im[k] /= divisor;
    }
  }
  return 0;
}
