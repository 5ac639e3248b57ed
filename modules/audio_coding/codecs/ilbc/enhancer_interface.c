/*
 * Feeds the enhancer frame by frame from a sliding 640-sample residual history in the decoder
 * state. A frame is appended, BlockLag measures a pitch lag per new 80-sample block on a half-rate
 * copy, and the lags enter a period table that slides along with the history. After a loss, the
 * samples before the frame are repaired first, since the enhancer looks back into them. The loss
 * flag is read here but not changed, and frames must arrive in sequence.
 */
#include "modules/audio_coding/codecs/ilbc/enhancer_interface.h"

#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/include/spl_inl.h"
#include "modules/audio_coding/codecs/ilbc/enhancer.h"
#include "modules/audio_coding/codecs/ilbc/high_pass.h"
#include "modules/audio_coding/codecs/ilbc/ilbc_math.h"

enum {
  kOrder = kIlbcLpcOrder,
  kFilter = kIlbcLpcOrder + 1,
  kHistory = 640,
  kBlock = 80,
  kMaxBlock = 240,
  kLags = 50,
  kTarget = 40,
  kMaxDown = (kMaxBlock + 120) / 2,
};

/* Symmetric about the fourth tap; the delay of 3 in the downsampling call cancels that offset,
   which is why 3 samples past the frame are read. */
const int16_t TavixRtcIlbcfix_kLpFiltCoefs[7] = {-273, 512, 1297, 1696, 1297, 512, -273};

/* The downsampled lag (10...59) of one block's target by corr^2/energy
 * over three candidates. */
static int BlockLag(const int16_t* target) {
  const int16_t* reg = target - 10;
  const int32_t pa = IlbcMaxAbs(reg - 49, 89), pb = IlbcMaxAbs(target, kTarget);
  const int32_t peak = pa > pb ? pa : pb;
  /* Squares are cut to 25 bits, so 40 products sum to below 2^31. */
  int shifts = IlbcBits(peak * peak) - 25;
  if (shifts < 0) shifts = 0;
  int32_t corr[kLags], work[kLags];
  for (int k = 0; k < kLags; k++) {
    corr[k] = TavixRtcSpl_DotProductWithScale(target, reg - k, kTarget, shifts);
    work[k] = corr[k];
  }
  int cands[3];
  for (int c = 0; c < 3; c++) {
    int k = 0;
    for (int j = 1; j < kLags; j++) {
      if (work[j] > work[k]) k = j;
    }
    cands[c] = k;
    /* Clearing two lags either side of a pick keeps the next pick off the same peak; corr keeps
       the untouched values for scoring. */
    if (c < 2) {
      const int lo = k - 2 < 0 ? 0 : k - 2, hi = k + 2 > kLags - 1 ? kLags - 1 : k + 2;
      for (int j = lo; j <= hi; j++) work[j] = 0;
    }
  }
  int32_t c16[3], e16[3];
  int total[3];
  for (int c = 0; c < 3; c++) {
    const int k = cands[c];
    const int32_t cr = corr[k];
    /* A candidate of correlation 0 or below never wins. */
    if (cr <= 0) {
      c16[c] = e16[c] = 0;
      total[c] = 0;
      continue;
    }
    const int32_t en = TavixRtcSpl_DotProductWithScale(reg - k, reg - k, kTarget, shifts);
    /* Correlation and energy are normalised to 15 bits, and total keeps the binary exponent of
       corr^2 / energy that this removed. */
    const int cs = 15 - IlbcBits(cr), es = 15 - IlbcBits(en);
    const int16_t cm = (int16_t)IlbcShiftBy(cr, cs);
    c16[c] = (cm * cm) >> 16;
    e16[c] = (int16_t)IlbcShiftBy(en, es);
    total[c] = es - 2 * cs;
  }
  int best = 0;
  for (int i = 1; i < 3; i++) {
    if (c16[i] == 0) continue;
    int wins;
    /* Cross-multiplying compares the two ratios without a division, with the side of smaller
       exponent shifted down. A tie keeps the earlier candidate. */
    if (total[best] > total[i]) {
      int sh = total[best] - total[i];
      if (sh > 31) sh = 31;
      wins = c16[best] * e16[i] < (c16[i] * e16[best]) >> sh;
    } else {
      int sh = total[i] - total[best];
      if (sh > 31) sh = 31;
      wins = (c16[best] * e16[i]) >> sh < c16[i] * e16[best];
    }
    if (wins || c16[best] == 0) best = i;
  }
  return cands[best] + 10;
}

