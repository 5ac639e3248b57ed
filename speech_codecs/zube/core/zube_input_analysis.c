/* Voice activity, biquads, the transition low-pass and the super-wideband
 * detector of the ZUBE encoder front end. */
#include "speech_codecs/zube/core/zube_input_analysis.h"

#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"

/* Measures how speech-like, how noisy and how wide-band each encoder frame is, and smooths rate
   changes with a moving low-pass. The activity detector splits a frame into four bands through
   three chained half-band splits, compares band energies with tracked noise floors, and turns the
   ratios into activity, tilt and per-band quality. Two biquads with different coefficient
   precision serve the other parts: the Q13 one feeds the wide-band detector, the Q28 one runs the
   transition filter. Filter memories, noise floors and counters live in the caller's state
   structs, so frames must arrive in order and each stream needs its own state. */
static const int32_t kTiltWeights[ZUBE_VAD_N_BANDS] = {30000, 6000, -12000, -12000};

int ZUBE_VAD_Init(ZUBE_VAD_state *s) {
  memset(s, 0, sizeof(*s));
  for (int b = 0; b < ZUBE_VAD_N_BANDS; b++) {
    /* The biases come out as 50, 25, 16 and 12, so the floors start at 5000, 2500, 1600 and 1200.
       inv_NL must stay the reciprocal of NL on the scale of INT32_MAX, because the tracker smooths
       the reciprocal and derives NL from it. */
    s->NoiseLevelBias[b] = ZUBE_MAX32(50 / (b + 1), 1);
    s->NL[b] = 100 * s->NoiseLevelBias[b];
    s->inv_NL[b] = INT32_MAX / s->NL[b];
    s->NrgRatioSmth_Q8[b] = 100 * 256;
  }
  /* Starting at 15 makes the first frame use the largest tracking coefficient: 15 >> 4 is 0,
     giving 32767, while the next frame has 16 >> 4 = 1 and gets 16383. */
  s->counter = 15;
  return 0;
}

/* Even and odd samples each pass through a first-order all-pass section, and the half sum and half
   difference of the two give the low and high band. S holds one memory per section and must carry
   over between frames. */
void ZUBE_ana_filt_bank_1(const int16_t *in, int32_t *S, int16_t *outL, int16_t *outH, int len) {
  for (int k = 0; k < len / 2; k++) {
    int32_t in32 = ZUBE_LSHIFT32(in[2 * k], 10);
    int32_t Y = ZUBE_SUB32(in32, S[0]);
    /* The section's factor is 41246 / 65536, too large for the signed 16-bit operand of SMULWB, so
       it is applied as Y minus 24290 / 65536 of Y. */
    int32_t X = ZUBE_SMLAWB(Y, Y, -24290);
    const int32_t a = ZUBE_ADD32(S[0], X);
    S[0] = ZUBE_ADD32(in32, X);
    in32 = ZUBE_LSHIFT32(in[2 * k + 1], 10);
    Y = ZUBE_SUB32(in32, S[1]);
    X = ZUBE_SMULWB(Y, 10788);
    const int32_t b = ZUBE_ADD32(S[1], X);
    S[1] = ZUBE_ADD32(in32, X);
    /* Input was raised by 10 bits and 11 are taken off here; the extra bit halves the sum of the
       two branches. */
    outL[k] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_ADD32(b, a), 11));
    outH[k] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SUB32(b, a), 11));
  }
}

static int32_t add_pos_sat32(int32_t a, int32_t b) { return ZUBE_ADD_SAT32(a, b); }

