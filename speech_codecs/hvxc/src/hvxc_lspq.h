/* LSP quantisation of the HVXC encoder: the weights, the two-stage split vector
 * quantiser with its choice between a memoryless and a predictive second stage
 * (18 bits), and the 4000 bit/s enhancement vector (8 bits). LSPs are on the 0..1
 * scale. No allocation; the prediction memory lives in the caller's record. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_LSPQ_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_LSPQ_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kHvxcLspCandidates = 8, kHvxcLspIndexCount = 6 };

#define HVXC_LSP_GAP 0.015625f
#define HVXC_LSP_PRED 0.7f

/* Weights of the unquantised vector l[0..9]. */
void HvxcLspWeights(const float* l, float* w);

/* Float sum of w[i] (t[i] - c[i])^2 over dim elements. */
float HvxcLspWeightedError(const float* t, const float* c, const float* w, int dim);

/* The count best of size codewords (rows of dim) for target under w, best first; among
 * equal errors the earlier codeword ranks first. count is 1..8. */
void pan_v_qtz_w_dd(const float* target, int* cands, int size, const float* book, int dim,
                    const float* w, int count);

/* Best signed codeword for target - base: index k for +row k, size + k for -row k;
 * the + sign and the earlier row win ties. Returns the error; q = base +/- row. */
float pan_d_qtz_w(const float* target, const float* base, int64_t* index, int size,
                  const float* book, int dim, const float* w, float* q);

/* Best signed codeword for target - ((1 - factor) base + factor prev), the base formed
 * in double. Returns the error; q = that base +/- row. */
float pan_rd_qtz2_w(const float* target, const float* prev, const float* base, int64_t* index,
                    int size, const float* book, int dim, const float* w, float factor, float* q);

/* The frame's two-stage quantisation of target l[0..order) (order 10) with prediction
 * memory prev, books as in hvxc_tables.h described by the split sizes and counts.
 * index[0..5]: first-stage index, 0 (the empty split), the two signed second-stage
 * indices, the mode (1 predictive), and 0 for the enhancement. q is stabilised with
 * gap min_gap when stabilise is set. Returns 0, or -1 (nothing written) for an order
 * above 10 or a candidate count outside 1..8. */
int pan_lspqtz2_dd(const float* l, const float* prev, float* q, const float* w, int order,
                   int candidates, int64_t* index, const float* lsp_tbl, const float* d_tbl,
                   const float* pd_tbl, const int* sizes1, const int* counts1, const int* sizes2,
                   const int* counts2, int stabilise, float factor, float min_gap);

/* 4000 bit/s enhancement of q against target (both 1-based, entries 1..10; out may be
 * q). Writes index[5]. The result is ordered and spaced as the decoder does; a vector
 * that still is not strictly ascending inside [1/64, 63/64] is stabilised with gap
 * 1/64, so the synthesis filter built from it stays stable. Returns 1 when that
 * stabilisation was needed, else 0. */
int IPC_quanlsp_enh(const float* target, const float* q, float* out, int64_t* index,
                    const float* w);

/* A path's quantiser state: prediction memory and whether it has quantised a frame. */
typedef struct {
  float prev[10];
  int started;
} HvxcLspPath;
void HvxcLspPathInit(HvxcLspPath* p);

/* The driver's quantisation of one frame on a path: weights from l, the fixed shapes,
 * 8 candidates, factor 0.7, gap 1/64; the result becomes the path's memory. With
 * enhance set, the enhancement follows (q then holds the refined vector). index gets
 * the low 32 bits of the six entries. Returns 1 when the enhancement had to be
 * stabilised, else 0. */
int HvxcLspQuantise(HvxcLspPath* p, const float* l, int enhance, float* q, int32_t* index);

#ifdef __cplusplus
}
#endif

#endif
