/*
 * Produces the unvoiced part of the speech, from excitation to filtered output. td_decoder or
 * td_decoderVR makes 160 excitation samples, and td_synt delays them, fades them at voicing
 * changes and runs them through the synthesis filters and, unless switched off, the post filter.
 * The delay line, filter memory and post-filter state live in the record, so td_synt has to run
 * once per output frame, in order and for voiced frames too.
 */
#include "speech_codecs/hvxc/src/hvxc_dec_noise.h"

#include <math.h>
#include <string.h>
#include <threads.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"
#include "speech_codecs/hvxc/src/hvxc_dec_postfil.h"
#include "speech_codecs/hvxc/src/hvxc_tables.h"

static HvxcCelpFades g_fades;
static once_flag g_fades_once = ONCE_FLAG_INIT;

/* Both curves are indexed along the buffer of IPC_uvExt, where the current frame begins at 80.
   down reaches 0 there and up is 0 before it, so excitation of the voiced neighbour is not let
   through. */
static void MakeFades(void) {
  for (int n = 0; n < 180; ++n) {
    g_fades.up[n] = n < 80 ? 0.0f : n < 110 ? (float)(n - 79) / 30.0f : 1.0f;
    g_fades.down[n] = n < 50 ? 1.0f : n < 80 ? 1.0f - (float)(n - 50) / 30.0f : 0.0f;
  }
}

const HvxcCelpFades* IPC_make_w_celp(void) {
  call_once(&g_fades_once, MakeFades);
  return &g_fades;
}

void td_decoder(int vuv, const int32_t* slot, int enh_sub, float* out) {
  memset(out, 0, sizeof(float) * 160);
  if (vuv != 0) return;
  for (int s = 0; s < 2; ++s) {
    const float* shape = hvxc_vxc_shapes1[slot[s] & 63];
    const float g = hvxc_vxc_gains1[slot[2 + s] & 15];
    for (int n = 0; n < 80; ++n) out[80 * s + n] = shape[n] * g;
  }
  /* With enh_sub = 3 the last 40 samples keep the base layer alone. */
  for (int s = 0; s < enh_sub; ++s) {
    const float* shape = hvxc_vxc_shapes2[slot[4 + s] & 31];
    const float g = hvxc_vxc_gains2[slot[8 + s] & 7];
    for (int n = 0; n < 40; ++n) out[40 * s + n] += shape[n] * g;
  }
}

void gengs(HvxcRandom* r, float* out, int n) {
  for (int i = 0; i < n;) {
    const float u = (float)((double)random1(r) * (1.0 / 2147483648.0) * 2.0 - 1.0);
    const float v = (float)((double)random1(r) * (1.0 / 2147483648.0) * 2.0 - 1.0);
    const float s = v * v + u * u;
    /* s = 0 would take ln 0: drawn again. */
    if (s <= 1.0f && s != 0.0f) out[i++] = (float)((double)u * sqrt(-2.0 * log((double)s) / (double)s));
  }
}

/* Centre clipping: values within 0.3 of zero vanish and the rest move towards zero by 0.3, so 0.5
   becomes 0.2. This leaves sparser noise. */
void ClippingVec(float* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (fabsf(v[i]) < 0.3f) {
      v[i] = 0.0f;
    } else {
      v[i] = v[i] > 0.0f ? v[i] - 0.3f : v[i] + 0.3f;
    }
  }
}

/* Scales to unit energy, so that the gain applied afterwards alone sets the level. An all-zero
   vector is left as it is. */
void RegularizeVector(float* v, int n) {
  float e = 0.0f;
  for (int i = 0; i < n; ++i) e += v[i] * v[i];
  const float len = sqrtf(e);
  if (len == 0.0f) return;
  for (int i = 0; i < n; ++i) v[i] /= len;
}

static void NoiseVector(HvxcRandom* r, float* v, int n) {
  gengs(r, v, n);
  ClippingVec(v, n);
  RegularizeVector(v, n);
}