void ZUBE_VAD_GetNoiseLevels(const int32_t pX[ZUBE_VAD_N_BANDS], ZUBE_VAD_state *s) {
  /* Fast tracking while the detector is young. */
  const int32_t min_coef = s->counter < 1000 ? 32767 / ((s->counter >> 4) + 1) : 0;
  for (int b = 0; b < ZUBE_VAD_N_BANDS; b++) {
    const int32_t nl = s->NL[b];
    const int32_t nrg = ZUBE_MAX32(add_pos_sat32(pX[b], s->NoiseLevelBias[b]), 1);
    /* The bias plus the floor of 1 keep this division defined for a silent band. */
    const int32_t inv_nrg = INT32_MAX / nrg;
    int32_t coef;
    /* Loud frames barely move the floor and quiet ones pull it down quickly. Between the two
       limits the coefficient is 1024 * nl / nrg, so it joins both ends: nrg = 2 * nl gives 512 and
       nrg = 8 * nl gives 128. */
    if (nrg > ZUBE_LSHIFT32(nl, 3)) {
      coef = 128;
    } else if (nrg < nl) {
      coef = 1024;
    } else {
      coef = ZUBE_SMULWW(inv_nrg, nl) >> 5;
    }
    coef = ZUBE_MAX32(coef, min_coef);
    s->inv_NL[b] = ZUBE_MAX32(ZUBE_SMLAWB(s->inv_NL[b], ZUBE_SUB32(inv_nrg, s->inv_NL[b]), coef), 1);
    /* The 24-bit cap lets the shift by 3 above stay within 32 bits. */
    s->NL[b] = ZUBE_MIN32(INT32_MAX / s->inv_NL[b], 0xFFFFFF);
  }
  if (s->counter < INT32_MAX) s->counter++;
}

