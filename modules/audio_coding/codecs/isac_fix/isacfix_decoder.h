/* The fixed-point decoder's frame: one payload to 480 or 960 samples, and
 * what it leaves for the concealment. */
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_DECODER_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_DECODER_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IsacfixPlcState {
  int16_t prev_excitation[240];
  int16_t prev_postfilter_out[150];
  int32_t prev_upper_band[150];
  int16_t periodic_decay; /* Q15 */
  int16_t noise_decay;
  int16_t used;           /* 1: the last output was concealed; 3: decoding resumed */
  int16_t last_period_start; /* index into prev_excitation */
  int16_t lower_rc[12];
  int16_t upper_rc[6];
  int32_t band_gains[2];
  int16_t avg_pitch_gain;
  int16_t last_pitch_gain;
  int16_t last_pitch_lag; /* Q7 */
  int16_t overlap[80];
  int16_t pitch_cycles;
  int16_t a_q15;
  int16_t b_q15;
  int16_t pitch_index;
  int16_t stretch_lag;
  int16_t earlier_period_start;
  int16_t seed;
  int16_t noise_amplitude;
} IsacfixPlcState;

typedef struct IsacfixPostMaskingState {
  int16_t lattice_lo[13];
  int16_t lattice_hi[7];
} IsacfixPostMaskingState;

typedef struct IsacfixDecoderCore {
  IsacfixBitReader reader;
  IsacfixPostMaskingState masking;
  IsacfixPostFilterBank filterbank;
  IsacfixPitchFilterState pitch_post;
  IsacfixPlcState plc;
} IsacfixDecoderCore;

void TavixRtcIsacfix_InitPlc(IsacfixPlcState* s);
/* Initialises every state of the decoder frame. */
void TavixRtcIsacfix_InitDecoderCore(IsacfixDecoderCore* d);
/* The concealment's weights of noise (A) and periodicity (B), Q15. */
void TavixRtcIsacfix_MemshipValQ15(int16_t in, int16_t* a, int16_t* b);
/* One period resampled linearly from n_in to n_out values. */
void TavixRtcIsacfix_LinearResampler(const int16_t* in, int16_t* out, int16_t n_in, int16_t n_out);
/* 480 samples of substitute speech; *frame_length 480. Returns 0. Before
 * any payload was decoded the output is silent and no state changes. */
int TavixRtcIsacfix_DecodePlcImpl(int16_t* out, IsacfixDecoderCore* d, int16_t* frame_length);

/* Decodes the payload the reader points at. Returns the bytes the coder
 * consumed up to the last spectrum, or a negative error code. */
int TavixRtcIsacfix_DecodeImpl(int16_t* out, IsacfixDecoderCore* d, int16_t* frame_length);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_DECODER_H_ */
