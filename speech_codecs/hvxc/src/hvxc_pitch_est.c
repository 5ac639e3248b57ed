/*
 * Estimates a pitch lag per frame from two searches of the same window and a short history. Each
 * call classifies the frame, shifts the neighbour records, searches the high-pass and then the
 * low-pass residual, updates the global pitch and settles the lag by comparing neighbours. A
 * record holds lag, peak ratio, normalised peak, the search's top normalised peak and the
 * strongest peak's lag, in that order. The shift must precede the search, and the resolved lag is
 * written back so that the next frame is compared with it.
 */
#include "speech_codecs/hvxc/src/hvxc_pitch_est.h"

#include <math.h>
#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"

/* x strictly between lo * ref and hi * ref. */
static int Within(float x, float ref, float lo, float hi) { return x > lo * ref && x < hi * ref; }

void HvxcPitchEstimatorInit(HvxcPitchEstimator* e, int delay_mode) {
  memset(e, 0, sizeof(*e));
  e->delay = delay_mode ? 1 : 0;
  IPC_makeCoef(e->coef, 256);
  /* Peak counts start at 0: the lists hold no lags yet, and a count can never run
   * past the 128 entries they have. */
}

/* The tests run in order and the first that holds decides. Lags within 4 % of each other take b,
   as 50 against 51 does. */
int DecidePitchPrm(const HvxcPitchResult* a, const HvxcPitchResult* b, float g) {
  if (Within(b->lag, a->lag, 0.96f, 1.04f)) return 1;
  if (a->npeaks > 40) return 1;
  if (b->norm > 1.2f * a->norm) return 1;
  if (g != 0.0f) return fabsf(b->lag - g) <= fabsf(a->lag - g) ? 0 : 1;
  return a->ratio > 1.2f * b->ratio ? 1 : -1;
}

static void Keep(HvxcPitchPeaksKept* k, const HvxcPitchResult* res) {
  k->npeaks = res->npeaks;
  /* Entries behind npeaks may be left over from earlier frames; scans stop at npeaks, so they are
     not read. r is copied whole because p_scan indexes it by lag. */
  memcpy(k->lags, res->lags, sizeof(float) * (size_t)res->npeaks);
  memcpy(k->r, res->r, sizeof(k->r));
}

/* The lag of record a unless b's correlation is the better and a's is weak; then the
 * peak of the frame's own analysis nearest b's lag. */
static float GetStdPch2Elms(const float* a, const float* b, const HvxcPitchPeaksKept* k) {
  /* Field 2 is the normalised peak. With a at 0.5 and b at 0.6 the kept peaks are scanned near b's
     lag; with a at 0.75, a stands whatever b has. */
  if (a[2] >= b[2] || a[2] > 0.7f) return a[0];
  return (float)p_scan(k->npeaks, k->lags, k->r, b[0]);
}

static float GetStdPch3Elms(const float* o, const float* m, const float* n,
                            const HvxcPitchPeaksKept* k) {
  if (m[2] > 0.7f || (m[2] >= o[2] && m[2] >= n[2])) return m[0];
  /* On equal neighbours the older one guides the scan. */
  return (float)p_scan(k->npeaks, k->lags, k->r, n[2] > o[2] ? n[0] : o[0]);
}

/* Runs both searches into cur and takes one; returns the chosen search's analysis
 * (b's when neither is taken) and the high-pass search's best normalised peak. */
static int Search(HvxcPitchEstimator* e, const float* window, float* cur, const float* prev,
                  float level, float* hi_peak) {
  HvxcGlobalPitch* gp = &e->gp;
  /* Both searches write to cur, so the high-pass peak must be read out before the second call
     replaces it. When neither is taken, cur keeps what the low-pass search left. */
  GetPitchNFD(window, e->coef, kHvxcBandHigh, cur, prev, &e->a, level, gp->g, gp->g_prev, &e->stops);
  *hi_peak = cur[3];
  GetPitchNFD(window, e->coef, kHvxcBandLow, cur, prev, &e->b, level, gp->g, gp->g_prev, &e->stops);
  const int take = DecidePitchPrm(&e->a, &e->b, gp->g);
  if (take >= 0) {
    const HvxcPitchResult* t = take ? &e->b : &e->a;
    cur[0] = t->lag;
    cur[1] = t->ratio;
    cur[2] = t->norm;
  }
  return take;
}

