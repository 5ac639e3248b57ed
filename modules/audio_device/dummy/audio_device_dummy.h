// A device that does nothing: Init and Terminate succeed, everything else
// fails, so a module with the dummy layer initialises but never plays or
// records.
#pragma once

#include "modules/audio_device/audio_device_generic.h"

namespace TavixRTC {

// Holds no state at all: each answer is a constant, so calls may come in any order and from any
// thread without a lock. Failing methods leave their output arguments unwritten, so a caller must
// look at the return value before it reads them.
class AudioDeviceDummy : public AudioDeviceGeneric {
 public:
  explicit AudioDeviceDummy(int32_t /*id*/) {}
  ~AudioDeviceDummy() override {}

  // Fails rather than naming a layer, unlike the external device, which reports kDummyAudio and
  // returns 0.
  int32_t ActiveAudioLayer(AudioLayer&) const override { return -1; }
  int32_t Init() override { return 0; }
  int32_t Terminate() override { return 0; }
  // True even before Init and after Terminate, so it says nothing about whether the module was
  // initialized.
  bool Initialized() const override { return true; }

  // The failure value sits where a count is expected. Keep it signed: a loop up to -1 runs zero
  // times, but a cast to uint16_t would turn it into 65535 devices.
  int16_t PlayoutDevices() override { return -1; }
  int16_t RecordingDevices() override { return -1; }
  int32_t PlayoutDeviceName(uint16_t, char*, char*) override { return -1; }
  int32_t RecordingDeviceName(uint16_t, char*, char*) override { return -1; }
  int32_t CurrentPlayoutDevice(char*) override { return -1; }
  int32_t CurrentRecordingDevice(char*) override { return -1; }
  int32_t CurrentPlayoutDeviceName(char*) override { return -1; }
  int32_t CurrentRecordingDeviceName(char*) override { return -1; }
  int32_t CurrentPlayoutDeviceType(char*) override { return -1; }
  int32_t CurrentRecordingDeviceType(char*) override { return -1; }

  // All three overloads are spelled out because overriding just one would hide the others from
  // calls made on this type.
  int32_t SetPlayoutDevice(uint16_t) override { return -1; }
  int32_t SetPlayoutDevice(const char*) override { return -1; }
  int32_t SetRecordingDevice(uint16_t) override { return -1; }
  int32_t SetRecordingDevice(const char*) override { return -1; }
  int32_t SetPlayoutDevice(WindowsDeviceType) override { return -1; }
  int32_t SetRecordingDevice(WindowsDeviceType) override { return -1; }

  int32_t PlayoutIsAvailable(bool&) override { return -1; }
  int32_t InitPlayout() override { return -1; }
  // Matches InitPlayout, which always fails: no sequence of calls can make this device ready, so a
  // caller that checks readiness stops before StartPlayout.
  bool PlayoutIsInitialized() const override { return false; }
  int32_t RecordingIsAvailable(bool&) override { return -1; }
  int32_t InitRecording() override { return -1; }
  bool RecordingIsInitialized() const override { return false; }

  int32_t StartPlayout() override { return -1; }
  // Stopping fails too, although nothing is running; the external device returns 0 for an idle
  // stop. Shutdown code should not read this -1 as a device that is still playing, since Playing()
  // is false.
  int32_t StopPlayout() override { return -1; }
  bool Playing() const override { return false; }
  int32_t StartRecording() override { return -1; }
  int32_t StopRecording() override { return -1; }
  bool Recording() const override { return false; }
  int32_t QueryLoudspeakerStatus(int*) override { return -1; }

  int32_t SetAGC(bool) override { return -1; }
  bool AGC() const override { return false; }

  int32_t SpeakerIsAvailable(bool&) override { return -1; }
  int32_t InitSpeaker() override { return -1; }
  bool SpeakerIsInitialized() const override { return false; }
  int32_t MicrophoneIsAvailable(bool&) override { return -1; }
  int32_t InitMicrophone() override { return -1; }
  bool MicrophoneIsInitialized() const override { return false; }

  int32_t SpeakerVolumeIsAvailable(bool&) override { return -1; }
  int32_t SetSpeakerVolume(uint32_t) override { return -1; }
  int32_t SpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MaxSpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MinSpeakerVolume(uint32_t&) const override { return -1; }
  int32_t SpeakerVolumeStepSize(uint16_t&) const override { return -1; }
  int32_t MicrophoneVolumeIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneVolume(uint32_t) override { return -1; }
  int32_t MicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MaxMicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MinMicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MicrophoneVolumeStepSize(uint16_t&) const override { return -1; }

  int32_t SpeakerMuteIsAvailable(bool&) override { return -1; }
  int32_t SetSpeakerMute(bool) override { return -1; }
  int32_t SpeakerMute(bool&) const override { return -1; }
  int32_t MicrophoneMuteIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneMute(bool) override { return -1; }
  int32_t MicrophoneMute(bool&) const override { return -1; }
  int32_t MicrophoneBoostIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneBoost(bool) override { return -1; }
  int32_t MicrophoneBoost(bool&) const override { return -1; }

  int32_t StereoPlayoutIsAvailable(bool&) override { return -1; }
  int32_t SetStereoPlayout(bool) override { return -1; }
  int32_t StereoPlayout(bool&) const override { return -1; }
  int32_t StereoRecordingIsAvailable(bool&) override { return -1; }
  int32_t SetStereoRecording(bool) override { return -1; }
  int32_t StereoRecording(bool&) const override { return -1; }

  int32_t SetPlayoutBuffer(const BufferType, uint16_t) override { return -1; }
  int32_t PlayoutBuffer(BufferType&, uint16_t&) const override { return -1; }
  // The two delay queries return 0 without writing the reference, so the caller's variable keeps
  // the value it had. Initialize it before the call.
  int32_t PlayoutDelay(uint16_t&) const override { return 0; }
  int32_t RecordingDelay(uint16_t&) const override { return 0; }
  int32_t GetPlayoutAudioParameters(AudioParameters*) const override { return -1; }
  int32_t GetRecordAudioParameters(AudioParameters*) const override { return -1; }
  int32_t CPULoad(uint16_t&) const override { return -1; }

  // The four flags are constantly false, so polling this device never produces an observer call,
  // and the Clear methods below have nothing to reset.
  bool PlayoutWarning() const override { return false; }
  bool PlayoutError() const override { return false; }
  bool RecordingWarning() const override { return false; }
  bool RecordingError() const override { return false; }
  void ClearPlayoutWarning() override {}
  void ClearPlayoutError() override {}
  void ClearRecordingWarning() override {}
  void ClearRecordingError() override {}

  // The pointer is not kept, so this device never moves a block and places no demand on the
  // buffer's lifetime.
  void AttachAudioBuffer(AudioDeviceBuffer*) override {}
};

// Companion of AudioDeviceDummy for the utility interface; its Init succeeds so that the dummy
// layer can be set up without any platform support.
class AudioDeviceUtilityDummy : public AudioDeviceUtility {
 public:
  explicit AudioDeviceUtilityDummy(int32_t /*id*/) {}
  ~AudioDeviceUtilityDummy() override {}
  int32_t Init() override { return 0; }
};

}  // namespace TavixRTC
