/*
 * Turns ten LSPs into codebook indices and the quantised vector they stand for. A first-stage
 * search keeps the eight best rows; each is refined by signed second-stage rows in two modes, and
 * the lowest weighted total decides both row and mode. An optional last step adds one more
 * codeword and repairs the spacing. One weight vector, taken from the unquantised input, serves
 * all searches of a frame. The state carried between frames is the previous quantised vector in
 * the path record, saved before the optional step changes q.
 */
#include "speech_codecs/hvxc/src/hvxc_lspq.h"

#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"
#include "speech_codecs/hvxc/src/hvxc_tables.h"

void HvxcLspWeights(const float* l, float* w) {
  float d[11];
  d[0] = l[0];
  for (int i = 1; i < 10; ++i) d[i] = l[i] - l[i - 1];
  d[10] = 1.0f - l[9];
  for (int i = 0; i < 11; ++i) {
    /* A crowded, equal or descending pair would give a huge, infinite or negative weight. The
       floor of 1/64 holds each reciprocal to at most 64, so a weight is at most 128 before the
       factors below. */
    if (d[i] < HVXC_LSP_GAP) d[i] = HVXC_LSP_GAP;
  }
  for (int i = 0; i < 10; ++i) w[i] = 1.0f / d[i] + 1.0f / d[i + 1];
  /* The upper LSPs matter less to the ear: each factor is formed by repeated
   * multiplication in double before it is rounded. */
  double f = 1.0;
  /* f accumulates: entries 4 to 7 are scaled by about 0.694, 0.482, 0.334 and 0.232, the last two
     by 0.118 and 0.060. */
  for (int i = 4; i < 8; ++i) {
    f *= 0.694;
    w[i] *= (float)f;
  }
  f *= 0.51;
  w[8] *= (float)f;
  f *= 0.51;
  w[9] *= (float)f;
}

float HvxcLspWeightedError(const float* t, const float* c, const float* w, int dim) {
  float e = 0.0f;
  for (int i = 0; i < dim; ++i) {
    const float d = t[i] - c[i];
    e += w[i] * d * d;
  }
  return e;
}

/* Keeps best in ascending order by insertion, with cands moved in step. Slots that no row fills
   stay at index 0. */
void pan_v_qtz_w_dd(const float* target, int* cands, int size, const float* book, int dim,
                    const float* w, int count) {
  float best[kHvxcLspCandidates];
  for (int j = 0; j < count; ++j) {
    best[j] = 1e9f;
    cands[j] = 0;
  }
  for (int k = 0; k < size; ++k) {
    const float e = HvxcLspWeightedError(target, book + k * dim, w, dim);
    int p = 0;
    while (p < count && best[p] <= e) ++p;
    /* Equal errors are passed over as well, so a later row lands behind an earlier one: with best
       {2, 5, 9} and e = 5, p becomes 2 and the 9 drops out. */
    if (p == count) continue;
    for (int j = count - 1; j > p; --j) {
      best[j] = best[j - 1];
      cands[j] = cands[j - 1];
    }
    best[p] = e;
    cands[p] = k;
  }
}

/* Best signed row of book for residual r; the + sign is tried first and only a
 * strictly smaller error replaces the best. */
static float SignedSearch(const float* r, const float* book, int size, int dim, const float* w,
                          int64_t* index, int* sign) {
  /* An error of 1e9 or more replaces nothing, which leaves row 0 with the + sign. */
  float best = 1e9f;
  *index = 0;
  *sign = 1;
  for (int k = 0; k < size; ++k) {
    const float* c = book + k * dim;
    float ep = 0.0f, em = 0.0f;
    for (int i = 0; i < dim; ++i) {
      const float dp = r[i] - c[i];
      const float dm = r[i] + c[i];
      ep += w[i] * dp * dp;
      em += w[i] * dm * dm;
    }
    if (ep < best) {
      best = ep;
      *index = k;
      *sign = 1;
    }
    if (em < best) {
      best = em;
      *index = size + k;
      *sign = -1;
    }
  }
  return best;
}

float pan_d_qtz_w(const float* target, const float* base, int64_t* index, int size,
                  const float* book, int dim, const float* w, float* q) {
  float r[10] = {0};
  for (int i = 0; i < dim; ++i) r[i] = target[i] - base[i];
  int sign;
  const float e = SignedSearch(r, book, size, dim, w, index, &sign);
  /* The sign is folded into the index, so the modulus recovers the row: with size 16, row 3
     subtracted is index 19, and 19 % 16 = 3. size must not be 0. */
  const float* c = book + (*index % size) * dim;
  for (int i = 0; i < dim; ++i) q[i] = sign > 0 ? base[i] + c[i] : base[i] - c[i];
  return e;
}

