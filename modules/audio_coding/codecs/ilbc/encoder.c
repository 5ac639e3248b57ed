/*
 * Codes a frame by decoding as it goes: the high-passed input becomes a residual, and from the
 * start state on, each coded piece is replaced in the residual buffer by its decoded form. Later
 * pieces are thus predicted from what a decoder will hold, not from the exact residual. This fixes
 * the order: start state, the rest of its 80-sample pair, the sub-blocks after it, then those
 * before it. Filter histories and LSF vectors carry over in the encoder state, so frames must be
 * encoded in sequence.
 */
#include "modules/audio_coding/codecs/ilbc/encoder.h"
#include "modules/audio_coding/codecs/ilbc/encoder_testing.h"

#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/include/spl_inl.h"
#include "modules/audio_coding/codecs/ilbc/codebook.h"
#include "modules/audio_coding/codecs/ilbc/codebook_search.h"
#include "modules/audio_coding/codecs/ilbc/high_pass.h"
#include "modules/audio_coding/codecs/ilbc/ilbc_math.h"
#include "modules/audio_coding/codecs/ilbc/lpc.h"
#include "modules/audio_coding/codecs/ilbc/lsf.h"
#include "modules/audio_coding/codecs/ilbc/pack_bits.h"
#include "modules/audio_coding/codecs/ilbc/start_state.h"

/* kMem and kMem0 are codebook memory lengths in samples, for a 40-sample sub-block and for the
   pair's remainder; kFilter is the stride from one sub-block's filter to the next. */
enum {
  kOrder = kIlbcLpcOrder,
  kFilter = kIlbcLpcOrder + 1,
  kSub = 40,
  kPair = 80,
  kMem = 147,
  kMem0 = 85,
  kMaxBlock = 240,
};

/* One segment: search, record, decode. mem has 4 writable samples either
 * side (the caller's buffer). */
static void CodeSegment(const IlbcEncoderState* st, IlbcFrameParams* p, int segment,
                        const int16_t* target, int16_t* mem, int memLength, int n,
                        const int16_t* weight, int16_t* decoded) {
  int16_t* cb = p->cbIndex + 3 * segment;
  int16_t* gain = p->gainIndex + 3 * segment;
  TavixRtcIlbcfix_CbSearch(st, cb, gain, target, mem, (int16_t)memLength, (int16_t)n, weight,
                           (int16_t)segment);
  /* Decoding the indices just chosen gives the caller the samples from which the next memory is
     built. */
  TavixRtcIlbcfix_CbConstruct(decoded, cb, gain, mem, memLength, n);
}

void TavixRtcIlbcfix_EncodeImpl(uint16_t* words, const int16_t* samples, IlbcEncoderState* st,
                                IlbcFrameParams* params) {
  TavixRtcIlbcfix_EncodeImplTraced(words, samples, st, params, NULL, NULL);
}

