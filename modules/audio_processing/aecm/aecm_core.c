/* Mobile echo controller core: records, frames and blocks, spectra, delay
 * alignment, energy trackers and the channel estimate. The suppression half of
 * a block is in aecm_core_suppress.c. */
#include "modules/audio_processing/aecm/aecm_core.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "modules/audio_processing/utility/delay_estimator_wrapper.h"

/* Window in Q14, so 16384 is 1.0. TimeToFrequencyDomain reads it upwards for the first 64 samples
   and downwards from entry 64 for the other 64, which is why it needs 65 entries. */
const int16_t TavixRtcAecm_kSqrtHanning[PART_LEN1] = {
    0,     399,   798,   1196,  1594,  1990,  2386,  2780,  3172,  3562,  3951,  4337,  4720,
    5101,  5478,  5853,  6224,  6591,  6954,  7313,  7668,  8019,  8364,  8705,  9040,  9370,
    9695,  10013, 10326, 10633, 10933, 11227, 11514, 11795, 12068, 12335, 12594, 12845, 13089,
    13325, 13553, 13773, 13985, 14189, 14384, 14571, 14749, 14918, 15079, 15231, 15373, 15506,
    15631, 15746, 15851, 15947, 16034, 16111, 16179, 16237, 16286, 16325, 16354, 16373, 16384};

/* Starting channel for 8 kHz, one gain per frequency bin. InitCore chooses between this table and
   the next by mult, and InitEchoPathCore copies the choice into both the stored and the adaptive
   channel. */
const int16_t TavixRtcAecm_kChannelStored8kHz[PART_LEN1] = {
    2040, 1815, 1590, 1498, 1405, 1395, 1385, 1418, 1451, 1506, 1562, 1644, 1726,
    1804, 1882, 1918, 1953, 1982, 2010, 2025, 2040, 2034, 2027, 2021, 2014, 1997,
    1980, 1925, 1869, 1800, 1732, 1683, 1635, 1604, 1572, 1545, 1517, 1481, 1444,
    1405, 1367, 1331, 1294, 1270, 1245, 1239, 1233, 1247, 1260, 1282, 1303, 1338,
    1373, 1407, 1441, 1470, 1499, 1524, 1549, 1565, 1582, 1601, 1621, 1649, 1676};

const int16_t TavixRtcAecm_kChannelStored16kHz[PART_LEN1] = {
    2040, 1590, 1405, 1385, 1451, 1562, 1726, 1882, 1953, 2010, 2040, 2027, 2014,
    1980, 1869, 1732, 1635, 1572, 1517, 1444, 1367, 1294, 1245, 1233, 1260, 1303,
    1373, 1441, 1499, 1549, 1582, 1621, 1676, 1741, 1802, 1861, 1921, 1983, 2040,
    2102, 2170, 2265, 2375, 2515, 2651, 2781, 2922, 3075, 3253, 3471, 3738, 3976,
    4151, 4258, 4308, 4288, 4270, 4253, 4237, 4179, 4086, 3947, 3757, 3484, 3153};

/* Null until the first InitCore in the process has run SetKernels. CalcEnergies and UpdateChannel
   call through these pointers without a test, so no block may be processed before that. */
CalcLinearEnergies TavixRtcAecm_CalcLinearEnergies;
StoreAdaptiveChannel TavixRtcAecm_StoreAdaptiveChannel;
ResetAdaptiveChannel TavixRtcAecm_ResetAdaptiveChannel;

/* ---- Small fixed-point helpers ------------------------------------------- */

/* Leading zeros of a 32-bit value, 32 for 0. */
static int Zeros32(uint32_t v) {
  return v == 0 ? 32 : __builtin_clz(v);
}

int32_t TavixRtcAecm_ShiftW32Sat(int32_t value, int shift) {
  return AecmShiftW32Sat(value, shift);
}

int16_t TavixRtcAecm_ShiftW16Sat(int32_t value, int shift) {
  return AecmShiftW16Sat(value, shift);
}

/* Converting a float outside the int16_t range is undefined in C, hence the limits. NaN is the one
   value that differs from itself, and it becomes 0. */
static int16_t SatFloatToW16(float v) {
  if (!(v == v)) return 0;
  if (v >= 32767.f) return 32767;
  if (v <= -32768.f) return -32768;
  return (int16_t)v;
}

