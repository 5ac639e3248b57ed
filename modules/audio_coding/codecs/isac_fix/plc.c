/*
 * The fixed-point decoder's packet-loss concealment: a stretched, slowly
 * morphing copy of the last pitch period and shaped noise, weighted by how
 * periodic the last frame was, fading out, through the decoder's own pitch
 * post-filter, lattices and filter bank.
 */
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_decoder.h"

/* Fills 480 output samples for one lost frame from IsacfixPlcState, which it both reads and
   advances. The first loss, while p->used is not 1, picks the last period, the earlier one most
   like it and the noise and periodic weights; later losses reuse these and fade faster. Each band
   then gets 240 excitation values, with EndCycle swapping in a new period whenever p->pitch_index
   reaches p->stretch_lag. The filters that follow run on states held in the decoder core, so calls
   must come once per lost frame and in order. */
enum { kMaxPeriod = 256 };

/* Base-2 logarithm in Q8: the top bit gives the whole part and the next eight bits stand in for
   the fraction, so 3 gives 384, or 1.5. Zero returns 0, the same as 1, so silence needs no case in
   the callers. */
static int32_t Log2Q8(uint32_t x) {
  if (x == 0) return 0;
  const int z = __builtin_clz(x);
  return ((31 - z) << 8) | (int32_t)(((x << z) >> 23) & 255u);
}

/* Splits one measure into a noise weight *a and a periodic weight *b. Up to 700 it is all noise,
   from 5000 all periodic; between them the XOR makes the two add up to 32767. An input of 3027
   gives y = 1973, t = 30068, *a = 6898 and *b = 25869. */
void TavixRtcIsacfix_MemshipValQ15(int16_t in, int16_t* a, int16_t* b) {
  /* Saturated: a large input would wrap into the other class. */
  const int32_t x = TavixRtcSpl_SatW32ToW16((int32_t)in - 700);
  if (x < 1) {
    *a = 32767;
    *b = 0;
  } else if (x <= 2150) {
    const int32_t t = (int16_t)(((x * 983) >> 12) + 15 * x);
    *b = (int16_t)((t * t + 0x10000) >> 17);
    *a = (int16_t)(*b ^ 0x7FFF);
  } else if (x >= 4300) {
    *a = 0;
    *b = 32767;
  } else {
    const int32_t y = (int16_t)(5000 - in);
    const int32_t t = (int16_t)(((y * 983) >> 12) + 15 * y);
    *a = (int16_t)((t * t + 0x10000) >> 17);
    *b = (int16_t)(*a ^ 0x7FFF);
  }
}

void TavixRtcIsacfix_LinearResampler(const int16_t* in, int16_t* out, int16_t n_in, int16_t n_out) {
  if (n_out <= 0) return;
  if (n_in == n_out) {
    memcpy(out, in, (size_t)n_in * sizeof(*in));
    return;
  }
  out[0] = in[0];
  /* Tested before dividing by n_out - 1. */
  if (n_out < 2) return;
  if (n_in < 2) {
    for (int k = 1; k < n_out; ++k) out[k] = in[0];
    return;
  }
  /* The step is in Q8 and rounds down, so the position cannot run past the last input. Three
     values stretched to five give 512 / 4 = 128, half an input per output. */
  const int32_t step = TavixRtcSpl_DivW32W16ResW16((n_in - 1) * 256, (int16_t)(n_out - 1));
  int i = 0;
  int32_t f = 0;
  for (int k = 1; k < n_out; ++k) {
    f += step;
    /* Advancing only from 257 keeps f within 1..256. A full 256 still means in[i + 1], so the
       final output can equal the last input without reading beyond it. */
    if (f >= 257) {
      const int32_t adv = ((f - 257) >> 8) + 1;
      i += adv;
      f -= 256 * adv;
    }
    if (i > n_in - 2) i = n_in - 2;
    const int32_t a = in[i], b = in[i + 1];
    int32_t v;
    /* Values of opposite sign can lie 65535 apart, which only the unsigned cast holds: 30000 and
       -30000 at f = 128 give 30000 - 30000 = 0. */
    if (a > 0 && b < 0) {
      v = a - (((int32_t)(uint16_t)(a - b) * f) >> 8);
    } else if (a < 0 && b > 0) {
      v = a + (((int32_t)(uint16_t)(b - a) * f) >> 8);
    } else {
      v = a + (((int16_t)(b - a) * f) >> 8);
    }
    out[k] = (int16_t)v;
  }
}

