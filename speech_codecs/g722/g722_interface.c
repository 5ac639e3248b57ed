/*
 * Gives the coder a create, init, code and free cycle with 16-bit results. Coding calls reject a
 * state until init has set its code width. Each direction needs a state of its own, because
 * encoding and decoding use the same predictors and filter history. The stereo helpers rearrange
 * finished codes and use no state.
 */
#include "speech_codecs/g722/g722_interface.h"

#include <stdlib.h>

#include "speech_codecs/common/version_text.h"

/* A cleared state has no code width yet, which marks it as not initialised. */
static int16_t Create(TavixRtcG722State** inst) {
  if (inst == NULL) {
    return -1;
  }
  *inst = (TavixRtcG722State*)calloc(1, sizeof(TavixRtcG722State));
  return *inst ? 0 : -1;
}

static int Ready(const TavixRtcG722State* inst) { return inst != NULL && inst->bits_per_sample != 0; }

int16_t TavixRtcG722_CreateEncoder(G722EncInst** inst) { return Create(inst); }
int16_t TavixRtcG722_CreateDecoder(G722DecInst** inst) { return Create(inst); }

int16_t TavixRtcG722_EncoderInit(G722EncInst* inst) {
  /* The init below would allocate a new state for null, and its pointer would be lost here. */
  if (inst == NULL) {
    return -1;
  }
  /* The packed option has no effect at this rate, since 8-bit codes already fill their bytes. */
  return TavixRtc_g722_encode_init(inst, 64000, TAVIX_G722_PACKED) ? 0 : -1;
}

int16_t TavixRtcG722_DecoderInit(G722DecInst* inst) {
  if (inst == NULL) {
    return -1;
  }
  return TavixRtc_g722_decode_init(inst, 64000, TAVIX_G722_PACKED) ? 0 : -1;
}

int16_t TavixRtcG722_Encode(G722EncInst* inst, const int16_t* speechIn, int16_t len, uint8_t* encoded) {
  if (!Ready(inst) || len < 0) {
    return -1;
  }
  /* Two samples make one byte, so the count is at most 16383 and fits the result. */
  return (int16_t)TavixRtc_g722_encode(inst, encoded, speechIn, len);
}

int16_t TavixRtcG722_Decode(G722DecInst* inst, const uint8_t* encoded, int16_t len, int16_t* decoded,
                            int16_t* speechType) {
  if (!Ready(inst)) {
    return -1;
  }
  *speechType = 1;
  /* 2 * len samples must fit the 16-bit result. */
  if (len > 16383) {
    return -1;
  }
  return (int16_t)TavixRtc_g722_decode(inst, decoded, encoded, len);
}

int16_t TavixRtcG722_FreeEncoder(G722EncInst* inst) {
  free(inst);
  return 0;
}

int16_t TavixRtcG722_FreeDecoder(G722DecInst* inst) {
  free(inst);
  return 0;
}

int16_t TavixRtcG722_Version(char* versionStr, int16_t len) {
  return TavixRtcCodec_CopyVersion("2.0.0\n", versionStr, len);
}

void TavixRtcG722_InterleaveStereo(const uint8_t* left, const uint8_t* right, int codesPerChannel,
                                   uint8_t* payload) {
  for (int i = 0; i < codesPerChannel; i++) {
    /* Left 0xAB and right 0xCD become 0xAC, 0xBD. */
    payload[2 * i] = (uint8_t)((left[i] & 0xF0) | (right[i] >> 4));
    payload[2 * i + 1] = (uint8_t)((left[i] << 4) | (right[i] & 0x0F));
  }
}

void TavixRtcG722_SplitStereo(const uint8_t* payload, int payloadBytes, uint8_t* split) {
  int codes = payloadBytes / 2;
  for (int i = 0; i < codes; i++) {
    uint8_t a = payload[2 * i], b = payload[2 * i + 1];
    /* `split` must not overlap `payload`: the right half is written ahead of the bytes still to be
       read. */
    split[i] = (uint8_t)((a & 0xF0) | (b >> 4));
    split[codes + i] = (uint8_t)((a << 4) | (b & 0x0F));
  }
}