int ZUBE_VAD_GetSA_Q8(ZUBE_VAD_state *s, int *sa_Q8, int *snr_dB_Q7, int quality_Q15[ZUBE_VAD_N_BANDS],
                      int *tilt_Q15, const int16_t *in, int len) {
  int16_t lo1[ZUBE_MAX_FRAME_LENGTH / 2], lo2[ZUBE_MAX_FRAME_LENGTH / 4];
  int16_t X[ZUBE_MAX_FRAME_LENGTH];
  const int n8 = len >> 3, n4 = len >> 2, n2 = len >> 1;
  /* Bands from low to high: N/8, N/8, N/4, N/2 samples. */
  ZUBE_ana_filt_bank_1(in, s->AnaState, lo1, X + n2, len);
  /* Each split works on the low half of the one before, and the high halves fill X from the top
     down. For 480 samples the bands start at 0, 60, 120 and 240. */
  ZUBE_ana_filt_bank_1(lo1, s->AnaState1, lo2, X + n4, n2);
  ZUBE_ana_filt_bank_1(lo2, s->AnaState2, X, X + n8, n4);

  /* Lowest band: first difference of the halved samples. */
  int16_t prev = s->HPstate;
  for (int i = 0; i < n8; i++) {
    /* Halving first keeps the difference of two neighbours within 16 bits. */
    const int16_t h = (int16_t)(X[i] >> 1);
    X[i] = (int16_t)(h - prev);
    prev = h;
  }
  s->HPstate = prev;

  static const int kOffsets[ZUBE_VAD_N_BANDS] = {0, 1, 2, 4}; /* in units of N/8 */
  static const int kLengths[ZUBE_VAD_N_BANDS] = {1, 1, 2, 4};
  int32_t Xnrg[ZUBE_VAD_N_BANDS];
  for (int b = 0; b < ZUBE_VAD_N_BANDS; b++) {
    const int16_t *x = X + kOffsets[b] * n8;
    const int sub = (kLengths[b] * n8) >> 2;
    /* The sum opens with the last quarter of the previous frame. This frame's last quarter counts
       half now and is stored in full for the next call, so the windows overlap. */
    Xnrg[b] = s->XnrgSubfr[b];
    for (int f = 0; f < 4; f++) {
      int64_t sum = 0;
      for (int i = 0; i < sub; i++) {
        const int32_t v = x[f * sub + i] >> 3;
        sum += v * v;
      }
      const int32_t sum32 = sum > INT32_MAX ? INT32_MAX : (int32_t)sum;
      Xnrg[b] = add_pos_sat32(Xnrg[b], f < 3 ? sum32 : sum32 >> 1);
      if (f == 3) s->XnrgSubfr[b] = sum32;
    }
  }

  ZUBE_VAD_GetNoiseLevels(Xnrg, s);

  int32_t ratio_Q8[ZUBE_VAD_N_BANDS];
  int32_t sum_squared = 0, tilt = 0;
  for (int b = 0; b < ZUBE_VAD_N_BANDS; b++) {
    const int32_t speech_nrg = Xnrg[b] - s->NL[b];
    if (speech_nrg > 0) {
      /* Below 2^23 the energy can take the shift by 8 without overflow; above it the noise floor
         is scaled down instead. */
      if ((Xnrg[b] & 0xFF800000) == 0) {
        ratio_Q8[b] = (Xnrg[b] << 8) / (s->NL[b] + 1);
      } else {
        ratio_Q8[b] = Xnrg[b] / ((s->NL[b] >> 8) + 1);
      }
      /* 1024 is 8 in Q7, the log2 of 256, so a ratio of one maps to 0 and a doubling to 128. */
      int32_t snr_Q7 = ZUBE_lin2log(ratio_Q8[b]) - 1024;
      sum_squared = ZUBE_SMLABB(sum_squared, snr_Q7, snr_Q7);
      /* Weak bands count less toward the tilt only, since sum_squared is already updated. An
         excess of 2^18 has root 512 and is weighted by 512 / 1024, one half. */
      if (speech_nrg < (1 << 20)) snr_Q7 = ZUBE_SMULWB(ZUBE_LSHIFT32(ZUBE_SQRT_APPROX(speech_nrg), 6), snr_Q7);
      tilt = ZUBE_SMLAWB(tilt, kTiltWeights[b], snr_Q7);
    } else {
      ratio_Q8[b] = 256;
    }
  }
  sum_squared /= ZUBE_VAD_N_BANDS;
  /* The root of a mean of Q14 squares is Q7 again, and 3 approximates 10 * log10(2), turning log2
     units into dB. */
  const int32_t snr_dB = 3 * ZUBE_SQRT_APPROX(sum_squared);
  *snr_dB_Q7 = (int)snr_dB;
  int32_t sa_Q15 = ZUBE_sigm_Q15(ZUBE_SMULWB(45000, snr_dB) - 128);
  *tilt_Q15 = (int)(2 * (ZUBE_sigm_Q15(tilt) - 16384));

  int32_t speech = 0;
  /* The shift by 4 leaves room for the weights, which add up to 10: 10 * 2^27 still fits in 32
     bits. */
  for (int b = 0; b < ZUBE_VAD_N_BANDS; b++) speech += (b + 1) * ((Xnrg[b] - s->NL[b]) >> 4);
  if (speech <= 0) {
    sa_Q15 >>= 1;
  } else if (speech < 32768) {
    /* The factor rises from one half to one with the excess energy, meeting the branches on both
       sides. For speech = 8192 the root is about 16384, so the factor is 49152 / 65536 = 0.75. */
    sa_Q15 = ZUBE_SMULWB(32768 + ZUBE_SQRT_APPROX(speech << 15), sa_Q15);
  }
  *sa_Q8 = (int)ZUBE_MIN32(sa_Q15 >> 7, 255);

  /* At most 1023, and zero once sa_Q15 is below 1024, so the smoothed ratios hold still through
     inactive frames. */
  const int32_t smooth_coef = (int16_t)((sa_Q15 * sa_Q15) >> 20);
  for (int b = 0; b < ZUBE_VAD_N_BANDS; b++) {
    s->NrgRatioSmth_Q8[b] = ZUBE_SMLAWB(s->NrgRatioSmth_Q8[b], ratio_Q8[b] - s->NrgRatioSmth_Q8[b], smooth_coef);
    /* Of the 5120, 3072 cancels the Q8 scale of the ratio and 2048 is 16 dB in Q7, so quality is
       at mid-scale for a smoothed ratio of 16 dB. */
    quality_Q15[b] = (int)ZUBE_sigm_Q15((3 * ZUBE_lin2log(s->NrgRatioSmth_Q8[b]) - 5120) >> 4);
  }
  return 0;
}

