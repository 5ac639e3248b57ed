/*
 * Conceals lost frames in the residual domain, with IlbcDecoderState carrying the history from
 * call to call. DoThePlc has to run on good frames too, since that is where the residual and
 * filter a later loss draws on are saved. The first loss of a run measures lag and periodicity
 * through CompCorr; further losses reuse both. The output of a concealed frame becomes the new
 * history, so the attenuation builds up over a run.
 */
#include "modules/audio_coding/codecs/ilbc/plc.h"
#include "modules/audio_coding/codecs/ilbc/ilbc_math.h"

#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/include/spl_inl.h"

enum { kFilter = kIlbcLpcOrder + 1, kMaxBlock = 240, kMinLag = 20, kMaxLag = 120 };

/* Knots of a piecewise linear map: the squared periodicity where a segment starts, the pitch
   factor there (both Q15) and the slope (Q11). The three tables share one index. */
const int16_t TavixRtcIlbcfix_kPlcPerSqr[6] = {839, 1343, 2048, 2998, 4247, 5849};
const int16_t TavixRtcIlbcfix_kPlcPitchFact[6] = {0, 5462, 10922, 16384, 21846, 27306};
const int16_t TavixRtcIlbcfix_kPlcPfSlope[6] = {26667, 18729, 13653, 10258, 7901, 6214};

int16_t TavixRtcIlbcfix_PlcPitchFactor(int16_t per) {
  if (per > 7868) return 32767;
  if (per < 840) return 0;
  int k = 5;
  while (k > 0 && TavixRtcIlbcfix_kPlcPerSqr[k] > per) k--;
  /* per is at least 840 here, so the distance from the knot is not negative. 2500 falls in segment
     2: 10922 + ((13653 * 452) >> 11) = 13935. The cap matters near the top, where 7868 would give
     33432. */
  const int32_t pf = TavixRtcIlbcfix_kPlcPitchFact[k] +
                     ((TavixRtcIlbcfix_kPlcPfSlope[k] * (per - TavixRtcIlbcfix_kPlcPerSqr[k])) >> 11);
  return (int16_t)(pf > 32767 ? 32767 : pf);
}

/* With 160-sample blocks the third loss in a row is the first to get 0.9 (480 > 320), with 240 the
   second. */
int16_t TavixRtcIlbcfix_PlcGain(int32_t lossCount, int16_t blockLength) {
  return (int16_t)(lossCount * blockLength > 320 ? 29491 : 32767);
}

int16_t TavixRtcIlbcfix_PlcRepeatLength(int16_t lag) { return (int16_t)(lag < 80 ? 2 * lag : lag); }

void TavixRtcIlbcfix_CompCorr(int32_t* correlation, int32_t* energy, const int16_t* buffer,
                              int16_t lag, int16_t bufferLength, int16_t length, int16_t scale) {
  const int16_t* x = buffer + bufferLength - length;
  const int16_t* y = x - lag;
  *energy = TavixRtcSpl_DotProductWithScale(y, y, length, scale);
  if (*energy == 0) {
    *correlation = 0;
    *energy = 1;
    return;
  }
  *correlation = TavixRtcSpl_DotProductWithScale(x, y, length, scale);
}

