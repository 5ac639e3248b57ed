/* Howling: one strong, narrow, lasting peak in the near-end spectrum. Each
 * 64-sample block is tested for it (the instant decision); a state with a
 * hold time follows, and while it is set the captured low band is turned
 * down and the high band silenced. */
#include <math.h>
#include <string.h>

#include "modules/audio_processing/exception_detection/ed_core.h"

/* The peak search stops below this bin, so a peak at k always has both neighbours k - 1 and k + 1
   inside the 64-entry spectrum. */
enum { kLastBin = ED_PART_LEN - 1 };

static const float kPeakThreshold = 130000.0f;
static const float kCandidateThreshold = 160000.0f;
static const float kPhprThreshold = 5.6234136f; /* 15 dB in amplitude */
static const float kPnprThreshold = 1.4125376f; /* 3 dB in amplitude */

/* Clears the decisions and their histories. gain and last_peak_bin are left alone;
   EnableHowlingControl restores the gain itself. */
void TavixRtcEd_ResetHowling(EdCore* core) {
  atomic_store(&core->howling_state, 0);
  atomic_store(&core->damped_speech_count, 0);
  atomic_store(&core->instant_howling, 0);
  atomic_store(&core->new_step_flag, 0);
  core->howling_block_count = 0;
  core->quiet_block_count = 0;
  core->howling_level = 0;
  memset(core->candidate_history, 0, sizeof(core->candidate_history));
  core->candidate_index = 0;
  memset(core->high_peak_count, 0, sizeof(core->high_peak_count));
  memset(core->persistence, 0, sizeof(core->persistence));
  core->persistence_column = 0;
  core->spectral_variance = 0.0f;
}

/* When switching on, the histories are cleared before the flag is stored, so a capture thread that
   sees control go from off to on starts from a fresh state. Switching off also drops
   howling_state, which stops the gain. */
int TavixRtcEd_EnableHowlingControl(EdCore* core, int on) {
  atomic_store(&core->howling_state, 0);
  atomic_store(&core->damped_speech_count, 0);
  if (on) {
    core->gain = 1.0f;
    TavixRtcEd_ResetHowling(core);
  }
  atomic_store(&core->howling_control_on, on);
  return 0;
}

/* Packs two values into one: state 1 with 7 damped frames gives 1031. The count restarts at 0 with
   each read, so it covers the time since the last poll, and it stays separable from the state
   while below 1024. */
int TavixRtcEd_GetHowlingState(EdCore* core) {
  return 1024 * atomic_load(&core->howling_state) + atomic_exchange(&core->damped_speech_count, 0);
}

int TavixRtcEd_GetHowlingFrequency(EdCore* core, float* hz) {
  *hz = atomic_load(&core->howling_frequency_hz);
  /* Taken and cleared in one operation, so each step is reported to one reader only. */
  return atomic_exchange(&core->new_step_flag, 0);
}

int TavixRtcEd_GetInstantHowlingState(const EdCore* core) {
  return atomic_load(&((EdCore*)core)->instant_howling);
}

int TavixRtcEd_SetFarendHowlingState(EdCore* core, int flag) {
  atomic_store(&core->farend_howling, flag ? 1 : 0);
  return 0;
}

/* One pass keeps the two largest magnitudes. For 5, 9, 7 in bins 1-3, bin 2 pushes bin 1 down to
   second place, then bin 3 replaces it, giving peak 2 and second 3. A silent spectrum yields peak
   bin 0 and second bin -1. */
void TavixRtcEd_MaxFrequencyComponent(const float* mag, int* peak_bin, float* peak,
                                      int* second_bin, float* second) {
  int p = 0, s = -1; /* no second bin until one is found */
  float pv = 0.0f, sv = 0.0f;
  for (int k = 1; k < kLastBin; ++k) {
    if (mag[k] > pv) {
      s = p > 0 ? p : -1;
      sv = pv;
      p = k;
      pv = mag[k];
    } else if (mag[k] > sv) {
      s = k;
      sv = mag[k];
    }
  }
  *peak_bin = p;
  *peak = pv;
  *second_bin = s;
  *second = sv;
}

/* The peak refined by a parabola through it and its neighbours. */
static void Refine(const float* mag, int k, float* value, float* position) {
  /* k has to be 1-62. With neighbours 2 and 3 around 4, d is -3 and delta about -0.17, so the peak
     is put at k + 0.17 with a height of about 4.04. */
  const float a = mag[k - 1], b = mag[k], c = mag[k + 1];
  const float d = a + c - 2 * b;
  /* A curvature below 1 in size is treated as flat, which also keeps d from being a zero divisor. */
  if ((int)d != 0) {
    const float delta = 0.5f * (c - a) / d;
    *value = b - 0.25f * (c - a) * delta;
    *position = (float)k - delta;
  } else {
    *value = b;
    *position = (float)k;
  }
}