float pan_rd_qtz2_w(const float* target, const float* prev, const float* base, int64_t* index,
                    int size, const float* book, int dim, const float* w, float factor, float* q) {
  double pred[10];
  float r[10] = {0};
  for (int i = 0; i < dim; ++i) {
    /* With factor 0.7, base 0.2 and prev 0.3 the prediction is about 0.06 + 0.21 = 0.27; the book
       only has to cover the target's distance from that. */
    pred[i] = (1.0 - (double)factor) * (double)base[i] + (double)factor * (double)prev[i];
    r[i] = (float)((double)target[i] - pred[i]);
  }
  int sign;
  const float e = SignedSearch(r, book, size, dim, w, index, &sign);
  const float* c = book + (*index % size) * dim;
  for (int i = 0; i < dim; ++i) q[i] = (float)(sign > 0 ? pred[i] + (double)c[i] : pred[i] - (double)c[i]);
  return e;
}

int pan_lspqtz2_dd(const float* l, const float* prev, float* q, const float* w, int order,
                   int candidates, int64_t* index, const float* lsp_tbl, const float* d_tbl,
                   const float* pd_tbl, const int* sizes1, const int* counts1, const int* sizes2,
                   const int* counts2, int stabilise, float factor, float min_gap) {
  if (order < 1 || order > 10 || candidates < 1 || candidates > kHvxcLspCandidates) return -1;
  /* The first stage must be one unsplit vector and the second-stage splits must add up to order,
     or the offsets below would not cover q exactly. */
  if (sizes1[0] != order || sizes1[1] != 0 || sizes2[0] + sizes2[1] != order) return -1;
  int cands[kHvxcLspCandidates];
  pan_v_qtz_w_dd(l, cands, counts1[0], lsp_tbl, order, w, candidates);

  float best_tot[2] = {1e9f, 1e9f}; /* [0] memoryless, [1] predictive */
  float best_q[2][10];
  int64_t best_idx[2][3] = {{0, 0, 0}, {0, 0, 0}};
  /* The first-stage winner need not win after refinement, so each candidate is refined in both
     modes and judged by its final error. */
  for (int j = 0; j < candidates; ++j) {
    const float* q1 = lsp_tbl + cands[j] * order;
    for (int mode = 0; mode < 2; ++mode) {
      const float* book = mode ? pd_tbl : d_tbl;
      float qq[10];
      int64_t idx[2];
      float tot = 0.0f;
      int at = 0;
      for (int s = 0; s < 2; ++s) {
        /* An empty split has no rows to search: it gets index 0 and moves neither at nor book. */
        if (sizes2[s] == 0) {
          idx[s] = 0;
          continue;
        }
        const float e =
            mode ? pan_rd_qtz2_w(l + at, prev + at, q1 + at, &idx[s], counts2[s], book, sizes2[s],
                                 w + at, factor, qq + at)
                 : pan_d_qtz_w(l + at, q1 + at, &idx[s], counts2[s], book, sizes2[s], w + at, qq + at);
        tot += e;
        /* The second split's rows lie directly behind the first's in the same table: after 16 rows
           of 5, book moves on by 80 floats. */
        book += counts2[s] * sizes2[s];
        at += sizes2[s];
      }
      /* On equal totals the candidate ranked higher by the first stage stays. */
      if (tot < best_tot[mode]) {
        best_tot[mode] = tot;
        memcpy(best_q[mode], qq, sizeof(float) * (size_t)order);
        best_idx[mode][0] = cands[j];
        best_idx[mode][1] = idx[0];
        best_idx[mode][2] = idx[1];
      }
    }
  }
  /* Equal totals keep the memoryless result: it does not depend on a memory the
   * decoder may have lost. */
  const int mode = best_tot[0] > best_tot[1] ? 1 : 0;
  memcpy(q, best_q[mode], sizeof(float) * (size_t)order);
  index[0] = best_idx[mode][0];
  index[1] = 0;
  index[2] = best_idx[mode][1];
  index[3] = best_idx[mode][2];
  index[4] = mode;
  index[5] = 0;
  /* Runs after the choice, so the totals compared above belong to the vectors before stabilising. */
  if (stabilise) pan_stab(q, order, min_gap);
  return 0;
}