void ZUBE_biquad(const int16_t *in, const int16_t *B, const int16_t *A, int32_t *S, int16_t *out, int len) {
  const int32_t a0_neg = -A[0], a1_neg = -A[1];
  for (int k = 0; k < len; k++) {
    const int32_t v = ZUBE_ADD32(S[0], B[0] * in[k]);
    /* SMULWB removes 16 bits and the shift by 3 gives three back, which makes a net Q13 multiply. */
    S[0] = ZUBE_ADD32(ZUBE_ADD32(S[1], B[1] * in[k]), ZUBE_LSHIFT32(ZUBE_SMULWB(v, a0_neg), 3));
    S[1] = ZUBE_ADD32(B[2] * in[k], ZUBE_LSHIFT32(ZUBE_SMULWB(v, a1_neg), 3));
    /* Stored only after the last use of in[k], so in and out may be the same buffer. */
    out[k] = ZUBE_SAT16(ZUBE_ADD32(ZUBE_RSHIFT_ROUND(v, 13), 1));
  }
}

void ZUBE_biquad_alt(const int16_t *in, const int32_t *B_Q28, const int32_t *A_Q28, int32_t *S, int16_t *out,
                     int len) {
  /* The negated denominator in a low 14-bit part and a high part. */
  const int32_t a0_neg = ZUBE_NEG32(A_Q28[0]), a1_neg = ZUBE_NEG32(A_Q28[1]);
  /* SMULWB reads just 16 bits of its second operand, so each Q28 coefficient is split. The high
     part fits while the coefficient's magnitude is below 2. */
  const int32_t a0_l = a0_neg & 0x3FFF, a0_u = a0_neg >> 14;
  const int32_t a1_l = a1_neg & 0x3FFF, a1_u = a1_neg >> 14;
  for (int k = 0; k < len; k++) {
    const int32_t x = in[k];
    const int32_t o = ZUBE_LSHIFT32(ZUBE_SMLAWB(S[0], B_Q28[0], x), 2);
    S[0] = ZUBE_ADD32(S[1], ZUBE_RSHIFT_ROUND(ZUBE_SMULWB(o, a0_l), 14));
    S[0] = ZUBE_SMLAWB(S[0], o, a0_u);
    S[0] = ZUBE_SMLAWB(S[0], B_Q28[1], x);
    S[1] = ZUBE_RSHIFT_ROUND(ZUBE_SMULWB(o, a1_l), 14);
    S[1] = ZUBE_SMLAWB(S[1], o, a1_u);
    S[1] = ZUBE_SMLAWB(S[1], B_Q28[2], x);
    /* Adding 16383 rounds up: o = 1 gives 1 and o = -1 gives 0. */
    out[k] = ZUBE_SAT16(ZUBE_ADD32(o, 16383) >> 14);
  }
}

/* Rows of the transition low-pass from the widest (0) to the narrowest. */
static const int32_t kLpB_Q28[5][3] = {{250767114, 501534038, 250767114},
                                       {209867381, 419732057, 209867381},
                                       {170987846, 341967853, 170987846},
                                       {131531482, 263046905, 131531482},
                                       {89306658, 178584282, 89306658}};
static const int32_t kLpA_Q28[5][2] = {
    {506393414, 239854379}, {411067935, 169683996}, {306733530, 116694253}, {185807084, 77959395}, {35497197, 57401098}};

