/* Fixed-point single-channel noise suppressor: the instance record, its
 * tables and the per-block core. The public calls are in
 * noise_suppression_x.h. */
#ifndef MODULES_AUDIO_PROCESSING_NS_NSX_CORE_H_
#define MODULES_AUDIO_PROCESSING_NS_NSX_CORE_H_

#include <stdint.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Capacity of the block buffers, fixed at compile time so that the record needs no allocation for
   them; a shorter block uses just the front part. */
#define NSX_ANAL_BLOCKL_MAX 256
/* A real transform of N points has N/2 + 1 distinct bins, so 256/2 + 1 = 129. It is a literal of
   its own and has to change together with the block size. */
#define NSX_HALF_ANAL_BLOCKL 129
/* The simultaneous quantile estimates share flat arrays of 3 * 129 = 387 entries, so an estimate's
   offset plus its bin index must stay at or below 386. */
#define NSX_SIMULT 3
#define NSX_HIST_PAR_EST 1000
#define NSX_END_STARTUP_SHORT 50
/* TavixRtcNsx_kCounterDiv has 201 entries, so an index from 0 up to and including this value stays
   inside it; a larger value needs a longer table. */
#define NSX_END_STARTUP_LONG 200

/* All signal state sits inline, but window, factor2Table and real_fft are pointers: a plain struct
   copy shares what they point to with the original. */
typedef struct NsxInst_t_ {
  uint32_t fs;
  /* The window tables have 128 and 256 entries, so the one chosen must match the block length, or
     reads run past its end. */
  const int16_t* window;
  int16_t analysisBuffer[NSX_ANAL_BLOCKL_MAX];
  int16_t synthesisBuffer[NSX_ANAL_BLOCKL_MAX];
  uint16_t noiseSupFilter[NSX_HALF_ANAL_BLOCKL];
  /* 256 stands for 1.0, so a factor of 1.25 is stored as 320. */
  uint16_t overdrive;     /* Q8 */
  /* 16384 stands for 1.0, so a bound of 0.25 is stored as 4096. */
  uint16_t denoiseBound;  /* Q14 */
  const int16_t* factor2Table;
  int16_t noiseEstLogQuantile[NSX_SIMULT * NSX_HALF_ANAL_BLOCKL]; /* Q8 */
  int16_t noiseEstDensity[NSX_SIMULT * NSX_HALF_ANAL_BLOCKL];     /* Q9 */
  int16_t noiseEstCounter[NSX_SIMULT];
  int16_t noiseEstQuantile[NSX_HALF_ANAL_BLOCKL];

  int anaLen;
  int anaLen2;
  int magnLen;
  int aggrMode;
  int stages;
  int initFlag;
  int gainMap;

  int32_t maxLrt;
  int32_t minLrt;
  int32_t logLrtTimeAvgW32[NSX_HALF_ANAL_BLOCKL];
  /* Three features each have a value, a threshold, a weight and a histogram. This one is signed
     because the logarithm of a ratio below 1 is negative. */
  int32_t featureLogLrt;
  int32_t thresholdLogLrt;
  int16_t weightLogLrt;

  uint32_t featureSpecDiff;
  uint32_t thresholdSpecDiff;
  int16_t weightSpecDiff;

  uint32_t featureSpecFlat;
  uint32_t thresholdSpecFlat;
  int16_t weightSpecFlat;

  int32_t avgMagnPause[NSX_HALF_ANAL_BLOCKL];
  uint32_t magnEnergy;
  uint32_t sumMagn;
  uint32_t curAvgMagnEnergy;
  uint32_t timeAvgMagnEnergy;
  uint32_t timeAvgMagnEnergyTmp;

  uint32_t whiteNoiseLevel;
  uint32_t initMagnEst[NSX_HALF_ANAL_BLOCKL];
  int32_t pinkNoiseNumerator;
  int32_t pinkNoiseExp;
  int minNorm;
  int zeroInputSignal;

  uint32_t prevNoiseU32[NSX_HALF_ANAL_BLOCKL];
  uint16_t prevMagnU16[NSX_HALF_ANAL_BLOCKL];
  int16_t priorNonSpeechProb; /* Q14 */

  int blockIndex;
  int modelUpdate;
  int cntThresUpdate;

  /* Bin indices must lie in 0 to 999, and a bin can count no further than 32767. */
  int16_t histLrt[NSX_HIST_PAR_EST];
  int16_t histSpecFlat[NSX_HIST_PAR_EST];
  int16_t histSpecDiff[NSX_HIST_PAR_EST];

  int16_t dataBufHBFX[NSX_ANAL_BLOCKL_MAX];

  /* Integer spectra mean nothing without their Q: 1024 is 4.0 in Q8 but 1.0 in Q10. Values from
     two blocks must be brought to one Q before they are compared or averaged. */
  int qNoise;
  int prevQNoise;
  int prevQMagn;
  int blockLen10ms;

  int16_t real[NSX_ANAL_BLOCKL_MAX];
  int16_t imag[NSX_ANAL_BLOCKL_MAX];
  int32_t energyIn;
  int scaleEnergyIn;
  int normData;

  struct RealFFT* real_fft;
  uint32_t seed;
  /* Q14 gain the last block applied to its upper band (16384 when none). */
  uint16_t upperBandGain;
  float snr;
  float background;
} NsxInst_t;

