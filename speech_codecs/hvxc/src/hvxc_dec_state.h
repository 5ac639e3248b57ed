/* The HVXC decoder's record: configuration, per-call values, the histories the first
 * stage keeps between frames, the second stage's pairs and every synthesis, noise and
 * post-filter memory. One record per decoder; nothing in it is shared, so decoders in
 * one process (and on several threads) never interact. Arithmetic is 32-bit float
 * unless a routine says double. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_DEC_STATE_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_DEC_STATE_H_

#include <stdint.h>

#include "speech_codecs/hvxc/src/hvxc_services.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kHvxcDecHarm = 128,       /* harmonic amplitudes per frame */
  kHvxcDecFrame = 160,      /* samples per frame */
  /* Longest continuous-pitch layout: pitch floor 8 gives a read step of 16 samples per
   * output sample, ceil(21 x 16 + 141 x 16) + round(20 x 16) in delay mode 0. */
  kHvxcDecLayout = 2944
};

/* Stage option bits. */
enum {
  kHvxcOptNoPostFilter = 1u << 0,
  kHvxcOptZeroPhase = 1u << 1,
  kHvxcOptNoVoicedNoise = 1u << 2,
  kHvxcOptNoNoiseSubst = 1u << 3
};

/* Formant post filter memories (the voiced one and the noise one share the shape). */
typedef struct {
  float tilt_last;     /* last input of the tilt stage */
  float xhist[10];     /* tilt-stage outputs, newest first */
  float yhist[10];     /* new-path outputs, newest first */
  float prev_num[11];  /* last segment's weighted sets */
  float prev_den[11];
  float gain;          /* last frame's gain */
  float hpf[4];        /* noise filter's high-pass biquad */
} HvxcPostFilter;

typedef struct {
  float s1[4];         /* first biquad */
  double s2[8];        /* fourth-order stage, two sections of {x1, x2, y1, y2} */
  float s3[4];         /* last biquad */
  double coef3[5];     /* last biquad's coefficients */
} HvxcBandChain;

/* What the decoder would have printed, counted for tests and callers. */
typedef struct {
  uint32_t undetermined;   /* continuous-pitch reads past the laid-out signal */
  uint32_t nonfinite;      /* frames that held a non-finite sample (made silent) */
  uint32_t stabilised;     /* enhanced LSP vectors that needed re-spacing */
  uint32_t lost;           /* frames the simulated loss took */
} HvxcDecCounters;

typedef struct {
  /* configuration */
  int32_t var_mode;
  int32_t rate_mode;
  uint32_t extension;
  int32_t delay_mode;      /* 0 or 1 */
  uint32_t options;
  int32_t loss_percent;
  /* per call */
  int32_t dec_mode;
  float speed;
  float pitch_factor;
  int32_t lsp_pred_allowed;
  /* speed loop: integer counters and a fractional position, so that decoding never
   * stalls however long the stream runs */
  uint64_t in_frames;      /* calls that reached the synthesis loop */
  int64_t next_out;        /* ceiling of the output position */
  int64_t pos_whole;       /* output position = pos_whole + pos_frac */
  float pos_frac;          /* in [0, 1) */
  uint32_t loss_seed;
  HvxcRandom rnd;
  /* first-stage histories */
  int32_t vuv[2];
  float pitch[2];
  float amp[2][kHvxcDecHarm];
  int32_t exc_slot[2][12]; /* shapes[2], gains[2], enhancement shapes[4], gains[4] */
  float lsp_ring[4][10];   /* 0.5 is the Nyquist frequency */
  float lsp_mem[10];       /* 1.0 is the Nyquist frequency */
  float lsp_mem_old[10];
  int32_t last_real_vuv;
  int32_t noise_count;
  int32_t prev_gain;
  uint64_t frames;
  /* raw parameter fields */
  int32_t raw_lsp[6];      /* i0..i4 and the enhancement index */
  int32_t raw_vuv;
  int32_t raw_pitch;
  int32_t raw_env[3];      /* two shapes, gain */
  int32_t raw_exc[12];
  int32_t raw_env_enh[4];
  /* second stage */
  float lsp_pair[20];
  float exc_pair[320];
  /* synthesis */
  uint64_t synth_frames;
  int32_t syn_vuv[2];
  float syn_pitch[2];
  float syn_lsp[20];
  int32_t muted;
  float prev_level;
  float win_a[256];
  float win_b[256];
  /* voiced synthesis */
  float phase[kHvxcDecHarm];
  float period[128];
  int32_t vuv_before;      /* the voicing that was "previous" in the last call */
  float uv_overlap[320];
  float voiced_mem[10];
  float layout_old[kHvxcDecLayout];
  float layout_new[kHvxcDecLayout];
  float layout_sig[kHvxcDecLayout];
  /* noise synthesis */
  float uv_ext_mem[80];
  float noise_mem[10];
  /* post filters */
  HvxcPostFilter pf_v;
  HvxcPostFilter pf_u;
  HvxcBandChain bpf;
  HvxcDecCounters counters;
} HvxcDecState;

#ifdef __cplusplus
}
#endif

#endif
