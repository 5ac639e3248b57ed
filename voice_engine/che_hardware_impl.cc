#include "voice_engine/che_hardware_impl.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/engine_errors.h"

namespace TavixRTC {

namespace {
constexpr int kCpuLoadError = 8089;
constexpr int kPlayoutAvailabilityError = 10001;
constexpr int kRecordingAvailabilityError = 10010;
constexpr int kDeviceNameError = 9013;

// The view's layer numbers against the device module's.
constexpr struct {
  int view;
  AudioDeviceModule::AudioLayer device;
} kLayers[] = {
    {kAudioPlatformDefault, AudioDeviceModule::kPlatformDefaultAudio},
    {kAudioWindowsWave, AudioDeviceModule::kWindowsWaveAudio},
    {kAudioWindowsCore, AudioDeviceModule::kWindowsCoreAudio},
    {kAudioLinuxAlsa, AudioDeviceModule::kLinuxAlsaAudio},
    {kAudioLinuxPulse, static_cast<AudioDeviceModule::AudioLayer>(5)},
};

// Copies at most |size| bytes and always ends the copy with a terminator.
void CopyTerminated(char* to, const char* from, size_t size) {
  std::strncpy(to, from, size);
  to[size - 1] = '\0';
}
}  // namespace

ChEHardwareImpl::ChEHardwareImpl(SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "ChEHardwareImpl() - ctor");
}

ChEHardwareImpl::~ChEHardwareImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "~ChEHardwareImpl() - dtor");
}

bool ChEHardwareImpl::CheckInitialized(const char* name) const {
  if (shared_->statistics().Initialized()) return true;
  shared_->SetLastError(VE_NOT_INITED, kTraceError, name);
  return false;
}

int ChEHardwareImpl::NotSupported(const char* message) {
  shared_->SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, message);
  return -1;
}

int ChEHardwareImpl::GetNumOfRecordingDevices(int& devices) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetNumOfRecordingDevices(devices=?)");
  devices = static_cast<int>(shared_->audio_device()->RecordingDevices());
  return 0;
}

int ChEHardwareImpl::GetNumOfPlayoutDevices(int& devices) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetNumOfPlayoutDevices(devices=?)");
  devices = static_cast<int>(shared_->audio_device()->PlayoutDevices());
  return 0;
}

int ChEHardwareImpl::CopyDeviceName(bool recording, int index, char* name, char* guid) {
  const char* const invalid =
      recording ? "GetRecordingDeviceName() invalid argument" : "GetPlayoutDeviceName() invalid argument";
  // A negative or too large index would wrap in the module's 16-bit index
  // and name another device.
  if (name == nullptr || index < 0 || index > kMaxDeviceIndex) {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, invalid);
    return -1;
  }
  char device_name[kAdmMaxDeviceNameSize] = {};
  char device_guid[kAdmMaxGuidSize] = {};
  AudioDeviceModule* adm = shared_->audio_device();
  const uint16_t i = static_cast<uint16_t>(index);
  const int32_t r = recording ? adm->RecordingDeviceName(i, device_name, device_guid)
                              : adm->PlayoutDeviceName(i, device_name, device_guid);
  if (r != 0) {
    shared_->SetLastError(kDeviceNameError, kTraceError,
                          recording ? "GetRecordingDeviceName() failed to get device name"
                                    : "GetPlayoutDeviceName() failed to get device name");
    return -1;
  }
  // The device need not terminate its name within the 128 bytes.
  CopyTerminated(name, device_name, kAdmMaxDeviceNameSize);
  if (guid != nullptr) CopyTerminated(guid, device_guid, kAdmMaxGuidSize);
  return 0;
}

int ChEHardwareImpl::GetRecordingDeviceName(int index, char* name, char* guid) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetRecordingDeviceName(index=%d)", index);
  return CopyDeviceName(true, index, name, guid);
}

int ChEHardwareImpl::GetPlayoutDeviceName(int index, char* name, char* guid) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetPlayoutDeviceName(index=%d)", index);
  return CopyDeviceName(false, index, name, guid);
}

