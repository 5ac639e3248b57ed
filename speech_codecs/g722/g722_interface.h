/* Adapter of the G.722 coder: 64000 bit/s, both sub-bands, one byte per code
 * (two input samples per byte). */
#ifndef SPEECH_CODECS_G722_G722_INTERFACE_H_
#define SPEECH_CODECS_G722_G722_INTERFACE_H_

#include <stdint.h>

#include "speech_codecs/g722/g722_enc_dec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef TavixRtcG722State G722EncInst;
typedef TavixRtcG722State G722DecInst;

/* Allocate an uninitialised state into *inst; 0, or -1 (and *inst null). */
int16_t TavixRtcG722_CreateEncoder(G722EncInst** inst);
int16_t TavixRtcG722_CreateDecoder(G722DecInst** inst);

/* Initialise for 64000 bit/s; 0, or -1 for a null state. */
int16_t TavixRtcG722_EncoderInit(G722EncInst* inst);
int16_t TavixRtcG722_DecoderInit(G722DecInst* inst);

/* Encode `len` samples (an even count) into len / 2 bytes; returns the bytes
 * written, or -1 for a null or not initialised state or a negative count. */
int16_t TavixRtcG722_Encode(G722EncInst* inst, const int16_t* speechIn, int16_t len, uint8_t* encoded);

/* Decode `len` bytes into 2 * len samples with *speechType set to 1; returns
 * the samples (0 for a length below 1), or -1 for a null or not initialised
 * state or more than 16383 bytes. */
int16_t TavixRtcG722_Decode(G722DecInst* inst, const uint8_t* encoded, int16_t len, int16_t* decoded,
                            int16_t* speechType);

int16_t TavixRtcG722_FreeEncoder(G722EncInst* inst);
int16_t TavixRtcG722_FreeDecoder(G722DecInst* inst);

/* "2.0.0\n" with its terminator; 0, or -1 (nothing written) when it does not fit. */
int16_t TavixRtcG722_Version(char* versionStr, int16_t len);

/* Stereo payloads carry the two channels' code streams interleaved by nibbles:
 * for the i-th left code L and right code R, byte 2i is (L & 0xF0) | (R >> 4)
 * and byte 2i + 1 is (L << 4) | (R & 0x0F). `codesPerChannel` codes of each
 * channel give 2 * codesPerChannel bytes. */
void TavixRtcG722_InterleaveStereo(const uint8_t* left, const uint8_t* right, int codesPerChannel,
                                   uint8_t* payload);
/* Undoes the interleaving of `payloadBytes` bytes (an odd last byte is
 * ignored): all left codes, then all right codes, into `split`. */
void TavixRtcG722_SplitStereo(const uint8_t* payload, int payloadBytes, uint8_t* split);

#ifdef __cplusplus
}
#endif

#endif
