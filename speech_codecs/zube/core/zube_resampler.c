/* Resampler of the ZUBE core: optional 2x/4x pre and post stages around one
 * core routine (copy, high-quality up-by-2, IIR with fractional FIR, or
 * decimating FIR). */
#include "speech_codecs/zube/core/zube_resampler.h"

#include <stddef.h>
#include <string.h>

#include "speech_codecs/zube/core/zube_fixed.h"

/* Converts 16-bit samples between rates from 8000 to 192000 Hz. ZUBE_resampler_init picks the
   stages, core routine, filter table and Q16 step from the two rates; ZUBE_resampler then cuts the
   input into blocks and passes each through pre stage, core and post stage by way of stack
   buffers. Filter memories stay in the state between calls, so a state serves one stream at a
   time. The two FIR cores place the saved history in front of each batch and walk over it with a
   fractional index. The public down and up functions also work alone on a caller's state array. */
#define ZUBE_RESAMPLER_MAGIC 123456789

const int16_t ZUBE_resampler_down2_0 = 9872;
const int16_t ZUBE_resampler_down2_1 = -25727; /* applied as 1 + c / 65536 */
const int16_t ZUBE_resampler_up2_lq_0 = 8102;
const int16_t ZUBE_resampler_up2_lq_1 = -28753;
const int16_t ZUBE_resampler_up2_hq_0[2] = {4280, -31809};
const int16_t ZUBE_resampler_up2_hq_1[2] = {16295, -11521};
/* Two AR2 coefficients followed by the FIR taps, all Q14. The four taps here add up to 1.54, which
   about cancels the AR2 gain of 1 / 1.57 at DC. */
const int16_t ZUBE_Resampler_2_3_COEFS_LQ[6] = {-2797, -6507, 4697, 10739, 8276, 1567};
const int16_t ZUBE_Resampler_1_3_COEFS_LQ[5] = {16777, -9792, 890, 1614, 2148};

/* First-order all-pass section (a + z^-1) / (1 + a z^-1) on a Q10 value; a
 * is c / 65536 for c >= 0 and 1 + c / 65536 for c < 0 (the large
 * coefficients). */
static inline int32_t allpass(int32_t *s, int32_t in, int16_t c) {
  const int32_t y = ZUBE_SUB32(in, *s);
  /* A 16-bit c / 65536 stays below 0.5 in size, hence the second form: -25727 means 1 - 0.393 =
     0.607. With constant input y settles at 0 and the output equals the input. */
  const int32_t x = c >= 0 ? ZUBE_SMULWB(y, c) : ZUBE_SMLAWB(y, y, c);
  const int32_t out = ZUBE_ADD32(*s, x);
  *s = ZUBE_ADD32(in, x);
  return out;
}

void ZUBE_resampler_down2(int32_t *S, int16_t *out, const int16_t *in, int32_t in_len) {
  /* An odd last sample is dropped without entering the state, so in_len should be even to keep the
     pairs in step. */
  for (int32_t k = 0; k < in_len / 2; k++) {
    /* The even sample takes the delayed branch, so the pair is in order. */
    int32_t sum = allpass(&S[0], ZUBE_LSHIFT32(in[2 * k], 10), ZUBE_resampler_down2_1);
    /* The even branch delays low frequencies by about 0.24 output samples and the odd one by 0.74;
       the half-sample difference lines up the two inputs. */
    sum = ZUBE_ADD32(sum, allpass(&S[1], ZUBE_LSHIFT32(in[2 * k + 1], 10), ZUBE_resampler_down2_0));
    /* Each branch has unity gain at DC, so the shift of 11 removes Q10 and halves the sum: two
       inputs of 100 give 204800 >> 11 = 100. */
    out[k] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(sum, 11));
  }
}