int ChEHardwareImpl::GetRecordingDeviceStatus(bool& available) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetRecordingDeviceStatus()");
  if (!CheckInitialized("GetRecordingDeviceStatus")) return -1;
  bool is_available = false;
  if (shared_->audio_device()->RecordingIsAvailable(&is_available) != 0) {
    shared_->SetLastError(kRecordingAvailabilityError, kTraceError, "  Audio Device error");
    return -1;
  }
  available = is_available;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "  Output: isAvailable = %d)", available ? 1 : 0);
  return 0;
}

int ChEHardwareImpl::GetPlayoutDeviceStatus(bool& available) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetPlayoutDeviceStatus()");
  if (!CheckInitialized("GetPlayoutDeviceStatus")) return -1;
  bool is_available = false;
  if (shared_->audio_device()->PlayoutIsAvailable(&is_available) != 0) {
    shared_->SetLastError(kPlayoutAvailabilityError, kTraceError, "  Audio Device error");
    return -1;
  }
  available = is_available;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "  Output: isAvailable = %d)", available ? 1 : 0);
  return 0;
}

int ChEHardwareImpl::SwitchRecordingDevice(StereoChannel channel, bool deferStart, const char* failure,
                                           const std::function<int32_t(AudioDeviceModule*)>& select) {
  CriticalSectionScoped api(shared_->api_lock());
  AudioDeviceModule* adm = shared_->audio_device();
  const bool was_recording = adm->Recording();
  if (was_recording && adm->StopRecording() == -1) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceError, "SetRecordingDevice() unable to stop recording");
    return -1;
  }
  const AudioDeviceModule::ChannelType type = channel == kStereoLeft    ? AudioDeviceModule::kChannelLeft
                                              : channel == kStereoRight ? AudioDeviceModule::kChannelRight
                                                                        : AudioDeviceModule::kChannelBoth;
  if (adm->SetRecordingChannel(type) != 0) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceWarning, "SetRecordingChannel() unable to set the recording channel");
  }
  if (select(adm) != 0) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceError, failure);
    return -1;
  }
  if (deferStart) return 0;
  return SetRecordingDevicePart2(was_recording, false);
}

int ChEHardwareImpl::SetRecordingDevicePart2(bool wasRecording, bool) {
  AudioDeviceModule* adm = shared_->audio_device();
  if (adm->InitMicrophone() == -1) {
    shared_->SetLastError(VE_MIC_ERROR, kTraceWarning, "SetRecordingDevice() cannot access microphone");
  }
  bool stereo = false;
  if (adm->StereoRecordingIsAvailable(&stereo) != 0) {
    shared_->SetLastError(VE_SOUNDCARD_WARNING, kTraceWarning,
                          "StereoRecordingIsAvailable() failed to query stereo recording");
  }
  Trace::Add(kTraceInfo, kTraceVoice, shared_->trace_id(), "%s:SetStereoRecording, stereo recording=%d",
             "SetRecordingDevicePart2", stereo ? 1 : 0);
  if (adm->SetStereoRecording(stereo) != 0) {
    shared_->SetLastError(VE_SOUNDCARD_WARNING, kTraceWarning, "SetRecordingDevice() failed to set mono recording mode");
  }
  if (wasRecording) {
    if (adm->InitRecording() != 0) {
      Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "SetRecordingDevice() failed to initialize recording");
      return -1;
    }
    if (adm->StartRecording() != 0) {
      Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "SetRecordingDevice() failed to start recording");
      return -1;
    }
  }
  return 0;
}

int ChEHardwareImpl::SetRecordingDevice(int index, StereoChannel channel, bool, bool deferStart) {
  if (index == kNoDevice) return -1;
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetRecordingDevice(index=%d, recordingChannel=%d)",
             index, static_cast<int>(channel));
  if (index > kMaxDeviceIndex || index < AudioDeviceModule::kDefaultDevice) {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetRecordingDevice() invalid argument");
    return -1;
  }
  return SwitchRecordingDevice(channel, deferStart, "SetRecordingDevice(index) unable to set the recording device",
                               [index](AudioDeviceModule* adm) {
                                 return index < 0 ? adm->SetRecordingDevice(
                                                        static_cast<AudioDeviceModule::WindowsDeviceType>(index))
                                                  : adm->SetRecordingDevice(static_cast<uint16_t>(index));
                               });
}

