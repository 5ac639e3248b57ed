/* The coder behind the G.722.1C adapter calls: whole 640-sample frames in,
 * rate / 400 bytes of 16-bit words out, and back. */
#include "speech_codecs/g7221c/g7221c_interface.h"

#include <stdlib.h>
#include <string.h>

#include "speech_codecs/g7221c/g7221c_coder.h"
#include "speech_codecs/g7221c/g7221c_transform.h"

#define FRAME G7221C_FRAME_SIZE

/* An encoder record gathers samples in input until a frame is full, and keeps the frame before it
   in old_samples because the transform overlaps the two. coefs and words are rewritten for each
   coded frame. */
typedef struct {
  Word16 input[FRAME];
  Word16 old_samples[FRAME];
  Word16 coefs[FRAME];
  Word16 words[G7221C_MAX_WORDS];
  Word16 words_per_frame;
  Word16 buffered;
  Word32 bit_rate;
  Word16 bits_per_frame;
  int initialised;
} Encoder;

typedef struct {
  Word16 words[G7221C_MAX_WORDS];
  Word16 words_per_frame;
  Word32 bit_rate;
  Word16 bits_per_frame;
  int initialised;
  G7221CDecoderState state;
} Decoder;

/* At 50 frames a second these rates give 480, 640 and 960 bits, or 30, 40 and 60 words, which the
   fixed words arrays must hold. */
static int rate_supported(int bit_rate) {
  return bit_rate == 24000 || bit_rate == 32000 || bit_rate == 48000;
}

int g7221c_create_encoder(void** handle) {
  if (handle == NULL) return -1;
  Encoder* e = (Encoder*)calloc(1, sizeof(Encoder));
  *handle = e;
  return e == NULL ? -1 : 0;
}

int g7221c_create_decoder(void** handle) {
  if (handle == NULL) return -1;
  Decoder* d = (Decoder*)calloc(1, sizeof(Decoder));
  *handle = d;
  return d == NULL ? -1 : 0;
}

int g7221c_encoder_init(void* handle, int bit_rate) {
  Encoder* e = (Encoder*)handle;
  if (e == NULL || !rate_supported(bit_rate)) return -1;
  /* Wiping drops any partly filled frame and the overlap history, so an init starts a new stream.
     The rate is checked first, so a refused init leaves a running stream as it was. */
  memset(e, 0, sizeof(*e));
  e->bit_rate = bit_rate;
  /* For example, 32000 / 50 is 640 bits, and shifting by 4 gives 40 words, or 80 bytes. */
  e->bits_per_frame = (Word16)(bit_rate / 50);
  e->words_per_frame = shr(e->bits_per_frame, 4);
  e->initialised = 1;
  return 0;
}

/* The state lives inside the record, so a second init reuses it. */
int g7221c_decoder_init(void* handle, int bit_rate) {
  Decoder* d = (Decoder*)handle;
  if (d == NULL || !rate_supported(bit_rate)) return -1;
  memset(d, 0, sizeof(*d));
  /* The reset must follow the wipe, which covers the embedded state too. */
  g7221c_decoder_reset(&d->state);
  d->bit_rate = bit_rate;
  d->bits_per_frame = (Word16)(bit_rate / 50);
  d->words_per_frame = shr(d->bits_per_frame, 4);
  d->initialised = 1;
  return d->words_per_frame;
}

int g7221c_encode(void* handle, const short* samples, int n, void* out) {
  Encoder* e = (Encoder*)handle;
  if (e == NULL || !e->initialised || n < 0 || (n > 0 && samples == NULL)) return -1;
  /* One call may not cross a frame boundary: with 480 samples waiting, 160 are taken but 161 are
     refused. */
  if (n > FRAME - e->buffered) return -1;
  memcpy(e->input + e->buffered, samples, sizeof(Word16) * (size_t)n);
  e->buffered = (Word16)(e->buffered + n);
  if (e->buffered < FRAME) return 0;
  if (out == NULL) return -1;
  /* The transform also copies input into old_samples, so the buffer can be refilled from its
     start. The coder needs the shift to know how the coefficients were scaled. */
  Word16 shift = g7221c_samples_to_rmlt_coefs(e->input, e->old_samples, e->coefs);
  g7221c_encoder(e->bits_per_frame, e->coefs, shift, e->words, NULL);
  memcpy(out, e->words, sizeof(Word16) * (size_t)e->words_per_frame);
  e->buffered = 0;
  return 2 * e->words_per_frame;
}

int g7221c_decode(void* handle, const void* frame, int length_bytes, short* out) {
  Decoder* d = (Decoder*)handle;
  if (d == NULL || !d->initialised || out == NULL) return -1;
  Word16 erased = 0;
  /* A longer frame is accepted, but only its first words_per_frame words are read. */
  if (frame == NULL || length_bytes < 2 * d->words_per_frame) {
    /* A short frame is concealed, never read past its end. */
    erased = 1;
    memset(d->words, 0, sizeof(d->words));
  } else {
    memcpy(d->words, frame, sizeof(Word16) * (size_t)d->words_per_frame);
  }
  g7221c_decode_frame(&d->state, d->words, d->words_per_frame, erased, out, NULL);
  /* Clearing the two low bits rounds down to a multiple of 4: 7 becomes 4 and -1 becomes -4. */
  for (int i = 0; i < FRAME; i++) out[i] = (short)(out[i] & ~3);
  return FRAME;
}

int g7221c_free_encoder(void* handle) {
  free(handle);
  return 0;
}

int g7221c_free_decoder(void* handle) {
  free(handle);
  return 0;
}

/* The entries are matched by position, so their order must follow the struct, with each decoder
   call before its encoder twin. */
const TavixRtcG7221CCoder* g7221c_built_in_coder(void) {
  static const TavixRtcG7221CCoder kCoder = {
      g7221c_create_decoder, g7221c_create_encoder, g7221c_decoder_init, g7221c_encoder_init,
      g7221c_decode,         g7221c_encode,         g7221c_free_decoder, g7221c_free_encoder};
  return &kCoder;
}