static void ZUBE_resampler_private_down4(int32_t *S, int16_t *out, const int16_t *in, int32_t in_len) {
  for (int32_t k = 0; k < in_len / 4; k++) {
    /* Pairs summed (scaled by 2^9) feed the down-by-2 all-pass pair. */
    const int32_t a = ZUBE_LSHIFT32(in[4 * k] + in[4 * k + 1], 9);
    /* (100 + 100) << 9 equals 100 << 10, so the all-pass sections receive the pair's average in
       Q10. */
    const int32_t b = ZUBE_LSHIFT32(in[4 * k + 2] + in[4 * k + 3], 9);
    int32_t sum = allpass(&S[0], a, ZUBE_resampler_down2_1);
    sum = ZUBE_ADD32(sum, allpass(&S[1], b, ZUBE_resampler_down2_0));
    out[k] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(sum, 11));
  }
}

void ZUBE_resampler_up2(int32_t *S, int16_t *out, const int16_t *in, int32_t in_len) {
  for (int32_t k = 0; k < in_len; k++) {
    const int32_t v = ZUBE_LSHIFT32(in[k], 10);
    /* Both outputs come from the same input sample. The sections delay it by about 0.78 and 0.28
       input samples, which puts the odd output half an input sample after the even one. Since two
       samples are written per one read, out must not overlap in. */
    out[2 * k] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(allpass(&S[0], v, ZUBE_resampler_up2_lq_0), 10));
    out[2 * k + 1] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(allpass(&S[1], v, ZUBE_resampler_up2_lq_1), 10));
  }
}

static void ZUBE_resampler_private_up4(int32_t *S, int16_t *out, const int16_t *in, int32_t in_len) {
  for (int32_t k = 0; k < in_len; k++) {
    const int32_t v = ZUBE_LSHIFT32(in[k], 10);
    const int16_t even = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(allpass(&S[0], v, ZUBE_resampler_up2_lq_0), 10));
    const int16_t odd = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(allpass(&S[1], v, ZUBE_resampler_up2_lq_1), 10));
    /* The last doubling only repeats each sample; the filtering is that of the 2x stage. */
    out[4 * k] = out[4 * k + 1] = even;
    out[4 * k + 2] = out[4 * k + 3] = odd;
  }
}

const int16_t ZUBE_resampler_up2_hq_notch[4] = {7864, -3604, 13107, 28508};

/* Section on the interleaved Q10 output stream behind the all-pass pair: the
 * zero 0.5 + b / 32768 + (0.5 - b / 32768) z^-1 with the pole pair
 * 1 - a1 z^-1 - a2 z^-2 (a1, a2 / 32768) trims the band just above the input
 * Nyquist, where the all-pass pair is still in its transition; the output
 * scale (Q15 of the doubled value) is 1 - a1 - a2, so DC passes at unity.
 * S[0] is the previous input, S[1..2] the previous two outputs. */
static inline int16_t up2_hq_notch(int32_t *S, int32_t v) {
  const int16_t *c = ZUBE_resampler_up2_hq_notch;
  const int32_t d = ZUBE_SUB32(v, S[0]);
  /* With c[2] = 13107 this is 0.9 v + 0.1 S[0]: d / 2 plus 2 d * 0.2. */
  int32_t w = ZUBE_SMLAWB(ZUBE_ADD32(S[0], d >> 1), ZUBE_LSHIFT32(d, 1), c[2]);
  w = ZUBE_SMLAWB(w, ZUBE_LSHIFT32(S[1], 1), c[0]);
  w = ZUBE_SMLAWB(w, ZUBE_LSHIFT32(S[2], 1), c[1]);
  S[0] = v;
  S[2] = S[1];
  S[1] = w;
  /* 28508 / 32768 is 0.87, which is 1 - 0.24 + 0.11 from the two pole coefficients. The shift of 9
     instead of 10 supplies the doubling that Q15 needs after a multiply scaled by 2^16. */
  return ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SMULWB(w, c[3]), 9));
}