int ChEHardwareImpl::SetRecordingDevice(const char* name, StereoChannel channel, bool, bool deferStart) {
  if (name == nullptr) {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetRecordingDevice() invalid argument");
    return -1;
  }
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetRecordingDevice('%s', recordingChannel=%d)", name,
             static_cast<int>(channel));
  return SwitchRecordingDevice(channel, deferStart, "SetRecordingDevice(guid) unable to set the recording device",
                               [name](AudioDeviceModule* adm) { return adm->SetRecordingDevice(name); });
}

int ChEHardwareImpl::SwitchPlayoutDevice(bool deferStart, const char* failure,
                                         const std::function<int32_t(AudioDeviceModule*)>& select) {
  CriticalSectionScoped api(shared_->api_lock());
  AudioDeviceModule* adm = shared_->audio_device();
  const bool was_playing = adm->Playing();
  if (was_playing && adm->StopPlayout() == -1) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceError, "SetPlayoutDevice() unable to stop playout");
    return -1;
  }
  if (select(adm) != 0) {
    shared_->SetLastError(VE_SOUNDCARD_WARNING, kTraceError, failure);
    return -1;
  }
  if (deferStart) return 0;
  return SetPlayoutDevicePart2(was_playing, false);
}

int ChEHardwareImpl::SetPlayoutDevicePart2(bool wasPlaying, bool) {
  AudioDeviceModule* adm = shared_->audio_device();
  if (adm->InitSpeaker() == -1) {
    shared_->SetLastError(VE_SPEAKER_ERROR, kTraceWarning, "SetPlayoutDevice() cannot access speaker");
  }
  bool stereo = false;
  adm->StereoPlayoutIsAvailable(&stereo);
  if (adm->SetStereoPlayout(stereo) != 0) {
    shared_->SetLastError(VE_SOUNDCARD_WARNING, kTraceWarning, "SetPlayoutDevice() failed to set stereo playout mode");
  }
  if (wasPlaying) {
    if (adm->InitPlayout() != 0) {
      Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "SetPlayoutDevice() failed to initialize playout");
      return -1;
    }
    if (adm->StartPlayout() != 0) {
      Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "SetPlayoutDevice() failed to start playout");
      return -1;
    }
  }
  return 0;
}

int ChEHardwareImpl::SetPlayoutDevice(int index, bool deferStart) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetPlayoutDevice(index=%d)", index);
  if (index == kNoDevice) return -1;
  if (index > kMaxDeviceIndex || index < AudioDeviceModule::kDefaultDevice) {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetPlayoutDevice() invalid argument");
    return -1;
  }
  return SwitchPlayoutDevice(deferStart, "SetPlayoutDevice(index) unable to set the playout device",
                             [index](AudioDeviceModule* adm) {
                               return index < 0 ? adm->SetPlayoutDevice(
                                                      static_cast<AudioDeviceModule::WindowsDeviceType>(index))
                                                : adm->SetPlayoutDevice(static_cast<uint16_t>(index));
                             });
}

int ChEHardwareImpl::SetPlayoutDevice(const char* name, bool deferStart) {
  if (name == nullptr) {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetPlayoutDevice() invalid argument");
    return -1;
  }
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetPlayoutDevice('%s')", name);
  return SwitchPlayoutDevice(deferStart, "SetPlayoutDevice(guid) unable to set the playout device",
                             [name](AudioDeviceModule* adm) { return adm->SetPlayoutDevice(name); });
}

namespace {
int CurrentDevice(SharedData* shared, char* buffer, const char* invalid,
                  int32_t (AudioDeviceModule::*query)(char*)) {
  if (buffer == nullptr) {
    shared->SetLastError(VE_INVALID_ARGUMENT, kTraceError, invalid);
    return -1;
  }
  return (shared->audio_device()->*query)(buffer);
}
}  // namespace