int IPC_quanlsp_enh(const float* target, const float* q, float* out, int64_t* index,
                    const float* w) {
  float r[10] = {0};
  /* r, w and the codebook rows count from 0 while target and q count from 1, hence the i - 1. */
  for (int i = 1; i <= 10; ++i) r[i - 1] = target[i] - q[i];
  float best = 1e9f;
  int k_best = 0;
  for (int k = 0; k < kHvxcLspEnhRows; ++k) {
    const float e = HvxcLspWeightedError(r, hvxc_cbLsp[k], w, 10);
    if (e < best) {
      best = e;
      k_best = k;
    }
  }
  index[5] = k_best;
  float v[11];
  v[0] = q[0];
  for (int i = 1; i <= 10; ++i) v[i] = q[i] + hvxc_cbLsp[k_best][i - 1];
  /* Going upwards, each pair is sorted and its upper value raised, so a raised value is checked
     against the next one: 0.10, 0.11, 0.13 becomes 0.10, 0.12, 0.14. */
  for (int i = 1; i <= 2; ++i) {
    if (v[i + 1] < v[i]) {
      const float t = v[i];
      v[i] = v[i + 1];
      v[i + 1] = t;
    }
    if ((double)v[i + 1] - (double)v[i] < 0.02) v[i + 1] = (float)((double)v[i] + 0.02);
  }
  /* Both values share the move here: 0.50 and 0.51 have the midpoint 0.505 and become 0.495 and
     0.515. A reversed pair has a negative gap, so the same step puts it in order. */
  for (int i = 3; i <= 6; ++i) {
    if ((double)v[i + 1] - (double)v[i] < 0.02) {
      const float m = (v[i] + v[i + 1]) / 2.0f;
      v[i + 1] = (float)((double)m + 0.01);
      v[i] = (float)((double)m - 0.01);
    }
  }
  /* At the top the lower value gives way, which keeps the upper one from being pushed towards 1:
     0.90 and 0.91 become 0.89 and 0.91. */
  for (int i = 7; i <= 9; ++i) {
    if (v[i + 1] < v[i]) {
      const float t = v[i];
      v[i] = v[i + 1];
      v[i + 1] = t;
    }
    if ((double)v[i + 1] - (double)v[i] < 0.02) v[i] = (float)((double)v[i + 1] - 0.02);
  }
  /* The spacing above leaves the middle unsorted against its neighbours and the ends
   * unbounded; an LSP vector out of order or outside (0, 1) makes 1/Aq(z) unstable
   * for every later frame of the unvoiced coder, so such a vector is stabilised. */
  int ok = v[1] >= HVXC_LSP_GAP && v[10] <= 1.0f - HVXC_LSP_GAP;
  for (int i = 1; i < 10 && ok; ++i) ok = v[i + 1] > v[i];
  if (!ok) pan_stab(v + 1, 10, HVXC_LSP_GAP);
  memcpy(out, v, sizeof v);
  return ok ? 0 : 1;
}

void HvxcLspPathInit(HvxcLspPath* p) {
  /* Evenly spaced from 1/11 to 10/11, an ascending vector for the first frame's prediction to
     start from. */
  for (int i = 0; i < 10; ++i) p->prev[i] = (float)((i + 1) / 11.0);
  p->started = 0;
}

int HvxcLspQuantise(HvxcLspPath* p, const float* l, int enhance, float* q, int32_t* index) {
  static const int kSizes1[2] = {10, 0}, kCounts1[2] = {kHvxcLsp1Rows, 0};
  static const int kSizes2[2] = {5, 5}, kCounts2[2] = {kHvxcLsp2RowsLow, kHvxcLsp2RowsHigh};
  if (!p->started) {
    HvxcLspPathInit(p);
    p->started = 1;
  }
  float w[10];
  HvxcLspWeights(l, w);
  int64_t idx[kHvxcLspIndexCount];
  pan_lspqtz2_dd(l, p->prev, q, w, 10, kHvxcLspCandidates, idx, &hvxc_lsp_tbl[0][0], &hvxc_d_tbl[0][0],
                 &hvxc_pd_tbl[0][0], kSizes1, kCounts1, kSizes2, kCounts2, 1, HVXC_LSP_PRED,
                 HVXC_LSP_GAP);
  /* The memory takes the vector before enhancement, so the base indices of later frames are the
     same with enhance on or off. Copying after the step below would break that. */
  memcpy(p->prev, q, sizeof p->prev);
  int stabilised = 0;
  if (enhance) {
    float t1[11], q1[11];
    t1[0] = q1[0] = 0.0f;
    memcpy(t1 + 1, l, sizeof(float) * 10);
    memcpy(q1 + 1, q, sizeof(float) * 10);
    stabilised = IPC_quanlsp_enh(t1, q1, q1, idx, w);
    memcpy(q, q1 + 1, sizeof(float) * 10);
  }
  for (int i = 0; i < kHvxcLspIndexCount; ++i) index[i] = (int32_t)(uint32_t)(uint64_t)idx[i];
  return stabilised;
}
