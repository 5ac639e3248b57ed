/* Floating-point noise suppressor: quantile noise tracking with a parametric
 * start-up model, three speech features with histogram-adapted thresholds,
 * speech probability, decision-directed Wiener gains and overlap-add
 * synthesis with the energy gain map. */
#include "modules/audio_processing/ns/ns_core.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "common_audio/fft/fft4g.h"
#include "modules/audio_processing/ns/noise_suppression.h"
#include "modules/audio_processing/ns/ns_windows.h"

enum { kStartupShort = 50, kStartupLong = 200, kCallCountLimit = 200000 };

static void SetFeatureExtractionParameters(NsInst_t* inst) {
  NsParaExtract_t* p = &inst->featureExtractionParams;
  p->binSizeLrt = 0.1f;
  p->binSizeSpecFlat = 0.05f;
  p->binSizeSpecDiff = 0.1f;
  p->rangeAvgHistLrt = 1.f;
  p->factor1ModelPars = 1.2f;
  p->factor2ModelPars = 0.9f;
  p->thresPosSpecFlat = 0.6f;
  p->limitPeakSpacingSpecFlat = 0.1f;
  p->limitPeakSpacingSpecDiff = 0.2f;
  p->limitPeakWeightsSpecFlat = 0.5f;
  p->limitPeakWeightsSpecDiff = 0.5f;
  p->thresFluctLrt = 0.05f;
  p->maxLrt = 1.f;
  p->minLrt = 0.2f;
  p->maxSpecFlat = 0.95f;
  p->minSpecFlat = 0.1f;
  p->maxSpecDiff = 1.f;
  p->minSpecDiff = 0.16f;
  p->thresWeightSpecFlat = (int)(0.3f * (float)inst->modelUpdatePars[1]);
  p->thresWeightSpecDiff = p->thresWeightSpecFlat;
}

int TavixRtcNs_InitCore(NsInst_t* inst, uint32_t fs) {
  if (inst == NULL) return -1;
  if (fs != 8000 && fs != 16000 && fs != 32000 && fs != 48000) return -1;
  inst->fs = fs;
  if (fs == 8000) {
    inst->blockLen = 80;
    inst->anaLen = 128;
    inst->window = kBlocks80w128;
  } else {
    inst->blockLen = 160;
    inst->anaLen = 256;
    inst->window = kBlocks160w256;
  }
  inst->magnLen = inst->anaLen / 2 + 1;
  inst->ip[0] = 0;
  memset(inst->wfft, 0, sizeof(inst->wfft));
  {
    /* Builds the transform tables. */
    float scratch[NS_ANAL_BLOCKL_MAX] = {0};
    TavixRtc_rdft((size_t)inst->anaLen, 1, scratch, inst->ip, inst->wfft);
  }
  memset(inst->analyzeBuf, 0, sizeof(inst->analyzeBuf));
  memset(inst->syntBuf, 0, sizeof(inst->syntBuf));
  memset(inst->dataBufHB, 0, sizeof(inst->dataBufHB));
  for (int i = 0; i < NS_SIMULT * NS_HALF_ANAL_BLOCKL; i++) {
    inst->lquantile[i] = 8.f;
    inst->density[i] = 0.3f;
  }
  for (int s = 0; s < NS_SIMULT; s++) inst->counter[s] = (int)floor(200.0 * (s + 1) / NS_SIMULT);
  inst->updates = 0;
  for (int i = 0; i < NS_HALF_ANAL_BLOCKL; i++) {
    inst->quantile[i] = 0.f;
    inst->smooth[i] = 0.f;
    inst->noisePrev[i] = 0.f;
    inst->magnPrev[i] = 0.f;
    inst->logLrtTimeAvg[i] = 0.5f;
    inst->magnAvgPause[i] = 0.f;
    inst->initMagnEst[i] = 0.f;
    inst->gainPrev[i] = 1.f;
    inst->speechProb[i] = 0.f;
  }
  inst->priorSpeechProb = 0.5f;
  inst->priorModelPars[0] = 0.5f;
  inst->priorModelPars[1] = 0.5f;
  inst->priorModelPars[2] = 1.f;
  inst->priorModelPars[3] = 0.5f;
  inst->priorModelPars[4] = 1.f;
  inst->priorModelPars[5] = 0.f;
  inst->priorModelPars[6] = 0.f;
  inst->featureLrt = 0.5f;
  inst->featureSpecFlat = 0.f;
  inst->featureSpecDiff = 0.5f;
  inst->signalEnergy = 0.f;
  inst->sumMagn = 0.f;
  inst->timeAvgMagnEnergy = 0.f;
  inst->timeAvgMagnEnergyTmp = 0.f;
  memset(inst->histLrt, 0, sizeof(inst->histLrt));
  memset(inst->histSpecFlat, 0, sizeof(inst->histSpecFlat));
  memset(inst->histSpecDiff, 0, sizeof(inst->histSpecDiff));
  inst->blockInd = -1;
  inst->modelUpdatePars[0] = 2;
  inst->modelUpdatePars[1] = 500;
  inst->modelUpdatePars[2] = 500;
  inst->callCount = 0;
  inst->whiteNoiseLevel = 0.f;
  inst->pinkNoiseNumerator = 0.f;
  inst->pinkNoiseExp = 0.f;
  SetFeatureExtractionParameters(inst);
  TavixRtcNs_set_policy_core(inst, 0);
  inst->initFlag = 1;
  return 0;
}

