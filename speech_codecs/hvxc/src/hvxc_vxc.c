#include "speech_codecs/hvxc/src/hvxc_vxc.h"

#include <math.h>
#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"
#include "speech_codecs/hvxc/src/hvxc_tables.h"

enum { kMaxSub = 80 };

void HvxcVxcInit(HvxcVxc* v) { memset(v, 0, sizeof(*v)); }

HvxcVxcBooks HvxcTrainedVxcBooks(void) {
  HvxcVxcBooks b = {hvxc_vxc_gains1, &hvxc_vxc_shapes1[0][0], hvxc_vxc_gains2, &hvxc_vxc_shapes2[0][0]};
  return b;
}

void SpectralWeightingFilter(const float* a, float* h) {
  float ma[11], ar[11];
  for (int k = 0; k <= 10; ++k) {
    ma[k] = a[k] * (float)pow(0.9, k);
    ar[k] = a[k] * (float)pow(0.4, k);
  }
  for (int n = 0; n < kHvxcWTaps; ++n) {
    float y = n <= 10 ? ma[n] : 0.0f;
    for (int k = 1; k <= 10 && k <= n; ++k) y -= ar[k] * h[n - k];
    h[n] = y;
  }
}

/* e[0..n) through the FIR h (excitation history ex, newest first) and 1/Aq (output
 * history sy, newest first); the histories advance when keep is set. */
static void Cascade(const float* e, int n, float* out, const float* h, const float* aq, float* ex,
                    float* sy, int keep) {
  float xe[11 + kMaxSub], ys[10 + kMaxSub];
  for (int k = 0; k < 11; ++k) xe[10 - k] = ex[k];
  for (int k = 0; k < 10; ++k) ys[9 - k] = sy[k];
  for (int i = 0; i < n; ++i) {
    xe[11 + i] = e[i];
    float u = 0.0f;
    for (int k = 0; k < kHvxcWTaps; ++k) u += h[k] * xe[11 + i - k];
    float s = u;
    for (int k = 1; k <= 10; ++k) s -= aq[k] * ys[10 + i - k];
    ys[10 + i] = s;
    out[i] = s;
  }
  if (keep) {
    for (int k = 0; k < 11; ++k) ex[k] = xe[10 + n - k];
    for (int k = 0; k < 10; ++k) sy[k] = ys[9 + n - k];
  }
}

/* Up to kLanes independent runs of Cascade without keeping their histories, side by
 * side: run j filters in[j] from histories ex[j]/sy[j] (zeros when ex is null) into
 * out[j]. Each run takes exactly Cascade's operations in Cascade's order, so the
 * samples are the same to the bit; running them together only lets the processor
 * overlap the recursions, each of which waits on its own previous sample. */
enum { kLanes = kHvxcPreselect };

static void CascadeLanes(int count, const float* const* in, int n, float* const* out, const float* h,
                         const float* aq, const float (*ex)[11], const float (*sy)[11]) {
  float xe[11 + kMaxSub][kLanes], ys[10 + kMaxSub][kLanes];
  for (int j = 0; j < count; ++j) {
    for (int k = 0; k < 11; ++k) xe[10 - k][j] = ex ? ex[j][k] : 0.0f;
    for (int k = 0; k < 10; ++k) ys[9 - k][j] = sy ? sy[j][k] : 0.0f;
  }
  for (int i = 0; i < n; ++i) {
    float u[kLanes];
    for (int j = 0; j < count; ++j) {
      xe[11 + i][j] = in[j][i];
      u[j] = 0.0f;
    }
    for (int k = 0; k < kHvxcWTaps; ++k) {
      for (int j = 0; j < count; ++j) u[j] += h[k] * xe[11 + i - k][j];
    }
    for (int k = 1; k <= 10; ++k) {
      for (int j = 0; j < count; ++j) u[j] -= aq[k] * ys[10 + i - k][j];
    }
    for (int j = 0; j < count; ++j) {
      ys[10 + i][j] = u[j];
      out[j][i] = u[j];
    }
  }
}