static int16_t SatDoubleToW16(double v) {
  if (!(v == v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return (int16_t)v;
}

/* ---- Portable per-bin kernels --------------------------------------------- */

static void CalcLinearEnergiesC(AecmCore* aecm, const uint16_t* far_spectrum, int32_t* echo_est,
                                uint32_t* far_energy, uint32_t* echo_energy_adapt,
                                uint32_t* echo_energy_stored, uint32_t* far_energy_high,
                                uint32_t* echo_energy_high) {
  /* The sums are added to, not set, so the caller has to pass them in as zero. One product cannot
     overflow an int: the largest is 32767 * 65535 = 2147385345. echo_est is built with the stored
     channel; the adaptive one contributes its sum alone. */
  for (int i = 0; i < PART_LEN1; i++) {
    echo_est[i] = aecm->channelStored[i] * far_spectrum[i];
    *far_energy += far_spectrum[i];
    *echo_energy_adapt += (uint32_t)(aecm->channelAdapt16[i] * far_spectrum[i]);
    *echo_energy_stored += (uint32_t)echo_est[i];
  }
  /* The high-band sums skip bins 0 to 7, so low-frequency energy does not enter farLogEnergyHigh. */
  for (int i = 8; i < PART_LEN1; i++) {
    *far_energy_high += far_spectrum[i];
    *echo_energy_high += (uint32_t)echo_est[i];
  }
}

/* Adopts the adaptive channel as the stored one. echo_est was computed from the previous stored
   channel, so it is worked out again to match. */
static void StoreAdaptiveChannelC(AecmCore* aecm, const uint16_t* far_spectrum,
                                  int32_t* echo_est) {
  memcpy(aecm->channelStored, aecm->channelAdapt16, sizeof(int16_t) * PART_LEN1);
  for (int i = 0; i < PART_LEN1; i++) echo_est[i] = aecm->channelStored[i] * far_spectrum[i];
}

/* The opposite direction: the adaptive channel falls back to the stored one. Both of its copies
   have to be set, because UpdateChannel adapts the 32-bit copy and derives the 16-bit one from it;
   a stale 32-bit value would bring the old channel back. */
static void ResetAdaptiveChannelC(AecmCore* aecm) {
  memcpy(aecm->channelAdapt16, aecm->channelStored, sizeof(int16_t) * PART_LEN1);
  for (int i = 0; i < PART_LEN1; i++)
    aecm->channelAdapt32[i] = TavixRtcSpl_LShiftW32(aecm->channelStored[i], 16);
}

/* Cores can be initialised on several threads, and the kernel pointers are shared by all of them;
   pthread_once has them written a single time. */
static pthread_once_t g_kernels_once = PTHREAD_ONCE_INIT;

static void SetKernels(void) {
  TavixRtcAecm_CalcLinearEnergies = CalcLinearEnergiesC;
  TavixRtcAecm_StoreAdaptiveChannel = StoreAdaptiveChannelC;
  TavixRtcAecm_ResetAdaptiveChannel = ResetAdaptiveChannelC;
}

/* ---- Creation and initialisation ------------------------------------------ */

int TavixRtcAecm_CreateCore(AecmCore** aecmInst) {
  if (aecmInst == NULL) return -1;
  *aecmInst = NULL;
  AecmCore* aecm = (AecmCore*)calloc(1, sizeof(AecmCore));
  if (aecm == NULL) return -1;
  *aecmInst = aecm;
  /* Collecting the addresses lets one loop create the buffers and treat a failure in one place.
     The record comes zeroed from calloc, so FreeCore finds null in whatever has not been created,
     and the caller gets a null instance back. */
  RingBuffer** buffers[7] = {&aecm->farFrameBuf,       &aecm->upperFarFrameBuf,
                             &aecm->nearNoisyFrameBuf, &aecm->upperNearFrameBuf,
                             &aecm->nearCleanFrameBuf, &aecm->outFrameBuf,
                             &aecm->upperOutFrameBuf};
  for (int i = 0; i < 7; i++) {
    *buffers[i] = TavixRtc_CreateBuffer(AECM_FRAME_BUF_LEN, sizeof(int16_t));
    if (*buffers[i] == NULL) {
      TavixRtcAecm_FreeCore(aecm);
      *aecmInst = NULL;
      return -1;
    }
  }
  /* The far-end part has to exist first, since the estimator below is created on top of it. */
  aecm->delay_estimator_farend = TavixRtc_CreateDelayEstimatorFarend(PART_LEN1, AECM_MAX_DELAY);
  if (aecm->delay_estimator_farend == NULL) {
    TavixRtcAecm_FreeCore(aecm);
    *aecmInst = NULL;
    return -1;
  }
  aecm->delay_estimator = TavixRtc_CreateDelayEstimator(aecm->delay_estimator_farend, 0);
  if (aecm->delay_estimator == NULL) {
    TavixRtcAecm_FreeCore(aecm);
    *aecmInst = NULL;
    return -1;
  }
  aecm->real_fft = TavixRtcSpl_CreateRealFFT(PART_LEN_SHIFT);
  if (aecm->real_fft == NULL) {
    TavixRtcAecm_FreeCore(aecm);
    *aecmInst = NULL;
    return -1;
  }
  return 0;
}

int TavixRtcAecm_FreeCore(AecmCore* aecm) {
  if (aecm == NULL) return -1;
  TavixRtc_FreeBuffer(aecm->farFrameBuf);
  TavixRtc_FreeBuffer(aecm->upperFarFrameBuf);
  TavixRtc_FreeBuffer(aecm->nearNoisyFrameBuf);
  TavixRtc_FreeBuffer(aecm->upperNearFrameBuf);
  TavixRtc_FreeBuffer(aecm->nearCleanFrameBuf);
  TavixRtc_FreeBuffer(aecm->outFrameBuf);
  TavixRtc_FreeBuffer(aecm->upperOutFrameBuf);
  /* The estimator refers to its far end: it goes first. */
  if (aecm->delay_estimator != NULL) TavixRtc_FreeDelayEstimator(aecm->delay_estimator);
  if (aecm->delay_estimator_farend != NULL)
    TavixRtc_FreeDelayEstimatorFarend(aecm->delay_estimator_farend);
  if (aecm->real_fft != NULL) TavixRtcSpl_FreeRealFFT(aecm->real_fft);
  free(aecm);
  return 0;
}

/* The extremes are inverted on purpose: they mark an empty tracker. AsymFilt takes the next input
   unchanged when it meets either value, and CalcStepSize sees min >= max and knows that there is
   no range yet. */
static void ResetTracker(AecmTracker* t) {
  t->min = TAVIX_SPL_WORD16_MAX;
  t->max = TAVIX_SPL_WORD16_MIN;
  t->range = 0;
}

/* Expects PART_LEN1 gains. The 16-bit value is the upper half of the 32-bit one, and UpdateChannel
   keeps that relation. A threshold of TAVIX_SPL_WORD32_MAX means not set yet: the first stored
   channel passes it with ease and then replaces it with a real value. */
void TavixRtcAecm_InitEchoPathCore(AecmCore* aecm, const int16_t* echo_path) {
  memcpy(aecm->channelStored, echo_path, sizeof(int16_t) * PART_LEN1);
  memcpy(aecm->channelAdapt16, echo_path, sizeof(int16_t) * PART_LEN1);
  for (int i = 0; i < PART_LEN1; i++)
    aecm->channelAdapt32[i] = TavixRtcSpl_LShiftW32(aecm->channelAdapt16[i], 16);
  aecm->mseAdaptOld = 1000;
  aecm->mseStoredOld = 1000;
  aecm->mseThreshold = TAVIX_SPL_WORD32_MAX;
  aecm->mseChannelCount = 0;
}

/* Brings a created core to its start state; CreateCore does not call it, so it has to run before
   the first frame. A rate of 32000 is handled as 16000, which makes mult 2, while 8000 gives 1.
   Any other rate is refused before anything is changed. */
int TavixRtcAecm_InitCore(AecmCore* aecm, int samplingFreq) {
  if (aecm == NULL) return -1;
  if (samplingFreq == 32000) samplingFreq = 16000;
  if (samplingFreq != 8000 && samplingFreq != 16000) return -1;
  aecm->mult = (int16_t)(samplingFreq / 8000);

  aecm->farBufWritePos = 0;
  aecm->farBufReadPos = 0;
  aecm->knownDelay = 0;
  aecm->lastKnownDelay = 0;
  memset(aecm->farBuf, 0, sizeof(aecm->farBuf));
  memset(aecm->upperFarBuf, 0, sizeof(aecm->upperFarBuf));
  RingBuffer* buffers[7] = {aecm->farFrameBuf,       aecm->upperFarFrameBuf,
                            aecm->nearNoisyFrameBuf, aecm->upperNearFrameBuf,
                            aecm->nearCleanFrameBuf, aecm->outFrameBuf,
                            aecm->upperOutFrameBuf};
  for (int i = 0; i < 7; i++) TavixRtc_InitBuffer(buffers[i]);

  memset(aecm->xBuf, 0, sizeof(aecm->xBuf));
  memset(aecm->dBufClean, 0, sizeof(aecm->dBufClean));
  memset(aecm->dBufNoisy, 0, sizeof(aecm->dBufNoisy));
  memset(aecm->upperXBuf, 0, sizeof(aecm->upperXBuf));
  memset(aecm->upperDBuf, 0, sizeof(aecm->upperDBuf));
  memset(aecm->outBuf, 0, sizeof(aecm->outBuf));
  memset(aecm->upperOutBuf, 0, sizeof(aecm->upperOutBuf));

  aecm->seed = 666;
  aecm->totCount = 0;

  if (TavixRtc_InitDelayEstimatorFarend(aecm->delay_estimator_farend) != 0) return -1;
  if (TavixRtc_InitDelayEstimator(aecm->delay_estimator) != 0) return -1;
  aecm->last_delay = 0;
  aecm->last_delay_quality = 0;
  memset(aecm->far_history, 0, sizeof(aecm->far_history));
  memset(aecm->far_q_domains, 0, sizeof(aecm->far_q_domains));
  /* One past the last slot, so the increment in the first block wraps round to slot 0. */
  aecm->far_history_pos = AECM_MAX_DELAY;

  aecm->nlpFlag = 1;
  /* A negative value leaves the choice of delay to the estimator. */
  aecm->fixedDelay = -1;

  aecm->dfaCleanQDomain = 0;
  aecm->dfaCleanQDomainOld = 0;
  aecm->dfaNoisyQDomain = 0;
  aecm->dfaNoisyQDomainOld = 0;
  aecm->upperNearQDomain = 0;
  aecm->upperNearQDomainOld = 0;

  memset(aecm->nearLogEnergy, 0, sizeof(aecm->nearLogEnergy));
  aecm->nearLogEnergy2 = 0;
  aecm->farLogEnergy = 0;
  aecm->farLogEnergyHigh = 0;
  memset(aecm->echoAdaptLogEnergy, 0, sizeof(aecm->echoAdaptLogEnergy));
  memset(aecm->echoStoredLogEnergy, 0, sizeof(aecm->echoStoredLogEnergy));
  aecm->firstBlock = 1;
  aecm->smNear = aecm->smNear2 = aecm->smStoredEcho = aecm->smAdaptEcho = 0;
  aecm->smFar = aecm->smFarHigh = 0;
  aecm->slowNear = aecm->slowFar = 0.0;
  aecm->nearMinusEcho = aecm->smNearMinusEcho = 0;
  aecm->margin1 = aecm->margin2 = 0;

  TavixRtcAecm_InitEchoPathCore(
      aecm, aecm->mult == 1 ? TavixRtcAecm_kChannelStored8kHz : TavixRtcAecm_kChannelStored16kHz);

  memset(aecm->echoFilt, 0, sizeof(aecm->echoFilt));
  memset(aecm->nearFilt, 0, sizeof(aecm->nearFilt));
  aecm->noiseEstCtr = 0;
  aecm->cngMode = AECM_NLP_ON;

  /* A noise floor falling with frequency to a flat tail. */
  for (int i = 0; i < PART_LEN1; i++) {
    /* Starts at 65 * 65 * 256 = 1081600 in bin 0 and falls to 35 * 35 * 256 = 313600 in bin 30.
       The tail uses 34, which is what PART_LEN1 - i gives at bin 31, so the curve has no jump
       there. */
    const int32_t v = i < 31 ? (PART_LEN1 - i) * (PART_LEN1 - i) * 256 : 34 * 34 * 256;
    aecm->noiseEst[i] = v;
    aecm->upperNoiseEst[i] = v;
  }
  memset(aecm->noiseEstTooLowCtr, 0, sizeof(aecm->noiseEstTooLowCtr));
  memset(aecm->noiseEstTooHighCtr, 0, sizeof(aecm->noiseEstTooHighCtr));

  aecm->presence.enabled = 0;
  TavixRtcAecm_ResetEchoPresence(aecm);

  ResetTracker(&aecm->farTracker);
  ResetTracker(&aecm->farHighTracker);
  ResetTracker(&aecm->nearTracker);
  ResetTracker(&aecm->near2Tracker);
  ResetTracker(&aecm->nmeTracker);
  aecm->farEnergyMSE = 0;
  aecm->currentVADValue = 0;
  aecm->startupState = 0;
  aecm->mseChannelCount = 0;
  aecm->firstVAD = 1;

  /* Has to be done before the first block, because the energy step calls through the kernel
     pointers. */
  pthread_once(&g_kernels_once, SetKernels);

  TavixRtcAecm_InitSuppression(aecm);
  return 0;
}

/* A delay of 0 or more overrides the estimate in ProcessBlock, counted in blocks of far-end
   history. A negative one hands the choice back to the estimator. */
int TavixRtcAecm_Control(AecmCore* aecm, int delay, int nlpFlag) {
  aecm->nlpFlag = (int16_t)nlpFlag;
  aecm->fixedDelay = (int16_t)delay;
  return 0;
}

/* ---- Far circular buffer ----------------------------------------------------- */

void TavixRtcAecm_BufferFarFrame(AecmCore* aecm, const int16_t* farend, int farLen,
                                 int16_t* buffer) {
  int writeLen = farLen, writePos = 0;
  /* Splits a frame that runs over the end of the ring. With 30 places left and 80 samples, 30 are
     copied, the position goes to 0 and the remaining 50 follow from the start. This holds for a
     farLen no longer than the ring. */
  while (aecm->farBufWritePos + writeLen > AECM_FAR_BUF_LEN) {
    writeLen = AECM_FAR_BUF_LEN - aecm->farBufWritePos;
    memcpy(buffer + aecm->farBufWritePos, farend + writePos, sizeof(int16_t) * writeLen);
    aecm->farBufWritePos = 0;
    writePos = writeLen;
    writeLen = farLen - writeLen;
  }
  memcpy(buffer + aecm->farBufWritePos, farend + writePos, sizeof(int16_t) * writeLen);
  aecm->farBufWritePos += writeLen;
}

void TavixRtcAecm_FetchFarFrame(AecmCore* aecm, int16_t* farend, int farLen, int knownDelay,
                                const int16_t* buffer) {
  /* Just the change in delay moves the read position, because the earlier delay is already
     contained in it. Going from 100 to 180 steps back 80 samples, so older audio is read; a
     repeated 180 moves nothing. The two loops below bring the position back into the ring, however
     large the step was. */
  const int delayChange = knownDelay - aecm->lastKnownDelay;
  aecm->farBufReadPos -= delayChange;
  while (aecm->farBufReadPos < 0) aecm->farBufReadPos += AECM_FAR_BUF_LEN;
  while (aecm->farBufReadPos > AECM_FAR_BUF_LEN - 1) aecm->farBufReadPos -= AECM_FAR_BUF_LEN;
  aecm->lastKnownDelay = knownDelay;

  int readLen = farLen, readPos = 0;
  while (aecm->farBufReadPos + readLen > AECM_FAR_BUF_LEN) {
    readLen = AECM_FAR_BUF_LEN - aecm->farBufReadPos;
    memcpy(farend + readPos, buffer + aecm->farBufReadPos, sizeof(int16_t) * readLen);
    aecm->farBufReadPos = 0;
    readPos = readLen;
    readLen = farLen - readLen;
  }
  memcpy(farend + readPos, buffer + aecm->farBufReadPos, sizeof(int16_t) * readLen);
  aecm->farBufReadPos += readLen;
}

/* ---- Frames ------------------------------------------------------------------- */

int TavixRtcAecm_ProcessFrame(AecmCore* aecm, const int16_t* farend, const int16_t* upper_farend,
                              const int16_t* nearendNoisy, const int16_t* nearendClean,
                              int16_t* out, const int16_t* upper_nearend, int16_t* upper_out) {
  int16_t farFrame[FRAME_LEN];
  int16_t upperFarFrame[FRAME_LEN];
  /* The upper band is handled when all three of its pointers are given; with one missing, the
     frame is processed as lower band alone. */
  const int upper = upper_nearend != NULL && upper_out != NULL && upper_farend != NULL;

  TavixRtcAecm_BufferFarFrame(aecm, farend, FRAME_LEN, aecm->farBuf);
  TavixRtcAecm_FetchFarFrame(aecm, farFrame, FRAME_LEN, aecm->knownDelay, aecm->farBuf);
  TavixRtc_WriteBuffer(aecm->farFrameBuf, farFrame, FRAME_LEN);
  TavixRtc_WriteBuffer(aecm->nearNoisyFrameBuf, nearendNoisy, FRAME_LEN);
  if (upper) {
    TavixRtcAecm_BufferFarFrame(aecm, upper_farend, FRAME_LEN, aecm->upperFarBuf);
    TavixRtcAecm_FetchFarFrame(aecm, upperFarFrame, FRAME_LEN, aecm->knownDelay,
                               aecm->upperFarBuf);
    TavixRtc_WriteBuffer(aecm->upperFarFrameBuf, upperFarFrame, FRAME_LEN);
    TavixRtc_WriteBuffer(aecm->upperNearFrameBuf, upper_nearend, FRAME_LEN);
  }
  if (nearendClean != NULL) TavixRtc_WriteBuffer(aecm->nearCleanFrameBuf, nearendClean, FRAME_LEN);

  /* Frames hold 80 samples and blocks 64, so the remainder waits in the buffers. Four frames leave
     16, 32, 48 and 0 samples over, and the fourth one therefore runs two blocks. Near and far are
     written in equal amounts, so the far count is enough to steer the loop. */
  while (TavixRtc_available_read(aecm->farFrameBuf) >= PART_LEN) {
    int16_t far_block[PART_LEN], near_noisy_block[PART_LEN], near_clean_block[PART_LEN];
    int16_t upper_far_block[PART_LEN], upper_near_block[PART_LEN];
    int16_t out_block[PART_LEN], upper_out_block[PART_LEN];
    void* p;
    const int16_t *far_p, *noisy_p, *clean_p = NULL, *upper_far_p = NULL, *upper_near_p = NULL;

    /* The samples are taken from where p points after the read, not directly from the local array,
       which is passed as room for a copy. */
    TavixRtc_ReadBuffer(aecm->farFrameBuf, &p, far_block, PART_LEN);
    far_p = (const int16_t*)p;
    TavixRtc_ReadBuffer(aecm->nearNoisyFrameBuf, &p, near_noisy_block, PART_LEN);
    noisy_p = (const int16_t*)p;
    if (upper) {
      TavixRtc_ReadBuffer(aecm->upperFarFrameBuf, &p, upper_far_block, PART_LEN);
      upper_far_p = (const int16_t*)p;
      TavixRtc_ReadBuffer(aecm->upperNearFrameBuf, &p, upper_near_block, PART_LEN);
      upper_near_p = (const int16_t*)p;
    } else if (nearendClean != NULL) {
      TavixRtc_ReadBuffer(aecm->nearCleanFrameBuf, &p, near_clean_block, PART_LEN);
      clean_p = (const int16_t*)p;
    }
    if (TavixRtcAecm_ProcessBlock(aecm, far_p, upper_far_p, noisy_p, clean_p, out_block,
                                  upper_near_p, upper ? upper_out_block : NULL) == -1) {
      return -1;
    }
    TavixRtc_WriteBuffer(aecm->outFrameBuf, out_block, PART_LEN);
    if (upper) TavixRtc_WriteBuffer(aecm->upperOutFrameBuf, upper_out_block, PART_LEN);
  }

  /* Right after start-up fewer than 80 output samples exist: repeat some. */
  const int size = (int)TavixRtc_available_read(aecm->outFrameBuf);
  /* The first three frames each yield one block of 64, so 16 samples are missing and the read
     pointer goes back by 16 each time. The fourth frame yields 128 and leaves 48 in reserve. After
     that the reserve runs 32, 16, 0, 48 and the output no longer falls short, at the price of 48
     samples of delay. */
  if (size < FRAME_LEN) TavixRtc_MoveReadPtr(aecm->outFrameBuf, size - FRAME_LEN);
  TavixRtc_ReadBuffer(aecm->outFrameBuf, NULL, out, FRAME_LEN);
  if (upper) {
    const int upper_size = (int)TavixRtc_available_read(aecm->upperOutFrameBuf);
    if (upper_size < FRAME_LEN)
      TavixRtc_MoveReadPtr(aecm->upperOutFrameBuf, upper_size - FRAME_LEN);
    TavixRtc_ReadBuffer(aecm->upperOutFrameBuf, NULL, upper_out, FRAME_LEN);
  }
  return 0;
}

/* ---- Spectrum front end ---------------------------------------------------------- */

int16_t TavixRtcAecm_TimeToFrequencyDomain(AecmCore* aecm, const int16_t* time_signal,
                                           int16_t* freq_signal, uint16_t* freq_signal_abs,
                                           uint32_t* freq_signal_sum_abs) {
  int16_t windowed[PART_LEN2];
  /* Scales the window up to use the full 16 bits before the transform, which keeps precision for
     quiet input. A peak of 1000 is shifted by 5 to 32000. The shift is returned as the Q domain of
     the spectrum, and later steps need it to compare blocks; silence gives 0. */
  const int16_t max_abs = TavixRtcSpl_MaxAbsValueW16(time_signal, PART_LEN2);
  const int16_t shift = max_abs == 0 ? 0 : TavixRtcSpl_NormW16(max_abs);

  for (int i = 0; i < PART_LEN; i++) {
    const int32_t a = TavixRtcSpl_LShiftW32(time_signal[i], shift);
    const int32_t b = TavixRtcSpl_LShiftW32(time_signal[PART_LEN + i], shift);
    /* The sample times the Q14 window is shifted back by 14, so the result stays within 16 bits. */
    windowed[i] = (int16_t)((a * TavixRtcAecm_kSqrtHanning[i]) >> 14);
    windowed[PART_LEN + i] = (int16_t)((b * TavixRtcAecm_kSqrtHanning[PART_LEN - i]) >> 14);
  }
  TavixRtcSpl_RealForwardFFT(aecm->real_fft, windowed, freq_signal);
  /* The conjugate spectrum; bins 0 and 64 are real. */
  for (int i = 0; i < PART_LEN1; i++)
    freq_signal[2 * i + 1] = (int16_t)-(int32_t)freq_signal[2 * i + 1];
  freq_signal[1] = 0;
  freq_signal[2 * PART_LEN + 1] = 0;

  uint32_t sum = 0;
  /* The first and last bins have no imaginary part, so their magnitude is the plain absolute value
     and they stay out of the loop. */
  freq_signal_abs[0] = (uint16_t)abs(freq_signal[0]);
  freq_signal_abs[PART_LEN] = (uint16_t)abs(freq_signal[2 * PART_LEN]);
  sum += freq_signal_abs[0] + freq_signal_abs[PART_LEN];
  for (int i = 1; i < PART_LEN; i++) {
    const int32_t re = freq_signal[2 * i];
    const int32_t im = freq_signal[2 * i + 1];
    /* With one part zero the magnitude is the absolute value of the other, and the square root is
       saved. Otherwise it is the rounded-down root: 300 and 400 give 500. */
    if (re == 0 || im == 0) {
      freq_signal_abs[i] = (uint16_t)(abs(re) + abs(im));
    } else {
      /* Both squares of -32768 add up to 2^31: the sum is unsigned. */
      const uint32_t power = (uint32_t)(re * re) + (uint32_t)(im * im);
      freq_signal_abs[i] = (uint16_t)TavixRtcSpl_SqrtFloor((int32_t)power);
    }
    sum += freq_signal_abs[i];
  }
  *freq_signal_sum_abs = sum;
  return shift;
}

/* ---- Block, front half ----------------------------------------------------------- */

int TavixRtcAecm_ProcessBlock(AecmCore* aecm, const int16_t* farend, const int16_t* upper_farend,
                              const int16_t* nearendNoisy, const int16_t* nearendClean,
                              int16_t* out, const int16_t* upper_nearend, int16_t* upper_out) {
  int16_t far_spectrum[2 * PART_LEN1];
  int16_t noisy_spectrum[2 * PART_LEN1];
  int16_t clean_spectrum[2 * PART_LEN1];
  int16_t upper_spectrum[2 * PART_LEN1];
  uint16_t xfa[PART_LEN1], dfaNoisy[PART_LEN1], dfaClean[PART_LEN1], upper_abs[PART_LEN1];
  uint32_t xfaSum, dfaNoisySum, dfaCleanSum, upper_sum;
  int32_t echoEst32[PART_LEN1];
  /* Same test as in ProcessFrame; the upper spectrum is filled, and passed to Suppress, when this
     holds. */
  const int upper = upper_out != NULL && upper_nearend != NULL && upper_farend != NULL;

  /* Device ids that share a tuning. */
  switch (aecm->magicId) {
    case 6:
    case 7:
    case 11:
    case 12:
      aecm->magicId = 9;
      break;
    case 15:
    case 17:
      aecm->magicId = 14;
      break;
    case 5:
      aecm->magicId = 2;
      break;
    default:
      break;
  }
  /* Stops at the limit instead of wrapping, as the start-up test below relies on a count that does
     not fall back. */
  if (aecm->blockCounter < BLOCK_COUNTER_LIMIT) aecm->blockCounter++;

  /* Start-up goes through 0, 1 and 2, at MIN_STARTUP_BLOCKS and twice that number of processed
     blocks. State 0 makes the step size largest and the trackers quicker, and stores the adaptive
     channel whenever the far end is active. */
  if (aecm->startupState < 2) {
    aecm->startupState =
        (int16_t)((aecm->totCount >= MIN_STARTUP_BLOCKS) + (aecm->totCount >= 2 * MIN_STARTUP_BLOCKS));
  }
  if (aecm->blockCounter >= STARTUP_BLOCK_LIMIT) aecm->startupState = 2;

  /* The new block goes into the second half; the first half still holds the previous block, moved
     there at the end of the last call. Each transform thus sees 128 samples with an overlap of 64. */
  memcpy(aecm->xBuf + PART_LEN, farend, sizeof(int16_t) * PART_LEN);
  memcpy(aecm->dBufNoisy + PART_LEN, nearendNoisy, sizeof(int16_t) * PART_LEN);
  if (nearendClean != NULL)
    memcpy(aecm->dBufClean + PART_LEN, nearendClean, sizeof(int16_t) * PART_LEN);
  if (upper) {
    memcpy(aecm->upperXBuf + PART_LEN, upper_farend, sizeof(int16_t) * PART_LEN);
    memcpy(aecm->upperDBuf + PART_LEN, upper_nearend, sizeof(int16_t) * PART_LEN);
  }

  /* Far spectrum; its complex form goes into the coherence history, once per
   * block. */
  const int16_t far_q = TavixRtcAecm_TimeToFrequencyDomain(aecm, aecm->xBuf, far_spectrum, xfa,
                                                          &xfaSum);
  aecm->complex_history_pos++;
  if (aecm->complex_history_pos >= AECM_MAX_DELAY) aecm->complex_history_pos = 0;
  {
    /* Divides out the scaling of this block, so that the entries of the float history share one
       scale although each block was shifted by its own amount. */
    const float scale = 1.0f / (float)(1 << far_q);
    float(*slot)[2] = aecm->complex_far_history[aecm->complex_history_pos];
    for (int i = 0; i < PART_LEN1; i++) {
      slot[i][0] = far_spectrum[2 * i] * scale;
      slot[i][1] = far_spectrum[2 * i + 1] * scale;
    }
  }

  /* The previous Q domain has to be saved before the transform replaces it, since consecutive
     blocks may be scaled differently. */
  aecm->dfaNoisyQDomainOld = aecm->dfaNoisyQDomain;
  aecm->dfaNoisyQDomain = TavixRtcAecm_TimeToFrequencyDomain(aecm, aecm->dBufNoisy,
                                                             noisy_spectrum, dfaNoisy, &dfaNoisySum);
  if (upper) {
    aecm->upperNearQDomainOld = aecm->upperNearQDomain;
    aecm->upperNearQDomain = TavixRtcAecm_TimeToFrequencyDomain(aecm, aecm->upperDBuf,
                                                                upper_spectrum, upper_abs, &upper_sum);
  }
  const int16_t* near_spectrum = noisy_spectrum;
  const uint16_t* near_abs = dfaNoisy;
  /* Without a separate clean signal the noisy spectrum serves as the clean one, and its present
     and previous Q domains are taken over with it. */
  if (nearendClean == NULL) {
    aecm->dfaCleanQDomainOld = aecm->dfaNoisyQDomainOld;
    aecm->dfaCleanQDomain = aecm->dfaNoisyQDomain;
  } else {
    aecm->dfaCleanQDomainOld = aecm->dfaCleanQDomain;
    aecm->dfaCleanQDomain = TavixRtcAecm_TimeToFrequencyDomain(aecm, aecm->dBufClean,
                                                               clean_spectrum, dfaClean, &dfaCleanSum);
    near_spectrum = clean_spectrum;
    near_abs = dfaClean;
  }

  aecm->far_history_pos++;
  if (aecm->far_history_pos >= AECM_MAX_DELAY) aecm->far_history_pos = 0;
  /* The Q domain is stored next to the magnitudes, because a delayed slot has to be read with the
     scaling of its own block and not that of the current one. */
  aecm->far_q_domains[aecm->far_history_pos] = far_q;
  memcpy(&aecm->far_history[aecm->far_history_pos * PART_LEN1], xfa,
         sizeof(uint16_t) * PART_LEN1);

  /* The far spectrum has to be in the estimator before the near one is matched against it. */
  if (TavixRtc_AddFarSpectrumFix(aecm->delay_estimator_farend, xfa, PART_LEN1, far_q) == -1)
    return -1;
  int delay = TavixRtc_DelayEstimatorProcessFix(aecm->delay_estimator, dfaNoisy, PART_LEN1,
                                                aecm->dfaNoisyQDomain);
  if (delay == -1) return -1;
  /* A return of -2 does not stop the block, unlike -1; the delay is then taken as 0. */
  if (delay == -2) delay = 0;
  aecm->last_delay_quality = TavixRtc_last_delay_quality(aecm->delay_estimator);
  if (aecm->fixedDelay >= 0) delay = aecm->fixedDelay;
  /* A fixed delay is not bounded by anything: keep it inside the history. */
  delay %= AECM_MAX_DELAY;
  aecm->last_delay = delay;

  /* In C the remainder of a negative number is negative. For position 3 and delay 10 the
     difference is -7, and adding AECM_MAX_DELAY before the second remainder gives the slot 7
     places from the end. */
  const int far_slot = ((aecm->far_history_pos - delay) % AECM_MAX_DELAY + AECM_MAX_DELAY) %
                       AECM_MAX_DELAY;
  const uint16_t* far_aligned = &aecm->far_history[far_slot * PART_LEN1];
  const int16_t far_q_aligned = (int16_t)aecm->far_q_domains[far_slot];
  const int complex_slot =
      ((aecm->complex_history_pos - delay) % AECM_MAX_DELAY + AECM_MAX_DELAY) % AECM_MAX_DELAY;

  const float meanCoherence = TavixRtcAecm_UpdateCoherence(
      aecm, (const float(*)[2])aecm->complex_far_history[complex_slot], near_spectrum,
      aecm->dfaCleanQDomain);

  /* Energy of the two lowest bins alone; it feeds the separate smNear2 and near2Tracker values. */
  const uint32_t nearEner2 = (uint32_t)dfaNoisy[0] + dfaNoisy[1];
  /* These steps depend on their order. CalcEnergies sets currentVADValue and the log energies,
     CalcStepSize turns them into mu, and UpdateChannel uses both along with the echo estimate.
     Suppress comes last, after the channel has been updated. */
  TavixRtcAecm_CalcEnergies(aecm, far_aligned, far_q_aligned, dfaNoisySum, nearEner2, echoEst32,
                            meanCoherence);
  if (aecm->presence.enabled) TavixRtcAecm_DetectEchoPresence(aecm);
  const int16_t mu = TavixRtcAecm_CalcStepSize(aecm);
  aecm->totCount++;
  TavixRtcAecm_UpdateChannel(aecm, far_aligned, far_q_aligned, dfaNoisy, mu, echoEst32);

  TavixRtcAecm_Suppress(aecm, near_spectrum, near_abs, aecm->dfaCleanQDomain,
                        upper ? upper_spectrum : NULL, out, upper ? upper_out : NULL);

  /* Moves the current block into the first half, where the next call expects the older samples. */
  memcpy(aecm->xBuf, aecm->xBuf + PART_LEN, sizeof(int16_t) * PART_LEN);
  memcpy(aecm->dBufNoisy, aecm->dBufNoisy + PART_LEN, sizeof(int16_t) * PART_LEN);
  if (nearendClean != NULL)
    memcpy(aecm->dBufClean, aecm->dBufClean + PART_LEN, sizeof(int16_t) * PART_LEN);
  if (upper) {
    memcpy(aecm->upperXBuf, aecm->upperXBuf + PART_LEN, sizeof(int16_t) * PART_LEN);
    memcpy(aecm->upperDBuf, aecm->upperDBuf + PART_LEN, sizeof(int16_t) * PART_LEN);
  }
  return 0;
}

/* ---- Energies ----------------------------------------------------------------------- */

int16_t TavixRtcAecm_LogOfEnergyInQ(uint32_t energy, int q_domain) {
  /* Base-2 logarithm in Q8 with a fixed offset of 896, so 256 stands for a factor of two. An
     energy of 1000 in Q0 gives 896 + 9 * 256 + 244 = 3444; subtracting 256 per Q bit makes blocks
     with different scaling comparable. Zero energy counts as the bare offset. */
  const int32_t kLogLowValue = PART_LEN_SHIFT << 7; /* 896 */
  int32_t log_energy_q8 = kLogLowValue;
  if (energy > 0) {
    const int zeros = __builtin_clz(energy);
    /* The 8 bits that follow the leading one. */
    const uint32_t normalized = energy << zeros;
    const int32_t frac = (int32_t)((normalized >> 23) & 0xFF);
    log_energy_q8 += ((31 - zeros) << 8) + frac;
  }
  log_energy_q8 -= q_domain * 256;
  return TavixRtcSpl_SatW32ToW16(log_energy_q8);
}

/* Moves towards the input by a fraction of 2^-step, with separate steps for rising and falling; a
   larger step is slower. From 1000, an input of 1800 with step 3 gives 1100, and an input of 200
   with step 2 gives 800. The shift drops small differences: 1007 with step 3 changes nothing. The
   two extreme values mark an empty filter, which takes the input as it is. */
int16_t TavixRtcAecm_AsymFilt(int16_t filtOld, int16_t inVal, int16_t stepSizePos,
                              int16_t stepSizeNeg) {
  if (filtOld == TAVIX_SPL_WORD16_MAX || filtOld == TAVIX_SPL_WORD16_MIN) return inVal;
  int32_t out;
  if (inVal >= filtOld)
    out = filtOld + (((int32_t)inVal - filtOld) >> stepSizePos);
  else
    out = filtOld - (((int32_t)filtOld - inVal) >> stepSizeNeg);
  return TavixRtcSpl_SatW32ToW16(out);
}

/* Follows the lower and upper envelope of a level. The callers give the minimum a slow rise and a
   quick fall, and the maximum the reverse. With a rise step of 11 the minimum does not climb until
   the input lies 2048 or more above it. */
static void Track(AecmTracker* t, int16_t input, int min_rise, int min_fall, int max_rise,
                  int max_fall) {
  t->min = TavixRtcAecm_AsymFilt(t->min, input, (int16_t)min_rise, (int16_t)min_fall);
  t->max = TavixRtcAecm_AsymFilt(t->max, input, (int16_t)max_rise, (int16_t)max_fall);
  t->range = TavixRtcSpl_SatW32ToW16((int32_t)t->max - t->min);
}

/* smoothed = new (1 - a) + old a, with the faster a on a sharp rise. */
static int16_t SmoothRise(int16_t old, int16_t input, float a_fast, float a_slow, int sharp) {
  /* From 1000 with an input of 2000, the fast factor 0.5 gives 1500 and the slow factor 0.93 about
     1070. */
  const float a = sharp ? a_fast : a_slow;
  return SatFloatToW16((float)input * (1.0f - a) + (float)old * a);
}

/* Refreshes the level picture of a block: log energies first, then their smoothed forms, then the
   trackers fed by those, and last the margins measured from the tracker minimum. The order is
   needed because each stage reads the one before it. echoEst is filled on the way for
   UpdateChannel. */
void TavixRtcAecm_CalcEnergies(AecmCore* aecm, const uint16_t* far_spectrum, int16_t far_q,
                               uint32_t nearEner, uint32_t nearEner2, int32_t* echoEst,
                               float meanCoherence) {
  uint32_t tmpAdapt = 0, tmpStored = 0, tmpFar = 0, tmpFarHigh = 0, tmpStoredHigh = 0;

  /* A change of echoMode from 3 to 1 empties these trackers, so their next input is taken over
     directly. The previous mode is stored right after, which makes this happen once per change. */
  if (aecm->echoMode == 1 && aecm->prevEchoMode == 3) {
    ResetTracker(&aecm->farTracker);
    ResetTracker(&aecm->nearTracker);
    ResetTracker(&aecm->nmeTracker);
    ResetTracker(&aecm->near2Tracker);
  }
  aecm->prevEchoMode = aecm->echoMode;

  /* The histories keep the newest value at index 0. UpdateChannel compares them entry by entry, so
     all three have to be moved once per block. */
  memmove(aecm->nearLogEnergy + 1, aecm->nearLogEnergy, sizeof(int16_t) * (MAX_BUF_LEN - 1));
  aecm->nearLogEnergy[0] = TavixRtcAecm_LogOfEnergyInQ(nearEner, aecm->dfaNoisyQDomain);
  aecm->nearLogEnergy2 = TavixRtcAecm_LogOfEnergyInQ(nearEner2, aecm->dfaNoisyQDomain);

  TavixRtcAecm_CalcLinearEnergies(aecm, far_spectrum, echoEst, &tmpFar, &tmpAdapt, &tmpStored,
                                  &tmpFarHigh, &tmpStoredHigh);
  memmove(aecm->echoAdaptLogEnergy + 1, aecm->echoAdaptLogEnergy,
          sizeof(int16_t) * (MAX_BUF_LEN - 1));
  memmove(aecm->echoStoredLogEnergy + 1, aecm->echoStoredLogEnergy,
          sizeof(int16_t) * (MAX_BUF_LEN - 1));
  aecm->farLogEnergy = TavixRtcAecm_LogOfEnergyInQ(tmpFar, far_q);
  aecm->farLogEnergyHigh = TavixRtcAecm_LogOfEnergyInQ(tmpFarHigh, far_q);
  /* A product of channel and far spectrum carries the Q bits of both, so both are removed here.
     The echo levels then stand on the same scale as nearLogEnergy. */
  aecm->echoAdaptLogEnergy[0] = TavixRtcAecm_LogOfEnergyInQ(tmpAdapt, RESOLUTION_CHANNEL16 + far_q);
  aecm->echoStoredLogEnergy[0] =
      TavixRtcAecm_LogOfEnergyInQ(tmpStored, RESOLUTION_CHANNEL16 + far_q);

  const int16_t nearLog = aecm->nearLogEnergy[0];
  /* The first block sets the averages directly; starting from 0, the slow factor would take many
     blocks to reach the real level. */
  if (aecm->firstBlock) {
    aecm->smNear = nearLog;
    aecm->smNear2 = aecm->nearLogEnergy2;
    aecm->smStoredEcho = aecm->echoStoredLogEnergy[0];
    aecm->smAdaptEcho = aecm->echoAdaptLogEnergy[0];
    aecm->smFar = aecm->farLogEnergy;
    aecm->smFarHigh = aecm->farLogEnergyHigh < 2000 ? 2000 : aecm->farLogEnergyHigh;
    aecm->slowNear = nearLog;
    aecm->slowFar = aecm->farLogEnergy;
  } else {
    /* For the near and echo levels, a jump above 1.5 times the average switches to the fast
       factor. The far levels below use it for any rise, so they follow the start of far speech
       quickly and fade slowly. */
    aecm->smNear = SmoothRise(aecm->smNear, nearLog, 0.5f, 0.93f, nearLog > 1.5f * aecm->smNear);
    aecm->smNear2 = SmoothRise(aecm->smNear2, aecm->nearLogEnergy2, 0.5f, 0.93f,
                               aecm->nearLogEnergy2 > 1.5f * aecm->smNear2);
    aecm->smStoredEcho =
        SmoothRise(aecm->smStoredEcho, aecm->echoStoredLogEnergy[0], 0.5f, 0.93f,
                   aecm->echoStoredLogEnergy[0] > 1.5f * aecm->smStoredEcho);
    aecm->smAdaptEcho = SmoothRise(aecm->smAdaptEcho, aecm->echoAdaptLogEnergy[0], 0.5f, 0.93f,
                                   aecm->echoAdaptLogEnergy[0] > 1.5f * aecm->smAdaptEcho);
    aecm->smFar = SmoothRise(aecm->smFar, aecm->farLogEnergy, 0.5f, 0.93f,
                             aecm->farLogEnergy > aecm->smFar);
    aecm->smFarHigh = SmoothRise(aecm->smFarHigh, aecm->farLogEnergyHigh, 0.5f, 0.93f,
                                 aecm->farLogEnergyHigh > aecm->smFarHigh);
    if (aecm->smFarHigh < 2000) aecm->smFarHigh = 2000;
    aecm->slowNear = 0.03 * nearLog + 0.97 * aecm->slowNear;
    aecm->slowFar = 0.03 * aecm->farLogEnergy + 0.97 * aecm->slowFar;
  }
  {
    /* A difference of logarithms is a ratio of energies. An echo estimate above the near level is
       counted as 0 and not as a negative ratio. */
    const int32_t raw = (int32_t)nearLog - aecm->echoStoredLogEnergy[0];
    const int32_t sm = (int32_t)aecm->smNear - aecm->smStoredEcho;
    aecm->nearMinusEcho = TavixRtcSpl_SatW32ToW16(raw < 0 ? 0 : raw);
    aecm->smNearMinusEcho = TavixRtcSpl_SatW32ToW16(sm < 0 ? 0 : sm);
  }

  const int startup0 = aecm->startupState == 0;
  /* The far trackers stand still while the far end is quiet, so pauses do not pull their minimum
     down. In start-up state 0 the steps are shorter, and the envelopes settle sooner. */
  if (aecm->smFar >= FAR_ENERGY_MIN_SMOOTH) {
    Track(&aecm->farTracker, SatDoubleToW16(aecm->slowFar), startup0 ? 8 : 11, startup0 ? 2 : 3,
          startup0 ? 2 : 3, 10);
    Track(&aecm->farHighTracker, aecm->smFarHigh, 11, 3, 3, 10);
  }
  if (aecm->smNear != 0)
    Track(&aecm->nearTracker, aecm->smNear, startup0 ? 8 : 10, startup0 ? 2 : 3, startup0 ? 2 : 3,
          10);
  if (aecm->smNear2 != 0)
    Track(&aecm->near2Tracker, aecm->smNear2, startup0 ? 8 : 10, startup0 ? 2 : 3,
          startup0 ? 2 : 3, 10);
  if (aecm->smNearMinusEcho != 0)
    Track(&aecm->nmeTracker, aecm->smNearMinusEcho, startup0 ? 8 : 11, startup0 ? 2 : 3,
          startup0 ? 2 : 3, 10);

  {
    /* Distance of the smoothed level from its tracked minimum, averaged with one hundredth of the
       new value per block after the first. */
    const int32_t d1 = (int32_t)aecm->smFar - aecm->farTracker.min;
    const int32_t d2 = (int32_t)aecm->smNear - aecm->nearTracker.min;
    if (aecm->firstBlock) {
      aecm->margin1 = TavixRtcSpl_SatW32ToW16(d1);
      aecm->margin2 = TavixRtcSpl_SatW32ToW16(d2);
    } else {
      aecm->margin1 = SatDoubleToW16(0.01 * d1 + 0.99 * aecm->margin1);
      aecm->margin2 = SatDoubleToW16(0.01 * d2 + 0.99 * aecm->margin2);
    }
  }
  aecm->firstBlock = 0;

  TavixRtcAecm_DoubleTalk(aecm, meanCoherence);

  aecm->currentVADValue = aecm->farFlag;
  if (aecm->currentVADValue && aecm->firstVAD == 1) {
    aecm->firstVAD = 0;
    /* Echo cannot be louder than the near signal that contains it, so an estimate above the near
       level shows a channel that is too strong. Dividing it by 8 lowers the log by 3 * 256 = 768,
       which is applied to the current level too. Setting firstVAD back to 1 repeats the test on
       the next active block, until the estimate fits. */
    if (aecm->echoAdaptLogEnergy[0] > aecm->nearLogEnergy[0]) {
      /* The default channel overestimates this echo: start lower. Both copies
       * of the channel move, or the 32-bit one would undo it. */
      for (int i = 0; i < PART_LEN1; i++) {
        aecm->channelAdapt16[i] = (int16_t)(aecm->channelAdapt16[i] >> 3);
        aecm->channelAdapt32[i] >>= 3;
      }
      aecm->echoAdaptLogEnergy[0] = TavixRtcSpl_SatW32ToW16(aecm->echoAdaptLogEnergy[0] - 768);
      aecm->firstVAD = 1;
    }
  }
}

/* The result is an exponent: UpdateChannel scales its correction by 2^-mu, so 1 is the largest
   step, 10 the smallest, and 0 means no adaptation while the far end is inactive. */
int16_t TavixRtcAecm_CalcStepSize(AecmCore* aecm) {
  int16_t mu = 0;
  if (!aecm->currentVADValue) return 0;
  if (aecm->startupState == 0) return 1;
  const AecmTracker* t = &aecm->farTracker;
  if (t->min >= t->max) {
    mu = 10;
  } else {
    /* A louder far end gives a larger step. With a tracked range of 2000 to 5000, a level of 4000
       gives 2000 * 9 / 3000 = 6 and a mu of 3. Levels outside the range are held at 1 and 9. The
       divisor is positive, since min >= max was handled above. */
    const int32_t num = ((int32_t)aecm->farLogEnergy - t->min) * 9;
    const int16_t den = TavixRtcSpl_SatW32ToW16((int32_t)t->max - t->min);
    const int32_t q = TavixRtcSpl_DivW32W16(num, den);
    const int32_t m = 9 - q;
    mu = (int16_t)(m < 1 ? 1 : (m > 9 ? 9 : m));
  }
  return mu;
}

/* Multiplies a by b with a pre-shift of a when the product would not fit:
 * returns the shift applied to a. */
static int MulPreShift(uint32_t a, uint32_t b, uint32_t* product) {
  /* The leading zeros bound the product: with 32 or more in total it fits 32 bits. For 2^20 and
     2^15 there are 11 + 16 = 27, so the first factor is shifted by 5 and the product is 2^30 in
     place of 2^35. */
  const int za = Zeros32(a), zb = Zeros32(b);
  if (za + zb > 31) {
    *product = a * b;
    return 0;
  }
  const int s = 32 - (za + zb);
  *product = (a >> s) * b;
  return s;
}

/* Adapts each bin of the 32-bit channel towards the gain that explains the near magnitude, then
   decides whether the adaptive or the stored channel is the better one. The second part runs even
   when mu is 0, because it compares log energies that CalcEnergies has already recorded. */
void TavixRtcAecm_UpdateChannel(AecmCore* aecm, const uint16_t* far_spectrum, int16_t far_q,
                                const uint16_t* dfa, int16_t mu, int32_t* echoEst) {
  if (mu) {
    for (int i = 0; i < PART_LEN1; i++) {
      uint32_t p_u;
      const int shiftChFar = MulPreShift((uint32_t)aecm->channelAdapt32[i], far_spectrum[i], &p_u);

      const int zD = Zeros32(dfa[i]);
      const int zP = Zeros32(p_u);
      /* t is the shift that puts the echo product on the same scale as the near value shifted by
         zD - 2. If the product has no room for it, the other branch fits the product first and
         derives the near shift from that. */
      const int t = zD - 2 + aecm->dfaNoisyQDomain - RESOLUTION_CHANNEL32 - far_q + shiftChFar;
      int xfaQ, dfaQ;
      if (zP > t + 1) {
        xfaQ = t;
        dfaQ = zD - 2;
      } else {
        xfaQ = zP - 2;
        dfaQ = RESOLUTION_CHANNEL32 + far_q - aecm->dfaNoisyQDomain - shiftChFar + xfaQ;
      }
      /* Both now sit below 2^30 in the same Q domain. */
      uint32_t p_shifted;
      /* A shift by 32 or more is undefined in C, so it is replaced by 0. A negative xfaQ means
         shifting to the right. */
      if (xfaQ >= 0)
        p_shifted = xfaQ > 31 ? 0 : p_u << xfaQ;
      else
        p_shifted = -xfaQ > 31 ? 0 : p_u >> -xfaQ;
      const int32_t pp = (int32_t)p_shifted;
      const int32_t d = AecmShiftW32Sat((int32_t)dfa[i], dfaQ);
      const int32_t err = TavixRtcSpl_SubSatW32(d, pp);

      /* The threshold is raised to the Q domain of the far spectrum. Bins with little far energy
         are left alone, as their error says nothing reliable about the echo path. */
      if (err != 0 && far_spectrum[i] > (uint32_t)(CHANNEL_VAD << far_q)) {
        /* Same idea as MulPreShift, for a signed error: NormW32 counts the free bits below the
           sign, and the error is shifted down if the product would pass 31 bits. */
        const int zNum = TavixRtcSpl_NormW32(err);
        const int zFar = Zeros32(far_spectrum[i]);
        int32_t tmp;
        int shiftNum;
        if (zNum + zFar > 31) {
          tmp = (int32_t)((int64_t)err * far_spectrum[i]);
          shiftNum = 0;
        } else {
          shiftNum = 32 - (zNum + zFar);
          tmp = (int32_t)((int64_t)(err >> shiftNum) * far_spectrum[i]);
        }
        /* The correction shrinks with frequency: bin 0 takes it whole, bin 64 a 65th of it. */
        tmp = TavixRtcSpl_DivW32W16(tmp, (int16_t)(i + 1));
        /* One shift gathers all the scaling. The first three terms return to the Q domain of the
           32-bit channel, mu sets the step size, and the last term divides by a power of two that
           grows with the square of the far magnitude, so loud and quiet input adapt at a similar
           pace. */
        const int shift = shiftNum + shiftChFar - xfaQ - mu - ((30 - zFar) << 1);
        tmp = AecmShiftW32Sat(tmp, shift);
        int32_t ch = TavixRtcSpl_AddSatW32(aecm->channelAdapt32[i], tmp);
        /* The channel is a magnitude gain and must not turn negative; MulPreShift also reads it as
           unsigned in the next block. */
        if (ch < 0) ch = 0;
        aecm->channelAdapt32[i] = ch;
        aecm->channelAdapt16[i] = (int16_t)(ch >> 16);
      }
    }
  }

  if (aecm->startupState == 0 && aecm->currentVADValue) {
    /* During start-up the adaptive channel is taken as it is. */
    TavixRtcAecm_StoreAdaptiveChannel(aecm, far_spectrum, echoEst);
    return;
  }
  /* Counts blocks in a row whose far energy reaches farEnergyMSE. One weaker block starts the
     count again, so the comparison below rests on recent blocks with enough far end. */
  if (aecm->farLogEnergy < aecm->farEnergyMSE)
    aecm->mseChannelCount = 0;
  else
    aecm->mseChannelCount++;
  if (aecm->mseChannelCount < MSE_CHANNEL_COUNT) return;

  /* Sums the distance between each channel's echo level and the near level over the newest
     MIN_MSE_COUNT blocks; the smaller sum belongs to the better channel. */
  int32_t mseStored = 0, mseAdapt = 0;
  for (int i = 0; i < MIN_MSE_COUNT; i++) {
    mseStored += abs((int32_t)aecm->echoStoredLogEnergy[i] - aecm->nearLogEnergy[i]);
    mseAdapt += abs((int32_t)aecm->echoAdaptLogEnergy[i] - aecm->nearLogEnergy[i]);
  }
  /* MIN_MSE_DIFF is a ratio in MSE_RESOLUTION bits, so the two sums are compared without a
     division. The result of the previous comparison has to agree, which keeps one odd stretch from
     discarding the adaptation. */
  if ((mseStored << MSE_RESOLUTION) < MIN_MSE_DIFF * mseAdapt &&
      (aecm->mseStoredOld << MSE_RESOLUTION) < MIN_MSE_DIFF * aecm->mseAdaptOld) {
    /* The stored channel has been clearly better twice in a row. */
    TavixRtcAecm_ResetAdaptiveChannel(aecm);
  } else if (MIN_MSE_DIFF * mseStored > (mseAdapt << MSE_RESOLUTION) &&
             mseAdapt < aecm->mseThreshold && aecm->mseAdaptOld < aecm->mseThreshold) {
    TavixRtcAecm_StoreAdaptiveChannel(aecm, far_spectrum, echoEst);
    /* The first time, the threshold becomes the sum of the last two adaptive errors. Later it
       moves by about 0.8 of the distance between the new error and five eighths of the threshold:
       with 1600 and an error of 1200, the step is 200 and the threshold becomes 1760. */
    if (aecm->mseThreshold == TAVIX_SPL_WORD32_MAX) {
      aecm->mseThreshold = mseAdapt + aecm->mseAdaptOld;
    } else {
      const int16_t thr16 = TavixRtcSpl_SatW32ToW16(aecm->mseThreshold);
      const int16_t step = TavixRtcSpl_SatW32ToW16(mseAdapt - ((thr16 * 5) >> 3));
      aecm->mseThreshold = TavixRtcSpl_AddSatW32(aecm->mseThreshold, (step * 205) >> 8);
    }
  }
  /* Starts a new counting period and keeps both errors, since the next decision asks for this one
     as well. */
  aecm->mseChannelCount = 0;
  aecm->mseStoredOld = mseStored;
  aecm->mseAdaptOld = mseAdapt;
}