static float ResolveDelay0(HvxcPitchEstimator* e, int prev_voiced) {
  float* cur = e->rec[1];
  const float* prev = e->rec[0];
  const HvxcPitchPeaksKept* k = &e->kept[1];
  const float g = e->gp.g, c = cur[0], p = prev[0];
  if (prev_voiced && g != 0.0f) {
    const int a1 = Ambiguous(p, g), a2 = Ambiguous(c, g);
    if (!a1 && !a2) {
      if (Within(p, c, 0.8f, 1.2f) || Within(g, c, 0.8f, 1.2f)) return c;
      if (!Within(g, p, 0.8f, 1.2f)) return GetStdPch2Elms(cur, prev, k);
      /* p and g support each other and c fits neither, so c must beat the previous frame in both
         peak height and ratio. */
      return cur[2] > prev[2] && cur[1] > prev[1] ? c : p;
    }
    if (a1 && a2) return Within(c, p, 0.8f, 1.2f) ? c : g;
    /* Only p is suspect: this frame's strongest peak replaces c if it differs from c and continues
       the previous frame's strongest peak. */
    if (a1) return cur[4] != c && Within(prev[4], cur[4], 0.8f, 1.2f) ? cur[4] : c;
    if (Within(c, p, 0.8f, 1.2f) || (c < 1.2f * e->gp.g_max && Within(c, prev[4], 0.8f, 1.2f))) return c;
    return p;
  }
  /* After an unvoiced frame, c = 100 with g = 50 counts as a doubled lag and 50 is returned. */
  if (!prev_voiced) return g != 0.0f && Ambiguous(c, g) ? g : c;
  if (Ambiguous(c, p)) return cur[2] > prev[2] ? c : p;
  return GetStdPch2Elms(cur, prev, k);
}

static float ResolveDelay1(HvxcPitchEstimator* e, int prev_voiced) {
  const float* o = e->rec[0];
  const float* m = e->rec[1];
  const float* n = e->rec[2];
  const HvxcPitchPeaksKept* k = &e->kept[0];
  /* h is the global pitch from before the newest frame, while gp.g has already been through this
     call's update. */
  const float h = e->h;
  if (h == 0.0f) {
    if (prev_voiced && !Ambiguous(o[0], n[0])) return GetStdPch3Elms(o, m, n, k);
    return prev_voiced ? GetStdPch2Elms(m, o, k) : GetStdPch2Elms(m, n, k);
  }
  const int b1 = Ambiguous(o[0], h), b2 = Ambiguous(m[0], h), b3 = Ambiguous(n[0], h);
  /* Stands in when the middle lag is rejected: the newest lag, or h if that one is suspect too. */
  const float alt = b3 ? h : n[0];
  if (!prev_voiced) {
    if (b2 || b3) return b2 ? alt : m[0];
    return GetStdPch2Elms(m, n, k);
  }
  if (!b1 && !b2 && !b3) {
    if (Ambiguous(n[0], m[0])) return GetStdPch2Elms(m, o, k);
    if (!Ambiguous(o[0], m[0])) return GetStdPch3Elms(o, m, n, k);
    return GetStdPch2Elms(m, n, k);
  }
  if (!b1 && !b2) return GetStdPch2Elms(m, o, k);
  /* b1 or b2 is set from here on. If the older and middle lags are both suspect, alt is used; if
     one is, the other of the two is returned. */
  if (b2 || b3) {
    if (b1 && b2) return alt;
    return b1 ? m[0] : o[0];
  }
  return GetStdPch2Elms(m, n, k);
}

void pitch_estimation(HvxcPitchEstimator* e, const float* window, float* norms, int prev_vuv,
                      float* lag, float* hi_peak) {
  HvxcClassifyFrame(&e->cls, window, e->coef, !e->started, &e->last);
  e->started = 1;
  const float level = e->last.level;
  const int prev_voiced = prev_vuv != 0;
  float resolved;
  if (e->delay == 0) {
    shift_ngbPrm(2, e->rec);
    float* cur = e->rec[1];
    const int take = Search(e, window, cur, e->rec[0], level, hi_peak);
    /* Neither taken: the frame keeps the low-pass search's own analysis. */
    Keep(&e->kept[1], take == 0 ? &e->a : &e->b);
    cur[4] = e->kept[1].npeaks > 0 ? e->kept[1].lags[0] : 0.0f;
    CheckGlobalPitch(&e->gp, cur[4], cur[2], e->rec[0][0], level, e->last.cls);
    resolved = ResolveDelay0(e, prev_voiced);
    cur[0] = resolved;
    norms[0] = e->rec[0][2];
    norms[1] = cur[2];
  } else {
    shift_ngbPrm(3, e->rec);
    /* Must come before Keep overwrites kept[1]: the peaks move along with the records, so kept[0]
       lines up with rec[1]. */
    e->kept[0] = e->kept[1];
    float* cur = e->rec[2];
    const int take = Search(e, window, cur, e->rec[1], level, hi_peak);
    /* Neither taken: the newest slot keeps the frame before's analysis. */
    if (take >= 0) Keep(&e->kept[1], take ? &e->b : &e->a);
    cur[4] = e->kept[1].npeaks > 0 ? e->kept[1].lags[0] : 0.0f;
    CheckGlobalPitch(&e->gp, cur[4], cur[2], e->rec[1][0], level, e->last.cls);
    resolved = ResolveDelay1(e, prev_voiced);
    e->rec[1][0] = resolved;
    /* Saved after resolving, since ResolveDelay1 needs the value from one frame earlier. */
    e->h = e->gp.g;
    for (int i = 0; i < 3; ++i) norms[i] = e->rec[i][2];
  }
  *lag = resolved == 0.0f ? 148.0f : resolved;
}