void ZUBE_LP_interpolate_filter_taps(int32_t B_Q28[3], int32_t A_Q28[2], int ind, int32_t fac_Q16) {
  /* The last row has no successor to blend with, so it is returned as it is. */
  if (ind > 3) {
    memcpy(B_Q28, kLpB_Q28[4], 3 * sizeof(int32_t));
    memcpy(A_Q28, kLpA_Q28[4], 2 * sizeof(int32_t));
    return;
  }
  if (fac_Q16 <= 0) {
    memcpy(B_Q28, kLpB_Q28[ind], 3 * sizeof(int32_t));
    memcpy(A_Q28, kLpA_Q28[ind], 2 * sizeof(int32_t));
    return;
  }
  for (int n = 0; n < 5; n++) {
    const int32_t row = n < 3 ? kLpB_Q28[ind][n] : kLpA_Q28[ind][n - 3];
    const int32_t next = n < 3 ? kLpB_Q28[ind + 1][n] : kLpA_Q28[ind + 1][n - 3];
    int32_t v;
    /* The blend factor must fit a signed 16-bit operand, so it is taken from the nearer row. At
       49152 the result is next plus a quarter of (row - next); 32768 itself would turn negative
       and gets a plain average. */
    if (fac_Q16 < 32768) {
      v = ZUBE_SMLAWB(row, next - row, fac_Q16);
    } else if (fac_Q16 == 32768) {
      v = (row + next) >> 1;
    } else {
      v = ZUBE_SMLAWB(next, row - next, 65536 - fac_Q16);
    }
    if (n < 3) {
      B_Q28[n] = v;
    } else {
      A_Q28[n - 3] = v;
    }
  }
}

void ZUBE_LP_variable_cutoff(ZUBE_LP_state *s, int16_t *out, const int16_t *in, int len) {
  if (s->transition_frame_no <= 0) {
    if (out != in) memmove(out, in, sizeof(*in) * (size_t)len);
    return;
  }
  int32_t fac_Q16 = 0;
  int ind = 0;
  const int32_t n = s->transition_frame_no;
  if (s->mode == 0) {
    if (n < 128) {
      /* Each row lasts 32 frames. Frame 40 gives 81920, which is row 1 and a fraction of 16384, a
         quarter of the way to row 2. */
      fac_Q16 = n << 11;
      ind = fac_Q16 >> 16;
      fac_Q16 &= 0xFFFF;
      s->transition_frame_no++;
    } else {
      ind = 4;
    }
  } else {
    if (n < 256) {
      /* Switching up walks the rows backwards at half the speed, 64 frames each. At either end the
         counter stops and the last row stays in use, since nothing here sets it back to zero. */
      fac_Q16 = (256 - n) << 10;
      ind = fac_Q16 >> 16;
      fac_Q16 &= 0xFFFF;
      s->transition_frame_no++;
    } else {
      ind = 0;
    }
  }
  int32_t B[3], A[2];
  ZUBE_LP_interpolate_filter_taps(B, A, ind, fac_Q16);
  ZUBE_biquad_alt(in, B, A, s->In_LP_State, out, len);
}

void ZUBE_detect_SWB_input(ZUBE_detect_SWB_state *s, const int16_t *in, int len) {
  static const int16_t kB[3][3] = {{575, -948, 575}, {575, -221, 575}, {575, 104, 575}};
  static const int16_t kA[3][2] = {{14613, 6868}, {12883, 7337}, {11586, 7911}};
  int16_t hp[640];
  const int n = ZUBE_LIMIT32(len, 0, 640);
  ZUBE_biquad(in, kB[0], kA[0], s->S_HP_8_kHz[0], hp, n);
  /* The sections run in cascade, in place on hp. */
  for (int j = 1; j < 3; j++) ZUBE_biquad(hp, kB[j], kA[j], s->S_HP_8_kHz[j], hp, n);
  int32_t energy;
  int shift;
  ZUBE_sum_sqr_shift(&energy, &shift, hp, n);
  /* Loud means a mean square above 10; the limit is shifted like the energy so that both share a
     scale. */
  if (energy > ((n * 10) >> shift)) {
    s->ConsecSmplsAboveThres += n;
    /* A quiet frame drains the count instead of clearing it. With 480-sample frames the sixteenth
       loud one in a row passes 7200. */
    if (s->ConsecSmplsAboveThres > 7200) s->SWB_detected = 1;
  } else {
    s->ConsecSmplsAboveThres = ZUBE_MAX32(s->ConsecSmplsAboveThres - n, 0);
  }
  if (s->ActiveSpeech_ms > 15000 && !s->SWB_detected) s->WB_detected = 1;
}
