/* Correlation matrices of a lagged signal and a symmetric solver by LDL^T
 * factorisation, for the long-term predictor's least squares. */
#include "speech_codecs/zube/core/zube_dsp.h"

/* Products shifted before they are summed (rshifts > 0), or the plain
 * wrapping inner product. */
static int32_t shifted_inner_prod(const int16_t *a, const int16_t *b, int len, int rshifts) {
  if (rshifts <= 0) return ZUBE_inner_prod_aligned(a, b, len);
  int32_t sum = 0;
  /* Shifting each product, not the total, is what keeps the running sum from overflowing. */
  for (int i = 0; i < len; i++) sum = ZUBE_ADD32(sum, (a[i] * b[i]) >> rshifts);
  return sum;
}

/* Builds the order x order matrix of inner products between delayed copies of x, each L samples
   long. Only the first row is summed in full; the other entries slide the window by one sample
   along their diagonal. x must hold L + order - 1 samples. */
void ZUBE_corrMatrix_FIX(const int16_t *x, int L, int order, int head_room, int32_t *XX, int *rshifts) {
  int32_t energy;
  int s;
  ZUBE_sum_sqr_shift(&energy, &s, x, L + order - 1);
  const int extra = ZUBE_MAX32(head_room - ZUBE_CLZ32(energy), 0);
  energy >>= extra;
  s += extra;
  /* Dropping the first order - 1 samples leaves the energy of the undelayed window. */
  for (int i = 0; i < order - 1; i++) energy = ZUBE_SUB32(energy, (x[i] * x[i]) >> s);
  /* On entry *rshifts is the smallest shift allowed; on return it is the one used. */
  if (s < *rshifts) {
    energy >>= *rshifts - s;
    s = *rshifts;
  }

  const int16_t *p = x + order - 1;
  XX[0] = energy;
  for (int j = 1; j < order; j++) {
    /* A further delay loses the newest sample of the window and gains one older sample. */
    energy = ZUBE_SUB32(energy, (p[L - j] * p[L - j]) >> s);
    energy = ZUBE_ADD32(energy, (p[-j] * p[-j]) >> s);
    XX[j * order + j] = energy;
  }
  for (int lag = 1; lag < order; lag++) {
    const int16_t *q = x + order - 1 - lag;
    energy = shifted_inner_prod(p, q, L, s);
    XX[lag * order] = XX[lag] = energy;
    for (int j = 1; j < order - lag; j++) {
      energy = ZUBE_SUB32(energy, (p[L - j] * q[L - j]) >> s);
      energy = ZUBE_ADD32(energy, (p[-j] * q[-j]) >> s);
      /* Both mirrored entries are written. With order 5 and lag 1 this fills (2,1), (3,2) and
         (4,3) from (1,0). */
      XX[(lag + j) * order + j] = XX[j * order + lag + j] = energy;
    }
  }
  *rshifts = s;
}

/* Correlates the target with each delayed copy. rshifts has to be the value corrMatrix returned,
   or the vector and the matrix are on different scales. */
void ZUBE_corrVector_FIX(const int16_t *x, const int16_t *t, int L, int order, int32_t *Xt, int rshifts) {
  const int16_t *p = x + order - 1;
  for (int lag = 0; lag < order; lag++) {
    Xt[lag] = shifted_inner_prod(p, t, L, rshifts);
    p--;
  }
}

void ZUBE_regularize_correlations_FIX(int32_t *XX, int32_t *xx, int32_t noise, int order) {
  /* A raised diagonal keeps the matrix further from singular. */
  for (int i = 0; i < order; i++) XX[i * order + i] = ZUBE_ADD32(XX[i * order + i], noise);
  *xx = ZUBE_ADD32(*xx, noise);
}

/* y * (1 / d) from the reciprocal's Q36 part and its Q48 refinement. */
static int32_t mul_inverse(int32_t y, int32_t inv_Q36, int32_t inv_Q48) {
  /* Both terms come out in Q16: 48 - 32 and 36 - 16 - 4. */
  return ZUBE_ADD32(ZUBE_SMMUL(y, inv_Q48), ZUBE_SMULWW(y, inv_Q36) >> 4);
}

/* Factors A into L D L^T, then solves by forward substitution, division by D and back
   substitution. A's diagonal may be raised in place, so the caller's matrix can change. M must not
   exceed ZUBE_MAX_LDL_ORDER. */
