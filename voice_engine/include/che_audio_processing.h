// The voice engine's audio-processing view: noise suppression, gain control,
// echo cancellation (full and mobile), two-microphone separation, transient
// suppression, detection, echo metrics and debug recording, over the
// engine's near-end and far-end processing instances. Virtual operations are
// in the order the media engine layer calls them by; do not reorder them.
#pragma once

#include <cstdint>

#include "modules/audio_device/include/audio_device_defines.h"  // RoutingMode
#include "voice_engine/include/audio_engine.h"
#include "voice_engine/include/che_farend_vad_callback.h"

namespace TavixRTC {

// 0 keeps the current level; 1-6 pick a level (see the view's table).
typedef int NsModes;
// 1 adaptive analog, 2 adaptive digital, 3 fixed digital.
typedef int AgcModes;
// 0 keeps the canceller; 1-3 the full canceller (2 high suppression), 4 the
// mobile one.
typedef int EcModes;

struct AgcConfig {
  uint16_t targetLeveldBOv = 0;
  uint16_t digitalCompressionGaindB = 0;
  bool limiterEnable = false;
};

class ChEAudioProcessing {
 public:
  static ChEAudioProcessing* GetInterface(AudioEngine* engine);
  static bool DriftCompensationSupported() { return false; }

  virtual int Release() = 0;
  virtual int SetNearendNsStatus(bool enable, NsModes mode, int unused = 0) = 0;
  virtual int GetNearendNsStatus(bool& enabled, NsModes& mode) = 0;
  virtual int SetBssTargetAngle(float degrees) = 0;
  virtual int SetBssMicrophoneSpacing(float cm) = 0;
  virtual int SetBssDoaTrackingStatus(bool enable) = 0;
  virtual int SetNearendBssStatus(bool enable) = 0;
  virtual int GetNearendBssStatus(bool& enabled) = 0;
  virtual int SetDownlinkCompressionStatus(bool enable) = 0;
  virtual int SetNearendTransSuppStatus(bool enable) = 0;
  virtual int GetNearendTransSuppStatus(bool& enabled) = 0;
  virtual int SetNearendIntelligibilityStatus(bool enable) = 0;
  virtual int SetNearendAgcStatus(bool enable, AgcModes mode) = 0;
  virtual int GetNearendAgcStatus(bool& enabled, AgcModes& mode) = 0;
  virtual int SetNearendAgcConfig(AgcConfig config) = 0;
  virtual int GetNearendAgcConfig(AgcConfig& config) = 0;
  virtual int SetRecordSignalMultiplier(int multiplier) = 0;
  virtual int GetRecordSignalMultiplier() = 0;
  virtual int SetAPMMagicIDRouting(int magicId, RoutingMode routing) = 0;
  virtual int SetEcStatus(bool enable, EcModes mode) = 0;
  virtual int GetEcStatus(bool& enabled, EcModes& mode) = 0;
  virtual int EnableDriftCompensation(bool enable) = 0;
  virtual bool DriftCompensationEnabled() = 0;
  virtual void SetDelayOffsetMs(int offset) = 0;
  virtual int DelayOffsetMs() = 0;
  virtual int SetAECSpecialConfig(int mode, int value2, int value3) = 0;
  virtual int SetEDSpecialConfig(int value1, int value2) = 0;
  virtual int EnableAECNLP(bool enable) = 0;
  virtual int EnableAutoDelayOffset(bool enable) = 0;
  virtual bool AutoDelayOffsetEnabled() = 0;
  virtual int SetAecmMode(RoutingMode mode, bool comfortNoise, int magicId) = 0;
  virtual int EnableHighPassFilter(bool enable) = 0;
  virtual bool IsHighPassFilterEnabled() = 0;
  virtual int SetFarendNsStatus(bool enable, NsModes mode) = 0;
  virtual int GetFarendNsStatus(bool& enabled, NsModes& mode) = 0;
  virtual int SetFarendAgcStatus(bool enable, AgcModes mode) = 0;
  virtual int GetFarendAgcStatus(bool& enabled, AgcModes& mode) = 0;
  virtual int SetFarendAgcConfig(AgcConfig config) = 0;
  virtual int GetFarendAgcConfig(AgcConfig& config) = 0;
  virtual int RegisterFarendVadObserver(ChEFarendVadCallback& observer) = 0;
  virtual int DeRegisterFarendVadObserver() = 0;
  virtual int EnableVoiceDetection(bool enable) = 0;
  virtual int SetEcMetricsStatus(bool enable) = 0;
  virtual int GetEcMetricsStatus(bool& enabled) = 0;
  virtual int GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) = 0;
  virtual int GetEcDelayMetrics(int& median, int& std) = 0;
  virtual int StartDebugRecording(const char* fileNameUTF8) = 0;
  virtual int StopDebugRecording() = 0;
  virtual void ClearAudioPacketQueue() = 0;
  virtual int EnableNearEndMusicDetection(bool enable) = 0;
  virtual bool IsNearEndMusicDetectionEnabled() = 0;
  virtual int EnableNearEndExceptionDetection(bool enable) = 0;
  virtual bool IsNearEndExceptionDetectionEnabled() = 0;
  virtual int SetNearEndExceptionDetectionHowlingControl(bool enable) = 0;
  virtual int SetTypingDetectionStatus(bool enable) = 0;
  virtual int GetTypingDetectionStatus(bool& enabled) = 0;
  virtual int TimeSinceLastTyping(int& seconds) = 0;
  virtual int SetTypingDetectionParameters(int timeWindow, int costPerTyping, int reportingThreshold,
                                           int penaltyDecay, int typeEventDelay) = 0;
  virtual void EnableStereoChannelSwapping(bool enable) = 0;
  virtual bool IsStereoChannelSwappingEnabled() = 0;

 protected:
  virtual ~ChEAudioProcessing() {}
};

}  // namespace TavixRTC
