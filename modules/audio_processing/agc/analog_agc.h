/*
 * The AGC instance's layout and the analog half's internal steps, for the
 * instance functions of gain_control.h and for tests.
 */
#ifndef MODULES_AUDIO_PROCESSING_AGC_ANALOG_AGC_H_
#define MODULES_AUDIO_PROCESSING_AGC_ANALOG_AGC_H_

#include <stdint.h>

#include "modules/audio_processing/agc/digital_agc.h"
#include "modules/audio_processing/agc/gain_control.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kAgcInitCheck = 42, kAgcMuteGuardMs = 8000 };

typedef struct {
  uint32_t fs;
  int16_t compressionGaindB;
  int16_t targetLevelDbfs;
  int16_t agcMode;
  uint8_t limiterEnable;
  TavixRtcAgc_config_t defaultConfig;
  TavixRtcAgc_config_t usedConfig;
  int16_t initFlag;
  int16_t lastError;

  int32_t analogTargetLevel;
  int32_t startUpperLimit;
  int32_t startLowerLimit;
  int32_t upperPrimaryLimit;
  int32_t lowerPrimaryLimit;
  int32_t upperSecondaryLimit;
  int32_t lowerSecondaryLimit;
  uint16_t targetIdx;
  int16_t analogTarget;

  int32_t filterState[8];
  int32_t upperLimit;
  int32_t lowerLimit;
  int32_t Rxx160w32;       /* ten last 16-sample energies / 8 */
  int32_t Rxx16_LPw32;     /* subframe energy low-pass */
  int32_t Rxx160_LPw32;    /* the adaptation measure */
  int32_t Rxx16_LPw32Max;
  int32_t Rxx16_vectorw32[10];
  int32_t Rxx16w32_array[2][5];
  int32_t env[2][10];

  int16_t Rxx16pos;
  int16_t envSum;
  int16_t vadThreshold;
  int16_t inActive;
  int16_t msTooLow;
  int16_t msTooHigh;
  int16_t changeToSlowMode;
  int16_t firstCall;
  int16_t msZero;
  int16_t msecSpeechOuterChange;
  int16_t msecSpeechInnerChange;
  int16_t activeSpeech;
  int16_t muteGuardMs;
  int16_t inQueue;

  int32_t micRef;
  uint16_t gainTableIdx;
  int32_t micGainIdx;
  int32_t micVol;
  int32_t maxLevel;
  int32_t maxAnalog;
  int32_t maxInit;
  int32_t minLevel;
  int32_t minOutput;
  int32_t zeroCtrlMax;

  int16_t scale;
  AgcVad vadMic;
  DigitalAgc digitalAgc;
  int16_t lowLevelSignal;
} Agc_t;

/* One 10 ms step of the level adaptation: -1 for a level outside
 * [minimum, maximum analog]. */
int32_t TavixRtcAgc_ProcessAnalog(void* agcInst, int32_t inMicLevel, int32_t* outMicLevel,
                                  int16_t vadLogRatio, int16_t echo, uint8_t* saturationWarning);
void TavixRtcAgc_UpdateAgcThresholds(Agc_t* stt);
void TavixRtcAgc_SaturationCtrl(Agc_t* stt, uint8_t* saturated, const int32_t* env);
void TavixRtcAgc_ZeroCtrl(Agc_t* stt, int32_t* inMicLevel, const int32_t* env);
void TavixRtcAgc_SpeakerInactiveCtrl(Agc_t* stt);
/* Segment 0-7 of the volume-increase curves for a Q14 volume. */
int16_t TavixRtcAgc_ExpCurve(int16_t volume);

#ifdef __cplusplus
}
#endif

#endif  /* MODULES_AUDIO_PROCESSING_AGC_ANALOG_AGC_H_ */
