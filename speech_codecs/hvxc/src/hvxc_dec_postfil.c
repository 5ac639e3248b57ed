/*
 * Shapes the synthesised speech with formant post filters for the voiced and noise parts and a
 * fixed chain of second-order sections. The three IPC_posfil entry points differ in the settings
 * they hand to FormantPostFilter, which filters segment by segment, restores the input's energy
 * and cross-fades from the preceding filter; the two noise variants add a high-pass. Filtering is
 * in place on 160 samples, with the memories in the caller's structures, so each signal needs its
 * own state and its frames in order.
 */
#include "speech_codecs/hvxc/src/hvxc_dec_postfil.h"

#include <math.h>
#include <string.h>

/* Gain is about 1 at 0 Hz and rises to about 2.4 at 4000 Hz. */
const double hpf_dec_coef[5] = {0.551543, 0.1521, 0.89, 0.198025, 1.226};
const double hpf_posfil_uv_coef[5] = {-1.999245, 0.9998, -1.656136, 0.710649, 0.83695};
/* The numerator has a double zero at 4000 Hz, which takes out the top of the band, while the gain
   at 0 Hz is about 1. */
const double hvxc_bpf_final_coef[5] = {2.0, 1.0, 1.463578484039075, 0.6084, 0.768};
static const double kHpf4ji[2][4] = {{-1.998066423746901, 1.0, -1.962822436245804, 0.9684991816600951},
                                     {-1.999633313803449, 0.9999999999999999, -1.858097918647416, 0.8654599838007603}};

/* c holds two numerator terms, two denominator terms and the output gain; the leading coefficients
   are an implied 1. s holds two past inputs, then two past outputs taken before the gain, so the
   gain stays outside the feedback. */
int iir2(float* x, float* s, const double* c) {
  for (int n = 0; n < 160; ++n) {
    const double y = (double)x[n] + c[0] * (double)s[0] + c[1] * (double)s[1] - (c[2] * (double)s[2] + c[3] * (double)s[3]);
    s[1] = s[0];
    s[0] = x[n];
    s[3] = s[2];
    s[2] = (float)y;
    x[n] = (float)(c[4] * (double)s[2]);
  }
  return 160;
}

/* A zero gain makes the first frame fade in from silence over the ramp. */
void HvxcPostFilterReset(HvxcPostFilter* pf) { memset(pf, 0, sizeof(*pf)); }

void HvxcBandChainReset(HvxcBandChain* bc) {
  /* The clearing also wipes coef3, so the copy has to follow it. With coef3 left at zero, the last
     section would output silence. */
  memset(bc, 0, sizeof(*bc));
  memcpy(bc->coef3, hvxc_bpf_final_coef, sizeof(bc->coef3));
}

/* g^k for k = 0..10, by repeated multiplication in double. */
static void Powers(double g, float* out) {
  double v = 1.0;
  for (int k = 0; k <= 10; ++k) {
    out[k] = (float)v;
    v *= g;
  }
}

/* Direct-form pole-zero filter over n samples (n <= 160); xh and yh hold the last ten
 * inputs and outputs, newest first, and are updated. The samples run along one array
 * after the history, so no history is shifted per sample. */
static void PoleZero(const float* in, float* out, int n, const float* num, const float* den, float* xh, float* yh) {
  float xs[170], ys[170];
  for (int k = 0; k < 10; ++k) {
    xs[9 - k] = xh[k];
    ys[9 - k] = yh[k];
  }
  for (int i = 0; i < n; ++i) {
    const float* xp = xs + 10 + i; /* xp[-k] is the input k samples back */
    const float* yp = ys + 10 + i;
    float z = in[i];
    for (int k = 1; k <= 10; ++k) z += num[k] * xp[-k];
    float y = z;
    for (int k = 1; k <= 10; ++k) y -= den[k] * yp[-k];
    xs[10 + i] = in[i];
    ys[10 + i] = y;
    out[i] = y;
  }
  for (int k = 0; k < 10; ++k) {
    xh[k] = xs[9 + n - k];
    yh[k] = ys[9 + n - k];
  }
}

/* The lengths must add up to 160 and ramp must not exceed 160: the output loop reads ynew over the
   whole frame and yold over the ramp. */
typedef struct {
  int segments;
  const int* lengths;
  double g1, g2;
  int tilt_from_lpc; /* 0: fixed mu */
  float mu;
  int dec_mode;
  int ramp;
} PostFilterShape;

/* Filters with A(z/g1)/A(z/g2). As g1 is smaller than g2, the poles lie closer to the unit circle
   than the zeros and the formant peaks are raised. */
