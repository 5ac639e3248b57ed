/* Pitch analysis core: a coarse search at 4 kHz, a contour search at
 * 8 kHz and a refinement at the core rate. */
#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_pitch.h"
#include "speech_codecs/zube/core/zube_resampler.h"
#include "speech_codecs/zube/core/zube_tables.h"

/* Finds one pitch lag per 5 ms sub-frame for the later half of the buffer; the earlier half serves
   only as history for lagged reads. The signal is brought to 8 and 4 kHz, and each stage narrows
   the next: stage 1 lists candidate lags, and stage 2 scores them with short contours and picks
   one. At 8 kHz that result is final; at higher rates stage 3 searches around it using the cross
   and energy tables. A frame that fails either voicing test leaves through unvoiced(). The
   incoming correlation is read in stage 2, so it must not be overwritten earlier. */
#define ZUBE_PE_MAX_LAG_8KHZ 144
#define ZUBE_PE_MIN_LAG_8KHZ 16
#define ZUBE_PE_C_SIZE 221

/* Indexed by complexity, these select a window of the stage 3 codebook: entries 9..24, 5..28 or
   0..33. Each window contains entry 17, which the final search relies on. */
const int16_t ZUBE_cbk_sizes_stage3[3] = {16, 24, 34};
const int16_t ZUBE_cbk_offsets_stage3[3] = {9, 5, 0};
/* First and last lag offset needed per complexity and sub-frame. The upper bound includes the four
   extra lags of the search, so it must change together with the codebook. The widest span, -9..12,
   gives 22 values and fits the scratch arrays of 32. */
const int16_t ZUBE_Lag_range_stage3[3][4][2] = {{{-2, 6}, {-1, 5}, {-1, 5}, {-2, 7}},
                                                {{-4, 8}, {-1, 6}, {-1, 6}, {-4, 9}},
                                                {{-9, 12}, {-3, 7}, {-2, 7}, {-7, 13}}};

static int clz16(int32_t x) { return x == 0 ? 16 : ZUBE_CLZ32(x) - 16; }

int SKP_FIX_P_Ana_find_scaling(const int16_t *signal, int length, int sum_length) {
  const int32_t x_max = ZUBE_int16_array_maxabs(signal, length);
  /* Counts the bits of the largest square, then adds the bits a sum of sum_length terms can grow
     by. For a peak of 10000 and 80 terms that is 27 + 8 = 35 bits, so the shift is 5. A full-scale
     peak is taken as 30 bits directly. */
  int bits = x_max < 32767 ? 32 - ZUBE_CLZ32(x_max * x_max) : 30;
  bits += 17 - clz16(sum_length);
  return bits < 31 ? 0 : bits - 30;
}

/* out = in shifted right so that every sum of sum_length squares stays
 * below 2^31 (out may be in). */
static void scale_to_fit(int16_t *out, const int16_t *in, int length, int sum_length) {
  const int shift = SKP_FIX_P_Ana_find_scaling(in, length, sum_length);
  for (int i = 0; i < length; i++) out[i] = (int16_t)(in[i] >> shift);
}

/* Hands each codebook entry of the window its 5 neighbouring lags out of
 * the per-lag values of sub-frame k. */
static void spread_st3(int32_t out[4][34][5], int k, const int32_t *scratch, int lo, int complexity) {
  const int off = ZUBE_cbk_offsets_stage3[complexity], size = ZUBE_cbk_sizes_stage3[complexity];
  for (int j = off; j < off + size; j++) {
    /* scratch[m] belongs to lag start_lag + lo + m, so slot i ends up holding start_lag + i plus
       the entry's own offset. With lo = -2 and an offset of 1, slots 3..7 are copied. */
    for (int i = 0; i < 5; i++) out[k][j][i] = scratch[ZUBE_CB_lags_stage3[k][j] - lo + i];
  }
}

/* Many contours share the same lag within a sub-frame, so each distinct lag is correlated once and
   then copied to the entries that use it. The first four sub-frames of signal are history and must
   reach back at least start_lag plus the upper range bound. */
void SKP_FIX_P_Ana_calc_corr_st3(int32_t cross[4][34][5], const int16_t *signal, int start_lag, int sf_length,
                                 int complexity) {
  int32_t scratch[32];
  for (int k = 0; k < 4; k++) {
    const int16_t *target = signal + (4 + k) * sf_length;
    const int lo = ZUBE_Lag_range_stage3[complexity][k][0], hi = ZUBE_Lag_range_stage3[complexity][k][1];
    for (int m = 0; m <= hi - lo; m++) {
      scratch[m] = ZUBE_inner_prod_aligned(target, target - (start_lag + lo) - m, sf_length);
    }
    spread_st3(cross, k, scratch, lo, complexity);
  }
}