/* Two cascaded all-pass sections per output phase, then the output section;
 * S holds ZUBE_RESAMPLER_IIR_STATES values. */
static void ZUBE_resampler_private_up2_HQ(int32_t *S, int16_t *out, const int16_t *in, int32_t in_len) {
  for (int32_t k = 0; k < in_len; k++) {
    const int32_t v = ZUBE_LSHIFT32(in[k], 10);
    int32_t e = allpass(&S[0], v, ZUBE_resampler_up2_hq_0[0]);
    e = allpass(&S[1], e, ZUBE_resampler_up2_hq_0[1]);
    int32_t o = allpass(&S[2], v, ZUBE_resampler_up2_hq_1[0]);
    o = allpass(&S[3], o, ZUBE_resampler_up2_hq_1[1]);
    /* Both phases share S[4..6], since this section runs at the output rate; the even sample must
       go in before the odd one. */
    out[2 * k] = up2_hq_notch(&S[4], e);
    out[2 * k + 1] = up2_hq_notch(&S[4], o);
  }
}

/* Fourth-order ARMA anti-alias filter of the 44.1 kHz ratios: the input gain
 * (Q16) brings the samples to Q8, then two transposed direct-form sections
 * (1 + b z^-1 + z^-2) / (1 - a1 z^-1 - a2 z^-2), coefficients Q14; the table
 * keeps every internal value below 2^29 for full-scale input. S holds two
 * states per section. */
#define ARMA4_Q 8
static void ZUBE_resampler_private_ARMA4(int32_t *S, int16_t *out, const int16_t *in, const int16_t *c, int32_t len) {
  for (int32_t k = 0; k < len; k++) {
    /* The table holds a1, a2 and b for each section, then the input gain in c[6]. */
    int32_t u = ZUBE_SMULWB(ZUBE_LSHIFT32(in[k], ARMA4_Q), c[6]);
    for (int sec = 0; sec < 2; sec++) {
      const int16_t *a = c + 3 * sec;
      int32_t *s = S + 2 * sec;
      const int32_t y = ZUBE_ADD32(u, s[0]);
      const int32_t y4 = ZUBE_LSHIFT32(y, 2);
      /* s[0] takes the old s[1], so it has to be updated first. The shifts by 2 turn the Q14
         coefficients into the Q16 that the multiply expects. */
      s[0] = ZUBE_SMLAWB(ZUBE_SMLAWB(s[1], ZUBE_LSHIFT32(u, 2), a[2]), y4, a[0]);
      s[1] = ZUBE_SMLAWB(u, y4, a[1]);
      u = y;
    }
    out[k] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(u, ARMA4_Q));
  }
}

/* y = 256 x + A0 y[-1] + A1 y[-2] (Q14 coefficients), kept as Q8 values. */
static void ZUBE_resampler_private_AR2(int32_t *S, int32_t *out_Q8, const int16_t *in, const int16_t *A_Q14, int32_t len) {
  for (int32_t k = 0; k < len; k++) {
    const int32_t y = ZUBE_ADD32(S[0], ZUBE_LSHIFT32(in[k], 8));
    out_Q8[k] = y;
    const int32_t y4 = ZUBE_LSHIFT32(y, 2);
    /* S[1] still holds the term from the sample before and must be read here before the next line
       replaces it. */
    S[0] = ZUBE_SMLAWB(S[1], y4, A_Q14[0]);
    S[1] = ZUBE_SMULWB(y4, A_Q14[1]);
  }
}