int TavixRtcNs_set_policy_core(NsInst_t* inst, int mode) {
  if ((unsigned)mode > 3) return -1;
  static const float kOverdrive[4] = {1.f, 1.f, 1.1f, 1.25f};
  static const float kBound[4] = {0.5f, 0.25f, 0.125f, 0.09f};
  inst->aggrMode = mode;
  inst->overdrive = kOverdrive[mode];
  inst->denoiseBound = kBound[mode];
  inst->gainmap = mode == 0 ? 0 : 1;
  return 0;
}

static void NoiseEstimation(NsInst_t* inst, const float* magn, float* noise) {
  const int n = inst->magnLen;
  for (int s = 0; s < NS_SIMULT; s++) {
    const int offset = s * n;
    const float c = (float)inst->counter[s];
    for (int i = 0; i < n; i++) {
      const float lmagn = logf(magn[i]);
      float* q = &inst->lquantile[offset + i];
      float* d = &inst->density[offset + i];
      const float delta = *d > 1.f ? 40.f / *d : 40.f;
      if (lmagn > *q) {
        *q += 0.25f * delta / (c + 1.f);
      } else {
        *q -= 0.75f * delta / (c + 1.f);
      }
      if (fabsf(lmagn - *q) < 0.01f) *d = (c * *d + 50.f) / (c + 1.f);
    }
    if (inst->counter[s] >= 200) {
      inst->counter[s] = 0;
      if (inst->updates >= kStartupLong) {
        for (int i = 0; i < n; i++) inst->quantile[i] = expf(inst->lquantile[offset + i]);
      }
    }
    inst->counter[s]++;
  }
  if (inst->updates < kStartupLong) {
    for (int i = 0; i < n; i++) inst->quantile[i] = expf(inst->lquantile[(NS_SIMULT - 1) * n + i]);
    inst->updates++;
  }
  for (int i = 0; i < n; i++) noise[i] = inst->quantile[i] < magn[i] ? inst->quantile[i] : magn[i];
}

static void ComputeSpectralFlatness(NsInst_t* inst, const float* magn) {
  float num = 0.f;
  float den = inst->sumMagn - magn[0];
  for (int i = 1; i < inst->magnLen; i++) {
    if (magn[i] <= 0.f) {
      inst->featureSpecFlat -= 0.3f * inst->featureSpecFlat;
      return;
    }
    num += logf(magn[i]);
  }
  const float count = (float)(inst->magnLen - 1);
  den /= count;
  const float current = den > 0.f ? expf(num / count) / den : 0.f;
  inst->featureSpecFlat += 0.3f * (current - inst->featureSpecFlat);
}

