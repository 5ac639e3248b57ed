/* The super-wideband container that joins the two bands of a packet. */
#include <string.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"

void TavixRtcIsac_InitFillerGenerator(IsacFillerGenerator* generator, uint32_t seed) {
  generator->state = seed ? seed : 0x9E3779B9u;
}

static uint8_t NextFiller(IsacFillerGenerator* g) {
  /* xorshift32: the filler is never read, it only needs to vary. */
  uint32_t x = g->state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  g->state = x;
  return (uint8_t)(x >> 24);
}

static void WriteFiller(uint8_t* out, int count, IsacFillerGenerator* g) {
  if (count <= 0) return;
  out[0] = (uint8_t)count;
  for (int i = 1; i < count; ++i) out[i] = NextFiller(g);
}

int TavixRtcIsac_AssembleSwbPayload(const uint8_t* lower, int lower_length, const uint8_t* upper,
                                    int upper_length, int filler, IsacFillerGenerator* generator,
                                    uint8_t* out, int capacity) {
  if (lower == NULL || out == NULL || generator == NULL || lower_length <= 0 || filler < 0 ||
      upper_length < 0 || (upper_length > 0 && upper == NULL)) {
    return -1;
  }
  int total;
  if (upper_length > 0) {
    if (upper_length > kIsacMaxUpperBandBytes || upper_length + 5 + filler > 255) return -1;
    total = lower_length + 1 + upper_length + filler + 4;
  } else {
    /* Filler alone carries its own count and no CRC. */
    if (filler > 255) return -1;
    total = lower_length + filler;
  }
  if (total > capacity) return -1;
  memmove(out, lower, (size_t)lower_length);
  if (upper_length == 0) {
    WriteFiller(out + lower_length, filler, generator);
    return total;
  }
  uint8_t* p = out + lower_length;
  p[0] = (uint8_t)(upper_length + 5 + filler);
  memcpy(p + 1, upper, (size_t)upper_length);
  WriteFiller(p + 1 + upper_length, filler, generator);
  uint32_t crc = 0;
  TavixRtcIsac_GetCrc(p + 1, (int16_t)(upper_length + filler), &crc);
  uint8_t* c = p + 1 + upper_length + filler;
  c[0] = (uint8_t)(crc >> 24);
  c[1] = (uint8_t)(crc >> 16);
  c[2] = (uint8_t)(crc >> 8);
  c[3] = (uint8_t)crc;
  return total;
}

int TavixRtcIsac_FindUpperBand(const uint8_t* packet, int length, int lower_length,
                               int* upper_start, int* upper_length) {
  if (packet == NULL || lower_length < 0 || lower_length > length) return -1;
  int pos = lower_length;
  int layers = 0;
  while (pos < length) {
    const int count = packet[pos];
    if (count == 0 || count > length - pos || ++layers > kIsacMaxLayers) return -1;
    pos += count;
  }
  if (lower_length == length) return 0;
  const int n = packet[lower_length];
  /* Five bytes or fewer cannot hold a band and its CRC: filler. */
  if (n <= 5) return 0;
  const uint8_t* band = packet + lower_length + 1;
  const int covered = n - 5; /* the band and any filler */
  uint32_t crc = 0;
  TavixRtcIsac_GetCrc(band, (int16_t)covered, &crc);
  const uint8_t* c = band + covered;
  const uint32_t stored =
      ((uint32_t)c[0] << 24) | ((uint32_t)c[1] << 16) | ((uint32_t)c[2] << 8) | c[3];
  if (crc != stored) return 0;
  /* The band's decoder stops where its own stream ends, so any filler after
   * the band is handed over with it and never read. */
  if (upper_start != NULL) *upper_start = lower_length + 1;
  if (upper_length != NULL) *upper_length = covered;
  return 1;
}
