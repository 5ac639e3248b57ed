/*
 * Turns 16-bit samples into big-endian bytes and back in two forms: the byte form builds each byte
 * with shifts and so does not depend on the host's byte order, while the word form swaps the two
 * halves of each word and does.
 */
#include "speech_codecs/pcm16b/pcm16b.h"

static uint16_t SwapBytes(uint16_t v) { return (uint16_t)((v << 8) | (v >> 8)); }

/* 16383 samples make 32766 bytes, the largest even count the 16-bit result can hold. For -1 the
   callers' bytes / 2 truncates to 0, so their loops do not run. */
static int EncodedLength(int16_t len) { return len > 16383 ? -1 : 2 * len; }

int16_t TavixRtcPcm16b_Encode(const int16_t* speech, int16_t len, uint8_t* encoded) {
  int bytes = EncodedLength(len);
  for (int i = 0; i < bytes / 2; i++) {
    uint16_t v = (uint16_t)speech[i];
    encoded[2 * i] = (uint8_t)(v >> 8);
    encoded[2 * i + 1] = (uint8_t)v;
  }
  return (int16_t)bytes;
}

int16_t TavixRtcPcm16b_EncodeW16(const int16_t* speech, int16_t len, int16_t* encoded) {
  int bytes = EncodedLength(len);
  for (int i = 0; i < bytes / 2; i++) {
    encoded[i] = (int16_t)SwapBytes((uint16_t)speech[i]);
  }
  return (int16_t)bytes;
}

int16_t TavixRtcPcm16b_Decode(const uint8_t* encoded, int16_t len, int16_t* speech) {
  int n = len >> 1;
  for (int i = 0; i < n; i++) {
    speech[i] = (int16_t)((encoded[2 * i] << 8) | encoded[2 * i + 1]);
  }
  return (int16_t)n;
}

int16_t TavixRtcPcm16b_DecodeW16(void* state, const int16_t* encoded, int16_t len, int16_t* speech,
                                 int16_t* speechType) {
  (void)state;
  int n = len >> 1;
  for (int i = 0; i < n; i++) {
    speech[i] = (int16_t)SwapBytes((uint16_t)encoded[i]);
  }
  *speechType = 1;
  return (int16_t)n;
}
