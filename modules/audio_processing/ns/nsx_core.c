/* Fixed-point noise suppressor core: analysis, quantile noise tracking,
 * features and speech probability, noise update, Wiener gains, synthesis and
 * the delayed upper band. Every shift by a computed count goes through
 * TavixRtcNsx_ShiftU32/ShiftW32 so no count leaves 0..31 and no left shift
 * drops bits silently. */
#include "modules/audio_processing/ns/nsx_core.h"

#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

const int16_t TavixRtcNsx_kLogTable[9] = {0, 177, 355, 532, 710, 887, 1065, 1242, 1420};
const int16_t TavixRtcNsx_kIndicatorTable[17] = {0,    2017, 3809, 5227, 6258, 6963,
                                                 7424, 7718, 7901, 8014, 8084, 8126,
                                                 8152, 8168, 8177, 8183, 8187};

NoiseEstimation TavixRtcNsx_NoiseEstimation;
PrepareSpectrum TavixRtcNsx_PrepareSpectrum;
SynthesisUpdate TavixRtcNsx_SynthesisUpdate;
AnalysisUpdate TavixRtcNsx_AnalysisUpdate;

enum {
  kWidthQ8 = 0, /* unused marker keeps the list below aligned */
  kGammaNoiseQ8 = 26,        /* 0.1: noise update while speech is unlikely */
  kGammaNoiseSpeechQ8 = 3,   /* slow update in speech */
  kOneMinusProbSpQ8 = 205,
  kProbPauseQ8 = 206,
  kExp2ConstQ13 = 11819,     /* log2(e) in Q13 */
  kFactorQ8Flat = 4915,      /* 0.3 in Q14 */
  kPriorUpdateQ16 = 6552,
  kThresWeightFlatDiff = 154,
  kThresPeakFlat = 24,
  kLimPeakSpaceFlatDiff = 4,
  kLimPeakWeightFlatDiff = 2
};

/* ---- shifts and logarithms ------------------------------------------------ */

/* The per-bin loops call these a few times a bin: inline here, and the
 * named functions below are the same code. */
static inline uint32_t ShiftU32(uint32_t v, int s) {
  if (s >= 0) {
    if (v == 0) return 0;
    if (s >= 32 || v > (0xFFFFFFFFu >> s)) return 0xFFFFFFFFu;
    return v << s;
  }
  if (s <= -32) return 0;
  return v >> -s;
}

static inline int32_t ShiftW32(int32_t v, int s) {
  if (s >= 0) {
    if (v == 0) return 0;
    if (s >= 31) return v > 0 ? TAVIX_SPL_WORD32_MAX : TAVIX_SPL_WORD32_MIN;
    return TavixRtcSpl_SatW64ToW32((int64_t)v * ((int64_t)1 << s));
  }
  if (s <= -31) return v < 0 ? -1 : 0;
  return v >> -s;
}

static inline int16_t Log2Q8(uint32_t x) {
  if (x == 0) return 0;
  const int zeros = TavixRtcSpl_NormU32(x);
  const int frac = (int)(((x << zeros) >> 23) & 255);
  return (int16_t)(((31 - zeros) << 8) + TavixRtcNsx_kLogTableFrac[frac]);
}

uint32_t TavixRtcNsx_ShiftU32(uint32_t v, int s) { return ShiftU32(v, s); }

int32_t TavixRtcNsx_ShiftW32(int32_t v, int s) { return ShiftW32(v, s); }

int16_t TavixRtcNsx_Log2Q8(uint32_t x) { return Log2Q8(x); }

static uint32_t SatU64ToU32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v; }

static int16_t SatW16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return (int16_t)v;
}

/* ---- kernels --------------------------------------------------------------- */

static void NoiseEstimationC(NsxInst_t* inst, uint16_t* magn, uint32_t* noise, int16_t* q_noise) {
  int16_t lmagn[NSX_HALF_ANAL_BLOCKL];
  const int tabind = inst->stages - inst->normData;
  const int16_t logval =
      tabind < 0 ? (int16_t)-TavixRtcNsx_kLogTable[-tabind] : TavixRtcNsx_kLogTable[tabind];
  for (int i = 0; i < inst->magnLen; i++) {
    if (magn[i]) {
      lmagn[i] = (int16_t)(((Log2Q8(magn[i]) * 45426) >> 16) + logval);
    } else {
      lmagn[i] = logval;
    }
  }
  /* The bin loop's bounds and block index in locals: the stores through the
   * quantile and density rows cannot then make the compiler reload them. */
  const int magn_len = inst->magnLen;
  const int32_t low_density_delta = inst->blockIndex < NSX_END_STARTUP_LONG ? 1024 : 5120;
  for (int s = 0; s < NSX_SIMULT; s++) {
    const int offset = s * magn_len;
    int counter = inst->noiseEstCounter[s];
    if (counter < 0 || counter > 200) counter = 0;
    const int16_t count_div = TavixRtcNsx_kCounterDiv[counter];
    const int16_t count_prod = (int16_t)(counter * count_div);
    int16_t* quantiles = &inst->noiseEstLogQuantile[offset];
    int16_t* densities = &inst->noiseEstDensity[offset];
    for (int i = 0; i < magn_len; i++) {
      int16_t* quantile = &quantiles[i];
      int16_t* density = &densities[i];
      int32_t delta;
      if (*density > 512) {
        delta = 0x280000 >> (14 - TavixRtcSpl_NormW16(*density));
      } else {
        delta = low_density_delta;
      }
      const int32_t step = (delta * count_div) >> 14;
      int32_t q = *quantile;
      if (lmagn[i] > q) {
        q += (step + 2) >> 2;
      } else {
        q -= (((step + 1) >> 1) * 3) >> 1;
        if (q < logval) q = logval;
      }
      *quantile = SatW16(q);
      if (abs(lmagn[i] - *quantile) < 3) {
        *density = (int16_t)(((*density * count_prod + 16384) >> 15) +
                             ((21845 * count_div + 16384) >> 15));
      }
    }
    if (counter >= 200) {
      counter = 0;
      if (inst->blockIndex >= NSX_END_STARTUP_LONG) TavixRtcNsx_UpdateNoiseEstimate(inst, offset);
    }
    inst->noiseEstCounter[s] = (int16_t)(counter + 1);
  }
  if (inst->blockIndex < NSX_END_STARTUP_LONG) {
    TavixRtcNsx_UpdateNoiseEstimate(inst, (NSX_SIMULT - 1) * inst->magnLen);
  }
  /* The noise may not exceed the bin's magnitude brought to the noise Q. */
  const int to_noise_q = inst->qNoise - (inst->normData - inst->stages);
  for (int i = 0; i < inst->magnLen; i++) {
    const uint32_t limit = ShiftU32(magn[i], to_noise_q);
    const uint32_t quantile = (uint32_t)(uint16_t)inst->noiseEstQuantile[i];
    noise[i] = quantile < limit ? quantile : limit;
  }
  *q_noise = (int16_t)inst->qNoise;
}

static void PrepareSpectrumC(NsxInst_t* inst, int16_t* freq_buf) {
  for (int i = 0; i < inst->magnLen; i++) {
    inst->real[i] = (int16_t)((inst->real[i] * (int32_t)inst->noiseSupFilter[i]) >> 14);
    inst->imag[i] = (int16_t)((inst->imag[i] * (int32_t)inst->noiseSupFilter[i]) >> 14);
  }
  for (int i = 0; i < inst->magnLen; i++) {
    freq_buf[2 * i] = inst->real[i];
    freq_buf[2 * i + 1] = (int16_t)-inst->imag[i];
  }
}

