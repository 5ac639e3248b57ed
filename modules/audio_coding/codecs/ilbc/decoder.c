#include "modules/audio_coding/codecs/ilbc/decoder.h"

#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/include/spl_inl.h"
#include "modules/audio_coding/codecs/ilbc/codebook.h"
#include "modules/audio_coding/codecs/ilbc/enhancer_interface.h"
#include "modules/audio_coding/codecs/ilbc/high_pass.h"
#include "modules/audio_coding/codecs/ilbc/lpc.h"
#include "modules/audio_coding/codecs/ilbc/lsf.h"
#include "modules/audio_coding/codecs/ilbc/pack_bits.h"
#include "modules/audio_coding/codecs/ilbc/plc.h"
#include "modules/audio_coding/codecs/ilbc/start_state.h"
#include "modules/audio_coding/codecs/ilbc/ilbc_math.h"

enum {
  kOrder = kIlbcLpcOrder,
  kFilter = kIlbcLpcOrder + 1,
  kSub = 40,
  kPair = 80,
  kMem = 147,
  kMem0 = 85,
  kMaxBlock = 240,
};

int16_t TavixRtcIlbcfix_XcorrCoef(const int16_t* target, const int16_t* regressor, int16_t subl,
                                  int16_t searchLen, int16_t offset, int16_t step) {
  const int16_t* span = step == 1 ? regressor : regressor - searchLen + 1;
  const int32_t pa = IlbcMaxAbs(span, subl + searchLen - 1), pb = IlbcMaxAbs(target, subl);
  const int32_t peak = pa > pb ? pa : pb;
  /* The shift covers the whole window: a fixed one wraps on loud residuals. */
  int shifts = 2 * IlbcBits(peak) + IlbcBits(subl) - 31;
  if (shifts < 0) shifts = 0;
  const int16_t* w = regressor;
  int32_t energy = TavixRtcSpl_DotProductWithScale(w, w, subl, shifts);
  int32_t best_sq = 0, best_em = 32767;
  int best_total = -500, best_k = 0;
  for (int k = 0; k < searchLen; k++) {
    const int32_t corr = TavixRtcSpl_DotProductWithScale(target, w, subl, shifts);
    if (energy > 0 && corr > 0) {
      const int cs = TavixRtcSpl_NormW32(corr) - 16;
      const int16_t cm = (int16_t)IlbcShiftBy(corr, cs);
      const int es = TavixRtcSpl_NormW32(energy) - 16;
      const int16_t em = (int16_t)IlbcShiftBy(energy, es);
      const int32_t sq = (cm * cm) >> 16;
      const int total = es - 2 * cs;
      int delta = total - best_total;
      if (delta > 31) delta = 31;
      if (delta < -31) delta = -31;
      int32_t fresh, old;
      if (delta < 0) {
        fresh = (sq * best_em) >> -delta;
        old = best_sq * em;
      } else {
        fresh = sq * best_em;
        old = (best_sq * em) >> delta;
      }
      if (fresh > old) {
        best_sq = sq;
        best_em = em;
        best_total = total;
        best_k = k;
      }
    }
    if (k == searchLen - 1) break;
    int32_t e, b;
    if (step == 1) {
      e = w[subl];
      b = w[0];
    } else {
      e = w[subl - 1];
      b = w[-1];
    }
    energy = TavixRtcSpl_AddWrapW32(energy, step * ((e * e - b * b) >> shifts));
    w += step;
  }
  return (int16_t)(best_k + offset);
}

int TavixRtcIlbcfix_FrameIndicesInvalid(const IlbcDecoderState* st,
                                        const IlbcFrameParams* p) {
  const int first = kPair - st->stateShortLength;
  const int size0 = TavixRtcIlbcfix_CbSize(kMem0, first);
  for (int s = 0; s < 3; s++) {
    if (p->cbIndex[s] < 0 || p->cbIndex[s] >= size0) return 1;
  }
  const int segments = 1 + st->cbSubblockCount;
  for (int k = 1; k < segments; k++) {
    for (int s = 0; s < 3; s++) {
      const int i = p->cbIndex[3 * k + s];
      if (i < 0 || i >= TavixRtcIlbcfix_CbSize(kMem, kSub)) return 1;
    }
  }
  return 0;
}

