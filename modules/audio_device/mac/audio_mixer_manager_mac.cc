#include "modules/audio_device/mac/audio_mixer_manager_mac.h"

#include <unistd.h>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

constexpr uint32_t kMaxVolume = 255;

AudioObjectPropertyScope ScopeOf(bool input) {
  return input ? kAudioDevicePropertyScopeInput : kAudioDevicePropertyScopeOutput;
}

// The trace texts of each direction.
struct Texts {
  const char* hogRead;
  const char* formatRead;
  const char* volumeWrite;
  const char* noVolumeChannel;
  const char* volumeRead;
  const char* channelVolumeRead;
  const char* noVolumeRead;
  const char* volumeNotSettable;
  const char* muteWrite;
  const char* muteRead;
  const char* channelMuteRead;
};

const Texts kOutput = {
    "Error in AudioObjectGetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, &size, &hogPid)",
    "Error in AudioObjectGetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, &size, &streamFormat)",
    "Error in AudioObjectSetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, size, &vol)",
    " Unable to set a volume on any output channel",
    "Error in AudioObjectGetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, &size, &vol)",
    "Error in AudioObjectGetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, &size, &channelVol)",
    " Unable to get a volume on any channel",
    " Volume cannot be set for output channel %d, err=%d",
    "Error in AudioObjectSetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, size, &mute)",
    "Error in AudioObjectGetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, &size, &muted)",
    "Error in AudioObjectGetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, &size, &channelMuted)",
};
const Texts kInput = {
    "Error in AudioObjectGetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, &size, &hogPid)",
    "Error in AudioObjectGetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, &size, &streamFormat)",
    "Error in AudioObjectSetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, size, &vol)",
    " Unable to set a level on any input channel",
    "Error in AudioObjectGetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, &size, &volFloat32)",
    "Error in AudioObjectGetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, &size, &channelVol)",
    " Unable to get a level on any channel",
    " Volume cannot be set for input channel %d, err=%d",
    "Error in AudioObjectSetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, size, &mute)",
    "Error in AudioObjectGetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, &size, &muted)",
    "Error in AudioObjectGetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, &size, &channelMuted)",
};

const Texts& TextsOf(bool input) { return input ? kInput : kOutput; }

}  // namespace

AudioMixerManagerMac::AudioMixerManagerMac(const int32_t id)
    : critSect_(*CriticalSectionWrapper::CreateCriticalSection()),
      id_(id),
      inputDeviceID_(kAudioObjectUnknown),
      outputDeviceID_(kAudioObjectUnknown),
      noInputChannels_(0),
      noOutputChannels_(0) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s constructed", "AudioMixerManagerMac");
}

AudioMixerManagerMac::~AudioMixerManagerMac() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destructed", "~AudioMixerManagerMac");
  Close();
  delete &critSect_;
}

void AudioMixerManagerMac::Snapshot(bool input, AudioDeviceID& id, uint16_t& channels) const {
  CriticalSectionScoped lock(&critSect_);
  id = input ? inputDeviceID_ : outputDeviceID_;
  channels = input ? noInputChannels_ : noOutputChannels_;
}

bool AudioMixerManagerMac::CheckedDevice(bool input, AudioDeviceID& id, uint16_t& channels) const {
  Snapshot(input, id, channels);
  if (id == kAudioObjectUnknown) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return false;
  }
  return true;
}

int32_t AudioMixerManagerMac::Close() {
  CriticalSectionScoped lock(&critSect_);
  CloseSpeaker();
  CloseMicrophone();
  return 0;
}

int32_t AudioMixerManagerMac::CloseSpeaker() {
  CriticalSectionScoped lock(&critSect_);
  return 0;
}

int32_t AudioMixerManagerMac::CloseMicrophone() {
  CriticalSectionScoped lock(&critSect_);
  return 0;
}

int32_t AudioMixerManagerMac::OpenSpeaker(AudioDeviceID deviceID) { return Open(false, deviceID); }
int32_t AudioMixerManagerMac::OpenMicrophone(AudioDeviceID deviceID) { return Open(true, deviceID); }