void TavixRtcIlbcfix_EncodeImplTraced(uint16_t* words, const int16_t* samples,
                                      IlbcEncoderState* st, IlbcFrameParams* params,
                                      int16_t* decodedResidual, int16_t* quantisedLsf) {
  const int block = st->blockLength, subblocks = st->subblockCount, n = st->stateShortLength;
  /* With a 58-sample state the remainder d is 22 samples. */
  const int d = kPair - n;
  int16_t x[kMaxBlock];
  memcpy(x, samples, (size_t)block * sizeof(int16_t));
  TavixRtcIlbcfix_HpInput(x, TavixRtcIlbcfix_kHpInCoefs, st->hpInY, st->hpInX, block);

  int16_t synth[6 * kFilter], weight[6 * kFilter];
  IlbcFrameParams p;
  /* Entries that a 20 ms frame does not fill stay zero in the packed record and in the caller's
     copy. */
  memset(&p, 0, sizeof(p));
  TavixRtcIlbcfix_LpcEncode(synth, weight, p.lsfIndex, x, st);
  if (quantisedLsf) {
    /* What the decoder will dequantise: the indices' code vectors, checked. */
    TavixRtcIlbcfix_SimpleLsfDeQ(quantisedLsf, p.lsfIndex, st->lpcSetCount);
    TavixRtcIlbcfix_LsfCheck(quantisedLsf, kOrder, st->lpcSetCount);
  }

  /* The residual, each sub-block through its own analysis filter. */
  int16_t in[kOrder + kMaxBlock];
  int16_t res[kMaxBlock];
  /* The filter reads ten samples before its input pointer, so the previous frame's tail goes in
     front of the block. */
  memcpy(in, st->analysisMemory, kOrder * sizeof(int16_t));
  memcpy(in + kOrder, x, (size_t)block * sizeof(int16_t));
  for (int s = 0; s < subblocks; s++) {
    TavixRtcSpl_FilterMAFastQ12(in + kOrder + kSub * s, res + kSub * s, synth + kFilter * s,
                                kFilter, kSub);
  }
  memcpy(st->analysisMemory, x + block - kOrder, kOrder * sizeof(int16_t));

  /* start is 1-based and names the first of two adjacent sub-blocks: start 3 puts the pair at
     samples 80 to 159. */
  const int start = TavixRtcIlbcfix_FrameClassify(st, res);
  p.startIndex = (int16_t)start;
  const int pos = (start - 1) * kSub;
  int32_t mx = 0;
  for (int i = pos; i < pos + kPair; i++) {
    const int32_t a = res[i] < 0 ? -(int32_t)res[i] : res[i];
    if (a > mx) mx = a;
  }
  /* Squares are cut to 25 bits so that up to 58 of them sum to below 2^31. A peak of 8000 squares
     to 64000000, which is 26 bits, so scale is 1. */
  int scale = TavixRtcSpl_GetSizeInBits((uint32_t)(mx * mx)) - 25;
  if (scale < 0) scale = 0;
  const int32_t e1 = TavixRtcSpl_DotProductWithScale(res + pos, res + pos, n, scale);
  const int32_t e2 = TavixRtcSpl_DotProductWithScale(res + pos + d, res + pos + d, n, scale);
  /* The two windows overlap inside the pair; the one with more energy becomes the state, and a tie
     takes the later one. */
  p.stateFirst = (int16_t)(e1 > e2);
  const int s0 = p.stateFirst ? pos : pos + d;
  const int16_t* state_synth = synth + kFilter * (start - 1);
  TavixRtcIlbcfix_StateSearch(st, &p, res + s0, state_synth, weight + kFilter * (start - 1));
  TavixRtcIlbcfix_StateConstruct(p.scaleIndex, p.stateIndex, state_synth, res + s0, n);

  /* Memories with 4 writable samples either side. */
  int16_t membuf[4 + kMem + 4];
  int16_t* mem = membuf + 4;
  int16_t target[kMaxBlock], decoded[kMaxBlock];

  /* The start pair's remainder. */
  memset(membuf, 0, sizeof(membuf));
  /* The remainder follows the state in time, so the state sits at the end of the memory, behind 85
     - n zeros. */
  if (p.stateFirst) {
    memcpy(mem + kMem0 - n, res + s0, (size_t)n * sizeof(int16_t));
    CodeSegment(st, &p, 0, res + s0 + n, mem, kMem0, d, weight + kFilter * start, decoded);
    memcpy(res + s0 + n, decoded, (size_t)d * sizeof(int16_t));
  } else {
    /* The remainder precedes the state, so both are time-reversed and the same forward prediction
       serves; the result is reversed back into place. */
    IlbcReverse(target, res + pos, d);
    IlbcReverse(mem + kMem0 - n, res + s0, n);
    CodeSegment(st, &p, 0, target, mem, kMem0, d, weight + kFilter * (start - 1), decoded);
    IlbcReverse(res + pos, decoded, d);
  }

  /* Segment 0 was the remainder. With six sub-blocks and start 3, the forward loop codes
     sub-blocks 4 and 5 (from 0) as segments 1 and 2, and the backward loop codes 1 and 0 as
     segments 3 and 4. */
  int segment = 1;
  /* Forward from the start pair. */
  if (subblocks - start - 1 > 0) {
    memset(membuf, 0, sizeof(membuf));
    memcpy(mem + kMem - kPair, res + pos, kPair * sizeof(int16_t));
    for (int j = start + 1; j < subblocks; j++, segment++) {
      CodeSegment(st, &p, segment, res + kSub * j, mem, kMem, kSub, weight + kFilter * j,
                  decoded);
      memcpy(res + kSub * j, decoded, kSub * sizeof(int16_t));
      memmove(mem, mem + kSub, (kMem - kSub) * sizeof(int16_t));
      memcpy(mem + kMem - kSub, decoded, kSub * sizeof(int16_t));
    }
  }
  /* Backward, in reversed time. */
  if (start > 1) {
    const int nb = start - 1;
    IlbcReverse(target, res, kSub * nb);
    /* The memory is drawn from the pair up to the frame's end, so the forward pass must be
       finished. With six sub-blocks and start 3 that is 160 samples, cut to the 147 nearest the
       target. */
    int length = kSub * (subblocks + 1 - start);
    if (length > kMem) length = kMem;
    memset(membuf, 0, sizeof(membuf));
    IlbcReverse(mem + kMem - length, res + pos, length);
    for (int i = 0; i < nb; i++, segment++) {
      CodeSegment(st, &p, segment, target + kSub * i, mem, kMem, kSub,
                  weight + kFilter * (start - 2 - i), decoded + kSub * i);
      memmove(mem, mem + kSub, (kMem - kSub) * sizeof(int16_t));
      memcpy(mem + kMem - kSub, decoded + kSub * i, kSub * sizeof(int16_t));
    }
    IlbcReverse(res, decoded, kSub * nb);
  }

  if (decodedResidual) memcpy(decodedResidual, res, (size_t)block * sizeof(int16_t));
  /* Conversion waits until the last search and decode, which use the unconverted indices; the
     record copied to params holds the converted ones. */
  TavixRtcIlbcfix_IndexConvEnc(p.cbIndex);
  TavixRtcIlbcfix_PackBits(words, &p, st->frameMode);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  TavixRtcIlbcfix_SwapBytes(words, st->frameWords, words);
#endif
  if (params) *params = p;
}
