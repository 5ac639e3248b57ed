#include "modules/audio_processing/agc/analog_agc.h"

#include <stdlib.h>
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/include/spl_inl.h"

/* Entry k: 4096 10^(k / 62), Q12: the digital supplement above the analog range. */
static const uint16_t kGainTableAnalog[32] = {
    4096, 4251, 4412, 4579, 4752, 4932, 5118, 5312, 5513, 5722,
    5938, 6163, 6396, 6638, 6889, 7150, 7420, 7701, 7992, 8295,
    8609, 8934, 9273, 9623, 9987, 10365, 10758, 11165, 11587, 12025,
    12480, 12953,
};

/* Entry k: 1024 10^(1.5 (k + 1) / 128), Q10: virtual levels 128-255. */
static const uint16_t kGainTableVirtualMic[128] = {
    1052, 1081, 1110, 1141, 1172, 1204, 1237, 1271, 1305, 1341,
    1378, 1416, 1454, 1494, 1535, 1577, 1620, 1664, 1710, 1757,
    1805, 1854, 1905, 1957, 2010, 2065, 2122, 2180, 2239, 2301,
    2364, 2428, 2495, 2563, 2633, 2705, 2779, 2855, 2933, 3013,
    3096, 3180, 3267, 3357, 3449, 3543, 3640, 3739, 3842, 3947,
    4055, 4166, 4280, 4397, 4517, 4640, 4767, 4898, 5032, 5169,
    5311, 5456, 5605, 5758, 5916, 6078, 6244, 6415, 6590, 6770,
    6956, 7146, 7341, 7542, 7748, 7960, 8178, 8402, 8631, 8867,
    9110, 9359, 9615, 9878, 10148, 10426, 10711, 11004, 11305, 11614,
    11932, 12258, 12593, 12938, 13292, 13655, 14029, 14412, 14807, 15212,
    15628, 16055, 16494, 16945, 17409, 17885, 18374, 18877, 19393, 19923,
    20468, 21028, 21603, 22194, 22801, 23425, 24065, 24724, 25400, 26095,
    26808, 27541, 28295, 29069, 29864, 30681, 31520, 32382,
};

/* Entry k: 1024 10^(-k / 127), Q10: virtual levels 127 down to 0. */
static const uint16_t kSuppressionTableVirtualMic[128] = {
    1024, 1006, 988, 970, 952, 935, 918, 902, 886, 870,
    854, 839, 824, 809, 794, 780, 766, 752, 739, 726,
    713, 700, 687, 675, 663, 651, 639, 628, 616, 605,
    594, 584, 573, 563, 553, 543, 533, 524, 514, 505,
    496, 487, 478, 470, 461, 453, 445, 437, 429, 421,
    414, 406, 399, 392, 385, 378, 371, 364, 358, 351,
    345, 339, 333, 327, 321, 315, 309, 304, 298, 293,
    288, 283, 278, 273, 268, 263, 258, 254, 249, 244,
    240, 236, 232, 227, 223, 219, 215, 211, 208, 204,
    200, 197, 193, 190, 186, 183, 180, 176, 173, 170,
    167, 164, 161, 158, 155, 153, 150, 147, 145, 142,
    139, 137, 134, 132, 130, 127, 125, 123, 121, 118,
    116, 114, 112, 110, 108, 106, 104, 102,
};

/* Volume-increase curves, by segment of the normalised volume. */
static const int16_t kOffset1[8] = {25395, 23911, 22206, 20737, 19612, 18805, 17951, 17367};
static const int16_t kSlope1[8] = {21793, 12517, 7189, 4129, 2372, 1362, 472, 78};
static const int16_t kOffset2[8] = {18432, 18379, 18290, 18177, 18052, 17920, 17670, 17286};
static const int16_t kSlope2[8] = {2063, 1731, 1452, 1218, 1021, 857, 597, 337};

/* Ten-block energies for levels L dB below full scale: 10 round((32767
 * 10^(-L/20))^2 16 / 128), at the target index 20. */
