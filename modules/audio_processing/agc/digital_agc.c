#include "modules/audio_processing/agc/digital_agc.h"

#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/include/spl_inl.h"

/* Entry k: 256 log2(1 + e^k), Q8. */
static const uint16_t kGenFuncTable[128] = {
    256, 485, 786, 1126, 1484, 1849, 2217, 2586, 2955, 3324,
    3693, 4063, 4432, 4801, 5171, 5540, 5909, 6279, 6648, 7017,
    7387, 7756, 8125, 8495, 8864, 9233, 9603, 9972, 10341, 10711,
    11080, 11449, 11819, 12188, 12557, 12927, 13296, 13665, 14035, 14404,
    14773, 15143, 15512, 15881, 16251, 16620, 16989, 17359, 17728, 18097,
    18466, 18836, 19205, 19574, 19944, 20313, 20682, 21052, 21421, 21790,
    22160, 22529, 22898, 23268, 23637, 24006, 24376, 24745, 25114, 25484,
    25853, 26222, 26592, 26961, 27330, 27700, 28069, 28438, 28808, 29177,
    29546, 29916, 30285, 30654, 31024, 31393, 31762, 32132, 32501, 32870,
    33240, 33609, 33978, 34348, 34717, 35086, 35456, 35825, 36194, 36564,
    36933, 37302, 37672, 38041, 38410, 38780, 39149, 39518, 39888, 40257,
    40626, 40996, 41365, 41734, 42104, 42473, 42842, 43212, 43581, 43950,
    44320, 44689, 45058, 45428, 45797, 46166, 46536, 46905,
};
/* Q20 ceilings of the start-up hold, one per 10 blocks. */
static const int32_t kAgcHoldonGainTable[50] = {
    1048576, 1048576, 1048576, 1048576, 1048576, 1048576, 1048576, 1048576, 1048576, 1048576,
    1048576, 1048576, 1048576, 1048576, 1048576, 1048576, 1048576, 1048576, 1048576, 1048576,
    1572864, 1572864, 1572864, 1572864, 1572864, 1572864, 1572864, 1572864, 1572864, 1572864,
    2097152, 2097152, 2097152, 2097152, 2097152, 2097152, 2097152, 2097152, 2097152, 2097152,
    3145728, 3145728, 3145728, 3145728, 3145728, 3145728, 3145728, 3145728, 3145728, 3145728,
};

enum {
  kCompRatio = 3,
  kLog10 = 54426,   /* log2(10), Q14 */
  kLog10_2 = 49321, /* 10 log10(2), Q14 */
  kLogE_1 = 23637,  /* log2(e), Q14 */
  kConstLinApprox = 22817
};

static int32_t Sat32(int64_t v) { return TavixRtcSpl_SatW64ToW32(v); }

/* v shifted left by s, right when s is negative; widened so no bit is lost. */
static int64_t ShiftW64(int64_t v, int s) {
  if (s >= 0) return s > 62 ? (v == 0 ? 0 : (v > 0 ? INT64_MAX : INT64_MIN)) : v * ((int64_t)1 << s);
  return s < -63 ? (v < 0 ? -1 : 0) : v >> -s;
}

/* Leading zeros of an unsigned level; 31 for 0 so that a silent envelope
 * reads as the quietest entry of the 32-entry table. */
static int LeadingZerosOrMax(uint32_t v) { return v == 0 ? 31 : TavixRtcSpl_NormU32(v); }

static int32_t GeneratorLevel(int16_t diffGain, int i) {
  return (int32_t)diffGain * 16384 -
         TavixRtcSpl_DivW32W16(2 * (i - 1) * kLog10_2 + 1, kCompRatio);
}

