/* Mobile echo controller core, back half of a block: coherence, double-talk
 * detectors, suppression gains and their decision table, the echo presence
 * detector, comfort noise and the inverse transform with overlap-add. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "modules/audio_processing/aecm/aecm_core.h"

/* 1 + sqrt(k / 64). */
const float TavixRtcAecm_overDriveCurve[PART_LEN1] = {
    1.0f, 1.125f, 1.1767767f, 1.21650635f, 1.25f,
    1.2795085f, 1.30618622f, 1.33071891f, 1.35355339f, 1.375f,
    1.39528471f, 1.4145781f, 1.4330127f, 1.45069391f, 1.46770717f,
    1.48412292f, 1.5f, 1.5153882f, 1.53033009f, 1.54486237f,
    1.55901699f, 1.57282196f, 1.58630197f, 1.59947894f, 1.61237244f,
    1.625f, 1.63737744f, 1.64951905f, 1.66143783f, 1.6731456f,
    1.6846532f, 1.69597055f, 1.70710678f, 1.71807033f, 1.72886899f,
    1.73950997f, 1.75f, 1.76034532f, 1.77055175f, 1.78062475f,
    1.79056942f, 1.80039053f, 1.81009259f, 1.81967982f, 1.8291562f,
    1.83852549f, 1.84779125f, 1.85695683f, 1.8660254f, 1.875f,
    1.88388348f, 1.89267855f, 1.90138782f, 1.91001374f, 1.91855865f,
    1.92702481f, 1.93541435f, 1.9437293f, 1.95197164f, 1.96014322f,
    1.96824584f, 1.97628121f, 1.98425098f, 1.99215674f, 2.0f,
};

/* 0, then 0.1 + 0.3 sqrt((k - 1) / 63). */
const float TavixRtcAecm_weightCurve[PART_LEN1] = {
    0.0f, 0.1f, 0.137796447f, 0.153452248f, 0.165465367f,
    0.175592895f, 0.184515425f, 0.19258201f, 0.2f, 0.206904497f,
    0.213389342f, 0.219522861f, 0.225356634f, 0.230930734f, 0.236277029f,
    0.241421356f, 0.246385011f, 0.251185789f, 0.255838744f, 0.260356745f,
    0.264750894f, 0.269030851f, 0.273205081f, 0.277281052f, 0.281265393f,
    0.28516402f, 0.288982237f, 0.292724822f, 0.296396101f, 0.3f,
    0.303540098f, 0.307019668f, 0.310441712f, 0.313808994f, 0.317124059f,
    0.320389266f, 0.323606798f, 0.326778684f, 0.329906813f, 0.332992949f,
    0.336038738f, 0.339045722f, 0.342015348f, 0.344948974f, 0.34784788f,
    0.350713268f, 0.353546276f, 0.356347978f, 0.359119388f, 0.361861468f,
    0.364575131f, 0.367261242f, 0.369920623f, 0.372554058f, 0.37516229f,
    0.37774603f, 0.380305955f, 0.382842712f, 0.385356919f, 0.387849167f,
    0.39032002f, 0.392770022f, 0.39519969f, 0.397609524f, 0.4f,
};

/* 8192 cos(k degrees) and 8192 sin(k degrees), truncated toward zero (Q13);
 * the multiples of 30 degrees are the exact values. */
const int16_t TavixRtcAecm_kCosTable[360] = {
    8192, 8190, 8187, 8180, 8172, 8160, 8147, 8130, 8112, 8091, 8067, 8041,
    8012, 7982, 7948, 7912, 7874, 7834, 7791, 7745, 7697, 7647, 7595, 7540,
    7483, 7424, 7362, 7299, 7233, 7164, 7094, 7021, 6947, 6870, 6791, 6710,
    6627, 6542, 6455, 6366, 6275, 6182, 6087, 5991, 5892, 5792, 5690, 5586,
    5481, 5374, 5265, 5155, 5043, 4930, 4815, 4698, 4580, 4461, 4341, 4219,
    4096, 3971, 3845, 3719, 3591, 3462, 3331, 3200, 3068, 2935, 2801, 2667,
    2531, 2395, 2258, 2120, 1981, 1842, 1703, 1563, 1422, 1281, 1140, 998,
    856, 713, 571, 428, 285, 142, 0, -142, -285, -428, -571, -713,
    -856, -998, -1140, -1281, -1422, -1563, -1703, -1842, -1981, -2120, -2258, -2395,
    -2531, -2667, -2801, -2935, -3068, -3200, -3331, -3462, -3591, -3719, -3845, -3971,
    -4096, -4219, -4341, -4461, -4580, -4698, -4815, -4930, -5043, -5155, -5265, -5374,
    -5481, -5586, -5690, -5792, -5892, -5991, -6087, -6182, -6275, -6366, -6455, -6542,
    -6627, -6710, -6791, -6870, -6947, -7021, -7094, -7164, -7233, -7299, -7362, -7424,
    -7483, -7540, -7595, -7647, -7697, -7745, -7791, -7834, -7874, -7912, -7948, -7982,
    -8012, -8041, -8067, -8091, -8112, -8130, -8147, -8160, -8172, -8180, -8187, -8190,
    -8192, -8190, -8187, -8180, -8172, -8160, -8147, -8130, -8112, -8091, -8067, -8041,
    -8012, -7982, -7948, -7912, -7874, -7834, -7791, -7745, -7697, -7647, -7595, -7540,
    -7483, -7424, -7362, -7299, -7233, -7164, -7094, -7021, -6947, -6870, -6791, -6710,
    -6627, -6542, -6455, -6366, -6275, -6182, -6087, -5991, -5892, -5792, -5690, -5586,
    -5481, -5374, -5265, -5155, -5043, -4930, -4815, -4698, -4580, -4461, -4341, -4219,
    -4096, -3971, -3845, -3719, -3591, -3462, -3331, -3200, -3068, -2935, -2801, -2667,
    -2531, -2395, -2258, -2120, -1981, -1842, -1703, -1563, -1422, -1281, -1140, -998,
    -856, -713, -571, -428, -285, -142, 0, 142, 285, 428, 571, 713,
    856, 998, 1140, 1281, 1422, 1563, 1703, 1842, 1981, 2120, 2258, 2395,
    2531, 2667, 2801, 2935, 3068, 3200, 3331, 3462, 3591, 3719, 3845, 3971,
    4096, 4219, 4341, 4461, 4580, 4698, 4815, 4930, 5043, 5155, 5265, 5374,
    5481, 5586, 5690, 5792, 5892, 5991, 6087, 6182, 6275, 6366, 6455, 6542,
    6627, 6710, 6791, 6870, 6947, 7021, 7094, 7164, 7233, 7299, 7362, 7424,
    7483, 7540, 7595, 7647, 7697, 7745, 7791, 7834, 7874, 7912, 7948, 7982,
    8012, 8041, 8067, 8091, 8112, 8130, 8147, 8160, 8172, 8180, 8187, 8190,
};

