/* The HVXC encoder's frame driver: keeps the signal history and runs the analysis
 * stages of one 20 ms frame (160 samples at 8 kHz) in the order the bitstream mode
 * needs, giving the frame's full index set. Everything lives in the record: encoders
 * in one process share nothing, and nothing allocates after initialisation. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_ENCODER_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_ENCODER_H_

#include <stdint.h>

#include "speech_codecs/hvxc/src/hvxc_harm.h"
#include "speech_codecs/hvxc/src/hvxc_hpf.h"
#include "speech_codecs/hvxc/src/hvxc_lpc.h"
#include "speech_codecs/hvxc/src/hvxc_lspq.h"
#include "speech_codecs/hvxc/src/hvxc_pack.h"
#include "speech_codecs/hvxc/src/hvxc_pitch_est.h"
#include "speech_codecs/hvxc/src/hvxc_services.h"
#include "speech_codecs/hvxc/src/hvxc_vuv.h"
#include "speech_codecs/hvxc/src/hvxc_vxc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint32_t ready; /* set by initialisation: a record of zeros is refused */
  int delay;    /* 0: analyse the newest window; 1: one frame of pitch look-ahead */
  int variable; /* variable-rate bitstream */
  int enhance;  /* 4000 bit/s fields */
  int started;  /* a frame has been coded */
  unsigned pos; /* ring position of the next frame, modulo 256 */
  float ring[256];
  float raw[512]; /* delay 1: previous window then newest; delay 0: newest in 0..255 */
  float arys[160];
  float alpha[10];
  float raw_lsp[10], q_lsp[10];
  float r0r[3];
  int prev_vuv;
  float ham[256], gamma[10];
  HvxcHpFilter hpf;
  HvxcLsfTrack lsf;
  HvxcLspPath path;
  HvxcResidue res;
  HvxcPitchEstimator pitch;
  HvxcHarmTables tabs;
  HvxcAmRecord am[kHvxcHarmonics];
  HvxcVuv vuv;
  HvxcVxc vxc;
  HvxcCounters counters;
  unsigned lsp_repairs; /* enhanced LSP vectors that had to be stabilised */
} HvxcEncoder;

/* Starts an encoder afresh. Returns 0, or -1 for a null record. */
int HvxcEncoderInit(HvxcEncoder* e, int delay_mode, int variable, int enhance);

/* One frame: samples[160] to the frame's indices. Returns 0, or -1 (nothing written)
 * for a null record, samples or output, or a record never initialised. */
int IPC_HVXCEncParFrm(HvxcEncoder* e, const int16_t* samples, HvxcFrameParams* out);

#ifdef __cplusplus
}
#endif

#endif
