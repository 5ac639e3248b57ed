/*
 * The fixed-point encoder's masking model: per 5 ms sub-frame a 12th-order
 * model of the lower band and a 6th-order model of the upper band, from
 * windowed, weighted and smoothed correlations, with gains from the
 * signal-to-noise target, the level-and-voicing factor and a hearing
 * threshold.
 */
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"

/* Powers of 0.9 in Q15 (29491, then 26542 for 0.81) that GetLpcCoef multiplies onto the lower
   band's coefficients; the upper band's table holds powers of 0.8 in the same way. */
static const int16_t kPolyVecLo[12] = {29491, 26542, 23888, 21499, 19349, 17414,
                                       15673, 14106, 12695, 11425, 10283, 9255};
static const int16_t kPolyVecHi[6] = {26214, 20972, 16777, 13422, 10737, 8590};

void TavixRtcIsacfix_InitMaskingEnc(IsacfixMaskFiltState* s) {
  memset(s, 0, sizeof(*s));
  /* Log2Q8 turns 10 into 832, and the first energy step of the first frame in GetVars is measured
     from there. */
  s->old_energy = 10;
}

static int Norm(int32_t x) {
  return x == 0 ? 0 : TavixRtcSpl_NormW32(x);
}

/* x << s for s >= 0 (wrapping), x >> -s otherwise; far shifts give 0 (or
 * the sign). */
static int32_t Shift(int32_t x, int s) {
  /* Counts above 31 are handled apart, because a C shift by the full width or more is undefined. */
  if (s >= 0) return s > 31 ? 0 : TavixRtcSpl_LShiftW32(x, s);
  return -s > 31 ? (x < 0 ? -1 : 0) : x >> -s;
}

static int32_t Log2Q8(uint32_t x) {
  if (x == 0) return 0;
  /* The leading one's position gives the whole part and the eight bits behind it a linear
     fraction: 10 has its top bit at 3 and 64 behind it, so the result is 3 * 256 + 64 = 832. Zero
     gives 0, the same as 1. */
  const int z = __builtin_clz(x);
  return ((31 - z) << 8) | (int32_t)(((x << z) >> 23) & 255u);
}

/* (1024 + frac) shifted by the integer part: 2^(t / 1024) in Q10, 16 bits. */
static int16_t Exp2Q10(int32_t t) {
  /* The shift rounds down, so the masked fraction is never negative, even for t < 0: t = -512
     gives i = -1 and m = 1536, hence 768, a linear approximation of 2^-0.5. */
  const int32_t i = t >> 10;
  const int32_t m = 1024 + (t & 1023);
  return (int16_t)(i >= 0 ? Shift(m, i) : Shift(m, (int)i));
}

/* -(((t & 1023) | 1024) >> (-4 - (t >> 10))): 2^(t / 1024) in Q14 for t < 0. */
static int32_t Exp2Q14Negative(int32_t t) {
  return Shift((t & 1023) | 1024, (int)(4 + (t >> 10)));
}

int TavixRtcIsacfix_AutocorrC(int32_t* r, const int16_t* x, int16_t n, int16_t order, int16_t* scale) {
  int64_t e = 0;
  for (int i = 0; i < n; ++i) e += (int32_t)x[i] * x[i];
  /* The energy is the largest magnitude among the lags, so a scale that brings it into 31 bits
     fits them all. An energy of 2^33 gives top = 4 and sc = 3, hence r[0] = 2^30. */
  const uint32_t top = (uint32_t)(e >> 31);
  const int sc = top == 0 ? 0 : 32 - __builtin_clz(top);
  r[0] = (int32_t)(e >> sc);
  for (int lag = 1; lag <= order; ++lag) {
    int64_t sum = 0;
    for (int j = 0; j < n - lag; ++j) sum += (int32_t)x[j] * x[j + lag];
    r[lag] = (int32_t)(sum >> sc);
  }
  *scale = (int16_t)sc;
  return order + 1;
}

