/*
 * Lays one frame's indices out as a bit string and reads the fixed-rate layout back. A bit cursor
 * passes through the helpers and moves on by each field's width, so the order of the calls is the
 * format: a change of order or width in the fixed-rate writer needs the same change in the reader.
 * Packing goes through a zeroed local image, so unused bits in the bytes copied out are 0.
 */
#include "speech_codecs/hvxc/src/hvxc_pack.h"

#include <string.h>

/* Writes width bits of v at bit position *at of img (most significant first). */
static void Put(uint8_t* img, int* at, uint32_t v, int width) {
  /* A field may straddle bytes: 7 bits from position 5 fill the last 3 bits of byte 0 and the
     first 4 of byte 1. Bits of v above width are dropped, so a value must fit its field to read
     back unchanged. */
  for (int b = width - 1; b >= 0; --b) {
    const int pos = (*at)++;
    const uint8_t bit = (uint8_t)((v >> b) & 1u);
    img[pos >> 3] = (uint8_t)((img[pos >> 3] & ~(0x80u >> (pos & 7))) | (bit << (7 - (pos & 7))));
  }
}

static uint32_t Get(const uint8_t* img, int* at, int width) {
  uint32_t v = 0;
  for (int b = 0; b < width; ++b) {
    const int pos = (*at)++;
    v = (v << 1) | ((img[pos >> 3] >> (7 - (pos & 7))) & 1u);
  }
  return v;
}

static uint32_t PitchField(float lag) {
  /* 148.0 would wrap to 0 and read back as 20.0: hold the lag to what 7 bits carry. */
  if (lag < 20.0f) lag = 20.0f;
  if (lag > 147.0f) lag = 147.0f;
  /* The fraction is cut off: 52.7 gives 32, which reads back as 52.0. 147 gives 127, the largest
     7-bit value. */
  return (uint32_t)(int)(lag - 20.0f);
}

/* These 20 bits match the unvoiced 2 * (6 + 4), so both classes end a fixed-rate base frame at bit
   40. */
static void PutHarmonicBase(uint8_t* img, int* at, const HvxcFrameParams* p) {
  Put(img, at, PitchField(p->lag), 7);
  Put(img, at, (uint32_t)p->harm[0], 4);
  Put(img, at, (uint32_t)p->harm[1], 4);
  Put(img, at, (uint32_t)p->harm[2], 5);
}

/* Both branches write 32 bits, so an enhanced fixed-rate frame ends at 40 + 8 + 32 = 80. */
static void PutEnhancement(uint8_t* img, int* at, const HvxcFrameParams* p, int voiced) {
  if (voiced) {
    Put(img, at, (uint32_t)p->harm[3], 7);
    Put(img, at, (uint32_t)p->harm[4], 10);
    Put(img, at, (uint32_t)p->harm[5], 9);
    Put(img, at, (uint32_t)p->harm[6], 6);
  } else {
    for (int q = 0; q < 4; ++q) {
      Put(img, at, (uint32_t)p->exc[4 + q], 5);
      Put(img, at, (uint32_t)p->exc[8 + q], 3);
    }
  }
}

int IPC_PackPrm2Bit(const HvxcPackMode* mode, const HvxcFrameParams* p, uint8_t* frame) {
  uint8_t img[kHvxcFrameBytes] = {0};
  int at = 0;
  const int vuv = p->vuv & 3;
  int base;
  if (!mode->variable) {
    Put(img, &at, (uint32_t)p->lsp[0], 5);
    Put(img, &at, (uint32_t)p->lsp[2], 7);
    Put(img, &at, (uint32_t)p->lsp[3], 5);
    Put(img, &at, (uint32_t)p->lsp[4], 1);
    Put(img, &at, (uint32_t)vuv, 2);
    if (vuv != 0) {
      PutHarmonicBase(img, &at, p);
    } else {
      for (int h = 0; h < 2; ++h) {
        Put(img, &at, (uint32_t)p->exc[h], 6);
        Put(img, &at, (uint32_t)p->exc[2 + h], 4);
      }
    }
    base = 40;
  } else {
    /* The class goes first here because the length depends on it: class 1 ends after these 2 bits,
       class 0 takes 2 + 18 + 8 = 28, the others 2 + 18 + 20 = 40. */
    Put(img, &at, (uint32_t)vuv, 2);
    if (vuv == 1) {
      base = 2;
    } else {
      Put(img, &at, (uint32_t)p->lsp[0], 5);
      Put(img, &at, (uint32_t)p->lsp[2], 7);
      Put(img, &at, (uint32_t)p->lsp[3], 5);
      Put(img, &at, (uint32_t)p->lsp[4], 1);
      if (vuv != 0) {
        PutHarmonicBase(img, &at, p);
        base = 40;
      } else {
        Put(img, &at, (uint32_t)p->exc[2], 4);
        Put(img, &at, (uint32_t)p->exc[3], 4);
        base = 28;
      }
    }
  }
  int bits = base;
  if (mode->enhance) {
    /* Enhanced frames always occupy 80 (or 74) bits; the base part keeps its place. */
    at = base;
    if (!(mode->variable && vuv == 1)) {
      Put(img, &at, (uint32_t)p->lsp[5], 8);
      PutEnhancement(img, &at, p, vuv != 0);
    }
    bits = mode->rate74 ? 74 : 80;
    /* Byte 9 keeps only bits 72 and 73. In a fixed-rate voiced frame the bits cleared, 74 to 79,
       are exactly harm[6]. */
    if (mode->rate74) img[9] &= 0xC0;
  }
  memcpy(frame, img, mode->enhance ? kHvxcFrameBytes : 5);
  return bits;
}

void IPC_UnPackBit2Prm(const uint8_t* frame, int dec_mode, HvxcFrameParams* p) {
  memset(p, 0, sizeof(*p));
  int at = 0;
  p->lsp[0] = (int32_t)Get(frame, &at, 5);
  p->lsp[1] = 0;
  p->lsp[2] = (int32_t)Get(frame, &at, 7);
  p->lsp[3] = (int32_t)Get(frame, &at, 5);
  p->lsp[4] = (int32_t)Get(frame, &at, 1);
  p->vuv = (int)Get(frame, &at, 2);
  if (p->vuv != 0) {
    p->lag = (float)Get(frame, &at, 7) + 20.0f;
    p->harm[0] = (int32_t)Get(frame, &at, 4);
    p->harm[1] = (int32_t)Get(frame, &at, 4);
    p->harm[2] = (int32_t)Get(frame, &at, 5);
  } else {
    /* Outside the 20..147 that the pitch field can carry, so it cannot be mistaken for a coded
       lag. */
    p->lag = 148.0f;
    for (int h = 0; h < 2; ++h) {
      p->exc[h] = (int32_t)Get(frame, &at, 6);
      p->exc[2 + h] = (int32_t)Get(frame, &at, 4);
    }
  }
  /* Other modes stop after 40 bits, so 5 bytes of frame are enough for them. */
  if (dec_mode != 1 && dec_mode != 2) return;
  p->lsp[5] = (int32_t)Get(frame, &at, 8);
  if (p->vuv != 0) {
    p->harm[3] = (int32_t)Get(frame, &at, 7);
    p->harm[4] = (int32_t)Get(frame, &at, 10);
    p->harm[5] = (int32_t)Get(frame, &at, 9);
    p->harm[6] = (int32_t)Get(frame, &at, 6);
  } else {
    for (int q = 0; q < 4; ++q) {
      p->exc[4 + q] = (int32_t)Get(frame, &at, 5);
      p->exc[8 + q] = (int32_t)Get(frame, &at, 3);
    }
  }
}