static int32_t ZUBE_resampler_private_down_FIR(ZUBE_resampler_state_struct *S, int16_t *out, const int16_t *in, int32_t len) {
  int32_t buf[2 * ZUBE_RESAMPLER_MAX_BATCH + ZUBE_RESAMPLER_DOWN_ORDER_FIR];
  int16_t half[ZUBE_RESAMPLER_MAX_BATCH];
  const int16_t *src = in;
  int32_t n = len;
  /* In this core input2x means that the input is halved first, as the 1/4 and 1/6 ratios need; in
     the IIR_FIR core the same flag means doubled. */
  if (S->input2x) {
    ZUBE_resampler_down2(S->sDown2, half, in, len);
    src = half;
    n = len / 2;
  }
  memcpy(buf, S->sFIR, sizeof(S->sFIR));
  ZUBE_resampler_private_AR2(S->sIIR, buf + ZUBE_RESAMPLER_DOWN_ORDER_FIR, src, S->Coefs, n);
  const int16_t *taps = S->Coefs + 2;
  const int32_t fracs = S->FIR_Fracs;
  const int32_t max_index = n << 16;
  int32_t produced = 0;
  for (int32_t index = 0; index < max_index; index += S->invRatio_Q16) {
    /* The filtered batch starts behind the 12 history values, so the windows of the first outputs
       reach back into the previous batch. The last window starts at n - 1 and ends at n + 10,
       inside the n + 12 values filled. */
    const int32_t *b = buf + (index >> 16);
    int32_t res;
    if (fracs == 1) {
      res = ZUBE_SMULWB(ZUBE_ADD32(b[0], b[11]), taps[0]);
      res = ZUBE_SMLAWB(res, ZUBE_ADD32(b[1], b[10]), taps[1]);
      res = ZUBE_SMLAWB(res, ZUBE_ADD32(b[2], b[9]), taps[2]);
      res = ZUBE_SMLAWB(res, ZUBE_ADD32(b[3], b[8]), taps[3]);
      res = ZUBE_SMLAWB(res, ZUBE_ADD32(b[4], b[7]), taps[4]);
      res = ZUBE_SMLAWB(res, ZUBE_ADD32(b[5], b[6]), taps[5]);
    } else {
      /* The fraction selects one of fracs tap rows, and the mirrored row serves the other half of
         the window. For ratio 3/4 the step is 87382, so the second output has fraction 21846 and
         21846 * 3 >> 16 = row 1. */
      const int32_t phase = (int32_t)(((index & 0xFFFF) * (int64_t)fracs) >> 16);
      const int16_t *p = taps + 6 * phase;
      const int16_t *m = taps + 6 * (fracs - 1 - phase);
      res = 0;
      for (int j = 0; j < 6; j++) {
        res = ZUBE_SMLAWB(res, b[j], p[j]);
        res = ZUBE_SMLAWB(res, b[11 - j], m[j]);
      }
    }
    /* Q8 samples times Q14 taps, less the 16 bits dropped in the multiply, leave Q6. */
    out[produced++] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(res, 6));
  }
  memcpy(S->sFIR, buf + n, sizeof(S->sFIR));
  return produced;
}

static int32_t ZUBE_resampler_private_IIR_FIR(ZUBE_resampler_state_struct *S, int16_t *out, const int16_t *in, int32_t len) {
  int16_t buf[2 * ZUBE_RESAMPLER_MAX_BATCH + ZUBE_RESAMPLER_ORDER_FIR_144];
  memcpy(buf, S->sFIR16, sizeof(S->sFIR16));
  int32_t n = 2 * len;
  /* Without input2x the ratio is one of those in arma4_table, and Coefs points to its table. The
     doubling branches do not read Coefs, which may then be NULL. */
  if (!S->input2x) {
    ZUBE_resampler_private_ARMA4(S->sIIR, buf + ZUBE_RESAMPLER_ORDER_FIR_144, in, S->Coefs, len);
    n = len;
  } else if (S->up2_hq) {
    ZUBE_resampler_private_up2_HQ(S->sIIR, buf + ZUBE_RESAMPLER_ORDER_FIR_144, in, len);
  } else {
    ZUBE_resampler_up2(S->sIIR, buf + ZUBE_RESAMPLER_ORDER_FIR_144, in, len);
  }
  const int32_t max_index = n << 16;
  int32_t produced = 0;
  for (int32_t index = 0; index < max_index; index += S->invRatio_Q16) {
    const int16_t *b = buf + (index >> 16);
    /* Maps the fraction to 0..143: one half, 32768, gives row 72 with row 71 as its mirror. */
    const int32_t phase = ((index & 0xFFFF) * 144) >> 16;
    const int16_t *p = ZUBE_resampler_frac_FIR_144[phase];
    const int16_t *m = ZUBE_resampler_frac_FIR_144[143 - phase];
    int32_t res = b[0] * p[0] + b[1] * p[1] + b[2] * p[2];
    res += b[3] * m[2] + b[4] * m[1] + b[5] * m[0];
    out[produced++] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(res, 15));
  }
  memcpy(S->sFIR16, buf + n, sizeof(S->sFIR16));
  return produced;
}

