/*
 * Tracks a pitch lag across frames. A candidate lag becomes the global pitch when it lies near the
 * previous frame's candidate and is either unambiguous against the old global pitch and the
 * previous lag or has c above 0.65. The state carries over, so CheckGlobalPitch must run once per
 * frame, in order.
 */
#include "speech_codecs/hvxc/src/hvxc_global_pitch.h"

#include <math.h>

#include "speech_codecs/hvxc/src/hvxc_pitch_search.h"

static void Clear(HvxcGlobalPitch* gp) {
  /* Clearing an already empty g must not wipe the remembered g_prev. */
  if (gp->g != 0.0f) gp->g_prev = gp->g;
  gp->g = 0.0f;
}

static int Within(float x, float ref, float lo, float hi) { return x > lo * ref && x < hi * ref; }

void CheckGlobalPitch(HvxcGlobalPitch* gp, float k, float c, float prev_lag, float level,
                      int cls) {
  const float g = gp->g;
  /* While g is 0 the range test fails, leaving c > 0.65 or the test below. */
  int candidate = (k > 0.6f * g && k < 1.8f * g && k < 101.0f && level > 2000.0f && c > 0.39f) ||
                  c > 0.65f;
  if (!candidate) candidate = c > 0.3f && level > 400.0f && fabsf(k - gp->cand) <= 7.0f;
  int hold = 1;
  if (!candidate) {
    gp->flag = 0;
  } else {
    int confirmed = 0;
    if (gp->flag && fabsf(k - gp->cand) < 8.0f) {
      const int a1 = Ambiguous(gp->g, k);
      const int a2 = !a1 && Ambiguous(prev_lag, k);
      if ((!a1 && (!a2 || c > 0.65f)) || (a1 && c > 0.65f)) {
        Clear(gp);
        gp->g = k;
        gp->hold = 0;
        confirmed = 1;
      }
    }
    if (!confirmed) {
      if (Within(k, gp->cand, 0.8f, 1.2f) && !Within(gp->g, gp->cand, 0.8f, 1.2f)) {
        gp->g = 0.0f;
        gp->hold = 0;
      }
      gp->flag = 1;
    }
    gp->cand = k;
    if (!Within(gp->g, k, 0.8f, 1.2f) && !Ambiguous(k, gp->g)) {
      gp->g = 0.0f;
      gp->hold = 1;
      hold = 0;
    }
  }
  if (hold) {
    /* Confirmation leaves hold at 1; the fifth later frame in a row without one finds 5 and clears
       g. */
    if (gp->hold < 5) {
      gp->hold++;
    } else {
      Clear(gp);
      gp->hold = 0;
    }
  }
  if (cls == 0) {
    if (gp->silent >= 4) {
      Clear(gp);
    } else {
      gp->silent++;
    }
  } else {
    gp->silent = 0;
  }
  if (gp->g > gp->g_max) gp->g_max = gp->g;
}