/* Same index and scale as the cosine table, so entries k of both tables give one unit vector at k
   degrees. ComfortNoise reads both with a single index. */
const int16_t TavixRtcAecm_kSinTable[360] = {
    0, 142, 285, 428, 571, 713, 856, 998, 1140, 1281, 1422, 1563,
    1703, 1842, 1981, 2120, 2258, 2395, 2531, 2667, 2801, 2935, 3068, 3200,
    3331, 3462, 3591, 3719, 3845, 3971, 4096, 4219, 4341, 4461, 4580, 4698,
    4815, 4930, 5043, 5155, 5265, 5374, 5481, 5586, 5690, 5792, 5892, 5991,
    6087, 6182, 6275, 6366, 6455, 6542, 6627, 6710, 6791, 6870, 6947, 7021,
    7094, 7164, 7233, 7299, 7362, 7424, 7483, 7540, 7595, 7647, 7697, 7745,
    7791, 7834, 7874, 7912, 7948, 7982, 8012, 8041, 8067, 8091, 8112, 8130,
    8147, 8160, 8172, 8180, 8187, 8190, 8192, 8190, 8187, 8180, 8172, 8160,
    8147, 8130, 8112, 8091, 8067, 8041, 8012, 7982, 7948, 7912, 7874, 7834,
    7791, 7745, 7697, 7647, 7595, 7540, 7483, 7424, 7362, 7299, 7233, 7164,
    7094, 7021, 6947, 6870, 6791, 6710, 6627, 6542, 6455, 6366, 6275, 6182,
    6087, 5991, 5892, 5792, 5690, 5586, 5481, 5374, 5265, 5155, 5043, 4930,
    4815, 4698, 4580, 4461, 4341, 4219, 4096, 3971, 3845, 3719, 3591, 3462,
    3331, 3200, 3068, 2935, 2801, 2667, 2531, 2395, 2258, 2120, 1981, 1842,
    1703, 1563, 1422, 1281, 1140, 998, 856, 713, 571, 428, 285, 142,
    0, -142, -285, -428, -571, -713, -856, -998, -1140, -1281, -1422, -1563,
    -1703, -1842, -1981, -2120, -2258, -2395, -2531, -2667, -2801, -2935, -3068, -3200,
    -3331, -3462, -3591, -3719, -3845, -3971, -4096, -4219, -4341, -4461, -4580, -4698,
    -4815, -4930, -5043, -5155, -5265, -5374, -5481, -5586, -5690, -5792, -5892, -5991,
    -6087, -6182, -6275, -6366, -6455, -6542, -6627, -6710, -6791, -6870, -6947, -7021,
    -7094, -7164, -7233, -7299, -7362, -7424, -7483, -7540, -7595, -7647, -7697, -7745,
    -7791, -7834, -7874, -7912, -7948, -7982, -8012, -8041, -8067, -8091, -8112, -8130,
    -8147, -8160, -8172, -8180, -8187, -8190, -8192, -8190, -8187, -8180, -8172, -8160,
    -8147, -8130, -8112, -8091, -8067, -8041, -8012, -7982, -7948, -7912, -7874, -7834,
    -7791, -7745, -7697, -7647, -7595, -7540, -7483, -7424, -7362, -7299, -7233, -7164,
    -7094, -7021, -6947, -6870, -6791, -6710, -6627, -6542, -6455, -6366, -6275, -6182,
    -6087, -5991, -5892, -5792, -5690, -5586, -5481, -5374, -5265, -5155, -5043, -4930,
    -4815, -4698, -4580, -4461, -4341, -4219, -4096, -3971, -3845, -3719, -3591, -3462,
    -3331, -3200, -3068, -2935, -2801, -2667, -2531, -2395, -2258, -2120, -1981, -1842,
    -1703, -1563, -1422, -1281, -1140, -998, -856, -713, -571, -428, -285, -142,
};

/* Orders floats ascending for qsort. The two comparisons yield -1, 0 or 1, whereas casting a float
   difference to int would turn 0.2 against 0.5 into 0 and call them equal. */
int CmpFloat(const void* a, const void* b) {
  const float* da = (const float*)a;
  const float* db = (const float*)b;
  return (*da > *db) - (*da < *db);
}

/* Result -1 means undecided; Suppress bypasses its gains only on 0, so a fresh detector leaves
   suppression on. The level starts exactly at 8192, and since only a level below that counts as
   absence, a detector that never gets an update reports presence. The enabled switch is left as it
   is. */
void TavixRtcAecm_ResetEchoPresence(AecmCore* aecm) {
  aecm->presence.result = -1;
  aecm->presence.block_count = 0;
  aecm->presence.last_update = 0;
  aecm->presence.presence_count = 0;
  aecm->presence.absence_count = 0;
  aecm->presence.level = 8192;
}

/* Puts coherence, detectors, overdrive and decision state at their starting values. It does not
   touch the comfort noise estimate, the random seed, the overlap buffers or the echo presence
   state. */
void TavixRtcAecm_InitSuppression(AecmCore* aecm) {
  aecm->blockCounter = 0;
  aecm->complex_history_pos = 0;
  memset(aecm->complex_far_history, 0, sizeof(aecm->complex_far_history));
  memset(aecm->cross, 0, sizeof(aecm->cross));
  for (int i = 0; i < PART_LEN1; i++) {
    /* Small positive powers, not zero, so that the first coherence quotients have a real
       denominator while the cross spectrum is still zero. */
    aecm->farPower[i] = 0.015625f;
    aecm->nearPower[i] = 0.015625f;
    aecm->coherence[i] = 0.f;
  }
  aecm->meanCoherence = 0.f;
  /* At 1 the first low quantile under 0.6 seen by Suppress counts as a new minimum. */
  aecm->localMin = 1.f;
  aecm->minGain = 1.f;
  aecm->newMinFlag = 0;
  aecm->minCounter = 0;
  aecm->overdrive = 2.f;
  aecm->smoothOverdrive = 2.f;
  aecm->bandFig0 = 0.f;
  aecm->bandFig1 = 0.f;
  aecm->bandRatio = 1.f;
  aecm->farFlag = aecm->nearFlag = 0;
  aecm->farCounter = aecm->nearCounter = 0;
  aecm->farStable = aecm->nearStable = 0;
  aecm->farHold = aecm->nearHold = 0;
  aecm->pendingSilence = 0;
  aecm->silenceCounter = 0;
  memset(aecm->farRise, 0, sizeof(aecm->farRise));
  memset(aecm->farRiseAmount, 0, sizeof(aecm->farRiseAmount));
  memset(aecm->nmeRise, 0, sizeof(aecm->nmeRise));
  memset(aecm->near2Rise, 0, sizeof(aecm->near2Rise));
  memset(aecm->farFall, 0, sizeof(aecm->farFall));
  memset(aecm->nmeRiseAmount, 0, sizeof(aecm->nmeRiseAmount));
  memset(aecm->near2RiseAmount, 0, sizeof(aecm->near2RiseAmount));
  memset(aecm->cohDrop, 0, sizeof(aecm->cohDrop));
  aecm->smTotalNearRise = 0;
  aecm->prevSmFar = aecm->prevSmNear = aecm->prevSmNear2 = 0;
  aecm->prevSmNearMinusEcho = aecm->prevNmeMin = aecm->prevFarMin = 0;
  aecm->prevMeanCoherence = 0.f;
  aecm->echoMode = 3;
  aecm->prevEchoMode = 3;
  aecm->magicId = 0;
  aecm->echoState = 0;
  aecm->nearSum = 0.0;
  aecm->outSum = 0.0;
}

