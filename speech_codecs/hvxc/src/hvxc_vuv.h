/* The encoder's voiced/unvoiced decision: frame class by spectral balance and level,
 * zero crossings, a tracked minimum level and logistic scores; the fixed-rate path
 * adds how well the harmonic model fits each of twelve bands, the variable-rate path
 * marks steady background noise as class 1. All memories live in the record. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_VUV_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_VUV_H_

#include "speech_codecs/hvxc/src/hvxc_harm.h"
#include "speech_codecs/hvxc/src/hvxc_hpf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One path's rule memory and minimum level tracking. */
typedef struct {
  int vr;          /* variable-rate rule */
  float m, q;      /* tracked minimum level and its candidate */
  float track_prev; /* the tracker's previous level */
  int R, S;        /* tracker counters */
  int prev_dec;    /* previous decision (1 voiced) */
  float prev_P, prev_L;
  int vc;          /* variable rate: voiced-continuity counter */
  int started;     /* first-frame flag of the path's filter */
} HvxcVuvRule;

typedef struct {
  HvxcHpFilter hpf; /* the voicing decisions' own high-pass memory */
  int even;         /* FreqBalance's even-level counter, 0..5 */
  float hist[6];    /* ModifyFB's last six class values */
  float thr;        /* ModifyFB's threshold */
  float coef[256];  /* unit-energy Hamming window */
  HvxcVuvRule fr, vr;
  /* variable rate */
  float ref;        /* reference level */
  int eq, bg, bg_interval, prev_v;
  /* last frame, for tests and tracing */
  float level, balance, fraction;
  int zc, cls_value, cutoff;
} HvxcVuv;

void HvxcVuvInit(HvxcVuv* v);

/* Zero crossings of x[47..207]: n = 48..207 with x[n] and x[n-1] of strictly opposite
 * signs. */
int CntZeroXP(const float* x);

/* Fixed rate. window: the analysis window W; *lag the refined lag (set to 148.0 for
 * an unvoiced frame); am and X from the harmonic analysis; norms (previous, current);
 * hi_peak the high-band peak value. Returns the class 0..3. */
int vuv_decision(HvxcVuv* v, const HvxcHarmTables* t, const float* window, float* lag,
                 const HvxcAmRecord* am, const float* X, const float* norms, float hi_peak);

/* Variable rate: class 0 (unvoiced), 1 (background), 2 or 3 (voiced). */
int HvxcVUVDecisionVR(HvxcVuv* v, const float* window, const float* norms, float hi_peak);

#ifdef __cplusplus
}
#endif

#endif