/* The noise generator: a step, then a five- or four-bit value. */
static int16_t Five(int16_t* seed) {
  *seed = (int16_t)((*seed * 147) & 0x7FFF);
  /* Gives -16..15. The step only multiplies, so a seed of 0 would stay 0 for good, while an odd
     seed stays odd. */
  return (int16_t)((*seed >> 10) - 16);
}

static int16_t Four(int16_t* seed) {
  *seed = (int16_t)((*seed * 147) & 0x7FFF);
  return (int16_t)((*seed >> 11) - 8);
}

/* Thirty-tap filter with a fade of 5 per sample; returns the decay reached. It reads 29 values
   before in, and may write to in - 30 as the caller does, because out[i] then falls one place
   behind the oldest value still needed. The limits make a >> shift fit 16 bits: for shift 6,
   2097151 becomes 32767. */
static int16_t FilterMaFast(const int16_t* in, int16_t* out, const int16_t* c, int16_t decay, int shift) {
  const int64_t hi = ((int64_t)1 << (shift + 15)) - 1;
  const int64_t lo = 1 - ((int64_t)1 << (shift + 15));
  for (int i = 0; i < 240; ++i) {
    int32_t a = 0;
    for (int j = 0; j < 30; ++j) a = TavixRtcSpl_AddSatW32(a, in[i - j] * c[j]);
    a = TavixRtcSpl_AddSatW32(a, 1 << (shift - 1));
    if (a > hi) a = (int32_t)hi;
    if (a < lo) a = (int32_t)lo;
    out[i] = (int16_t)((decay * (a >> shift)) >> 15);
    decay = (int16_t)(decay > 5 ? decay - 5 : 0);
  }
  return decay;
}

/* L values of the previous excitation from `start`; reads past its end take
 * its last sample. */
static void Period(const IsacfixPlcState* p, int start, int n, int16_t* out) {
  for (int i = 0; i < n; ++i) {
    int at = start + i;
    if (at > 239) at = 239;
    if (at < 0) at = 0;
    out[i] = p->prev_excitation[at];
  }
}

static void Resample(const IsacfixPlcState* p, int start, int l, int s, int16_t* out) {
  int16_t buf[kMaxPeriod];
  Period(p, start, l, buf);
  TavixRtcIsacfix_LinearResampler(buf, out, (int16_t)l, (int16_t)s);
}

typedef struct Cycle {
  int16_t ps[kMaxPeriod];
  int l;
  int rate;
} Cycle;

/* The end of one period: the next length and the period moved towards the
 * earlier one. */
static void EndCycle(IsacfixPlcState* p, Cycle* c, int third_extra) {
  p->pitch_index = 0;
  ++p->pitch_cycles;
  /* The length alternates to avoid an exactly repeating tone: a c->l of 100 gives 101, 100, 101.
     From 140 upwards it stays at 140. */
  int s = p->stretch_lag == c->l + 1 ? c->l : c->l + 1;
  if (s > 140) s = 140;
  p->stretch_lag = (int16_t)s;
  int16_t q[kMaxPeriod];
  /* Both periods are resampled from the stored excitation every time, so the blend does not build
     up on itself. The earlier one counts for a quarter, a half, then three quarters, after which
     the count restarts. */
  Resample(p, p->last_period_start, c->l, s, c->ps);
  Resample(p, p->earlier_period_start, c->l, s, q);
  for (int i = 0; i < s; ++i) {
    if (p->pitch_cycles == 1) {
      c->ps[i] = (int16_t)((q[i] + 3 * c->ps[i]) >> 2);
    } else if (p->pitch_cycles == 2) {
      c->ps[i] = (int16_t)((q[i] + c->ps[i]) >> 1);
    } else {
      c->ps[i] = (int16_t)((3 * q[i] + c->ps[i]) >> 2);
    }
  }
  if (p->pitch_cycles >= 3) {
    c->rate += third_extra;
    p->pitch_cycles = 0;
  }
}