void SKP_FIX_P_Ana_calc_energy_st3(int32_t energies[4][34][5], const int16_t *signal, int start_lag, int sf_length,
                                   int complexity) {
  int32_t scratch[32];
  for (int k = 0; k < 4; k++) {
    const int16_t *target = signal + (4 + k) * sf_length;
    const int lo = ZUBE_Lag_range_stage3[complexity][k][0], hi = ZUBE_Lag_range_stage3[complexity][k][1];
    const int16_t *basis = target - (start_lag + lo);
    int32_t e = ZUBE_inner_prod_aligned(basis, basis, sf_length);
    scratch[0] = e;
    for (int i = 1; i <= hi - lo; i++) {
      /* Going one lag further moves the window one sample back: its last sample leaves and a new
         one enters at the front. With 60 samples and i = 1, basis[59] goes and basis[-1] comes in.
         This replaces a full inner product per lag. */
      e = ZUBE_SUB32(e, basis[sf_length - i] * basis[sf_length - i]);
      e = ZUBE_ADD_SAT32(e, basis[-i] * basis[-i]);
      scratch[i] = e;
    }
    spread_st3(energies, k, scratch, lo, complexity);
  }
}

/* 1 when every sub-frame lag lag + offsets[k] lies within [min_lag,
 * max_lag]. The decoder rebuilds the long-term prediction only from the
 * output history it keeps, and the quantisers refuse lags beyond it (at
 * 12 kHz from 223 on, while the widest contours reach 9 past the largest
 * base lag 216), so a contour that leaves the range in any sub-frame is
 * never chosen. At 8 kHz the short contours keep every lag within 15..146,
 * which both ends always handle. */
static int contour_fits(const int16_t offsets[4], int lag, int min_lag, int max_lag) {
  for (int k = 0; k < 4; k++) {
    const int l = lag + offsets[k];
    if (l < min_lag || l > max_lag) return 0;
  }
  return 1;
}

/* Clearing the correlation also matters for a later call: handed back in, a zero switches off the
   pull toward the previous lag. */
static int unvoiced(int *lags, int *lag_index, int *contour_index, int32_t *LTPCorr_Q15) {
  for (int k = 0; k < 4; k++) lags[k] = 0;
  *lag_index = 0;
  *contour_index = 0;
  *LTPCorr_Q15 = 0;
  return 1;
}

/* cross / sqrt(energy) style normalisation with a shift for precision. */
static int16_t normalised(int32_t cross, int32_t energy, int max_shift) {
  /* Gives cross / energy scaled by 2^max_shift. The numerator moves up as far as its headroom
     allows, and the denominator moves down by the rest. For cross 1000, energy 1999 and max_shift
     15 the result is 32768000 / 2000 = 16384, or 0.5 in Q15. The added 1 prevents division by zero
     and keeps the quotient below 32768 while cross does not exceed energy. */
  const int s = ZUBE_LIMIT32(ZUBE_CLZ32(cross) - 1, 0, max_shift);
  return (int16_t)(ZUBE_LSHIFT32(cross, s) / ((energy >> (max_shift - s)) + 1));
}

