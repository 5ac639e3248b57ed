/* Range coder of the ZUBE core payload. */
#include "speech_codecs/zube/core/zube_range_coder.h"

#include <string.h>

#include "speech_codecs/zube/core/zube_fixed.h"

/* Codes symbols by narrowing an interval, base_Q32 wide-scaled and range_Q16 long, to each
   symbol's share of its table, and moves the settled top bytes of base to the buffer. Encoding
   runs init, the symbol calls and wrap_up; decoding runs dec_init, the same tables in the same
   order, then the end check. The decoder repeats the encoder's narrowing, with base holding the
   payload's offset inside the interval. Once error is set, further symbol calls leave the state
   alone. */
void ZUBE_range_enc_init(ZUBE_range_coder_state *s) {
  s->bufferLength = ZUBE_RANGE_CODER_BUF_SIZE;
  s->bufferIx = 0;
  s->base_Q32 = 0;
  s->range_Q16 = 0xFFFF;
  s->error = 0;
}

/* Adds the carry out of base into the bytes already written. */
static void propagate_carry(ZUBE_range_coder_state *s) {
  int32_t ix = s->bufferIx;
  while (ix > 0) {
    ix--;
    /* A byte of 0xFF wraps to 0 and hands the carry to the byte before it: 12 FF becomes 13 00. */
    if (++s->buffer[ix] != 0) break;
  }
}

static int write_byte(ZUBE_range_coder_state *s) {
  if (s->bufferIx >= s->bufferLength) {
    s->error = ZUBE_RANGE_ENC_BUFFER_FULL;
    return 0;
  }
  s->buffer[s->bufferIx++] = (uint8_t)(s->base_Q32 >> 24);
  s->base_Q32 <<= 8;
  return 1;
}

void ZUBE_range_encoder(ZUBE_range_coder_state *s, int data, const uint16_t *cdf) {
  if (s->error) return;
  const uint32_t low = cdf[data], high = cdf[data + 1];
  const uint32_t base_before = s->base_Q32;
  s->base_Q32 += s->range_Q16 * low;
  const uint32_t r = s->range_Q16 * (high - low);
  /* Base wrapped past 2^32; the carry must reach the stored bytes before write_byte puts a new one
     behind them. */
  if (s->base_Q32 < base_before) propagate_carry(s);
  if (r >= (1u << 24)) {
    s->range_Q16 = r >> 16;
  } else if (r >= (1u << 16)) {
    /* Range stays in 256..65535 while each coded symbol has a nonzero share: r = 0x123456 gives
       range 0x1234 and one byte out. */
    s->range_Q16 = r >> 8;
    write_byte(s);
  } else {
    s->range_Q16 = r;
    if (write_byte(s)) write_byte(s);
  }
}

void ZUBE_range_encoder_multi(ZUBE_range_coder_state *s, const int *data, const uint16_t *const *cdfs, int n) {
  for (int k = 0; k < n; k++) ZUBE_range_encoder(s, data[k], cdfs[k]);
}

int32_t ZUBE_range_coder_get_length(const ZUBE_range_coder_state *s, int32_t *nBytes) {
  /* A wider range needs fewer closing bits: range 65535 gives 16 - 14 = 2, range 256 gives 24 - 14
     = 10. */
  const int32_t bits = 8 * s->bufferIx + ZUBE_CLZ32((int32_t)(s->range_Q16 - 1)) - 14;
  *nBytes = (bits + 7) >> 3;
  return bits;
}

void ZUBE_range_enc_wrap_up(ZUBE_range_coder_state *s) {
  int32_t nbytes;
  const int32_t bits = ZUBE_range_coder_get_length(s, &nbytes);
  const int n = bits - 8 * s->bufferIx; /* 2..10 bits still in base */
  /* Steps to the next multiple of 2^(24 - n) above base. Range spans more than two such steps, so
     the value stays inside the interval whatever bits follow. A fresh state has n = 2 and yields
     0x400000, stored as 0x7F after the fill below. */
  uint32_t v = (s->base_Q32 >> 8) + (0x00800000u >> (n - 1));
  v &= 0xFFFFFFFFu << (24 - n);
  /* The mask keeps bit 24, which is the carry out of the 24 bits taken from base. */
  if (v & 0x01000000u) propagate_carry(s);
  if (s->bufferIx < s->bufferLength) {
    s->buffer[s->bufferIx++] = (uint8_t)(v >> 16);
    if (n > 8 && s->bufferIx < s->bufferLength) s->buffer[s->bufferIx++] = (uint8_t)(v >> 8);
  }
  if (bits & 7) {
    const uint8_t mask = (uint8_t)(0xFF >> (bits & 7));
    if (nbytes - 1 < s->bufferLength) s->buffer[nbytes - 1] |= mask;
  }
}

