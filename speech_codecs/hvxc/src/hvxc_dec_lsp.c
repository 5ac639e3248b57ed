/*
 * Recovers LSP vectors from their indices and produces the parameters of an output frame lying
 * between two decoded frames. Both LSP decoders finish by securing the order of the vector,
 * pan_lspdec with an unconditional pan_stab and IPC_DecLspEnh with one only when its own spacing
 * passes were not enough. IPC_InterpolateParams reads the previous and current halves of the
 * record's pairs and leaves them unchanged; the state it can advance is the random generator, when
 * it replaces an excitation by noise.
 */
#include "speech_codecs/hvxc/src/hvxc_dec_lsp.h"

#include <math.h>
#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"
#include "speech_codecs/hvxc/src/hvxc_tables.h"

static const float kLspGap = 0.015625f;

/* The upper half of each index range stands for the negated rows of the lower half. i2 = 70
   subtracts row 6 from LSPs 1-5, and i3 = 20 subtracts row 68 from LSPs 6-10. */
static void SecondStage(float* out, const int32_t* idx, const float (*book)[5]) {
  const int i2 = idx[2] & 127;
  const int i3 = idx[3] & 31;
  for (int j = 0; j < 5; ++j) {
    out[j] = i2 < 64 ? out[j] + book[i2][j] : out[j] - book[i2 - 64][j];
    out[5 + j] = i3 < 16 ? out[5 + j] + book[64 + i3][j] : out[5 + j] - book[64 + i3 - 16][j];
  }
}

void pan_lspdec(const float* memory, float* out, const int32_t* idx, const float (*first)[10],
                const float (*direct)[5], const float (*pred)[5], int prediction_allowed) {
  const int i0 = idx[0] & 31;
  for (int j = 0; j < 10; ++j) out[j] = first[i0][j];
  if ((idx[4] & 1) == 0) {
    SecondStage(out, idx, direct);
  } else if (prediction_allowed) {
    /* With a first-stage value of 0.2 and a memory of 0.3 this gives 0.06 + 0.21 = 0.27, to which
       the second stage then adds its correction. */
    for (int j = 0; j < 10; ++j) out[j] = (float)((double)out[j] * (1.0 - 0.7) + (double)memory[j] * 0.7);
    SecondStage(out, idx, pred);
  }
  pan_stab(out, 10, kLspGap);
}

/* Strictly ascending inside [1/64, 63/64]. */
static int Ordered(const float* lsp) {
  /* The comparisons are negated so that a NaN counts as unordered. */
  if (!(lsp[0] >= kLspGap) || !(lsp[9] <= 1.0f - kLspGap)) return 0;
  for (int i = 1; i < 10; ++i) {
    if (!(lsp[i] > lsp[i - 1])) return 0;
  }
  return 1;
}

static void SwapIfBelow(float* lsp, int lo) {
  if (lsp[lo + 1] < lsp[lo]) {
    const float t = lsp[lo];
    lsp[lo] = lsp[lo + 1];
    lsp[lo + 1] = t;
  }
}

int IPC_DecLspEnh(int e, float* lsp) {
  e &= 255;
  for (int j = 0; j < 10; ++j) lsp[j] += hvxc_cbLsp[e][j];
  /* The bottom pairs are spaced by raising the upper value, so a correction moves upwards into the
     next pair, which is handled next. */
  for (int lo = 0; lo < 2; ++lo) {
    SwapIfBelow(lsp, lo);
    if (lsp[lo + 1] - lsp[lo] < 0.02f) lsp[lo + 1] = lsp[lo] + 0.02f;
  }
  /* No swap is needed here: a reversed pair also has a difference below 0.02 and is put back in
     order around its midpoint. 0.30 and 0.31 become 0.295 and 0.315. */
  for (int lo = 2; lo < 6; ++lo) {
    if (lsp[lo + 1] - lsp[lo] < 0.02f) {
      const float m = (lsp[lo] + lsp[lo + 1]) / 2.0f;
      lsp[lo] = m - 0.01f;
      lsp[lo + 1] = m + 0.01f;
    }
  }
  /* The top pairs are spaced by lowering the lower value. That can close the gap to the value
     below it, which has already been handled, hence the final order check. */
  for (int lo = 6; lo < 9; ++lo) {
    SwapIfBelow(lsp, lo);
    if (lsp[lo + 1] - lsp[lo] < 0.02f) lsp[lo] = lsp[lo + 1] - 0.02f;
  }
  if (Ordered(lsp)) return 0;
  pan_stab(lsp, 10, kLspGap);
  return 1;
}

float get_gaussian(HvxcRandom* r) {
  float u, v, s;
  do {
    const double a = (double)(random1(r) % 2147483647) * (1.0 / 2147483648.0);
    const double b = (double)(random1(r) % 2147483647) * (1.0 / 2147483648.0);
    u = (float)(2.0 * a - 1.0);
    v = (float)(2.0 * b - 1.0);
    s = v * v + u * u;
    /* s = 0 would take ln 0: drawn again like a point outside the circle. */
  } while (s > 1.0f || s == 0.0f);
  /* The polar method gives unit deviation and 0.25 scales it down. The second normal number, which
     v could supply, is dropped, so one result costs at least two draws. */
  return (float)((double)u * 0.25 * sqrt(-2.0 * log((double)s) / (double)s));
}

