/*
 * Decides whether an analysis window is voiced, by a fixed-rate and a variable-rate path. Both run
 * FrameClassValue for the class, level and zero crossings, then Rule, which updates that path's
 * minimum level before scoring the frame. The fixed-rate path first tests the spectrum against the
 * harmonic model and feeds the fit into Rule; the variable-rate path combines the decision with
 * level history to pick out background noise. HvxcVuvInit must run first and frames must arrive in
 * time order, because filter memory, thresholds and earlier decisions carry over.
 */
#include "speech_codecs/hvxc/src/hvxc_vuv.h"

#include <math.h>
#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"
#include "speech_codecs/hvxc/src/hvxc_frame_class.h"

static int Within(float x, float ref, float lo, float hi) { return x > lo * ref && x < hi * ref; }

static void RuleInit(HvxcVuvRule* r, int vr) {
  memset(r, 0, sizeof(*r));
  r->vr = vr;
  /* The huge start value lets the variable-rate tracker adopt the first level it sees; from 0 the
     fixed-rate one can only rise, through a steady candidate. */
  r->m = vr ? 1e35f : 0.0f;
}

void HvxcVuvInit(HvxcVuv* v) {
  memset(v, 0, sizeof(*v));
  v->thr = 10.0f;
  v->ref = 1000.0f;
  IPC_makeCoef(v->coef, 256);
  RuleInit(&v->fr, 0);
  RuleInit(&v->vr, 1);
}

int CntZeroXP(const float* x) {
  int n = 0;
  for (int i = 48; i < 208; ++i) {
    /* A pair containing an exact zero is not counted, so +1, 0, -1 gives no crossing. */
    if ((x[i] > 0.0f && x[i - 1] < 0.0f) || (x[i] < 0.0f && x[i - 1] > 0.0f)) ++n;
  }
  return n;
}

/* Class value and level of the window (FreqBalance, its adjustment and ModifyFB);
 * the zero crossings are counted on the same filtered copy. */
static int FrameClassValue(HvxcVuv* v, HvxcVuvRule* rule, const float* window, float r,
                           float* level) {
  const int first = !rule->started;
  rule->started = 1;
  if (first) v->even = 0;
  float x[256];
  memcpy(x, window, sizeof(x));
  HvxcHpFilterWindow(&v->hpf, x, first);
  HvxcFrameClass fc;
  HvxcMeasureFrame(x, window, v->coef, &v->even, &fc);
  v->zc = CntZeroXP(x);
  int c = fc.cls;
  if (c == 2) c = r < 0.4f ? 0 : 1;
  if (r > 0.5f) c = 1;
  /* ModifyFB: a quiet frame after loud ones is not trusted to be speech. */
  memmove(v->hist, v->hist + 1, sizeof(float) * 5);
  /* History takes the class before the threshold test below, so a frame that test forces to 0
     still delays the return to 10. After a level of 2500 the threshold stays at 200 until six
     frames in a row store 0. */
  v->hist[5] = (float)c;
  int all_zero = 1;
  for (int i = 0; i < 6; ++i) all_zero &= v->hist[i] == 0.0f;
  if (all_zero) v->thr = 10.0f;
  if (fc.level > 500.0f && v->thr != 200.0f) v->thr = 90.0f;
  if (fc.level > 2000.0f) v->thr = 200.0f;
  if (c != 0 && v->thr > fc.level) c = 0;
  v->level = fc.level;
  v->balance = fc.balance;
  v->cls_value = c;
  *level = fc.level;
  return c;
}

/* No steady candidate: count the frame, or give up on the minimum after 41. */
static void Lapse(HvxcVuvRule* t, float reset) {
  if (t->R < 41) {
    t->R++;
    t->q = 0.0f;
    t->S = 0;
  } else {
    t->m = reset;
    t->R = t->S = 0;
  }
}

/* The minimum falls at once but rises only after a steady run. From a fresh rule with a constant
   level of 300, frame 1 lapses, frame 2 makes 300 the candidate, frames 3 to 12 bring S to 11 and
   frame 13 sets m to 300. */
static void TrackFixed(HvxcVuvRule* t, float L) {
  if (t->m > L) {
    t->m = L;
    t->R = t->S = 0;
  } else if (L < 1000.0f && Within(L, t->q, 0.83f, 1.18f)) {
    if (t->S < 11) {
      t->R = 0;
      t->S++;
    } else {
      t->m = t->q;
      t->R = t->S = 0;
    }
  } else if (L < 1000.0f && Within(L, t->track_prev, 0.83f, 1.18f)) {
    t->q = t->track_prev;
    t->R = 0;
    t->S++;
  } else {
    Lapse(t, 0.0f);
  }
  t->track_prev = L;
}