enum {
  kAnalogTargetLevel = 13420950, /* 20 dB */
  kStartUpperLimit = 16895980,   /* 19 */
  kStartLowerLimit = 10660640,   /* 21 */
  kUpperPrimaryLimit = 21270780, /* 18 */
  kLowerPrimaryLimit = 8468050,  /* 22 */
  kUpperSecondaryLimit = 42440780, /* 15 */
  kLowerSecondaryLimit = 4244080   /* 25 */
};

static int32_t Sat32(int64_t v) { return TavixRtcSpl_SatW64ToW32(v); }

/* Samples per call: 0 for a size this rate does not take. */
static int ValidBlock(uint32_t fs, int16_t samples, int analysis) {
  switch (fs) {
    case 8000:
      return samples == 80 || samples == 160;
    case 16000:
      return samples == 160 || samples == 320;
    case 32000:
    case 48000:
      return samples == 160 || (!analysis && samples == 320);
    default:
      return 0;
  }
}

static uint16_t VirtualMicGain(int32_t gainIdx) {
  /* One rule for both tables: 128-255 amplify, 127 down to 0 attenuate. */
  if (gainIdx > 127) return kGainTableVirtualMic[gainIdx - 128];
  return kSuppressionTableVirtualMic[127 - gainIdx];
}

int TavixRtcAgc_Create(void** agcInst) {
  if (agcInst == NULL) return -1;
  Agc_t* stt = (Agc_t*)calloc(1, sizeof(Agc_t));
  *agcInst = stt;
  if (stt == NULL) return -1;
  stt->initFlag = 0;
  stt->lastError = 0;
  return 0;
}

int TavixRtcAgc_Free(void* state) {
  free(state);
  return 0;
}

int TavixRtcAgc_Init(void* agcInst, int32_t minLevel, int32_t maxLevel, int16_t agcMode,
                     uint32_t fs) {
  Agc_t* stt = (Agc_t*)agcInst;
  if (stt == NULL) return -1;
  if (agcMode < kAgcModeUnchanged || agcMode > kAgcModeFixedDigital) return -1;
  if (agcMode == kAgcModeAdaptiveDigital) {
    minLevel = 0;
    maxLevel = 255;
  }
  /* The limits are checked before anything changes: a refused range leaves
   * a working instance working. */
  if (minLevel >= maxLevel || (maxLevel & (int32_t)0xFC000000) != 0 || minLevel < 0) return -1;
  if (TavixRtcAgc_InitDigital(&stt->digitalAgc, agcMode) != 0) {
    stt->lastError = AGC_UNINITIALIZED_ERROR;
    return -1;
  }
  stt->agcMode = agcMode;
  stt->fs = fs;
  TavixRtcAgc_InitVad(&stt->vadMic);
  stt->scale = 0;

  const int32_t maxAdd = (maxLevel - minLevel) >> 2;
  stt->minLevel = minLevel;
  stt->maxAnalog = maxLevel;
  stt->maxLevel = maxLevel + maxAdd;
  stt->maxInit = stt->maxLevel;
  stt->zeroCtrlMax = maxLevel;
  stt->micVol = agcMode == kAgcModeAdaptiveDigital ? 127 : maxLevel;
  stt->micRef = stt->micVol;
  stt->micGainIdx = 127;
  stt->minOutput = minLevel + (int32_t)(((int64_t)(stt->maxLevel - minLevel) * 10) >> 8);

  stt->msTooLow = 0;
  stt->msTooHigh = 0;
  stt->changeToSlowMode = 0;
  stt->firstCall = 0;
  stt->msZero = 0;
  stt->muteGuardMs = 0;
  stt->gainTableIdx = 0;
  stt->msecSpeechInnerChange = 520;
  stt->msecSpeechOuterChange = 340;
  stt->activeSpeech = 0;
  stt->Rxx16_LPw32Max = 0;
  stt->vadThreshold = 400;
  stt->inActive = 0;
  for (int i = 0; i < 10; i++) stt->Rxx16_vectorw32[i] = 1000;
  stt->Rxx160w32 = 1250;
  stt->Rxx16_LPw32 = 16284;
  stt->Rxx16pos = 0;
  stt->envSum = 0;
  memset(stt->filterState, 0, sizeof(stt->filterState));
  memset(stt->env, 0, sizeof(stt->env));
  memset(stt->Rxx16w32_array, 0, sizeof(stt->Rxx16w32_array));
  stt->inQueue = 0;
  stt->lowLevelSignal = 0;

  stt->initFlag = kAgcInitCheck;
  stt->defaultConfig.limiterEnable = 1;
  stt->defaultConfig.targetLevelDbfs = 3;
  stt->defaultConfig.compressionGaindB = 9;
  if (TavixRtcAgc_set_config(stt, stt->defaultConfig) != 0) {
    stt->lastError = AGC_UNSPECIFIED_ERROR;
    return -1;
  }
  stt->Rxx160_LPw32 = stt->analogTargetLevel;
  return 0;
}

