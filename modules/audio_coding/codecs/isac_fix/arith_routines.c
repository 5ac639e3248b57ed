/*
 * The fixed-point codec's range coder: histogram symbols, the logistic model
 * of the spectrum, termination. The payload lives in 16-bit words.
 */
#include <string.h>

#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"

enum {
  /* A reader never advances further: no coded field reads this far, and the
   * 16-bit word index must not wrap on a crafted stream. */
  kMaxReadWords = 0x4000
};

void TavixRtcIsacfix_ResetWriter(IsacfixBitWriter* w) {
  w->width = 0xFFFFFFFFu;
  w->value = 0;
  w->word_index = 0;
  w->full = 1;
}

void TavixRtcIsacfix_ResetReader(IsacfixBitReader* r, const uint8_t* payload, int32_t length) {
  r->payload = payload;
  r->length = payload == NULL || length < 0 ? 0 : length;
  r->width = 0xFFFFFFFFu;
  r->value = 0;
  r->word_index = 0;
  r->full = 1;
}

static int BytePosition(uint16_t word_index, int16_t full) {
  return 2 * (int)word_index + (full ? 0 : 1);
}

int TavixRtcIsacfix_WriterLength(const IsacfixBitWriter* w) {
  return BytePosition(w->word_index, w->full);
}

static uint8_t WriterByte(const IsacfixBitWriter* w, int p) {
  const uint16_t word = w->words[p >> 1];
  return (uint8_t)((p & 1) ? (word & 0xFFu) : (word >> 8));
}

static void SetWriterByte(IsacfixBitWriter* w, int p, uint8_t byte) {
  uint16_t* word = &w->words[p >> 1];
  if (p & 1) {
    *word = (uint16_t)((*word & 0xFF00u) | byte);
  } else {
    *word = (uint16_t)((*word & 0x00FFu) | ((uint16_t)byte << 8));
  }
}

void TavixRtcIsacfix_WriterSetByte(IsacfixBitWriter* w, int p, uint8_t byte) {
  if (p >= 0 && p < 2 * kIsacfixMaxPayloadWords) SetWriterByte(w, p, byte);
}

void TavixRtcIsacfix_WriterBytes(const IsacfixBitWriter* w, uint8_t* out, int length) {
  if (length > 2 * kIsacfixMaxPayloadWords) length = 2 * kIsacfixMaxPayloadWords;
  for (int p = 0; p < length; ++p) out[p] = WriterByte(w, p);
}

/* Inline in the coder loops: it runs once or more per coded value. */
static inline uint32_t ScaleWidth(uint32_t w, uint16_t c) {
  return (w >> 16) * c + (((w & 0xFFFFu) * c) >> 16);
}

uint32_t TavixRtcIsacfix_Scale(uint32_t w, uint16_t c) {
  return ScaleWidth(w, c);
}

/* A wrap of the low end adds one to the bytes written: the last one, and
 * earlier ones while a byte wraps from 255 to 0; it stops at byte 0. */
static void Carry(IsacfixBitWriter* w) {
  int p = TavixRtcIsacfix_WriterLength(w);
  while (p > 0) {
    --p;
    const uint8_t b = (uint8_t)(WriterByte(w, p) + 1);
    SetWriterByte(w, p, b);
    if (b != 0) break;
  }
}

/* Appends a byte; -1 for the 400th (it is not written). */
static int PutByte(IsacfixBitWriter* w, uint8_t byte) {
  const int p = TavixRtcIsacfix_WriterLength(w);
  if (p >= kIsacfixMaxPayloadBytes) return -1;
  if (w->full) {
    w->words[w->word_index] = (uint16_t)((uint16_t)byte << 8);
    w->full = 0;
  } else {
    w->words[w->word_index] = (uint16_t)(w->words[w->word_index] | byte);
    ++w->word_index;
    w->full = 1;
  }
  return 0;
}

static void AddWithCarry(IsacfixBitWriter* w, uint32_t add) {
  const uint32_t before = w->value;
  w->value += add;
  if (w->value < before) Carry(w);
}

/* Narrows the interval to [lo, hi] of 65535 and writes the settled bytes. */
static int EncodeInterval(IsacfixBitWriter* w, uint16_t lo, uint16_t hi) {
  const uint32_t low = ScaleWidth(w->width, lo) + 1;
  w->width = ScaleWidth(w->width, hi) - low;
  AddWithCarry(w, low);
  while (w->width < 0x01000000u) {
    if (PutByte(w, (uint8_t)(w->value >> 24)) != 0) return -kIsacfixErrPayloadFull;
    w->width <<= 8;
    w->value <<= 8;
  }
  return 0;
}

int TavixRtcIsacfix_EncHistMulti(IsacfixBitWriter* w, const int16_t* data,
                                 const uint16_t* const* cdfs, int16_t n) {
  for (int k = 0; k < n; ++k) {
    const uint16_t* c = cdfs[k];
    const int r = EncodeInterval(w, c[data[k]], c[data[k] + 1]);
    if (r != 0) return r;
  }
  return 0;
}

