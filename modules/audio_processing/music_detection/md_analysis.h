/* Tonality analysis and music/speech tracking of the music detector, per
 * 10 ms frame at 16, 32 or 48 kHz. */
#ifndef MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_MD_ANALYSIS_H_
#define MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_MD_ANALYSIS_H_

#include <stdint.h>

#include "modules/audio_processing/music_detection/md_fft.h"
#include "modules/audio_processing/music_detection/md_mlp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MD_DETECT_SIZE 200   /* frames of decision history */
#define MD_NB_FRAMES 8       /* frames of band energies for stationarity */
#define MD_NB_TBANDS 18
#define MD_NB_TOT_BANDS 21
#define MD_NB_TONAL_SKIP_BANDS 9
#define MD_MAX_FRAME 480
#define MD_MAX_HALF 240
#define MD_BUFFER (MD_MAX_FRAME + MD_MAX_HALF)

typedef struct {
  int32_t valid;
  float tonality;
  float tonality_slope;
  float noisiness;
  float activity;
  float music_prob;
  int32_t bandwidth;
} MdInfo;

typedef struct {
  int32_t fs; /* rate of the frames analysed so far (0 before the first) */
  float angle[MD_MAX_HALF];
  float d_angle[MD_MAX_HALF];
  float d2_angle[MD_MAX_HALF];
  float inmem[MD_BUFFER];
  int32_t mem_fill;
  float prev_band_tonality[MD_NB_TBANDS];
  float prev_tonality;
  float E[MD_NB_FRAMES][MD_NB_TBANDS];
  float low_e[MD_NB_TBANDS];
  float high_e[MD_NB_TBANDS];
  float mem[32];
  float cmean[8];
  float std[9];
  float music_prob;
  float e_tracker;
  float low_e_count;
  int32_t e_count;
  int32_t last_music;
  int32_t last_transition;
  int32_t count;
  float pspeech[MD_DETECT_SIZE];
  float pmusic[MD_DETECT_SIZE];
  float speech_confidence;
  float music_confidence;
  int32_t speech_confidence_count;
  int32_t music_confidence_count;
  int32_t write_pos;
  int32_t read_pos;
  int32_t read_subframe;
  MdInfo info[MD_DETECT_SIZE];
  /* The last analysed frame's perceptron inputs and outputs (for the
   * training tool and tests). */
  float features[MD_MLP_INPUTS];
  float frame_probs[2];
  float frame_loudness;
} MdAnalysis;

/* Analyses one frame of len = Fs / 100 samples (float, full scale 32768)
 * with the FFT of that many points; anything else does nothing. */
void md_tonality_analysis(MdAnalysis* tonal, MdInfo* info_out, const MdFftState* fft, const float* pcm,
                          int len, int32_t fs, int lsb_depth);

/* The decision for the frame just analysed: the record at the read position
 * with the music probability over the history; moves the read position on by
 * len samples at the analysed rate. */
void md_tonality_get_info(MdAnalysis* tonal, MdInfo* info_out, int len);

/* One frame: analysis then read-out (info->valid cleared first). */
void md_run_analysis(MdAnalysis* analysis, const MdFftState* fft, const float* pcm, int analysis_frame_size,
                     int frame_size, int32_t fs, int lsb_depth, MdInfo* info);

/* Arctangent by the rational approximation of the analysis (about 1e-4 rad). */
float md_fast_atan2f(float y, float x);

#ifdef __cplusplus
}
#endif

#endif