/* Takes value j of the last s of the 150 stored upper-band values. Unlike the lower band it is not
   resampled, and an s above 150 repeats the oldest value. */
static int32_t PrevUpper(const IsacfixPlcState* p, int s, int j) {
  int at = 150 - s + j;
  if (at < 0) at = 0;
  if (at > 149) at = 149;
  return p->prev_upper_band[at];
}

/* Power of two with the exponent and the result in Q10, the fraction taken as linear: 4096 gives
   16384, which is 16. */
static int16_t Exp2(int16_t u) {
  const int32_t m = 1024 | (u & 1022);
  const int32_t v = -(u >> 10);
  if (v > 0) return (int16_t)(v > 31 ? 0 : m >> v);
  return (int16_t)TavixRtcSpl_LShiftW32(m, -v > 31 ? 31 : -v);
}

int TavixRtcIsacfix_DecodePlcImpl(int16_t* out, IsacfixDecoderCore* d, int16_t* frame_length) {
  IsacfixPlcState* p = &d->plc;
  *frame_length = 480;
  if (p->last_period_start < 0 && p->used == 1) {
    memset(out, 0, 480 * sizeof(*out));
    return 0;
  }
  int16_t lower_rc[72], upper_rc[36];
  int32_t gains[12];
  for (int u = 0; u < 6; ++u) {
    memcpy(lower_rc + 12 * u, p->lower_rc, sizeof(p->lower_rc));
    memcpy(upper_rc + 6 * u, p->upper_rc, sizeof(p->upper_rc));
    gains[2 * u] = p->band_gains[0];
    gains[2 * u + 1] = p->band_gains[1];
  }
  Cycle c;
  memset(&c, 0, sizeof(c));
  /* The lag is in Q7, so 6400 gives 50 + 1 = 51. The limits keep the period inside the 240 stored
     samples. */
  c.l = ((p->last_pitch_lag + 64) >> 7) + 1;
  if (c.l < 2) c.l = 2;
  if (c.l > 240) c.l = 240;
  const int32_t g = p->last_pitch_gain;
  if (p->used != 1) {
    p->pitch_cycles = 0;
    p->last_period_start = (int16_t)(240 - c.l);
    int16_t last[kMaxPeriod];
    Period(p, p->last_period_start, c.l, last);
    /* Tries starts within 10 samples either side of one period earlier: for a length of 50, 130 to
       150. The condition keeps the lowest start at 1 or above; longer periods have no room and are
       blended with themselves. */
    if (240 - 2 * c.l >= 11) {
      int32_t best = INT32_MAX;
      int best_k = 11;
      for (int k = 0; k <= 20; ++k) {
        int32_t dist = 0;
        for (int i = 0; i < c.l; ++i) {
          /* A very short period (a lag never stored, from a packet that
           * failed in its second half) would reach past the excitation. */
          int at = 230 - 2 * c.l + k + i;
          if (at > 239) at = 239;
          const int32_t diff = TavixRtcSpl_SatW32ToW16(last[i] - p->prev_excitation[at]);
          dist = TavixRtcSpl_AddSatW32(dist, diff < 0 ? -diff : diff);
        }
        if (dist < best) {
          best = dist;
          best_k = k;
        }
      }
      p->earlier_period_start = (int16_t)(230 - 2 * c.l + best_k);
    } else {
      p->earlier_period_start = p->last_period_start;
    }
    int32_t e_in, e_out;
    int s_in, s_out;
    TavixRtcSpl_AutoCorrelation(last, c.l, 0, &e_in, &s_in);
    /* At most the 150 stored post-filter values. */
    const int n_out = c.l < 150 ? c.l : 150;
    TavixRtcSpl_AutoCorrelation(p->prev_postfilter_out + 150 - n_out, n_out, 0, &e_out, &s_out);
    /* Energy after the pitch post-filter against energy before it, as a Q8 logarithm.
       AutoCorrelation scales each sum down by its own shift, so 256 per shift is added back before
       comparing. */
    const int16_t r = (int16_t)((Log2Q8((uint32_t)e_out) + 256 * s_out) - (Log2Q8((uint32_t)e_in) + 256 * s_in));
    const int32_t pw = Log2Q8((uint32_t)e_in) + 256 * s_in - Log2Q8((uint32_t)c.l);
    /* Twice the Q8 log power is the Q10 log of the RMS, and 4096 less divides it by 16. An RMS of
       256 gives t = 4096 and an amplitude of 16 - 4 = 12. Above that the second form takes 4096
       more off and shifts by 6 instead of 10, so that Exp2 stays within 16 bits. */
    const int16_t t = (int16_t)(2 * pw - 4096);
    p->noise_amplitude = t < 4097 ? (int16_t)((Exp2(t) >> 10) - 4)
                                  : (int16_t)((Exp2((int16_t)(2 * pw - 8192)) >> 6) - 4);
    TavixRtcIsacfix_MemshipValQ15(TavixRtcSpl_SatW32ToW16((g >> 8) + 2 * g + 16 * r), &p->a_q15, &p->b_q15);
    p->stretch_lag = (int16_t)c.l;
    p->pitch_index = 0;
    c.rate = 10;
  } else {
    c.rate = 40;
  }
  if (p->b_q15 < 1000) c.rate += 80;
  int s = p->stretch_lag;
  if (s < 1) s = 1;
  /* 255 is the largest length whose Q7 lag, 32640, still fits the 16-bit lags below. */
  if (s > kMaxPeriod - 1) s = kMaxPeriod - 1;
  p->stretch_lag = (int16_t)s;
  Resample(p, p->last_period_start, c.l, s, c.ps);
  if (p->pitch_index >= s) p->pitch_index = 0;

  int16_t lags[4], pgains[4];
  for (int k = 0; k < 4; ++k) lags[k] = (int16_t)(s << 7);
  pgains[3] = (int16_t)g;
  pgains[2] = (int16_t)((pgains[3] * 1010) >> 10);
  pgains[1] = (int16_t)((pgains[2] * 1010) >> 10);
  pgains[0] = (int16_t)((pgains[1] * 1010) >> 10);

  int16_t e_lo[240];
  int32_t e_hi[240];
  const int32_t a = p->a_q15, b = p->b_q15;
  if (b == 0) {
    int16_t n_lo[270], n_hi[270];
    for (int k = 0; k < 240; ++k) {
      n_lo[30 + k] = Five(&p->seed);
      n_hi[30 + k] = Five(&p->seed);
    }
    /* The filter reaches back only to index 1, so no draw is spent on index 0. */
    n_lo[0] = n_hi[0] = 0;
    for (int k = 1; k < 30; ++k) {
      n_lo[k] = Five(&p->seed);
      n_hi[k] = Five(&p->seed);
    }
    FilterMaFast(n_lo + 30, n_lo, p->prev_excitation + 210, p->noise_decay, 6);
    memcpy(e_lo, n_lo, sizeof(e_lo));
    const int32_t m = TavixRtcSpl_MaxAbsValueW32C(p->prev_upper_band + 120, 30);
    int sh = 0;
    while (sh < 31 && (m >> sh) > 32767) ++sh;
    int16_t h[30];
    for (int j = 0; j < 30; ++j) h[j] = (int16_t)(p->prev_upper_band[120 + j] >> sh);
    /* Only this call stores the decay; the lower band's result is dropped so that both bands fade
       from the same value. */
    p->noise_decay = FilterMaFast(n_hi + 30, n_hi, h, p->noise_decay, 7);
    for (int k = 0; k < 240; ++k) e_hi[k] = TavixRtcSpl_LShiftW32(n_hi[k], sh);
  } else if (a != 0) {
    for (int k = 0; k < 240; ++k) {
      const int j = p->pitch_index;
      const int32_t dn = p->noise_decay, dp = p->periodic_decay;
      const int32_t r1 = Five(&p->seed);
      const int32_t r2 = Four(&p->seed);
      const int32_t noise_hi = TavixRtcIsacfix_M15(dn, p->noise_amplitude * r2);
      const int32_t noise_lo = ((int16_t)(p->noise_amplitude * r1) * 2 * dn) >> 16;
      const int32_t per_hi = TavixRtcIsacfix_M15(dp, PrevUpper(p, p->stretch_lag, j));
      const int32_t per_lo = (int16_t)((c.ps[j] * dp) >> 15);
      p->noise_decay = (int16_t)(dn > c.rate ? dn - c.rate : 0);
      p->periodic_decay = (int16_t)(dp > c.rate ? dp - c.rate : 0);
      p->pitch_index = (int16_t)(j + 1);
      /* Must follow the reads of c.ps and the index, since it replaces the period and sets the
         index to 0. */
      if (p->pitch_index >= p->stretch_lag) EndCycle(p, &c, 55);
      e_lo[k] = TavixRtcSpl_SatW32ToW16((int16_t)((noise_lo * a) >> 15) + (int16_t)((per_lo * b) >> 15));
      e_hi[k] = TavixRtcSpl_AddSatW32(TavixRtcIsacfix_M15(a, noise_hi), TavixRtcIsacfix_M15(b, per_hi));
    }
  } else {
    for (int k = 0; k < 240; ++k) {
      const int j = p->pitch_index;
      const int32_t dp = p->periodic_decay;
      e_lo[k] = (int16_t)((c.ps[j] * dp) >> 15);
      e_hi[k] = TavixRtcIsacfix_M15(dp, PrevUpper(p, p->stretch_lag, j));
      p->periodic_decay = (int16_t)(dp > c.rate ? dp - c.rate : 0);
      p->pitch_index = (int16_t)(j + 1);
      if (p->pitch_index >= p->stretch_lag) EndCycle(p, &c, 35);
    }
  }
  int j = p->pitch_index;
  /* The 80 lower-band samples that would come next, at the decay reached, wrapping within the
     period. A local index is used so that the playing position stays put. */
  for (int i = 0; i < 80; ++i) {
    p->overlap[i] = (int16_t)((p->periodic_decay * c.ps[j]) >> 15);
    j = j < p->stretch_lag - 1 ? j + 1 : 0;
  }
  /* A further loss derives its length from this: 52 is stored as 6656 and read back as 53. The
     period start is not moved, which is why Period must limit its reads. */
  p->last_pitch_lag = (int16_t)(p->stretch_lag << 7);

  int16_t post[240];
  TavixRtcIsacfix_PitchFilter(e_lo, post, &d->pitch_post, lags, pgains, kIsacfixPitchPost);
  /* Q13 gain that falls as the average pitch gain rises: 8192, or 1, for a gain of 0, and 4480,
     about 0.55, for 4096. */
  const int32_t g13 = (262144 - 29 * p->avg_pitch_gain) >> 5;
  int32_t x[240];
  for (int k = 0; k < 240; ++k) x[k] = TavixRtcSpl_MulWrapW32(post[k] * g13, 8);
  int16_t lower[240], upper[240];
  TavixRtcIsacfix_NormLatticeFilterAr(12, d->masking.lattice_lo, x, lower_rc, gains, 0, lower);
  TavixRtcIsacfix_NormLatticeFilterAr(6, d->masking.lattice_hi, e_hi, upper_rc, gains, 1, upper);
  int16_t c1[240], c2[240];
  for (int k = 0; k < 240; ++k) {
    c1[k] = TavixRtcSpl_SatW32ToW16(lower[k] + upper[k] + 1);
    c2[k] = TavixRtcSpl_SatW32ToW16(lower[k] - upper[k]);
  }
  TavixRtcIsacfix_FilterAndCombine1(c1, c2, out, &d->filterbank);
  p->used = 1;
  return 0;
}