int TavixRtcIsacfix_EncTerminate(IsacfixBitWriter* w) {
  if (w->width > 0x01FFFFFFu) {
    AddWithCarry(w, 0x01000000u);
    if (PutByte(w, (uint8_t)(w->value >> 24)) != 0) return -kIsacfixErrPayloadFull;
  } else {
    AddWithCarry(w, 0x00010000u);
    if (PutByte(w, (uint8_t)(w->value >> 24)) != 0) return -kIsacfixErrPayloadFull;
    if (PutByte(w, (uint8_t)(w->value >> 16)) != 0) return -kIsacfixErrPayloadFull;
  }
  return TavixRtcIsacfix_WriterLength(w);
}

static uint32_t ReaderByteAt(const IsacfixBitReader* r, int p) {
  return p < r->length ? r->payload[p] : 0u;
}

static uint32_t NextByte(IsacfixBitReader* r) {
  if (r->word_index >= kMaxReadWords) return 0;
  const uint32_t b = ReaderByteAt(r, BytePosition(r->word_index, r->full));
  if (r->full) {
    r->full = 0;
  } else {
    ++r->word_index;
    r->full = 1;
  }
  return b;
}

/* -1 for an exhausted interval; loads the first four bytes of a new stream. */
static int StartDecode(IsacfixBitReader* r) {
  if (r->width == 0) return -1;
  if (r->word_index == 0) {
    r->value = (ReaderByteAt(r, 0) << 24) | (ReaderByteAt(r, 1) << 16) |
               (ReaderByteAt(r, 2) << 8) | ReaderByteAt(r, 3);
    r->word_index = 2;
    r->full = 1;
  }
  return 0;
}

/* Takes [low, high] out of the code value and renormalises. A coded stream
 * has low < value <= high; anything else would leave a wrapped or zero
 * width (and renormalising a zero width never ends). */
static int DecodeInterval(IsacfixBitReader* r, uint32_t low, uint32_t high) {
  if (high <= low + 1 || low == 0xFFFFFFFFu) return -1;
  r->width = high - (low + 1);
  r->value -= low + 1;
  while (r->width < 0x01000000u) {
    r->value = (r->value << 8) | NextByte(r);
    r->width <<= 8;
  }
  return 0;
}

static int BytesSoFar(const IsacfixBitReader* r) {
  const int half = r->full ? 0 : 1;
  const int count = r->width > 0x01FFFFFFu ? 2 * (int)r->word_index - 3 + half
                                           : 2 * (int)r->word_index - 2 + half;
  return (int16_t)count;
}

int TavixRtcIsacfix_DecHistBisectMulti(int16_t* data, IsacfixBitReader* r,
                                       const uint16_t* const* cdfs, const uint16_t* sizes,
                                       int16_t n) {
  for (int k = 0; k < n; ++k) {
    if (sizes[k] < 2) return -2; /* a table without a symbol */
    if (StartDecode(r) != 0) return -2;
    const uint16_t* c = cdfs[k];
    const uint32_t w = r->width;
    uint32_t low = 0;
    uint32_t high = w;
    int size = sizes[k] >> 1;
    int p = size - 1;
    uint32_t t;
    for (;;) {
      t = ScaleWidth(w, c[p]);
      size >>= 1;
      if (size == 0) break;
      if (r->value > t) {
        low = t;
        p += size;
      } else {
        high = t;
        p -= size;
      }
    }
    int symbol;
    if (r->value > t) {
      low = t;
      symbol = p;
    } else {
      high = t;
      symbol = p - 1;
    }
    /* Below the first entry is a code value of 0, past the used entries an
     * interval that no symbol owns. */
    if (symbol < 0 || c[symbol] == 65535) return -2;
    if (DecodeInterval(r, low, high) != 0) return -2;
    data[k] = (int16_t)symbol;
  }
  return BytesSoFar(r);
}

int TavixRtcIsacfix_DecHistOneStepMulti(int16_t* data, IsacfixBitReader* r,
                                        const uint16_t* const* cdfs, const uint16_t* init,
                                        int16_t n) {
  for (int k = 0; k < n; ++k) {
    if (StartDecode(r) != 0) return -2;
    const uint16_t* c = cdfs[k];
    const uint32_t w = r->width;
    int p = init[k];
    uint32_t t = ScaleWidth(w, c[p]);
    uint32_t low, high;
    int symbol;
    if (r->value > t) {
      do {
        low = t;
        if (c[p] == 65535) return -3;
        ++p;
        t = ScaleWidth(w, c[p]);
      } while (r->value > t);
      high = t;
      symbol = p - 1;
    } else {
      do {
        high = t;
        if (p == 0) return -3;
        --p;
        t = ScaleWidth(w, c[p]);
      } while (r->value <= t);
      low = t;
      symbol = p;
    }
    if (DecodeInterval(r, low, high) != 0) return -2;
    data[k] = (int16_t)symbol;
  }
  return BytesSoFar(r);
}