int32_t TavixRtcIsacfix_CalculateResidualEnergyC(int order, int32_t q_r, int32_t q_a,
                                                 const int16_t* a, const int32_t* r, int* q_out) {
  int64_t sum = 0;
  int shift = 0;
  for (int i = 0; i <= order; ++i) {
    for (int j = i; j <= order; ++j) {
      int32_t aa = a[j] * a[j - i];
      /* The correlation matrix is symmetric, so one pass over j >= i covers it once the terms off
         the diagonal count twice. */
      if (i > 0) aa = TavixRtcSpl_MulWrapW32(aa, 2);
      int64_t term = ((int64_t)aa * r[i]) >> shift;
      /* Halve both rather than overflow 64 bits. */
      if ((term > 0 && sum > INT64_MAX - term) || (term < 0 && sum < INT64_MIN - term)) {
        sum >>= 1;
        term >>= 1;
        ++shift;
      }
      sum += term;
    }
  }
  /* The sum is normalised into 32 bits to keep the most precision, and n records the net right
     shift (negative for a left one) so that q_out can follow it. A sum of 2^32 has upper = 1,
     which gives n = 2 and a result of 2^30. */
  int n;
  int32_t result;
  const int32_t upper = (int32_t)(sum >> 32);
  const uint32_t lower = (uint32_t)sum;
  if (upper != 0 || sum < 0) {
    n = 32 - TavixRtcSpl_NormW32(upper);
    result = (int32_t)(sum >> n);
  } else if (lower & 0x80000000u) {
    /* Bit 31 is set, so one shift down keeps the result positive as a signed word. */
    n = 1;
    result = (int32_t)(lower >> 1);
  } else {
    const int z = Norm((int32_t)lower);
    n = -z;
    result = (int32_t)(lower << z);
  }
  *q_out = q_r + 2 * q_a - shift - n;
  return result;
}

void TavixRtcIsacfix_GetVars(const int16_t* lower, const int16_t* gains, uint32_t* old_energy,
                             int16_t* var_scale) {
  uint32_t e[4] = {0, 0, 0, 0};
  for (int q = 0; q < 4; ++q) {
    /* The blocks start 12 samples in: the first covers 12 to 71, the last 192 to 251. The last
       one's energy becomes old_energy for the next frame. */
    for (int i = 12 + 60 * q; i < 72 + 60 * q; ++i) e[q] += (uint32_t)((int32_t)lower[i] * lower[i]);
  }
  int32_t l[4];
  for (int q = 0; q < 4; ++q) l[q] = Log2Q8(e[q]);
  const int32_t l_old = Log2Q8(*old_energy);
  /* The voicing factor in 32 bits: as 16 bits the sum of four strong
   * gains would wrap to the other sign. */
  const int32_t p = (int16_t)(gains[0] + gains[1] + gains[2] + gains[3]);
  /* The exponent grows with the cube of the gain sum. A sum of 4096 gives p3 = 8192, 4096 and then
     -3200, t = -4617 and energy = -763, whereas a sum of 0 gives -16384. */
  int32_t p3 = (p * p) >> 11;
  p3 = (int32_t)(((int64_t)p * p3) >> 13);
  p3 = (int32_t)(((int64_t)p3 * -51200) >> 16);
  const int32_t t = (int32_t)(((int64_t)p3 * 94552 + 32768) >> 16);
  const int32_t energy = t < 0 ? -Exp2Q14Negative(t) : -16384;
  /* Sum of the absolute steps in log2 energy from block to block, starting from the previous
     frame's last block. */
  const int32_t c = (l[3] > l[2] ? l[3] - l[2] : l[2] - l[3]) + (l[2] > l[1] ? l[2] - l[1] : l[1] - l[2]) +
                    (l[1] > l[0] ? l[1] - l[0] : l[0] - l[1]) + (l[0] > l_old ? l[0] - l_old : l_old - l[0]);
  /* In 64 bits (c reaches 32764); as a 16-bit divisor at most 32767, so
   * that a large change does not wrap it to the other sign. */
  int64_t c2 = (((int64_t)c * 225472) >> 16) + 2926;
  if (c2 > 32767) c2 = 32767;
  const int32_t d = TavixRtcSpl_DivW32W16ResW16(TavixRtcSpl_LShiftW32(energy, 8), (int16_t)c2);
  const int32_t u = (int32_t)(((int64_t)d * 94552 + 32768) >> 16);
  /* With no voicing and constant energy, c2 = 2926, d = -1433 and u = -2067, so v = 4058. Larger
     energy steps or stronger voicing bring u nearer to 0 and v nearer to 16384. */
  const int32_t v = u >= 0 ? 16384 : Exp2Q14Negative(u);
  *var_scale = (int16_t)(v - 1);
  *old_energy = e[3];
}

/* Smooths one band's correlation with its memory; the memory's domain may
 * lie far below the current one, in which case the new values come down to
 * meet it (for both bands alike). */