/* Replaces the excitation by fresh noise of the same energy. */
static void Substitute(HvxcRandom* r, float* exc) {
  float e = 0.0f;
  for (int n = 0; n < kHvxcDecFrame; ++n) e += exc[n] * exc[n];
  float g[kHvxcDecFrame];
  float sg = 0.0f;
  /* The noise is drawn before the zero test, so the generator advances even when the excitation is
     silent. */
  for (int n = 0; n < kHvxcDecFrame; ++n) {
    g[n] = get_gaussian(r);
    sg += g[n] * g[n];
  }
  /* Zero excitation stays zero (the scale would divide by sqrt(0)). */
  if (e == 0.0f || sg == 0.0f) {
    memset(exc, 0, sizeof(float) * kHvxcDecFrame);
    return;
  }
  const float scale = sqrtf(sg) / sqrtf(e);
  for (int n = 0; n < kHvxcDecFrame; ++n) exc[n] = g[n] / scale;
}

static void Take(const HvxcDecState* st, int which, HvxcInterp* out) {
  out->vuv = st->vuv[which];
  out->pitch = st->pitch[which];
  memcpy(out->lsp, st->lsp_pair + 10 * which, sizeof(out->lsp));
  memcpy(out->amp, st->amp[which], sizeof(out->amp));
}

static void Unvoiced(HvxcInterp* out) {
  out->vuv = 0;
  out->pitch = 148.0f;
  memset(out->amp, 0, sizeof(out->amp));
}

/* When both frames are voiced or both unvoiced the parameters are blended; at a voicing change the
   nearer frame is taken whole, with the switch at x = 0.5. */
void IPC_InterpolateParams(HvxcDecState* st, float x, HvxcInterp* out) {
  const int pv = st->vuv[0] != 0;
  const int cv = st->vuv[1] != 0;
  int noise = 0;
  memset(out->exc, 0, sizeof(out->exc));
  if (pv && cv) {
    const float r = (float)st->vuv[1] * x + (float)st->vuv[0] * (1.0f - x);
    /* Rounds up, so two voiced frames cannot blend to unvoiced: classes 1 and 3 at x = 0.25 give
       1.5, hence 2. */
    out->vuv = r > 2.0f ? 3 : r > 1.0f ? 2 : r > 0.0f ? 1 : 0;
    const float p = st->pitch[0];
    const float c = st->pitch[1];
    if (c == 0.0f) {
      out->pitch = p;
    } else {
      /* Similar pitches are blended, 60 and 80 at x = 0.25 giving 65. A jump such as 60 to 120
         (ratio 0.5) switches at the middle instead of sweeping through pitches that belong to
         neither frame. */
      const float ratio = p / c;
      if (ratio > 0.57f && ratio < 1.75f) {
        out->pitch = p * (1.0f - x) + c * x;
      } else {
        out->pitch = x < 0.5f ? p : c;
      }
    }
    for (int h = 0; h < kHvxcDecHarm; ++h) out->amp[h] = st->amp[0][h] * (1.0f - x) + st->amp[1][h] * x;
    for (int j = 0; j < 10; ++j) out->lsp[j] = st->lsp_pair[j] * (1.0f - x) + st->lsp_pair[10 + j] * x;
  } else if (pv && !cv) {
    if (x < 0.5f) {
      Take(st, 0, out);
    } else {
      Unvoiced(out);
      memcpy(out->lsp, st->lsp_pair + 10, sizeof(out->lsp));
      memcpy(out->exc, st->exc_pair + 160, sizeof(out->exc));
      noise = 1;
    }
  } else if (!pv && !cv) {
    Unvoiced(out);
    for (int j = 0; j < 10; ++j) out->lsp[j] = st->lsp_pair[j] * (1.0f - x) + st->lsp_pair[10 + j] * x;
    /* A one-frame window slides over the 320-sample pair: x = 0.25 starts at 40 and takes 120
       previous and 40 current samples. The limits keep the copy inside the pair. */
    int m0 = (int)(160.0f * x);
    if (m0 < 0) m0 = 0;
    if (m0 > 160) m0 = 160;
    memcpy(out->exc, st->exc_pair + m0, sizeof(out->exc));
    noise = 1;
  } else if (x < 0.5f) {
    Unvoiced(out);
    memcpy(out->lsp, st->lsp_pair, sizeof(out->lsp));
    memcpy(out->exc, st->exc_pair, sizeof(out->exc));
    noise = 1;
  } else {
    Take(st, 1, out);
  }
  /* At x = 0 or 1 the window is exactly one decoded frame, so its own excitation is kept. */
  if (noise && x != 0.0f && x != 1.0f && !(st->options & kHvxcOptNoNoiseSubst)) Substitute(&st->rnd, out->exc);
}