static void SynthesisUpdateC(NsxInst_t* inst, int16_t* out_frame, int16_t gain_factor) {
  for (int i = 0; i < inst->anaLen; i++) {
    const int64_t windowed = ((int64_t)inst->real[i] * inst->window[i] * 4 + 32768) >> 16;
    const int16_t y = SatW16(((int64_t)(int16_t)windowed * gain_factor + 4096) >> 13);
    inst->synthesisBuffer[i] = TavixRtcSpl_AddSatW16(inst->synthesisBuffer[i], y);
  }
  memcpy(out_frame, inst->synthesisBuffer, sizeof(int16_t) * (size_t)inst->blockLen10ms);
  memmove(inst->synthesisBuffer, inst->synthesisBuffer + inst->blockLen10ms,
          sizeof(int16_t) * (size_t)(inst->anaLen - inst->blockLen10ms));
  memset(inst->synthesisBuffer + inst->anaLen - inst->blockLen10ms, 0,
         sizeof(int16_t) * (size_t)inst->blockLen10ms);
}

static void AnalysisUpdateC(NsxInst_t* inst, int16_t* out, const int16_t* new_speech) {
  memmove(inst->analysisBuffer, inst->analysisBuffer + inst->blockLen10ms,
          sizeof(int16_t) * (size_t)(inst->anaLen - inst->blockLen10ms));
  memcpy(inst->analysisBuffer + inst->anaLen - inst->blockLen10ms, new_speech,
         sizeof(int16_t) * (size_t)inst->blockLen10ms);
  for (int i = 0; i < inst->anaLen; i++) {
    out[i] = (int16_t)((inst->analysisBuffer[i] * inst->window[i] + 8192) >> 14);
  }
}

static pthread_once_t g_kernels_once = PTHREAD_ONCE_INIT;

static void SetKernels(void) {
  TavixRtcNsx_NoiseEstimation = NoiseEstimationC;
  TavixRtcNsx_PrepareSpectrum = PrepareSpectrumC;
  TavixRtcNsx_SynthesisUpdate = SynthesisUpdateC;
  TavixRtcNsx_AnalysisUpdate = AnalysisUpdateC;
}

/* ---- instance -------------------------------------------------------------- */

int32_t TavixRtcNsx_InitCore(NsxInst_t* inst, uint32_t fs) {
  if (inst == NULL) return -1;
  if (fs != 8000 && fs != 16000 && fs != 32000 && fs != 48000) return -1;
  inst->fs = fs;
  if (fs == 8000) {
    inst->blockLen10ms = 80;
    inst->anaLen = 128;
    inst->stages = 7;
    inst->window = TavixRtcNsx_kBlocks80w128x;
    inst->thresholdLogLrt = 131072;
    inst->maxLrt = 262144;
    inst->minLrt = 52429;
  } else {
    inst->blockLen10ms = 160;
    inst->anaLen = 256;
    inst->stages = 8;
    inst->window = TavixRtcNsx_kBlocks160w256x;
    inst->thresholdLogLrt = 212644;
    inst->maxLrt = 524288;
    inst->minLrt = 104858;
  }
  inst->anaLen2 = inst->anaLen / 2;
  inst->magnLen = inst->anaLen2 + 1;

  if (inst->real_fft != NULL) TavixRtcSpl_FreeRealFFT(inst->real_fft);
  inst->real_fft = TavixRtcSpl_CreateRealFFT(inst->stages);
  if (inst->real_fft == NULL) {
    inst->initFlag = 0;
    return -1;
  }

  memset(inst->analysisBuffer, 0, sizeof(inst->analysisBuffer));
  memset(inst->synthesisBuffer, 0, sizeof(inst->synthesisBuffer));
  memset(inst->dataBufHBFX, 0, sizeof(inst->dataBufHBFX));
  for (int i = 0; i < NSX_SIMULT * NSX_HALF_ANAL_BLOCKL; i++) {
    inst->noiseEstLogQuantile[i] = 2048;
    inst->noiseEstDensity[i] = 153;
  }
  for (int s = 0; s < NSX_SIMULT; s++) inst->noiseEstCounter[s] = (int16_t)(200 * (s + 1) / 3);
  memset(inst->noiseEstQuantile, 0, sizeof(inst->noiseEstQuantile));
  for (int i = 0; i < NSX_HALF_ANAL_BLOCKL; i++) inst->noiseSupFilter[i] = 16384;
  inst->aggrMode = 0;
  inst->priorNonSpeechProb = 8192;
  memset(inst->prevMagnU16, 0, sizeof(inst->prevMagnU16));
  memset(inst->prevNoiseU32, 0, sizeof(inst->prevNoiseU32));
  memset(inst->logLrtTimeAvgW32, 0, sizeof(inst->logLrtTimeAvgW32));
  memset(inst->avgMagnPause, 0, sizeof(inst->avgMagnPause));
  memset(inst->initMagnEst, 0, sizeof(inst->initMagnEst));
  inst->thresholdSpecDiff = 50;
  inst->thresholdSpecFlat = 20480;
  inst->featureLogLrt = inst->thresholdLogLrt;
  inst->featureSpecFlat = inst->thresholdSpecFlat;
  inst->featureSpecDiff = inst->thresholdSpecDiff;
  inst->weightLogLrt = 6;
  inst->weightSpecFlat = 0;
  inst->weightSpecDiff = 0;
  inst->curAvgMagnEnergy = 0;
  inst->timeAvgMagnEnergy = 0;
  inst->timeAvgMagnEnergyTmp = 0;
  inst->magnEnergy = 0;
  inst->sumMagn = 0;
  memset(inst->histLrt, 0, sizeof(inst->histLrt));
  memset(inst->histSpecFlat, 0, sizeof(inst->histSpecFlat));
  memset(inst->histSpecDiff, 0, sizeof(inst->histSpecDiff));
  inst->blockIndex = -1;
  inst->modelUpdate = 512;
  inst->cntThresUpdate = 0;
  inst->whiteNoiseLevel = 0;
  inst->pinkNoiseNumerator = 0;
  inst->pinkNoiseExp = 0;
  inst->minNorm = 15;
  inst->zeroInputSignal = 0;
  inst->qNoise = 0;
  inst->prevQNoise = 0;
  inst->prevQMagn = 0;
  inst->normData = 0;
  inst->energyIn = 0;
  inst->scaleEnergyIn = 0;
  memset(inst->real, 0, sizeof(inst->real));
  memset(inst->imag, 0, sizeof(inst->imag));
  TavixRtcNsx_set_policy_core(inst, 0);
  pthread_once(&g_kernels_once, SetKernels);
  inst->initFlag = 1;
  inst->seed = 777;
  inst->upperBandGain = 16384;
  inst->snr = 0.f;
  inst->background = 0.f;
  return 0;
}

