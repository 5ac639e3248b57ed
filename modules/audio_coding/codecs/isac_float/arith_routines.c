/*
 * The range coder of the iSAC payload: histogram symbols, the logistic model
 * of the spectral coefficients, termination.
 */
#include <string.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"

void TavixRtcIsac_ResetBitstream(IsacBitstream* stream) {
  stream->W_upper = 0xFFFFFFFFu;
  stream->streamval = 0;
  stream->stream_index = 0;
}

void TavixRtcIsac_CopyPayload(IsacBitstream* stream, const uint8_t* payload, size_t length) {
  if (payload == NULL) length = 0;
  if (length > kIsacMaxPayloadBytes) length = kIsacMaxPayloadBytes;
  if (length > 0) memcpy(stream->stream, payload, length);
  memset(stream->stream + length, 0, sizeof(stream->stream) - length);
  TavixRtcIsac_ResetBitstream(stream);
}

/* Position of a value of the table in the current interval. */
static uint32_t Scale(uint32_t w, uint32_t v) {
  return (w >> 16) * v + ((((w & 0xFFFFu) * v)) >> 16);
}

/* A carry out of the low end goes into the bytes already written; it stops
 * at the first byte. */
static void PropagateCarry(IsacBitstream* s) {
  uint32_t i = s->stream_index;
  while (i > 0) {
    --i;
    if (++s->stream[i] != 0) break;
  }
}

static void PutByte(IsacBitstream* s, uint8_t byte) {
  /* No field coder writes this far; dropping the byte keeps the buffer
   * intact should one ever try. */
  if (s->stream_index < kIsacMaxPayloadBytes) s->stream[s->stream_index++] = byte;
}

/* Narrows the encoder interval to [lo, hi] of 65536 and emits the settled
 * bytes. Returns -1 as soon as the stream holds more than `limit` bytes. */
static int EncodeInterval(IsacBitstream* s, uint32_t lo, uint32_t hi, uint32_t limit) {
  uint32_t w_lower = Scale(s->W_upper, lo);
  uint32_t w_up = Scale(s->W_upper, hi);
  w_lower += 1;
  s->W_upper = w_up - w_lower;
  s->streamval += w_lower;
  if (s->streamval < w_lower) PropagateCarry(s);
  while (s->W_upper < 0x01000000u) {
    PutByte(s, (uint8_t)(s->streamval >> 24));
    s->streamval <<= 8;
    s->W_upper <<= 8;
    if (s->stream_index > limit) return -1;
  }
  return 0;
}

void TavixRtcIsac_EncHistMulti(IsacBitstream* stream, const int* data,
                               const uint16_t* const* cdfs, int N) {
  for (int k = 0; k < N; ++k) {
    const uint16_t* c = cdfs[k];
    (void)EncodeInterval(stream, c[data[k]], c[data[k] + 1], kIsacMaxPayloadBytes);
  }
}

int TavixRtcIsac_EncTerminate(IsacBitstream* stream) {
  if (stream->W_upper > 0x01FFFFFFu) {
    uint32_t before = stream->streamval;
    stream->streamval += 0x01000000u;
    if (stream->streamval < before) PropagateCarry(stream);
    PutByte(stream, (uint8_t)(stream->streamval >> 24));
  } else {
    uint32_t before = stream->streamval;
    stream->streamval += 0x00010000u;
    if (stream->streamval < before) PropagateCarry(stream);
    PutByte(stream, (uint8_t)(stream->streamval >> 24));
    PutByte(stream, (uint8_t)((stream->streamval >> 16) & 0xFFu));
  }
  return (int)stream->stream_index;
}

/* Byte at a position, zero past the buffer. */
static uint32_t ByteAt(const IsacBitstream* s, uint32_t i) {
  return i < sizeof(s->stream) ? s->stream[i] : 0u;
}

/* Loads the code value on the first symbol of a stream. Returns 0, or -1
 * when the interval is exhausted. */
static int StartDecode(IsacBitstream* s) {
  if (s->W_upper == 0) return -1;
  if (s->stream_index == 0) {
    s->streamval = (ByteAt(s, 0) << 24) | (ByteAt(s, 1) << 16) | (ByteAt(s, 2) << 8) | ByteAt(s, 3);
    s->stream_index = 3;
  }
  return 0;
}

/* Takes the decoded interval out of the code value and renormalises.
 * t_lo < streamval <= t_hi holds for a coded stream; an interval without
 * room (t_hi <= t_lo) is refused, since its width would wrap. */