int32_t AudioMixerManagerMac::Open(bool input, AudioDeviceID deviceID) {
  CriticalSectionScoped lock(&critSect_);
  const Texts& t = TextsOf(input);
  // Set before any check: a failed open still leaves the direction initialized.
  (input ? inputDeviceID_ : outputDeviceID_) = deviceID;
  AudioObjectPropertyAddress address = {kAudioDevicePropertyHogMode, ScopeOf(input), 0};
  pid_t hogPid = -1;
  UInt32 size = sizeof(hogPid);
  if (AudioObjectGetPropertyData(deviceID, &address, 0, nullptr, &size, &hogPid) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "%s", t.hogRead);
    return -1;
  }
  if (hogPid != -1 && hogPid != getpid()) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               " Another process (pid = %d) has hogged the input device", static_cast<int>(hogPid));
    return -1;
  }
  address.mSelector = kAudioDevicePropertyStreamFormat;
  AudioStreamBasicDescription streamFormat;
  size = sizeof(streamFormat);
  if (AudioObjectGetPropertyData(deviceID, &address, 0, nullptr, &size, &streamFormat) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "%s", t.formatRead);
    return -1;
  }
  (input ? noInputChannels_ : noOutputChannels_) = static_cast<uint16_t>(streamFormat.mChannelsPerFrame);
  return 0;
}

bool AudioMixerManagerMac::SpeakerIsInitialized() const {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "SpeakerIsInitialized");
  AudioDeviceID id;
  uint16_t channels;
  Snapshot(false, id, channels);
  return id != kAudioObjectUnknown;
}

bool AudioMixerManagerMac::MicrophoneIsInitialized() const {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "MicrophoneIsInitialized");
  AudioDeviceID id;
  uint16_t channels;
  Snapshot(true, id, channels);
  return id != kAudioObjectUnknown;
}

int32_t AudioMixerManagerMac::SetVolume(bool input, float vol) {
  CriticalSectionScoped lock(&critSect_);
  const Texts& t = TextsOf(input);
  AudioDeviceID device;
  uint16_t channels;
  if (!CheckedDevice(input, device, channels)) return -1;
  AudioObjectPropertyAddress address = {kAudioDevicePropertyVolumeScalar, ScopeOf(input), 0};
  Boolean settable = 0;
  if (AudioObjectIsPropertySettable(device, &address, &settable) == 0 && settable) {
    if (AudioObjectSetPropertyData(device, &address, 0, nullptr, sizeof(vol), &vol) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "%s", t.volumeWrite);
      return -1;
    }
    return 0;
  }
  if (channels == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "%s", t.noVolumeChannel);
    return -1;
  }
  for (UInt32 i = 1; i <= channels; i++) {
    address.mElement = i;
    settable = 0;
    if (AudioObjectIsPropertySettable(device, &address, &settable) == 0 && settable) {
      if (AudioObjectSetPropertyData(device, &address, 0, nullptr, sizeof(vol), &vol) != 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, id_, "%s", t.volumeWrite);
        return -1;
      }
    }
  }
  return 0;
}

int32_t AudioMixerManagerMac::SetSpeakerVolume(uint32_t volume) {
  // Above 255 the scalar would leave the hardware's 0..1 range.
  if (volume > kMaxVolume) return -1;
  return SetVolume(false, static_cast<float>(volume) / 255.0f);
}

int32_t AudioMixerManagerMac::SetMicrophoneVolume(uint32_t volume) {
  if (volume > kMaxVolume) return -1;
  return SetVolume(true, static_cast<float>(volume) / 255.0f);
}

