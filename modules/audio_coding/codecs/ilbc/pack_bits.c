#include "modules/audio_coding/codecs/ilbc/pack_bits.h"

#include <string.h>

/* The codebook and gain indices of a frame as one bit sequence: stage 0 of
 * every segment (its gain, then its codebook index), then stage 1, then
 * stage 2, each index most significant bit first. Class 1 takes the first
 * kClass1CbBits of the sequence, class 2 the next kClass2CbBits, class 3 the
 * rest; a parameter whose bits cross a class boundary keeps its high bits in
 * the more sensitive class. */
typedef struct {
  uint8_t isGain;
  uint8_t index; /* entry 3k + s */
  uint8_t width;
} CbField;

#define SEG20(s, k, cbw, gw) {1, 3 * (k) + (s), gw}, {0, 3 * (k) + (s), cbw}

static const CbField kCbOrder20[] = {
    SEG20(0, 0, 7, 5), SEG20(0, 1, 8, 5), SEG20(0, 2, 8, 5),
    SEG20(1, 0, 7, 4), SEG20(1, 1, 7, 4), SEG20(1, 2, 8, 4),
    SEG20(2, 0, 7, 3), SEG20(2, 1, 7, 3), SEG20(2, 2, 8, 3),
};
static const CbField kCbOrder30[] = {
    SEG20(0, 0, 7, 5), SEG20(0, 1, 8, 5), SEG20(0, 2, 8, 5), SEG20(0, 3, 8, 5), SEG20(0, 4, 8, 5),
    SEG20(1, 0, 7, 4), SEG20(1, 1, 7, 4), SEG20(1, 2, 8, 4), SEG20(1, 3, 8, 4), SEG20(1, 4, 8, 4),
    SEG20(2, 0, 7, 3), SEG20(2, 1, 7, 3), SEG20(2, 2, 8, 3), SEG20(2, 3, 8, 3), SEG20(2, 4, 8, 3),
};
#undef SEG20

typedef struct {
  const CbField* cb;
  int cbCount;
  int lsfCount;
  int startBits;
  int stateCount;
  int class1CbBits;
  int class2CbBits;
  int words;
} Layout;

static const int kLsfWidths[kIlbcLsfIndexCount] = {6, 7, 7, 6, 7, 7};

static const Layout kLayout20 = {kCbOrder20, (int)(sizeof(kCbOrder20) / sizeof(kCbOrder20[0])),
                                 3, 2, 57, 19, 7, kIlbcFrameWords20};
static const Layout kLayout30 = {kCbOrder30, (int)(sizeof(kCbOrder30) / sizeof(kCbOrder30[0])),
                                 6, 3, 58, 14, 38, kIlbcFrameWords30};

static const Layout* LayoutOf(int16_t mode) { return mode == 20 ? &kLayout20 : &kLayout30; }

/* One pass over the frame: the packer and the unpacker share it, so the two
 * directions cannot drift apart. */
typedef struct {
  uint16_t* out;      /* packing: cleared words */
  const uint16_t* in; /* unpacking */
  IlbcFrameParams* params;
  int pos;
} Cursor;

/* Moves bits [hi, hi - n + 1] of *field (bit hi first) to or from the stream. */
static void Field(Cursor* c, int16_t* field, int hi, int n) {
  for (int b = hi; b > hi - n; b--, c->pos++) {
    const int word = c->pos >> 4;
    const int shift = 15 - (c->pos & 15);
    if (c->out) {
      const uint16_t bit = (uint16_t)(((uint16_t)*field >> b) & 1u);
      c->out[word] = (uint16_t)(c->out[word] | (uint16_t)(bit << shift));
    } else {
      const uint16_t bit = (uint16_t)((c->in[word] >> shift) & 1u);
      *field = (int16_t)(uint16_t)((uint16_t)*field | (uint16_t)(bit << b));
    }
  }
}

/* Moves bits [first, first + n) of the codebook and gain bit sequence. */
static void CbBits(Cursor* c, const Layout* l, int first, int n) {
  int seq = 0;
  for (int i = 0; i < l->cbCount && n > 0; i++) {
    const CbField* f = &l->cb[i];
    int16_t* field = f->isGain ? &c->params->gainIndex[f->index] : &c->params->cbIndex[f->index];
    const int end = seq + f->width;
    if (end > first) {
      const int skip = first > seq ? first - seq : 0;
      int take = f->width - skip;
      if (take > n) take = n;
      Field(c, field, f->width - 1 - skip, take);
      first += take;
      n -= take;
    }
    seq = end;
  }
}