void TavixRtcAgc_UpdateAgcThresholds(Agc_t* stt) {
  int16_t t = (int16_t)(TavixRtcSpl_DivW32W16ResW16(stt->compressionGaindB * 5 + 5, 11) + 4);
  if (t < 4) t = 4;
  stt->analogTarget = t;
  if (stt->agcMode == kAgcModeFixedDigital) stt->analogTarget = stt->compressionGaindB;
  stt->targetIdx = 20;
  stt->analogTargetLevel = kAnalogTargetLevel;
  stt->startUpperLimit = kStartUpperLimit;
  stt->startLowerLimit = kStartLowerLimit;
  stt->upperPrimaryLimit = kUpperPrimaryLimit;
  stt->lowerPrimaryLimit = kLowerPrimaryLimit;
  stt->upperSecondaryLimit = kUpperSecondaryLimit;
  stt->lowerSecondaryLimit = kLowerSecondaryLimit;
  stt->upperLimit = stt->startUpperLimit;
  stt->lowerLimit = stt->startLowerLimit;
}

int TavixRtcAgc_set_config(void* agcInst, TavixRtcAgc_config_t config) {
  Agc_t* stt = (Agc_t*)agcInst;
  if (stt == NULL) return -1;
  if (stt->initFlag != kAgcInitCheck) {
    stt->lastError = AGC_UNINITIALIZED_ERROR;
    return -1;
  }
  if (config.limiterEnable != 0 && config.limiterEnable != 1) {
    stt->lastError = AGC_BAD_PARAMETER_ERROR;
    return -1;
  }
  stt->limiterEnable = config.limiterEnable;
  stt->compressionGaindB = config.compressionGaindB;
  if (config.targetLevelDbfs < 0 || config.targetLevelDbfs > 31) {
    stt->lastError = AGC_BAD_PARAMETER_ERROR;
    return -1;
  }
  stt->targetLevelDbfs = config.targetLevelDbfs;
  if (stt->agcMode == kAgcModeFixedDigital) {
    stt->compressionGaindB = (int16_t)(stt->compressionGaindB + config.targetLevelDbfs);
  }
  TavixRtcAgc_UpdateAgcThresholds(stt);
  if (TavixRtcAgc_CalculateGainTable(stt->digitalAgc.gainTable, stt->compressionGaindB,
                                     stt->targetLevelDbfs, stt->limiterEnable,
                                     stt->analogTarget) != 0) {
    return -1;
  }
  stt->usedConfig = config;
  return 0;
}

int TavixRtcAgc_get_config(void* agcInst, TavixRtcAgc_config_t* config) {
  Agc_t* stt = (Agc_t*)agcInst;
  if (stt == NULL) return -1;
  if (config == NULL) {
    stt->lastError = AGC_NULL_POINTER_ERROR;
    return -1;
  }
  if (stt->initFlag != kAgcInitCheck) {
    stt->lastError = AGC_UNINITIALIZED_ERROR;
    return -1;
  }
  *config = stt->usedConfig;
  return 0;
}

