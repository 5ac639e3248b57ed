// Volume and mute of the platform device's current input and output device,
// on a 0..255 scale mapped to the hardware's 0.0..1.0 scalar, on the master
// element when the device has one there and otherwise on every channel.
#pragma once

#include <cstdint>

#include "platform/coreaudio/audio_hardware.h"

namespace TavixRTC {

class CriticalSectionWrapper;

class AudioMixerManagerMac {
 public:
  explicit AudioMixerManagerMac(const int32_t id);
  ~AudioMixerManagerMac();

  int32_t OpenSpeaker(AudioDeviceID deviceID);
  int32_t OpenMicrophone(AudioDeviceID deviceID);
  int32_t Close();
  // The device id and channel count stay: the device's availability probes
  // rely on them.
  int32_t CloseSpeaker();
  int32_t CloseMicrophone();
  bool SpeakerIsInitialized() const;
  bool MicrophoneIsInitialized() const;

  int32_t SetSpeakerVolume(uint32_t volume);
  int32_t SpeakerVolume(uint32_t& volume) const;
  int32_t MaxSpeakerVolume(uint32_t& maxVolume) const;
  int32_t MinSpeakerVolume(uint32_t& minVolume) const;
  int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const;
  int32_t SpeakerVolumeIsAvailable(bool& available);
  int32_t SpeakerMuteIsAvailable(bool& available);
  int32_t SetSpeakerMute(bool enable);
  int32_t SpeakerMute(bool& enabled) const;
  int32_t StereoPlayoutIsAvailable(bool& available);

  int32_t SetMicrophoneVolume(uint32_t volume);
  int32_t MicrophoneVolume(uint32_t& volume) const;
  int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const;
  int32_t MinMicrophoneVolume(uint32_t& minVolume) const;
  int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const;
  int32_t MicrophoneVolumeIsAvailable(bool& available);
  int32_t MicrophoneMuteIsAvailable(bool& available);
  int32_t SetMicrophoneMute(bool enable);
  int32_t MicrophoneMute(bool& enabled) const;
  int32_t StereoRecordingIsAvailable(bool& available);
  int32_t MicrophoneBoostIsAvailable(bool& available);
  int32_t SetMicrophoneBoost(bool enable);
  int32_t MicrophoneBoost(bool& enabled) const;

  AudioMixerManagerMac(const AudioMixerManagerMac&) = delete;
  AudioMixerManagerMac& operator=(const AudioMixerManagerMac&) = delete;

 private:
  // The device id and channel count of one direction, read under the lock:
  // the device-change listener closes directions on its own thread.
  void Snapshot(bool input, AudioDeviceID& id, uint16_t& channels) const;
  // The snapshot, or false (traced) when that direction has no device.
  bool CheckedDevice(bool input, AudioDeviceID& id, uint16_t& channels) const;
  int32_t Open(bool input, AudioDeviceID deviceID);
  int32_t SetVolume(bool input, float volume);
  int32_t Volume(bool input, uint32_t& volume) const;
  int32_t ControlIsSettable(bool input, AudioObjectPropertySelector selector, bool& available) const;
  int32_t SetMute(bool input, bool enable);
  int32_t Mute(bool input, bool& enabled) const;

  CriticalSectionWrapper& critSect_;
  int32_t id_;
  AudioDeviceID inputDeviceID_;
  AudioDeviceID outputDeviceID_;
  uint16_t noInputChannels_;
  uint16_t noOutputChannels_;
};

}  // namespace TavixRTC