int TavixRtcNsx_set_policy_core(NsxInst_t* inst, int mode) {
  if ((unsigned)mode > 3) return -1;
  inst->aggrMode = mode;
  switch (mode) {
    case 0:
      inst->overdrive = 256;
      inst->denoiseBound = 8192;
      inst->gainMap = 0;
      inst->factor2Table = NULL;
      break;
    case 1:
      inst->overdrive = 256;
      inst->denoiseBound = 4096;
      inst->gainMap = 1;
      inst->factor2Table = TavixRtcNsx_kFactor2Aggressiveness1;
      break;
    case 2:
      inst->overdrive = 282;
      inst->denoiseBound = 1024;
      inst->gainMap = 1;
      inst->factor2Table = TavixRtcNsx_kFactor2Aggressiveness2;
      break;
    default:
      inst->overdrive = 282;
      inst->denoiseBound = 800;
      inst->gainMap = 1;
      inst->factor2Table = TavixRtcNsx_kFactor2Aggressiveness2;
      break;
  }
  return 0;
}

/* ---- noise quantiles and the start-up model --------------------------------- */

void TavixRtcNsx_UpdateNoiseEstimate(NsxInst_t* inst, int offset) {
  const int16_t max_quantile =
      TavixRtcSpl_MaxValueW16(inst->noiseEstLogQuantile + offset, inst->magnLen);
  inst->qNoise = 14 - (int)((max_quantile * kExp2ConstQ13 + (1 << 20)) >> 21);
  for (int i = 0; i < inst->magnLen; i++) {
    const int32_t t = inst->noiseEstLogQuantile[offset + i] * kExp2ConstQ13;
    const int32_t mantissa = 0x00200000 | (t & 0x001FFFFF);
    const int shift = (int)(t >> 21) + inst->qNoise - 21;
    inst->noiseEstQuantile[i] = TavixRtcSpl_SatW32ToW16(ShiftW32(mantissa, shift));
  }
}

void TavixRtcNsx_CalcParametricNoiseEstimate(NsxInst_t* inst, int16_t pink_noise_exp_avg,
                                             int32_t pink_noise_num_avg, int freq_index,
                                             uint32_t* noise_estimate,
                                             uint32_t* noise_estimate_avg) {
  int64_t t = (int64_t)pink_noise_num_avg -
              (((int64_t)pink_noise_exp_avg * TavixRtcNsx_kLogIndex[freq_index]) >> 15);
  t += (int64_t)(inst->minNorm - inst->stages) * 2048;
  if (t <= 0) return;
  const int64_t int_part = t >> 11;
  const int32_t frac_part = (int32_t)(t & 2047);
  int32_t b;
  if (frac_part >= 1024) {
    b = 2048 - (((2048 - frac_part) * 1244) >> 10);
  } else {
    b = (frac_part * 804) >> 10;
  }
  const int n = int_part > 40 ? 40 : (int)int_part;
  uint64_t avg = n >= 32 ? 0xFFFFFFFFu : ((uint64_t)1 << n);
  avg += ShiftU32((uint32_t)b, n - 11);
  *noise_estimate_avg = SatU64ToU32(avg);
  *noise_estimate =
      SatU64ToU32((uint64_t)*noise_estimate_avg * (uint64_t)(uint32_t)(inst->blockIndex + 1));
}

/* ---- features ------------------------------------------------------------- */

void TavixRtcNsx_ComputeSpectralFlatness(NsxInst_t* inst, const uint16_t* magn) {
  int32_t num = 0;
  for (int i = 1; i < inst->magnLen; i++) {
    if (magn[i] == 0) {
      inst->featureSpecFlat -= (uint32_t)(((uint64_t)inst->featureSpecFlat * kFactorQ8Flat) >> 14);
      return;
    }
    num += Log2Q8(magn[i]);
  }
  const uint32_t den = inst->sumMagn - magn[0];
  const int32_t log_den = Log2Q8(den);
  int64_t x = ((int64_t)(inst->stages - 1) << (inst->stages + 7)) + num -
              ((int64_t)log_den << (inst->stages - 1));
  x *= (int64_t)1 << (10 - inst->stages);
  const int32_t x32 = (int32_t)x;
  const uint32_t mant = 0x00020000u | ((uint32_t)TavixRtcSpl_AbsWrapW32(x32) & 0x0001FFFFu);
  const int int_part = 7 - (x32 >> 17);
  const uint32_t current = ShiftU32(mant, -int_part);
  const int64_t moved = (((int64_t)current - inst->featureSpecFlat) * kFactorQ8Flat) >> 14;
  inst->featureSpecFlat = (uint32_t)((int64_t)inst->featureSpecFlat + moved);
}

void TavixRtcNsx_ComputeSpectralDifference(NsxInst_t* inst, const uint16_t* magn) {
  int32_t max_pause = 0;
  int32_t min_pause = inst->avgMagnPause[0];
  int64_t sum_pause = 0;
  for (int i = 0; i < inst->magnLen; i++) {
    sum_pause += inst->avgMagnPause[i];
    if (inst->avgMagnPause[i] > max_pause) max_pause = inst->avgMagnPause[i];
    if (inst->avgMagnPause[i] < min_pause) min_pause = inst->avgMagnPause[i];
  }
  const int32_t avg_pause = (int32_t)(sum_pause >> (inst->stages - 1));
  const int32_t avg_magn = (int32_t)(inst->sumMagn >> (inst->stages - 1));
  const int64_t spread_a = (int64_t)max_pause - avg_pause;
  const int64_t spread_b = (int64_t)avg_pause - min_pause;
  const int32_t spread = TavixRtcSpl_SatW64ToW32(spread_a > spread_b ? spread_a : spread_b);
  int n_shifts = 10 + inst->stages - TavixRtcSpl_NormW32(spread);
  if (n_shifts < 0) n_shifts = 0;

  uint32_t var_magn = 0;
  uint32_t var_pause = 0;
  int64_t cov = 0;
  for (int i = 0; i < inst->magnLen; i++) {
    const int16_t dm = (int16_t)((int32_t)magn[i] - avg_magn);
    const int64_t dp = (int64_t)inst->avgMagnPause[i] - avg_pause;
    var_magn += (uint32_t)(dm * dm);
    cov += dp * dm;
    const int64_t dps = dp >> n_shifts;
    var_pause += (uint32_t)(dps * dps);
  }
  inst->curAvgMagnEnergy +=
      ShiftU32(inst->magnEnergy, -(2 * inst->normData + inst->stages - 1));

  uint32_t d = var_magn;
  const int32_t cov32 = TavixRtcSpl_SatW64ToW32(cov);
  if (var_pause != 0 && cov32 != 0) {
    uint32_t c = (uint32_t)TavixRtcSpl_AbsWrapW32(cov32);
    const int m = TavixRtcSpl_NormU32(c) - 16;
    c = ShiftU32(c, m);
    const uint32_t c2 = (uint32_t)((uint64_t)c * c);
    int shift = 2 * (n_shifts + m);
    if (shift < 0) {
      var_pause = ShiftU32(var_pause, shift);
      shift = 0;
    }
    if (var_pause > 0) {
      const uint32_t part = ShiftU32(c2 / var_pause, -shift);
      d -= part < d ? part : d;
    } else {
      d = 0;
    }
  }
  d = ShiftU32(d, -2 * inst->normData);
  if (d <= inst->featureSpecDiff) {
    inst->featureSpecDiff -= (uint32_t)(((uint64_t)(inst->featureSpecDiff - d) * 77) >> 8);
  } else {
    inst->featureSpecDiff += (uint32_t)(((uint64_t)(d - inst->featureSpecDiff) * 77) >> 8);
  }
}

/* Peak search over a histogram: the two heaviest bins at positions 2i + 1,
 * merged when they sit next to each other and the second is not light. */