static int32_t gcd32(int32_t a, int32_t b) {
  while (b) {
    const int32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

/* The ARMA4 table of an output/input ratio of 80, 120, 160, 240 or 320 / 441,
 * or NULL. */
static const int16_t *arma4_table(int32_t fout, int32_t fin) {
  static const struct {
    int32_t num;
    const int16_t *coefs;
  } ratios[] = {{80, ZUBE_Resampler_80_441_ARMA4_COEFS},
                {120, ZUBE_Resampler_120_441_ARMA4_COEFS},
                {160, ZUBE_Resampler_160_441_ARMA4_COEFS},
                {240, ZUBE_Resampler_240_441_ARMA4_COEFS},
                {320, ZUBE_Resampler_320_441_ARMA4_COEFS}};
  for (size_t k = 0; k < sizeof(ratios) / sizeof(ratios[0]); k++) {
    /* Cross-multiplying keeps the test exact: 44100 to 16000 matches 160, as 441 * 16000 = 160 *
       44100. */
    if (441 * (int64_t)fout == ratios[k].num * (int64_t)fin) return ratios[k].coefs;
  }
  return NULL;
}

int ZUBE_resampler_init(ZUBE_resampler_state_struct *S, int32_t in_rate, int32_t out_rate) {
  /* Clearing comes before the rate check, so a failed init also removes the old magic and
     ZUBE_resampler refuses the state. */
  memset(S, 0, sizeof(*S));
  if (in_rate < 8000 || in_rate > 192000 || out_rate < 8000 || out_rate > 192000) return -1;
  int pre_shift = 0, post_shift = 0;
  /* The pre stage brings the core input down to at most 48000 Hz, and the post stage does the same
     for the core output. */
  if (in_rate > 96000) {
    S->pre = ZUBE_STAGE_DOWN4;
    pre_shift = 2;
  } else if (in_rate > 48000) {
    S->pre = ZUBE_STAGE_DOWN2;
    pre_shift = 1;
  }
  if (out_rate > 96000) {
    S->post = ZUBE_STAGE_UP4;
    post_shift = 2;
  } else if (out_rate > 48000) {
    S->post = ZUBE_STAGE_UP2;
    post_shift = 1;
  }
  if (S->pre || S->post) {
    /* Blocks of a hundredth of a second bound the stack buffers: 960 samples at 96000 Hz or 1920
       at 192000 Hz become 480 after the pre stage. */
    S->batchSizePrePost = in_rate / 100;
    int32_t r = 8 * (int32_t)(((int64_t)out_rate << 13) / in_rate);
    while (ZUBE_SMULWW(r, in_rate) < out_rate) r++;
    S->ratio_Q16 = r;
  }
  S->in_rate = in_rate;
  S->out_rate = out_rate;
  const int32_t fin = in_rate >> pre_shift, fout = out_rate >> post_shift;

  S->batchSize = fin / 100;
  if (fin % 100 != 0 || S->batchSize * 100 != fin) {
    /* Each batch restarts the fractional index at 0, so it should hold whole cycles of the ratio.
       From 11025 to 16000 the gcd is 25 and the cycle 441, giving batches of 441 in and 640 out. A
       cycle longer than the maximum batch is cut to it. */
    const int32_t cycle = fin / gcd32(fin, fout);
    S->batchSize = cycle > ZUBE_RESAMPLER_MAX_BATCH ? ZUBE_RESAMPLER_MAX_BATCH : (ZUBE_RESAMPLER_MAX_BATCH / cycle) * cycle;
  }

  int up2x = 0, down2x = 0;
  /* These tests compare the core's rates, not the caller's: 96000 to 48000 is done by the pre
     stage and the core just copies. */
  if (fout == fin) {
    S->core = ZUBE_RESAMPLER_COPY;
  } else if (fout == 2 * fin) {
    S->core = ZUBE_RESAMPLER_UP2_HQ;
  } else if (fout > fin) {
    S->core = ZUBE_RESAMPLER_IIR_FIR;
    up2x = 1;
    S->up2_hq = fin <= 24000;
  } else {
    /* Exact ratios out / in. */
    const int64_t o = fout, i = fin;
    S->core = ZUBE_RESAMPLER_DOWN_FIR;
    if (4 * o == 3 * i) {
      S->FIR_Fracs = 3;
      S->Coefs = ZUBE_Resampler_3_4_COEFS;
    } else if (3 * o == 2 * i) {
      S->FIR_Fracs = 2;
      S->Coefs = ZUBE_Resampler_2_3_COEFS;
    } else if (2 * o == i) {
      S->FIR_Fracs = 1;
      S->Coefs = ZUBE_Resampler_1_2_COEFS;
    } else if (8 * o == 3 * i) {
      S->FIR_Fracs = 3;
      S->Coefs = ZUBE_Resampler_3_8_COEFS;
    } else if (3 * o == i) {
      S->FIR_Fracs = 1;
      S->Coefs = ZUBE_Resampler_1_3_COEFS;
    } else if (4 * o == i) {
      /* Halving first lets the 1/2 table serve 1/4, as the 1/3 table serves 1/6 below. */
      S->FIR_Fracs = 1;
      S->Coefs = ZUBE_Resampler_1_2_COEFS;
      down2x = 1;
    } else if (6 * o == i) {
      S->FIR_Fracs = 1;
      S->Coefs = ZUBE_Resampler_1_3_COEFS;
      /* The assignment leaves Coefs NULL when no ratio matches; the last branch then sets up2x, so
         the core does not use it. */
      down2x = 1;
    } else if ((S->Coefs = arma4_table(fout, fin)) != NULL) {
      S->core = ZUBE_RESAMPLER_IIR_FIR;
    } else {
      S->core = ZUBE_RESAMPLER_IIR_FIR;
      up2x = 1;
      S->up2_hq = fin <= 24000;
    }
  }
  S->input2x = up2x | down2x;

  /* Input step per output in Q16, counted after the doubling or halving and rounded up. From 16000
     to 48000 it becomes 43691: 480 steps pass the end of a 320-sample doubled batch, so exactly
     480 outputs appear, while 43690 would fall short and add one more. Rounding down could also
     select the wrong tap row. */
  int32_t x = 4 * (int32_t)(((int64_t)fin << (14 + up2x - down2x)) / fout);
  while (ZUBE_SMULWW(x, fout << down2x) < (fin << up2x)) x++;
  S->invRatio_Q16 = x;
  S->magic = ZUBE_RESAMPLER_MAGIC;
  return 0;
}

/* Only the filter memories are zeroed; rates, core choice and magic stay, so a new stream can
   start without another init. */
int ZUBE_resampler_clear(ZUBE_resampler_state_struct *S) {
  memset(S->sIIR, 0, sizeof(S->sIIR));
  memset(S->sFIR, 0, sizeof(S->sFIR));
  memset(S->sFIR16, 0, sizeof(S->sFIR16));
  memset(S->sDown2, 0, sizeof(S->sDown2));
  memset(S->sPre, 0, sizeof(S->sPre));
  memset(S->sPost, 0, sizeof(S->sPost));
  return 0;
}

static int32_t ZUBE_resampler_private_copy(int16_t *out, const int16_t *in, int32_t len) {
  /* memcpy requires that in and out do not overlap. */
  memcpy(out, in, sizeof(*in) * (size_t)len);
  return len;
}

/* The core routine form of the high-quality up-by-2. */
static int32_t ZUBE_resampler_private_up2_HQ_wrapper(ZUBE_resampler_state_struct *S, int16_t *out, const int16_t *in,
                                                     int32_t len) {
  ZUBE_resampler_private_up2_HQ(S->sIIR, out, in, len);
  return 2 * len;
}

/* One core pass over at most a batch; returns the samples written. */
static int32_t run_core(ZUBE_resampler_state_struct *S, int16_t *out, const int16_t *in, int32_t len) {
  switch (S->core) {
    case ZUBE_RESAMPLER_COPY:
      return ZUBE_resampler_private_copy(out, in, len);
    case ZUBE_RESAMPLER_UP2_HQ:
      return ZUBE_resampler_private_up2_HQ_wrapper(S, out, in, len);
    case ZUBE_RESAMPLER_IIR_FIR:
      return ZUBE_resampler_private_IIR_FIR(S, out, in, len);
    case ZUBE_RESAMPLER_DOWN_FIR:
      return ZUBE_resampler_private_down_FIR(S, out, in, len);
    default:
      return 0;
  }
}

static int32_t run_core_batches(ZUBE_resampler_state_struct *S, int16_t *out, const int16_t *in, int32_t len) {
  int32_t written = 0;
  while (len > 0) {
    /* A shorter last batch is accepted, but output spacing stays even only if it holds whole ratio
       cycles: at 3/4, 4 inputs give 3 outputs, while 5 give 4 and the next batch starts early. */
    const int32_t n = len < S->batchSize ? len : S->batchSize;
    written += run_core(S, out + written, in, n);
    in += n;
    len -= n;
  }
  return written;
}

int ZUBE_resampler(ZUBE_resampler_state_struct *S, int16_t *out, const int16_t *in, int32_t in_len) {
  /* Init sets the magic as its last step, so a state it rejected returns here with out untouched. */
  if (S->magic != ZUBE_RESAMPLER_MAGIC) return -1;
  if (!S->pre && !S->post) {
    run_core_batches(S, out, in, in_len);
    return 0;
  }
  int16_t pre_buf[ZUBE_RESAMPLER_MAX_BATCH * 4 / 4 + 1];
  int16_t core_buf[ZUBE_RESAMPLER_MAX_BATCH * 2 + 8];
  while (in_len > 0) {
    const int32_t n = in_len < S->batchSizePrePost ? in_len : S->batchSizePrePost;
    const int16_t *core_in = in;
    int32_t core_len = n;
    if (S->pre == ZUBE_STAGE_DOWN2) {
      ZUBE_resampler_down2(S->sPre, pre_buf, in, n);
      core_in = pre_buf;
      core_len = n / 2;
    } else if (S->pre == ZUBE_STAGE_DOWN4) {
      ZUBE_resampler_private_down4(S->sPre, pre_buf, in, n);
      core_in = pre_buf;
      core_len = n / 4;
    }
    if (S->post == ZUBE_STAGE_NONE) {
      out += run_core_batches(S, out, core_in, core_len);
    } else {
      /* The post stage reads the core's output while writing more samples than it reads, so it
         needs this separate buffer. */
      const int32_t m = run_core_batches(S, core_buf, core_in, core_len);
      if (S->post == ZUBE_STAGE_UP2) {
        ZUBE_resampler_up2(S->sPost, out, core_buf, m);
        out += 2 * m;
      } else {
        ZUBE_resampler_private_up4(S->sPost, out, core_buf, m);
        out += 4 * m;
      }
    }
    in += n;
    in_len -= n;
  }
  return 0;
}

/* Emits the outputs of one batch of AR2-filtered Q8 values; buf holds the
 * filter's history in front of the batch. */
typedef int16_t *(*lq_emit_fn)(int16_t *out, const int32_t *buf, int32_t n, const int16_t *c);

/* The standalone decimators: batches of at most 480 inputs through the AR2
 * pre-filter (S[0..1]) with an order-long history (S[2..]) for the FIR. */
static void lq_decimate(int32_t *S, int order, const int16_t *c, lq_emit_fn emit, int16_t *out, const int16_t *in,
                        int32_t in_len) {
  /* The extra 6 is the longer of the two histories; S must hold 2 + order values, 8 for down3 and
     6 for down2_3. */
  int32_t buf[ZUBE_RESAMPLER_MAX_BATCH + 6];
  memcpy(buf, S + 2, (size_t)order * sizeof(int32_t));
  while (in_len > 0) {
    const int32_t n = in_len < ZUBE_RESAMPLER_MAX_BATCH ? in_len : ZUBE_RESAMPLER_MAX_BATCH;
    ZUBE_resampler_private_AR2(S, buf + order, in, c, n);
    out = emit(out, buf, n, c);
    /* The two areas overlap when n is below order, which memcpy would not allow. */
    memmove(buf, buf + n, (size_t)order * sizeof(int32_t));
    in += n;
    in_len -= n;
  }
  memcpy(S + 2, buf, (size_t)order * sizeof(int32_t));
}

static int16_t *emit_down3(int16_t *out, const int32_t *buf, int32_t n, const int16_t *c) {
  /* An incomplete group of three gives no output although its samples enter the history, so in_len
     should be a multiple of 3. A full batch of 480 is one. */
  for (int32_t k = 0; k + 3 <= n; k += 3) {
    const int32_t *b = buf + k;
    int32_t res = ZUBE_SMULWB(ZUBE_ADD32(b[0], b[5]), c[2]);
    res = ZUBE_SMLAWB(res, ZUBE_ADD32(b[1], b[4]), c[3]);
    res = ZUBE_SMLAWB(res, ZUBE_ADD32(b[2], b[3]), c[4]);
    *out++ = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(res, 6));
  }
  return out;
}

static int16_t *emit_down2_3(int16_t *out, const int32_t *buf, int32_t n, const int16_t *c) {
  for (int32_t k = 0; k + 3 <= n; k += 3) {
    const int32_t *b = buf + k;
    int32_t res = ZUBE_SMULWB(b[0], c[2]);
    res = ZUBE_SMLAWB(res, b[1], c[3]);
    res = ZUBE_SMLAWB(res, b[2], c[4]);
    res = ZUBE_SMLAWB(res, b[3], c[5]);
    *out++ = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(res, 6));
    /* The same taps reversed, one sample further on. Their centres lie at about 1.27 and 2.73, so
       the two outputs are close to 1.5 inputs apart. */
    res = ZUBE_SMULWB(b[1], c[5]);
    res = ZUBE_SMLAWB(res, b[2], c[4]);
    res = ZUBE_SMLAWB(res, b[3], c[3]);
    res = ZUBE_SMLAWB(res, b[4], c[2]);
    *out++ = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(res, 6));
  }
  return out;
}

void ZUBE_resampler_down3(int32_t *S, int16_t *out, const int16_t *in, int32_t in_len) {
  lq_decimate(S, 6, ZUBE_Resampler_1_3_COEFS_LQ, emit_down3, out, in, in_len);
}

void ZUBE_resampler_down2_3(int32_t *S, int16_t *out, const int16_t *in, int32_t in_len) {
  lq_decimate(S, 4, ZUBE_Resampler_2_3_COEFS_LQ, emit_down2_3, out, in, in_len);
}
