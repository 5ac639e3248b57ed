// The base part of the voice engine: its shared data, the lifecycle, the send
// path, the device events and the settings behind the ChEBase view, and the
// engine's roles towards the device module (audio and event callbacks), the
// send coding module (packetisation and VAD callbacks) and an external
// transport.
#pragma once

#include <memory>

#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "voice_engine/audio_send_path.h"
#include "voice_engine/capture_path.h"
#include "voice_engine/device_events.h"
#include "voice_engine/engine_lifecycle.h"
#include "voice_engine/engine_settings.h"
#include "voice_engine/include/che_base.h"
#include "voice_engine/include/che_farend_vad_callback.h"
#include "voice_engine/playout_path.h"
#include "voice_engine/receive_path.h"
#include "voice_engine/shared_data.h"

namespace TavixRTC {

class ChEBaseImpl : public SharedData,
                    public ChEBase,
                    public AudioTransport,
                    public AudioDeviceObserver,
                    public Transport,
                    public AudioPacketizationCallback,
                    public ACMVADCallback {
 public:
  // |device| replaces the module of the configured layer (tests), |clock|
  // the real-time clock of the audio paths.
  ChEBaseImpl(const Config* config, AudioDeviceModule* device, Clock* clock = nullptr);
  ~ChEBaseImpl() override;

  // ChEBase
  int RegisterAudioEngineObserver(AudioEngineObserver& observer) override;
  int DeRegisterAudioEngineObserver() override;
  int Init(bool external = false) override;
  int Terminate() override;
  int StartReceive() override;
  int StopReceive() override;
  int StartPlayout() override;
  int StopPlayout() override;
  int StartSend() override;
  int StopSend() override;
  int QueryLoudspeakerStatus(int* route) override;
  int SetDualChannelProcessing(bool enabled) override;
  int InitHWTest(bool playoutTest) override;
  int TerminateTest() override;
  int StartTestSend(int reportIntervalMs) override;
  int StopTestSend() override;
  int StartTestPlayout(const char* file, int decodeRate) override;
  int StopTestPlayout(bool decode) override;
  int GetVersion(char* version) override;
  int LastError() override;
  int SetOnHoldStatus(bool enable, OnHoldModes mode = kHoldSendAndPlay) override;
  int GetOnHoldStatus(bool& enabled, OnHoldModes& mode) override;
  int StartRecapPlaying() override;
  int StopRecapPlaying() override;
  void ClearCodecInternalBuffer() override;
  int SetBweEnable(bool enable) override;
  int SetRecapFunctionEnable(int enable) override;
  int SetVolumeReportEnable(int interval, int smooth) override;
  int StartFileAsInput(const char* file_name) override;
  int ReStartFileAsInput() override;
  int StartRecordIntro(const char* file, int sampleRate, int durationMs) override;
  int StopRecordIntro() override;
  int StartRenderFarendAudioFile(const char* path, int cycles, bool to_far_end, bool replace) override;
  int StopRenderFarendAudioFile() override;
  int PauseRenderFarendAudioFile(bool pause) override;
  int SetRenderFarendAudioFileMode(bool replace) override;
  int SetRenderFarendAudioFileVolume(int percent) override;
  int GetRenderFarendAudioFileVolume() override;
  int GetRenderFarendAudioFileLengthMs() override;
  int GetRenderFarendAudioFilePlayedMs() override;
  int StoreFarendAudioFileState() override;
  int RestoreFarendAudioFileState() override;
  int SetAudioFilePositionMillisecond(int ms) override;
  int GetAudioFilePositionMillisecond() override;
  int PlayEffect(unsigned int sound_id, const char* path, bool loop, float pitch, float pan, float gain) override;
  int StopEffect(unsigned int sound_id) override;
  int StopAllEffects() override;
  int PreloadEffect(unsigned int sound_id, const char* path) override;
  int UnloadEffect(unsigned int sound_id) override;
  int PauseEffect(unsigned int sound_id) override;
  int PauseAllEffects() override;
  int ResumeEffect(unsigned int sound_id) override;
  int ResumeAllEffects() override;
  double GetEffectsVolume() override;
  int SetEffectsVolume(double volume) override;
  int PlaceSoundPosition(unsigned int uid, float x, float y, float z) override;
  int StartCallRecording(const char* fileName) override;
  int StopCallRecording() override;
  int StartNearEndRecording(const char* fileName) override;
  int StopNearEndRecording() override;
  int StartFarEndRecording(const char* fileName) override;
  int StopFarEndRecording() override;
  int SetPlayoutSignalMultiplier(int multiplier) override;
  int SetCaptureRawDataFormat(int rate, int channels, int mode) override;
  int SetCaptureRawDataInterval(int interval) override;
  int SetRenderRawDataFormat(int rate, int channels, int mode) override;
  int SetRenderRawDataInterval(int interval) override;
  int SetMixedRawDataFormat(int rate, int interval) override;
  int QueryUrlFileSampleRate(const char* url, int& rate) override;
  int EnableBinauralMixing(bool enable) override;
  int SetMultiFrameInterleave(int frames, int interleave) override;
  int SetNetJitterPlayoutMode(NetJitterModes mode) override;
  int GetNetJitterPlayoutMode(NetJitterModes& mode) override;
  int SetNetJitterMaximumPlayoutDelay(unsigned int uid, int delay_ms) override;
  int SetNetJitterMinimumPlayoutDelay(unsigned int uid, int delay_ms) override;
  int SetAudioRouting(int routing) override;
  int SetExternalJitterInfo(unsigned int uid, int delay_ms, bool flag) override;
  int setMuteStatus(bool muted) override;
  int SetDtxMode(int mode) override;
  int SetMuteOutput(bool mute) override;
  int NotifyPlayoutDevice(const char* name) override;
  int NotifyRecordingDevice(const char* name) override;
  int GetPlayoutTimestampNir(unsigned int uid, unsigned int* timestamp) override;
  int registerJitterStatisticsCallBack(ChENetJitter& source) override;
  int deRegisterJitterStatisticsCallBack() override;

  // Not views' slots: the packet sinks (ChENetwork forwards here) and the
  // far-end VAD observer.
  int RegisterChETransport(ChETransport& transport) { return lifecycle_.RegisterChETransport(transport); }
  int DeRegisterChETransport() { return lifecycle_.DeRegisterChETransport(); }
  int RegisterExternalTransport(Transport& transport) { return lifecycle_.RegisterExternalTransport(transport); }
  int DeRegisterExternalTransport() { return lifecycle_.DeRegisterExternalTransport(); }
  int RegisterVadObserver(ChEFarendVadCallback& observer);
  int DeRegisterVadObserver();
  // The registered far-end VAD observer while enabled, else null.
  ChEFarendVadCallback* vad_observer() const;

  // AudioTransport
  int32_t RecordedDataIsAvailable(const void* audioSamples, const uint32_t nSamples, const uint8_t nBytesPerSample,
                                  const uint8_t nChannels, const uint32_t samplesPerSec, const uint32_t totalDelayMS,
                                  const int32_t clockDrift, const uint32_t currentMicLevel, const bool keyPressed,
                                  uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(const uint32_t nSamples, const uint8_t nBytesPerSample, const uint8_t nChannels,
                           const uint32_t samplesPerSec, void* audioSamples, uint32_t& nSamplesOut) override;
  int32_t LoopbackDataIsAvailable(const void* audioSamples, const uint32_t nSamples, const uint8_t nBytesPerSample,
                                  const uint8_t nChannels, const uint32_t samplesPerSec) override;

  // AudioDeviceObserver
  void OnErrorIsReported(const EventCode error) override { device_events_.OnErrorIsReported(error); }
  void OnWarningIsReported(const EventCode warning) override { device_events_.OnWarningIsReported(warning); }
  void OnWindowsDeviceChange() override { device_events_.OnWindowsDeviceChange(); }
  void OnMacDataSourceChange(RoutingMode mode) override { device_events_.OnMacDataSourceChange(mode); }
  void OniOSDeviceMalfunction(int code) override { device_events_.OniOSDeviceMalfunction(code); }
  void OniOSAudioRoutingChange(int route) override { device_events_.OniOSAudioRoutingChange(route); }
  void OniOSDeviceSampleRateChange(int rate) override { device_events_.OniOSDeviceSampleRateChange(rate); }
  void OniOSAudioCategoryNotPlayAndRecord() override { device_events_.OniOSAudioCategoryNotPlayAndRecord(); }

  // Transport
  int SendPacket(int channel, const void* data, int length, int, uint32_t, int32_t, int32_t, int32_t) override {
    return lifecycle_.SendPacket(channel, data, length);
  }
  int SendRTCPPacket(int channel, const void* data, int length) override {
    return lifecycle_.SendRTCPPacket(channel, data, length);
  }

  // AudioPacketizationCallback and ACMVADCallback
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, const uint8_t* payload,
                   uint16_t payload_size, const RTPFragmentationHeader* fragmentation) override;
  int32_t InFrameType(int16_t frame_type) override { return send_path_.InFrameType(frame_type); }

  EngineLifecycle& lifecycle() { return lifecycle_; }
  AudioSendPath& send_path() { return send_path_; }
  EngineSettings& settings() { return settings_; }
  CapturePath& capture_path() { return capture_; }
  PlayoutPath& playout_path() { return playout_; }
  ReceivePath& receive_path() { return receive_; }
  CriticalSectionWrapper* callback_lock() const { return callback_lock_.get(); }

 protected:
  // For a slot whose service this engine does not have.
  int NotSupported(const char* name);
  // The mixer's far-end file and effects; null (recorded) when absent.
  FarendFileFace* FarendFile(const char* name);
  EffectsFace* Effects(const char* name);
  // A file or effect that would not start.
  void ReportFileError();
  int Recording(const char* name, const char* file, int (RecordingsFace::*start)(const char*));
  int StopRecording(const char* name, int (RecordingsFace::*stop)());

 private:
  std::unique_ptr<CriticalSectionWrapper> callback_lock_;
  AudioSendPath send_path_;
  EngineLifecycle lifecycle_;
  EngineDeviceEvents device_events_;
  EngineSettings settings_;
  AudioPathCounters counters_;
  std::unique_ptr<RecordingsFace> recordings_;
  CapturePath capture_;
  PlayoutPath playout_;
  ReceivePath receive_;
  // Made by the first InitHWTest, kept until the engine goes.
  std::unique_ptr<DeviceTestFace> device_test_;
  ChEFarendVadCallback* vad_observer_ = nullptr;
  bool vad_observer_enabled_ = false;
};

}  // namespace TavixRTC