static void TrackVariable(HvxcVuvRule* t, float L) {
  const int mid = L >= 100.0f && L < 500.0f;
  /* Tested first so that sustained voicing cannot raise the minimum. R still grows meanwhile, so
     after a long voiced stretch the next branch restarts the minimum at 10. */
  if (t->vc >= 5) {
    t->q = 0.0f;
    t->S = 0;
    t->R++;
  } else if (L < 10.0f || t->R >= 41) {
    t->m = 10.0f;
    t->R = t->S = 0;
  } else if (t->m > L) {
    t->m = L;
    t->R = t->S = 0;
  } else if (L < 100.0f || (mid && Within(L, t->q, 0.7f, 1.3f))) {
    if (t->S < 7) {
      /* Unlike the fixed-rate tracker, the candidate follows the level, so a slow drift keeps the
         run alive. */
      t->q = L;
      t->R = 0;
      t->S++;
    } else {
      t->m = L;
      t->R = t->S = 0;
    }
  } else if (mid && Within(L, t->track_prev, 0.7f, 1.3f)) {
    t->q = L;
    t->R = 0;
    t->S++;
  } else {
    Lapse(t, 10.0f);
  }
  t->track_prev = L;
}

static float Logistic(float x) { return (float)(1.0 / (1.0 + exp(-(double)x))); }

/* IPC_VUVDecisionRule / HvxcVUVDecisionRuleVR: 1 voiced, 0 unvoiced. */
static int Rule(HvxcVuvRule* t, int zc, float r, int c, float L, float cutoff, float fraction) {
  if (t->vr) {
    TrackVariable(t, L);
  } else {
    TrackFixed(t, L);
  }
  const float pr = Logistic((r - 0.3f) / 0.06f);
  /* Half score lies 380 above the tracked minimum; a minimum over 500 is ignored. */
  const float pl = t->m <= 500.0f ? Logistic((L - 380.0f - t->m) / 100.0f) : Logistic((L - 380.0f) / 100.0f);
  const float pz = zc == 0 ? 0.0f : Logistic(((t->vr ? 62.0f : 68.0f) - (float)zc) / 17.0f);
  float P = (0.8f * pl + 1.2f * pr) * pz * 0.5f;
  /* Cutoff 0 scales P by about 0.8, cutoff 12 leaves it almost unchanged. */
  if (!t->vr) P *= Logistic((cutoff + 0.55f) / 0.4f);
  int d;
  if (c == 0 || L < 35.0f) {
    d = 0;
  } else if ((L > 700.0f && zc < 18) || (L > 100.0f && zc < 90 && r > 0.65f)) {
    d = 1;
  } else if ((L < 350.0f && zc < 14) || (L < 620.0f && zc < 12 && r < 0.4f)) {
    /* Near 0.5 the score settles nothing: a level jump beyond 1500 decides, then the previous
       decision, but only if its own score was clear, so undecided frames don't keep copying each
       other. */
    d = 0;
  } else if (P > 0.45f && P < 0.55f) {
    if (L - t->prev_L > 1500.0f) {
      d = 1;
    } else if (L - t->prev_L < -1500.0f) {
      d = 0;
    } else if (!(t->prev_P > 0.45f && t->prev_P < 0.55f)) {
      d = t->prev_dec;
    } else {
      d = !(!t->vr && fraction < 0.1f);
    }
  } else {
    d = P >= 0.55f;
  }
  /* Must precede the update of prev_dec: the first voiced frame of a run doesn't count, so vc
     reaches 5 on the sixth. */
  if (t->vr && t->prev_dec) t->vc = d ? t->vc + 1 : 0;
  t->prev_dec = d;
  t->prev_P = P;
  t->prev_L = L;
  return d;
}

static float Shape(const HvxcHarmTables* t, int k, int h, float fine) {
  /* Offset from entry 1024 in eighths of a bin: at lag 64, bin 10 lies two bins above harmonic 2
     (bin 8), giving 1040. */
  int i = IPC_inint((float)(8 * k + 1024) - (float)h * fine);
  if (i < 0) i = 0;
  if (i > kHvxcBss - 1) i = kHvxcBss - 1;
  return t->bsamp[i];
}

/* Band cutoff (0..12) from the twelve band flags. */
static int Cutoff(const int* f) {
  int changes = 0;
  for (int i = 0; i + 1 < 12; ++i) changes += f[i] != f[i + 1];
  int lead = 0;
  while (lead < 12 && f[lead] == f[0]) ++lead;
  if (changes == 0) return f[0] ? 12 : 0;
  if (changes == 1) return f[0] ? lead : (lead < 4 ? 12 : 0);
  int t = 11;
  while (t > 0 && !f[t]) --t;
  int u = 0;
  for (int i = 0; i <= t; ++i) u += f[i];
  const float ratio = t > 0 ? (float)u / (float)t : 0.0f;
  /* Flags 1 1 0 1 1 then zeros give t = 4, u = 4, ratio 1 and run 5; a sparse 1 0 0 1 0 0 1 gives
     ratio 0.5 and run 2. */
  const int run = (ratio > 0.8f || (t < 4 && ratio > 0.5f)) ? t + 1 : t / 4 + 1;
  if (!f[0] && !f[1] && run >= 2) return 0;
  return run;
}