void ZUBE_range_dec_init(ZUBE_range_coder_state *s, const uint8_t *buffer, int32_t length) {
  s->bufferIx = 0;
  s->range_Q16 = 0xFFFF;
  s->base_Q32 = 0;
  if (length < 0 || length > ZUBE_RANGE_CODER_BUF_SIZE) {
    s->bufferLength = 0;
    s->error = ZUBE_RANGE_DEC_PAYLOAD_TOO_LONG;
    return;
  }
  s->error = 0;
  s->bufferLength = length;
  if (length > 0) memcpy(s->buffer, buffer, (size_t)length);
  /* These four bytes are not counted in bufferIx, so get_length gives the same result here as in
     the encoder. */
  for (int k = 0; k < 4; k++) s->base_Q32 = (s->base_Q32 << 8) | (k < length ? s->buffer[k] : 0u);
}

/* The next byte after the four held in base; zeros past the payload, while
 * the index still counts what was consumed. */
static uint32_t read_byte(ZUBE_range_coder_state *s) {
  const int32_t pos = s->bufferIx + 4;
  s->bufferIx++;
  return pos < s->bufferLength ? s->buffer[pos] : 0u;
}

void ZUBE_range_decoder(int *data, ZUBE_range_coder_state *s, const uint16_t *cdf, int start) {
  *data = 0;
  if (s->error) return;
  const uint32_t range = s->range_Q16;
  uint32_t base = s->base_Q32;
  int sym = start;
  if (range * cdf[sym] > base) {
    do {
      if (sym == 0) {
        s->error = ZUBE_RANGE_DEC_SYMBOL_NOT_FOUND;
        return;
      }
      sym--;
    } while (range * cdf[sym] > base);
  } else {
    while (range * cdf[sym + 1] <= base) {
      /* 65535 marks the last table entry, so the search stops before reading past it. */
      if (cdf[sym + 1] == 65535) {
        s->error = ZUBE_RANGE_DEC_SYMBOL_NOT_FOUND;
        return;
      }
      sym++;
    }
  }
  base -= range * cdf[sym];
  const uint32_t r = range * (uint32_t)(cdf[sym + 1] - cdf[sym]);
  uint32_t new_range;
  if (r >= (1u << 24)) {
    new_range = r >> 16;
  } else if (r >= (1u << 16)) {
    new_range = r >> 8;
    if (base >> 24) {
      s->error = ZUBE_RANGE_DEC_BASE_OUT_OF_RANGE;
      return;
    }
    base = (base << 8) | read_byte(s);
  } else {
    new_range = r;
    if (base >> 16) {
      s->error = ZUBE_RANGE_DEC_BASE_OUT_OF_RANGE;
      return;
    }
    base = (base << 8) | read_byte(s);
    base = (base << 8) | read_byte(s);
  }
  s->base_Q32 = base;
  s->range_Q16 = new_range;
  if (new_range == 0) {
    s->error = ZUBE_RANGE_DEC_ZERO_RANGE;
    return;
  }
  *data = sym;
}

void ZUBE_range_decoder_multi(int *data, ZUBE_range_coder_state *s, const uint16_t *const *cdfs, const int *starts,
                              int n) {
  /* After a failure the remaining entries of data are set to 0. */
  for (int k = 0; k < n; k++) ZUBE_range_decoder(&data[k], s, cdfs[k], starts[k]);
}

void ZUBE_range_coder_check_after_decoding(ZUBE_range_coder_state *s) {
  if (s->error) return; /* the first error found is the one reported */
  int32_t nbytes;
  const int32_t bits = ZUBE_range_coder_get_length(s, &nbytes);
  if (nbytes - 1 >= s->bufferLength) {
    s->error = ZUBE_RANGE_DEC_END_CHECK;
    return;
  }
  if (bits & 7) {
    const uint8_t mask = (uint8_t)(0xFF >> (bits & 7));
    if ((s->buffer[nbytes - 1] & mask) != mask) s->error = ZUBE_RANGE_DEC_END_CHECK;
  }
}