/* Tables (nsx_tables.c, generated; the small ones in nsx_core.c). */
extern const int16_t TavixRtcNsx_kBlocks80w128x[128];
extern const int16_t TavixRtcNsx_kBlocks160w256x[256];
extern const int16_t TavixRtcNsx_kCounterDiv[201];
extern const int16_t TavixRtcNsx_kLogTableFrac[256];
extern const int16_t TavixRtcNsx_kLogIndex[129];
/* 257 entries rather than 256, so that index 256, which is 1.0 in Q8, still has an entry. */
extern const int16_t TavixRtcNsx_kFactor1Table[257];
extern const int16_t TavixRtcNsx_kFactor2Aggressiveness1[257];
extern const int16_t TavixRtcNsx_kFactor2Aggressiveness2[257];
extern const int16_t TavixRtcNsx_kLogTable[9];
/* Code that interpolates between entries i and i + 1 must stop at i = 15. */
extern const int16_t TavixRtcNsx_kIndicatorTable[17];

/* A plain C record has no default values, so this must run before the other calls on it. */
int32_t TavixRtcNsx_InitCore(NsxInst_t* inst, uint32_t fs);
int TavixRtcNsx_set_policy_core(NsxInst_t* inst, int mode);
int TavixRtcNsx_ProcessCore(NsxInst_t* inst, const int16_t* speech, const int16_t* upper_speech,
                            int16_t* out, int16_t* upper_out, int band_flag, int dump,
                            int level_flag);

/* Steps of the core, reachable for tests. */
void TavixRtcNsx_DataAnalysis(NsxInst_t* inst, const int16_t* speech, uint16_t* magn);
void TavixRtcNsx_DataSynthesis(NsxInst_t* inst, int16_t* out);
void TavixRtcNsx_UpdateNoiseEstimate(NsxInst_t* inst, int offset);
void TavixRtcNsx_CalcParametricNoiseEstimate(NsxInst_t* inst, int16_t pink_noise_exp_avg,
                                             int32_t pink_noise_num_avg, int freq_index,
                                             uint32_t* noise_estimate,
                                             uint32_t* noise_estimate_avg);
void TavixRtcNsx_ComputeSpectralFlatness(NsxInst_t* inst, const uint16_t* magn);
void TavixRtcNsx_ComputeSpectralDifference(NsxInst_t* inst, const uint16_t* magn);
void TavixRtcNsx_FeatureParameterExtraction(NsxInst_t* inst, int flag);
void TavixRtcNsx_SpeechNoiseProb(NsxInst_t* inst, uint16_t* non_speech_prob_final,
                                 const uint32_t* prior_loc_snr, const uint32_t* post_loc_snr);
void TavixRtcNsx_AddComfortNoise(int16_t* out, uint32_t* seed, int16_t* scratch, int length,
                                 float level);
void TavixRtcNsx_SmoothArray(const uint16_t* in, int width, int length, uint16_t* out,
                             uint16_t* scratch);
void TavixRtcNsx_SmoothSubArray(const uint16_t* in, int width, int length, uint16_t* out,
                                uint16_t* scratch, int start, int end);
/* Q8 base-2 logarithm of x > 0 (0 for 0). */
int16_t TavixRtcNsx_Log2Q8(uint32_t x);
/* v shifted left by s (right for negative s), saturating; counts of any size. */
uint32_t TavixRtcNsx_ShiftU32(uint32_t v, int s);
/* A plain C shift by 32 or more is undefined, hence the helper. For example, 0x40000000 shifted
   left by 1 would be 2^31, which does not fit, so the result is 2147483647. */
int32_t TavixRtcNsx_ShiftW32(int32_t v, int s);

/* Per-bin kernels, set once per process to the portable versions. */
typedef void (*NoiseEstimation)(NsxInst_t* inst, uint16_t* magn, uint32_t* noise,
                                int16_t* q_noise);
typedef void (*PrepareSpectrum)(NsxInst_t* inst, int16_t* freq_buff);
typedef void (*SynthesisUpdate)(NsxInst_t* inst, int16_t* out_frame, int16_t gain_factor);
typedef void (*AnalysisUpdate)(NsxInst_t* inst, int16_t* out, const int16_t* new_speech);
/* These pointers are shared by the whole process, so replacing one changes the kernel for every
   instance. They have no synchronisation and must be set before any thread processes audio. */
extern NoiseEstimation TavixRtcNsx_NoiseEstimation;
extern PrepareSpectrum TavixRtcNsx_PrepareSpectrum;
extern SynthesisUpdate TavixRtcNsx_SynthesisUpdate;
extern AnalysisUpdate TavixRtcNsx_AnalysisUpdate;

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_NS_NSX_CORE_H_ */
