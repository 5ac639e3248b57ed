/*
 * Handles are checked here, calls are cut into frames, and each frame goes to the encoder or
 * decoder proper. An instance is created on the heap or assigned to the caller's memory, then
 * initialised for a mode, and only then used. Initialisation fills in the frame sizes that the
 * later calls divide and step by, and resets the history that frames hand to each other. Encoding
 * and decoding pass frames on in order, because each one reads the state left by the one before.
 */
#include "modules/audio_coding/codecs/ilbc/ilbc.h"

#include <stdlib.h>
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/ilbc/constants.h"
#include "modules/audio_coding/codecs/ilbc/decoder.h"
#include "modules/audio_coding/codecs/ilbc/encoder.h"

enum { kFilter = kIlbcLpcOrder + 1, kMaxFrames = 3 };

/* The public handle types are never defined; a handle is the address of the state itself, so these
   casts are the whole conversion. */
static IlbcEncoderState* Enc(IlbcEncoderInstance* h) { return (IlbcEncoderState*)(void*)h; }
static IlbcDecoderState* Dec(IlbcDecoderInstance* h) { return (IlbcDecoderState*)(void*)h; }

/* The frame constants of a mode; 0 for another mode. */
static int SetConstants(int16_t mode, int16_t* frameMode, int16_t* blockLength,
                        int16_t* subblockCount, int16_t* cbSubblockCount, int16_t* frameBytes,
                        int16_t* frameWords, int16_t* lpcSetCount, int16_t* stateShortLength) {
  *frameMode = mode;
  /* By now the mode is already stored in frameMode, so the public initialisers, which promise an
     untouched instance, test it before they get here. */
  if (mode != 20 && mode != 30) return 0;
  const int thirty = mode == 30;
  *blockLength = thirty ? 240 : 160;
  *subblockCount = thirty ? 6 : 4;
  *cbSubblockCount = thirty ? 4 : 2;
  *frameBytes = thirty ? 50 : 38;
  *frameWords = thirty ? 25 : 19;
  *lpcSetCount = thirty ? 2 : 1;
  *stateShortLength = thirty ? 58 : 57;
  return 1;
}

int16_t TavixRtcIlbcfix_InitEncode(IlbcEncoderState* s, int16_t mode) {
  if (!SetConstants(mode, &s->frameMode, &s->blockLength, &s->subblockCount, &s->cbSubblockCount,
                    &s->frameBytes, &s->frameWords, &s->lpcSetCount, &s->stateShortLength)) {
    return -1;
  }
  memset(s->analysisMemory, 0, sizeof(s->analysisMemory));
  /* The first frame has no predecessor to interpolate from, so both LSF histories start at the
     mean vector. */
  memcpy(s->lsfOld, TavixRtcIlbcfix_kLsfMean, sizeof(s->lsfOld));
  memcpy(s->lsfDequantOld, TavixRtcIlbcfix_kLsfMean, sizeof(s->lsfDequantOld));
  memset(s->lpcBuffer, 0, sizeof(s->lpcBuffer));
  memset(s->hpInX, 0, sizeof(s->hpInX));
  memset(s->hpInY, 0, sizeof(s->hpInY));
  return s->frameBytes;
}

int16_t TavixRtcIlbcfix_InitDecode(IlbcDecoderState* s, int16_t mode, int16_t useEnhancer) {
  if (!SetConstants(mode, &s->frameMode, &s->blockLength, &s->subblockCount, &s->cbSubblockCount,
                    &s->frameBytes, &s->frameWords, &s->lpcSetCount, &s->stateShortLength)) {
    return -1;
  }
  memcpy(s->lsfDequantOld, TavixRtcIlbcfix_kLsfMean, sizeof(s->lsfDequantOld));
  memset(s->synthMemory, 0, sizeof(s->synthMemory));
  memset(s->oldSynthFilters, 0, sizeof(s->oldSynthFilters));
  /* Each of the six filters has 11 Q12 coefficients. With a leading 4096 (1.0) and zeros after it,
     a filter passes its input through unchanged until a real one replaces it. */
  for (int i = 0; i < 6; i++) s->oldSynthFilters[kFilter * i] = 4096;
  s->lastLag = 20;
  s->lossCount = 0;
  s->prevLossFlag = 0;
  s->periodicitySquare = 0;
  s->prevLag = 120;
  memset(s->prevLpc, 0, sizeof(s->prevLpc));
  s->prevLpc[0] = 4096;
  memset(s->prevResidual, 0, sizeof(s->prevResidual));
  s->plcSeed = 777;
  memset(s->hpOutX, 0, sizeof(s->hpOutX));
  memset(s->hpOutY, 0, sizeof(s->hpOutY));
  s->useEnhancer = useEnhancer;
  memset(s->enhancerBuffer, 0, sizeof(s->enhancerBuffer));
  for (int i = 0; i < 8; i++) s->enhancerPeriod[i] = 160;
  s->prevEnhancerLoss = 0;
  return s->blockLength;
}