int16_t TavixRtcAecm_echo_state(const AecmCore* aecm) {
  return aecm->echoState;
}

/* Works on the smoothed 40-bin magnitude sums kept by Suppress. Each term is truncated to an
   integer before the subtraction and a zero sum counts as 0: a near sum of 4000 gives 10, an
   output sum of 40 gives 0, and the result is 10. */
int TavixRtcAecm_GetDbSuppressed(const AecmCore* aecm) {
  int near_term = 0, out_term = 0;
  if (aecm->nearSum > 0.0) near_term = (int)(10.0 * log10(sqrt(aecm->nearSum / 40.0)));
  if (aecm->outSum > 0.0) out_term = (int)(10.0 * log10(sqrt(aecm->outSum / 40.0)));
  return near_term - out_term;
}

/* ---- Coherence ---------------------------------------------------------------- */

float TavixRtcAecm_UpdateCoherence(AecmCore* aecm, const float (*far_complex)[2],
                                   const int16_t* near_spectrum, int16_t near_q) {
  /* The far spectrum is already float; the near one is fixed point with near_q fractional bits, so
     it is scaled to plain units first. This keeps the averages comparable when near_q changes
     between blocks. */
  const float scale = 1.0f / (float)(1 << near_q);
  float sum = 0.f;
  for (int k = 0; k < PART_LEN1; k++) {
    const float xr = far_complex[k][0], xi = far_complex[k][1];
    const float dr = near_spectrum[2 * k] * scale, di = near_spectrum[2 * k + 1] * scale;
    /* Running average of near times the conjugate of far. Averaging the complex value before
       taking its power is what makes the measure useful: a steady phase relation adds up, while
       unrelated signals cancel. A single block without averaging would give a quotient of 1
       whatever the signals. */
    aecm->cross[k][0] = 0.93f * aecm->cross[k][0] + 0.07f * (dr * xr + di * xi);
    aecm->cross[k][1] = 0.93f * aecm->cross[k][1] + 0.07f * (di * xr - dr * xi);
    float far_pow = xr * xr + xi * xi;
    /* The floor applies to the far power only, not to the cross term, so a silent far end drives
       the coherence towards 0 instead of towards a quotient of two tiny numbers. */
    if (far_pow < 0.00366211f) far_pow = 0.00366211f;
    aecm->farPower[k] = 0.93f * aecm->farPower[k] + 0.07f * far_pow;
    aecm->nearPower[k] = 0.93f * aecm->nearPower[k] + 0.07f * (dr * dr + di * di);
    const float cross_pow = aecm->cross[k][0] * aecm->cross[k][0] +
                            aecm->cross[k][1] * aecm->cross[k][1];
    aecm->coherence[k] = cross_pow / (aecm->nearPower[k] * aecm->farPower[k] + 1e-10f);
    /* Bins 4 to 24 inclusive are 21 bins, which is the divisor below; change both together. */
    if (k >= 4 && k <= 24) sum += aecm->coherence[k];
  }
  aecm->meanCoherence = sum / 21.f;
  return aecm->meanCoherence;
}

/* ---- Double talk ------------------------------------------------------------------ */

static int AboveFrac(int16_t v, const AecmTracker* t, float frac) {
  /* Tests where a level lies within its tracked span. With min 1000, range 2000 and frac 0.5, the
     level must be greater than 2000. The comparison is strict, as in BelowFrac, so a level exactly
     at the mark is neither above nor below. */
  return (float)v > (float)t->min + frac * (float)t->range;
}

/* Takes a double because the slow far level is one; the int16 levels convert without loss. */
static int BelowFrac(double v, const AecmTracker* t, float frac) {
  return v < (double)t->min + (double)frac * t->range;
}

/* Drops the far detection and raises pendingSilence. While neither end is active, DecisionTable
   then mutes the block in echo mode 3 and up, or zeroes the weak bins in the lower modes when
   coherence is low. */
static void EndFarDetection(AecmCore* aecm) {
  aecm->farFlag = 0;
  aecm->farCounter = 0;
  aecm->farHold = 0;
  aecm->farStable = 0;
  aecm->pendingSilence = 1;
}

/* Leaves nearStable and nearHold alone; the path that ends a running near detection resets those
   itself. */
static void ClearNear(AecmCore* aecm) {
  aecm->nearCounter = 0;
  aecm->nearFlag = 0;
}

/* Only upward steps count; a fall gives 0. The difference of two int16 values can reach 65535, so
   it is taken in 32 bits and saturated. */
static int16_t Rise(int16_t now, int16_t before) {
  const int32_t d = (int32_t)now - before;
  return d > 0 ? TavixRtcSpl_SatW32ToW16(d) : 0;
}

/* Decides farFlag and nearFlag for one block, with c as the block's mean coherence. Both work
   through a counter that latches at 5: below 5 it is raised, set to 5 or cleared by the entry
   rules, and at 5 only the ending rules bring it down. Call it once per block, because it shifts
   the histories and compares with the levels stored by the previous call. */
