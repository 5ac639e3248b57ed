// The interface every audio device implements (the platform device, the
// external device and the dummy), and the small utility beside each. Virtual
// operations are in the order the module relies on; do not reorder them.
#pragma once

#include <cstdint>

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/include/audio_device_defines.h"

namespace TavixRTC {

class AudioDeviceBuffer;

class AudioDeviceGeneric {
 public:
  typedef AudioDeviceModule::AudioLayer AudioLayer;
  typedef AudioDeviceModule::WindowsDeviceType WindowsDeviceType;
  typedef AudioDeviceModule::BufferType BufferType;

  virtual int32_t ActiveAudioLayer(AudioLayer& audioLayer) const = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t CurrentPlayoutDevice(char* buffer) = 0;
  virtual int32_t CurrentRecordingDevice(char* buffer) = 0;
  virtual int32_t CurrentPlayoutDeviceName(char* /*buffer*/) { return 0; }
  virtual int32_t CurrentRecordingDeviceName(char* /*buffer*/) { return 0; }
  virtual int32_t CurrentPlayoutDeviceType(char* /*buffer*/) { return 0; }
  virtual int32_t CurrentRecordingDeviceType(char* /*buffer*/) { return 0; }

  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(const char* deviceId) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(const char* deviceId) = 0;
  virtual int32_t SetPlayoutDevice(WindowsDeviceType /*device*/) { return -1; }
  virtual int32_t SetRecordingDevice(WindowsDeviceType /*device*/) { return -1; }

  virtual int32_t PlayoutIsAvailable(bool& available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool& available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;

  virtual int32_t SetAudioDeviceVPIOState(bool /*enable*/) { return -1; }
  virtual int32_t SetAudioEarsBack(bool /*enable*/) { return -1; }
  virtual int32_t SwitchRecordingMicSource() { return -1; }
  virtual void EnableLoopbackRecording(bool /*enable*/) {}
  virtual int32_t InitLoopbackRecording() { return -1; }
  virtual int32_t StartLoopbackRecording() { return -1; }
  virtual int32_t StopLoopbackRecording() { return -1; }

  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;
  virtual int32_t QueryLoudspeakerStatus(int* status) = 0;

  virtual int32_t SetAGC(bool enable) = 0;
  virtual bool AGC() const = 0;
  virtual int32_t SetWaveOutVolume(uint16_t /*volumeLeft*/, uint16_t /*volumeRight*/) {
    return -1;
  }
  virtual int32_t WaveOutVolume(uint16_t& /*volumeLeft*/, uint16_t& /*volumeRight*/) const {
    return -1;
  }

  virtual int32_t SpeakerIsAvailable(bool& available) = 0;
  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t MicrophoneIsAvailable(bool& available) = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;

  virtual int32_t SpeakerVolumeIsAvailable(bool& available) = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t& volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t& maxVolume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t& minVolume) const = 0;
  virtual int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const = 0;
  virtual int32_t MicrophoneVolumeIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t& volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t& minVolume) const = 0;
  virtual int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const = 0;

  virtual int32_t SpeakerMuteIsAvailable(bool& available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool& enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool& enabled) const = 0;
  virtual int32_t MicrophoneBoostIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneBoost(bool enable) = 0;
  virtual int32_t MicrophoneBoost(bool& enabled) const = 0;

  virtual int32_t StereoPlayoutIsAvailable(bool& available) = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool& enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool& available) = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool& enabled) const = 0;

  virtual int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS) = 0;
  virtual int32_t PlayoutBuffer(BufferType& type, uint16_t& sizeMS) const = 0;
  virtual int32_t PlayoutDelay(uint16_t& delayMS) const = 0;
  virtual int32_t RecordingDelay(uint16_t& delayMS) const = 0;
  virtual int32_t GetPlayoutAudioParameters(AudioParameters* params) const = 0;
  virtual int32_t GetRecordAudioParameters(AudioParameters* params) const = 0;
  virtual int32_t CPULoad(uint16_t& load) const = 0;

  // Each default traces that the platform lacks it and fails.
  virtual int32_t SetRecordingSampleRate(const uint32_t samplesPerSec);
  virtual int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec);
  virtual int32_t NotifyLoudspeakerStatus(bool /*enable*/) { return 0; }
  virtual int32_t SetLoudspeakerStatus(bool enable);
  virtual int32_t GetLoudspeakerStatus(bool& enable) const;
  virtual int32_t ResetAudioDevice();
  virtual int32_t SoundDeviceControl(unsigned int par1, void* par2, unsigned int par3, void* par4,
                                     unsigned int* par5);

  virtual bool BuiltInAECIsAvailable() const;
  virtual int32_t EnableBuiltInAEC(bool enable);
  virtual bool BuiltInAECIsEnabled() const;
  virtual int32_t SetAudioMode(int mode);
  virtual int GetAudioMode() const;

  virtual int32_t WindowsDeviceChange(bool& changed) {
    changed = false;
    return -1;
  }
  virtual void ClearWindowsDeviceChange() {}
  virtual int32_t GetWindowsDeviceErrorCode() { return 0; }
  virtual bool MacDataSourceChange(RoutingMode& /*mode*/) { return false; }
  virtual bool iOSDeviceMalfunction() { return false; }

  virtual bool PlayoutWarning() const = 0;
  virtual bool PlayoutError() const = 0;
  virtual bool RecordingWarning() const = 0;
  virtual bool RecordingError() const = 0;
  virtual void ClearPlayoutWarning() = 0;
  virtual void ClearPlayoutError() = 0;
  virtual void ClearRecordingWarning() = 0;
  virtual void ClearRecordingError() = 0;

  virtual void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) = 0;
  virtual ~AudioDeviceGeneric() {}
};

class AudioDeviceUtility {
 public:
  // Milliseconds of the engine's monotonic tick clock, truncated to 32 bits. The wall clock
  // would let a time change stall the once-a-second poll and its warning gates.
  static uint32_t GetTimeInMS();
  // Reads one key from standard input without echo, swallowing a following
  // newline, and restores the terminal.
  static void WaitForKey();
  // True when the first |length| characters match, ignoring case.
  static bool StringCompare(const char* str1, const char* str2, const uint32_t length);

  virtual int32_t Init() = 0;
  virtual ~AudioDeviceUtility() {}
};

}  // namespace TavixRTC
