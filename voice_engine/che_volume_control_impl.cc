#include "voice_engine/che_volume_control_impl.h"

#include "modules/audio_device/include/audio_device.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/engine_errors.h"

namespace TavixRTC {

namespace {
constexpr int kVolumeSetError = 9002;
constexpr int kVolumeQueryError = 9006;
constexpr int kNoStereoPlayout = 8040;
}  // namespace

ChEVolumeControlImpl::ChEVolumeControlImpl(SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "ChEVolumeControlImpl::ChEVolumeControlImpl() - ctor");
}

ChEVolumeControlImpl::~ChEVolumeControlImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "ChEVolumeControlImpl::~ChEVolumeControlImpl() - dtor");
}

uint32_t ChEVolumeControlImpl::ToDeviceVolume(uint32_t volume, uint32_t max) {
  return static_cast<uint32_t>((static_cast<uint64_t>(volume) * max + 127) / 255);
}

uint32_t ChEVolumeControlImpl::FromDeviceVolume(uint32_t device_volume, uint32_t max) {
  return static_cast<uint32_t>((static_cast<uint64_t>(device_volume) * 255 + max / 2) / max);
}

bool ChEVolumeControlImpl::CheckInitialized(const char* name) {
  if (shared_->statistics().Initialized()) return true;
  shared_->SetLastError(VE_NOT_INITED, kTraceError, name);
  return false;
}

int ChEVolumeControlImpl::Fail(int error, const char* message) {
  shared_->SetLastError(error, kTraceError, message);
  return -1;
}

int ChEVolumeControlImpl::SetSpeakerVolume(unsigned int volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetSpeakerVolume(volume=%u)", volume);
  if (!CheckInitialized("SetSpeakerVolume")) return -1;
  if (volume > 255) return Fail(VE_INVALID_ARGUMENT, "SetSpeakerVolume() invalid argument");
  AudioDeviceModule* adm = shared_->audio_device();
  uint32_t max = 0;
  if (adm->MaxSpeakerVolume(&max) != 0) return Fail(kVolumeSetError, "SetSpeakerVolume() failed to get max volume");
  if (adm->SetSpeakerVolume(ToDeviceVolume(volume, max)) != 0) {
    return Fail(kVolumeSetError, "SetSpeakerVolume() failed to set speaker volume");
  }
  return 0;
}

int ChEVolumeControlImpl::GetSpeakerVolume(unsigned int& volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetSpeakerVolume()");
  if (!CheckInitialized("GetSpeakerVolume")) return -1;
  AudioDeviceModule* adm = shared_->audio_device();
  uint32_t v = 0, max = 0;
  if (adm->SpeakerVolume(&v) != 0) return Fail(kVolumeQueryError, "GetSpeakerVolume() unable to get speaker volume");
  if (adm->MaxSpeakerVolume(&max) != 0) {
    return Fail(kVolumeQueryError, "GetSpeakerVolume() unable to get max speaker volume");
  }
  // A device without a volume range has no volume to scale.
  if (max == 0) return Fail(kVolumeQueryError, "GetSpeakerVolume() unable to get max speaker volume");
  volume = FromDeviceVolume(v, max);
  Trace::Add(kTraceInfo, kTraceVoice, shared_->trace_id(), "GetSpeakerVolume() => volume=%d", static_cast<int>(volume));
  return 0;
}

int ChEVolumeControlImpl::SetSystemOutputMute(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetSystemOutputMute(enabled=%d)", enable ? 1 : 0);
  if (!CheckInitialized("SetSystemOutputMute")) return -1;
  if (shared_->audio_device()->SetSpeakerMute(enable) != 0) {
    return Fail(kVolumeQueryError, "SpeakerMute() unable to Set speaker mute");
  }
  return 0;
}

int ChEVolumeControlImpl::GetSystemOutputMute(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetSystemOutputMute(enabled=?)");
  if (!CheckInitialized("GetSystemOutputMute")) return -1;
  bool mute = false;
  if (shared_->audio_device()->SpeakerMute(&mute) != 0) {
    return Fail(kVolumeQueryError, "SpeakerMute() unable to get speaker mute state");
  }
  enabled = mute;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetSystemOutputMute() => %d", enabled ? 1 : 0);
  return 0;
}

int ChEVolumeControlImpl::SetMicVolume(unsigned int volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetMicVolume(volume=%u)", volume);
  if (!CheckInitialized("SetMicVolume")) return -1;
  if (volume > 255) return Fail(VE_INVALID_ARGUMENT, "SetMicVolume() invalid argument");
  AudioDeviceModule* adm = shared_->audio_device();
  uint32_t max = 0;
  if (adm->MaxMicrophoneVolume(&max) != 0) return Fail(kVolumeSetError, "SetMicVolume() failed to get max volume");
  if (volume == 255) {
    uint32_t current = 0;
    if (adm->MicrophoneVolume(&current) != 0) {
      return Fail(kVolumeQueryError, "SetMicVolume() unable to get microphone volume");
    }
    if (current >= max) return 0;
  }
  if (adm->SetMicrophoneVolume(ToDeviceVolume(volume, max)) != 0) {
    return Fail(kVolumeSetError, "SetMicVolume() failed to set mic volume");
  }
  return 0;
}