void TavixRtcAecm_DoubleTalk(AecmCore* aecm, float c) {
  const int E = aecm->echoMode;
  const int M = aecm->magicId;
  const int16_t L = aecm->farLogEnergy, Ls = aecm->farLogEnergyHigh, S = aecm->smFar;
  const double Sslow = aecm->slowFar;
  const int16_t Lnear = aecm->nearLogEnergy[0], Nsm = aecm->smNear;
  const int16_t Q2 = aecm->nearLogEnergy2, Q2sm = aecm->smNear2;
  const int16_t E2 = aecm->nearMinusEcho, Esm = aecm->smNearMinusEcho;
  const AecmTracker* far = &aecm->farTracker;
  const AecmTracker* high = &aecm->farHighTracker;
  const AecmTracker* near = &aecm->nearTracker;
  const AecmTracker* near2 = &aecm->near2Tracker;
  const AecmTracker* nme = &aecm->nmeTracker;

  /* Histories of the last five blocks, newest first. */
  const size_t n1 = AECM_DT_HISTORY - 1;
  /* Source and destination overlap, hence memmove. Entry 0 keeps its old value until it is
     overwritten below. */
  memmove(aecm->farRise + 1, aecm->farRise, sizeof(int16_t) * n1);
  memmove(aecm->farRiseAmount + 1, aecm->farRiseAmount, sizeof(int16_t) * n1);
  memmove(aecm->nmeRise + 1, aecm->nmeRise, sizeof(int16_t) * n1);
  memmove(aecm->near2Rise + 1, aecm->near2Rise, sizeof(int16_t) * n1);
  memmove(aecm->farFall + 1, aecm->farFall, sizeof(int16_t) * n1);
  memmove(aecm->nmeRiseAmount + 1, aecm->nmeRiseAmount, sizeof(int16_t) * n1);
  memmove(aecm->near2RiseAmount + 1, aecm->near2RiseAmount, sizeof(int16_t) * n1);
  memmove(aecm->cohDrop + 1, aecm->cohDrop, sizeof(float) * n1);
  aecm->farRise[0] = S > aecm->prevSmFar;
  aecm->farRiseAmount[0] = Rise(S, aecm->prevSmFar);
  aecm->nmeRise[0] = Esm > aecm->prevSmNearMinusEcho;
  aecm->nmeRiseAmount[0] = Rise(Esm, aecm->prevSmNearMinusEcho);
  aecm->near2Rise[0] = Q2sm > aecm->prevSmNear2;
  aecm->near2RiseAmount[0] = Rise(Q2sm, aecm->prevSmNear2);
  aecm->farFall[0] = S < aecm->prevSmFar;
  /* Positive when coherence fell. The sum q over the history telescopes to the coherence five
     blocks ago minus the present one, so 0.7 then and 0.5 now gives 0.2 whatever lay between. */
  aecm->cohDrop[0] = aecm->prevMeanCoherence - c;

  int r = 0, a = 0, d = 0;
  int32_t R = 0, e = 0, nmeRiseSum = 0;
  float q = 0.f;
  for (int i = 0; i < AECM_DT_HISTORY; i++) {
    r += aecm->farRise[i];
    R += aecm->farRiseAmount[i];
    a += aecm->nmeRise[i];
    d += aecm->near2Rise[i];
    e += aecm->near2RiseAmount[i];
    nmeRiseSum += aecm->nmeRiseAmount[i];
    q += aecm->cohDrop[i];
  }
  /* The result is truncated to an integer each block, so from 0 a rise sum of 14 (0.98) leaves it
     at 0, and 15 (1.05) is the least that lifts it to 1. */
  aecm->smTotalNearRise =
      TavixRtcSpl_SatW32ToW16((int32_t)(0.93f * aecm->smTotalNearRise + 0.07f * nmeRiseSum));
  const int16_t b = aecm->smTotalNearRise;

  /* Far end (echo) active. */
  const int N = aecm->nearFlag;
  /* Two grades of far activity. The strong one, with a wider range and a higher level, is demanded
     while near speech is flagged, so that near speech leaking into the picture does not easily
     start a far detection. */
  const int farMid = AboveFrac(L, far, 0.5f) && far->range >= 401 && AboveFrac(Ls, high, 0.5f);
  const int farStrong =
      AboveFrac(Ls, high, 0.7f) && far->range >= 601 && AboveFrac(L, far, 0.7f) && S >= 3001;
  if (E != 3) {
    /* Outside mode 3 five blocks in a row must qualify; one miss restarts the count. The near flag
       used here is the one left by the previous block, as the near section runs later. */
    if (aecm->farCounter < 5) {
      if (N == 0 ? (farMid && S >= 2501) : farStrong) {
        aecm->farCounter++;
      } else {
        aecm->farCounter = 0;
        aecm->farFlag = 0;
      }
    }
  } else if (aecm->startupState != 0) {
    if (aecm->farCounter < 5) {
      if (N == 0 && farMid && S >= 3001) {
        /* With no near speech flagged, one qualifying block is enough here; with near speech it
           takes five strong ones. */
        aecm->farCounter = 5;
      } else if (N == 1 && farStrong) {
        aecm->farCounter++;
      } else {
        aecm->farCounter = 0;
        aecm->farFlag = 0;
      }
    }
  } else if (aecm->farCounter < 5) {
    /* With startupState 0 the entry rule relies on a rising level: the smoothed far level must
       have gone up in every block of the history, by at least 31 in total. */
    if (r == AECM_DT_HISTORY && far->range >= 501 && R >= 31 && AboveFrac(L, far, 0.5f)) {
      aecm->farCounter++;
    } else {
      aecm->farCounter = 0;
      aecm->farFlag = 0;
    }
  }
  aecm->farFlag = aecm->farCounter == 5;
  /* Set once the far level has stopped rising for the whole history. Both ending rules require it,
     so a detection cannot end during its own onset. */
  if (aecm->farFlag && r == 0) aecm->farStable = 1;
  if (E != 3) {
    const int quiet = E == 1 ? BelowFrac(Sslow, far, 0.5f) : BelowFrac(Sslow, far, 0.3f);
    /* The quiet condition must hold for five blocks in a row. Coherence must be low too, since
       high coherence means the echo is still in the near signal. */
    if (aecm->farStable && c < 0.4f && quiet)
      aecm->farHold++;
    else
      aecm->farHold = 0;
    if (aecm->farHold >= 5) EndFarDetection(aecm);
  } else {
    /* In mode 3 one such block ends the detection. With startupState 0 it does not: only farHold
       is set and the flag stays up. */
    if (BelowFrac(S, far, 0.5f) && c < 0.6f && aecm->farStable) {
      if (aecm->startupState == 0)
        aecm->farHold = 5;
      else
        EndFarDetection(aecm);
    } else {
      aecm->farHold = 0;
    }
  }
  /* Read after the ending rules, so the near section sees this block's final far decision. */
  const int F = aecm->farFlag;

  /* Near-end speech present. */
  const int A1 = AboveFrac(Q2, near2, 0.7f);
  const int A2 = AboveFrac(Q2sm, near2, 0.5f);
  const int B1 = AboveFrac(Lnear, near, 0.5f);
  const int B2 = AboveFrac(E2, nme, 0.5f);
  /* The momentary and the slow far level must both lie in the lower half of the range; FL adds the
     same demand on the high-band level. */
  const int farBelow = BelowFrac(L, far, 0.5f) && BelowFrac(Sslow, far, 0.5f);
  const int FL = farBelow && BelowFrac(Ls, high, 0.5f);
  const int Qr = near2->range, Qmax = near2->max;
  const int m1 = aecm->margin1;
  /* Strong evidence sets the counter to 5 at once; weaker evidence adds one per block and so needs
     five in a row. A block matching no rule clears the count. */
  if (aecm->nearCounter < 5) {
    if (E != 3) {
      if (A1 && Qr >= 601 && e > 0 && c < 0.3f && A2 && B1 && B2 && FL && Qmax >= 2001) {
        aecm->nearCounter = 5;
      } else if (c < 0.3f && B1 && m1 <= 49 && farBelow && Qmax >= 2001 &&
                 AboveFrac(Q2, near2, 0.5f)) {
        aecm->nearCounter++;
      } else {
        ClearNear(aecm);
      }
    } else if (M < 2 || M > 16) {
      /* Both the echo-reduced near level and the second near level rose in each of the last five
         blocks, and coherence is low or falling: a speech onset that the echo does not explain. */
      if (a == 5 && d == 5 && e >= 161 && (c < 0.3f || q > 0.f)) {
        aecm->nearCounter = 5;
      } else if (A1 && Qr >= 601 && e >= 1 && c < 0.3f && A2 && B1 && B2) {
        aecm->nearCounter = 5;
      } else if (c < 0.3f && B1 && m1 < 50) {
        aecm->nearCounter++;
      } else if (F == 1 && A1 && q > 1.0f && A2 && b >= 31) {
        aecm->nearCounter = 5;
      } else {
        ClearNear(aecm);
      }
    } else {
      if (A1 && Qr >= 601 && c < 0.3f && A2 && B1 && Qmax >= 2001) {
        /* With the far end inactive and no silence pending, the near evidence suffices. Otherwise
           all three far levels must also be in the lower half, or the energy may still be echo. */
        if (!aecm->pendingSilence && F == 0)
          aecm->nearCounter = 5;
        else if (BelowFrac(S, far, 0.5f) && BelowFrac(L, far, 0.5f) && BelowFrac(Ls, high, 0.5f))
          aecm->nearCounter = 5;
        else
          ClearNear(aecm);
      } else if (F == 1 && A1 && c < 0.3f && q > 1.0f && A2 && b >= 31 && Qmax >= 2001) {
        aecm->nearCounter = 5;
      } else {
        ClearNear(aecm);
      }
    }
  }
  aecm->nearFlag = aecm->nearCounter == 5;
  if (aecm->nearFlag) {
    if (a == 0) aecm->nearStable = 1;
    /* Counts consecutive blocks with margin2 under 200; 50 of them end the detection even if the
       level rules below do not. */
    if (aecm->margin2 < 200)
      aecm->nearHold++;
    else
      aecm->nearHold = 0;
    int end = 0;
    if (E != 3) {
      if (BelowFrac(Nsm, near, 0.3f)) end = BelowFrac(Q2sm, near2, 0.5f);
    } else if (AboveFrac(L, far, 0.5f) && AboveFrac(Ls, high, 0.5f)) {
      end = BelowFrac(Q2sm, near2, 0.25f);
    }
    if (!end && aecm->nearHold >= 50) end = 1;
    if (end) {
      /* This runs after nearFlag was set above, so DecisionTable already sees the detection as
         ended in this block. Clearing pendingSilence keeps the pause after speech from being muted
         on its account. */
      ClearNear(aecm);
      aecm->nearStable = 0;
      aecm->nearHold = 0;
      aecm->pendingSilence = 0;
    }
  }

  /* Must stay after all the rules above, which compare this block with the previous one through
     these fields. */
  aecm->prevSmFar = S;
  aecm->prevSmNear = Nsm;
  aecm->prevSmNear2 = Q2sm;
  aecm->prevSmNearMinusEcho = Esm;
  aecm->prevNmeMin = nme->min;
  aecm->prevFarMin = far->min;
  aecm->prevMeanCoherence = c;
}