int ChEHardwareImpl::GetCurrentRecordingDevice(char* id) {
  return CurrentDevice(shared_, id, "GetCurrentRecordingDevice() invalid argument",
                       &AudioDeviceModule::CurrentRecordingDevice);
}
int ChEHardwareImpl::GetCurrentPlayoutDevice(char* id) {
  return CurrentDevice(shared_, id, "GetCurrentPlayoutDevice() invalid argument",
                       &AudioDeviceModule::CurrentPlayoutDevice);
}
int ChEHardwareImpl::GetCurrentRecordingDeviceType(char* type) {
  return CurrentDevice(shared_, type, "GetCurrentRecordingDeviceType() invalid argument",
                       &AudioDeviceModule::CurrentRecordingDeviceType);
}
int ChEHardwareImpl::GetCurrentPlayoutDeviceType(char* type) {
  return CurrentDevice(shared_, type, "GetCurrentPlayoutDeviceType() invalid argument",
                       &AudioDeviceModule::CurrentPlayoutDeviceType);
}

int ChEHardwareImpl::SetAudioDeviceLayer(AudioLayers layer) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetAudioDeviceLayer(audioLayer=%d)",
             static_cast<int>(layer));
  if (shared_->statistics().Initialized()) {
    shared_->SetLastError(VE_CANNOT_CHANGE_LAYER, kTraceError);
    return -1;
  }
  AudioDeviceModule::AudioLayer device = AudioDeviceModule::kPlatformDefaultAudio;
  for (const auto& l : kLayers) {
    if (l.view == static_cast<int>(layer)) device = l.device;
  }
  // A layer the factory cannot build keeps the current module.
  shared_->set_audio_device_layer(device);
  return 0;
}

int ChEHardwareImpl::GetAudioDeviceLayer(AudioLayers& layer) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetAudioDeviceLayer(devices=?)");
  AudioDeviceModule::AudioLayer active = static_cast<AudioDeviceModule::AudioLayer>(shared_->audio_device_layer());
  if (shared_->audio_device() != nullptr && shared_->audio_device()->ActiveAudioLayer(&active) != 0) {
    shared_->SetLastError(VE_UNKNOWN_AUDIO_LAYER, kTraceError, "  Audio Device error");
    return -1;
  }
  bool known = false;
  for (const auto& l : kLayers) {
    if (l.device == active) {
      layer = static_cast<AudioLayers>(l.view);
      known = true;
    }
  }
  if (!known) shared_->SetLastError(VE_UNKNOWN_AUDIO_LAYER, kTraceError, "  unknown audio layer");
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "  Output: audioLayer=%d", static_cast<int>(layer));
  return 0;
}

int ChEHardwareImpl::SetAudioDeviceVPIOState(bool) { return 0; }
int ChEHardwareImpl::SetAudioEarsBack(bool enable) { return shared_->audio_device()->SetAudioEarsBack(enable); }
int ChEHardwareImpl::SwitchRecordingMicSource() { return shared_->audio_device()->SwitchRecordingMicSource(); }
int ChEHardwareImpl::SetAudioExternalDevice(bool enable) { return shared_->audio_device()->SetExternalDevice(enable); }

int ChEHardwareImpl::GetSpeakerVolume(unsigned int* volume) {
  uint32_t v = 0;
  const int r = shared_->audio_device()->SpeakerVolume(&v);
  if (r == 0 && volume != nullptr) *volume = v;
  return r;
}
int ChEHardwareImpl::GetMicrophoneVolume(unsigned int* volume) {
  uint32_t v = 0;
  const int r = shared_->audio_device()->MicrophoneVolume(&v);
  if (r == 0 && volume != nullptr) *volume = v;
  return r;
}
int ChEHardwareImpl::SetSpeakerVolume(unsigned int volume) { return shared_->audio_device()->SetSpeakerVolume(volume); }
int ChEHardwareImpl::SetMicrophoneVolume(unsigned int volume) {
  return shared_->audio_device()->SetMicrophoneVolume(volume);
}