int32_t TavixRtcAgc_CalculateGainTable(int32_t* gainTable, int16_t digCompGaindB,
                                       int16_t targetLevelDbfs, uint8_t limiterEnable,
                                       int16_t analogTarget) {
  /* A negative gain has no meaning here; -1 would pass the index test. */
  if (gainTable == NULL || digCompGaindB < 0) return -1;
  const int16_t maxGain = (int16_t)(
      TavixRtcSpl_DivW32W16ResW16((digCompGaindB - analogTarget) * (kCompRatio - 1) + 1,
                                  kCompRatio) + (analogTarget - targetLevelDbfs));
  const int16_t floorGain = (int16_t)(analogTarget - targetLevelDbfs);
  const int32_t maxGain32 = maxGain > floorGain ? maxGain : floorGain;
  const int16_t diffGain =
      TavixRtcSpl_DivW32W16ResW16(digCompGaindB * (kCompRatio - 1) + 1, kCompRatio);
  if ((uint16_t)diffGain > 127) return -1;
  /* Every entry interpolates between generator entries intPart and
   * intPart + 1: refuse a gain whose loudest entry would read past the table. */
  for (int i = 0; i < 32; i++) {
    const int32_t level = GeneratorLevel(diffGain, i);
    const int32_t absLevel = level < 0 ? -level : level;
    if ((absLevel >> 14) + 1 > 127) return -1;
  }

  const int16_t limiterIdx =
      (int16_t)(2 + TavixRtcSpl_DivW32W16ResW16((int32_t)analogTarget * 8192, 24660));
  const int16_t limiterLvl = targetLevelDbfs;
  const int32_t constMaxGain = kGenFuncTable[diffGain];
  const int32_t den = 20 * constMaxGain; /* Q8 */

  for (int i = 0; i < 32; i++) {
    const int32_t inLevel = GeneratorLevel(diffGain, i);
    const uint32_t absInLevel = (uint32_t)(inLevel < 0 ? -inLevel : inLevel);
    const uint32_t intPart = absInLevel >> 14;
    const uint32_t fracPart = absInLevel & 0x3FFF;
    int64_t t1 = (int64_t)kGenFuncTable[intPart] * 16384 +
                 (int64_t)(kGenFuncTable[intPart + 1] - kGenFuncTable[intPart]) * fracPart;
    int64_t logApprox = t1 >> 8; /* Q14 */
    if (inLevel < 0) {
      const int zeros = TavixRtcSpl_NormU32(absInLevel);
      int zerosScale = 0;
      int64_t t2;
      if (zeros < 15) {
        t2 = (int64_t)(absInLevel >> (15 - zeros)) * kLogE_1;
        if (zeros < 9) {
          zerosScale = 9 - zeros;
          t1 >>= zerosScale;
        } else {
          t2 >>= zeros - 9;
        }
      } else {
        t2 = ((int64_t)absInLevel * kLogE_1) >> 6;
      }
      logApprox = t2 < t1 ? ShiftW64(t1 - t2, -(8 - zerosScale)) : 0;
    }
    int64_t numFIX = (int64_t)maxGain32 * constMaxGain * 64 - logApprox * diffGain; /* Q14 */
    /* The numerator is normalised so the rounded division keeps its bits; a
     * numerator that does not fit its word is divided as it is. */
    int zeros;
    if (numFIX > (den >> 8)) {
      zeros = TavixRtcSpl_NormW32(Sat32(numFIX));
    } else {
      zeros = TavixRtcSpl_NormW32(den) + 8;
    }
    numFIX = ShiftW64(numFIX, zeros);
    const int64_t d = ShiftW64(den, zeros - 8);
    int64_t y = d == 0 ? 0 : (numFIX + (numFIX < 0 ? -(d >> 1) : (d >> 1))) / d;
    if (limiterEnable && i < limiterIdx) {
      y = TavixRtcSpl_DivW32W16((i - 1) * kLog10_2 - limiterLvl * 16384 + 10, 20);
    }
    int64_t tmp = y > 39000 ? (((y >> 1) * kLog10 + 4096) >> 13) : ((y * kLog10 + 8192) >> 14);
    tmp += 16 * 16384;
    if (tmp <= 0) {
      gainTable[i] = 0;
    } else {
      const int64_t ip = tmp >> 14;
      int64_t frac = tmp & 0x3FFF;
      frac = frac >= 8192 ? 16384 - (((16384 - frac) * 9951) >> 13) : ((frac * 6433) >> 13);
      /* Gains of 2^31 and more (fixed digital mode without the limiter at
       * the largest gains) saturate instead of wrapping to a negative gain. */
      gainTable[i] = ip >= 31 ? INT32_MAX : Sat32(((int64_t)1 << ip) + ShiftW64(frac, (int)ip - 14));
    }
  }
  return 0;
}