void TavixRtcIlbcfix_DoThePlc(int16_t* outResidual, int16_t* outFilter, int16_t lossFlag,
                              const int16_t* residual, const int16_t* filter, int16_t lag,
                              IlbcDecoderState* st) {
  const int block = st->blockLength > kMaxBlock ? kMaxBlock : st->blockLength;
  if (lossFlag == 0) {
    memcpy(outResidual, residual, (size_t)block * sizeof(int16_t));
    memcpy(outFilter, filter, kFilter * sizeof(int16_t));
    st->lossCount = 0;
  } else {
    st->lossCount++;
    if (lag < kMinLag) lag = kMinLag;
    if (lag > kMaxLag) lag = kMaxLag;
    int16_t per;
    const int16_t* prev = st->prevResidual;
    /* Only the first loss of a run is analysed: after it, prevResidual holds concealed signal
       instead of a decoded frame. */
    if (st->prevLossFlag != 1) {
      int32_t mx = 0;
      for (int i = 0; i < block; i++) {
        const int32_t a = prev[i] < 0 ? -(int32_t)prev[i] : prev[i];
        if (a > mx) mx = a;
      }
      /* Brings a product of two samples down to 25 bits at most, so that a sum of 60 stays below
         2^31; a 16-bit peak gives a scale of 7. */
      int sc = 2 * TavixRtcSpl_GetSizeInBits((uint32_t)mx) - 25;
      st->prevScale = (int16_t)(sc < 0 ? 0 : sc);
      /* Keeps the longest lag tried, lag + 3, inside the history: block 160 and lag 120 leave 37
         samples. */
      int length = block - (lag + 3);
      if (length > 60) length = 60;
      int32_t c, e, cj, ej;
      TavixRtcIlbcfix_CompCorr(&c, &e, prev, (int16_t)(lag - 3), (int16_t)block, (int16_t)length,
                               st->prevScale);
      int best_lag = lag - 3;
      int cm = IlbcBits(c) - 15;
      int32_t csq = (int16_t)((IlbcShiftBy(c, -cm) * IlbcShiftBy(c, -cm)) >> 15);
      for (int j = lag - 2; j <= lag + 3; j++) {
        TavixRtcIlbcfix_CompCorr(&cj, &ej, prev, (int16_t)j, (int16_t)block, (int16_t)length,
                                 st->prevScale);
        const int s1 = IlbcBits(cj) - 15;
        /* Tests cj^2 / ej > c^2 / e without dividing, by cross-multiplying normalised values. The
           leftover exponents, 2 * s1 + s2 and 2 * cm + s3, are evened out by shifting the side
           with the smaller one right, by 31 at most to stay a valid shift. */
        const int32_t sq = (IlbcShiftBy(cj, -s1) * IlbcShiftBy(cj, -s1)) >> 15;
        const int s2 = IlbcBits(e) - 15;
        const int32_t measure = IlbcShiftBy(e, -s2) * sq;
        const int s3 = IlbcBits(ej) - 15;
        const int32_t measure_best = IlbcShiftBy(ej, -s3) * csq;
        int t1 = 0, t2 = 0;
        if (2 * cm + s3 > 2 * s1 + s2) {
          t1 = 2 * cm + s3 - 2 * s1 - s2;
          if (t1 > 31) t1 = 31;
        } else {
          t2 = 2 * s1 + s2 - 2 * cm - s3;
          if (t2 > 31) t2 = 31;
        }
        if ((measure >> t1) > (measure_best >> t2)) {
          best_lag = j;
          csq = sq;
          c = cj;
          cm = s1;
          e = ej;
        }
      }
      lag = (int16_t)best_lag;
      const int32_t t = TavixRtcSpl_DotProductWithScale(prev + block - length, prev + block - length,
                                                        length, st->prevScale);
      if (t > 0 && ej > 0) {
        const int a1 = TavixRtcSpl_NormW32(t) - 16;
        const int16_t u1 = (int16_t)IlbcShiftBy(t, a1);
        const int a2 = TavixRtcSpl_NormW32(e) - 16;
        const int16_t u2 = (int16_t)IlbcShiftBy(e, a2);
        /* denom is t * e * 2^(a1 + a2 - 16), so a numerator of c^2 * 2^(a1 + a2 - 1) makes the
           quotient c^2 / (t * e) in Q15. The shift is split over the two factors because tot can
           be odd. */
        const int16_t denom = (int16_t)((u1 * u2) >> 16);
        const int tot = a1 + a2 - 1;
        const int32_t n = (int16_t)IlbcShiftBy(c, tot >> 1) * (int16_t)IlbcShiftBy(c, tot - (tot >> 1));
        /* A perfectly periodic history gives 32768: held at 32767 rather
         * than wrapping to a negative measure that would play noise. */
        const int32_t q = TavixRtcSpl_DivW32W16(n, denom);
        per = (int16_t)(q > 32767 ? 32767 : q);
      } else {
        per = 0;
      }
    } else {
      lag = st->prevLag;
      per = st->periodicitySquare;
    }
    const int32_t g = TavixRtcIlbcfix_PlcGain(st->lossCount, (int16_t)block);
    const int32_t gains[3] = {g, (31130 * g) >> 15, (29491 * g) >> 15};
    const int32_t pf = TavixRtcIlbcfix_PlcPitchFactor(per);
    const int lr = TavixRtcIlbcfix_PlcRepeatLength(lag);
    int16_t noise[kMaxBlock];
    int64_t energy = 0; /* a full-scale 30 ms history passes 2^31 */
    for (int i = 0; i < block; i++) {
      st->plcSeed = (int16_t)(uint16_t)((uint32_t)(st->plcSeed * 31821 + 13849));
      /* A pseudo-random distance of 53 to 116 samples; reads before the start of the history wrap
         round to its end. */
      const int r = 53 + (st->plcSeed & 63);
      noise[i] = i - r >= 0 ? prev[i - r] : prev[block + i - r];
      /* After the first lr samples the repetition feeds on this frame's own output, gains
         included. */
      const int16_t pitch = i - lr >= 0 ? outResidual[i - lr] : prev[block + i - lr];
      const int16_t mixed = (int16_t)((pf * pitch + (32767 - pf) * noise[i] + 16384) >> 15);
      const int part = i / 80 > 2 ? 2 : i / 80;
      outResidual[i] = (int16_t)((gains[part] * mixed) >> 15);
      energy += (outResidual[i] * outResidual[i]) >> (st->prevScale + 1);
    }
    /* An RMS below about 30 (900 is its square) swaps the mix for the bare noise, which has had no
       gain applied. */
    if (energy < (int64_t)((block * 900) >> (st->prevScale + 1))) {
      memcpy(outResidual, noise, (size_t)block * sizeof(int16_t));
    }
    memcpy(outFilter, st->prevLpc, kFilter * sizeof(int16_t));
    st->prevLag = lag;
    st->periodicitySquare = per;
  }
  st->prevLossFlag = lossFlag;
  memcpy(st->prevLpc, outFilter, kFilter * sizeof(int16_t));
  memcpy(st->prevResidual, outResidual, (size_t)block * sizeof(int16_t));
}