void TavixRtcIlbcfix_DecodeResidual(IlbcDecoderState* st, const IlbcFrameParams* p,
                                    int16_t* res, const int16_t* synth) {
  const int subblocks = st->subblockCount, n = st->stateShortLength, d = kPair - n;
  const int start = p->startIndex, pos = (start - 1) * kSub;
  const int s0 = p->stateFirst ? pos : pos + d;
  TavixRtcIlbcfix_StateConstruct(p->scaleIndex, p->stateIndex, synth + kFilter * (start - 1),
                                 res + s0, n);
  int16_t membuf[4 + kMem + 4];
  int16_t* mem = membuf + 4;
  int16_t built[kMaxBlock];
  memset(membuf, 0, sizeof(membuf));
  if (p->stateFirst) {
    memcpy(mem + kMem0 - n, res + s0, (size_t)n * sizeof(int16_t));
    TavixRtcIlbcfix_CbConstruct(res + s0 + n, p->cbIndex, p->gainIndex, mem, kMem0, d);
  } else {
    IlbcReverse(mem + kMem0 - n, res + s0, n);
    TavixRtcIlbcfix_CbConstruct(built, p->cbIndex, p->gainIndex, mem, kMem0, d);
    IlbcReverse(res + pos, built, d);
  }
  int segment = 1;
  if (subblocks - start - 1 > 0) {
    memset(membuf, 0, sizeof(membuf));
    memcpy(mem + kMem - kPair, res + pos, kPair * sizeof(int16_t));
    for (int j = start + 1; j < subblocks; j++, segment++) {
      TavixRtcIlbcfix_CbConstruct(res + kSub * j, p->cbIndex + 3 * segment,
                                  p->gainIndex + 3 * segment, mem, kMem, kSub);
      memmove(mem, mem + kSub, (kMem - kSub) * sizeof(int16_t));
      memcpy(mem + kMem - kSub, res + kSub * j, kSub * sizeof(int16_t));
    }
  }
  if (start > 1) {
    const int nb = start - 1;
    int length = kSub * (subblocks + 1 - start);
    if (length > kMem) length = kMem;
    memset(membuf, 0, sizeof(membuf));
    IlbcReverse(mem + kMem - length, res + pos, length);
    for (int i = 0; i < nb; i++, segment++) {
      TavixRtcIlbcfix_CbConstruct(built + kSub * i, p->cbIndex + 3 * segment,
                                  p->gainIndex + 3 * segment, mem, kMem, kSub);
      memmove(mem, mem + kSub, (kMem - kSub) * sizeof(int16_t));
      memcpy(mem + kMem - kSub, built + kSub * i, kSub * sizeof(int16_t));
    }
    IlbcReverse(res, built, kSub * nb);
  }
}

/* Each 40-sample sub-block through its own all-pole filter, with memory. */
static void Synthesise(int16_t* out, const int16_t* in, const int16_t* const* filters, int blocks,
                       int16_t* memory) {
  int16_t buf[kOrder + kMaxBlock];
  memcpy(buf, memory, kOrder * sizeof(int16_t));
  for (int s = 0; s < blocks; s++) {
    TavixRtcSpl_FilterARFastQ12(in + kSub * s, buf + kOrder + kSub * s, filters[s], kFilter, kSub);
  }
  memcpy(out, buf + kOrder, (size_t)(kSub * blocks) * sizeof(int16_t));
  memcpy(memory, buf + kSub * blocks, kOrder * sizeof(int16_t));
}

