// A device without hardware: a worker thread clocks one 10 ms block per active
// direction through the device buffer, so the engine encodes, sends, pulls and
// mixes exactly as with a sound card while an application supplies and takes
// the audio through the engine's raw-audio hooks.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/audio_device_generic.h"

namespace TavixRTC {

// Forward declarations are enough because these types appear below as pointers and references;
// code that creates or deletes one needs its full header.
class Config;
class CriticalSectionWrapper;
class EventWrapper;
class ThreadWrapper;

// API threads and the worker thread share one object, and the state that crosses between them sits
// in the atomic flags below. Both sample buffers are members, so an instance takes at least twice
// kMaxBufferSizeBytes and belongs on the heap rather than on a small thread stack.
class AudioDeviceExternal : public AudioDeviceGeneric {
 public:
  AudioDeviceExternal(const Config* config, int32_t id);
  ~AudioDeviceExternal() override;

  // How long a start waits for the worker thread to confirm it.
  static constexpr unsigned long kStartTimeoutMs = 10000;

  // Results come back through references here but through pointers in AudioDeviceModule, so a null
  // check has to happen before the pointer is dereferenced for this call.
  int32_t ActiveAudioLayer(AudioLayer& audioLayer) const override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;

  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t CurrentPlayoutDevice(char* buffer) override;
  int32_t CurrentRecordingDevice(char* buffer) override;

  // Declaring these overloads hides the base class's other overloads of the same name. The
  // using-declarations after them bring the rest back, so a call with another argument type still
  // finds its base version.
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(const char* deviceId) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(const char* deviceId) override;
  using AudioDeviceGeneric::SetPlayoutDevice;
  using AudioDeviceGeneric::SetRecordingDevice;

  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;

  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;
  int32_t QueryLoudspeakerStatus(int* status) override;

  int32_t SetAGC(bool enable) override;
  bool AGC() const override;

  int32_t SpeakerIsAvailable(bool& available) override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t MicrophoneIsAvailable(bool& available) override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;

  int32_t SpeakerVolumeIsAvailable(bool& available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t& volume) const override;
  int32_t MaxSpeakerVolume(uint32_t& maxVolume) const override;
  int32_t MinSpeakerVolume(uint32_t& minVolume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const override;
  int32_t MicrophoneVolumeIsAvailable(bool& available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t& volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const override;
  int32_t MinMicrophoneVolume(uint32_t& minVolume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const override;

  int32_t SpeakerMuteIsAvailable(bool& available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool& enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool& available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool& enabled) const override;
  int32_t MicrophoneBoostIsAvailable(bool& available) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t MicrophoneBoost(bool& enabled) const override;

  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool& enabled) const override;

  int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS) override;
  int32_t PlayoutBuffer(BufferType& type, uint16_t& sizeMS) const override;
  int32_t PlayoutDelay(uint16_t& delayMS) const override;
  int32_t RecordingDelay(uint16_t& delayMS) const override;
  int32_t GetPlayoutAudioParameters(AudioParameters* params) const override;
  int32_t GetRecordAudioParameters(AudioParameters* params) const override;
  int32_t CPULoad(uint16_t& load) const override;

  bool PlayoutWarning() const override;
  bool PlayoutError() const override;
  bool RecordingWarning() const override;
  bool RecordingError() const override;
  void ClearPlayoutWarning() override;
  void ClearPlayoutError() override;
  void ClearRecordingWarning() override;
  void ClearRecordingError() override;

  void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) override;

  // The rate the device runs at: the engine's "che.audio.audioSampleRate"
  // when it is a whole number of 10 ms frames per second up to 192000 Hz,
  // else 48000.
  static uint32_t ChooseSampleRate(const Config* config);

 private:
  // A static member has no object of its own, so the device has to travel through |obj|.
  static bool ThreadFunc(void* obj);
  bool ThreadProcess();

  const Config* config_;
  AudioDeviceBuffer* audioBuffer_;
  // The lock and the events are reference members: they must exist before the constructor body
  // runs, cannot be rebound later, and leave the class without a copy assignment.
  CriticalSectionWrapper& critSect_;
  EventWrapper& timeEvent_;
  // One event for each direction keeps a confirmed recording start from being taken for a playout
  // start when both are awaited.
  EventWrapper& recStartEvent_;
  EventWrapper& playStartEvent_;
  ThreadWrapper* ptrThread_;
  uint32_t threadID_;
  int32_t id_;
  uint16_t inputDeviceIndex_;
  uint16_t outputDeviceIndex_;
  bool inputDeviceIsSpecified_;
  bool outputDeviceIsSpecified_;
  // The constant counts bytes and a sample takes two, hence the halving. A 10 ms stereo block at
  // 48000 Hz is 480 frames, which makes 960 samples or 1920 bytes; at 192000 Hz it is four times
  // that.
  int16_t captureBuffer_[kMaxBufferSizeBytes / 2];
  int16_t playoutBuffer_[kMaxBufferSizeBytes / 2];
  // Read by API threads while the worker sets them.
  std::atomic<bool> initialized_;
  // Atomicity covers one flag at a time. Two flags read one after the other may come from
  // different moments, so a decision that needs a matching pair needs the lock as well.
  std::atomic<bool> recording_;
  std::atomic<bool> playing_;
  std::atomic<bool> recIsInitialized_;
  std::atomic<bool> playIsInitialized_;
  std::atomic<bool> startRec_;
  std::atomic<bool> startPlay_;
  uint16_t playoutDelay_;
  uint16_t recordingDelay_;
  std::atomic<uint16_t> playWarning_;
  std::atomic<uint16_t> playError_;
  std::atomic<uint16_t> recWarning_;
  std::atomic<uint16_t> recError_;
  // The 10 ms grid: the first tick's time and the ticks counted since.
  int64_t tickOrigin_;
  // Counting ticks from a fixed origin keeps a late wake-up from shifting the later ones: tick 300
  // belongs 3000 ms after the first, however late tick 299 ran.
  int64_t tickCount_;
  // A 10 ms block holds this rate divided by 100 frames: 441 at 44100 Hz. A configured 11025 would
  // need 110.25 frames, so by the rule of ChooseSampleRate it gives way to 48000.
  uint32_t sampleRate_;
};

}  // namespace TavixRTC