static void ComputeSpectralDifference(NsInst_t* inst, const float* magn) {
  const int n = inst->magnLen;
  float avg_pause = 0.f;
  for (int i = 0; i < n; i++) avg_pause += inst->magnAvgPause[i];
  avg_pause /= (float)n;
  const float avg_magn = inst->sumMagn / (float)n;
  float cov = 0.f, var_pause = 0.f, var_magn = 0.f;
  for (int i = 0; i < n; i++) {
    const float dm = magn[i] - avg_magn;
    const float dp = inst->magnAvgPause[i] - avg_pause;
    cov += dp * dm;
    var_pause += dp * dp;
    var_magn += dm * dm;
  }
  cov /= (float)n;
  var_pause /= (float)n;
  var_magn /= (float)n;
  inst->timeAvgMagnEnergyTmp += inst->signalEnergy;
  float d = var_magn;
  if (var_pause > 0.f) d -= cov * cov / var_pause;
  if (d < 0.f) d = 0.f;
  d /= inst->timeAvgMagnEnergy + 0.0001f;
  inst->featureSpecDiff += 0.3f * (d - inst->featureSpecDiff);
}

static void HistogramAdd(int* hist, float feature, float bin_size) {
  if (!(feature >= 0.f)) return;
  const float index = feature / bin_size;
  if (index < (float)NS_HIST_PAR_EST) hist[(int)index]++;
}

static void TwoPeaks(const int* hist, float bin_size, float spacing, float weight_limit,
                     float* pos, int* weight) {
  float p1 = 0.f, p2 = 0.f;
  int w1 = 0, w2 = 0;
  for (int i = 0; i < NS_HIST_PAR_EST; i++) {
    const float mid = ((float)i + 0.5f) * bin_size;
    if (hist[i] > w1) {
      w2 = w1;
      p2 = p1;
      w1 = hist[i];
      p1 = mid;
    } else if (hist[i] > w2) {
      w2 = hist[i];
      p2 = mid;
    }
  }
  if (fabsf(p2 - p1) < spacing && (float)w2 > weight_limit * (float)w1) {
    w1 += w2;
    p1 = 0.5f * (p1 + p2);
  }
  *pos = p1;
  *weight = w1;
}

static float Clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

static void FeatureParameterExtraction(NsInst_t* inst, int flag) {
  const NsParaExtract_t* p = &inst->featureExtractionParams;
  if (flag == 0) {
    HistogramAdd(inst->histLrt, inst->featureLrt, p->binSizeLrt);
    HistogramAdd(inst->histSpecFlat, inst->featureSpecFlat, p->binSizeSpecFlat);
    HistogramAdd(inst->histSpecDiff, inst->featureSpecDiff, p->binSizeSpecDiff);
    return;
  }
  float avg = 0.f, avg_compl = 0.f, avg_square = 0.f;
  int count = 0;
  for (int i = 0; i < NS_HIST_PAR_EST; i++) {
    const float mid = ((float)i + 0.5f) * p->binSizeLrt;
    if (mid <= p->rangeAvgHistLrt) {
      avg += (float)inst->histLrt[i] * mid;
      count += inst->histLrt[i];
    }
    avg_compl += (float)inst->histLrt[i] * mid;
    avg_square += (float)inst->histLrt[i] * mid * mid;
  }
  const float period = (float)inst->modelUpdatePars[1];
  if (count > 0) avg /= (float)count;
  avg_compl /= period;
  avg_square /= period;
  const float fluct = avg_square - avg * avg_compl;
  if (fluct < p->thresFluctLrt) {
    inst->priorModelPars[0] = p->maxLrt;
  } else {
    inst->priorModelPars[0] = Clampf(p->factor1ModelPars * avg, p->minLrt, p->maxLrt);
  }
  float pos;
  int weight;
  TwoPeaks(inst->histSpecFlat, p->binSizeSpecFlat, p->limitPeakSpacingSpecFlat,
           p->limitPeakWeightsSpecFlat, &pos, &weight);
  int use_flat = 0;
  if (weight >= p->thresWeightSpecFlat && pos >= p->thresPosSpecFlat) {
    use_flat = 1;
    inst->priorModelPars[1] = Clampf(p->factor2ModelPars * pos, p->minSpecFlat, p->maxSpecFlat);
  }
  int use_diff = 0;
  if (fluct >= p->thresFluctLrt) {
    TwoPeaks(inst->histSpecDiff, p->binSizeSpecDiff, p->limitPeakSpacingSpecDiff,
             p->limitPeakWeightsSpecDiff, &pos, &weight);
    inst->priorModelPars[3] = Clampf(p->factor1ModelPars * pos, p->minSpecDiff, p->maxSpecDiff);
    use_diff = weight >= p->thresWeightSpecDiff;
  }
  const float w = 1.f / (float)(1 + use_flat + use_diff);
  inst->priorModelPars[4] = w;
  inst->priorModelPars[5] = (float)use_flat * w;
  inst->priorModelPars[6] = (float)use_diff * w;
  memset(inst->histLrt, 0, sizeof(inst->histLrt));
  memset(inst->histSpecFlat, 0, sizeof(inst->histSpecFlat));
  memset(inst->histSpecDiff, 0, sizeof(inst->histSpecDiff));
}