/* Nothing is written to the memory itself, so its old contents remain until the initialiser runs.
   The size is reported even when memory is null, which lets a caller ask for it first and allocate
   afterwards. */
static int16_t Assign(void** handle, void* memory, int16_t* size, int16_t words) {
  *handle = memory;
  if (size) *size = words;
  if (memory == NULL || ((uintptr_t)memory & 3) != 0) return -1;
  return 0;
}

int16_t TavixRtcIlbcfix_EncoderAssign(IlbcEncoderInstance** handle, void* memory, int16_t* size) {
  if (handle == NULL) return -1;
  void* h;
  const int16_t r = Assign(&h, memory, size, sizeof(IlbcEncoderState) / sizeof(int16_t));
  *handle = (IlbcEncoderInstance*)h;
  return r;
}

int16_t TavixRtcIlbcfix_DecoderAssign(IlbcDecoderInstance** handle, void* memory, int16_t* size) {
  if (handle == NULL) return -1;
  void* h;
  const int16_t r = Assign(&h, memory, size, sizeof(IlbcDecoderState) / sizeof(int16_t));
  *handle = (IlbcDecoderInstance*)h;
  return r;
}

int16_t TavixRtcIlbcfix_EncoderCreate(IlbcEncoderInstance** handle) {
  if (handle == NULL) return -1;
  *handle = (IlbcEncoderInstance*)calloc(1, sizeof(IlbcEncoderState));
  if (*handle == NULL) return -1;
  TavixRtcSpl_Init();
  return 0;
}

int16_t TavixRtcIlbcfix_DecoderCreate(IlbcDecoderInstance** handle) {
  if (handle == NULL) return -1;
  *handle = (IlbcDecoderInstance*)calloc(1, sizeof(IlbcDecoderState));
  if (*handle == NULL) return -1;
  TavixRtcSpl_Init();
  return 0;
}

/* Meant for handles from Create: free accepts null, but memory given to Assign still belongs to
   the caller. */
int16_t TavixRtcIlbcfix_EncoderFree(IlbcEncoderInstance* handle) {
  free(handle);
  return 0;
}

int16_t TavixRtcIlbcfix_DecoderFree(IlbcDecoderInstance* handle) {
  free(handle);
  return 0;
}

int16_t TavixRtcIlbcfix_EncoderInit(IlbcEncoderInstance* handle, int16_t mode) {
  if (handle == NULL || (mode != 20 && mode != 30)) return -1;
  TavixRtcIlbcfix_InitEncode(Enc(handle), mode);
  return 0;
}

int16_t TavixRtcIlbcfix_DecoderInit(IlbcDecoderInstance* handle, int16_t mode) {
  if (handle == NULL || (mode != 20 && mode != 30)) return -1;
  TavixRtcIlbcfix_InitDecode(Dec(handle), mode, 1);
  return 0;
}

int16_t TavixRtcIlbcfix_DecoderInit20Ms(IlbcDecoderInstance* handle) {
  if (handle == NULL) return -1;
  TavixRtcIlbcfix_InitDecode(Dec(handle), 20, 1);
  return 0;
}

int16_t TavixRtcIlbcfix_Decoderinit30Ms(IlbcDecoderInstance* handle) {
  if (handle == NULL) return -1;
  TavixRtcIlbcfix_InitDecode(Dec(handle), 30, 1);
  return 0;
}

int16_t TavixRtcIlbcfix_Encode(IlbcEncoderInstance* handle, const int16_t* speech, int16_t length,
                               uint16_t* encoded) {
  if (handle == NULL || speech == NULL || encoded == NULL) return -1;
  IlbcEncoderState* s = Enc(handle);
  /* A created but uninitialised encoder is all zeros; this stops it before the division below. */
  if (s->blockLength <= 0) return -1;
  const int frames = length / s->blockLength;
  /* The product test rejects partial frames. In 30 ms mode 480 samples make 2 frames, the second
     is written at byte 50, and the result is 100; 400 samples give 1 frame by division, but 240 is
     not 400, so the call fails. */
  if (frames < 1 || frames > kMaxFrames || frames * s->blockLength != length) return -1;
  for (int f = 0; f < frames; f++) {
    uint16_t words[kIlbcFrameWordsMax];
    TavixRtcIlbcfix_EncodeImpl(words, speech + f * s->blockLength, s, NULL);
    /* The caller's buffer need not be aligned for 16-bit access. */
    memcpy((uint8_t*)encoded + 2 * f * s->frameWords, words, (size_t)s->frameWords * 2);
  }
  return (int16_t)(2 * frames * s->frameWords);
}

