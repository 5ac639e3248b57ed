/*
 * Packs and reads bits through one buffer and one cursor, charPtr and bitPtr, while nbBits counts
 * the bits held. Packing moves both cursor and count; reading moves the cursor and stops at the
 * count. Packing ORs bits in, so the unused bits of the byte under the cursor must be zero.
 */
#include "speech_codecs/zube/zube_bits.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int ZUBE_bits_init(ZUBE_Bits *bits) {
  memset(bits, 0, sizeof(*bits));
  bits->chars = (uint8_t *)calloc(ZUBE_BITS_BUFFER_BYTES, 1);
  if (!bits->chars) return -1;
  bits->buf_size = ZUBE_BITS_BUFFER_BYTES;
  bits->owner = 1;
  return 0;
}

void ZUBE_bits_reset(ZUBE_Bits *bits) {
  /* Clearing the first byte is enough, as packing clears each following byte when it gets there. */
  if (bits->chars && bits->buf_size > 0) bits->chars[0] = 0;
  bits->nbBits = 0;
  bits->charPtr = 0;
  bits->bitPtr = 0;
  bits->overflow = 0;
}

void ZUBE_bits_destroy(ZUBE_Bits *bits) {
  if (bits->owner) free(bits->chars);
  bits->chars = NULL;
  bits->buf_size = 0;
}

/* Room for n more bits and the cleared byte after them; 0 when there is
 * none and the buffer cannot grow. */
static int make_room(ZUBE_Bits *bits, int n) {
  /* The strict comparison leaves room for the byte cleared after the last bit. At byte 10, bit 4,
     12 more bits end on a boundary and byte 12 must exist. */
  if (bits->charPtr + ((n + bits->bitPtr) >> 3) < bits->buf_size) return 1;
  fprintf(stderr, "notification: %s\n", "Buffer too small to pack bits");
  if (!bits->owner) {
    fprintf(stderr, "warning: %s\n", "Do not own input buffer: not packing");
    return 0;
  }
  /* Grows by about half: 2000 bytes become 3007. */
  const int64_t grown = (3 * (int64_t)bits->buf_size + 15) / 2;
  /* The result goes to a temporary, since a failed realloc leaves the old buffer valid and still
     owned. */
  uint8_t *p = grown > INT32_MAX ? NULL : (uint8_t *)realloc(bits->chars, (size_t)grown);
  if (!p) {
    fprintf(stderr, "warning: %s\n", "Could not resize input buffer: not packing");
    return 0;
  }
  memset(p + bits->buf_size, 0, (size_t)(grown - bits->buf_size));
  bits->chars = p;
  bits->buf_size = (int32_t)grown;
  return 1;
}

void ZUBE_bits_pack(ZUBE_Bits *bits, int32_t value, int n) {
  if (n <= 0 || n > 32 || !make_room(bits, n)) return;
  const uint32_t d = (uint32_t)value;
  while (n > 0) {
    const unsigned bit = (d >> (n - 1)) & 1u;
    bits->chars[bits->charPtr] |= (uint8_t)(bit << (7 - bits->bitPtr));
    if (++bits->bitPtr == 8) {
      bits->bitPtr = 0;
      bits->chars[++bits->charPtr] = 0;
    }
    bits->nbBits++;
    n--;
  }
}

/* Thirteen bits gain 0, 1, 1 and become sixteen. On a boundary nothing is added, so a second call
   changes nothing. */
void ZUBE_bits_insert_terminator(ZUBE_Bits *bits) {
  if (bits->bitPtr == 0) return;
  ZUBE_bits_pack(bits, 0, 1);
  while (bits->bitPtr != 0) {
    const int32_t before = bits->nbBits;
    ZUBE_bits_pack(bits, 1, 1);
    if (bits->nbBits == before) break; /* nothing packed: no room */
  }
}

uint32_t ZUBE_bits_unpack_unsigned(ZUBE_Bits *bits, int n) {
  if (n <= 0 || n > 32 || bits->overflow) return 0;
  /* A read that does not fit moves nothing, and the flag blocks later reads until a reset. */
  if ((int64_t)bits->charPtr * 8 + bits->bitPtr + n > bits->nbBits) {
    bits->overflow = 1;
    return 0;
  }
  uint32_t d = 0;
  while (n > 0) {
    d = (d << 1) | ((bits->chars[bits->charPtr] >> (7 - bits->bitPtr)) & 1u);
    if (++bits->bitPtr == 8) {
      bits->bitPtr = 0;
      bits->charPtr++;
    }
    n--;
  }
  return d;
}

int ZUBE_bits_write(ZUBE_Bits *bits, uint8_t *out, int max_bytes) {
  const int32_t charPtr = bits->charPtr, bitPtr = bits->bitPtr, nbBits = bits->nbBits;
  ZUBE_bits_insert_terminator(bits);
  /* Counted before the position is restored, so that the padding bits are included. */
  const int32_t held = (bits->nbBits + 7) >> 3;
  bits->charPtr = charPtr;
  bits->bitPtr = bitPtr;
  bits->nbBits = nbBits;
  int n = max_bytes < held ? max_bytes : held;
  if (n < 0) n = 0;
  if (n > 0) memcpy(out, bits->chars, (size_t)n);
  return n;
}