static float Indicator(float x, float threshold) {
  /* Steeper on the side below the threshold. */
  const float w = x >= threshold ? 4.f : 8.f;
  return 0.5f * (tanhf(w * (x - threshold)) + 1.f);
}

static void SpeechNoiseProb(NsInst_t* inst, float* prob, const float* post, const float* prior) {
  const int n = inst->magnLen;
  float k = 0.f;
  for (int i = 0; i < n; i++) {
    const float t = 2.f * prior[i];
    const float bessel = (post[i] + 1.f) * t / (t + 1.f + 0.0001f);
    inst->logLrtTimeAvg[i] += 0.5f * (bessel - logf(t + 1.f) - inst->logLrtTimeAvg[i]);
    k += inst->logLrtTimeAvg[i];
  }
  k /= (float)n;
  inst->featureLrt = k;
  const float* m = inst->priorModelPars;
  const float ind_lrt = Indicator(k, m[0]);
  /* Flatness indicates speech when it lies below its threshold (sign 1). */
  const float ind_flat = Indicator(m[2] * m[1], m[2] * inst->featureSpecFlat);
  const float ind_diff = Indicator(inst->featureSpecDiff, m[3]);
  const float ind_prior = m[4] * ind_lrt + m[5] * ind_flat + m[6] * ind_diff;
  inst->priorSpeechProb += 0.1f * (ind_prior - inst->priorSpeechProb);
  inst->priorSpeechProb = Clampf(inst->priorSpeechProb, 0.01f, 1.f);
  const float odds = (1.f - inst->priorSpeechProb) / (inst->priorSpeechProb + 0.0001f);
  for (int i = 0; i < n; i++) {
    const float arg = -inst->logLrtTimeAvg[i];
    const float e = arg > 80.f ? expf(80.f) : expf(arg);
    prob[i] = 1.f / (1.f + odds * e);
  }
}

static int16_t SatToW16(float v) {
  if (v > 32767.f) return 32767;
  if (v < -32768.f) return -32768;
  return (int16_t)v;
}

static void ShiftIn(float* buf, int total, int block, const int16_t* in) {
  memmove(buf, buf + block, sizeof(float) * (size_t)(total - block));
  for (int i = 0; i < block; i++) buf[total - block + i] = (float)in[i];
}

static void SynthesisOut(NsInst_t* inst, int16_t* out) {
  for (int i = 0; i < inst->blockLen; i++) out[i] = SatToW16(inst->syntBuf[i]);
  memmove(inst->syntBuf, inst->syntBuf + inst->blockLen,
          sizeof(float) * (size_t)(inst->anaLen - inst->blockLen));
  memset(inst->syntBuf + inst->anaLen - inst->blockLen, 0, sizeof(float) * (size_t)inst->blockLen);
}

static void UpperOut(const NsInst_t* inst, int16_t* upper_out, float gain) {
  for (int i = 0; i < inst->blockLen; i++) upper_out[i] = SatToW16(inst->dataBufHB[i] * gain);
}