int TavixRtcAgc_AddMic(void* agcInst, int16_t* in_mic, int16_t* in_mic_H, int16_t samples) {
  Agc_t* stt = (Agc_t*)agcInst;
  if (stt == NULL || in_mic == NULL) return -1;
  int M, L;
  if (stt->fs == 8000) {
    if (samples != 80 && samples != 160) return -1;
    M = samples == 80 ? 10 : 20;
    L = 8;
  } else if (stt->fs == 16000) {
    if (samples != 160 && samples != 320) return -1;
    M = samples == 160 ? 10 : 20;
    L = 16;
  } else {
    /* 32 and 48 kHz, and any other rate, as ten 16-sample subframes. */
    if (samples != 160) return -1;
    if (stt->fs == 32000 && in_mic_H == NULL) return -1;
    M = 10;
    L = 16;
  }
  const int with_high = (stt->fs == 32000 || stt->fs == 48000) && in_mic_H != NULL;

  /* Above the analog range the remaining gain is applied here. The range has
   * room above it only when the maximum level passes the maximum analog. */
  if (stt->micVol > stt->maxAnalog && stt->maxLevel > stt->maxAnalog) {
    int64_t target = ((int64_t)(stt->micVol - stt->maxAnalog) * 31) /
                     (stt->maxLevel - stt->maxAnalog);
    if (target > 31) target = 31;
    if (stt->gainTableIdx < target) {
      stt->gainTableIdx++;
    } else if (stt->gainTableIdx > target) {
      stt->gainTableIdx--;
    }
    const int32_t gain = kGainTableAnalog[stt->gainTableIdx];
    for (int i = 0; i < samples; i++) {
      in_mic[i] = TavixRtcSpl_SatW32ToW16((in_mic[i] * gain) >> 12);
      if (with_high) in_mic_H[i] = TavixRtcSpl_SatW32ToW16((in_mic_H[i] * gain) >> 12);
    }
  } else {
    stt->gainTableIdx = 0;
  }

  int32_t* env = (M == 10 && stt->inQueue > 0) ? stt->env[1] : stt->env[0];
  for (int i = 0; i < M; i++) {
    int32_t m = 0;
    for (int n = 0; n < L; n++) {
      const int32_t x = in_mic[i * L + n];
      if (x * x > m) m = x * x;
    }
    env[i] = m;
  }

  int32_t* nrg = (M == 10 && stt->inQueue > 0) ? stt->Rxx16w32_array[1] : stt->Rxx16w32_array[0];
  for (int i = 0; i < M / 2; i++) {
    int16_t tmp[16];
    const int16_t* ptr;
    if (stt->fs == 16000) {
      TavixRtcSpl_DownsampleBy2(&in_mic[i * 32], 32, tmp, stt->filterState);
      ptr = tmp;
    } else {
      ptr = &in_mic[i * 16];
    }
    nrg[i] = TavixRtcSpl_DotProductWithScale(ptr, ptr, 16, 4);
  }

  stt->inQueue = (stt->inQueue == 0 && M == 10) ? 1 : 2;

  const int per10ms = stt->fs == 8000 ? 80 : 160;
  for (int i = 0; i < samples; i += per10ms) {
    TavixRtcAgc_ProcessVad(&stt->vadMic, &in_mic[i], (int16_t)per10ms);
  }
  return 0;
}

int TavixRtcAgc_AddFarend(void* agcInst, const int16_t* in_far, int16_t samples) {
  Agc_t* stt = (Agc_t*)agcInst;
  if (stt == NULL || in_far == NULL) return -1;
  if (!ValidBlock(stt->fs, samples, 0)) return -1;
  const int per10ms = stt->fs == 8000 ? 80 : 160;
  int32_t err = 0;
  for (int i = 0; i < samples; i += per10ms) {
    err += TavixRtcAgc_AddFarendToDigital(&stt->digitalAgc, &in_far[i], (int16_t)per10ms);
  }
  return err;
}

