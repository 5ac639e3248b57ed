/* L16: uncompressed 16-bit linear PCM, most significant byte first.
 * Interleaved stereo stays interleaved. No state. */
#ifndef SPEECH_CODECS_PCM16B_PCM16B_H_
#define SPEECH_CODECS_PCM16B_PCM16B_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes 2 * len bytes and returns that count. A count below 1 writes nothing
 * and returns 2 * len (0 for 0); a count whose byte length does not fit the
 * 16-bit result (above 16383) writes nothing and returns -1. */
int16_t TavixRtcPcm16b_Encode(const int16_t* speech, int16_t len, uint8_t* encoded);

/* As Encode, but into 16-bit words: each word is the sample with its bytes
 * swapped, which is the same byte sequence on a little-endian host. */
int16_t TavixRtcPcm16b_EncodeW16(const int16_t* speech, int16_t len, int16_t* encoded);

/* Decodes len / 2 samples (an odd trailing byte is ignored) and returns that
 * count; the result is negative for a negative length and nothing is written. */
int16_t TavixRtcPcm16b_Decode(const uint8_t* encoded, int16_t len, int16_t* speech);

/* Word form of Decode; the state is ignored and *speechType is set to 1. */
int16_t TavixRtcPcm16b_DecodeW16(void* state, const int16_t* encoded, int16_t len, int16_t* speech,
                                 int16_t* speechType);

#ifdef __cplusplus
}
#endif

#endif