int ChEVolumeControlImpl::GetMicVolume(unsigned int& volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetMicVolume()");
  if (!CheckInitialized("GetMicVolume")) return -1;
  AudioDeviceModule* adm = shared_->audio_device();
  uint32_t v = 0, max = 0;
  if (adm->MicrophoneVolume(&v) != 0) return Fail(kVolumeQueryError, "GetMicVolume() unable to get microphone volume");
  if (adm->MaxMicrophoneVolume(&max) != 0) {
    return Fail(kVolumeQueryError, "GetMicVolume() unable to get max microphone volume");
  }
  // At or above the maximum (a maximum of 0 included) the view reads full scale.
  volume = v >= max ? 255 : FromDeviceVolume(v, max);
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetMicVolume() => volume=%d",
             static_cast<int>(volume));
  return 0;
}

int ChEVolumeControlImpl::SetInputMute(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetInputMute(enable=%d)", enable ? 1 : 0);
  if (!CheckInitialized("SetInputMute")) return -1;
  return 0;
}

int ChEVolumeControlImpl::GetInputMute(bool& enabled) {
  if (!CheckInitialized("GetInputMute")) return -1;
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetInputMute() => enabled = %d", enabled ? 1 : 0);
  return 0;
}

int ChEVolumeControlImpl::SetSystemInputMute(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetSystemInputMute(enabled=%d)", enable ? 1 : 0);
  if (!CheckInitialized("SetSystemInputMute")) return -1;
  if (shared_->audio_device()->SetMicrophoneMute(enable) != 0) {
    return Fail(kVolumeQueryError, "MicrophoneMute() unable to set microphone mute state");
  }
  return 0;
}

int ChEVolumeControlImpl::GetSystemInputMute(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetSystemInputMute(enabled=?)");
  if (!CheckInitialized("GetSystemInputMute")) return -1;
  bool mute = false;
  if (shared_->audio_device()->MicrophoneMute(&mute) != 0) {
    return Fail(kVolumeQueryError, "MicrophoneMute() unable to get microphone mute state");
  }
  enabled = mute;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetSystemInputMute() => %d", enabled ? 1 : 0);
  return 0;
}

int ChEVolumeControlImpl::GetSpeechInputLevel(unsigned int& level) {
  if (!CheckInitialized("GetSpeechInputLevel")) return -1;
  level = 0;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetSpeechInputLevel() => %d", 0);
  return 0;
}

int ChEVolumeControlImpl::GetSpeechOutputLevel(unsigned int&) {
  if (!CheckInitialized("GetSpeechOutputLevel")) return -1;
  return 0;
}

int ChEVolumeControlImpl::GetSpeechInputLevelFullRange(unsigned int& level) {
  if (!CheckInitialized("GetSpeechInputLevelFullRange")) return -1;
  level = 0;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetSpeechInputLevelFullRange() => %d", 0);
  return 0;
}

int ChEVolumeControlImpl::GetSpeechOutputLevelFullRange(unsigned int&) {
  if (!CheckInitialized("GetSpeechOutputLevelFullRange")) return -1;
  return -1;
}

int ChEVolumeControlImpl::SetChannelOutputVolumeScaling(float scaling) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetChannelOutputVolumeScaling(scaling=%3.2f)",
             static_cast<double>(scaling));
  if (!CheckInitialized("SetChannelOutputVolumeScaling")) return -1;
  if (scaling < 0 || scaling > 10) {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetChannelOutputVolumeScaling() invalid parameter");
  }
  return -1;
}

int ChEVolumeControlImpl::GetChannelOutputVolumeScaling(float&) {
  if (!CheckInitialized("GetChannelOutputVolumeScaling")) return -1;
  return -1;
}

int ChEVolumeControlImpl::SetOutputVolumePan(float left, float right) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetOutputVolumePan(left=%2.1f, right=%2.1f)",
             static_cast<double>(left), static_cast<double>(right));
  if (!CheckInitialized("SetOutputVolumePan")) return -1;
  bool stereo = false;
  shared_->audio_device()->StereoPlayoutIsAvailable(&stereo);
  if (!stereo) {
    shared_->SetLastError(kNoStereoPlayout, kTraceError, "SetOutputVolumePan() stereo playout not supported");
  } else if (left < 0 || left > 1 || right < 0 || right > 1) {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetOutputVolumePan() invalid parameter");
  }
  return -1;
}

int ChEVolumeControlImpl::GetOutputVolumePan(float&, float&) {
  if (!CheckInitialized("GetOutputVolumePan")) return -1;
  bool stereo = false;
  shared_->audio_device()->StereoPlayoutIsAvailable(&stereo);
  if (!stereo) {
    shared_->SetLastError(kNoStereoPlayout, kTraceError, "GetOutputVolumePan() stereo playout not supported");
  }
  return -1;
}

}  // namespace TavixRTC
