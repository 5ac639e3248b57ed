/*
 * Core of the fixed-point mobile echo controller.
 *
 * 80-sample frames of far end and near end are cut into 64-sample blocks; each
 * block is windowed and transformed (128 points, 50 % overlap, 65 bins), the
 * far end is aligned to the near end with the binary delay estimator, the echo
 * channel is estimated per bin with a fixed-point NLMS filter beside a stored
 * copy, and the output is the near spectrum scaled by per-bin gains taken from
 * the far/near coherence and a double-talk classification, with comfort noise,
 * brought back to samples by overlap-add.
 *
 * Log energies are Q8 base-2 logarithms. Everything in the channel path is
 * 16/32-bit fixed point; the suppression gains are single-precision floats in
 * 0..1 until they become Q14 values.
 */
#ifndef MODULES_AUDIO_PROCESSING_AECM_AECM_CORE_H_
#define MODULES_AUDIO_PROCESSING_AECM_AECM_CORE_H_

#include <stdint.h>

#include "common_audio/ring_buffer.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_processing/aecm/aecm_defines.h"

#ifdef __cplusplus
#define AECM_ALIGN(n) alignas(n)
extern "C" {
#else
#define AECM_ALIGN(n) _Alignas(n)
#endif

/* A minimum / maximum pair that follows its input with asymmetric speeds. */
typedef struct {
  int16_t min;
  int16_t max;
  int16_t range; /* max - min */
} AecmTracker;

/* Echo presence detector of the quiet-earpiece route. */
typedef struct {
  int16_t enabled;
  int16_t result; /* -1 before the first evaluation, 0 no echo, 1 echo */
  int32_t block_count;
  int32_t last_update;
  int32_t presence_count;
  int32_t absence_count;
  int32_t level; /* smoothed delay quality, Q14 */
} AecmEchoPresence;

typedef struct AecmCore {
  /* Far circular buffer positions (shared by both bands). */
  int farBufWritePos;
  int farBufReadPos;
  int knownDelay;
  int lastKnownDelay;

  RingBuffer* farFrameBuf;
  RingBuffer* upperFarFrameBuf;
  RingBuffer* nearNoisyFrameBuf;
  RingBuffer* upperNearFrameBuf;
  RingBuffer* nearCleanFrameBuf;
  RingBuffer* outFrameBuf;
  RingBuffer* upperOutFrameBuf;

  int16_t farBuf[AECM_FAR_BUF_LEN];
  int16_t upperFarBuf[AECM_FAR_BUF_LEN];

  int16_t mult; /* frames per 10 ms: 1 at 8 kHz, 2 at 16 kHz */
  uint32_t seed;

  void* delay_estimator_farend;
  void* delay_estimator;
  int last_delay;
  int last_delay_quality; /* Q14 */

  /* Far magnitudes per block, for aligning with the estimated delay. */
  uint16_t far_history[AECM_MAX_DELAY * PART_LEN1];
  int far_q_domains[AECM_MAX_DELAY];
  int far_history_pos;

  /* Far spectrum / 2^Q per block, for the coherence. */
  float complex_far_history[AECM_MAX_DELAY][PART_LEN1][2];
  int complex_history_pos;

  int16_t nlpFlag;
  int16_t fixedDelay;
  uint32_t totCount;

  int16_t dfaCleanQDomain;
  int16_t dfaCleanQDomainOld;
  int16_t dfaNoisyQDomain;
  int16_t dfaNoisyQDomainOld;
  int16_t upperNearQDomain;
  int16_t upperNearQDomainOld;

  int16_t nearLogEnergy[MAX_BUF_LEN];
  int16_t nearLogEnergy2;
  int16_t farLogEnergy;
  int16_t farLogEnergyHigh; /* bins 8..64 */
  int16_t echoAdaptLogEnergy[MAX_BUF_LEN];
  int16_t echoStoredLogEnergy[MAX_BUF_LEN];

  AECM_ALIGN(32) int16_t channelStored[PART_LEN1];
  AECM_ALIGN(32) int16_t channelAdapt16[PART_LEN1];
  AECM_ALIGN(16) int32_t channelAdapt32[PART_LEN1];
  AECM_ALIGN(32) int16_t xBuf[PART_LEN2];
  AECM_ALIGN(32) int16_t dBufClean[PART_LEN2];
  AECM_ALIGN(32) int16_t dBufNoisy[PART_LEN2];
  AECM_ALIGN(32) int16_t upperXBuf[PART_LEN2];
  AECM_ALIGN(32) int16_t upperDBuf[PART_LEN2];
  AECM_ALIGN(32) int16_t outBuf[PART_LEN];
  AECM_ALIGN(16) int16_t upperOutBuf[PART_LEN];

  int32_t echoFilt[PART_LEN1];
  int16_t nearFilt[PART_LEN1];

  /* Comfort noise. */
  int32_t noiseEst[PART_LEN1];
  int noiseEstTooLowCtr[PART_LEN1];
  int noiseEstTooHighCtr[PART_LEN1];
  int16_t noiseEstCtr;
  int32_t upperNoiseEst[PART_LEN1];
  int16_t cngMode;

  /* Channel choice. */
  int32_t mseAdaptOld;
  int32_t mseStoredOld;
  int32_t mseThreshold;
  int16_t mseChannelCount;

  /* Energy trackers. */
  AecmTracker farTracker;     /* slow far log energy */
  AecmTracker farHighTracker; /* smoothed far log energy of bins 8..64 */
  AecmTracker nearTracker;    /* smoothed near log energy */
  AecmTracker near2Tracker;   /* smoothed second near log energy */
  AecmTracker nmeTracker;     /* smoothed near-minus-echo level */
  int16_t farEnergyMSE;

  int16_t startupState;
  int16_t firstVAD;
  int16_t currentVADValue;

  /* Smoothed log energies (first block starts them at their inputs). */
  int16_t firstBlock;
  int16_t smNear;
  int16_t smNear2;
  int16_t smStoredEcho;
  int16_t smAdaptEcho;
  int16_t smFar;
  int16_t smFarHigh;
  double slowNear;
  double slowFar;
  int16_t nearMinusEcho;   /* raw, floored at 0 */
  int16_t smNearMinusEcho; /* smoothed, floored at 0 */
  int16_t margin1;         /* slow margin of the smoothed far above its minimum */
  int16_t margin2;         /* slow margin of the smoothed near above its minimum */

  struct RealFFT* real_fft;

  /* Coherence stage. */
  float cross[PART_LEN1][2];
  float farPower[PART_LEN1];
  float nearPower[PART_LEN1];
  float coherence[PART_LEN1];
  float meanCoherence;
  float localMin;
  float minGain;
  int32_t newMinFlag;
  int32_t minCounter;
  float overdrive;
  float smoothOverdrive;
  float bandFig0;
  float bandFig1;
  float bandRatio;

  /* Double-talk detectors. */
  int32_t blockCounter;
  int16_t farFlag;
  int16_t nearFlag;
  int16_t farCounter;
  int16_t nearCounter;
  int16_t farStable;
  int16_t nearStable;
  int16_t farHold;
  int16_t nearHold;
  int16_t pendingSilence;
  int16_t silenceCounter;
  int16_t farRise[AECM_DT_HISTORY];
  int16_t farRiseAmount[AECM_DT_HISTORY];
  int16_t nmeRise[AECM_DT_HISTORY];
  int16_t near2Rise[AECM_DT_HISTORY];
  int16_t farFall[AECM_DT_HISTORY];
  int16_t nmeRiseAmount[AECM_DT_HISTORY];
  int16_t near2RiseAmount[AECM_DT_HISTORY];
  float cohDrop[AECM_DT_HISTORY];
  int16_t smTotalNearRise;
  int16_t prevSmFar;
  int16_t prevSmNear;
  int16_t prevSmNear2;
  int16_t prevSmNearMinusEcho;
  int16_t prevNmeMin;
  int16_t prevFarMin;
  float prevMeanCoherence;

  /* Settings handed down by the instance. */
  int16_t echoMode;
  int16_t prevEchoMode;
  int16_t magicId;
  int16_t echoState;

  double nearSum;
  double outSum;

  AecmEchoPresence presence;
} AecmCore;

int TavixRtcAecm_CreateCore(AecmCore** aecm);
int TavixRtcAecm_FreeCore(AecmCore* aecm);
int TavixRtcAecm_InitCore(AecmCore* aecm, int samplingFreq);
void TavixRtcAecm_InitEchoPathCore(AecmCore* aecm, const int16_t* echo_path);
int TavixRtcAecm_Control(AecmCore* aecm, int delay, int nlpFlag);

int TavixRtcAecm_ProcessFrame(AecmCore* aecm, const int16_t* farend, const int16_t* upper_farend,
                              const int16_t* nearendNoisy, const int16_t* nearendClean,
                              int16_t* out, const int16_t* upper_nearend, int16_t* upper_out);
int TavixRtcAecm_ProcessBlock(AecmCore* aecm, const int16_t* farend, const int16_t* upper_farend,
                              const int16_t* nearendNoisy, const int16_t* nearendClean,
                              int16_t* out, const int16_t* upper_nearend, int16_t* upper_out);

void TavixRtcAecm_BufferFarFrame(AecmCore* aecm, const int16_t* farend, int farLen,
                                 int16_t* buffer);
void TavixRtcAecm_FetchFarFrame(AecmCore* aecm, int16_t* farend, int farLen, int knownDelay,
                                const int16_t* buffer);

/* Q8 log2 of a 32-bit energy in Q domain q. */
int16_t TavixRtcAecm_LogOfEnergyInQ(uint32_t energy, int q_domain);

/* Windowed 128-point transform of a block buffer: magnitudes, the conjugated
 * complex spectrum (re, im per bin) and the magnitude sum; returns the
 * normalisation shift, the spectrum's Q domain. */
int16_t TavixRtcAecm_TimeToFrequencyDomain(AecmCore* aecm, const int16_t* time_signal,
                                           int16_t* freq_signal /* 2 * PART_LEN1 */,
                                           uint16_t* freq_signal_abs, uint32_t* freq_signal_sum_abs);

void TavixRtcAecm_CalcEnergies(AecmCore* aecm, const uint16_t* far_spectrum, int16_t far_q,
                               uint32_t nearEner, uint32_t nearEner2, int32_t* echoEst,
                               float meanCoherence);
int16_t TavixRtcAecm_CalcStepSize(AecmCore* aecm);
void TavixRtcAecm_UpdateChannel(AecmCore* aecm, const uint16_t* far_spectrum, int16_t far_q,
                                const uint16_t* dfa, int16_t mu, int32_t* echoEst);
int16_t TavixRtcAecm_AsymFilt(int16_t filtOld, int16_t inVal, int16_t stepSizePos,
                              int16_t stepSizeNeg);

/* Double-talk detectors, run by TavixRtcAecm_CalcEnergies after the trackers. */
void TavixRtcAecm_DoubleTalk(AecmCore* aecm, float meanCoherence);
void TavixRtcAecm_DetectEchoPresence(AecmCore* aecm);
void TavixRtcAecm_ResetEchoPresence(AecmCore* aecm);
/* Back half of a block: gains, decision table, comfort noise, overlap-add. */
void TavixRtcAecm_Suppress(AecmCore* aecm, const int16_t* near_spectrum /* clean or noisy */,
                           const uint16_t* near_abs, int16_t near_q, const int16_t* upper_spectrum,
                           int16_t* out, int16_t* upper_out);
/* Coherence of the aligned far spectrum with the near one; returns the mean
 * over bins 4..24. */
float TavixRtcAecm_UpdateCoherence(AecmCore* aecm, const float (*far_complex)[2],
                                   const int16_t* near_spectrum, int16_t near_q);
void TavixRtcAecm_InitSuppression(AecmCore* aecm);

int16_t TavixRtcAecm_echo_state(const AecmCore* aecm);
int TavixRtcAecm_GetDbSuppressed(const AecmCore* aecm);
int CmpFloat(const void* a, const void* b);

/* Per-bin kernels behind process-wide slots, set once by every InitCore. */
typedef void (*CalcLinearEnergies)(AecmCore* aecm, const uint16_t* far_spectrum,
                                   int32_t* echoEst, uint32_t* far_energy,
                                   uint32_t* echo_energy_adapt, uint32_t* echo_energy_stored,
                                   uint32_t* far_energy_high, uint32_t* echo_energy_high);
extern CalcLinearEnergies TavixRtcAecm_CalcLinearEnergies;
typedef void (*StoreAdaptiveChannel)(AecmCore* aecm, const uint16_t* far_spectrum,
                                     int32_t* echo_est);
extern StoreAdaptiveChannel TavixRtcAecm_StoreAdaptiveChannel;
typedef void (*ResetAdaptiveChannel)(AecmCore* aecm);
extern ResetAdaptiveChannel TavixRtcAecm_ResetAdaptiveChannel;

extern const int16_t TavixRtcAecm_kSqrtHanning[PART_LEN1];
extern const int16_t TavixRtcAecm_kChannelStored8kHz[PART_LEN1];
extern const int16_t TavixRtcAecm_kChannelStored16kHz[PART_LEN1];
extern const float TavixRtcAecm_overDriveCurve[PART_LEN1];
extern const float TavixRtcAecm_weightCurve[PART_LEN1];
extern const int16_t TavixRtcAecm_kCosTable[360];
extern const int16_t TavixRtcAecm_kSinTable[360];

/* Shifts that saturate instead of overflowing: positive counts shift left,
 * negative ones right. The per-bin loops call them a few times a bin, so
 * they are inline here; the named functions are the same code. */
static inline int32_t AecmShiftW32Sat(int32_t value, int shift) {
  if (shift >= 0) {
    if (value == 0) return 0;
    if (shift > 31 || TavixRtcSpl_NormW32(value) < shift)
      return value > 0 ? TAVIX_SPL_WORD32_MAX : TAVIX_SPL_WORD32_MIN;
    return TavixRtcSpl_LShiftW32(value, shift);
  }
  if (shift < -31) return value < 0 ? -1 : 0;
  return value >> -shift;
}

static inline int16_t AecmShiftW16Sat(int32_t value, int shift) {
  return TavixRtcSpl_SatW32ToW16(AecmShiftW32Sat(value, shift));
}

int32_t TavixRtcAecm_ShiftW32Sat(int32_t value, int shift);
int16_t TavixRtcAecm_ShiftW16Sat(int32_t value, int shift);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_AECM_AECM_CORE_H_ */