int TavixRtcNs_ProcessCore(NsInst_t* inst, const int16_t* speech, const int16_t* upper_speech,
                           int16_t* out, int16_t* upper_out, int level_flag) {
  if (inst == NULL) return -1;
  if (inst->callCount < kCallCountLimit) inst->callCount++;
  if (level_flag == 0) {
    inst->aggrMode = 1;
    inst->overdrive = 1.f;
    inst->denoiseBound = 0.25f;
    inst->gainmap = 1;
  }
  if (inst->initFlag != 1) return -1;
  if (speech == NULL || out == NULL) return -1;
  if (inst->fs == 32000 && upper_speech == NULL) return -1;
  const int upper = inst->fs == 32000 || (inst->fs == 48000 && upper_speech != NULL);
  if (upper && upper_out == NULL) return -1;

  const int n = inst->magnLen;
  const int half = inst->anaLen / 2;
  float win[NS_ANAL_BLOCKL_MAX];
  float magn[NS_HALF_ANAL_BLOCKL], noise[NS_HALF_ANAL_BLOCKL];
  float real[NS_HALF_ANAL_BLOCKL], imag[NS_HALF_ANAL_BLOCKL];
  float post[NS_HALF_ANAL_BLOCKL], prior[NS_HALF_ANAL_BLOCKL], prev_est[NS_HALF_ANAL_BLOCKL];
  float startup_gain[NS_HALF_ANAL_BLOCKL], gain[NS_HALF_ANAL_BLOCKL];

  ShiftIn(inst->analyzeBuf, inst->anaLen, inst->blockLen, speech);
  if (upper) ShiftIn(inst->dataBufHB, inst->anaLen, inst->blockLen, upper_speech);
  float energy = 0.f;
  for (int i = 0; i < inst->anaLen; i++) {
    win[i] = inst->window[i] * inst->analyzeBuf[i];
    energy += win[i] * win[i];
  }
  if (energy == 0.f) {
    SynthesisOut(inst, out);
    if (upper) UpperOut(inst, upper_out, 1.f);
    return 0;
  }

  if (inst->blockInd < 0x7FFFFFFF) inst->blockInd++;
  const int b = inst->blockInd;
  TavixRtc_rdft((size_t)inst->anaLen, 1, win, inst->ip, inst->wfft);
  real[0] = win[0];
  imag[0] = 0.f;
  real[half] = win[1];
  imag[half] = 0.f;
  magn[0] = fabsf(real[0]) + 1.f;
  magn[half] = fabsf(real[half]) + 1.f;
  float signal_energy = real[0] * real[0] + real[half] * real[half];
  float sum_magn = magn[0] + magn[half];
  for (int k = 1; k < half; k++) {
    real[k] = win[2 * k];
    imag[k] = win[2 * k + 1];
    const float e = real[k] * real[k] + imag[k] * imag[k];
    signal_energy += e;
    magn[k] = sqrtf(e) + 1.f;
    sum_magn += magn[k];
  }
  inst->signalEnergy = signal_energy / (float)n;
  inst->sumMagn = sum_magn;

  float sum_log_i = 0.f, sum_log_i_sq = 0.f, sum_log_magn = 0.f, sum_log_i_log_magn = 0.f;
  if (b < kStartupShort) {
    for (int k = 0; k < n; k++) inst->initMagnEst[k] += magn[k];
    for (int k = 5; k < n; k++) {
      const float li = logf((float)k);
      const float lm = logf(magn[k]);
      sum_log_i += li;
      sum_log_i_sq += li * li;
      sum_log_magn += lm;
      sum_log_i_log_magn += li * lm;
    }
  }

  ComputeSpectralFlatness(inst, magn);
  NoiseEstimation(inst, magn, noise);

  if (b < kStartupShort) {
    inst->whiteNoiseLevel += sum_magn / (float)n * inst->overdrive;
    const float cnt = (float)(n - 5);
    const float det = cnt * sum_log_i_sq - sum_log_i * sum_log_i;
    if (det != 0.f) {
      float num = (sum_log_magn * sum_log_i_sq - sum_log_i_log_magn * sum_log_i) / det;
      inst->pinkNoiseNumerator += num > 0.f ? num : 0.f;
      float ex = (sum_log_i * sum_log_magn - sum_log_i_log_magn * cnt) / det;
      inst->pinkNoiseExp += Clampf(ex, 0.f, 1.f);
    }
    const double blocks = (double)b + 1.0;
    for (int k = 0; k < n; k++) {
      double parametric;
      if (inst->pinkNoiseExp > 0.f) {
        const double a = exp((double)inst->pinkNoiseNumerator / blocks) * blocks;
        const double e = (double)inst->pinkNoiseExp / blocks;
        parametric = a / pow(k >= 5 ? (double)k : 5.0, e);
      } else {
        parametric = (double)inst->whiteNoiseLevel;
      }
      startup_gain[k] = (float)((inst->initMagnEst[k] - inst->overdrive * parametric) /
                                (inst->initMagnEst[k] + 0.0001));
      noise[k] = (float)((parametric * (50 - b) / blocks + (double)noise[k] * b) / 50.0);
    }
  }

  if (b < kStartupLong) {
    inst->timeAvgMagnEnergy =
        (inst->timeAvgMagnEnergy * (float)b + inst->signalEnergy) / (float)(b + 1);
  }

  for (int k = 0; k < n; k++) {
    post[k] = magn[k] > noise[k] ? magn[k] / (noise[k] + 0.0001f) - 1.f : 0.f;
    prev_est[k] = inst->magnPrev[k] / (inst->noisePrev[k] + 0.0001f) * inst->gainPrev[k];
    prior[k] = 0.98f * prev_est[k] + 0.02f * post[k];
  }

  ComputeSpectralDifference(inst, magn);
  if (inst->modelUpdatePars[0] > 0) {
    const int before = inst->modelUpdatePars[2];
    inst->modelUpdatePars[2]--;
    if (before >= 2) FeatureParameterExtraction(inst, 0);
    if (inst->modelUpdatePars[2] == 0) {
      FeatureParameterExtraction(inst, 1);
      inst->modelUpdatePars[2] = inst->modelUpdatePars[1];
      if (inst->modelUpdatePars[0] == 1) {
        inst->modelUpdatePars[0] = 0;
      } else {
        inst->timeAvgMagnEnergy =
            0.5f * (inst->timeAvgMagnEnergyTmp / (float)inst->modelUpdatePars[1] +
                    inst->timeAvgMagnEnergy);
        inst->timeAvgMagnEnergyTmp = 0.f;
      }
    }
  }
  SpeechNoiseProb(inst, inst->speechProb, post, prior);

  float gamma = 0.9f;
  for (int k = 0; k < n; k++) {
    const float p = inst->speechProb[k];
    const float blend = p * inst->noisePrev[k] + (1.f - p) * magn[k];
    float value = gamma * inst->noisePrev[k] + (1.f - gamma) * blend;
    const float gamma_k = p > 0.2f ? 0.99f : 0.9f;
    if (gamma_k != gamma) {
      const float other = gamma_k * inst->noisePrev[k] + (1.f - gamma_k) * blend;
      if (other < value) value = other;
    }
    gamma = gamma_k;
    noise[k] = value;
    if (p < 0.2f) inst->magnAvgPause[k] += 0.05f * (magn[k] - inst->magnAvgPause[k]);
  }

  float gain_sum = 0.f;
  for (int k = 0; k < n; k++) {
    const float ps = magn[k] > noise[k] ? magn[k] / (noise[k] + 0.0001f) - 1.f : 0.f;
    const float pr = 0.98f * prev_est[k] + 0.02f * ps;
    float g = Clampf(pr / (inst->overdrive + pr), inst->denoiseBound, 1.f);
    if (b < kStartupShort) {
      const float s = Clampf(startup_gain[k], inst->denoiseBound, 1.f);
      g = (s * (float)(50 - b) + g * (float)b) / 50.f;
    }
    gain[k] = g;
    gain_sum += g;
    inst->gainPrev[k] = g;
    inst->noisePrev[k] = noise[k];
    inst->magnPrev[k] = magn[k];
    inst->smooth[k] = noise[k];
  }

  win[0] = real[0] * gain[0];
  win[1] = real[half] * gain[half];
  for (int k = 1; k < half; k++) {
    win[2 * k] = real[k] * gain[k];
    win[2 * k + 1] = imag[k] * gain[k];
  }
  TavixRtc_rdft((size_t)inst->anaLen, -1, win, inst->ip, inst->wfft);
  float out_energy = 0.f;
  for (int i = 0; i < inst->anaLen; i++) {
    win[i] *= 2.f / (float)inst->anaLen;
    out_energy += win[i] * win[i];
  }
  float factor = 1.f;
  if (inst->gainmap == 1 && b > kStartupLong) {
    const float g = sqrtf(out_energy / (energy + 1.f));
    float f1 = 1.f;
    if (g > 0.5f) {
      f1 = 1.f + 1.3f * (g - 0.5f);
      if (g * f1 > 1.f) f1 = 1.f / g;
    }
    float f2 = 1.f;
    if (g < 0.5f) f2 = 1.f - 0.3f * (0.5f - (g > inst->denoiseBound ? g : inst->denoiseBound));
    factor = inst->priorSpeechProb * f1 + (1.f - inst->priorSpeechProb) * f2;
  }
  for (int i = 0; i < inst->anaLen; i++) inst->syntBuf[i] += factor * inst->window[i] * win[i];
  SynthesisOut(inst, out);

  if (upper) UpperOut(inst, upper_out, Clampf(gain_sum / (float)n, inst->denoiseBound, 1.f));
  return 0;
}

