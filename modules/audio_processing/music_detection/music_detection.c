/*
 * Wraps the music analysis in a C interface around an opaque MdState. Create allocates the
 * analysis state and sample buffer, Init adds the FFT for the chosen rate and marks the instance
 * ready, and Process refuses to run before that. Process cuts its input into 10 ms frames and runs
 * them in order through md_run_analysis, whose history and last result stay in the instance
 * between calls.
 */
#include "modules/audio_processing/music_detection/music_detection.h"

#include <stdlib.h>
#include <string.h>

#include "modules/audio_processing/music_detection/md_state.h"

int32_t TavixRtcMd_Create(void** inst) {
  if (inst == NULL) return -1;
  *inst = NULL;
  MdState* st = (MdState*)calloc(1, sizeof(MdState));
  if (st == NULL) return -1;
  st->analysis = (MdAnalysis*)calloc(1, sizeof(MdAnalysis));
  st->pcm = (float*)calloc(MD_MAX_FRAME, sizeof(float));
  if (st->analysis == NULL || st->pcm == NULL) {
    /* Either pointer may be null here; Free copes, since free and md_fft_free both accept null. */
    TavixRtcMd_Free(st);
    return -1;
  }
  *inst = st;
  return 0;
}

int32_t TavixRtcMd_Free(void* inst) {
  if (inst == NULL) return -1;
  MdState* st = (MdState*)inst;
  md_fft_free(st->fft);
  free(st->analysis);
  free(st->pcm);
  free(st);
  return 0;
}

int32_t TavixRtcMd_Init(void* inst, int32_t rate) {
  if (inst == NULL) return -1;
  if (rate != 16000 && rate != 32000 && rate != 48000) return -1;
  MdState* st = (MdState*)inst;
  if (st->initialised && st->sample_rate == rate) return 0;
  /* Cleared before the old FFT is freed, so a failed allocation leaves an instance that Process
     refuses. */
  st->initialised = 0;
  st->sample_rate = rate;
  md_fft_free(st->fft);
  st->fft = md_fft_alloc(rate / 100, NULL, 0);
  if (st->fft == NULL) return -1;
  st->initialised = 1;
  memset(st->analysis, 0, sizeof(MdAnalysis));
  memset(&st->info, 0, sizeof(st->info));
  return 0;
}

int32_t TavixRtcMd_set_config(void* inst, const void* config) {
  (void)inst;
  (void)config;
  return 0;
}

int32_t TavixRtcMd_get_config(void* inst, void* config) {
  (void)inst;
  (void)config;
  return 0;
}

int32_t TavixRtcMd_Process(void* inst, const int16_t* pcm, int16_t len, float* prob) {
  MdState* st = (MdState*)inst;
  if (st == NULL || !st->initialised || prob == NULL) return -1;
  const int frame = st->sample_rate / 100;
  /* At 48000 a frame is 480 samples: 960 runs two frames, 500 is refused, and 0 reports the last
     probability again. */
  if (len < 0 || len % frame != 0) return -1;
  if (len > 0 && pcm == NULL) return -1;
  for (int at = 0; at < len; at += frame) {
    for (int i = 0; i < frame; ++i) st->pcm[i] = (float)pcm[at + i] * 3.0517578e-5f;
    md_run_analysis(st->analysis, st->fft, st->pcm, frame, frame, st->sample_rate, 16, &st->info);
  }
  *prob = st->info.music_prob;
  return 0;
}
