// The voice engine's base view: lifecycle, start and stop of the three
// directions, the version and last error, and the settings, files, effects,
// recordings and device test of the running engine. Virtual operations are
// in the order the media engine layer calls them by; do not reorder them.
#pragma once

#include "voice_engine/include/audio_engine.h"
#include "voice_engine/include/audio_engine_observer.h"
#include "voice_engine/include/netjitter.h"

namespace TavixRTC {

// The jitter buffer's playout modes as the base view names them.
enum NetJitterModes { kNetJitterDefault = 0, kNetJitterStreaming = 1, kNetJitterFax = 2, kNetJitterOff = 3 };
// Which side an on-hold switch affects.
enum OnHoldModes { kHoldSendAndPlay = 0, kHoldSendOnly = 1, kHoldPlayOnly = 2 };

class ChEBase {
 public:
  // Null for a null engine; otherwise the engine gains a reference.
  static ChEBase* GetInterface(AudioEngine* engine);

  virtual int Release() = 0;
  virtual int RegisterAudioEngineObserver(AudioEngineObserver& observer) = 0;
  virtual int DeRegisterAudioEngineObserver() = 0;
  virtual int Init(bool external = false) = 0;
  virtual int Terminate() = 0;
  virtual int StartReceive() = 0;
  virtual int StopReceive() = 0;
  virtual int StartPlayout() = 0;
  virtual int StopPlayout() = 0;
  virtual int StartSend() = 0;
  virtual int StopSend() = 0;
  virtual int QueryLoudspeakerStatus(int* route) = 0;
  virtual int SetDualChannelProcessing(bool enabled) = 0;
  virtual int InitHWTest(bool playoutTest) = 0;
  virtual int TerminateTest() = 0;
  virtual int StartTestSend(int reportIntervalMs) = 0;
  virtual int StopTestSend() = 0;
  virtual int StartTestPlayout(const char* file, int decodeRate) = 0;
  virtual int StopTestPlayout(bool decode) = 0;
  // |version| holds at least 256 bytes.
  virtual int GetVersion(char* version) = 0;
  virtual int LastError() = 0;
  virtual int SetOnHoldStatus(bool enable, OnHoldModes mode = kHoldSendAndPlay) = 0;
  virtual int GetOnHoldStatus(bool& enabled, OnHoldModes& mode) = 0;
  virtual int StartRecapPlaying() = 0;
  virtual int StopRecapPlaying() = 0;
  virtual void ClearCodecInternalBuffer() = 0;
  virtual int SetBweEnable(bool enable) = 0;
  virtual int SetRecapFunctionEnable(int enable) = 0;
  virtual int SetVolumeReportEnable(int interval, int smooth) = 0;
  virtual int StartFileAsInput(const char* file_name) = 0;
  virtual int ReStartFileAsInput() = 0;
  virtual int StartRecordIntro(const char* file, int sampleRate, int durationMs) = 0;
  virtual int StopRecordIntro() = 0;
  virtual int StartRenderFarendAudioFile(const char* path, int cycles, bool to_far_end, bool replace) = 0;
  virtual int StopRenderFarendAudioFile() = 0;
  virtual int PauseRenderFarendAudioFile(bool pause) = 0;
  virtual int SetRenderFarendAudioFileMode(bool replace) = 0;
  virtual int SetRenderFarendAudioFileVolume(int percent) = 0;
  virtual int GetRenderFarendAudioFileVolume() = 0;
  virtual int GetRenderFarendAudioFileLengthMs() = 0;
  virtual int GetRenderFarendAudioFilePlayedMs() = 0;
  virtual int StoreFarendAudioFileState() = 0;
  virtual int RestoreFarendAudioFileState() = 0;
  virtual int SetAudioFilePositionMillisecond(int ms) = 0;
  virtual int GetAudioFilePositionMillisecond() = 0;
  virtual int PlayEffect(unsigned int sound_id, const char* path, bool loop, float pitch, float pan,
                         float gain) = 0;
  virtual int StopEffect(unsigned int sound_id) = 0;
  virtual int StopAllEffects() = 0;
  virtual int PreloadEffect(unsigned int sound_id, const char* path) = 0;
  virtual int UnloadEffect(unsigned int sound_id) = 0;
  virtual int PauseEffect(unsigned int sound_id) = 0;
  virtual int PauseAllEffects() = 0;
  virtual int ResumeEffect(unsigned int sound_id) = 0;
  virtual int ResumeAllEffects() = 0;
  virtual double GetEffectsVolume() = 0;
  virtual int SetEffectsVolume(double volume) = 0;
  virtual int PlaceSoundPosition(unsigned int uid, float x, float y, float z) = 0;
  virtual int StartCallRecording(const char* fileName) = 0;
  virtual int StopCallRecording() = 0;
  virtual int StartNearEndRecording(const char* fileName) = 0;
  virtual int StopNearEndRecording() = 0;
  virtual int StartFarEndRecording(const char* fileName) = 0;
  virtual int StopFarEndRecording() = 0;
  virtual int SetPlayoutSignalMultiplier(int multiplier) = 0;
  virtual int SetCaptureRawDataFormat(int rate, int channels, int mode) = 0;
  virtual int SetCaptureRawDataInterval(int interval) = 0;
  virtual int SetRenderRawDataFormat(int rate, int channels, int mode) = 0;
  virtual int SetRenderRawDataInterval(int interval) = 0;
  virtual int SetMixedRawDataFormat(int rate, int interval) = 0;
  virtual int QueryUrlFileSampleRate(const char* url, int& rate) = 0;
  virtual int EnableBinauralMixing(bool enable) = 0;
  virtual int SetMultiFrameInterleave(int frames, int interleave) = 0;
  virtual int SetNetJitterPlayoutMode(NetJitterModes mode) = 0;
  virtual int GetNetJitterPlayoutMode(NetJitterModes& mode) = 0;
  virtual int SetNetJitterMaximumPlayoutDelay(unsigned int uid, int delay_ms) = 0;
  virtual int SetNetJitterMinimumPlayoutDelay(unsigned int uid, int delay_ms) = 0;
  virtual int SetAudioRouting(int routing) = 0;
  virtual int SetExternalJitterInfo(unsigned int uid, int delay_ms, bool flag) = 0;
  virtual int setMuteStatus(bool muted) = 0;
  virtual int SetDtxMode(int mode) = 0;
  virtual int SetMuteOutput(bool mute) = 0;
  virtual int NotifyPlayoutDevice(const char* name) = 0;
  virtual int NotifyRecordingDevice(const char* name) = 0;
  virtual int GetPlayoutTimestampNir(unsigned int uid, unsigned int* timestamp) = 0;
  virtual int registerJitterStatisticsCallBack(ChENetJitter& source) = 0;
  virtual int deRegisterJitterStatisticsCallBack() = 0;

 protected:
  virtual ~ChEBase() {}
};

}  // namespace TavixRTC