/* ---- Echo presence ------------------------------------------------------------------ */

void TavixRtcAecm_DetectEchoPresence(AecmCore* aecm) {
  AecmEchoPresence* p = &aecm->presence;
  p->block_count++;
  /* At most one update per 17 blocks, and only with the far end active. last_update moves even
     when the quality is under 1025, so the wait starts anew. From level 8192 a quality of 2000
     gives 200 + 7372.8, stored as 7572. */
  if (p->block_count - p->last_update >= 17 && aecm->farFlag) {
    p->last_update = p->block_count;
    if (aecm->last_delay_quality >= 1025)
      p->level = (int32_t)(0.1 * aecm->last_delay_quality + 0.9 * p->level);
  }
  if (p->block_count % 512 == 0) {
    /* The verdict is renewed every 512 blocks. Five presence verdicts, not necessarily in a row,
       latch the result at 1: this branch changes no counter, so it holds until a reset. */
    if (p->presence_count >= 5) {
      p->result = 1;
    } else if (p->level < 8192) {
      p->result = 0;
      /* The count is tested before it is raised, so the 16th absence verdict in a row is the first
         to wipe the presence count. A presence verdict restarts the run. */
      if (p->absence_count >= 15) p->presence_count = 0;
      p->absence_count++;
    } else {
      p->result = 1;
      p->presence_count++;
      p->absence_count = 0;
    }
  }
}

/* ---- Gains and output ------------------------------------------------------------------ */

static void PassAtLeast(float* g, float x) {
  /* Opens bins at or above x fully and leaves the rest unchanged. PassAbove differs only in
     leaving a gain exactly at x alone. */
  for (int k = 0; k < PART_LEN1; k++)
    if (g[k] >= x) g[k] = 1.0f;
}

static void PassAbove(float* g, float x) {
  for (int k = 0; k < PART_LEN1; k++)
    if (g[k] > x) g[k] = 1.0f;
}

static void SetAll(float* g, float v) {
  for (int k = 0; k < PART_LEN1; k++) g[k] = v;
}

static void ScaleAll(float* g, float v) {
  for (int k = 0; k < PART_LEN1; k++) g[k] *= v;
}

/* Overrides the gains by the block's class; returns the echo state, or -1 to
 * keep the previous one. */