static inline int NarrowTo(uint32_t t_lo, uint32_t t_hi, uint32_t* w, uint32_t* val, uint32_t* index,
                           const uint8_t* bytes) {
  if (t_hi <= t_lo) return -1;
  const uint32_t size = (uint32_t)sizeof(((const IsacBitstream*)0)->stream);
  *w = t_hi - (t_lo + 1);
  *val -= t_lo + 1;
  while (*w < 0x01000000u) {
    /* The index stays within the buffer and its slack: what lies past the
     * payload reads as zeros. */
    if (*index < size) ++*index;
    *val = (*val << 8) | (*index < size ? bytes[*index] : 0u);
    *w <<= 8;
  }
  return 0;
}

static int DecodeInterval(IsacBitstream* s, uint32_t t_lo, uint32_t t_hi) {
  return NarrowTo(t_lo, t_hi, &s->W_upper, &s->streamval, &s->stream_index, s->stream);
}

static int BytesSoFar(const IsacBitstream* s) {
  return (int)s->stream_index - (s->W_upper > 0x01FFFFFFu ? 2 : 1);
}

int TavixRtcIsac_DecHistBisectMulti(int* data, IsacBitstream* stream,
                                    const uint16_t* const* cdfs, const uint16_t* cdfSizes,
                                    int N) {
  for (int k = 0; k < N; ++k) {
    if (StartDecode(stream) != 0) return -2;
    const uint16_t* c = cdfs[k];
    const uint32_t w = stream->W_upper;
    if (cdfSizes[k] < 2) return -2; /* a table without a symbol */
    int step = cdfSizes[k] >> 1;
    int p = step - 1;
    uint32_t t;
    for (;;) {
      t = Scale(w, c[p]);
      step >>= 1;
      if (step == 0) break;
      if (stream->streamval > t) {
        p += step;
      } else {
        p -= step;
      }
    }
    int symbol = stream->streamval > t ? p : p - 1;
    /* Below the first entry means a code value of 0, which no encoder
     * leaves; past the used entries the interval is empty. */
    if (symbol < 0 || symbol + 1 >= cdfSizes[k]) return -2;
    if (DecodeInterval(stream, Scale(w, c[symbol]), Scale(w, c[symbol + 1])) != 0) return -2;
    data[k] = symbol;
  }
  return BytesSoFar(stream);
}

int TavixRtcIsac_DecHistOneStepMulti(int* data, IsacBitstream* stream,
                                     const uint16_t* const* cdfs, const uint16_t* initIndex,
                                     int N) {
  if (N <= 0) return BytesSoFar(stream);
  if (StartDecode(stream) != 0) return -2;
  /* In registers over the run, as in the logistic decoder below. */
  uint32_t w = stream->W_upper, val = stream->streamval, index = stream->stream_index;
  int result = 0;
  for (int k = 0; k < N; ++k) {
    const uint16_t* c = cdfs[k];
    int p = initIndex[k];
    uint32_t t = Scale(w, c[p]);
    uint32_t t_lo, t_hi;
    int symbol;
    if (val > t) {
      do {
        t_lo = t;
        if (c[p] == 65535) {
          result = -3;
          goto done;
        }
        ++p;
        t = Scale(w, c[p]);
      } while (val > t);
      t_hi = t;
      symbol = p - 1;
    } else {
      do {
        t_hi = t;
        if (p == 0) {
          result = -3;
          goto done;
        }
        --p;
        t = Scale(w, c[p]);
      } while (val <= t);
      t_lo = t;
      symbol = p;
    }
    if (NarrowTo(t_lo, t_hi, &w, &val, &index, stream->stream) != 0) {
      result = -2;
      goto done;
    }
    data[k] = symbol;
  }
done:
  stream->W_upper = w;
  stream->streamval = val;
  stream->stream_index = index;
  return result < 0 ? result : BytesSoFar(stream);
}

/* Logistic model tables (Q15 edges, slopes, Q16 values). */
static const int32_t kHistEdgesQ15[51] = {
    -327680, -314573, -301466, -288359, -275252, -262144, -249037, -235930, -222823,
    -209716, -196608, -183501, -170394, -157287, -144180, -131072, -117965, -104858,
    -91751,  -78644,  -65536,  -52429,  -39322,  -26215,  -13108,  0,       13107,
    26214,   39321,   52428,   65536,   78643,   91750,   104857,  117964,  131072,
    144179,  157286,  170393,  183500,  196608,  209715,  222822,  235929,  249036,
    262144,  275251,  288358,  301465,  314572,  327680};
static const int32_t kCdfSlopeQ0[51] = {
    5,     5,     5,     5,    5,     5,     5,     5,     5,    5,    5,    5,   13,
    23,    47,    87,    154,  315,   700,   1088,  2471,  6064, 14221, 21463, 36634,
    36924, 19750, 13270, 5806, 2312,  1095,  660,   316,   145,  86,   41,    32,
    5,     5,     5,     5,    5,     5,     5,     5,     5,    5,    5,    5,   2,
    0};