static int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

/* Compares the refined peak with the largest of three bins around half, double and triple its
   position; one ratio under the threshold rejects it. A peak at 10 is checked against bins 4-6,
   19-21 and 29-31. */
int TavixRtcEd_PHPR(const float* mag, int k, float threshold) {
  float peak, q;
  Refine(mag, k, &peak, &q);
  static const float kFactors[3] = {0.5f, 2.0f, 3.0f};
  for (int f = 0; f < 3; ++f) {
    /* Clamped so that i - 1 and i + 1 stay within bins 1-63. */
    const int i = Clamp((int)(kFactors[f] * q + 0.5f), 2, 62);
    float h = mag[i - 1];
    if (mag[i] > h) h = mag[i];
    if (mag[i + 1] > h) h = mag[i + 1];
    if (peak / ((h > 0 ? h : 0) + 0.01f) < threshold) return 0;
  }
  return 1;
}

/* Compares the refined peak with the spectrum one to four bins away on both sides. Positions are
   fractional, so values are interpolated: a peak at 10.25 is checked at 11.25, three quarters of
   bin 11 plus a quarter of bin 12. */
int TavixRtcEd_PNPR(const float* mag, int k, float threshold) {
  float peak, q;
  Refine(mag, k, &peak, &q);
  static const int kOffsets[8] = {-4, -3, -2, -1, 1, 2, 3, 4};
  for (int o = 0; o < 8; ++o) {
    const float x = q + (float)kOffsets[o];
    int i0 = (int)x, i1 = (int)(x + 1);
    i0 = i0 <= 0 ? 1 : i0 > 63 ? 63 : i0;
    i1 = i1 <= 0 ? 1 : i1 > 63 ? 63 : i1;
    float v = mag[i0];
    /* Clamping at the edges can make both indices equal; skipping the interpolation then avoids
       dividing by zero. */
    if (i1 != i0) v += (mag[i1] - mag[i0]) * (x - (float)i0) / (float)(i1 - i0);
    if (peak / (v + 0.01f) < threshold) return 0;
  }
  return 1;
}

/* Only bins from 32 up are counted, which also keeps out a second bin of -1. */
static void UpdateMaxFreqCount(EdCore* core, int p, int s, float peak) {
  if (peak > kPeakThreshold) {
    if (p >= 32) core->high_peak_count[p - 32] += 1.0f;
    if (s >= 32) core->high_peak_count[s - 32] += 1.0f;
  }
  for (int j = 0; j < ED_HIGH_BINS; ++j) core->high_peak_count[j] *= 0.99f;
}

/* A bin is persistent when its count was at least 10 in 22 of the last 25 blocks. Hit in every
   block from a reset, a bin passes 10 at the 11th block and becomes persistent at the 32nd. */
static int CheckMaxFreqPersistence(EdCore* core) {
  int persistent = 0;
  for (int j = 0; j < ED_HIGH_BINS; ++j)
    core->persistence[j][core->persistence_column] = core->high_peak_count[j] >= 10.0f;
  for (int j = 0; j < ED_HIGH_BINS && !persistent; ++j) {
    int ones = 0;
    for (int c = 0; c < ED_HOWLING_HISTORY; ++c) ones += core->persistence[j][c];
    if (ones >= 22) persistent = 1;
  }
  core->persistence_column = (core->persistence_column + 1) % ED_HOWLING_HISTORY;
  return persistent;
}

/* Needs at least 6 candidates among the last 25 blocks, all at one bin: a candidate at another bin
   wipes the history first. Blocks without a candidate only add a 0, so short gaps are tolerated. */
static int UpdateFullbandHowling(EdCore* core, int candidate, int p) {
  if (candidate && p != core->last_peak_bin)
    memset(core->candidate_history, 0, sizeof(core->candidate_history));
  if (candidate) core->last_peak_bin = p;
  core->candidate_history[core->candidate_index] = candidate;
  core->candidate_index = (core->candidate_index + 1) % ED_HOWLING_HISTORY;
  int ones = 0;
  for (int i = 0; i < ED_HOWLING_HISTORY; ++i) ones += core->candidate_history[i];
  return ones > 5;
}

/* Turns one block into an instant decision, a new gain and the held state. It runs per 64-sample
   block, so its counters are in blocks, while HowlingGain applies the result per frame. */