static void Smooth(int32_t* c, int32_t* memory, int16_t* domain, int count, int* q) {
  int new_domain = 0, rescaled = 0;
  for (int n = 0; n < count; ++n) {
    const int32_t m = memory[n];
    int32_t t, cur = c[n];
    int16_t d = (int16_t)*q;
    if (m == 0) {
      t = cur;
    } else {
      const int h = Norm(m);
      /* How far the memory must move up to reach the current domain; h is how far it can move
         without overflow. */
      const int s = *q - domain[n];
      if (s <= h) {
        t = TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M15(328, Shift(m, s)), cur);
      } else if (s - h <= 6) {
        /* The part of the shift that the memory has no room for goes into the factor: s = 10 and h
           = 6 give 328 << 4 with m << 6. */
        t = TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M15(328 << (s - h), TavixRtcSpl_LShiftW32(m, h)), cur);
      } else {
        cur = c[n] >> (s - h - 6);
        /* 20992 is 328 << 6, the last doubling that stays below 32768, so the new value gives up
           the remaining bits: s = 14 and h = 6 shift it down by 2 and lower its domain by 2. */
        t = TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M15(20992, TavixRtcSpl_LShiftW32(m, h)), cur);
        new_domain = *q - (s - h - 6);
        rescaled = 1;
        d = (int16_t)new_domain;
      }
    }
    memory[n] = t;
    domain[n] = d;
    /* The output is nearly all new value, with about one per cent of the smoothed one. */
    c[n] = TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M15(324, t), TavixRtcIsacfix_M15(32440, cur));
  }
  /* One domain must hold for the whole band, since the recursion and the residual energy take a
     single Q. */
  if (rescaled) {
    for (int n = 0; n < count; ++n) {
      if (domain[n] != new_domain) c[n] = Shift(c[n], new_domain - domain[n]);
    }
    *q = new_domain;
  }
}

/* The band's gain from its residual energy e (Q q), the numerator and the
 * hearing threshold. */
static int32_t BandGain(int32_t e, int q, int32_t numerator, int16_t var_scale) {
  /* The square root halves the Q, so an odd one is made even first. */
  if (q & 1) {
    e >>= 1;
    q -= 1;
  }
  if (e <= 0) return 100;
  const int32_t root = TavixRtcSpl_Sqrt(e);
  const int h = q >> 1;
  /* The threshold term goes from Q14 to the root's domain before the two are added. It also keeps
     the gain from growing without limit as the residual energy nears zero. */
  const int32_t den = TavixRtcSpl_AddWrapW32(root, Shift(var_scale >> 1, h - 14));
  if (den <= 0) return 100;
  /* Brings the divisor to 15 significant bits: den = 2^20 has norm 10, so f = 6 and den16 = 16384.
     The final shift by h - f - 7 undoes this and takes the Q24 numerator to Q17. */
  const int f = 16 - Norm(den);
  const int16_t den16 = (int16_t)Shift(den, -f);
  if (den16 <= 0) return 100;
  return Shift(TavixRtcSpl_DivW32W16(numerator, den16), h - f - 7);
}

/* lower_la holds 264 samples and upper_la 240. Gains come out interleaved, lower band then upper,
   with 12 and 6 reflection coefficients per sub-frame. The buffers, smoothed correlations and old
   energy in s carry over, so frames must come in order. */