int16_t TavixRtcIlbcfix_EnhancerInterface(int16_t* out, const int16_t* residual,
                                          IlbcDecoderState* st) {
  const int block = st->blockLength > kMaxBlock ? kMaxBlock : st->blockLength;
  int16_t* buf = st->enhancerBuffer;
  memmove(buf, buf + block, (size_t)(kHistory - block) * sizeof(int16_t));
  memcpy(buf + kHistory - block, residual, (size_t)block * sizeof(int16_t));
  const int thirty = st->frameMode == 30;
  /* The enhanced span ends at sample 560 (30 ms) or 600 of the history, which leaves later samples
     for the forward segments. plen is the length of the seam repaired after a loss. */
  const int plen = thirty ? 80 : 40, new_blocks = thirty ? 3 : 2, first = thirty ? 320 : 440;
  /* Each frame pushes two or three blocks out of the history, and as many periods leave the table,
     so entry i stays with block i. */
  memmove(st->enhancerPeriod, st->enhancerPeriod + new_blocks,
          (size_t)(8 - new_blocks) * sizeof(int16_t));

  /* The last blockLength + 120 samples at half rate (the 3 samples after
   * the history stay 0). */
  const int length = block + 120;
  int16_t down[kMaxDown];
  TavixRtcSpl_DownsampleFastC(buf + kHistory - length, length + 3, down, length / 2,
                              TavixRtcIlbcfix_kLpFiltCoefs, 7, 2, 3);
  int lags[3];
  for (int i = 0; i < new_blocks; i++) {
    /* The 120 older samples take 60 half-rate places, so the first target begins with the new
       frame. */
    lags[i] = BlockLag(down + 60 + kTarget * i);
    /* From half rate to quarter samples: lag 30 is 60 samples, stored as 240. */
    st->enhancerPeriod[8 - new_blocks + i] = (int16_t)(8 * lags[i]);
  }
  const int r_lag = 2 * (st->prevEnhancerLoss == 1 ? lags[0] : lags[1]);
  int out_lag = 2 * lags[new_blocks - 1];

  if (st->prevEnhancerLoss == 1 || st->prevEnhancerLoss == 2) {
    const int16_t* reg = residual + r_lag - 1;
    const int32_t pa = IlbcMaxAbs(reg, plen + 2), pb = IlbcMaxAbs(residual, plen);
    const int shifts = IlbcWindowScale(pa > pb ? pa : pb, plen);
    int best = 0;
    int32_t best_c = 0;
    /* Doubled half-rate lags are even, so the odd neighbours are tried too, matching the frame's
       start against itself one lag later. The winner also becomes the returned lag. */
    for (int j = 0; j < 3; j++) {
      const int32_t c = TavixRtcSpl_DotProductWithScale(residual, reg + j, plen, shifts);
      if (j == 0 || c > best_c) {
        best_c = c;
        best = j;
      }
    }
    const int lag = r_lag - 1 + best;
    out_lag = lag;
    const int front = kHistory - block;
    int16_t b[80];
    if (st->prevEnhancerLoss == 1) {
      /* b predicts the plen samples before the frame from those one lag later. With plen 80 and
         lag 50, b[30..79] is residual[0..49], and b[0..29] comes from the last 30 concealed
         samples. */
      if (lag > plen) {
        memcpy(b, residual + lag - plen, (size_t)plen * sizeof(int16_t));
      } else {
        memcpy(b + plen - lag, residual, (size_t)lag * sizeof(int16_t));
        memcpy(b, buf + front - plen + lag, (size_t)(plen - lag) * sizeof(int16_t));
      }
      const int16_t* concealed = buf + front - plen;
      const int32_t ma = IlbcMaxAbs(concealed, plen), mb = IlbcMaxAbs(b, plen);
      const int32_t m = ma > mb ? ma : mb;
      int scale = 22 - (m ? TavixRtcSpl_NormW32(m) : 0);
      if (scale < 0) scale = 0;
      const int32_t ef = TavixRtcSpl_DotProductWithScale(concealed, concealed, plen, scale);
      const int32_t eb = TavixRtcSpl_DotProductWithScale(b, b, plen, scale);
      /* A prediction with over four times the concealment's energy is turned down. r is twice the
         amplitude ratio in Q14: ef / eb = 1/16 gives ratio 4096 and r = 8192, a gain of 0.5. */
      if (eb > 0 && (eb >> 2) > ef) {
        const int s = TavixRtcSpl_NormW32(eb);
        const int32_t ratio =
            TavixRtcSpl_DivW32W16(IlbcShiftBy(ef, s), (int16_t)IlbcShiftBy(eb, s - 16));
        const int16_t r = (int16_t)TavixRtcSpl_SqrtFloor(IlbcShiftBy(ratio, 14));
        for (int i = 0; i < plen - 16; i++) b[i] = (int16_t)((b[i] * r) >> 14);
        /* Over the last 16 samples the gain climbs back towards 1.0 to meet the new frame: from r
           = 8192 it rises by 512 a sample to 15872. */
        int32_t w = 0;
        for (int i = plen - 16; i < plen; i++) {
          b[i] = (int16_t)((b[i] * (r + (w >> 1))) >> 14);
          w += 2048 - (r >> 3);
        }
      }
      const int32_t step = plen == 40 ? 400 : 202;
      int32_t w = 0;
      /* Runs backwards from the frame: beside it the prediction dominates, and plen samples
         earlier the concealment does, its weight having grown to 16000 or 16160 of 16384. */
      for (int i = 0; i < plen; i++) {
        int16_t* x = &buf[front - 1 - i];
        w += step;
        *x = (int16_t)((int16_t)((*x * w) >> 14) + (int16_t)(((16384 - w) * b[plen - 1 - i]) >> 14));
      }
    } else {
      /* Repeats the frame's first period backwards. With plen 80 and lag 30 it fills b[50..79] and
         b[20..49], and the copy after the loop fills b[0..19] from residual[10..29]. */
      int u = plen;
      while (lag < u) {
        memcpy(b + u - lag, residual, (size_t)lag * sizeof(int16_t));
        u -= lag;
      }
      memcpy(b, residual + lag - u, (size_t)u * sizeof(int16_t));
      memcpy(buf + front - plen, b, (size_t)plen * sizeof(int16_t));
      /* Prime the synthesis and high-pass histories on what was rebuilt. */
      memset(st->synthMemory, 0, sizeof(st->synthMemory));
      memset(st->hpOutY, 0, sizeof(st->hpOutY));
      memset(st->hpOutX, 0, sizeof(st->hpOutX));
      const int16_t* a = st->oldSynthFilters + kFilter * (st->subblockCount - 1);
      /* lag is at most 2 * 59 + 1 = 119, so 120 places after the filter history are enough. */
      int16_t run[kOrder + 120];
      memset(run, 0, kOrder * sizeof(int16_t));
      /* One period is synthesised twice: first from zero memory, then from the first pass's last
         ten outputs, so the saved histories come from a filter already running. */
      TavixRtcSpl_FilterARFastQ12(buf + front - plen, run + kOrder, a, kFilter, lag);
      int16_t first_out[120];
      /* The high-pass gets a copy, because the plain synthesis output is still needed as the
         second pass's history. */
      memcpy(first_out, run + kOrder, (size_t)lag * sizeof(int16_t));
      TavixRtcIlbcfix_HpOutput(first_out, TavixRtcIlbcfix_kHpOutCoefs, st->hpOutY, st->hpOutX, lag);
      memcpy(run, run + lag, kOrder * sizeof(int16_t));
      TavixRtcSpl_FilterARFastQ12(buf + front - plen, run + kOrder, a, kFilter, lag);
      /* Must be saved before the high-pass runs over the same buffer. */
      memcpy(st->synthMemory, run + kOrder + lag - kOrder, kOrder * sizeof(int16_t));
      TavixRtcIlbcfix_HpOutput(run + kOrder, TavixRtcIlbcfix_kHpOutCoefs, st->hpOutY, st->hpOutX,
                               lag);
    }
  }
  /* Comes last so that the enhancer sees the repaired history and the new periods. */
  for (int i = 0; i < new_blocks; i++) {
    TavixRtcIlbcfix_Enhancer(out + kBlock * i, buf, kHistory, (int16_t)(first + kBlock * i),
                             st->enhancerPeriod, TavixRtcIlbcfix_kEnhPlocs, 8);
  }
  return (int16_t)out_lag;
}