void TavixRtcAgc_InitVad(AgcVad* state) {
  memset(state, 0, sizeof(*state));
  state->counter = 3;
  state->meanLongTerm = 15 << 10;
  state->varianceLongTerm = 500 << 8;
  state->meanShortTerm = 15 << 10;
  state->varianceShortTerm = 500 << 8;
}

int32_t TavixRtcAgc_InitDigital(DigitalAgc* stt, int16_t agcMode) {
  if (stt == NULL) return -1;
  stt->capacitorSlow = agcMode == kAgcModeFixedDigital ? 0 : 134217728; /* 1 in Q27 */
  stt->capacitorFast = 0;
  stt->gain = 65536;
  stt->gatePrevious = 0;
  stt->agcMode = agcMode;
  TavixRtcAgc_InitVad(&stt->vadNearend);
  TavixRtcAgc_InitVad(&stt->vadFarend);
  stt->holdonCounter = 0;
  return 0;
}

int32_t TavixRtcAgc_AddFarendToDigital(DigitalAgc* stt, const int16_t* in_far, int16_t nrSamples) {
  if (stt == NULL || in_far == NULL) return -1;
  TavixRtcAgc_ProcessVad(&stt->vadFarend, in_far, nrSamples);
  return 0;
}

/* sqrt of max(0, v), kept in 16 bits: a variance below the squared mean
 * (rounding of the two averages) is no spread at all. */
static int16_t StdOf(int64_t v) {
  if (v <= 0) return 0;
  const int32_t r = TavixRtcSpl_Sqrt(Sat32(v));
  return (int16_t)(r > 32767 ? 32767 : r);
}

int16_t TavixRtcAgc_ProcessVad(AgcVad* state, const int16_t* in, int16_t nrSamples) {
  if (state == NULL || in == NULL || (nrSamples != 80 && nrSamples != 160)) {
    return state ? state->logRatio : 0;
  }
  int16_t buf1[8];
  int16_t buf2[4];
  uint32_t nrg = 0;
  int16_t hp = state->HPstate;
  for (int sub = 0; sub < 10; sub++) {
    if (nrSamples == 160) {
      for (int k = 0; k < 8; k++) buf1[k] = (int16_t)(((int32_t)in[2 * k] + in[2 * k + 1]) >> 1);
      in += 16;
      TavixRtcSpl_DownsampleBy2(buf1, 8, buf2, state->downState);
    } else {
      TavixRtcSpl_DownsampleBy2(in, 8, buf2, state->downState);
      in += 8;
    }
    for (int k = 0; k < 4; k++) {
      const int32_t out = buf2[k] + hp;
      hp = (int16_t)(((600 * out) >> 10) - buf2[k]);
      nrg += (uint32_t)(((int64_t)out * out) >> 6);
    }
  }
  state->HPstate = hp;

  /* A block of zero energy is as quiet as one of energy 1 (31 leading
   * zeros); 32 would not fit the 16-bit level and read as the loudest. */
  const int zeros = LeadingZerosOrMax(nrg);
  const int16_t dB = (int16_t)((15 - zeros) * 2048);
  if (state->counter < 250) state->counter++;

  state->meanShortTerm = (int16_t)((state->meanShortTerm * 15 + dB) >> 4);
  state->varianceShortTerm =
      (state->varianceShortTerm * 15 + (((int32_t)dB * dB) >> 12)) >> 4;
  state->stdShortTerm = StdOf(((int64_t)state->varianceShortTerm << 12) -
                              (int64_t)state->meanShortTerm * state->meanShortTerm);

  const int16_t next = (int16_t)(state->counter + 1 > 32767 ? 32767 : state->counter + 1);
  state->meanLongTerm = TavixRtcSpl_DivW32W16ResW16(
      (int32_t)state->meanLongTerm * state->counter + dB, next);
  state->varianceLongTerm = TavixRtcSpl_DivW32W16(
      state->varianceLongTerm * state->counter + (((int32_t)dB * dB) >> 12), next);
  state->stdLongTerm = StdOf(((int64_t)state->varianceLongTerm << 12) -
                             (int64_t)state->meanLongTerm * state->meanLongTerm);

  /* Without any long-term spread the deviation says nothing. */
  int32_t step = 0;
  if (state->stdLongTerm > 0) {
    step = TavixRtcSpl_DivW32W16(3 * 4096 * (int32_t)(int16_t)(dB - state->meanLongTerm),
                                 state->stdLongTerm);
  }
  int32_t r = (int32_t)((((int64_t)state->logRatio * 53248) >> 10) + step) >> 6;
  /* Limited before it is narrowed: a wrap would flip the decision. */
  if (r > 2048) r = 2048;
  if (r < -2048) r = -2048;
  state->logRatio = (int16_t)r;
  return state->logRatio;
}

