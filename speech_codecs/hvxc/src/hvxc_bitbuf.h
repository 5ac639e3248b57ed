/* Bit buffers and the read and write streams over them that carry HVXC payloads:
 * fields most significant bit first, crossing byte boundaries. Buffers are allocated
 * at initialisation; streams are small records the caller owns, so opening and
 * closing one per frame allocates nothing. Running out of data returns 1 and counts a
 * warning; a caller error returns -1, counts an error and changes nothing. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_BITBUF_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_BITBUF_H_

#include <stdint.h>

#include "speech_codecs/hvxc/src/hvxc_services.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  unsigned char* data; /* ceil(size / 8) bytes, owned */
  int64_t numBit;      /* valid bits */
  int64_t size;        /* capacity in bits */
} BsBuffer;

typedef struct {
  BsBuffer* buffer;
  int write;            /* 0 read, 1 write */
  int64_t currentBit;   /* from the start of the buffer */
  HvxcCounters* counters; /* may be null */
} BsStream;

/* Null on a negative size or exhausted memory. */
BsBuffer* BsAllocBuffer(int64_t sizeBits);
void BsFreeBuffer(BsBuffer* b);
unsigned char* BsGetBufferAddr(BsBuffer* b);
/* Sets the valid bits, limited to 0..size so that reads never leave the data;
 * returns the value set. */
int64_t BsSetBufferBit(BsBuffer* b, int64_t bits);
int64_t BsBufferNumBit(const BsBuffer* b);

void BsOpenBufferRead(BsStream* s, BsBuffer* b, HvxcCounters* counters);
/* Also resets the buffer's valid bits to 0. */
void BsOpenBufferWrite(BsStream* s, BsBuffer* b, HvxcCounters* counters);

int BsGetBit(BsStream* s, uint32_t* value, int n);        /* n <= 32 */
int BsGetBitChar(BsStream* s, unsigned char* value, int n); /* n <= 8 */
int BsGetBitShort(BsStream* s, uint16_t* value, int n);    /* n <= 16 */
int BsGetBitInt(BsStream* s, uint32_t* value, int n);      /* n <= 16 */
/* Writes the n low bits of value; n <= 32 and value below 2^n. */
int BsPutBit(BsStream* s, uint32_t value, int n);
/* Writes every valid bit of another buffer. */
int BsPutBuffer(BsStream* s, const BsBuffer* b);
int64_t BsCurrentBit(const BsStream* s);
/* remove = 1 on a read stream first drops the bits consumed, so the rest of the
 * buffer starts at bit 0. Returns 0. */
int BsCloseRemove(BsStream* s, int remove);
int BsClose(BsStream* s);

#ifdef __cplusplus
}
#endif

#endif
