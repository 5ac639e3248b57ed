/* Frame encoder and decoder of the G.722.1 Annex C coder (28 regions of 20
 * coefficients, 640-sample frames), in the saturating operators. */
#ifndef SPEECH_CODECS_G7221C_G7221C_CODER_H_
#define SPEECH_CODECS_G7221C_G7221C_CODER_H_

#include "speech_codecs/g7221c/basic_op.h"
#include "speech_codecs/g7221c/g7221c_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

#define G7221C_MAX_WORDS 60

/* What one frame carried, filled by either side when asked: the test of the
 * bit stream compares the encoder's with the decoder's. */
typedef struct {
  Word16 power_index[G7221C_NUM_REGIONS];
  Word16 categories[G7221C_NUM_REGIONS];
  Word16 control;
  Word16 vector_index[G7221C_NUM_REGIONS][G7221C_REGION_SIZE];
  Word16 vector_count[G7221C_NUM_REGIONS];
  /* Encoder only: each region's index in the coefficients' own scale and
   * the quantiser bin of every coefficient (for the table training). */
  Word16 scaled_index[G7221C_NUM_REGIONS];
  Word16 bins[G7221C_FRAME_SIZE];
} G7221CFrameTrace;

/* Codes one frame of |coefs| (modified: loud regions are scaled down) with
 * its scaling shift into |number_of_bits| / 16 words. */
void g7221c_encoder(Word16 number_of_bits, Word16* coefs, Word16 mag_shift, Word16* out_words,
                    G7221CFrameTrace* trace);

typedef struct {
  const Word16* words;
  Word16 word_count;   /* words the reader may fetch */
  Word16 next_word;
  Word16 current_word;
  Word16 bits_in_word;
  Word16 bits_left;    /* in the frame; may end below zero */
  Word16 last_bit;
} G7221CBitReader;

typedef struct {
  Word16 seed0, seed1, seed2, seed3;
} G7221CRandState;

typedef struct {
  Word16 coefs[G7221C_FRAME_SIZE];
  Word16 previous_coefs[G7221C_FRAME_SIZE];
  Word16 old_half[G7221C_FRAME_SIZE / 2];
  Word16 mag_shift;
  Word16 previous_mag_shift;
  G7221CBitReader reader;
  G7221CRandState rand;
} G7221CDecoderState;

void g7221c_decoder_reset(G7221CDecoderState* state);

/* Decodes |words| (|word_count| = bits / 16) into 640 samples. A frame found
 * corrupt is concealed. Returns the frame-error flags (0 for a clean frame).
 * |frame_error| set on entry conceals without reading the words. */
Word16 g7221c_decode_frame(G7221CDecoderState* state, const Word16* words, Word16 word_count,
                           Word16 frame_error, Word16* out, G7221CFrameTrace* trace);

Word16 g7221c_get_rand(G7221CRandState* rand);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_G7221C_G7221C_CODER_H_ */