static int DecisionTable(AecmCore* aecm, float* g, float c) {
  const int E = aecm->echoMode, M = aecm->magicId;
  const int N = aecm->nearFlag, F = aecm->farFlag;
  const int16_t S = aecm->smFar;
  const AecmTracker* far = &aecm->farTracker;
  const AecmTracker* near2 = &aecm->near2Tracker;
  const AecmTracker* nme = &aecm->nmeTracker;

  /* The four combinations of the two flags are handled in turn, and each returns. Within each,
     echoMode and magicId choose the thresholds. Some paths leave the computed gains as they are. */
  if (N == 1 && F == 0) {
    if (E > 2) {
      if (M >= 2 && M <= 14) {
        if (S > 1799 && c < 0.3f)
          PassAtLeast(g, 0.1f);
        else if (S <= 1799)
          SetAll(g, 1.0f);
      } else if (AboveFrac(aecm->smNear2, near2, 0.25f)) {
        PassAtLeast(g, 0.1f);
      } else if (BelowFrac(S, far, 0.5f)) {
        PassAtLeast(g, 0.2f);
      } else {
        PassAtLeast(g, 0.5f);
      }
    } else if (c <= 0.3f) {
      /* Two-valued gain: 0.1 is the floor, so weak bins stay faintly audible rather than being
         cut. */
      for (int k = 0; k < PART_LEN1; k++) g[k] = g[k] >= 0.1f ? 1.0f : 0.1f;
    }
    return 2;
  }
  if (N == 0 && F == 1) {
    /* Only rows whose slow far level is positive compare the ratio. */
    const int ratio_low =
        E == 0 || (aecm->slowFar > 0.0 && aecm->slowNear / aecm->slowFar < 1.1);
    /* Far end alone: from mode 3 up the whole block is muted, and below that only with clear signs
       of echo. Otherwise just the bins under 0.05 are zeroed. */
    if (E >= 3 || c > 0.4f) {
      SetAll(g, 0.f);
    } else if (c > 0.2f && BelowFrac(aecm->smNearMinusEcho, nme, 0.25f) && ratio_low) {
      SetAll(g, 0.f);
    } else if (AboveFrac(S, far, 0.7f) &&
               (BelowFrac(aecm->smNear2, near2, 0.5f) || aecm->blockCounter <= 2500) &&
               ratio_low) {
      SetAll(g, 0.f);
    } else {
      for (int k = 0; k < PART_LEN1; k++)
        if (g[k] < 0.05f) g[k] = 0.f;
    }
    return 1;
  }
  if (N == 1 && F == 1) {
    if (E > 2) {
      if (M < 2 || M > 18) {
        /* Both figures come from the already suppressed spectrum: bandFig1 is the upper half's
           smoothed magnitude and bandRatio relates it to the lower half. Much left in the upper
           half mutes the block. */
        if (aecm->bandRatio > 0.8f || aecm->bandFig1 > 100.f)
          SetAll(g, 0.f);
        else
          PassAbove(g, 0.5f);
      } else {
        const int strong = S >= 3001 && far->range >= 1001 && AboveFrac(S, far, 0.5f) && c > 0.3f;
        /* The slow level is a double; it is clamped first because converting an out-of-range value
           to int16 is undefined. */
        const int16_t slow = (int16_t)(aecm->slowFar > 32767.0 ? 32767 : (aecm->slowFar < -32768.0 ? -32768 : aecm->slowFar));
        const int strong_slow =
            slow >= 3001 && far->range >= 1001 && AboveFrac(slow, far, 0.5f) && c > 0.3f;
        if (strong || strong_slow)
          ScaleAll(g, 0.1f);
        else
          PassAbove(g, 0.5f);
      }
      return 3;
    }
    /* Returning -1 leaves the reported echo state as it was. Coherence above 0.3 and up to 0.5
       leaves the gains alone too. */
    if (M < 2 || M > 14) {
      if (c > 0.5f) {
        SetAll(g, 0.f);
      } else if (c <= 0.3f) {
        for (int k = 0; k < PART_LEN1; k++) {
          if (g[k] < 0.5f) g[k] = 0.5f;
          if (g[k] > 0.8f) g[k] = 1.0f;
        }
      }
      return -1;
    }
    for (int k = 0; k < PART_LEN1; k++) {
      /* Keeps double talk audible: 0.1 is raised to 0.3, 0.6 stays, and 0.85 becomes 1. */
      if (g[k] < 0.3f) g[k] = 0.3f;
      if (g[k] > 0.8f) g[k] = 1.0f;
    }
    return 3;
  }
  /* Neither end active. */
  if (E >= 3) {
    if (S <= 1799 && !aecm->pendingSilence) {
      SetAll(g, 1.0f);
      return 2;
    }
    int state;
    if (aecm->pendingSilence) {
      SetAll(g, 0.f);
      /* Counts muted blocks and stops at the int16 maximum instead of wrapping. */
      if (aecm->silenceCounter < TAVIX_SPL_WORD16_MAX) aecm->silenceCounter++;
      state = 1;
    } else if (c > 0.4f) {
      SetAll(g, 0.f);
      state = 0;
    } else {
      for (int k = 0; k < PART_LEN1; k++) g[k] = g[k] > 0.1f ? 1.0f : 0.f;
      state = 0;
    }
    /* Lifts the pending silence after at least 626 muted blocks if the far range is small and
       coherence low. The gains for this block are already set, so the change takes effect from the
       next one. */
    if (aecm->silenceCounter >= 626 && far->range <= 1499 && c < 0.3f) {
      aecm->pendingSilence = 0;
      aecm->silenceCounter = 0;
    }
    return state;
  }
  if (c <= 0.3f) {
    if (!aecm->pendingSilence) {
      PassAtLeast(g, 0.1f);
    } else {
      for (int k = 0; k < PART_LEN1; k++)
        if (g[k] <= 0.2f) g[k] = 0.f;
    }
    return 0;
  }
  if (c <= 0.5f) return 0;
  /* Coherence is above 0.5 here, so the block is treated as echo: scaled to a tenth for this id,
     muted for the others. */
  if (M == 3) {
    ScaleAll(g, 0.1f);
  } else {
    SetAll(g, 0.f);
  }
  return 1;
}

