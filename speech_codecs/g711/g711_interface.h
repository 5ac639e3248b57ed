/* G.711 A-law and mu-law companding of 16-bit linear samples.
 *
 * Stateless: the first argument of every coding call is an ignored state slot
 * (callers pass 0). A payload is one code byte per sample; it is addressed as
 * 16-bit words, code i being the low byte of word i/2 for even i and the high
 * byte for odd i, so on a little-endian host payload byte i is code i. With an
 * odd count the unused high byte of the last word is written as 0. */
#ifndef SPEECH_CODECS_G711_G711_INTERFACE_H_
#define SPEECH_CODECS_G711_G711_INTERFACE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Encode `len` samples. Returns len, or -1 for a negative count. */
int16_t TavixRtcG711_EncodeA(void* state, const int16_t* speech, int16_t len, int16_t* encoded);
int16_t TavixRtcG711_EncodeU(void* state, const int16_t* speech, int16_t len, int16_t* encoded);

/* Decode `len` codes. Returns len with *speechType set to 1 (speech), or -1 for
 * a negative count (nothing written, speech type untouched). */
int16_t TavixRtcG711_DecodeA(void* state, const int16_t* encoded, int16_t len, int16_t* decoded,
                             int16_t* speechType);
int16_t TavixRtcG711_DecodeU(void* state, const int16_t* encoded, int16_t len, int16_t* decoded,
                             int16_t* speechType);

/* Samples in a payload: one per byte. */
int TavixRtcG711_DurationEst(void* state, const uint8_t* payload, int payloadLengthBytes);

/* Copies "2.0.0" with its terminator into `version` and zero-fills the rest of
 * `lenBytes`; returns 0, or -1 (nothing written) when the text does not fit. */
int16_t TavixRtcG711_Version(char* version, int16_t lenBytes);

#ifdef __cplusplus
}
#endif

#endif