static void FormantPostFilter(float* x, const float (*lpc)[11], HvxcPostFilter* pf, const PostFilterShape* sh) {
  float w1[11], w2[11];
  Powers(sh->g1, w1);
  Powers(sh->g2, w2);
  float ynew[160], yold[160], xt[160];
  int at = 0;
  for (int s = 0; s < sh->segments; ++s) {
    const int len = sh->lengths[s];
    float mu = sh->mu;
    if (sh->tilt_from_lpc) {
      const double c = (double)lpc[s][1];
      /* A negative mu lifts the high frequencies. c = -0.9 gives -0.37 in mode 0 and -0.135 in the
         others; c = 0.5 is held at 0 in mode 0, so the tilt cannot turn into a low-pass. */
      double m = sh->dec_mode == 0 ? 0.3 * c - 0.1 : 0.15 * c;
      if (m < -0.5) m = -0.5;
      if (m > 0.0) m = 0.0;
      mu = (float)m;
    }
    for (int i = 0; i < len; ++i) {
      xt[at + i] = x[at + i] + mu * pf->tilt_last;
      pf->tilt_last = x[at + i];
    }
    float num[11], den[11];
    for (int k = 0; k <= 10; ++k) {
      num[k] = w1[k] * lpc[s][k];
      den[k] = w2[k] * lpc[s][k];
    }
    /* The old path runs on copies and before the new one, since both must start from the same
       history and the new path overwrites it. */
    float xh[10], yh[10];
    memcpy(xh, pf->xhist, sizeof(xh));
    memcpy(yh, pf->yhist, sizeof(yh));
    /* The old path only feeds the cross-fade over the first ramp samples. */
    const int old_len = at >= sh->ramp ? 0 : (len < sh->ramp - at ? len : sh->ramp - at);
    PoleZero(xt + at, yold + at, old_len, pf->prev_num, pf->prev_den, xh, yh);
    PoleZero(xt + at, ynew + at, len, num, den, pf->xhist, pf->yhist);
    memcpy(pf->prev_num, num, sizeof(num));
    memcpy(pf->prev_den, den, sizeof(den));
    at += len;
  }
  float ex = 0.0f, ey = 0.0f;
  for (int n = 0; n < 160; ++n) {
    ex += x[n] * x[n];
    ey += ynew[n] * ynew[n];
  }
  /* Frames whose filtered energy is this low come out silent. */
  const float g = ey >= 2560.0f ? sqrtf(ex / ey) : 0.0f;
  /* The gain fades together with the filter, so a frame going silent does not click. At n = 10 of
     a 40-sample ramp the old output counts 0.75 and the new 0.25. x is overwritten only here,
     after the tilt and the energy sum have used it. */
  for (int n = 0; n < 160; ++n) {
    if (n < sh->ramp) {
      const double r = (double)n / (double)sh->ramp;
      x[n] = (float)((1.0 - r) * (double)pf->gain * (double)yold[n] + r * (double)g * (double)ynew[n]);
    } else {
      x[n] = (float)((double)g * (double)ynew[n]);
    }
  }
  pf->gain = g;
}

static const int kVoicedSegs[8] = {20, 20, 20, 20, 20, 20, 20, 20};
/* These splits match the ones td_synt uses to change its synthesis filter, so each LPC row is
   applied to the samples it synthesised. */
static const int kNoiseSegs[2] = {80, 80};
static const int kNoiseSegsLD[2] = {60, 100};

void IPC_posfil_v(float* x, const float (*lpc)[11], HvxcPostFilter* pf, int dec_mode) {
  /* Mode 0 spreads the two factors further apart (0.4 and 0.9), which gives a stronger post filter
     than 0.5 and 0.8. */
  const PostFilterShape sh = {8, kVoicedSegs, dec_mode == 0 ? 0.4 : 0.5, dec_mode == 0 ? 0.9 : 0.8, 1, 0.0f,
                              dec_mode, 40};
  FormantPostFilter(x, lpc, pf, &sh);
}

void IPC_posfil_u(float* x, const float (*lpc)[11], HvxcPostFilter* pf) {
  const PostFilterShape sh = {2, kNoiseSegs, 0.5, 0.8, 0, -0.1f, 0, 20};
  FormantPostFilter(x, lpc, pf, &sh);
  iir2(x, pf->hpf, hpf_posfil_uv_coef);
}

void IPC_posfil_u_LD(float* x, const float (*lpc)[11], HvxcPostFilter* pf) {
  const PostFilterShape sh = {2, kNoiseSegsLD, 0.5, 0.8, 0, -0.1f, 0, 20};
  FormantPostFilter(x, lpc, pf, &sh);
  iir2(x, pf->hpf, hpf_posfil_uv_coef);
}

/* The sections run in series, with the two middle ones keeping their states in double because
   their poles and zeros lie close to the unit circle. The last section takes its coefficients from
   the record, so HvxcBandChainReset must have run first. */
void IPC_bpf(float* x, HvxcBandChain* bc) {
  iir2(x, bc->s1, hpf_dec_coef);
  for (int n = 0; n < 160; ++n) {
    float v = x[n];
    for (int s = 0; s < 2; ++s) {
      double* m = bc->s2 + 4 * s;
      const double* c = kHpf4ji[s];
      const double y = (double)v + c[0] * m[0] + c[1] * m[1] - c[2] * m[2] - c[3] * m[3];
      m[1] = m[0];
      m[0] = v;
      v = (float)y;
      m[3] = m[2];
      m[2] = v;
    }
    x[n] = (float)((double)v * 1.0);
  }
  iir2(x, bc->s3, bc->coef3);
}