int ChEHardwareImpl::GetCPULoad(int& percent) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetCPULoad()");
  if (!CheckInitialized("GetCPULoad")) return -1;
  uint16_t load = 0;
  if (shared_->audio_device()->CPULoad(&load) != 0) {
    shared_->SetLastError(kCpuLoadError, kTraceError, "  error getting system CPU load");
    return -1;
  }
  percent = static_cast<int>(load);
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "  Output: loadPercent = %d", percent);
  return 0;
}

int ChEHardwareImpl::ResetAudioDevice() {
  if (!CheckInitialized("ResetAudioDevice")) return -1;
  return NotSupported("  no support for resetting sound device");
}

int ChEHardwareImpl::AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "AudioDeviceControl(%i, %i, %i)", par1, par2, par3);
  if (!CheckInitialized("AudioDeviceControl")) return -1;
  return NotSupported("  no support for resetting sound device");
}

int ChEHardwareImpl::NotifyLoudspeakerStatus(bool) {
  if (!CheckInitialized("NotifyLoudspeakerStatus")) return -1;
  return 0;
}

int ChEHardwareImpl::SetLoudspeakerStatus(bool) {
  if (!CheckInitialized("SetLoudspeakerStatus")) return -1;
  return NotSupported("  no support for setting loudspeaker status");
}

int ChEHardwareImpl::GetLoudspeakerStatus(bool&) { return NotSupported("  no support for setting loudspeaker status"); }

int ChEHardwareImpl::SetRecordingSampleRate(unsigned int samples_per_sec) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "%s", "SetRecordingSampleRate");
  if (!CheckInitialized("SetRecordingSampleRate")) return -1;
  return shared_->audio_device()->SetRecordingSampleRate(samples_per_sec);
}

int ChEHardwareImpl::RecordingSampleRate(unsigned int* samples_per_sec) const {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "%s", "RecordingSampleRate");
  if (!CheckInitialized("RecordingSampleRate")) return -1;
  uint32_t rate = 0;
  const int r = shared_->audio_device()->RecordingSampleRate(&rate);
  if (r == 0 && samples_per_sec != nullptr) *samples_per_sec = rate;
  return r;
}

int ChEHardwareImpl::SetPlayoutSampleRate(unsigned int samples_per_sec) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "%s", "SetPlayoutSampleRate");
  if (!CheckInitialized("SetPlayoutSampleRate")) return -1;
  return shared_->audio_device()->SetPlayoutSampleRate(samples_per_sec);
}

int ChEHardwareImpl::PlayoutSampleRate(unsigned int* samples_per_sec) const {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "%s", "PlayoutSampleRate");
  if (!CheckInitialized("PlayoutSampleRate")) return -1;
  uint32_t rate = 0;
  const int r = shared_->audio_device()->PlayoutSampleRate(&rate);
  if (r == 0 && samples_per_sec != nullptr) *samples_per_sec = rate;
  return r;
}

bool ChEHardwareImpl::BuiltInAECIsAvailable() const {
  if (!CheckInitialized("BuiltInAECIsAvailable")) return false;
  return shared_->audio_device()->BuiltInAECIsAvailable();
}

int ChEHardwareImpl::EnableBuiltInAEC(bool enable) {
  if (!CheckInitialized("EnableBuiltInAEC")) return -1;
  return shared_->audio_device()->EnableBuiltInAEC(enable);
}

bool ChEHardwareImpl::BuiltInAECIsEnabled() const {
  if (!CheckInitialized("BuiltInAECIsEnabled")) return false;
  return shared_->audio_device()->BuiltInAECIsEnabled();
}

int ChEHardwareImpl::SetAudioMode(int mode) {
  if (!CheckInitialized("SetAudioMode")) return -1;
  return shared_->audio_device()->SetAudioMode(mode);
}

int ChEHardwareImpl::GetAudioMode() {
  if (!CheckInitialized("GetAudioMode")) return -1;
  return shared_->audio_device()->GetAudioMode();
}

}  // namespace TavixRTC