/* C + B A in Q16 with a small signed A. */
static int32_t ScaleDiff(int32_t A, int32_t B, int32_t C) {
  return Sat32((int64_t)C + (int64_t)(B >> 16) * A + (((int64_t)(B & 0xFFFF) * A) >> 16));
}

/* B A in Q13 with A the coarse envelope. */
static int64_t Mul32(int32_t A, int32_t B) {
  return (int64_t)(B >> 13) * A + (((int64_t)(B & 0x1FFF) * A) >> 13);
}

/* g x 253/256 (-0.1 dB). */
static int32_t Lower01dB(int32_t g) { return g > 8388607 ? (g >> 8) * 253 : (g * 253) >> 8; }

int32_t TavixRtcAgc_ProcessDigital(DigitalAgc* stt, const int16_t* in_near,
                                   const int16_t* in_near_H, int16_t* out, int16_t* out_H,
                                   uint32_t FS, int16_t lowlevelSignal, int debug) {
  (void)debug;
  if (stt == NULL || in_near == NULL || out == NULL) return -1;
  int L, L2;
  if (FS == 8000) {
    L = 8;
    L2 = 3;
  } else if (FS == 16000 || FS == 32000 || FS == 48000) {
    L = 16;
    L2 = 4;
  } else {
    return -1;
  }
  if (in_near != out) memmove(out, in_near, (size_t)(10 * L) * sizeof(int16_t));
  if ((FS == 32000 || FS == 48000) && in_near_H != NULL && out_H != NULL && in_near_H != out_H) {
    memmove(out_H, in_near_H, (size_t)(10 * L) * sizeof(int16_t));
  }

  int16_t logratio = TavixRtcAgc_ProcessVad(&stt->vadNearend, out, (int16_t)(10 * L));
  if (stt->vadFarend.counter > 10) {
    logratio = (int16_t)((3 * (int32_t)logratio - stt->vadFarend.logRatio) >> 2);
  }

  int32_t decay;
  if (logratio > 1024) {
    decay = -65;
  } else if (logratio < 0) {
    decay = 0;
  } else {
    decay = ((-(int32_t)logratio) * 65) >> 10;
  }
  if (stt->agcMode != kAgcModeFixedDigital) {
    const int32_t std = stt->vadNearend.stdLongTerm;
    if (std < 4000) {
      decay = 0;
    } else if (std < 8096) {
      decay = (decay * (std - 4000)) >> 12;
    }
    if (lowlevelSignal != 0) decay = 0;
  }

  int32_t env[10];
  for (int k = 0; k < 10; k++) {
    int32_t m = 0;
    for (int n = 0; n < L; n++) {
      const int32_t x = out[k * L + n];
      if (x * x > m) m = x * x;
    }
    env[k] = m;
  }

  int32_t gains[11];
  gains[0] = stt->gain;
  int zeros = 0;
  int32_t frac = 0;
  for (int k = 0; k < 10; k++) {
    stt->capacitorFast = ScaleDiff(-1000, stt->capacitorFast, stt->capacitorFast);
    if (env[k] > stt->capacitorFast) stt->capacitorFast = env[k];
    if (env[k] > stt->capacitorSlow) {
      stt->capacitorSlow = ScaleDiff(500, env[k] - stt->capacitorSlow, stt->capacitorSlow);
    } else {
      stt->capacitorSlow = ScaleDiff(decay, stt->capacitorSlow, stt->capacitorSlow);
    }
    const int32_t level =
        stt->capacitorFast > stt->capacitorSlow ? stt->capacitorFast : stt->capacitorSlow;
    zeros = LeadingZerosOrMax((uint32_t)level);
    /* Entry zeros - 1 is read: a level with its top bit set uses the loudest pair. */
    if (zeros < 1) zeros = 1;
    frac = (int32_t)((((uint32_t)level << zeros) >> 19) & 0xFFF);
    gains[k + 1] = Sat32((int64_t)stt->gainTable[zeros] +
                         ((((int64_t)stt->gainTable[zeros - 1] - stt->gainTable[zeros]) * frac) >> 12));
  }

  /* Gate: attenuate in pauses, judged by how far the fast envelope lies below
   * the overall level and by the short-term spread. */
  {
    const int32_t zerosQ9 = (zeros << 9) - (frac >> 3);
    const int zf = LeadingZerosOrMax((uint32_t)stt->capacitorFast);
    const int32_t zerosFast =
        (zf << 9) - (int32_t)((((uint32_t)stt->capacitorFast << zf) >> 22) & 0x1FF);
    int32_t gate = 1000 + zerosFast - zerosQ9 - stt->vadNearend.stdShortTerm;
    if (gate < 0) {
      stt->gatePrevious = 0;
    } else {
      gate = (stt->gatePrevious * 7 + gate) >> 3;
      stt->gatePrevious = (int16_t)(gate > 32767 ? 32767 : gate);
    }
    if (gate > 0) {
      const int32_t adj = gate < 2500 ? (2500 - gate) >> 5 : 0;
      for (int k = 0; k < 10; k++) {
        const int64_t d = (int64_t)gains[k + 1] - stt->gainTable[0];
        const int64_t s = d > 8388608 ? (d >> 8) * (178 + adj) : (d * (178 + adj)) >> 8;
        gains[k + 1] = Sat32(stt->gainTable[0] + s);
      }
    }
  }

  /* Overload: lower each gain by 0.1 dB steps until the subframe's peak fits. */
  for (int k = 0; k < 10; k++) {
    int z = 10;
    if (gains[k + 1] > 47453132) z = 16 - TavixRtcSpl_NormW32(gains[k + 1]);
    const int64_t limit = ShiftW64(32767, 2 * (1 - z + 10));
    int64_t g = (int64_t)((gains[k + 1] >> z) + 1);
    g *= g;
    /* A zero gain is as low as it goes, whatever the limit says. */
    while (gains[k + 1] > 0 && Mul32((env[k] >> 12) + 1, Sat32(g)) > limit) {
      gains[k + 1] = Lower01dB(gains[k + 1]);
      g = (int64_t)((gains[k + 1] >> z) + 1);
      g *= g;
    }
  }

  for (int k = 1; k < 10; k++) {
    if (gains[k] > gains[k + 1]) gains[k] = gains[k + 1];
  }
  stt->gain = gains[10];

  const int32_t c = stt->holdonCounter;
  if (stt->holdonCounter < kAgcHoldonBlocks) stt->holdonCounter++;
  const int capped = c < kAgcHoldonBlocks;
  const int64_t cap = capped ? kAgcHoldonGainTable[c / 10] : 0;

  for (int k = 0; k < 10; k++) {
    int64_t g32 = (int64_t)gains[k] * 16;
    const int64_t delta = ((int64_t)gains[k + 1] - gains[k]) * ((int64_t)1 << (4 - L2));
    for (int n = 0; n < L; n++) {
      if (capped && g32 > cap) g32 = cap;
      const int64_t x = out[k * L + n];
      if (k == 0) {
        const int64_t t = (x * ((g32 + 127) >> 7)) >> 16;
        if (t >= 4096) {
          out[n] = 32767;
        } else if (t <= -4097) {
          out[n] = -32768;
        } else {
          out[n] = TavixRtcSpl_SatW32ToW16(Sat32((x * (g32 >> 4)) >> 16));
        }
      } else {
        out[k * L + n] = TavixRtcSpl_SatW32ToW16(Sat32((x * (g32 >> 4)) >> 16));
      }
      g32 += delta;
    }
  }
  return 0;
}
