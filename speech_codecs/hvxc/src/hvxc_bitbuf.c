/*
 * Moves fields of up to 32 bits into and out of a byte array, in pieces that each stay inside one
 * byte. The stream holds the bit position and the buffer the count of valid bits: reads stop at
 * that count, writes stop at the capacity and raise the count as they go. A stream must be opened
 * for one direction before any transfer, and closing it detaches the buffer without freeing it.
 */
#include "speech_codecs/hvxc/src/hvxc_bitbuf.h"

#include <stdlib.h>
#include <string.h>

BsBuffer* BsAllocBuffer(int64_t sizeBits) {
  if (sizeBits < 0 || sizeBits > ((int64_t)1 << 34)) return NULL;
  BsBuffer* b = (BsBuffer*)malloc(sizeof(BsBuffer));
  if (!b) return NULL;
  const size_t bytes = (size_t)((sizeBits + 7) / 8);
  /* A size of 0 still asks for one byte, because calloc may return null for an empty request and
     that would pass for exhausted memory. */
  b->data = (unsigned char*)calloc(bytes ? bytes : 1, 1);
  if (!b->data) {
    free(b);
    return NULL;
  }
  b->numBit = 0;
  b->size = sizeBits;
  return b;
}

void BsFreeBuffer(BsBuffer* b) {
  if (!b) return;
  free(b->data);
  free(b);
}

unsigned char* BsGetBufferAddr(BsBuffer* b) { return b->data; }

int64_t BsSetBufferBit(BsBuffer* b, int64_t bits) {
  if (bits < 0) bits = 0;
  if (bits > b->size) bits = b->size;
  b->numBit = bits;
  return bits;
}

int64_t BsBufferNumBit(const BsBuffer* b) { return b->numBit; }

void BsOpenBufferRead(BsStream* s, BsBuffer* b, HvxcCounters* counters) {
  s->buffer = b;
  s->write = 0;
  s->currentBit = 0;
  s->counters = counters;
}

void BsOpenBufferWrite(BsStream* s, BsBuffer* b, HvxcCounters* counters) {
  s->buffer = b;
  s->write = 1;
  s->currentBit = 0;
  s->counters = counters;
  b->numBit = 0;
}

/* Gathers n bits into *value; on running out *value holds the chunks gathered. */
static int ReadBits(BsStream* s, uint32_t* value, int n) {
  uint32_t result = 0;
  int left = n;
  while (left > 0) {
    /* Each turn takes what is left of the current byte. Reading 5 bits from bit 6 takes 2 bits
       (shift 0), then the top 3 of the next byte (shift 5). */
    const int off = (int)(s->currentBit % 8);
    int k = 8 - off;
    if (k > left) k = left;
    /* The check is made per piece, so a field that runs over the end has already moved the
       position past its earlier pieces. */
    if (s->currentBit + k > s->buffer->numBit) {
      CommonWarning(s->counters);
      *value = result;
      return 1;
    }
    const unsigned byte = s->buffer->data[s->currentBit / 8];
    const uint32_t chunk = (byte >> (8 - k - off)) & ((1u << k) - 1u);
    result = (uint32_t)(((uint64_t)result << k) | chunk);
    s->currentBit += k;
    left -= k;
  }
  *value = result;
  return 0;
}

int BsGetBit(BsStream* s, uint32_t* value, int n) {
  if (!s->buffer || s->write) return CommonExit(s->counters, 1);
  if (n < 0 || n > 32) return CommonExit(s->counters, 1);
  return ReadBits(s, value, n);
}

int BsGetBitChar(BsStream* s, unsigned char* value, int n) {
  if (n < 0 || n > 8) return CommonExit(s->counters, 1);
  uint32_t v = 0;
  *value = 0;
  const int rc = BsGetBit(s, &v, n);
  /* When the data runs out (1) the bits gathered so far are still handed over; after a caller
     error (-1) the value stays 0. */
  if (rc >= 0) *value = (unsigned char)v;
  return rc;
}