int32_t AudioMixerManagerMac::Volume(bool input, uint32_t& volume) const {
  const Texts& t = TextsOf(input);
  AudioDeviceID device;
  uint16_t channels;
  if (!CheckedDevice(input, device, channels)) return -1;
  AudioObjectPropertyAddress address = {kAudioDevicePropertyVolumeScalar, ScopeOf(input), 0};
  if (AudioObjectHasProperty(device, &address)) {
    Float32 vol = 0;
    UInt32 size = sizeof(vol);
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &vol) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "%s", t.volumeRead);
      return -1;
    }
    volume = static_cast<uint32_t>(vol * 255 + 0.5);
    return 0;
  }
  Float32 sum = 0;
  int read = 0;
  for (UInt32 i = 1; i <= channels; i++) {
    address.mElement = i;
    if (!AudioObjectHasProperty(device, &address)) continue;
    Float32 channelVol = 0;
    UInt32 size = sizeof(channelVol);
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &channelVol) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "%s", t.channelVolumeRead);
      return -1;
    }
    sum += channelVol;
    read++;
  }
  if (read == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "%s", t.noVolumeRead);
    return -1;
  }
  volume = static_cast<uint32_t>(255 * sum / read + 0.5);
  return 0;
}

int32_t AudioMixerManagerMac::SpeakerVolume(uint32_t& volume) const { return Volume(false, volume); }
int32_t AudioMixerManagerMac::MicrophoneVolume(uint32_t& volume) const { return Volume(true, volume); }

int32_t AudioMixerManagerMac::MaxSpeakerVolume(uint32_t& maxVolume) const {
  maxVolume = kMaxVolume;
  return 0;
}
int32_t AudioMixerManagerMac::MinSpeakerVolume(uint32_t& minVolume) const {
  minVolume = 0;
  return 0;
}
int32_t AudioMixerManagerMac::SpeakerVolumeStepSize(uint16_t& stepSize) const {
  stepSize = 1;
  return 0;
}
int32_t AudioMixerManagerMac::MaxMicrophoneVolume(uint32_t& maxVolume) const {
  maxVolume = kMaxVolume;
  return 0;
}
int32_t AudioMixerManagerMac::MinMicrophoneVolume(uint32_t& minVolume) const {
  minVolume = 0;
  return 0;
}
int32_t AudioMixerManagerMac::MicrophoneVolumeStepSize(uint16_t& stepSize) const {
  stepSize = 1;
  return 0;
}

int32_t AudioMixerManagerMac::ControlIsSettable(bool input, AudioObjectPropertySelector selector,
                                                bool& available) const {
  AudioDeviceID device;
  uint16_t channels;
  if (!CheckedDevice(input, device, channels)) return -1;
  AudioObjectPropertyAddress address = {selector, ScopeOf(input), 0};
  Boolean settable = 0;
  OSStatus err = AudioObjectIsPropertySettable(device, &address, &settable);
  if (err == 0 && settable) {
    available = true;
    return 0;
  }
  const char* message = selector == kAudioDevicePropertyVolumeScalar
                            ? TextsOf(input).volumeNotSettable
                            : " Mute cannot be set for output channel %d, err=%d";
  for (UInt32 i = 1; i <= channels; i++) {
    address.mElement = i;
    settable = 0;
    err = AudioObjectIsPropertySettable(device, &address, &settable);
    if (err != 0 || !settable) {
      available = false;
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, message, static_cast<int>(i),
                 static_cast<int>(err));
      return -1;
    }
  }
  available = true;
  return 0;
}

int32_t AudioMixerManagerMac::SpeakerVolumeIsAvailable(bool& available) {
  return ControlIsSettable(false, kAudioDevicePropertyVolumeScalar, available);
}
int32_t AudioMixerManagerMac::MicrophoneVolumeIsAvailable(bool& available) {
  return ControlIsSettable(true, kAudioDevicePropertyVolumeScalar, available);
}
int32_t AudioMixerManagerMac::SpeakerMuteIsAvailable(bool& available) {
  return ControlIsSettable(false, kAudioDevicePropertyMute, available);
}
int32_t AudioMixerManagerMac::MicrophoneMuteIsAvailable(bool& available) {
  return ControlIsSettable(true, kAudioDevicePropertyMute, available);
}