static void FindPeaks(const int16_t* hist, int32_t* pos1, int32_t* weight1) {
  int32_t w1 = 0, w2 = 0, p1 = 0, p2 = 0;
  for (int i = 0; i < NSX_HIST_PAR_EST; i++) {
    const int32_t j = 2 * i + 1;
    if (hist[i] > w1) {
      w2 = w1;
      p2 = p1;
      w1 = hist[i];
      p1 = j;
    } else if (hist[i] > w2) {
      w2 = hist[i];
      p2 = j;
    }
  }
  if ((uint32_t)(p1 - p2) < kLimPeakSpaceFlatDiff && w2 * kLimPeakWeightFlatDiff > w1) {
    w1 += w2;
    p1 = (p1 + p2) >> 1;
  }
  *pos1 = p1;
  *weight1 = w1;
}

static int32_t Clamp32(int64_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : (int32_t)v);
}

void TavixRtcNsx_FeatureParameterExtraction(NsxInst_t* inst, int flag) {
  if (flag == 0) {
    if (inst->featureLogLrt >= 0 && inst->featureLogLrt < NSX_HIST_PAR_EST) {
      inst->histLrt[inst->featureLogLrt]++;
    }
    const uint64_t flat_bin = ((uint64_t)inst->featureSpecFlat * 5) >> 8;
    if (flat_bin < NSX_HIST_PAR_EST) inst->histSpecFlat[flat_bin]++;
    if (inst->timeAvgMagnEnergy) {
      const uint64_t diff_bin =
          (((uint64_t)inst->featureSpecDiff * 5) >> inst->stages) / inst->timeAvgMagnEnergy;
      if (diff_bin < NSX_HIST_PAR_EST) inst->histSpecDiff[diff_bin]++;
    }
    return;
  }

  /* LRT: mean and fluctuation of the histogram. */
  int64_t avg = 0;
  int16_t n = 0;
  for (int i = 0; i < 10; i++) {
    avg += (int64_t)inst->histLrt[i] * (2 * i + 1);
    n = (int16_t)(n + inst->histLrt[i]);
  }
  int64_t s1 = 0, s2 = 0;
  for (int i = 0; i < NSX_HIST_PAR_EST; i++) {
    const int64_t j = 2 * i + 1;
    s1 += inst->histLrt[i] * j;
    s2 += inst->histLrt[i] * j * j;
  }
  const int64_t fluctuation = s2 * n - s1 * avg;
  if (fluctuation < 10240 * (int64_t)n || n <= 0 || 6 * avg > 100 * (int64_t)n) {
    inst->thresholdLogLrt = inst->maxLrt;
  } else {
    const int64_t t = (((6 * avg) << (9 + inst->stages)) / n) / 25;
    inst->thresholdLogLrt = Clamp32(t, inst->minLrt, inst->maxLrt);
  }
  const int use_diff_fluct = fluctuation >= 10240 * (int64_t)n;

  int32_t pos, weight;
  FindPeaks(inst->histSpecFlat, &pos, &weight);
  int use_flat = 1;
  if (weight < kThresWeightFlatDiff || pos < kThresPeakFlat) {
    use_flat = 0;
  } else {
    inst->thresholdSpecFlat = (uint32_t)Clamp32((int64_t)922 * pos, 4096, 38912);
  }
  int use_diff = 0;
  if (use_diff_fluct) {
    FindPeaks(inst->histSpecDiff, &pos, &weight);
    inst->thresholdSpecDiff = (uint32_t)Clamp32((int64_t)6 * pos, 16, 100);
    use_diff = weight >= kThresWeightFlatDiff;
  }
  const int16_t w = (int16_t)(6 / (1 + use_flat + use_diff));
  inst->weightLogLrt = w;
  inst->weightSpecFlat = (int16_t)(use_flat * w);
  inst->weightSpecDiff = (int16_t)(use_diff * w);
  memset(inst->histLrt, 0, sizeof(inst->histLrt));
  memset(inst->histSpecFlat, 0, sizeof(inst->histSpecFlat));
  memset(inst->histSpecDiff, 0, sizeof(inst->histSpecDiff));
}

/* Interpolated sigmoid value of a Q14 argument, or -1 beyond the table. */
static int32_t IndicatorValue(uint32_t x, int round) {
  const int16_t index = (int16_t)(x >> 14);
  if (index < 0 || index >= 16) return -1;
  const int32_t base = TavixRtcNsx_kIndicatorTable[index];
  const int32_t step = TavixRtcNsx_kIndicatorTable[index + 1] - base;
  const int32_t frac = (int32_t)(x & 0x3FFF);
  return base + (int16_t)((step * frac + (round ? 8192 : 0)) >> 14);
}

static int32_t Indicator(uint32_t x, int above, int round) {
  const int32_t v = IndicatorValue(x, round);
  if (v < 0) return above ? 16384 : 0;
  return above ? 8192 + v : 8192 - v;
}