void TavixRtcIsacfix_GetLpcCoef(const int16_t* lower_la, const int16_t* upper_la,
                                IsacfixMaskFiltState* s, int16_t s2nr_q10,
                                const int16_t* pitch_gains_q12, int32_t* gains_q17,
                                int16_t* lower_rc_q15, int16_t* upper_rc_q15) {
  int16_t var_scale;
  TavixRtcIsacfix_GetVars(lower_la, pitch_gains_q12, &s->old_energy, &var_scale);
  /* Turns the target into a log2 amplitude: 10 in Q10 is 10240, which gives t = 1720, Exp2Q10 =
     3440 and q = 957. */
  const int32_t t = (s2nr_q10 * 172) >> 10;
  const int16_t q = (int16_t)((Exp2Q10(t) * 285) >> 10);
  const int32_t numerator = q * var_scale;
  const int32_t aa = ((((var_scale >> 1) + 8192) * 22938) + 32768) >> 16;
  /* With a as aa in Q14, this is 1 + a * a in Q12 and hi_factor is (1 + a)^2 in Q12: the lag-0
     term of the filter 1 - a z^-1 and its power gain at the top frequency. */
  const int32_t lo_factor = ((aa * aa) >> 16) + 4096;
  const int32_t hi_factor = (((aa >> 1) + 8192) * ((aa >> 1) + 8192)) >> 14;

  /* These replace the newest 24 samples; the first move takes them to 192..215, directly before
     the samples copied from lower_la + 24. */
  memcpy(s->data_buffer_lo + 232, lower_la, 24 * sizeof(int16_t));
  for (int k = 0; k < 6; ++k) {
    memmove(s->data_buffer_lo, s->data_buffer_lo + 40, 216 * sizeof(int16_t));
    memmove(s->data_buffer_hi, s->data_buffer_hi + 40, 216 * sizeof(int16_t));
    memcpy(s->data_buffer_lo + 216, lower_la + 24 + 40 * k, 40 * sizeof(int16_t));
    memcpy(s->data_buffer_hi + 216, upper_la + 40 * k, 40 * sizeof(int16_t));
    int16_t wlo[256], whi[256];
    for (int i = 0; i < 256; ++i) {
      wlo[i] = (int16_t)((s->data_buffer_lo[i] * TavixRtcIsacfix_kWindowAutocorr[i]) >> 15);
      whi[i] = (int16_t)((s->data_buffer_hi[i] * TavixRtcIsacfix_kWindowAutocorr[i]) >> 15);
    }
    int32_t cl[14], cu[7], c2[13];
    int16_t scale;
    /* One lag beyond the model order, because the weighting of lag 12 reads lag 13. */
    TavixRtcIsacfix_AutocorrC(cl, wlo, 256, 13, &scale);
    int nz = Norm(cl[0]);
    int ql = 12 - scale + nz;
    for (int i = 0; i < 14; ++i) cl[i] = TavixRtcSpl_LShiftW32(cl[i], nz);
    TavixRtcIsacfix_AutocorrC(cu, whi, 256, 6, &scale);
    nz = Norm(cu[0]);
    int qh = 12 - scale + nz;
    for (int i = 0; i < 7; ++i) cu[i] = TavixRtcSpl_LShiftW32(cu[i], nz);

    /* Less noise at low frequencies: the lower band's correlation weighted. */
    c2[0] = (TavixRtcIsacfix_M16(lo_factor, cl[0]) >> 1) - (TavixRtcIsacfix_M16(aa, cl[1]) >> 2);
    for (int n = 1; n <= 12; ++n) {
      c2[n] = (TavixRtcIsacfix_M16(lo_factor, cl[n]) >> 1) -
              (TavixRtcIsacfix_M16(aa, (cl[n - 1] >> 1) + (cl[n + 1] >> 1)) >> 2);
    }
    ql -= 5;
    for (int n = 0; n <= 6; ++n) cu[n] = TavixRtcIsacfix_M16(hi_factor, cu[n]);
    qh -= 4;
    /* A small addition to lag 0, 2^-20 in the current domain, works as a noise floor; it vanishes
       when ql is below 20. */
    c2[0] = TavixRtcSpl_AddWrapW32(c2[0], Shift(1, ql - 20));
    cu[0] = TavixRtcSpl_AddWrapW32(cu[0], Shift(1, qh - 20));
    /* Leaves a spare bit for the additions in Smooth. */
    for (int n = 0; n <= 12; ++n) c2[n] >>= 1;
    for (int n = 0; n <= 6; ++n) cu[n] >>= 1;
    ql -= 1;
    qh -= 1;

    Smooth(c2, s->corr_lo, s->corr_q_lo, 13, &ql);
    Smooth(cu, s->corr_hi, s->corr_q_hi, 7, &qh);

    int16_t a[13] = {2048, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int16_t b[7] = {4096, 0, 0, 0, 0, 0, 0};
    int16_t k_unused[12];
    if (TavixRtcSpl_LevinsonW32_JSK(c2, a, k_unused, 12) < 0) {
      /* Falls back to order 8 from a clean start, so the four highest coefficients are zero and
         not left over from the failed run. */
      for (int n = 1; n <= 12; ++n) a[n] = 0;
      a[0] = 2048;
      TavixRtcSpl_LevinsonW32_JSK(c2, a, k_unused, 8);
    }
    TavixRtcSpl_LevinsonDurbin(cu, b, k_unused, 6);
    /* Scaling coefficient n by the nth power pulls the poles towards the origin and widens the
       peaks. The residual energy and the reflection coefficients below both use the scaled set, so
       gain and filter agree. */
    for (int n = 1; n <= 12; ++n) a[n] = (int16_t)((a[n] * kPolyVecLo[n - 1] + 16384) >> 15);
    for (int n = 1; n <= 6; ++n) b[n] = (int16_t)((b[n] * kPolyVecHi[n - 1] + 16384) >> 15);

    nz = Norm(c2[0]);
    for (int n = 0; n <= 12; ++n) c2[n] = TavixRtcSpl_LShiftW32(c2[n], nz);
    ql += nz;

    int qe;
    int32_t e = TavixRtcIsacfix_CalculateResidualEnergyC(12, ql, 11, a, c2, &qe);
    TavixRtcSpl_AToK_JSK(a, 12, lower_rc_q15 + 12 * k);
    gains_q17[2 * k] = BandGain(e, qe, numerator, var_scale);
    e = TavixRtcIsacfix_CalculateResidualEnergyC(6, qh, 12, b, cu, &qe);
    TavixRtcSpl_LpcToReflCoef(b, 6, upper_rc_q15 + 6 * k);
    gains_q17[2 * k + 1] = BandGain(e, qe, numerator, var_scale);
  }
}