int32_t AudioMixerManagerMac::SetMute(bool input, bool enable) {
  CriticalSectionScoped lock(&critSect_);
  const Texts& t = TextsOf(input);
  AudioDeviceID device;
  uint16_t channels;
  if (!CheckedDevice(input, device, channels)) return -1;
  const UInt32 mute = enable ? 1 : 0;
  AudioObjectPropertyAddress address = {kAudioDevicePropertyMute, ScopeOf(input), 0};
  Boolean settable = 0;
  if (AudioObjectIsPropertySettable(device, &address, &settable) == 0 && settable) {
    if (AudioObjectSetPropertyData(device, &address, 0, nullptr, sizeof(mute), &mute) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "%s", t.muteWrite);
      return -1;
    }
    return 0;
  }
  if (channels == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, " Unable to set mute on any input channel");
    return -1;
  }
  for (UInt32 i = 1; i <= channels; i++) {
    address.mElement = i;
    settable = 0;
    if (AudioObjectIsPropertySettable(device, &address, &settable) == 0 && settable) {
      if (AudioObjectSetPropertyData(device, &address, 0, nullptr, sizeof(mute), &mute) != 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, id_, "%s", t.muteWrite);
        return -1;
      }
    }
  }
  return 0;
}

int32_t AudioMixerManagerMac::SetSpeakerMute(bool enable) { return SetMute(false, enable); }
int32_t AudioMixerManagerMac::SetMicrophoneMute(bool enable) { return SetMute(true, enable); }

int32_t AudioMixerManagerMac::Mute(bool input, bool& enabled) const {
  const Texts& t = TextsOf(input);
  AudioDeviceID device;
  uint16_t channels;
  if (!CheckedDevice(input, device, channels)) return -1;
  AudioObjectPropertyAddress address = {kAudioDevicePropertyMute, ScopeOf(input), 0};
  if (AudioObjectHasProperty(device, &address)) {
    UInt32 muted = 0;
    UInt32 size = sizeof(muted);
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &muted) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "%s", t.muteRead);
      return -1;
    }
    enabled = muted != 0;
    return 0;
  }
  bool all = true;
  int read = 0;
  for (UInt32 i = 1; i <= channels; i++) {
    address.mElement = i;
    if (!AudioObjectHasProperty(device, &address)) continue;
    UInt32 channelMuted = 0;
    UInt32 size = sizeof(channelMuted);
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &channelMuted) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "%s", t.channelMuteRead);
      return -1;
    }
    all = all && channelMuted != 0;
    read++;
  }
  if (read == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, " Unable to get mute for any channel");
    return -1;
  }
  enabled = all;
  return 0;
}

int32_t AudioMixerManagerMac::SpeakerMute(bool& enabled) const { return Mute(false, enabled); }
int32_t AudioMixerManagerMac::MicrophoneMute(bool& enabled) const { return Mute(true, enabled); }

int32_t AudioMixerManagerMac::StereoPlayoutIsAvailable(bool& available) {
  AudioDeviceID device;
  uint16_t channels;
  if (!CheckedDevice(false, device, channels)) return -1;
  available = channels == 2;
  return 0;
}

int32_t AudioMixerManagerMac::StereoRecordingIsAvailable(bool& available) {
  AudioDeviceID device;
  uint16_t channels;
  if (!CheckedDevice(true, device, channels)) return -1;
  available = channels == 2;
  return 0;
}

int32_t AudioMixerManagerMac::MicrophoneBoostIsAvailable(bool& available) {
  available = false;
  return 0;
}

int32_t AudioMixerManagerMac::SetMicrophoneBoost(bool) {
  CriticalSectionScoped lock(&critSect_);
  if (!MicrophoneIsInitialized()) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  it is not possible to enable microphone boost");
  return -1;
}

int32_t AudioMixerManagerMac::MicrophoneBoost(bool& enabled) const {
  enabled = false;
  return 0;
}

}  // namespace TavixRTC