void TavixRtcNsx_SpeechNoiseProb(NsxInst_t* inst, uint16_t* non_speech_prob_final,
                                 const uint32_t* prior_loc_snr, const uint32_t* post_loc_snr) {
  int64_t ksum = 0;
  for (int i = 0; i < inst->magnLen; i++) {
    const uint32_t post = post_loc_snr[i];
    const uint32_t prior = prior_loc_snr[i];
    const int n = TavixRtcSpl_NormU32(post);
    const uint32_t num = post << n;
    const uint32_t den = ShiftU32(prior, n - 11);
    const int64_t bessel = (int64_t)post - (den > 0 ? num / den : num);
    int32_t ln_prior = 0;
    if (prior > 0) {
      const int z = TavixRtcSpl_NormU32(prior);
      const int32_t f = (int32_t)(((prior << z) & 0x7FFFF000u) >> 19);
      const int32_t log2_prior =
          ((31 - z) << 12) + ((f * 5412) >> 12) + 37 + ((f * f * -43) >> 19);
      ln_prior = ((log2_prior - 11 * 4096) * 178) >> 8;
    }
    const int64_t half = ((int64_t)ln_prior + inst->logLrtTimeAvgW32[i]) >> 1;
    inst->logLrtTimeAvgW32[i] =
        TavixRtcSpl_SatW64ToW32((int64_t)inst->logLrtTimeAvgW32[i] + bessel - half);
    ksum += inst->logLrtTimeAvgW32[i];
  }
  const int32_t k = TavixRtcSpl_SatW64ToW32(ksum);
  inst->featureLogLrt = TavixRtcSpl_SatW64ToW32(((int64_t)k * 5) >> (inst->stages + 10));

  /* Likelihood ratio indicator. */
  const int64_t d = (int64_t)k - inst->thresholdLogLrt;
  int shift = 7 - inst->stages;
  if (d < 0) shift++;
  const uint32_t dx = ShiftU32(SatU64ToU32((uint64_t)(d < 0 ? -d : d)), shift);
  int32_t ind_prior = inst->weightLogLrt * Indicator(dx, d >= 0, 0);

  if (inst->weightSpecFlat) {
    const uint32_t f = SatU64ToU32((uint64_t)inst->featureSpecFlat * 400);
    const int above = inst->thresholdSpecFlat >= f;
    const uint32_t diff = above ? inst->thresholdSpecFlat - f : f - inst->thresholdSpecFlat;
    const uint32_t x = TavixRtcSpl_DivU32U16(ShiftU32(diff, above ? 4 : 5), 25);
    ind_prior += inst->weightSpecFlat * Indicator(x, above, 0);
  }

  if (inst->weightSpecDiff) {
    uint32_t q = 0;
    if (inst->featureSpecDiff) {
      int norm = 20 - inst->stages;
      const int lz = TavixRtcSpl_NormU32(inst->featureSpecDiff);
      if (lz < norm) norm = lz;
      const uint32_t num = inst->featureSpecDiff << norm;
      const uint32_t den =
          ShiftU32(inst->timeAvgMagnEnergy, -(20 - inst->stages - norm));
      q = den > 0 ? num / den : 0x7FFFFFFFu;
    }
    const uint32_t t = (uint32_t)(((uint64_t)inst->thresholdSpecDiff << 17) / 25);
    const int above = q >= t;
    const uint32_t x = above ? (q - t) >> 1 : t - q;
    ind_prior += inst->weightSpecDiff * Indicator(x, above, 1);
  }

  const int16_t target = TavixRtcSpl_DivW32W16ResW16(98307 - ind_prior, 6);
  inst->priorNonSpeechProb = (int16_t)(inst->priorNonSpeechProb +
                                       (((target - inst->priorNonSpeechProb) * kPriorUpdateQ16) >> 16));

  memset(non_speech_prob_final, 0, sizeof(uint16_t) * (size_t)inst->magnLen);
  if (inst->priorNonSpeechProb <= 0) return;
  const int32_t one_minus_prior = 16384 - inst->priorNonSpeechProb;
  for (int i = 0; i < inst->magnLen; i++) {
    const int32_t a = inst->logLrtTimeAvgW32[i];
    if (a >= 65300) continue;
    const int64_t t = ((int64_t)a * 23637) >> 14; /* Q12 */
    int64_t ip = t >> 12;
    if (ip < -8) ip = -8;
    const int32_t f = (int32_t)(t & 4095);
    const int32_t poly = ((f * f * 44) >> 19) + ((f * 84) >> 7);
    const int64_t e64 = ((int64_t)1 << (8 + ip)) + ShiftW32(poly, (int)ip - 4);
    const int32_t e = TavixRtcSpl_SatW64ToW32(e64);
    const int m = TavixRtcSpl_NormW32(e);
    const int m2 = TavixRtcSpl_NormW16((int16_t)one_minus_prior);
    if (m + m2 < 7) continue;
    int64_t e_q14;
    if (m + m2 <= 14) {
      e_q14 = ((int64_t)one_minus_prior * (e >> (15 - m - m2))) >> (m + m2 - 7);
    } else {
      e_q14 = ((int64_t)one_minus_prior * e) >> 8;
    }
    const int64_t den = (int64_t)inst->priorNonSpeechProb + e_q14;
    if (den <= 0 || den > TAVIX_SPL_WORD32_MAX) {
      non_speech_prob_final[i] = 127;
    } else {
      non_speech_prob_final[i] = (uint16_t)(((int64_t)inst->priorNonSpeechProb << 8) / den);
    }
  }
}

/* ---- analysis ------------------------------------------------------------- */

void TavixRtcNsx_DataAnalysis(NsxInst_t* inst, const int16_t* speech, uint16_t* magn) {
  int16_t win_data[NSX_ANAL_BLOCKL_MAX * 2];
  int16_t real_imag[NSX_ANAL_BLOCKL_MAX * 2 + 2];
  TavixRtcNsx_AnalysisUpdate(inst, win_data, speech);
  inst->energyIn = TavixRtcSpl_Energy(win_data, inst->anaLen, &inst->scaleEnergyIn);
  inst->zeroInputSignal = 0;
  const int16_t max_win = TavixRtcSpl_MaxAbsValueW16(win_data, inst->anaLen);
  inst->normData = TavixRtcSpl_NormW16(max_win);
  if (max_win == 0) {
    inst->normData = 0;
    inst->zeroInputSignal = 1;
    return;
  }
  const int old_min_norm = inst->minNorm;
  if (inst->normData < inst->minNorm) inst->minNorm = inst->normData;
  int r1 = old_min_norm - inst->minNorm;
  int r2 = inst->normData - inst->minNorm;
  if (r1 < 0) r1 = 0;
  if (r2 < 0) r2 = 0;
  for (int i = 0; i < inst->anaLen; i++) {
    win_data[i] = TavixRtcSpl_LShiftW16(win_data[i], inst->normData);
  }
  TavixRtcSpl_RealForwardFFT(inst->real_fft, win_data, real_imag);

  const int half = inst->anaLen2;
  inst->imag[0] = 0;
  inst->real[0] = real_imag[0];
  inst->imag[half] = 0;
  inst->real[half] = real_imag[inst->anaLen];
  for (int k = 1; k < half; k++) {
    inst->real[k] = real_imag[2 * k];
    inst->imag[k] = (int16_t)-real_imag[2 * k + 1];
  }
  magn[0] = (uint16_t)abs(inst->real[0]);
  magn[half] = (uint16_t)abs(inst->real[half]);
  uint32_t energy =
      (uint32_t)(inst->real[0] * inst->real[0]) + (uint32_t)(inst->real[half] * inst->real[half]);
  uint32_t sum = (uint32_t)magn[0] + magn[half];
  for (int k = 1; k < half; k++) {
    const uint32_t e = (uint32_t)(inst->real[k] * inst->real[k]) +
                       (uint32_t)(inst->imag[k] * inst->imag[k]);
    energy += e;
    magn[k] = (uint16_t)TavixRtcSpl_SqrtFloor(e > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)e);
    sum += magn[k];
  }
  inst->magnEnergy = energy;
  inst->sumMagn = sum;

  if (inst->blockIndex >= NSX_END_STARTUP_SHORT) return;
  /* Start-up model: initial magnitudes, white noise level and the pink noise fit. */
  for (int k = 0; k < inst->magnLen; k++) {
    inst->initMagnEst[k] = ShiftU32(inst->initMagnEst[k], -r1);
    inst->initMagnEst[k] += ShiftU32(magn[k], -r2);
  }
  int32_t sum_log_magn = 0;
  int32_t sum_log_i_log_magn = 0;
  for (int k = 5; k < inst->magnLen; k++) {
    const int32_t log2m = Log2Q8(magn[k]);
    sum_log_magn += log2m;
    sum_log_i_log_magn += (TavixRtcNsx_kLogIndex[k] * log2m) >> 3;
  }
  const uint32_t white =
      ShiftU32((uint32_t)(((uint64_t)inst->sumMagn * inst->overdrive) >>
                                      (inst->stages + 8)),
                           -r2);
  inst->whiteNoiseLevel = ShiftU32(inst->whiteNoiseLevel, -r1) + white;

  int32_t det, sum_log_i, sum_log_i_square;
  if (inst->fs == 8000) {
    det = 169008 - (((inst->magnLen - 5) * 11054) >> 2);
    sum_log_i = 9325;
    sum_log_i_square = 5875;
  } else {
    det = 18469;
    sum_log_i = 22770;
    sum_log_i_square = 16929;
  }
  int z = 16 - TavixRtcSpl_NormW32(sum_log_magn);
  if (z < 0) z = 0;
  const int16_t u = (int16_t)(((uint32_t)sum_log_magn << 1) >> z);
  int32_t a = sum_log_i_log_magn >> 12;
  int32_t b = sum_log_i << 1;
  if (sum_log_i > a) {
    b >>= z;
  } else {
    a >>= z;
  }
  const int16_t det_z = (int16_t)(det >> z);
  int32_t num = TavixRtcSpl_SubWrapW32(TavixRtcSpl_MulWrapW32(sum_log_i_square, u),
                                       TavixRtcSpl_MulWrapW32(a, b));
  num = TavixRtcSpl_DivW32W16(num, det_z);
  num = TavixRtcSpl_AddSatW32(num, (inst->stages - inst->normData) * 2048);
  if (num < 0) num = 0;
  inst->pinkNoiseNumerator = TavixRtcSpl_AddSatW32(inst->pinkNoiseNumerator, num);
  const int32_t expo = TavixRtcSpl_SubWrapW32(
      TavixRtcSpl_MulWrapW32(sum_log_i, u),
      TavixRtcSpl_MulWrapW32(sum_log_i_log_magn >> (3 + z), inst->magnLen - 5));
  if (expo > 0) {
    int32_t e = TavixRtcSpl_DivW32W16(expo, det_z);
    if (e < 0) e = 0;
    if (e > 16384) e = 16384;
    inst->pinkNoiseExp += e;
  }
}

