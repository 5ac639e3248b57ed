/* Checksum of the upper band of a super-wideband payload. */
#include "modules/audio_coding/codecs/isac_float/isac.h"

#include <pthread.h>

static uint32_t crc_table[256];
static pthread_once_t crc_once = PTHREAD_ONCE_INIT;

/* Built once for every instance: rebuilding it per call would race with a
 * reader in another thread. */
static void BuildCrcTable(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
    crc_table[i] = c;
  }
}

int TavixRtcIsac_GetCrc(const uint8_t* data, int16_t length, uint32_t* crc) {
  if (data == NULL || crc == NULL) return -1;
  if (length <= 0) {
    *crc = 0;
    return 0;
  }
  pthread_once(&crc_once, BuildCrcTable);
  uint32_t c = 0xFFFFFFFFu;
  for (int16_t i = 0; i < length; ++i) c = (c << 8) ^ crc_table[((c >> 24) ^ data[i]) & 0xFFu];
  *crc = ~c;
  return 0;
}