int TavixRtcAgc_VirtualMic(void* agcInst, int16_t* in_near, int16_t* in_near_H, int16_t samples,
                           int32_t micLevelIn, int32_t* micLevelOut, int debug) {
  (void)debug;
  Agc_t* stt = (Agc_t*)agcInst;
  if (stt == NULL || in_near == NULL || micLevelOut == NULL) return -1;
  /* The block is checked as AddMic checks it before any sample is scaled. */
  if (stt->fs == 8000 || stt->fs == 16000) {
    if (!ValidBlock(stt->fs, samples, 1)) return -1;
  } else if (samples != 160 || (stt->fs == 32000 && in_near_H == NULL)) {
    return -1;
  }
  const int with_high = (stt->fs == 32000 || stt->fs == 48000) && in_near_H != NULL;

  const int32_t limit = stt->fs == 8000 ? 5500 : 11000;
  int32_t energy = in_near[0] * in_near[0];
  int crossings = 0;
  for (int i = 1; i < samples; i++) {
    if (energy < limit) energy += in_near[i] * in_near[i];
    crossings += (in_near[i] ^ in_near[i - 1]) < 0;
  }
  if (energy < 500 || crossings <= 5) {
    stt->lowLevelSignal = 1;
  } else if (crossings <= 15) {
    stt->lowLevelSignal = 0;
  } else if (energy <= limit) {
    stt->lowLevelSignal = 1;
  } else if (crossings >= 20) {
    stt->lowLevelSignal = 1;
  } else {
    stt->lowLevelSignal = 0;
  }

  int32_t gainIdx = stt->micVol < stt->maxAnalog ? stt->micVol : stt->maxAnalog;
  if (micLevelIn != stt->micRef) {
    /* The level was changed from outside: start again from unity. */
    stt->micRef = micLevelIn;
    stt->micVol = 127;
    *micLevelOut = 127;
    stt->micGainIdx = 127;
    gainIdx = 127;
  }
  if (gainIdx < 0) gainIdx = 0;
  if (gainIdx > 255) gainIdx = 255;
  int32_t gain = VirtualMicGain(gainIdx);
  for (int i = 0; i < samples; i++) {
    int32_t y = (in_near[i] * gain) >> 10;
    if (y > 32767 || y < -32768) {
      y = y > 32767 ? 32767 : -32768;
      if (gainIdx > 0) gainIdx--;
      gain = VirtualMicGain(gainIdx);
    }
    in_near[i] = (int16_t)y;
    if (with_high) in_near_H[i] = TavixRtcSpl_SatW32ToW16((in_near_H[i] * gain) >> 10);
  }
  stt->micGainIdx = gainIdx;
  *micLevelOut = gainIdx;
  return TavixRtcAgc_AddMic(stt, in_near, in_near_H, samples) != 0 ? -1 : 0;
}

void TavixRtcAgc_SaturationCtrl(Agc_t* stt, uint8_t* saturated, const int32_t* env) {
  int32_t sum = stt->envSum;
  for (int i = 0; i < 10; i++) {
    const int32_t v = env[i] >> 20;
    if (v >= 876) sum += v;
  }
  if (sum > 25000) {
    *saturated = 1;
    sum = 0;
  } else {
    sum = (sum * 32440) >> 15;
  }
  stt->envSum = (int16_t)sum;
}

void TavixRtcAgc_ZeroCtrl(Agc_t* stt, int32_t* inMicLevel, const int32_t* env) {
  int64_t sum = 0;
  for (int i = 0; i < 10; i++) sum += env[i];
  if (sum < 500) {
    if (stt->msZero < 32767 - 10) stt->msZero = (int16_t)(stt->msZero + 10);
  } else {
    stt->msZero = 0;
  }
  if (stt->muteGuardMs > 0) stt->muteGuardMs = (int16_t)(stt->muteGuardMs - 10);
  if (stt->msZero > 500) {
    stt->msZero = 0;
    const int32_t mid = (int32_t)(((int64_t)stt->maxAnalog + stt->minLevel + 1) >> 1);
    if (*inMicLevel < mid) {
      int32_t level = Sat32(((int64_t)*inMicLevel * 1126) >> 10);
      if (level > stt->zeroCtrlMax) level = stt->zeroCtrlMax;
      *inMicLevel = level;
      stt->micVol = level;
    }
    stt->activeSpeech = 0;
    stt->Rxx16_LPw32Max = 0;
    /* A muted microphone reads as far too quiet when it comes back: hold
     * increases off for a while. */
    stt->muteGuardMs = kAgcMuteGuardMs;
  }
}