/* ---- synthesis ------------------------------------------------------------ */

void TavixRtcNsx_AddComfortNoise(int16_t* out, uint32_t* seed, int16_t* scratch, int length,
                                 float level) {
  if (length <= 0) return;
  TavixRtcSpl_RandUArray(scratch, (int16_t)length, seed);
  int64_t sum = 0;
  for (int i = 0; i < length; i++) sum += scratch[i];
  const int32_t mean = (int32_t)(sum / length);
  for (int i = 0; i < length; i++) {
    const int32_t add = (int32_t)((float)(scratch[i] - mean) * level * (1.f / 2048.f));
    out[i] = TavixRtcSpl_SatW32ToW16(out[i] + add);
  }
}

void TavixRtcNsx_DataSynthesis(NsxInst_t* inst, int16_t* out) {
  int16_t scratch[NSX_ANAL_BLOCKL_MAX];
  if (inst->zeroInputSignal) {
    memcpy(out, inst->synthesisBuffer, sizeof(int16_t) * (size_t)inst->blockLen10ms);
    memmove(inst->synthesisBuffer, inst->synthesisBuffer + inst->blockLen10ms,
            sizeof(int16_t) * (size_t)(inst->anaLen - inst->blockLen10ms));
    memset(inst->synthesisBuffer + inst->anaLen - inst->blockLen10ms, 0,
           sizeof(int16_t) * (size_t)inst->blockLen10ms);
    TavixRtcNsx_AddComfortNoise(out, &inst->seed, scratch, inst->blockLen10ms, 0.f);
    return;
  }
  int16_t freq[NSX_ANAL_BLOCKL_MAX * 2 + 2];
  int16_t time[NSX_ANAL_BLOCKL_MAX * 2];
  TavixRtcNsx_PrepareSpectrum(inst, freq);
  const int scale = TavixRtcSpl_RealInverseFFT(inst->real_fft, freq, time);
  for (int i = 0; i < inst->anaLen; i++) {
    inst->real[i] = TavixRtcSpl_SatW32ToW16(ShiftW32(time[i], scale - inst->normData));
  }
  int16_t gain_factor = 8192;
  if (inst->gainMap == 1 && inst->blockIndex > NSX_END_STARTUP_LONG && inst->energyIn > 0) {
    int scale_out = 0;
    int32_t energy_out = TavixRtcSpl_Energy(inst->real, inst->anaLen, &scale_out);
    int32_t energy_in = inst->energyIn;
    if (scale_out == 0 && !(energy_out & 0x7F800000)) {
      energy_out = ShiftW32(energy_out, 8 - inst->scaleEnergyIn);
    } else {
      energy_in = ShiftW32(energy_in, -(8 + scale_out - inst->scaleEnergyIn));
    }
    int32_t ratio = 256;
    /* An input energy shifted down to nothing leaves the ratio at its top. */
    if (energy_in > 0) {
      ratio = (int16_t)((((int64_t)energy_out + energy_in / 2) / energy_in));
    }
    if (ratio < 0) ratio = 0;
    if (ratio > 256) ratio = 256;
    const int32_t p = inst->priorNonSpeechProb;
    gain_factor = (int16_t)(((TavixRtcNsx_kFactor1Table[ratio] * (16384 - p)) >> 14) +
                            ((inst->factor2Table[ratio] * p) >> 14));
  }
  TavixRtcNsx_SynthesisUpdate(inst, out, gain_factor);
  TavixRtcNsx_AddComfortNoise(out, &inst->seed, scratch, inst->blockLen10ms, 0.f);
}

/* ---- the block ------------------------------------------------------------ */

static int HasUpperBand(const NsxInst_t* inst, const int16_t* upper_speech) {
  /* 32 kHz always carries an upper band; at 48 kHz the caller may hand one. */
  return inst->fs == 32000 || (inst->fs == 48000 && upper_speech != NULL);
}

static void AppendUpper(NsxInst_t* inst, const int16_t* upper_speech) {
  memmove(inst->dataBufHBFX, inst->dataBufHBFX + inst->blockLen10ms,
          sizeof(int16_t) * (size_t)(inst->anaLen - inst->blockLen10ms));
  memcpy(inst->dataBufHBFX + inst->anaLen - inst->blockLen10ms, upper_speech,
         sizeof(int16_t) * (size_t)inst->blockLen10ms);
}

static int BlockIndexBelow(const NsxInst_t* inst, int n) { return inst->blockIndex < n; }