void td_decoderVR(HvxcRandom* r, int vuv, const int32_t* slot, int enhance, uint32_t options, float* out) {
  memset(out, 0, sizeof(float) * 160);
  if ((options & kHvxcOptNoNoiseSubst) || vuv != 0) return;
  float v[80];
  for (int s = 0; s < 2; ++s) {
    NoiseVector(r, v, 80);
    const float g = hvxc_vxc_gains1[slot[2 + s] & 15];
    for (int n = 0; n < 80; ++n) out[80 * s + n] = v[n] * g;
  }
  if (!enhance) return;
  /* One 40-sample vector serves all four sub-frames, which differ only in gain. */
  NoiseVector(r, v, 40);
  for (int s = 0; s < 4; ++s) {
    const float g = hvxc_vxc_gains2[slot[8 + s] & 7];
    for (int n = 0; n < 40; ++n) out[40 * s + n] += v[n] * g;
  }
}

/* 0: both unvoiced, 1: unvoiced to voiced, 2: voiced to unvoiced, 3: both voiced. */
static int Transition(const int32_t* vuv) {
  const int p = vuv[0] != 0, c = vuv[1] != 0;
  return p ? (c ? 3 : 2) : (c ? 1 : 0);
}

void IPC_uvExt(HvxcDecState* st, const int32_t* vuv, float* out, const float* exc) {
  const HvxcCelpFades* w = IPC_make_w_celp();
  float b[180];
  const int take = st->delay_mode ? 80 : 100;
  /* The old tail must be read before it is overwritten two lines down. The tail is also saved when
     the output is muted, because the next frame's first samples come from it. */
  memcpy(b, st->uv_ext_mem, sizeof(float) * 80);
  memcpy(b + 80, exc, sizeof(float) * (size_t)take);
  memcpy(st->uv_ext_mem, exc + 80, sizeof(float) * 80);
  const int t = Transition(vuv);
  /* The output lags the excitation by 80 samples in delay mode 1 and by 60 in mode 0, where
     out[60] is b[80], the first sample of exc. */
  const int off = st->delay_mode ? 0 : 20;
  for (int n = 0; n < 160; ++n) {
    const int i = off + n;
    const float f = t == 1 ? w->down[i] : t == 2 ? w->up[i] : 1.0f;
    out[n] = t == 3 ? 0.0f : b[i] * f;
  }
}

void HvxcLspToPoly(const float* lsp, float* a) {
  float c[10];
  IPC_lsp_lpc(lsp, c);
  a[0] = 1.0f;
  for (int k = 1; k <= 10; ++k) a[k] = -c[k - 1];
}

/* The history is laid out in front of the outputs in one array, so ys[9] is the newest old output.
   Each x[i] is read before out[i] is written, so filtering in place works. For n below 10 the
   older entries of mem move back instead of being lost. */
void HvxcAllPole(const float* x, float* out, int n, const float* a, float* mem) {
  float ys[170];
  for (int k = 0; k < 10; ++k) ys[9 - k] = mem[k];
  for (int i = 0; i < n; ++i) {
    const float* yp = ys + 10 + i; /* yp[-k] is the output k samples back */
    float y = x[i];
    for (int k = 1; k <= 10; ++k) y -= a[k] * yp[-k];
    ys[10 + i] = y;
    out[i] = y;
  }
  for (int k = 0; k < 10; ++k) mem[k] = ys[9 + n - k];
}

void td_synt(HvxcDecState* st, const float* exc, const int32_t* vuv, const float* lsp, float* out) {
  float e[160];
  IPC_uvExt(st, vuv, e, exc);
  float a[2][11];
  HvxcLspToPoly(lsp, a[0]);
  HvxcLspToPoly(lsp + 10, a[1]);
  /* This is where the current frame's excitation starts after the delay, so each part passes
     through its own frame's filter. The shared noise_mem carries the output across the change of
     coefficients. */
  const int split = st->delay_mode ? 80 : 60;
  HvxcAllPole(e, out, split, a[0], st->noise_mem);
  HvxcAllPole(e + split, out + split, 160 - split, a[1], st->noise_mem);
  if (st->options & kHvxcOptNoPostFilter) return;
  if (st->delay_mode) {
    IPC_posfil_u(out, (const float (*)[11])a, &st->pf_u);
  } else {
    IPC_posfil_u_LD(out, (const float (*)[11])a, &st->pf_u);
  }
}
