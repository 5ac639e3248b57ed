/*
 * Converts between 16-bit linear samples and 8-bit companded codes by computation, without lookup
 * tables. One function per law and direction handles a single sample; the public calls pass it to
 * a shared loop that packs or unpacks two codes per word.
 */
#include "speech_codecs/g711/g711_interface.h"

#include <string.h>

#include "speech_codecs/common/version_text.h"

/* Segment of a magnitude: 0 below 256, then one per octave (7 for 16384 and up). */
static int Segment(int m) {
  /* Setting the low eight bits keeps the argument of the zero count non-zero and puts every
     magnitude below 256 in segment 0. A magnitude of 1000 becomes 1023, whose top bit is 9, so its
     segment is 2. */
  int top = 31 - __builtin_clz((unsigned)(m | 0xFF));
  return top - 7;
}

static uint8_t LinearToAlaw(int16_t x) {
  int m, mask;
  if (x >= 0) {
    m = x;
    mask = 0xD5;
  } else {
    m = ~x; /* -x - 1: keeps -32768 in range and mirrors the positive steps */
    mask = 0x55;
  }
  int s = Segment(m);
  if (s >= 8) {
    return (uint8_t)(0x7F ^ mask);
  }
  /* Segments 0 and 1 share a step of 16, hence the same shift. For 1000, segment 2 and step 15
     give 0x2F, sent as 0xFA; AlawToLinear turns that into 1008. */
  int q = (m >> (s > 0 ? s + 3 : 4)) & 0x0F;
  return (uint8_t)(((s << 4) | q) ^ mask);
}

static uint8_t LinearToUlaw(int16_t x) {
  int m, mask;
  if (x < 0) {
    m = 131 - x; /* bias 132 on the one's-complement magnitude */
    mask = 0x7F;
  } else {
    m = x + 132;
    mask = 0xFF;
  }
  int s = Segment(m);
  /* The bias carries samples from 32636 up and from -32637 down past segment 7, so they take the
     outermost codes, 0x80 and 0x00. */
  if (s >= 8) {
    return (uint8_t)(0x7F ^ mask);
  }
  return (uint8_t)(((s << 4) | ((m >> (s + 3)) & 0x0F)) ^ mask);
}

static int16_t AlawToLinear(uint8_t c) {
  int a = c ^ 0x55;
  int t = (a & 0x0F) << 4;
  int s = (a >> 4) & 7;
  if (s == 0) {
    t += 8;
  } else {
    /* 0x108 is the leading one that the code omits (0x100) plus half a step (8), so the result
       lies mid-interval. */
    t = (t + 0x108) << (s - 1);
  }
  return (int16_t)((c & 0x80) ? t : -t);
}

static int16_t UlawToLinear(uint8_t c) {
  int u = (uint8_t)~c;
  /* Here 132 is the omitted leading one (128) plus half a step (4); the encoder's bias is then
     taken off. Code 0xCE, made from 1000, gives (8 + 132) * 8 - 132 = 988. */
  int t = (((u & 0x0F) << 3) + 132) << ((u >> 4) & 7);
  return (int16_t)((c & 0x80) ? t - 132 : 132 - t);
}

typedef uint8_t (*Compressor)(int16_t);
typedef int16_t (*Expander)(uint8_t);

static int16_t EncodeWith(Compressor f, const int16_t* speech, int16_t len, int16_t* encoded) {
  if (len < 0) {
    return -1;
  }
  for (int i = 0; i < len; i += 2) {
    unsigned lo = f(speech[i]);
    unsigned hi = (i + 1 < len) ? f(speech[i + 1]) : 0;
    encoded[i >> 1] = (int16_t)(lo | (hi << 8));
  }
  return len;
}

static int16_t DecodeWith(Expander f, const int16_t* encoded, int16_t len, int16_t* decoded,
                          int16_t* speechType) {
  if (len < 0) {
    return -1;
  }
  /* The output runs ahead of the packed input, so decoding in place would overwrite codes not yet
     read. */
  for (int i = 0; i < len; i++) {
    unsigned word = (uint16_t)encoded[i >> 1];
    decoded[i] = f((uint8_t)((i & 1) ? word >> 8 : word));
  }
  *speechType = 1;
  return len;
}

int16_t TavixRtcG711_EncodeA(void* state, const int16_t* speech, int16_t len, int16_t* encoded) {
  (void)state;
  return EncodeWith(LinearToAlaw, speech, len, encoded);
}

int16_t TavixRtcG711_EncodeU(void* state, const int16_t* speech, int16_t len, int16_t* encoded) {
  (void)state;
  return EncodeWith(LinearToUlaw, speech, len, encoded);
}

int16_t TavixRtcG711_DecodeA(void* state, const int16_t* encoded, int16_t len, int16_t* decoded,
                             int16_t* speechType) {
  (void)state;
  return DecodeWith(AlawToLinear, encoded, len, decoded, speechType);
}

int16_t TavixRtcG711_DecodeU(void* state, const int16_t* encoded, int16_t len, int16_t* decoded,
                             int16_t* speechType) {
  (void)state;
  return DecodeWith(UlawToLinear, encoded, len, decoded, speechType);
}

int TavixRtcG711_DurationEst(void* state, const uint8_t* payload, int payloadLengthBytes) {
  (void)state;
  (void)payload;
  return payloadLengthBytes;
}

int16_t TavixRtcG711_Version(char* version, int16_t lenBytes) {
  if (TavixRtcCodec_CopyVersion("2.0.0", version, lenBytes) != 0) {
    return -1;
  }
  size_t used = strlen(version) + 1;
  /* The copy succeeded, so `used` is at most `lenBytes` and the subtraction cannot wrap. */
  memset(version + used, 0, (size_t)lenBytes - used);
  return 0;
}