int TavixRtcNsx_ProcessCore(NsxInst_t* inst, const int16_t* speech, const int16_t* upper_speech,
                            int16_t* out, int16_t* upper_out, int band_flag, int dump,
                            int level_flag) {
  (void)band_flag;
  (void)dump;
  if (inst == NULL) return -1;
  if (level_flag == 0) {
    inst->aggrMode = 1;
    inst->overdrive = 256;
    inst->denoiseBound = 4096;
    inst->factor2Table = TavixRtcNsx_kFactor2Aggressiveness1;
    inst->gainMap = 1;
  }
  if (inst->initFlag != 1) return -1;
  if (speech == NULL || out == NULL) return -1;
  if (inst->fs == 32000 && upper_speech == NULL) return -1;
  const int upper = HasUpperBand(inst, upper_speech);
  if (upper && upper_out == NULL) return -1;

  uint16_t magn[NSX_HALF_ANAL_BLOCKL];
  uint32_t noise[NSX_HALF_ANAL_BLOCKL];
  uint16_t prev_noise16[NSX_HALF_ANAL_BLOCKL];
  uint32_t post[NSX_HALF_ANAL_BLOCKL];
  uint32_t prior[NSX_HALF_ANAL_BLOCKL];
  uint32_t prev_snr[NSX_HALF_ANAL_BLOCKL];
  uint16_t non_speech[NSX_HALF_ANAL_BLOCKL];
  uint16_t startup_gain[NSX_HALF_ANAL_BLOCKL];

  TavixRtcNsx_DataAnalysis(inst, speech, magn);
  if (inst->zeroInputSignal) {
    TavixRtcNsx_DataSynthesis(inst, out);
    inst->upperBandGain = 16384;
    if (upper) {
      AppendUpper(inst, upper_speech);
      memcpy(upper_out, inst->dataBufHBFX, sizeof(int16_t) * (size_t)inst->blockLen10ms);
    }
    return 0;
  }

  if (inst->blockIndex < 0x7FFFFFFF) inst->blockIndex++;
  const int q_magn = inst->normData - inst->stages;
  TavixRtcNsx_ComputeSpectralFlatness(inst, magn);
  int16_t q_noise16 = 0;
  TavixRtcNsx_NoiseEstimation(inst, magn, noise, &q_noise16);
  int q_noise = q_noise16;
  for (int i = 0; i < inst->magnLen; i++) prev_noise16[i] = (uint16_t)(inst->prevNoiseU32[i] >> 11);

  /* Start-up: parametric noise model and its gains (prior and post hold the
   * estimate and its block average until the SNRs are formed). */
  if (BlockIndexBelow(inst, NSX_END_STARTUP_SHORT)) {
    int qd = inst->minNorm - inst->stages;
    if (q_noise < qd) qd = q_noise;
    uint32_t est = 0, est_avg = 0;
    if (inst->pinkNoiseExp) {
      const int16_t exp_avg =
          (int16_t)TavixRtcSpl_DivW32W16(inst->pinkNoiseExp, (int16_t)(inst->blockIndex + 1));
      const int32_t num_avg =
          TavixRtcSpl_DivW32W16(inst->pinkNoiseNumerator, (int16_t)(inst->blockIndex + 1));
      TavixRtcNsx_CalcParametricNoiseEstimate(inst, exp_avg, num_avg, 5, &est, &est_avg);
      for (int i = 0; i < inst->magnLen; i++) {
        if (i >= 5) {
          est = 0;
          est_avg = 0;
          TavixRtcNsx_CalcParametricNoiseEstimate(inst, exp_avg, num_avg, i, &est, &est_avg);
        }
        prior[i] = est;
        post[i] = est_avg;
      }
    } else {
      est = inst->whiteNoiseLevel;
      est_avg = est / (uint32_t)(inst->blockIndex + 1);
      for (int i = 0; i < inst->magnLen; i++) {
        prior[i] = est;
        post[i] = est_avg;
      }
    }
    for (int i = 0; i < inst->magnLen; i++) {
      const uint32_t e = prior[i];
      const uint32_t ea = post[i];
      const uint32_t floor = i < 4 ? inst->denoiseBound >> 1 : inst->denoiseBound;
      startup_gain[i] = (uint16_t)floor;
      if (inst->initMagnEst[i]) {
        const uint64_t m8 = (uint64_t)(uint32_t)(inst->initMagnEst[i] << 8);
        const uint64_t od = (uint64_t)inst->overdrive * e;
        if (m8 > od) {
          uint32_t numer = (uint32_t)(m8 - od);
          int s = TavixRtcSpl_NormU32(numer);
          if (s > 6) s = 6;
          numer <<= s;
          uint32_t den = inst->initMagnEst[i] >> (6 - s);
          if (den == 0) den = 1;
          uint32_t g = numer / den;
          if (g > 16384) {
            g = 16384;
          } else if (g < floor) {
            g = floor;
          }
          startup_gain[i] = (uint16_t)g;
        }
      }
      uint32_t a = ShiftU32(noise[i], -(q_noise - qd));
      uint32_t b = ShiftU32(ea, -(inst->minNorm - inst->stages - qd));
      const uint32_t bi = (uint32_t)inst->blockIndex;
      if (a < (1u << 26)) {
        noise[i] = SatU64ToU32(((uint64_t)b * (50 - bi) + (uint64_t)a * bi) / 50);
      } else {
        a >>= 6;
        b >>= 6;
        noise[i] = ShiftU32(
            SatU64ToU32(((uint64_t)b * (50 - bi) + (uint64_t)a * bi) / 50), 6);
      }
    }
    q_noise = qd;
  }

  if (BlockIndexBelow(inst, NSX_END_STARTUP_LONG)) {
    inst->timeAvgMagnEnergyTmp +=
        ShiftU32(inst->magnEnergy, -(2 * inst->normData + inst->stages - 1));
    inst->timeAvgMagnEnergy =
        TavixRtcSpl_DivU32U16(inst->timeAvgMagnEnergyTmp, (uint16_t)(inst->blockIndex + 1));
  }

  /* Posterior and decision-directed prior SNR, Q11. */
  for (int i = 0; i < inst->magnLen; i++) {
    const uint32_t n = ShiftU32(noise[i], q_magn - q_noise + 6);
    if ((uint64_t)magn[i] * 64 > n) {
      if (n) {
        const uint64_t v = ((uint64_t)magn[i] << 17) / n;
        post[i] = v > 0xFFFFF ? 0xFFFFF : (uint32_t)v;
      } else {
        post[i] = 0xFFFFF;
      }
    } else {
      post[i] = 2048;
    }
    const uint32_t p = ShiftU32(inst->prevNoiseU32[i],
                                            -(5 - inst->prevQMagn + inst->prevQNoise));
    if (p) {
      const uint64_t v = ((uint64_t)inst->prevMagnU16[i] * inst->noiseSupFilter[i] * 8) / p;
      prev_snr[i] = v > 0xFFFFF ? 0xFFFFF : (uint32_t)v;
    } else {
      prev_snr[i] = 0xFFFFF;
    }
    prior[i] = (uint32_t)((((int64_t)prev_snr[i] * 2007 + (int64_t)post[i] * 41 - 83456) >> 10) +
                          2048);
  }

  TavixRtcNsx_ComputeSpectralDifference(inst, magn);
  inst->cntThresUpdate++;
  if (inst->cntThresUpdate >= inst->modelUpdate) {
    TavixRtcNsx_FeatureParameterExtraction(inst, 1);
    inst->cntThresUpdate = 0;
    const uint32_t cur = inst->curAvgMagnEnergy >> 9;
    const uint32_t fresh = (uint32_t)(((uint64_t)cur + inst->timeAvgMagnEnergy + 1) >> 1);
    const uint32_t old = inst->timeAvgMagnEnergy;
    if (fresh != old && inst->featureSpecDiff && old > 0) {
      const int sa = 16 - TavixRtcSpl_NormU32(inst->featureSpecDiff);
      const int sb = 16 - TavixRtcSpl_NormU32(fresh);
      const int sa0 = sa > 0 ? sa : 0;
      const int sb0 = sb > 0 ? sb : 0;
      const uint32_t fa = inst->featureSpecDiff >> sa0;
      const uint32_t fb = fresh >> sb0;
      const uint32_t q = (uint32_t)(((uint64_t)fa * fb) / old);
      const uint32_t back = ShiftU32(q, sa0 + sb0);
      inst->featureSpecDiff = back > 0x7FFFFF ? 0x7FFFFF : back;
    }
    inst->timeAvgMagnEnergy = fresh;
    inst->curAvgMagnEnergy = 0;
  } else {
    TavixRtcNsx_FeatureParameterExtraction(inst, 0);
  }
  TavixRtcNsx_SpeechNoiseProb(inst, non_speech, prior, post);

  /* Noise update weighted by the non-speech probability, and the pause spectrum. */
  const int qp = inst->prevQNoise;
  uint32_t max_noise = 0;
  int gamma = kGammaNoiseQ8;
  for (int i = 0; i < inst->magnLen; i++) {
    const uint32_t m = ShiftU32(magn[i], qp - q_magn);
    const int down = prev_noise16[i] > m;
    const uint32_t d = down ? prev_noise16[i] - m : m - prev_noise16[i];
    uint32_t results[2];
    const int gammas[2] = {gamma, non_speech[i] < kOneMinusProbSpQ8 ? kGammaNoiseSpeechQ8
                                                                     : kGammaNoiseQ8};
    const int runs = gammas[0] != gammas[1] ? 2 : 1;
    for (int r = 0; r < runs; r++) {
      uint64_t t = 0;
      if (d && non_speech[i]) {
        const uint64_t pd = (uint64_t)non_speech[i] * d;
        t = pd >= (1u << 26) ? (uint64_t)gammas[r] * (pd >> 5) : ((uint64_t)gammas[r] * pd) >> 5;
      }
      const uint64_t prev = inst->prevNoiseU32[i];
      results[r] = down ? (t >= prev ? 0 : (uint32_t)(prev - t)) : SatU64ToU32(prev + t);
    }
    noise[i] = runs == 2 && results[1] > results[0] ? results[0] : results[runs - 1];
    gamma = gammas[1];
    if (noise[i] > max_noise) max_noise = noise[i];

    const int qo = inst->prevQMagn;
    int64_t pause = inst->avgMagnPause[i];
    if (qo <= q_magn) {
      pause = ShiftW32(TavixRtcSpl_SatW64ToW32(pause), q_magn - qo);
      if (non_speech[i] >= kProbPauseQ8) pause += (((int64_t)magn[i] - pause) * 13 + 128) >> 8;
    } else {
      const int s = qo - q_magn;
      const int sc = s > 30 ? 30 : s;
      const int64_t shifted = pause >> sc;
      if (non_speech[i] >= kProbPauseQ8) {
        const int64_t ms = (int64_t)magn[i] * ((int64_t)1 << sc);
        pause = shifted + (((ms - pause) * 13 + ((int64_t)128 << sc)) >> (sc + 8));
      } else {
        pause = shifted;
      }
    }
    inst->avgMagnPause[i] = TavixRtcSpl_SatW64ToW32(pause);
  }
  /* All-zero noise keeps its Q rather than sliding down every block. */
  const int z = max_noise ? TavixRtcSpl_NormU32(max_noise) : 5;
  const int new_q_noise = qp + z - 5;

  /* Wiener gains. */
  const int c = 11 + qp - q_magn;
  for (int i = 0; i < inst->magnLen; i++) {
    uint32_t u, mm;
    if (c < 0) {
      u = ShiftU32(noise[i], -c);
      mm = magn[i];
    } else if (c >= 18) {
      mm = (uint32_t)magn[i] << 17;
      u = ShiftU32(noise[i], -(c - 17));
    } else {
      mm = (uint32_t)magn[i] << c;
      u = noise[i];
    }
    uint32_t cur_snr = 0;
    if (mm > u) {
      const uint32_t diff = mm - u;
      int s = TavixRtcSpl_NormU32(diff);
      if (s > 11) s = 11;
      const uint32_t den = u >> (11 - s);
      const uint64_t v = den > 0 ? ((uint64_t)diff << s) / den : ((uint64_t)diff << s);
      cur_snr = v > 0xFFFFF ? 0xFFFFF : (uint32_t)v;
    }
    const int64_t prior_snr = (int64_t)prev_snr[i] * 2007 + (int64_t)cur_snr * 41; /* Q22 */
    const int64_t den = ((prior_snr + 8192) >> 14) + inst->overdrive;
    uint32_t g = (uint16_t)((prior_snr + den / 2) / den);
    if (g > 16384) {
      g = 16384;
    } else if (g < inst->denoiseBound) {
      g = inst->denoiseBound;
    }
    if (BlockIndexBelow(inst, NSX_END_STARTUP_SHORT)) {
      const uint32_t bi = (uint32_t)inst->blockIndex;
      g = TavixRtcSpl_DivU32U16((50 - bi) * startup_gain[i] + bi * g, 50);
    }
    inst->noiseSupFilter[i] = (uint16_t)g;
  }

  /* Figures for the system: output SNR and background level over the speech band. */
  {
    double a = 0, b = 0, cc = 0;
    const int last = inst->magnLen - 1 < 95 ? inst->magnLen - 1 : 95;
    for (int k = 8; k <= last; k++) {
      const float n = ldexpf((float)noise[k], -(qp + 11));
      const float g = (float)inst->noiseSupFilter[k] * (1.f / 16384.f);
      const float m = ldexpf((float)magn[k], -q_magn);
      float r = m / (n + 0.0001f);
      if (r > 8.f) r = 8.f;
      a += (double)(n * n);
      b += (double)(g * g * n * n);
      cc += (double)(g * g * n * n * r * r);
    }
    inst->snr = 0.99f * inst->snr + 0.01f * (float)(cc / (a + 0.0001));
    if (inst->snr < 1.f) inst->background = 0.99f * inst->background + 0.01f * (float)b;
  }

  for (int i = 0; i < inst->magnLen; i++) {
    inst->prevNoiseU32[i] = ShiftU32(noise[i], z - 5);
    inst->prevMagnU16[i] = magn[i];
  }
  inst->prevQNoise = new_q_noise;
  inst->prevQMagn = q_magn;

  TavixRtcNsx_DataSynthesis(inst, out);

  inst->upperBandGain = 16384;
  if (upper) {
    AppendUpper(inst, upper_speech);
    const int32_t cq = -(TavixRtcSpl_DivResultInQ31(inst->magnLen - 1, inst->magnLen) >> 16);
    uint16_t sum = 0;
    for (int i = 0; i < inst->magnLen; i++) {
      sum = (uint16_t)(sum + inst->noiseSupFilter[i]);
      sum = (uint16_t)(sum + (uint16_t)((inst->noiseSupFilter[i] * cq) >> 15));
    }
    uint32_t h = sum;
    if (h <= 16384) {
      if (h < inst->denoiseBound) h = inst->denoiseBound;
    } else {
      h = 16384;
    }
    inst->upperBandGain = (uint16_t)h;
    for (int i = 0; i < inst->blockLen10ms; i++) {
      upper_out[i] = (int16_t)((inst->dataBufHBFX[i] * (int32_t)h) >> 14);
    }
  }
  return 0;
}

