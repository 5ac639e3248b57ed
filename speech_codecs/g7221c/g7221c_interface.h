/* The built-in G.722.1 Annex C coder in the shape of the adapter's coder
 * table (24000, 32000 or 48000 bit/s only: records hold 60 words). */
#ifndef SPEECH_CODECS_G7221C_G7221C_INTERFACE_H_
#define SPEECH_CODECS_G7221C_G7221C_INTERFACE_H_

#include "speech_codecs/g7221c_adapter.h"

#ifdef __cplusplus
extern "C" {
#endif

int g7221c_create_encoder(void** handle);
int g7221c_create_decoder(void** handle);
/* 0, or -1 for a missing record or an unsupported rate. */
int g7221c_encoder_init(void* handle, int bit_rate);
/* Words per frame, or -1 for a missing record or an unsupported rate. */
int g7221c_decoder_init(void* handle, int bit_rate);
/* 0 while the frame fills, 2 x words when one was coded; -1 (nothing
 * buffered) for a negative count, one past the frame, or before init. */
int g7221c_encode(void* handle, const short* samples, int n, void* out);
/* 640 samples; fewer than a frame's bytes decode as a lost frame. */
int g7221c_decode(void* handle, const void* frame, int length_bytes, short* out);
int g7221c_free_encoder(void* handle);
int g7221c_free_decoder(void* handle);

const TavixRtcG7221CCoder* g7221c_built_in_coder(void);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_G7221C_G7221C_INTERFACE_H_ */