/* Inverse transform of a Q14-scaled spectrum and overlap-add into out. */
static void InverseAndOverlap(AecmCore* aecm, const int16_t* spectrum, int16_t q_domain,
                              int16_t* overlap, int16_t* out) {
  /* The imaginary signs are flipped in a local copy, so the caller's spectrum is not altered. */
  int16_t conj[2 * PART_LEN1];
  int16_t ifft[PART_LEN2];
  for (int k = 0; k < PART_LEN1; k++) {
    conj[2 * k] = spectrum[2 * k];
    conj[2 * k + 1] = (int16_t)-(int32_t)spectrum[2 * k + 1];
  }
  const int e = TavixRtcSpl_RealInverseFFT(aecm->real_fft, conj, ifft);
  /* Combines the scaling reported by the transform with the fractional bits of the spectrum, so
     one shift takes the samples back to plain 16-bit scale. */
  const int shift = e - q_domain;
  for (int i = 0; i < PART_LEN; i++) {
    /* The first half is windowed with the rising side of the Q14 window and added to the tail
       saved by the previous block. */
    const int32_t y = (ifft[i] * TavixRtcAecm_kSqrtHanning[i] + 8192) >> 14;
    const int32_t shifted = AecmShiftW16Sat(y, shift);
    out[i] = TavixRtcSpl_SatW32ToW16(shifted + overlap[i]);
    /* The second half uses the window backwards, from index PART_LEN down to 1. overlap[i] may be
       replaced only now, after out[i] has used it; each band needs its own overlap buffer for the
       same reason. */
    const int32_t o = (ifft[PART_LEN + i] * TavixRtcAecm_kSqrtHanning[PART_LEN - i]) >> 14;
    overlap[i] = AecmShiftW16Sat(o, shift);
  }
}

static void ComfortNoise(AecmCore* aecm, const uint16_t* near_abs, int16_t near_q,
                         const int16_t* h, int16_t* Y) {
  /* The estimate is kept with 15 fractional bits whatever near_q is, so it stays valid when near_q
     changes. A magnitude of 10 at near_q 3, that is 1.25, is shifted by 12 to 40960. */
  const int s = 15 - near_q;
  int shift;
  /* The first blocks let the estimate fall by 1/64 of the gap per block, later ones by 1/512, so
     it settles quickly at the start. */
  if (aecm->noiseEstCtr < STARTUP_BLOCK_LIMIT) {
    aecm->noiseEstCtr++;
    shift = 6;
  } else {
    shift = 9;
  }
  int16_t noise[PART_LEN1];
  for (int k = 0; k < PART_LEN1; k++) {
    int32_t* est = &aecm->noiseEst[k];
    const int32_t T = AecmShiftW32Sat(near_abs[k], s);
    /* The estimate follows the noise floor: it moves down towards quieter blocks and creeps up by
       a fixed small rate otherwise, so short speech hardly lifts it. */
    if (*est > T) {
      aecm->noiseEstTooLowCtr[k] = 0;
      if ((*est >> shift) > 0) {
        *est -= (*est - T) >> shift;
      } else {
        /* Here the estimate is so small that the shifted step would be 0, so it drops by 1 on
           every fifth such block instead. */
        aecm->noiseEstTooHighCtr[k]++;
        if (aecm->noiseEstTooHighCtr[k] >= 5) {
          *est -= 1;
          aecm->noiseEstTooHighCtr[k] = 0;
        }
      }
    } else {
      aecm->noiseEstTooHighCtr[k] = 0;
      /* Growth is 2049/2048 per block. From 2^19 up the shift comes first and the product is taken
         in 64 bits and clamped; below that, multiplying first keeps precision and still fits 32
         bits. For example, 4096 becomes 4098. */
      if ((*est >> 19) > 0) {
        const int64_t grown = (int64_t)(*est >> 11) * 2049;
        *est = grown > TAVIX_SPL_WORD32_MAX ? TAVIX_SPL_WORD32_MAX : (int32_t)grown;
      } else if ((*est >> 11) > 0) {
        *est = (*est * 2049) >> 11;
      } else {
        /* Under 2048 the proportional growth would round to nothing, so 1 to 4 is added on every
           fifth such block; 1024 gets 3. */
        aecm->noiseEstTooLowCtr[k]++;
        if (aecm->noiseEstTooLowCtr[k] >= 5) {
          *est += (*est >> 9) + 1;
          aecm->noiseEstTooLowCtr[k] = 0;
        }
      }
    }
    int32_t n = AecmShiftW32Sat(*est, -s);
    /* A level beyond int16 is clipped, and the stored estimate is pulled back to match so that it
       does not keep growing past what can be used. */
    if (n > 32767) {
      n = 32767;
      *est = AecmShiftW32Sat(32767, s);
    }
    /* Noise fills in only what the gain removed: at gain 16384 it is 0, and at 4096 a level of 100
       adds 75. This needs h within 0 to 16384. */
    noise[k] = (int16_t)((n * (16384 - h[k])) >> 14);
  }

  int16_t random[PART_LEN];
  TavixRtcSpl_RandUArray(random, PART_LEN, &aecm->seed);
  /* Bin 0 gets no noise, and the last bin only a real part, since both are purely real in the
     spectrum of a real signal. */
  for (int k = 1; k < PART_LEN1; k++) {
    /* Maps a random value of 0 to 32767 to an angle index of 0 to 358, which stays inside both
       tables. */
    const int index = (359 * random[k - 1]) >> 15;
    const int16_t re = (int16_t)((noise[k] * TavixRtcAecm_kCosTable[index]) >> 13);
    const int16_t im = (int16_t)((-noise[k] * TavixRtcAecm_kSinTable[index]) >> 13);
    Y[2 * k] = TavixRtcSpl_AddSatW16(Y[2 * k], re);
    if (k < PART_LEN) Y[2 * k + 1] = TavixRtcSpl_AddSatW16(Y[2 * k + 1], im);
  }
}

/* Turns the coherence into gains and applies them to one block. UpdateCoherence and DoubleTalk
   must have run for the block first, as their coherence and flags are read here. The order inside
   matters: raw gains, overdrive, band figures, decision table, fixed-point changes, then noise and
   the inverse transform. The upper band is optional; a null upper_spectrum skips it. */