void ZUBE_solve_LDL_FIX(int32_t *A, int M, const int32_t *b, int32_t *x_Q16) {
  int32_t L_Q16[ZUBE_MAX_LDL_ORDER * ZUBE_MAX_LDL_ORDER];
  int32_t D_Q0[ZUBE_MAX_LDL_ORDER];
  int32_t inv_Q36[ZUBE_MAX_LDL_ORDER], inv_Q48[ZUBE_MAX_LDL_ORDER];
  int32_t v_Q0[ZUBE_MAX_LDL_ORDER];
  int32_t y[ZUBE_MAX_LDL_ORDER];
  /* A factorisation that never passes leaves the unreached columns at zero
   * rather than undefined. */
  for (int i = 0; i < M; i++) inv_Q36[i] = inv_Q48[i] = D_Q0[i] = 0;
  for (int i = 0; i < M * M; i++) L_Q16[i] = 0;

  /* 21475 is 1e-5 in Q31. */
  const int32_t diag_min = ZUBE_MAX32(ZUBE_SMMUL(ZUBE_ADD_SAT32(A[0], A[(M - 1) * M + M - 1]), 21475), 1 << 9);
  int failed = 1;
  for (int pass = 0; pass < M && failed; pass++) {
    failed = 0;
    for (int j = 0; j < M; j++) {
      int32_t *Lj = &L_Q16[j * M];
      int32_t t = 0;
      for (int i = 0; i < j; i++) {
        v_Q0[i] = ZUBE_SMULWW(D_Q0[i], Lj[i]);
        t = ZUBE_SMLAWW(t, v_Q0[i], Lj[i]);
      }
      t = ZUBE_SUB32(A[j * M + j], t);
      if (t < diag_min) {
        /* Too close to singular: load the diagonal and start again. */
        const int32_t load = ZUBE_SUB32(ZUBE_SMULBB(pass + 1, diag_min), t);
        /* Earlier columns were computed from the old diagonal, hence the full restart. With
           diag_min = 512 and t = -88 in the first pass, 600 is added to each entry. */
        for (int i = 0; i < M; i++) A[i * M + i] = ZUBE_ADD32(A[i * M + i], load);
        failed = 1;
        break;
      }
      D_Q0[j] = t;
      inv_Q36[j] = SKP_INVERSE32_varQ(t, 36);
      const int32_t inv_Q40 = ZUBE_LSHIFT32(inv_Q36[j], 4);
      /* What the first reciprocal misses, 1 - t * inv in Q24; multiplied by the reciprocal it
         becomes the Q48 correction. */
      const int32_t err = ZUBE_SUB32(1 << 24, ZUBE_SMULWW(t, inv_Q40));
      inv_Q48[j] = ZUBE_SMULWW(err, inv_Q40);
      Lj[j] = 65536;
      for (int i = j + 1; i < M; i++) {
        int32_t *Li = &L_Q16[i * M];
        int32_t u = 0;
        /* v_Q0 still holds row j's products of D and L from the pivot step above. */
        for (int k = 0; k < j; k++) u = ZUBE_SMLAWW(u, v_Q0[k], Li[k]);
        u = ZUBE_SUB32(A[j * M + i], u);
        Li[j] = mul_inverse(u, inv_Q36[j], inv_Q48[j]);
      }
    }
  }

  for (int i = 0; i < M; i++) {
    int32_t sum = 0;
    /* L has a unit diagonal, so no division is needed here. */
    for (int j = 0; j < i; j++) sum = ZUBE_SMLAWW(sum, L_Q16[i * M + j], y[j]);
    y[i] = ZUBE_SUB32(b[i], sum);
  }
  /* Dividing by D also moves y from Q0 to Q16. */
  for (int i = 0; i < M; i++) y[i] = mul_inverse(y[i], inv_Q36[i], inv_Q48[i]);
  for (int i = M - 1; i >= 0; i--) {
    int32_t sum = 0;
    /* Reads column i of L below the diagonal, which is row i of its transpose. */
    for (int j = M - 1; j > i; j--) sum = ZUBE_SMLAWW(sum, L_Q16[j * M + i], x_Q16[j]);
    x_Q16[i] = ZUBE_SUB32(y[i], sum);
  }
}