void TavixRtcAgc_SpeakerInactiveCtrl(Agc_t* stt) {
  const int32_t std = stt->vadMic.stdLongTerm;
  if (std < 2500) {
    stt->vadThreshold = 1500;
  } else {
    int32_t t = 400;
    if (std < 4500) t += (4500 - std) >> 1;
    stt->vadThreshold = (int16_t)((31 * stt->vadThreshold + t) >> 5);
  }
}

int16_t TavixRtcAgc_ExpCurve(int16_t volume) {
  static const int16_t kThresholds[7] = {1312, 2622, 3933, 5244, 6555, 7865, 12125};
  int16_t index = 0;
  while (index < 7 && volume >= kThresholds[index]) index++;
  return index;
}

/* (level - minimum) scaled by a Q15 (shift 15) or Q14 (shift 14) factor. */
static int32_t ScaleAboveMin(const Agc_t* stt, int32_t level, int32_t factor, int shift) {
  return Sat32((((int64_t)level - stt->minLevel) * factor >> shift) + stt->minLevel);
}

/* Raises the level along the volume-increase curve of the given segment table. */
static int32_t RaiseLevel(const Agc_t* stt, int32_t level, const int16_t* offset,
                          const int16_t* slope) {
  int64_t v = 16384;
  if (stt->maxInit != stt->minLevel) {
    v = (((int64_t)level - stt->minLevel) << 14) / (stt->maxInit - stt->minLevel);
  }
  if (v < 0) v = 0;
  if (v > 32767) v = 32767;
  const int16_t index = TavixRtcAgc_ExpCurve((int16_t)v);
  const int32_t w = offset[index] - (int32_t)((slope[index] * v) >> 13);
  return ScaleAboveMin(stt, level, w, 14);
}

static void ScaleMeasure(Agc_t* stt, int32_t e, int32_t factor) {
  stt->Rxx160_LPw32 = (e >> 6) * factor;
}

