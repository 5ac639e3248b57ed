/*
 * The digital half of the AGC: the compressor gain table, the envelope
 * followers that turn each 1 ms subframe's level into a gain, the speech-pause
 * gate, the overload limit and the start-up hold, and the small energy-based
 * voice detector that steers the slow follower. Fixed point throughout.
 */
#ifndef MODULES_AUDIO_PROCESSING_AGC_DIGITAL_AGC_H_
#define MODULES_AUDIO_PROCESSING_AGC_DIGITAL_AGC_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kAgcModeUnchanged = 0, kAgcModeAdaptiveAnalog = 1, kAgcModeAdaptiveDigital = 2,
       kAgcModeFixedDigital = 3 };

/* Blocks of the start-up hold: 200 at unity, then 100 each at 1.5, 2.0, 3.0. */
enum { kAgcHoldonBlocks = 500 };

typedef struct {
  int32_t downState[8];   /* down-sampler state */
  int16_t HPstate;        /* one-pole high-pass memory */
  int16_t counter;        /* blocks seen, up to 250 */
  int16_t logRatio;       /* Q10, the returned decision measure */
  int16_t meanLongTerm;   /* Q10 */
  int32_t varianceLongTerm; /* Q8 */
  int16_t stdLongTerm;    /* Q10 */
  int16_t meanShortTerm;  /* Q10 */
  int32_t varianceShortTerm; /* Q8 */
  int16_t stdShortTerm;   /* Q10 */
} AgcVad;

typedef struct {
  int32_t capacitorSlow;
  int32_t capacitorFast;
  int32_t gain;           /* Q16, the last subframe gain of the previous block */
  int32_t gainTable[32];  /* Q16, by leading zeros of the envelope */
  int16_t gatePrevious;
  int16_t agcMode;
  AgcVad vadNearend;
  AgcVad vadFarend;
  int32_t holdonCounter;  /* blocks since initialisation, stops at the hold's end */
} DigitalAgc;

int32_t TavixRtcAgc_InitDigital(DigitalAgc* digitalAgcInst, int16_t agcMode);
void TavixRtcAgc_InitVad(AgcVad* vadInst);

/* 0, or -1 when the compression gain gives a generator index outside its
 * table (the table is then left as it was). */
int32_t TavixRtcAgc_CalculateGainTable(int32_t* gainTable, int16_t compressionGaindB,
                                       int16_t targetLevelDbfs, uint8_t limiterEnable,
                                       int16_t analogTarget);

int32_t TavixRtcAgc_AddFarendToDigital(DigitalAgc* digitalAgcInst, const int16_t* inFar,
                                       int16_t nrSamples);

/* 80 or 160 samples (10 ms at 8 or 16 kHz); returns the new log ratio (Q10). */
int16_t TavixRtcAgc_ProcessVad(AgcVad* vadInst, const int16_t* in, int16_t nrSamples);

/* One 10 ms block. The high band is copied at 32 and 48 kHz when both of its
 * pointers are given; it is never scaled here. 0, or -1 for another rate. */
int32_t TavixRtcAgc_ProcessDigital(DigitalAgc* digitalAgcInst, const int16_t* inNear,
                                   const int16_t* inNear_H, int16_t* out, int16_t* out_H,
                                   uint32_t FS, int16_t lowLevelSignal, int debug);

#ifdef __cplusplus
}
#endif

#endif  /* MODULES_AUDIO_PROCESSING_AGC_DIGITAL_AGC_H_ */