/* The logistic distribution; products of any size clamp to its range. */
static uint16_t Piecewise64(int64_t x) {
  const int32_t v = x < -327680 ? -327680 : (x > 327680 ? 327680 : (int32_t)x);
  const int32_t i = (5 * (v + 327680)) >> 16;
  return (uint16_t)(TavixRtcIsacfix_kCdfLogistic[i] +
                    (((v - TavixRtcIsacfix_kHistEdges[i]) * (int32_t)TavixRtcIsacfix_kCdfSlope[i]) >>
                     15));
}

uint16_t TavixRtcIsacfix_Piecewise(int32_t xQ15) {
  return Piecewise64(xQ15);
}

int TavixRtcIsacfix_EncLogisticMulti2(IsacfixBitWriter* w, int16_t* dataQ7, const uint16_t* env,
                                      int16_t count) {
  for (int k = 0; k < count; ++k) {
    const int64_t e = env[k >> 2] == 0 ? 1 : env[k >> 2];
    int32_t d = dataQ7[k];
    uint16_t lo = Piecewise64((int64_t)(d - 64) * e);
    uint16_t hi = Piecewise64((int64_t)(d + 64) * e);
    /* Towards 0 the interval of any envelope of at least 1 widens, so this
     * ends within 256 steps. */
    while (lo + 1 >= hi) {
      if (d > 0) {
        d -= 128;
        hi = lo;
        lo = Piecewise64((int64_t)(d - 64) * e);
      } else {
        d += 128;
        lo = hi;
        hi = Piecewise64((int64_t)(d + 64) * e);
      }
    }
    dataQ7[k] = (int16_t)d;
    const int r = EncodeInterval(w, lo, hi);
    if (r != 0) return r;
  }
  return 0;
}

void TavixRtcIsacfix_EnvelopeRoots(const int32_t* env2, int16_t groups, uint16_t* roots) {
  if (groups <= 0) return;
  const uint32_t first = env2[0] < 0 ? 0u - (uint32_t)env2[0] : (uint32_t)env2[0];
  /* 32-bit division suffices: x is at most 2^31 and res at least 1, so
   * x / res + res stays below 2^32. */
  uint32_t res = 1u << (((first == 0 ? 0 : 32 - __builtin_clz(first))) >> 1);
  for (int g = 0; g < groups; ++g) {
    /* |env| as unsigned: the magnitude of INT32_MIN is 2^31. */
    const uint32_t x = env2[g] < 0 ? 0u - (uint32_t)env2[g] : (uint32_t)env2[g];
    if (x == 0) {
      /* A zero point counts as amplitude 1 (as on the encoder's side), and
       * the iteration starts again from 1 rather than dividing by 0. */
      roots[g] = 0;
      res = 1;
      continue;
    }
    uint32_t next = (x / res + res) >> 1;
    for (int i = 0; i < 11; ++i) {
      res = next;
      next = (x / res + res) >> 1;
      if (next == res) break;
    }
    roots[g] = next > 65535u ? 65535u : (uint16_t)next;
  }
}

int TavixRtcIsacfix_DecLogisticMulti2(int16_t* dataQ7, IsacfixBitReader* r, const int32_t* env2,
                                      int16_t count) {
  if (count <= 0) return BytesSoFar(r);
  uint16_t roots[kIsacfixMaxLogisticGroups];
  const int16_t groups = (int16_t)((count + 3) >> 2);
  if (groups > kIsacfixMaxLogisticGroups) return -1;
  TavixRtcIsacfix_EnvelopeRoots(env2, groups, roots);
  for (int k = 0; k < count; ++k) {
    if (StartDecode(r) != 0) return -1;
    const int64_t m = roots[k >> 2] == 0 ? 1 : roots[k >> 2];
    const uint32_t w = r->width;
    int32_t c = 64 - dataQ7[k];
    uint32_t t = ScaleWidth(w, Piecewise64(c * m));
    uint32_t low, high;
    int32_t value;
    if (r->value > t) {
      do {
        low = t;
        c += 128;
        t = ScaleWidth(w, Piecewise64(c * m));
        /* The model is flat out here: no coder put a value this far. */
        if (t == low) return -1;
      } while (r->value > t);
      high = t;
      value = c - 64;
    } else {
      do {
        high = t;
        c -= 128;
        t = ScaleWidth(w, Piecewise64(c * m));
        if (t == high) return -1;
      } while (r->value <= t);
      low = t;
      value = c + 64;
    }
    if (value > 32767 || value < -32768) return -1;
    if (DecodeInterval(r, low, high) != 0) return -1;
    dataQ7[k] = (int16_t)value;
  }
  return BytesSoFar(r);
}
