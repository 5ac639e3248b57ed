/* The iLBC codec's C interface: 8000 Hz speech in independent frames of
 * 20 ms (160 samples, 38 bytes) or 30 ms (240 samples, 50 bytes), one to
 * three frames per call; concealment of lost frames, inside the codec or by
 * the caller. Results are -1 on failure. Instances are used by one thread
 * at a time. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_ILBC_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_ILBC_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/ilbc/defines.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IlbcEncoderInstance IlbcEncoderInstance;
typedef struct IlbcDecoderInstance IlbcDecoderInstance;

/* The instance in the caller's memory (344 or 1016 16-bit words, 4-byte
 * aligned); the handle and size are set either way, -1 for null or
 * misaligned memory. */
int16_t TavixRtcIlbcfix_EncoderAssign(IlbcEncoderInstance** handle, void* memory, int16_t* size);
int16_t TavixRtcIlbcfix_DecoderAssign(IlbcDecoderInstance** handle, void* memory, int16_t* size);
/* A zero-filled instance on the heap; -1 (and a null handle) when that
 * fails. */
int16_t TavixRtcIlbcfix_EncoderCreate(IlbcEncoderInstance** handle);
int16_t TavixRtcIlbcfix_DecoderCreate(IlbcDecoderInstance** handle);
int16_t TavixRtcIlbcfix_EncoderFree(IlbcEncoderInstance* handle);
int16_t TavixRtcIlbcfix_DecoderFree(IlbcDecoderInstance* handle);
/* mode 20 or 30, else -1 with the instance untouched. */
int16_t TavixRtcIlbcfix_EncoderInit(IlbcEncoderInstance* handle, int16_t mode);
int16_t TavixRtcIlbcfix_DecoderInit(IlbcDecoderInstance* handle, int16_t mode);
int16_t TavixRtcIlbcfix_DecoderInit20Ms(IlbcDecoderInstance* handle);
int16_t TavixRtcIlbcfix_Decoderinit30Ms(IlbcDecoderInstance* handle);
/* One to three frames of samples: the bytes written (38, 76, 114 or 50,
 * 100, 150), or -1 for any other count. */
int16_t TavixRtcIlbcfix_Encode(IlbcEncoderInstance* handle, const int16_t* speech, int16_t length,
                               uint16_t* encoded);
/* One to three frames: the samples written, or -1 for a length neither
 * mode takes. A length of the other mode re-initialises the decoder to it. */
int16_t TavixRtcIlbcfix_Decode(IlbcDecoderInstance* handle, const uint16_t* encoded, int16_t length,
                               int16_t* decoded, int16_t* speechType);
/* The same without switching modes. */
int16_t TavixRtcIlbcfix_Decode20Ms(IlbcDecoderInstance* handle, const uint16_t* encoded,
                                   int16_t length, int16_t* decoded, int16_t* speechType);
int16_t TavixRtcIlbcfix_Decode30Ms(IlbcDecoderInstance* handle, const uint16_t* encoded,
                                   int16_t length, int16_t* decoded, int16_t* speechType);
/* Conceals 1 to 3 frames: frames x blockLength samples; 0 for fewer, -1 for
 * more (the caller's buffer holds three at most). */
int16_t TavixRtcIlbcfix_DecodePlc(IlbcDecoderInstance* handle, int16_t* decoded, int16_t frames);
/* Prepares the decoder for a loss the caller conceals itself; writes
 * nothing, returns 0. */
int16_t TavixRtcIlbcfix_NetJitterPlc(IlbcDecoderInstance* handle, int16_t* decoded, int16_t frames);
/* "1.1.1" and its terminating zero. */
void TavixRtcIlbcfix_version(char* version);

/* The initialisers: frameBytes / blockLength, or -1 for another mode. */
int16_t TavixRtcIlbcfix_InitEncode(IlbcEncoderState* state, int16_t mode);
int16_t TavixRtcIlbcfix_InitDecode(IlbcDecoderState* state, int16_t mode, int16_t useEnhancer);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_ILBC_H_ */
