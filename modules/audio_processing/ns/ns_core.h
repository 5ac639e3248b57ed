/* Instance record of the floating-point noise suppressor. */
#ifndef MODULES_AUDIO_PROCESSING_NS_NS_CORE_H_
#define MODULES_AUDIO_PROCESSING_NS_NS_CORE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NS_BLOCKL_MAX 160
#define NS_ANAL_BLOCKL_MAX 256
#define NS_HALF_ANAL_BLOCKL 129
#define NS_SIMULT 3
#define NS_HIST_PAR_EST 1000

typedef struct {
  float binSizeLrt, binSizeSpecFlat, binSizeSpecDiff;
  float rangeAvgHistLrt;
  float factor1ModelPars, factor2ModelPars;
  float thresPosSpecFlat;
  float limitPeakSpacingSpecFlat, limitPeakSpacingSpecDiff;
  float limitPeakWeightsSpecFlat, limitPeakWeightsSpecDiff;
  float thresFluctLrt;
  float maxLrt, minLrt, maxSpecFlat, minSpecFlat, maxSpecDiff, minSpecDiff;
  int thresWeightSpecFlat, thresWeightSpecDiff;
} NsParaExtract_t;

typedef struct {
  uint32_t fs;
  int blockLen;
  int anaLen;
  int magnLen;
  const float* window;
  int aggrMode;
  float overdrive;
  float denoiseBound;
  int gainmap;
  size_t ip[16];
  float wfft[NS_ANAL_BLOCKL_MAX];

  float analyzeBuf[NS_ANAL_BLOCKL_MAX];
  float syntBuf[NS_ANAL_BLOCKL_MAX];
  float dataBufHB[NS_ANAL_BLOCKL_MAX];

  float quantile[NS_HALF_ANAL_BLOCKL];
  float lquantile[NS_SIMULT * NS_HALF_ANAL_BLOCKL];
  float density[NS_SIMULT * NS_HALF_ANAL_BLOCKL];
  int counter[NS_SIMULT];
  int updates;

  float smooth[NS_HALF_ANAL_BLOCKL];
  float noisePrev[NS_HALF_ANAL_BLOCKL];
  float magnPrev[NS_HALF_ANAL_BLOCKL];
  float logLrtTimeAvg[NS_HALF_ANAL_BLOCKL];
  float magnAvgPause[NS_HALF_ANAL_BLOCKL];
  float initMagnEst[NS_HALF_ANAL_BLOCKL];
  float gainPrev[NS_HALF_ANAL_BLOCKL];
  float speechProb[NS_HALF_ANAL_BLOCKL];

  /* prior model: LRT threshold, flatness threshold, flatness sign, difference
   * threshold, and the three weights */
  float priorModelPars[7];
  float featureLrt, featureSpecFlat, featureSpecDiff;
  float signalEnergy, sumMagn, timeAvgMagnEnergy, timeAvgMagnEnergyTmp;
  float priorSpeechProb;
  int histLrt[NS_HIST_PAR_EST];
  int histSpecFlat[NS_HIST_PAR_EST];
  int histSpecDiff[NS_HIST_PAR_EST];
  NsParaExtract_t featureExtractionParams;

  int blockInd;
  /* update mode (0 never, 1 once, 2 every period), period, counter */
  int modelUpdatePars[3];
  int callCount;

  float whiteNoiseLevel, pinkNoiseNumerator, pinkNoiseExp;
  int initFlag;
} NsInst_t;

int TavixRtcNs_InitCore(NsInst_t* inst, uint32_t fs);
int TavixRtcNs_set_policy_core(NsInst_t* inst, int mode);
int TavixRtcNs_ProcessCore(NsInst_t* inst, const int16_t* speech, const int16_t* upper_speech,
                           int16_t* out, int16_t* upper_out, int level_flag);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_NS_NS_CORE_H_ */