static const int32_t kCdfQ16[51] = {
    0,     2,     4,     6,     8,     10,    12,    14,    16,    18,    20,    22,    24,
    29,    38,    57,    92,    153,   279,   559,   994,   1983,  4408,  10097, 18682,
    33336, 48105, 56005, 61313, 63636, 64560, 64998, 65262, 65389, 65447, 65481, 65497,
    65510, 65512, 65514, 65516, 65518, 65520, 65522, 65524, 65526, 65528, 65530, 65532,
    65534, 65535};

/* The coder loops call it once or more per coefficient: inline there. */
static inline int32_t Logistic(int64_t xQ15) {
  int32_t x = xQ15 < -327680 ? -327680 : (xQ15 > 327680 ? 327680 : (int32_t)xQ15);
  int32_t i = ((x + 327680) * 5) >> 16;
  return kCdfQ16[i] + (((x - kHistEdgesQ15[i]) * kCdfSlopeQ0[i]) >> 15);
}

int32_t TavixRtcIsac_LogisticCdf(int64_t xQ15) { return Logistic(xQ15); }

static int32_t Envelope(uint16_t e) {
  return e == 0 ? 1 : (int32_t)e;
}

/* Steps the envelope pointer after value k. */
static int EnvelopeStep(int k, int isSWB12) {
  return isSWB12 ? (k & 1) : ((k & 1) & (k >> 1));
}

int TavixRtcIsac_EncLogisticMulti2(IsacBitstream* stream, int16_t* dataQ7,
                                   const uint16_t* envQ8, int N, int isSWB12) {
  const uint16_t* env = envQ8;
  for (int k = 0; k < N; ++k) {
    const int64_t e = Envelope(*env);
    int32_t d = dataQ7[k];
    int32_t lo = Logistic((int64_t)(d - 64) * e);
    int32_t hi = Logistic((int64_t)(d + 64) * e);
    /* Too improbable a value moves towards zero, where the probability
     * grows for any envelope of at least 1, so this ends. */
    while (lo + 1 >= hi) {
      if (d > 0) {
        d -= 128;
        hi = lo;
        lo = Logistic((int64_t)(d - 64) * e);
      } else {
        d += 128;
        lo = hi;
        hi = Logistic((int64_t)(d + 64) * e);
      }
    }
    dataQ7[k] = (int16_t)d;
    if (EncodeInterval(stream, (uint32_t)lo, (uint32_t)hi, kIsacSpectrumMaxBytes - 1) != 0) {
      return -kIsacErrSpectrumTooLong;
    }
    env += EnvelopeStep(k, isSWB12);
  }
  return 0;
}

int TavixRtcIsac_DecLogisticMulti2(int16_t* dataQ7, IsacBitstream* stream,
                                   const uint16_t* envQ8, const int16_t* ditherQ7, int N,
                                   int isSWB12) {
  if (N <= 0) return BytesSoFar(stream);
  if (StartDecode(stream) != 0) return -1;
  /* The coder state lives in registers over the run of values (the record
   * is written back on every way out). After the first value the interval
   * is at least 2^24 wide and the code value loaded, so the per-symbol
   * start has nothing left to check. */
  uint32_t w = stream->W_upper, val = stream->streamval, index = stream->stream_index;
  const uint8_t* bytes = stream->stream;
  const uint16_t* env = envQ8;
  int result = -1;
  for (int k = 0; k < N; ++k) {
    const int64_t e = Envelope(*env);
    int32_t c = 64 - ditherQ7[k];
    uint32_t t = Scale(w, (uint32_t)Logistic((int64_t)c * e));
    uint32_t t_lo, t_hi;
    int32_t value;
    if (val > t) {
      do {
        t_lo = t;
        c += 128;
        t = Scale(w, (uint32_t)Logistic((int64_t)c * e));
        /* The model is flat out here: no encoder put the value so far. */
        if (t == t_lo) goto done;
      } while (val > t);
      t_hi = t;
      value = c - 64;
    } else {
      do {
        t_hi = t;
        c -= 128;
        t = Scale(w, (uint32_t)Logistic((int64_t)c * e));
        if (t == t_hi) goto done;
      } while (val <= t);
      t_lo = t;
      value = c + 64;
    }
    if (value > 32767 || value < -32767) goto done;
    if (NarrowTo(t_lo, t_hi, &w, &val, &index, bytes) != 0) goto done;
    dataQ7[k] = (int16_t)value;
    env += EnvelopeStep(k, isSWB12);
  }
  result = 0;
done:
  stream->W_upper = w;
  stream->streamval = val;
  stream->stream_index = index;
  return result < 0 ? -1 : BytesSoFar(stream);
}