/* ---- smoothing (no caller in the system) ----------------------------------- */

void TavixRtcNsx_SmoothArray(const uint16_t* in, int width, int length, uint16_t* out,
                             uint16_t* scratch) {
  (void)scratch;
  if (width <= 0 || length <= 0) return;
  const uint32_t inv_q16 = (uint32_t)(TavixRtcSpl_DivResultInQ31(1, width) >> 15);
  const int half = width / 2;
  for (int j = 0; j < length; j++) {
    uint64_t sum = 0;
    for (int k = j - half; k <= j + half; k++) {
      if (k >= 0 && k < length) sum += in[k];
    }
    out[j] = (uint16_t)((sum * inv_q16) >> 16);
  }
}

void TavixRtcNsx_SmoothSubArray(const uint16_t* in, int width, int length, uint16_t* out,
                                uint16_t* scratch, int start, int end) {
  (void)scratch;
  if (width <= 0 || length <= 0) return;
  memcpy(out, in, sizeof(uint16_t) * NSX_HALF_ANAL_BLOCKL);
  const uint32_t inv_q16 = (uint32_t)(TavixRtcSpl_DivResultInQ31(1, width) >> 15);
  const int half = width / 2;
  if (start < 0) start = 0;
  if (end > length) end = length;
  for (int j = start; j < end; j++) {
    if (in[j] >= 1311) continue;
    uint64_t sum = 0;
    for (int k = j - half; k <= j + half; k++) {
      if (k >= 0 && k < length && in[k] < 1311) sum += in[k];
    }
    out[j] = (uint16_t)((sum * inv_q16) >> 16);
  }
}