static int16_t DecodeFrames(IlbcDecoderState* s, const uint16_t* encoded, int16_t length,
                            int16_t* decoded, int16_t* speechType) {
  const int frames = length / s->frameBytes;
  for (int f = 0; f < frames; f++) {
    uint16_t words[kIlbcFrameWordsMax];
    /* Copying into a local array gives the decoder aligned words whatever the alignment of the
       caller's buffer, and leaves the input unmodified. */
    memcpy(words, (const uint8_t*)encoded + f * s->frameBytes, (size_t)s->frameBytes);
    TavixRtcIlbcfix_DecodeImpl(decoded + f * s->blockLength, words, s, 1);
  }
  /* The type is 1 for every decoded packet, and the pointer may be null. */
  if (speechType) *speechType = 1;
  return (int16_t)(frames * s->blockLength);
}

static int AcceptedLength(const IlbcDecoderState* s, int16_t length) {
  return length == s->frameBytes || length == 2 * s->frameBytes || length == 3 * s->frameBytes;
}

int16_t TavixRtcIlbcfix_Decode(IlbcDecoderInstance* handle, const uint16_t* encoded, int16_t length,
                               int16_t* decoded, int16_t* speechType) {
  if (handle == NULL || encoded == NULL || decoded == NULL) return -1;
  IlbcDecoderState* s = Dec(handle);
  if (!AcceptedLength(s, length)) {
    /* The byte counts of the two modes never coincide, so the length alone identifies the mode:
       100 bytes reaching a 20 ms decoder can only be two 30 ms frames. */
    const int to30 = s->frameMode == 20 && (length == 50 || length == 100 || length == 150);
    const int to20 = s->frameMode == 30 && (length == 38 || length == 76 || length == 114);
    if (!to30 && !to20) return -1;
    /* Switching resets all decoder history, so the first frame afterwards starts as a new stream
       does; only the enhancer setting is carried over. */
    TavixRtcIlbcfix_InitDecode(s, to30 ? 30 : 20, (int16_t)s->useEnhancer);
  }
  return DecodeFrames(s, encoded, length, decoded, speechType);
}

int16_t TavixRtcIlbcfix_Decode20Ms(IlbcDecoderInstance* handle, const uint16_t* encoded,
                                   int16_t length, int16_t* decoded, int16_t* speechType) {
  if (handle == NULL || encoded == NULL || decoded == NULL) return -1;
  IlbcDecoderState* s = Dec(handle);
  if (!AcceptedLength(s, length)) return -1;
  return DecodeFrames(s, encoded, length, decoded, speechType);
}

/* The name does not select the mode: both calls follow the one the decoder was initialised to, so
   a 20 ms decoder accepts 38, 76 or 114 bytes here as well. */
int16_t TavixRtcIlbcfix_Decode30Ms(IlbcDecoderInstance* handle, const uint16_t* encoded,
                                   int16_t length, int16_t* decoded, int16_t* speechType) {
  return TavixRtcIlbcfix_Decode20Ms(handle, encoded, length, decoded, speechType);
}

int16_t TavixRtcIlbcfix_DecodePlc(IlbcDecoderInstance* handle, int16_t* decoded, int16_t frames) {
  if (handle == NULL) return -1;
  /* This test comes before the one on decoded, so a request for no frames returns 0 even with a
     null buffer. */
  if (frames < 1) return 0;
  if (frames > kMaxFrames || decoded == NULL) return -1;
  IlbcDecoderState* s = Dec(handle);
  for (int f = 0; f < frames; f++) {
    /* A null packet with a final argument of 0 asks for concealment, where DecodeFrames passes
       data and 1. The state advances as it does for received frames, so a later packet continues
       from the concealed signal. */
    TavixRtcIlbcfix_DecodeImpl(decoded + f * s->blockLength, NULL, s, 0);
  }
  return (int16_t)(frames * s->blockLength);
}

int16_t TavixRtcIlbcfix_NetJitterPlc(IlbcDecoderInstance* handle, int16_t* decoded, int16_t frames) {
  (void)decoded;
  (void)frames;
  if (handle == NULL) return -1;
  IlbcDecoderState* s = Dec(handle);
  /* Only the enhancer's past is dropped; the synthesis memory, LSF history and frame sizes stay,
     so decoding can resume without a new initialisation. */
  memset(s->enhancerBuffer, 0, 640 * sizeof(int16_t));
  s->prevEnhancerLoss = 2;
  return 0;
}

void TavixRtcIlbcfix_version(char* version) {
  if (version) memcpy(version, "1.1.1", 6);
}
