// The audio-processing view: maps the view's modes onto the processing
// components of the near-end and far-end instances, checks that the engine
// is initialised, records refusals and forwards.
#pragma once

#include "voice_engine/include/che_audio_processing.h"
#include "voice_engine/shared_data.h"

namespace TavixRTC {

class ChEAudioProcessingImpl : public ChEAudioProcessing {
 public:
  int SetNearendNsStatus(bool enable, NsModes mode, int unused = 0) override;
  int GetNearendNsStatus(bool& enabled, NsModes& mode) override;
  int SetBssTargetAngle(float degrees) override;
  int SetBssMicrophoneSpacing(float cm) override;
  int SetBssDoaTrackingStatus(bool enable) override;
  int SetNearendBssStatus(bool enable) override;
  int GetNearendBssStatus(bool& enabled) override;
  int SetDownlinkCompressionStatus(bool enable) override;
  int SetNearendTransSuppStatus(bool enable) override;
  int GetNearendTransSuppStatus(bool& enabled) override;
  int SetNearendIntelligibilityStatus(bool enable) override;
  int SetNearendAgcStatus(bool enable, AgcModes mode) override;
  int GetNearendAgcStatus(bool& enabled, AgcModes& mode) override;
  int SetNearendAgcConfig(AgcConfig config) override;
  int GetNearendAgcConfig(AgcConfig& config) override;
  int SetRecordSignalMultiplier(int multiplier) override;
  int GetRecordSignalMultiplier() override;
  int SetAPMMagicIDRouting(int magicId, RoutingMode routing) override;
  int SetEcStatus(bool enable, EcModes mode) override;
  int GetEcStatus(bool& enabled, EcModes& mode) override;
  int EnableDriftCompensation(bool enable) override;
  bool DriftCompensationEnabled() override;
  void SetDelayOffsetMs(int offset) override;
  int DelayOffsetMs() override;
  int SetAECSpecialConfig(int mode, int value2, int value3) override;
  int SetEDSpecialConfig(int value1, int value2) override;
  int EnableAECNLP(bool enable) override;
  int EnableAutoDelayOffset(bool enable) override;
  bool AutoDelayOffsetEnabled() override;
  int SetAecmMode(RoutingMode mode, bool comfortNoise, int magicId) override;
  int EnableHighPassFilter(bool enable) override;
  bool IsHighPassFilterEnabled() override;
  int SetFarendNsStatus(bool enable, NsModes mode) override;
  int GetFarendNsStatus(bool& enabled, NsModes& mode) override;
  int SetFarendAgcStatus(bool enable, AgcModes mode) override;
  int GetFarendAgcStatus(bool& enabled, AgcModes& mode) override;
  int SetFarendAgcConfig(AgcConfig config) override;
  int GetFarendAgcConfig(AgcConfig& config) override;
  int RegisterFarendVadObserver(ChEFarendVadCallback& observer) override;
  int DeRegisterFarendVadObserver() override;
  int EnableVoiceDetection(bool enable) override;
  int SetEcMetricsStatus(bool enable) override;
  int GetEcMetricsStatus(bool& enabled) override;
  int GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) override;
  int GetEcDelayMetrics(int& median, int& std) override;
  int StartDebugRecording(const char* fileNameUTF8) override;
  int StopDebugRecording() override;
  void ClearAudioPacketQueue() override;
  int EnableNearEndMusicDetection(bool enable) override;
  bool IsNearEndMusicDetectionEnabled() override;
  int EnableNearEndExceptionDetection(bool enable) override;
  bool IsNearEndExceptionDetectionEnabled() override;
  int SetNearEndExceptionDetectionHowlingControl(bool enable) override;
  int SetTypingDetectionStatus(bool enable) override;
  int GetTypingDetectionStatus(bool& enabled) override;
  int TimeSinceLastTyping(int& seconds) override;
  int SetTypingDetectionParameters(int timeWindow, int costPerTyping, int reportingThreshold, int penaltyDecay,
                                   int typeEventDelay) override;
  void EnableStereoChannelSwapping(bool enable) override;
  bool IsStereoChannelSwappingEnabled() override;

  // The noise-suppression level a mode sets (-1: keep the current level),
  // and the mode a level reads back as (-1: none).
  static int NsLevelOf(NsModes mode);
  static int NsModeOf(int level);

 protected:
  explicit ChEAudioProcessingImpl(SharedData* shared);
  ~ChEAudioProcessingImpl() override;

 private:
  bool CheckInitialized(const char* name);
  // 0 stays 0; anything else records 8097 with |message| at |level| and gives -1.
  int Refused(int result, const char* message, TraceLevel level = kTraceError);
  int SetAgcConfig(AudioProcessing* apm, const AgcConfig& config, const char* const messages[3]);
  int GetAgcConfig(AudioProcessing* apm, AgcConfig& config);
  int NotSupported(const char* name);

  // True: the full echo canceller is the current choice; false: the mobile one.
  bool isAecMode_ = true;
  SharedData* const shared_;
};

}  // namespace TavixRTC