void TavixRtcAecm_Suppress(AecmCore* aecm, const int16_t* near_spectrum, const uint16_t* near_abs,
                           int16_t near_q, const int16_t* upper_spectrum, int16_t* out,
                           int16_t* upper_out) {
  float g[PART_LEN1];
  float sorted[12];
  const float c = aecm->meanCoherence;
  const float qscale = 1.0f / (float)(1 << near_q);

  for (int k = 0; k < PART_LEN1; k++) {
    /* Rounding can take the coherence a hair above 1; a negative base would
     * give powf a NaN. */
    float v = 1.0f - aecm->coherence[k];
    g[k] = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
  }
  /* Sorts a copy of the gains of bins 4 to 15, so g keeps its bin order. Entry 5 is a near-median
     value for minimum tracking, and entry 8 a higher quantile used to limit gains below. */
  memcpy(sorted, &g[4], sizeof(sorted));
  qsort(sorted, 12, sizeof(float), CmpFloat);
  const float pref_low = sorted[5];
  const float pref = sorted[8];

  if (pref_low < 0.6f && pref_low < aecm->localMin) {
    aecm->localMin = pref_low;
    aecm->minGain = pref_low;
    aecm->newMinFlag = 1;
    aecm->minCounter = 0;
  }
  /* The minimum drifts upwards so that an old one is forgotten: with mult 1 it takes 500 blocks
     from 0.2 to 0.6. */
  aecm->localMin += 0.0008f / aecm->mult;
  if (aecm->localMin > 1.0f) aecm->localMin = 1.0f;
  if (aecm->newMinFlag == 1) {
    aecm->minCounter++;
    /* The block that finds a minimum counts 1, so the overdrive is renewed one block later unless
       a lower minimum restarts the count. The exponent is chosen so that minGain raised to it is
       about e^-9: 0.05 gives about 3. The small constants keep logf away from zero. */
    if (aecm->minCounter == 2) {
      aecm->newMinFlag = 0;
      aecm->minCounter = 0;
      const float od = -9.0f / (logf(aecm->minGain + 1e-10f) + 1e-10f);
      aecm->overdrive = od < 1.0f ? 1.0f : od;
    }
  }
  /* Moves quickly towards stronger suppression and ten times slower back. */
  if (aecm->smoothOverdrive > aecm->overdrive)
    aecm->smoothOverdrive = 0.99f * aecm->smoothOverdrive + 0.01f * aecm->overdrive;
  else
    aecm->smoothOverdrive = 0.9f * aecm->smoothOverdrive + 0.1f * aecm->overdrive;

  for (int k = 0; k < PART_LEN1; k++) {
    /* Gains above the quantile are pulled towards it, more so at higher bins. At bin 29 the weight
       is 0.3, so 0.9 with pref 0.5 becomes 0.78. */
    if (g[k] > pref)
      g[k] = g[k] * (1.0f - TavixRtcAecm_weightCurve[k]) + pref * TavixRtcAecm_weightCurve[k];
    /* The exponent doubles from the lowest to the highest bin. With an overdrive of 2 a gain of
       0.5 becomes 0.25 at bin 0 and 0.0625 at bin 64. */
    g[k] = powf(g[k], TavixRtcAecm_overDriveCurve[k] * aecm->smoothOverdrive);
  }

  {
    float A[8];
    for (int band = 0; band < 8; band++) {
      float sum = 0.f;
      /* Bins 0 and 1 are left out, which is why the first band averages over 6 bins and the others
         over 8. */
      for (int k = 8 * band; k < 8 * band + 8; k++)
        if (k >= 2) sum += near_abs[k] * g[k] * qscale;
      A[band] = sum / (band == 0 ? 6.f : 8.f);
    }
    aecm->bandFig0 = 0.9f * aecm->bandFig0 + 0.1f * (A[0] + A[1] + A[2] + A[3]) / 4.f;
    aecm->bandFig1 = 0.9f * aecm->bandFig1 + 0.1f * (A[4] + A[5] + A[6] + A[7]) / 4.f;
    /* With nothing left in the lower half the ratio keeps its last value rather than dividing by
       zero. */
    if (aecm->bandFig0 != 0.f)
      aecm->bandRatio = 0.9f * aecm->bandRatio + 0.1f * aecm->bandFig1 / aecm->bandFig0;
  }

  const int state = DecisionTable(aecm, g, c);
  if (state >= 0) aecm->echoState = (int16_t)state;

  const int M = aecm->magicId;
  if (M == 46 || M == 51) {
    for (int k = 48; k < PART_LEN1; k++) g[k] *= 0.3f;
  } else if (M == 61) {
    for (int k = 48; k <= 56; k++) g[k] *= 0.3f;
  }

  int16_t h[PART_LEN1];
  /* Gains are within 0 to 1 at this point, so the Q14 value is at most 16384 and fits int16. */
  for (int k = 0; k < PART_LEN1; k++) h[k] = (int16_t)(g[k] * 16384.f);

  {
    /* These sums feed GetDbSuppressed. They use the float gains, so the squaring, the cap and the
       presence bypass below do not show in them. */
    double ns = 0.0, os = 0.0;
    for (int k = 0; k < 40; k++) {
      ns += near_abs[k] * (double)qscale;
      os += g[k] * near_abs[k] * (double)qscale;
    }
    aecm->nearSum = 0.9 * aecm->nearSum + 0.1 * ns;
    aecm->outSum = 0.9 * aecm->outSum + 0.1 * os;
  }

  if (aecm->mult == 2) {
    int32_t sum = 0;
    /* Squares the Q14 gains, so one half (8192) becomes a quarter (4096). The average is taken
       from the squared gains and then caps the bins from 24 up. */
    for (int k = 0; k < PART_LEN1; k++) h[k] = (int16_t)((h[k] * h[k]) >> 14);
    for (int k = 4; k <= 24; k++) sum += h[k];
    const int16_t avg = (int16_t)(sum / 21);
    for (int k = 24; k < PART_LEN1; k++)
      if (h[k] > avg) h[k] = avg;
  }
  if (aecm->presence.enabled && aecm->presence.result == 0) {
    /* No echo found: unity gain everywhere. ComfortNoise reads these same gains and so adds
       nothing either. */
    for (int k = 0; k < PART_LEN1; k++) h[k] = 16384;
  }

  int16_t Y[2 * PART_LEN1];
  /* k >> 1 gives the real and imaginary part of a bin the same gain, which leaves the phase
     unchanged. */
  for (int k = 0; k < 2 * PART_LEN1; k++)
    Y[k] = TavixRtcSpl_SatW32ToW16((h[k >> 1] * near_spectrum[k] + 8192) >> 14);

  int16_t upperY[2 * PART_LEN1];
  if (upper_spectrum != NULL) {
    /* The upper band is muted unless near speech is flagged alone and more than 999 blocks have
       passed; it has one gain for all bins. */
    float upper_gain = 0.f;
    if (aecm->nearFlag == 1 && aecm->farFlag == 0 && aecm->blockCounter > 999)
      upper_gain = (M == 9 || M == 14) ? 0.1f : 1.0f;
    const int16_t uh = (int16_t)(upper_gain * 16384.f);
    for (int k = 0; k < 2 * PART_LEN1; k++)
      upperY[k] = TavixRtcSpl_SatW32ToW16((uh * upper_spectrum[k] + 8192) >> 14);
  }

  /* Must follow the last change to h and precede the inverse transform, because it adds to Y
     according to the final gains. */
  ComfortNoise(aecm, near_abs, near_q, h, Y);

  InverseAndOverlap(aecm, Y, near_q, aecm->outBuf, out);
  if (upper_spectrum != NULL && upper_out != NULL)
    InverseAndOverlap(aecm, upperY, aecm->upperNearQDomain, aecm->upperOutBuf, upper_out);
}