void TavixRtcIlbcfix_DecodeImpl(int16_t* out, const uint16_t* words, IlbcDecoderState* st,
                                int16_t mode) {
  const int block = st->blockLength, subblocks = st->subblockCount;
  IlbcFrameParams p;
  int valid = 0;
  if (mode == 1) {
    uint16_t copy[kIlbcFrameWordsMax];
    memcpy(copy, words, (size_t)st->frameWords * sizeof(uint16_t));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    TavixRtcIlbcfix_SwapBytes(copy, st->frameWords, copy);
#endif
    const int16_t spare = TavixRtcIlbcfix_UnpackBits(copy, &p, st->frameMode);
    const int top = st->frameMode == 20 ? 3 : 5;
    valid = p.startIndex >= 1 && p.startIndex <= top && spare == 0;
    if (valid) {
      TavixRtcIlbcfix_IndexConvDec(p.cbIndex);
      valid = !TavixRtcIlbcfix_FrameIndicesInvalid(st, &p);
    }
  }
  int16_t synth[6 * kFilter];
  int16_t residual[kMaxBlock], plc_res[kMaxBlock], plc_filter[kFilter];
  if (valid) {
    int16_t lsf[2 * kOrder];
    TavixRtcIlbcfix_SimpleLsfDeQ(lsf, p.lsfIndex, st->lpcSetCount);
    TavixRtcIlbcfix_LsfCheck(lsf, kOrder, st->lpcSetCount);
    TavixRtcIlbcfix_DecoderInterpolateLsp(synth, lsf, kOrder, st);
    TavixRtcIlbcfix_DecodeResidual(st, &p, residual, synth);
    TavixRtcIlbcfix_DoThePlc(plc_res, plc_filter, 0, residual, synth + kFilter * (subblocks - 1),
                             (int16_t)st->lastLag, st);
  } else {
    TavixRtcIlbcfix_DoThePlc(plc_res, plc_filter, 1, residual, synth, (int16_t)st->lastLag, st);
    for (int s = 0; s < subblocks; s++) {
      memcpy(synth + kFilter * s, plc_filter, kFilter * sizeof(int16_t));
    }
  }
  const int16_t* filters[6];
  if (st->useEnhancer != 1) {
    if (st->frameMode == 20) {
      st->lastLag = TavixRtcIlbcfix_XcorrCoef(plc_res + block - 60, plc_res + block - 80, 60, 80,
                                              20, -1);
    } else {
      st->lastLag = TavixRtcIlbcfix_XcorrCoef(plc_res + block - 80, plc_res + block - 100, 80,
                                              100, 20, -1);
    }
    for (int s = 0; s < subblocks; s++) filters[s] = synth + kFilter * s;
    Synthesise(out, plc_res, filters, subblocks, st->synthMemory);
  } else {
    if (st->prevEnhancerLoss == 2) {
      for (int s = 0; s < 6; s++) {
        memcpy(st->oldSynthFilters + kFilter * s, synth, kFilter * sizeof(int16_t));
      }
    }
    int16_t enhanced[kMaxBlock];
    st->lastLag = TavixRtcIlbcfix_EnhancerInterface(enhanced, plc_res, st);
    /* The enhanced signal is one (20 ms) or two (30 ms) sub-blocks late. */
    const int late = st->frameMode == 20 ? 1 : 2;
    for (int s = 0; s < late; s++) {
      filters[s] = st->oldSynthFilters + kFilter * (subblocks - late + s);
    }
    for (int s = late; s < subblocks; s++) filters[s] = synth + kFilter * (s - late);
    Synthesise(out, enhanced, filters, subblocks, st->synthMemory);
  }
  TavixRtcIlbcfix_HpOutput(out, TavixRtcIlbcfix_kHpOutCoefs, st->hpOutY, st->hpOutX, block);
  memcpy(st->oldSynthFilters, synth, (size_t)(kFilter * subblocks) * sizeof(int16_t));
  st->prevEnhancerLoss = valid ? 0 : 1;
}