static int CbTotalBits(const Layout* l) {
  int total = 0;
  for (int i = 0; i < l->cbCount; i++) total += l->cb[i].width;
  return total;
}

static void Walk(Cursor* c, const Layout* l) {
  IlbcFrameParams* p = c->params;
  /* Class 1. */
  for (int i = 0; i < l->lsfCount; i++) Field(c, &p->lsfIndex[i], kLsfWidths[i] - 1, kLsfWidths[i]);
  Field(c, &p->startIndex, l->startBits - 1, l->startBits);
  Field(c, &p->stateFirst, 0, 1);
  Field(c, &p->scaleIndex, 5, 6);
  CbBits(c, l, 0, l->class1CbBits);
  /* Class 2: the top bit of every start-state sample. */
  for (int i = 0; i < l->stateCount; i++) Field(c, &p->stateIndex[i], 2, 1);
  CbBits(c, l, l->class1CbBits, l->class2CbBits);
  /* Class 3: the low two bits of every sample, then the rest. */
  for (int i = 0; i < l->stateCount; i++) Field(c, &p->stateIndex[i], 1, 2);
  const int used = l->class1CbBits + l->class2CbBits;
  CbBits(c, l, used, CbTotalBits(l) - used);
}

void TavixRtcIlbcfix_PackBits(uint16_t* bitstream, const IlbcFrameParams* params, int16_t mode) {
  const Layout* l = LayoutOf(mode);
  /* The walk reads the record through the same field pointers it writes when
   * unpacking; a copy keeps the caller's record const. */
  IlbcFrameParams copy = *params;
  Cursor c = {bitstream, NULL, &copy, 0};
  memset(bitstream, 0, (size_t)l->words * sizeof(uint16_t));
  Walk(&c, l);
  /* The spare bit, the last of the frame, stays 0. */
}

int16_t TavixRtcIlbcfix_UnpackBits(const uint16_t* bitstream, IlbcFrameParams* params,
                                   int16_t mode) {
  const Layout* l = LayoutOf(mode);
  Cursor c = {NULL, bitstream, params, 0};
  memset(params, 0, sizeof(*params));
  Walk(&c, l);
  return (int16_t)(bitstream[l->words - 1] & 1u);
}

void TavixRtcIlbcfix_SwapBytes(const uint16_t* in, int16_t count, uint16_t* out) {
  for (int i = 0; i < count; i++) out[i] = (uint16_t)((in[i] >> 8) | (uint16_t)(in[i] << 8));
}

void TavixRtcIlbcfix_IndexConvEnc(int16_t* cbIndex) {
  for (int k = 4; k < 6; k++) {
    if (cbIndex[k] >= 108 && cbIndex[k] < 172) {
      cbIndex[k] = (int16_t)(cbIndex[k] - 64);
    } else if (cbIndex[k] >= 236) {
      cbIndex[k] = (int16_t)(cbIndex[k] - 128);
    }
  }
}

void TavixRtcIlbcfix_IndexConvDec(int16_t* cbIndex) {
  for (int k = 4; k < 6; k++) {
    if (cbIndex[k] >= 44 && cbIndex[k] < 108) {
      cbIndex[k] = (int16_t)(cbIndex[k] + 64);
    } else if (cbIndex[k] >= 108 && cbIndex[k] < 128) {
      cbIndex[k] = (int16_t)(cbIndex[k] + 128);
    }
  }
}

void TavixRtcIlbcfix_BitClassSizes(int16_t mode, int16_t sizes[3]) {
  const Layout* l = LayoutOf(mode);
  int class1 = 0;
  for (int i = 0; i < l->lsfCount; i++) class1 += kLsfWidths[i];
  class1 += l->startBits + 1 + 6 + l->class1CbBits;
  sizes[0] = (int16_t)class1;
  sizes[1] = (int16_t)(l->stateCount + l->class2CbBits);
  sizes[2] = (int16_t)(2 * l->stateCount + CbTotalBits(l) - l->class1CbBits - l->class2CbBits);
}