void HvxcVxcSearch(HvxcVxcStage* st, const float* input, int n, const float* h, const float* aq,
                   const float* gains, int gain_count, const float* shapes, int size, float m,
                   int* shape, int* gain, float* excitation) {
  /* Weighted target, less what the filters still ring with. */
  if (n < 1 || n > kMaxSub) return;
  float buf[kHvxcWHist + kMaxSub] = {0}, t[kMaxSub] = {0}, zir[kMaxSub] = {0}, zero[kMaxSub] = {0};
  memcpy(buf, st->wx, sizeof(st->wx));
  memcpy(buf + kHvxcWHist, input, sizeof(float) * (size_t)n);
  for (int i = 0; i < n; ++i) {
    float y = 0.0f;
    for (int k = 0; k < kHvxcWTaps; ++k) y += h[k] * buf[kHvxcWHist + i - k];
    t[i] = y;
  }
  memcpy(st->wx, buf + n, sizeof(st->wx));
  /* The filters' ringing from their histories, and their impulse response. */
  float impulse[kMaxSub] = {1.0f};
  {
    float hist_ex[2][11] = {{0}}, hist_sy[2][11] = {{0}};
    memcpy(hist_ex[0], st->ex, sizeof hist_ex[0]);
    memcpy(hist_sy[0], st->sy, sizeof hist_sy[0]);
    const float* in[2] = {zero, impulse};
    float* out[2] = {zir, st->last_response};
    CascadeLanes(2, in, n, out, h, aq, (const float(*)[11])hist_ex, (const float(*)[11])hist_sy);
  }
  float T = 0.0f;
  for (int i = 0; i < n; ++i) {
    t[i] -= zir[i];
    T += t[i] * t[i];
  }
  memcpy(st->last_target, t, sizeof(float) * (size_t)n);
  /* d: the target correlated with each shape's response, by filtering it backwards. */
  float rev[kMaxSub] = {0}, d[kMaxSub] = {0}, dr[kMaxSub] = {0};
  for (int i = 0; i < n; ++i) rev[i] = t[n - 1 - i];
  {
    const float* in[1] = {rev};
    float* out[1] = {dr};
    CascadeLanes(1, in, n, out, h, aq, NULL, NULL);
  }
  for (int i = 0; i < n; ++i) d[i] = dr[n - 1 - i];

  int idx[kHvxcPreselect];
  float val[kHvxcPreselect];
  for (int j = 0; j < kHvxcPreselect; ++j) {
    idx[j] = 0;
    val[j] = 0.0f;
  }
  for (int s = 0; s < size; ++s) {
    const float* v = shapes + s * n;
    float c = 0.0f;
    for (int i = 0; i < n; ++i) c += d[i] * v[i];
    if (c > val[kHvxcPreselect - 1]) {
      /* Replace the smallest and keep the list falling (equal values keep their
       * order). */
      int p = kHvxcPreselect - 1;
      while (p > 0 && val[p - 1] < c) {
        val[p] = val[p - 1];
        idx[p] = idx[p - 1];
        --p;
      }
      val[p] = c;
      idx[p] = s;
    }
  }
  /* The pre-selected shapes' responses, all at once; then each one's energy, summed
   * in time order, and the choice in list order. */
  float syn[kHvxcPreselect][kMaxSub];
  {
    const float* in[kHvxcPreselect];
    float* out[kHvxcPreselect];
    for (int j = 0; j < kHvxcPreselect; ++j) {
      in[j] = shapes + idx[j] * n;
      out[j] = syn[j];
    }
    CascadeLanes(kHvxcPreselect, in, n, out, h, aq, NULL, NULL);
  }
  int best = 0;
  float bc = 0.0f, be = 0.0f;
  for (int j = 0; j < kHvxcPreselect; ++j) {
    float e = 0.0f;
    for (int i = 0; i < n; ++i) e += syn[j][i] * syn[j][i];
    const float c = val[j];
    if (j == 0 || c * fabsf(c) * be > bc * fabsf(bc) * e) {
      best = j;
      bc = c;
      be = e;
    }
  }
  /* No energy through the filters: nothing to scale, the gain target is 0. */
  const float g = be > 0.0f ? (m * sqrtf(be) * sqrtf(T) + (1.0f - m) * bc) / be : 0.0f;
  int gi = 0;
  float gd = 0.0f;
  for (int k = 0; k < gain_count; ++k) {
    const float dd = (g - gains[k]) * (g - gains[k]);
    if (k == 0 || dd < gd) {
      gd = dd;
      gi = k;
    }
  }
  *shape = idx[best];
  *gain = gi;
  const float* v = shapes + idx[best] * n;
  for (int i = 0; i < n; ++i) excitation[i] = gains[gi] * v[i];
  float final_syn[kMaxSub];
  Cascade(excitation, n, final_syn, h, aq, st->ex, st->sy, 1);
}

static void Reset(HvxcVxcStage* st) {
  memset(st->wx, 0, sizeof(st->wx));
  memset(st->ex, 0, sizeof(st->ex));
  memset(st->sy, 0, sizeof(st->sy));
}

static void LpcSet(const float* lsp, float* a) {
  float c[10];
  IPC_lsp_lpc(lsp, c);
  a[0] = 1.0f;
  for (int k = 0; k < 10; ++k) a[k + 1] = -c[k];
}

void td_encoder(HvxcVxc* v, const HvxcVxcBooks* books, const float* x, const float* lsp,
                const float* qlsp, int vuv, int enhance, int* shape1, int* gain1, int* shape2,
                int* gain2) {
  const int after_voiced = v->prev_vuv != 0;
  v->prev_vuv = vuv;
  if (vuv != 0) return;
  float a[11], aq[11], h[kHvxcWTaps];
  LpcSet(lsp, a);
  LpcSet(qlsp, aq);
  SpectralWeightingFilter(a, h);
  if (v->s1.frames == 0 || after_voiced) Reset(&v->s1);
  memset(v->last_exc, 0, sizeof(v->last_exc));
  float err[160];
  for (int s = 0; s < 2; ++s) {
    float exc[80];
    HvxcVxcSearch(&v->s1, x + 80 * s, 80, h, aq, books->gains1, 16, books->shapes1, 64, 0.6f,
                  &shape1[s], &gain1[s], exc);
    memcpy(v->last_exc[0] + 80 * s, exc, sizeof(exc));
    if (after_voiced) memset(v->plain, 0, sizeof(v->plain));
    for (int i = 0; i < 80; ++i) {
      float y = exc[i];
      for (int k = 1; k <= 10; ++k) y -= aq[k] * v->plain[k - 1];
      memmove(v->plain + 1, v->plain, sizeof(float) * 10);
      v->plain[0] = y;
      err[80 * s + i] = x[80 * s + i] - y;
    }
  }
  v->s1.frames++;
  if (!enhance) return;
  if (v->s2.frames == 0 || after_voiced) Reset(&v->s2);
  for (int q = 0; q < 4; ++q) {
    float exc[40];
    HvxcVxcSearch(&v->s2, err + 40 * q, 40, h, aq, books->gains2, 8, books->shapes2, 32, 0.0f,
                  &shape2[q], &gain2[q], exc);
    memcpy(v->last_exc[1] + 40 * q, exc, sizeof(exc));
  }
  v->s2.frames++;
}
