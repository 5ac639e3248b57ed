/* The bit packer of ZUBE payloads: bits are appended and read most
 * significant first, byte after byte. */
#ifndef SPEECH_CODECS_ZUBE_ZUBE_BITS_H_
#define SPEECH_CODECS_ZUBE_ZUBE_BITS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZUBE_BITS_BUFFER_BYTES 2000

typedef struct {
  uint8_t *chars;   /* the bytes */
  int32_t nbBits;   /* bits held */
  int32_t charPtr;  /* byte index */
  int32_t bitPtr;   /* bit inside the byte, 0 the most significant */
  int32_t owner;    /* the packer frees (and may grow) the buffer */
  int32_t overflow; /* a read went past the bits held */
  int32_t buf_size; /* bytes */
} ZUBE_Bits;

/* A zeroed 2000-byte buffer the packer owns; 0, or -1 without memory. */
int ZUBE_bits_init(ZUBE_Bits *bits);
void ZUBE_bits_reset(ZUBE_Bits *bits);
void ZUBE_bits_destroy(ZUBE_Bits *bits);
/* Appends the n (1..32) low bits of value; other n pack nothing. */
void ZUBE_bits_pack(ZUBE_Bits *bits, int32_t value, int n);
/* Off a byte boundary: one 0 bit, then 1 bits up to the boundary. */
void ZUBE_bits_insert_terminator(ZUBE_Bits *bits);
/* The next n (1..32) bits; 0 for other n, after an overflow, or when fewer
 * bits are left (which sets the overflow flag). */
uint32_t ZUBE_bits_unpack_unsigned(ZUBE_Bits *bits, int n);
/* Copies the terminated bits (at most max_bytes bytes) to out and returns
 * the count; the packer's own position is left as it was. */
int ZUBE_bits_write(ZUBE_Bits *bits, uint8_t *out, int max_bytes);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_ZUBE_BITS_H_ */