int ZUBE_pitch_analysis_core(const int16_t *signal, int *lags, int *lag_index, int *contour_index,
                             int32_t *LTPCorr_Q15, int prev_lag, int32_t search_thres1_Q16, int search_thres2_Q15,
                             int fs_kHz, int complexity, int for_lbrr) {
  int16_t s8[320], s4[160];
  int16_t C[4][ZUBE_PE_C_SIZE];
  int d_srch[ZUBE_PE_MAX_LAG_8KHZ + 1];
  int16_t d_comp[ZUBE_PE_MAX_LAG_8KHZ + 5];
  /* 40 ms of input, 5 ms sub-frames and lags of 2 to 18 ms: at 16 kHz, 640 samples, 80 samples and
     lags 32..288. */
  const int frame_length = 40 * fs_kHz, sf_length = 5 * fs_kHz;
  const int min_lag = 2 * fs_kHz, max_lag = 18 * fs_kHz;

  /* To 8 kHz, then 4 kHz. */
  if (fs_kHz == 16) {
    int32_t S[2] = {0};
    ZUBE_resampler_down2(S, s8, signal, frame_length);
  } else if (fs_kHz == 12) {
    int32_t S[6] = {0};
    ZUBE_resampler_down2_3(S, s8, signal, frame_length);
  } else if (fs_kHz == 24) {
    int32_t S[8] = {0};
    ZUBE_resampler_down3(S, s8, signal, frame_length);
  } else {
    memcpy(s8, signal, sizeof(s8));
  }
  {
    int32_t S[2] = {0};
    ZUBE_resampler_down2(S, s4, s8, 320);
  }
  /* A two-tap low-pass done in place. It runs downward so that s4[i - 1] is still the unfiltered
     sample when it is read. */
  for (int i = 159; i > 0; i--) s4[i] = ZUBE_SAT16(s4[i] + s4[i - 1]);
  scale_to_fit(s4, s4, 160, 80);

  /* Stage 1 at 4 kHz over lags 8..72. */
  memset(C, 0, sizeof(C));
  for (int k = 0; k < 2; k++) {
    const int16_t *target = s4 + 80 + 40 * k;
    const int16_t *basis = target - 8;
    /* The constant keeps the norm well above zero, so near-silent history cannot produce large
       normalised values. */
    int32_t norm = ZUBE_ADD_SAT32(ZUBE_inner_prod_aligned(basis, basis, 40), 160000);
    for (int d = 8; d <= 72; d++) {
      if (d > 8) {
        basis--;
        norm = ZUBE_SUB32(ZUBE_ADD32(norm, basis[0] * basis[0]), basis[40] * basis[40]);
      }
      const int32_t cross = ZUBE_inner_prod_aligned(target, basis, 40);
      C[k][d] = ZUBE_SAT16(cross / (ZUBE_SQRT_APPROX(norm) + 1));
    }
  }
  for (int i = 72; i >= 8; i--) {
    const int32_t sum = (C[0][i] + C[1][i]) >> 1;
    /* Scales the mean of both halves by about 1 - i / 4096: a value of 1000 becomes 982 at lag 72
       but 998 at lag 8. */
    C[0][i] = (int16_t)ZUBE_SMLAWB(sum, sum, -16 * i); /* a bias toward short lags */
  }
  int n_srch = 4 + 2 * complexity;
  /* Only the best 4, 6 or 8 values are needed. From here on, C[0][8 + i] is the i-th best value
     rather than lag 8 + i, and d_srch holds indices counted from lag 8. */
  ZUBE_insertion_sort_decreasing_int16(&C[0][8], d_srch, 65, n_srch);

  const int32_t Cmax = C[0][8];
  const int32_t energy4 = ZUBE_ADD_SAT32(ZUBE_inner_prod_aligned(s4 + 80, s4 + 80, 80), 1000);
  /* First voicing test: the squared peak must reach 1/64 of the frame energy. With Cmax at 100, an
     energy of 640064 or more ends the search. */
  if ((energy4 >> 6) > ZUBE_SMULBB(Cmax, Cmax)) return unvoiced(lags, lag_index, contour_index, LTPCorr_Q15);

  const int32_t threshold = ZUBE_SMULWB(search_thres1_Q16, Cmax);
  for (int i = 0; i < n_srch; i++) {
    if (C[0][8 + i] > threshold) {
      /* Turns an index into an 8 kHz lag: index 12 is lag 20 at 4 kHz and 40 at 8 kHz. As the
         values are in descending order, the first one at or below the threshold ends the list. */
      d_srch[i] = (d_srch[i] + 8) << 1;
    } else {
      n_srch = i;
      break;
    }
  }

  memset(d_comp, 0, sizeof(d_comp));
  for (int i = 0; i < n_srch; i++) d_comp[d_srch[i]] = 1;
  /* Doubling skipped the odd lags, so each mark is widened. Running downward keeps the neighbours
     unmodified while they are read. A mark at 40 spreads to 40..42, and the i + 1 test below turns
     that into candidates 39..41. */
  for (int i = ZUBE_PE_MAX_LAG_8KHZ + 3; i >= ZUBE_PE_MIN_LAG_8KHZ; i--) d_comp[i] += d_comp[i - 1] + d_comp[i - 2];
  n_srch = 0;
  for (int i = ZUBE_PE_MIN_LAG_8KHZ; i < ZUBE_PE_MAX_LAG_8KHZ + 1; i++) {
    if (d_comp[i + 1] > 0) d_srch[n_srch++] = i;
  }
  for (int i = ZUBE_PE_MAX_LAG_8KHZ + 3; i >= ZUBE_PE_MIN_LAG_8KHZ; i--) {
    d_comp[i] += d_comp[i - 1] + d_comp[i - 2] + d_comp[i - 3];
  }
  int d_corr[ZUBE_PE_MAX_LAG_8KHZ + 4];
  int n_corr = 0;
  /* The second widening covers the contour offsets around the candidates: 39..41 leads to
     correlations for 38..43. Lags outside this list keep the zero that stage 2 starts from. */
  for (int i = ZUBE_PE_MIN_LAG_8KHZ; i < ZUBE_PE_MAX_LAG_8KHZ + 4; i++) {
    if (d_comp[i] > 0) d_corr[n_corr++] = i - 2;
  }

  /* Stage 2 at 8 kHz. */
  scale_to_fit(s8, s8, 320, 40);
  memset(C, 0, sizeof(C));
  for (int k = 0; k < 4; k++) {
    const int16_t *target = s8 + 160 + 40 * k;
    const int32_t Et = ZUBE_inner_prod_aligned(target, target, 40);
    for (int j = 0; j < n_corr; j++) {
      const int d = d_corr[j];
      const int16_t *basis = target - d;
      const int32_t cross = ZUBE_inner_prod_aligned(target, basis, 40);
      if (cross > 0) {
        const int32_t Eb = ZUBE_inner_prod_aligned(basis, basis, 40);
        /* cross^2 / (Et Eb) in Q15, in two normalised steps. */
        int32_t t = normalised(cross, ZUBE_MAX32(Et, Eb), 15);
        t = ZUBE_LSHIFT32(ZUBE_SMULWB(cross, t), 1);
        C[k][d] = normalised(t, ZUBE_MIN32(Et, Eb), 15);
      }
    }
  }

  int32_t prev_log = 0;
  if (prev_lag > 0) {
    int lag8 = prev_lag;
    if (fs_kHz == 12) {
      lag8 = 2 * prev_lag / 3;
    } else if (fs_kHz == 16) {
      lag8 = prev_lag >> 1;
    } else if (fs_kHz == 24) {
      lag8 = prev_lag / 3;
    }
    prev_log = lag8 > 0 ? ZUBE_lin2log(lag8) : 0;
  }
  /* Squares the threshold to match the squared correlations summed over four sub-frames. For 0.5,
     16384 squared >> 13 is 32768, the same as four values of 0.25 in Q15. */
  const int32_t corr_thres = ZUBE_SMULBB(search_thres2_Q15, search_thres2_Q15) >> 13;

  /* The larger codebook is used only where stage 2 has the last word; otherwise stage 3 refines
     the contour. */
  const int nb_cbks = (fs_kHz == 8 && complexity > 0) ? 11 : 3;
  int32_t CCmax = INT32_MIN, CCmax_b = INT32_MIN;
  int lag = -1, CBimax = 0;
  for (int i = 0; i < n_srch; i++) {
    const int d = d_srch[i];
    int32_t CCmax_new = INT32_MIN;
    int CBimax_new = 0;
    for (int j = 0; j < nb_cbks; j++) {
      int32_t cc = 0;
      for (int k = 0; k < 4; k++) cc += C[k][d + ZUBE_CB_lags_stage2[k][j]];
      if (cc > CCmax_new) {
        CCmax_new = cc;
        CBimax_new = j;
      }
    }
    const int32_t lag_log = ZUBE_lin2log(d);
    /* Logs are in Q7, so doubling the lag costs 26216, about a fifth of the highest possible sum.
       This counters the tendency of multiples of the true period to score equally well. */
    int32_t biased = for_lbrr ? CCmax_new : CCmax_new - ((26216 * lag_log) >> 7);
    if (prev_lag > 0) {
      const int32_t delta = lag_log - prev_log;
      const int32_t delta2 = (delta * delta) >> 7;
      /* The penalty is zero at the previous lag and levels off with distance: one octave away, 128
         / (128 + 64) gives two thirds of the maximum. It scales with the previous correlation. */
      const int32_t bias = ((26216 * *LTPCorr_Q15) >> 15) * delta2 / (delta2 + 64);
      biased -= bias;
    }
    /* Ranking uses the biased score, but the voicing threshold applies to the unbiased one.
       Candidates ascend, so a tie keeps the shorter lag. */
    if (biased > CCmax_b && CCmax_new > corr_thres) {
      CCmax_b = biased;
      CCmax = CCmax_new;
      lag = d;
      CBimax = CBimax_new;
    }
  }
  if (lag == -1) return unvoiced(lags, lag_index, contour_index, LTPCorr_Q15);

  if (fs_kHz == 8) {
    *LTPCorr_Q15 = ZUBE_SQRT_APPROX(ZUBE_LSHIFT32(ZUBE_MAX32(CCmax, 0), 13));
    for (int k = 0; k < 4; k++) lags[k] = lag + ZUBE_CB_lags_stage2[k][CBimax];
    *lag_index = lag - ZUBE_PE_MIN_LAG_8KHZ;
    *contour_index = CBimax;
    return 0;
  }

  /* Stage 3 at the core rate. */
  /* A scaled copy: the caller's residual stays as it is. */
  int16_t sig[960];
  scale_to_fit(sig, signal, frame_length, sf_length);
  if (fs_kHz == 12) {
    lag = (3 * lag) >> 1;
  } else if (fs_kHz == 16) {
    lag = 2 * lag;
  } else {
    lag = 3 * lag;
  }
  lag = ZUBE_LIMIT32(lag, min_lag, max_lag);
  /* At most five lags are tried, fewer at the edges: at 16 kHz, lag 288 gives 286..288. The table
     index n counts from start_lag. */
  const int start_lag = ZUBE_MAX32(lag - 2, min_lag), end_lag = ZUBE_MIN32(lag + 2, max_lag);
  *LTPCorr_Q15 = ZUBE_SQRT_APPROX(ZUBE_LSHIFT32(CCmax, 13));

  int32_t cross[4][34][5], energies[4][34][5];
  SKP_FIX_P_Ana_calc_corr_st3(cross, sig, start_lag, sf_length, complexity);
  SKP_FIX_P_Ana_calc_energy_st3(energies, sig, start_lag, sf_length, complexity);
  const int32_t contour_bias = 52429 / lag;
  const int off = ZUBE_cbk_offsets_stage3[complexity], size = ZUBE_cbk_sizes_stage3[complexity];
  int32_t best = INT32_MIN;
  int lag_new = lag;
  CBimax = 0;
  for (int d = start_lag, n = 0; d <= end_lag; d++, n++) {
    for (int j = off; j < off + size; j++) {
      int32_t energy = 0, cr = 0;
      for (int k = 0; k < 4; k++) {
        /* Quartering each term keeps the sum of four sub-frames within 32 bits. */
        energy = ZUBE_ADD32(energy, energies[k][j][n] >> 2);
        cr = ZUBE_ADD32(cr, cross[k][j][n] >> 2);
      }
      int32_t v = 0;
      if (cr > 0) {
        v = ZUBE_SAT16(ZUBE_LSHIFT32(cr, ZUBE_LIMIT32(ZUBE_CLZ32(cr) - 1, 0, 13)) /
                       ((energy >> (13 - ZUBE_LIMIT32(ZUBE_CLZ32(cr) - 1, 0, 13))) + 1));
        v = ZUBE_SMULWB(cr, v);
        /* The score is about cr squared over the energy of the lagged segments; the target's
           energy is the same for every candidate and is left out. Values that the shift by 3 would
           overflow are clamped. */
        v = v > 0x0FFFFFFF ? INT32_MAX : v << 3;
        /* Favours flat contours, more strongly at short lags. At lag 80 the bias is 655, so entry
           27 loses 65500 >> 5 = 2046 and is weighted by 30721, while entry 17 keeps 32767. */
        const int32_t w = (int16_t)(32767 - ((contour_bias * (j - 17) * (j - 17)) >> 5));
        v = ZUBE_LSHIFT32(ZUBE_SMULWB(v, w), 1);
      }
      /* Entry 17 keeps every sub-frame at d, inside the range: some entry
       * always fits. */
      const int16_t offsets[4] = {ZUBE_CB_lags_stage3[0][j], ZUBE_CB_lags_stage3[1][j], ZUBE_CB_lags_stage3[2][j],
                                  ZUBE_CB_lags_stage3[3][j]};
      /* best starts below zero, so a contour is chosen even if all scores are 0. Ties keep the
         earlier, shorter lag. */
      if (v > best && contour_fits(offsets, d, min_lag, max_lag)) {
        best = v;
        lag_new = d;
        CBimax = j;
      }
    }
  }
  for (int k = 0; k < 4; k++) lags[k] = lag_new + ZUBE_CB_lags_stage3[k][CBimax];
  *lag_index = lag_new - min_lag;
  *contour_index = CBimax;
  return 0;
}