/* ---- the C interface --------------------------------------------------------- */

int TavixRtcNs_Create(void** inst) {
  if (inst == NULL) return -1;
  NsInst_t* self = (NsInst_t*)calloc(1, sizeof(NsInst_t));
  *inst = self;
  return self == NULL ? -1 : 0;
}

int TavixRtcNs_Free(void* inst) {
  free(inst);
  return 0;
}

int TavixRtcNs_Init(void* inst, int rate) {
  if (rate <= 0) return -1;
  return TavixRtcNs_InitCore((NsInst_t*)inst, (uint32_t)rate);
}

int TavixRtcNs_set_policy(void* inst, int level) {
  if (inst == NULL) return -1;
  return TavixRtcNs_set_policy_core((NsInst_t*)inst, level);
}

int TavixRtcNs_Process(void* inst, const int16_t* speech, const int16_t* upper_speech,
                       int16_t* out, int16_t* upper_out, int band_flag, int dump,
                       int level_flag) {
  (void)band_flag;
  (void)dump;
  return TavixRtcNs_ProcessCore((NsInst_t*)inst, speech, upper_speech, out, upper_out,
                                level_flag);
}

float TavixRtcNs_prior_speech_probability(void* inst) {
  const NsInst_t* self = (const NsInst_t*)inst;
  if (self == NULL || self->initFlag != 1) return -1.f;
  return self->priorSpeechProb;
}