int32_t TavixRtcAgc_ProcessAnalog(void* state, int32_t inMicLevel, int32_t* outMicLevel,
                                  int16_t vadLogratio, int16_t echo, uint8_t* saturationWarning) {
  Agc_t* stt = (Agc_t*)state;
  if (stt == NULL || outMicLevel == NULL || saturationWarning == NULL) return -1;
  int32_t level = inMicLevel;
  if (level > stt->maxAnalog || level < stt->minLevel) return -1;

  const int32_t startLevel = ScaleAboveMin(stt, stt->maxLevel, 51, 9);
  if (stt->firstCall == 0) {
    stt->firstCall = 1;
    if (stt->agcMode == kAgcModeAdaptiveAnalog && level < startLevel) level = startLevel;
    stt->micVol = level;
  }
  if (level == stt->maxAnalog && stt->micVol > stt->maxAnalog) {
    level = stt->micVol; /* the digital supplement is in use */
  } else if (level != stt->micVol) {
    if (level < stt->minOutput) level = startLevel;
    stt->micVol = level;
  }
  if (level > stt->maxLevel) stt->maxLevel = level;
  const int32_t last = stt->micVol;

  uint8_t saturated = 0;
  TavixRtcAgc_SaturationCtrl(stt, &saturated, stt->env[0]);
  if (saturated) {
    stt->Rxx160_LPw32 = (stt->Rxx160_LPw32 >> 3) * 7;
    stt->zeroCtrlMax = stt->micVol;
    int32_t v = ScaleAboveMin(stt, level, 29591, 15);
    if (v > last - 2) v = last - 2;
    stt->micVol = v;
    level = v;
    if (stt->micVol < stt->minOutput) *saturationWarning = 1;
    stt->msTooHigh = -100;
    stt->activeSpeech = 0;
    stt->Rxx16_LPw32Max = 0;
    stt->msecSpeechInnerChange = 520;
    stt->msecSpeechOuterChange = 340;
    stt->changeToSlowMode = 0;
    stt->muteGuardMs = 0;
    stt->upperLimit = stt->startUpperLimit;
    stt->lowerLimit = stt->startLowerLimit;
  }

  TavixRtcAgc_ZeroCtrl(stt, &level, stt->env[0]);
  TavixRtcAgc_SpeakerInactiveCtrl(stt);

  for (int i = 0; i < 5; i++) {
    const int32_t e = stt->Rxx16w32_array[0][i];
    stt->Rxx160w32 = Sat32((int64_t)stt->Rxx160w32 + ((e - (int64_t)stt->Rxx16_vectorw32[stt->Rxx16pos]) >> 3));
    stt->Rxx16_vectorw32[stt->Rxx16pos] = e;
    stt->Rxx16pos = (int16_t)((stt->Rxx16pos + 1) % 10);
    stt->Rxx16_LPw32 = Sat32((int64_t)stt->Rxx16_LPw32 + ((e - (int64_t)stt->Rxx16_LPw32) >> 6));

    if (vadLogratio <= stt->vadThreshold) continue;
    if (stt->activeSpeech < 250) {
      stt->activeSpeech += 2;
      if (stt->Rxx16_LPw32 > stt->Rxx16_LPw32Max) stt->Rxx16_LPw32Max = stt->Rxx16_LPw32;
    } else if (stt->activeSpeech == 250) {
      stt->activeSpeech += 2;
      stt->Rxx160_LPw32 = Sat32((int64_t)(stt->Rxx16_LPw32Max >> 3) * 10);
    }
    stt->Rxx160_LPw32 = Sat32((int64_t)stt->Rxx160_LPw32 +
                              (((int64_t)stt->Rxx160w32 - stt->Rxx160_LPw32) >> 10));
    const int32_t E = stt->Rxx160_LPw32;

    if (E > stt->upperSecondaryLimit || E > stt->upperLimit) {
      const int outer = E > stt->upperSecondaryLimit;
      stt->msTooHigh = (int16_t)(stt->msTooHigh + 2);
      stt->msTooLow = 0;
      stt->changeToSlowMode = 0;
      if (stt->msTooHigh > (outer ? stt->msecSpeechOuterChange : stt->msecSpeechInnerChange)) {
        stt->msTooHigh = 0;
        ScaleMeasure(stt, E, 53); /* about -0.8 dB */
        int32_t maxLevel = (int32_t)(((int64_t)stt->maxLevel * 15 + stt->micVol) >> 4);
        stt->maxLevel = maxLevel > stt->maxAnalog ? maxLevel : stt->maxAnalog;
        stt->zeroCtrlMax = stt->micVol;
        int32_t v = ScaleAboveMin(stt, level, outer ? 31130 : 31621, 15);
        if (v > last - 1) v = last - 1;
        stt->micVol = v;
        level = v;
        if (outer) {
          stt->activeSpeech = 0;
          stt->Rxx16_LPw32Max = 0;
        }
      }
    } else if (E < stt->lowerSecondaryLimit || E < stt->lowerLimit) {
      const int outer = E < stt->lowerSecondaryLimit;
      stt->msTooHigh = 0;
      stt->changeToSlowMode = 0;
      stt->msTooLow = (int16_t)(stt->msTooLow + 2);
      if (stt->msTooLow > (outer ? stt->msecSpeechOuterChange : stt->msecSpeechInnerChange)) {
        stt->msTooLow = 0;
        int32_t v = outer ? RaiseLevel(stt, level, kOffset1, kSlope1)
                          : RaiseLevel(stt, level, kOffset2, kSlope2);
        ScaleMeasure(stt, E, 67); /* the measure follows the raise, about +0.4 dB */
        const int32_t floor = last + (outer ? 2 : 1);
        if (v < floor) v = floor;
        stt->micVol = v;
        level = v;
      }
    } else {
      if (stt->changeToSlowMode > 4000) {
        stt->msecSpeechInnerChange = 1000;
        stt->msecSpeechOuterChange = 500;
        stt->upperLimit = stt->upperPrimaryLimit;
        stt->lowerLimit = stt->lowerPrimaryLimit;
      } else {
        stt->changeToSlowMode = (int16_t)(stt->changeToSlowMode + 2);
      }
      stt->msTooLow = 0;
      stt->msTooHigh = 0;
      stt->micVol = level;
    }
  }

  if (echo == 1 || (stt->muteGuardMs > 0 && stt->muteGuardMs < kAgcMuteGuardMs)) {
    if (stt->micVol > last) stt->micVol = last;
  }
  if (stt->micVol > stt->maxLevel) stt->micVol = stt->maxLevel;
  if (stt->micVol < stt->minOutput) stt->micVol = stt->minOutput;
  /* Large steps up are taken 5 at a time in the upper half. */
  if (stt->micVol >= 128 && stt->micVol - last >= 6) stt->micVol = last + 5;

  *outMicLevel = stt->micVol < stt->maxAnalog ? stt->micVol : stt->maxAnalog;
  return 0;
}