void TavixRtcEd_HowlingAnalysis(EdCore* core, float spectrum[2][ED_PART_LEN1],
                                float voice_probability) {
  float mag[ED_PART_LEN];
  mag[0] = 0.0f;
  for (int k = 1; k < ED_PART_LEN; ++k)
    mag[k] = sqrtf(spectrum[0][k] * spectrum[0][k] + spectrum[1][k] * spectrum[1][k]);

  int p, s;
  float peak, second;
  TavixRtcEd_MaxFrequencyComponent(mag, &p, &peak, &s, &second);
  UpdateMaxFreqCount(core, p, s, peak);
  const int persistent = CheckMaxFreqPersistence(core);
  /* 128 bins over the split rate. */
  const int split_rate = core->sample_rate == 8000 ? 8000 : 16000;
  /* Bin 20 at a split rate of 16000 reads as 2500 Hz. It is stored for every block, howling or
     not. */
  atomic_store(&core->howling_frequency_hz, (float)p * (float)split_rate / 128.0f);

  /* Starting at bin 4 keeps the peak out of its own half-frequency range: at bin 3 that range
     would be bins 1-3. */
  int candidate = p >= 4 && peak >= kCandidateThreshold && TavixRtcEd_PHPR(mag, p, kPhprThreshold) &&
                  TavixRtcEd_PNPR(mag, p, kPnprThreshold);
  /* Likely speech vetoes the candidate before it enters the history, but not the persistence of
     the high bins. */
  if (voice_probability > 0.9f) candidate = 0;
  const int fullband = UpdateFullbandHowling(core, candidate, p);
  const int instant = candidate || persistent;
  atomic_store(&core->instant_howling, instant);

  if (instant) {
    /* Falling is much faster than recovery: from 1 to the floor takes 7 blocks at 0.5 or 56 at
       0.92, while the way back at 1.002 takes about 2300. */
    core->gain *= persistent && fullband ? 0.5f : 0.92f;
  } else {
    core->gain *= 1.002f;
    if (voice_probability > 0.95f && core->spectral_variance < 2000000.0f) core->gain = 1.0f;
  }
  /* The gain only recovers by multiplication, so the floor keeps it from sinking to where that
     would take far longer. */
  if (core->gain < 0.01f) core->gain = 0.01f;
  if (core->gain > 1.0f) core->gain = 1.0f;

  const int flagged = persistent || fullband;
  if (flagged && atomic_load(&core->howling_state) == 0) {
    atomic_store(&core->howling_state, 1);
    atomic_store(&core->new_step_flag, 1);
    core->howling_block_count = 0;
    core->quiet_block_count = 0;
    core->howling_level = 1;
  } else if (flagged) {
    /* Every 100 further flagged blocks raise the level, 1, 3, 5 and at most 7. Unflagged blocks
       between them do not restart this count. */
    const int before = core->howling_block_count++;
    core->quiet_block_count = 0;
    if (before >= 99) {
      core->howling_block_count = 0;
      if (core->howling_level <= 6) core->howling_level += 2;
      atomic_store(&core->new_step_flag, 1);
    }
  } else if (atomic_load(&core->howling_state) == 1) {
    /* Quiet blocks must be consecutive, as a flagged one zeroes the count. Each run of 1250, 5 s
       at 16 kHz, lowers the level by 2, and at level 1 ends the state, so level 7 takes four runs. */
    if (++core->quiet_block_count >= 1250) {
      if (core->howling_level >= 2) {
        core->howling_level -= 2;
        core->quiet_block_count = 0;
      } else {
        atomic_store(&core->howling_state, 0);
        core->howling_block_count = core->quiet_block_count = core->howling_level = 0;
      }
    }
  }
}

/* Does nothing unless control is on and the state is held, even if the gain has already begun to
   fall. With the gain at most 1, the scaled sample still fits in 16 bits. */
void TavixRtcEd_HowlingGain(EdCore* core, int16_t* near, int16_t* near_high,
                            float voice_probability) {
  if (!atomic_load(&core->howling_control_on) || atomic_load(&core->howling_state) != 1) return;
  float before = 0.0f, after = 0.0f;
  for (int i = 0; i < ED_FRAME_LEN; ++i) {
    const float x = (float)near[i];
    const int16_t y = (int16_t)(x * core->gain);
    before += x * x;
    after += (float)y * (float)y;
    near[i] = y;
  }
  if (near_high != NULL && core->sample_rate == 32000) memset(near_high, 0, sizeof(int16_t) * ED_FRAME_LEN);
  /* The ratio is one of energies: a gain of 0.8 gives 0.64 and is counted, 0.9 gives 0.81 and is
     not. The small term avoids dividing by zero on silence. */
  if (voice_probability > 0.9f && after / (before + 0.01f) < 0.707f)
    atomic_fetch_add(&core->damped_speech_count, 1);
}