const float* TavixRtcNs_noise_estimate(void* inst) {
  const NsInst_t* self = (const NsInst_t*)inst;
  if (self == NULL || self->initFlag != 1) return NULL;
  return self->smooth;
}

int TavixRtcNs_num_freq(void) { return NS_HALF_ANAL_BLOCKL; }

void TavixRtcNs_SmoothArray(const float* in, int width, int length, float* out) {
  if (width <= 0) return;
  const int half = width / 2;
  for (int j = 0; j < length; j++) {
    float sum = 0.f;
    for (int k = j - half; k <= j + half; k++)
      if (k >= 0 && k < length) sum += in[k];
    out[j] = sum / (float)width;
  }
}

void TavixRtcNs_SmoothSubArray(const float* in, int width, int length, float* out, int start,
                               int end) {
  if (width <= 0 || length <= 0) return;
  memcpy(out, in, sizeof(float) * (size_t)(length < NS_HALF_ANAL_BLOCKL ? length : NS_HALF_ANAL_BLOCKL));
  const int half = width / 2;
  if (start < 0) start = 0;
  if (end > length) end = length;
  for (int j = start; j < end; j++) {
    float sum = 0.f;
    for (int k = j - half; k <= j + half; k++)
      if (k >= 0 && k < length) sum += in[k];
    out[j] = sum / (float)width;
  }
}