int TavixRtcAgc_Process(void* agcInst, const int16_t* in_near, const int16_t* in_near_H,
                        int16_t samples, int16_t* out, int16_t* out_H, int32_t inMicLevel,
                        int32_t* outMicLevel, int routing, int magic_id, int16_t echo,
                        uint8_t* saturationWarning, int debug) {
  (void)routing;
  (void)magic_id;
  Agc_t* stt = (Agc_t*)agcInst;
  if (stt == NULL || in_near == NULL || out == NULL || outMicLevel == NULL ||
      saturationWarning == NULL) {
    return -1;
  }
  if (!ValidBlock(stt->fs, samples, 0)) return -1;
  if (stt->fs == 32000 && (in_near_H == NULL || out_H == NULL)) return -1;
  const int with_high = (stt->fs == 32000 || stt->fs == 48000) && in_near_H != NULL &&
                        out_H != NULL;

  *saturationWarning = 0;
  *outMicLevel = inMicLevel;
  if (in_near != out) memmove(out, in_near, (size_t)samples * sizeof(int16_t));
  if (with_high && in_near_H != out_H) memmove(out_H, in_near_H, (size_t)samples * sizeof(int16_t));

  const int sub = stt->fs == 8000 ? 80 : 160;
  int32_t level = inMicLevel;
  uint8_t warned = 0;
  for (int i = 0; i < samples; i += sub) {
    uint8_t warning = 0;
    if (TavixRtcAgc_ProcessDigital(&stt->digitalAgc, &out[i], with_high ? &out_H[i] : NULL,
                                   &out[i], with_high ? &out_H[i] : NULL, stt->fs,
                                   stt->lowLevelSignal, debug) == -1) {
      return -1;
    }
    if (stt->agcMode < kAgcModeFixedDigital &&
        (stt->lowLevelSignal == 0 || stt->agcMode != kAgcModeAdaptiveDigital)) {
      if (TavixRtcAgc_ProcessAnalog(stt, level, outMicLevel, stt->vadMic.logRatio, echo,
                                    &warning) == -1) {
        return -1;
      }
    }
    if (stt->inQueue > 1) {
      memcpy(stt->env[0], stt->env[1], sizeof(stt->env[0]));
      memcpy(stt->Rxx16w32_array[0], stt->Rxx16w32_array[1], sizeof(stt->Rxx16w32_array[0]));
    }
    if (stt->inQueue > 0) stt->inQueue--;
    level = *outMicLevel;
    if (warning == 1) warned = 1;
  }
  *saturationWarning = warned;
  return 0;
}