int vuv_decision(HvxcVuv* v, const HvxcHarmTables* t, const float* window, float* lag,
                 const HvxcAmRecord* am, const float* X, const float* norms, float hi_peak) {
  const float r = norms[1];
  float L;
  const int c = FrameClassValue(v, &v->fr, window, r, &L);
  const float p = *lag;
  const int usable = p != 148.0f && c != 0;
  const float d = 256.0f / p;
  const float fine = 2048.0f / p;
  const int H = (int)(p / 2.0f);
  const float band = 10.666667f;
  int flags[12] = {0};
  int j = 1, voiced_h = 0;
  float N = 0.0f, D = 0.0f;
  int start = 0;
  for (int h = 0; h <= H && h < kHvxcHarmonics; ++h) {
    int end = IPC_inint((float)h * d + d / 2.0f);
    if (end > 127 || h == H) end = 127;
    const float A = am[h][2];
    float num = 0.0f, den = 0.0f;
    for (int k = start; k <= end; ++k) {
      const float e = X[k] - A * Shape(t, k, h, fine);
      num += e * e;
      den += X[k] * X[k];
    }
    const float rh = num / (den == 0.0f ? 1e-7f : den);
    const int vh = usable && rh <= 0.2f;
    if (h >= 1 && h <= H - 1) voiced_h += vh;
    /* Harmonic h lies past band j, so the band closes on its amplitude-weighted mean error before
       h is added. At lag 64 harmonics are 4 bins apart and h = 3 (bin 12) closes band 1. */
    if ((float)h * d > band * (float)j && j < 12) {
      /* A band without amplitude has nothing voiced in it. */
      flags[j - 1] = usable && D > 0.0f && N / D <= 0.2f;
      ++j;
      /* Low lags: a harmonic can skip a band, which then takes its flag. */
      while ((float)h * d > band * (float)j && j < 12) flags[(j++) - 1] = vh;
      N = 0.0f;
      D = 0.0f;
    }
    N += rh * A;
    D += A;
    start = end + 1;
  }
  for (; j <= 12; ++j) flags[j - 1] = usable && D > 0.0f && N / D <= 0.2f;
  const float fraction = H - 1 > 0 ? (float)voiced_h / (float)(H - 1) : 0.0f;
  v->fraction = fraction;
  int cutoff = Cutoff(flags);
  /* The graded cutoff only weights the score; what remains is all or nothing. */
  cutoff = Rule(&v->fr, v->zc, r, c, L, (float)cutoff, fraction) ? 12 : 0;
  v->cutoff = cutoff;
  if (p > 145.0f || cutoff == 0) {
    *lag = 148.0f;
    return 0;
  }
  if (hi_peak < 0.2f) return 1;
  return r < 0.7f ? 2 : 3;
}

int HvxcVUVDecisionVR(HvxcVuv* v, const float* window, const float* norms, float hi_peak) {
  const float r = norms[1];
  float L;
  const int c = FrameClassValue(v, &v->vr, window, r, &L);
  const int d = Rule(&v->vr, v->zc, r, c, L, 0.0f, 0.0f);
  v->eq = d == v->prev_v ? v->eq + 1 : 0;
  v->prev_v = d;
  /* Rises fast and decays slowly: from 1000, a level of 2000 gives 1750, a level of 200 gives 800. */
  v->ref = 0.25f * fminf(L, v->ref) + 0.75f * fmaxf(L, v->ref);
  const int background = 2.0f * v->vr.m > v->ref;
  if (d) {
    int cls = hi_peak >= 0.2f && r >= 0.7f ? 3 : 2;
    /* The first two frames of a voiced run over background noise are held at class 1. */
    if (v->eq < 2 && background) cls = 1;
    return cls;
  }
  if (!background) {
    v->bg = 0;
    return 0;
  }
  int cls = 0;
  /* From cleared counters, steady unvoiced background gives three frames of class 0, then eight of
     class 1 and one of class 0 in turn. */
  if (v->bg > 2) {
    if (v->bg_interval < 8) {
      cls = 1;
      v->bg_interval++;
    } else {
      v->bg_interval = 0;
    }
  }
  if (v->bg < 3) v->bg++;
  return cls;
}