int BsGetBitShort(BsStream* s, uint16_t* value, int n) {
  if (n < 0 || n > 16) return CommonExit(s->counters, 1);
  uint32_t v = 0;
  *value = 0;
  const int rc = BsGetBit(s, &v, n);
  if (rc >= 0) *value = (uint16_t)v;
  return rc;
}

int BsGetBitInt(BsStream* s, uint32_t* value, int n) {
  if (n < 0 || n > 16) return CommonExit(s->counters, 1);
  *value = 0;
  return BsGetBit(s, value, n);
}

int BsPutBit(BsStream* s, uint32_t value, int n) {
  if (!s->buffer || !s->write) return CommonExit(s->counters, 1);
  if (n < 0 || n > 32) return CommonExit(s->counters, 1);
  /* A value too wide for its field is refused, not cut: with n = 5, 31 passes and 32 does not. The
     test skips n = 32, which every value fits. */
  if (n < 32 && (uint64_t)value >= ((uint64_t)1 << n)) return CommonExit(s->counters, 1);
  BsBuffer* b = s->buffer;
  int left = n;
  while (left > 0) {
    const int off = (int)(s->currentBit % 8);
    int k = 8 - off;
    if (k > left) k = left;
    if (s->currentBit + k > b->size) {
      CommonWarning(s->counters);
      return 1;
    }
    unsigned char* byte = &b->data[s->currentBit / 8];
    /* The first piece to enter a byte clears it; otherwise bits from an earlier use of the buffer
       would be ORed into the new field. */
    if (off == 0) *byte = 0;
    const uint32_t chunk = (value >> (left - k)) & ((1u << k) - 1u);
    *byte = (unsigned char)(*byte | (chunk << (8 - k - off)));
    s->currentBit += k;
    b->numBit = s->currentBit;
    left -= k;
  }
  return 0;
}

int BsPutBuffer(BsStream* s, const BsBuffer* b) {
  if (!s->buffer || !s->write) return CommonExit(s->counters, 1);
  if (b == s->buffer) return CommonExit(s->counters, 1);
  const int64_t whole = b->numBit / 8;
  const int partial = (int)(b->numBit % 8);
  for (int64_t i = 0; i < whole; ++i) {
    if (BsPutBit(s, b->data[i], 8) != 0) return 1;
  }
  /* The leftover bits sit at the top of the last byte: 13 valid bits are one whole byte, then 5
     bits brought down by a shift of 3. */
  if (partial && BsPutBit(s, (uint32_t)(b->data[whole] >> (8 - partial)), partial) != 0) return 1;
  return 0;
}

int64_t BsCurrentBit(const BsStream* s) { return s->currentBit; }

int BsCloseRemove(BsStream* s, int remove) {
  BsBuffer* b = s->buffer;
  if (remove && !s->write && b) {
    const int64_t c = s->currentBit / 8;
    const int r = (int)(s->currentBit % 8);
    const int64_t bytes = (b->size + 7) / 8;
    if (c > 0 && c <= bytes) memmove(b->data, b->data + c, (size_t)(bytes - c));
    int64_t valid = b->numBit - 8 * c;
    /* Here valid still includes the r consumed bits of the first remaining byte, so a count of r
       or less means nothing is unread. With 40 valid bits and 13 consumed, c = 1 and r = 5: 32
       remain here and 27 after the shift. */
    if (valid <= r) valid = 0;
    if (r != 0 && valid > 0) {
      /* Shift the rest up by r bits in place so that it starts at bit 0. */
      const int64_t used = (valid + 7) / 8;
      for (int64_t i = 0; i < used; ++i) {
        const unsigned hi = (unsigned)(b->data[i] << r) & 0xffu;
        const unsigned lo = i + 1 < bytes ? (unsigned)(b->data[i + 1] >> (8 - r)) : 0u;
        b->data[i] = (unsigned char)(hi | lo);
      }
      valid -= r;
    }
    b->numBit = valid;
  }
  /* With no buffer attached, a later get or put on this stream is refused as a caller error. */
  s->buffer = NULL;
  s->currentBit = 0;
  return 0;
}

int BsClose(BsStream* s) { return BsCloseRemove(s, 0); }
