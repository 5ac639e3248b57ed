#include "voice_engine/engine_settings.h"

#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/audio_send_path.h"
#include "voice_engine/engine_errors.h"

namespace TavixRTC {

namespace {
// The host observer's modes: read only, write only, read and write.
constexpr int kRawReadOnly = 0;
constexpr int kRawReadWrite = 2;

// The view's modes and the coding module's swap streaming and fax.
int ToCodingModuleMode(int mode) {
  switch (mode) {
    case 1:
      return streaming;
    case 2:
      return fax;
    case 3:
      return off;
    default:
      return voice;
  }
}
}  // namespace

EngineSettings::EngineSettings(SharedData* shared, CriticalSectionWrapper* callback_lock, AudioSendPath* send_path)
    : shared_(shared), callback_lock_(callback_lock), send_path_(send_path) {}

EngineSettings::~EngineSettings() = default;

bool EngineSettings::CheckInitialized(const char* name) const {
  if (shared_->statistics().Initialized()) return true;
  shared_->SetLastError(VE_NOT_INITED, kTraceError, name);
  return false;
}

int EngineSettings::MixerResult(int result, int error, const char* message) const {
  if (result == 0) return 0;
  shared_->SetLastError(error, kTraceError, message);
  return -1;
}

int EngineSettings::NotSupported(const char* name) const {
  shared_->SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, name);
  return -1;
}

PlayoutMixerFace* EngineSettings::Mixer(const char* name) const {
  PlayoutMixerFace* mixer = shared_->output_mixer();
  if (mixer == nullptr) NotSupported(name);
  return mixer;
}

int EngineSettings::SetNetJitterPlayoutMode(NetJitterModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetNetJitterPlayoutMode(mode=%d)",
             static_cast<int>(mode));
  if (!CheckInitialized("SetNetJitterPlayoutMode")) return -1;
  const auto playout = static_cast<AudioPlayoutMode>(ToCodingModuleMode(static_cast<int>(mode)));
  return MixerResult(shared_->coding_module()->SetPlayoutMode(playout), VE_ACM_ERROR,
                     "SetNetJitterPlayoutMode() failed to set playout mode");
}

int EngineSettings::GetNetJitterPlayoutMode(NetJitterModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetNetJitterPlayoutMode(mode=?)");
  if (!CheckInitialized("GetNetJitterPlayoutMode")) return -1;
  switch (shared_->coding_module()->PlayoutMode()) {
    case voice:
      mode = kNetJitterDefault;
      break;
    case fax:
      mode = kNetJitterFax;
      break;
    case streaming:
      mode = kNetJitterStreaming;
      break;
    case off:
      mode = kNetJitterOff;
      break;
  }
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetNetJitterPlayoutMode() => mode=%u",
             static_cast<unsigned>(mode));
  return 0;
}

int EngineSettings::SetNetJitterMaximumPlayoutDelay(unsigned int uid, int delay_ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetNetJitterMaximumPlayoutDelay(uid=%u, delay=%d)",
             uid, delay_ms);
  if (!CheckInitialized("SetNetJitterMaximumPlayoutDelay")) return -1;
  PlayoutMixerFace* mixer = Mixer("SetNetJitterMaximumPlayoutDelay");
  if (mixer == nullptr) return -1;
  return MixerResult(mixer->SetMaximumPlayoutDelay(uid, delay_ms), VE_ACM_ERROR,
                     "SetNetJitterMaximumPlayoutDelay() failed to set playout maximum delay");
}

int EngineSettings::SetNetJitterMinimumPlayoutDelay(unsigned int uid, int delay_ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetNetJitterMinimumPlayoutDelay(uid=%u, delay=%d)",
             uid, delay_ms);
  if (!CheckInitialized("SetNetJitterMinimumPlayoutDelay")) return -1;
  PlayoutMixerFace* mixer = Mixer("SetNetJitterMinimumPlayoutDelay");
  if (mixer == nullptr) return -1;
  return MixerResult(mixer->SetMinimumPlayoutDelay(uid, delay_ms), VE_ACM_ERROR,
                     "SetNetJitterMinimumPlayoutDelay() failed to set playout minimum delay");
}

int EngineSettings::SetAudioRouting(int routing) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetAudioRouting(routing=%d)", routing);
  if (!CheckInitialized("SetAudioRouting")) return -1;
  PlayoutMixerFace* mixer = Mixer("SetAudioRouting");
  if (mixer == nullptr) return -1;
  return MixerResult(mixer->SetAudioRouting(routing), VE_ACM_ERROR,
                     "SetAudioRouting() failed to set routing mode to netjitter");
}

int EngineSettings::SetExternalJitterInfo(unsigned int uid, int delay_ms, bool flag) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetExternalJitterInfo(uid=%u, delay=%d, flag=%d)",
             uid, delay_ms, flag ? 1 : 0);
  if (!CheckInitialized("SetExternalJitterInfo")) return -1;
  PlayoutMixerFace* mixer = Mixer("SetExternalJitterInfo");
  if (mixer == nullptr) return -1;
  return mixer->SetExternalJitterInfo(uid, delay_ms, flag) != 0 ? -1 : 0;
}

int EngineSettings::SetDtxMode(int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetDtxMode(mode=%d)", mode);
  if (!CheckInitialized("SetDtxMode")) return -1;
  PlayoutMixerFace* mixer = Mixer("SetDtxMode");
  if (mixer == nullptr) return -1;
  return MixerResult(mixer->SetDtxMode(mode), VE_ACM_ERROR, "SetDtxMode() failed to set dtx mode");
}

int EngineSettings::StartRecapPlaying() {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "StartRecapPlaying()");
  PlayoutMixerFace* mixer = Mixer("StartRecapPlaying");
  if (mixer == nullptr) return -1;
  return MixerResult(mixer->StartRecapPlaying(), VE_ACM_ERROR, "StartRecapPlaying() failed to set recap status");
}

int EngineSettings::StopRecapPlaying() {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "StopRecapPlaying()");
  PlayoutMixerFace* mixer = Mixer("StopRecapPlaying");
  if (mixer == nullptr) return -1;
  return MixerResult(mixer->StopRecapPlaying(), VE_ACM_ERROR, "StopRecapPlaying() failed to set recap status");
}

int EngineSettings::SetRecapFunctionEnable(int enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetRecapFunctionEnable(enable=%d)", enable);
  PlayoutMixerFace* mixer = Mixer("SetRecapFunctionEnable");
  if (mixer == nullptr) return -1;
  return MixerResult(mixer->SetRecapFunctionEnable(enable), VE_ACM_ERROR,
                     "SetRecapFunctionEnable() failed to set recap enable");
}

int EngineSettings::SetBweEnable(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetBweEnable(enable=%d)", enable ? 1 : 0);
  PlayoutMixerFace* mixer = Mixer("SetBweEnable");
  if (mixer == nullptr) return -1;
  return MixerResult(mixer->SetBweEnable(enable), VE_ACM_ERROR, "SetBweEnable() failed to set BWE enable");
}

int EngineSettings::SetVolumeReportEnable(int interval, int smooth) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetVolumeReportEnable(interval=%d, smooth=%d)",
             interval, smooth);
  PlayoutMixerFace* mixer = Mixer("SetVolumeReportEnable");
  if (mixer == nullptr) return -1;
  if (MixerResult(mixer->SetVolumeReportEnable(interval, smooth), VE_VOLUME_REPORT_OR_EFFECT_FAILED,
                  "SetVolumeReportEnable() failed to set volume report enable") != 0) {
    return -1;
  }
  volume_report_frames_ = interval >= 10 ? interval / 10 : -1;
  if (hooks_.volume_report_interval) hooks_.volume_report_interval(interval);
  return 0;
}

int EngineSettings::SetPlayoutSignalMultiplier(int multiplier) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetPlayoutSignalMultiplier(multiplier=%d)",
             multiplier);
  PlayoutMixerFace* mixer = Mixer("SetPlayoutSignalMultiplier");
  if (mixer == nullptr) return -1;
  return mixer->SetPlayoutSignalMultiplier(multiplier);
}

int EngineSettings::SetMultiFrameInterleave(int frames, int interleave) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetMultiFrameInterleave(frames=%d, interleave=%d)",
             frames, interleave);
  // The send path reads both values under the callback lock; it is
  // recursive, so the fallback to one frame a packet from inside SendData
  // takes it again safely.
  CriticalSectionScoped cs(callback_lock_);
  return send_path_->SetMultiFrameInterleave(frames, interleave);
}

int EngineSettings::SetMuteOutput(bool mute) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetMuteOutput(mute=%d)", mute ? 1 : 0);
  mute_output_ = mute;
  if (hooks_.mute_output) hooks_.mute_output(mute);
  return 0;
}

int EngineSettings::SetOnHoldStatus(bool enable, OnHoldModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetOnHoldStatus(enable=%d, mode=%d)",
             enable ? 1 : 0, static_cast<int>(mode));
  if (!CheckInitialized("SetOnHoldStatus")) return -1;
  switch (static_cast<int>(mode)) {
    case kHoldSendAndPlay:
      output_on_hold_ = enable;
      input_on_hold_ = enable;
      break;
    case kHoldSendOnly:
      input_on_hold_ = enable;
      break;
    case kHoldPlayOnly:
      output_on_hold_ = enable;
      break;
    default:
      break;
  }
  if (hooks_.output_on_hold) hooks_.output_on_hold(output_on_hold_);
  return 0;
}

int EngineSettings::GetOnHoldStatus(bool& enabled, OnHoldModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetOnHoldStatus()");
  if (!CheckInitialized("GetOnHoldStatus")) return -1;
  const bool out = output_on_hold_, in = input_on_hold_;
  enabled = out || in;
  if (out && in) {
    mode = kHoldSendAndPlay;
  } else if (out) {
    mode = kHoldPlayOnly;
  } else if (in) {
    mode = kHoldSendOnly;
  }
  return 0;
}

int EngineSettings::SetDualChannelProcessing(bool enabled) {
  CriticalSectionScoped api(shared_->api_lock());
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetDualChannelProcessing(enabled=%d)",
             enabled ? 1 : 0);
  if (!CheckInitialized("SetDualChannelProcessing()")) return -1;
  dual_channel_ = enabled;
  return 0;
}

int EngineSettings::QueryLoudspeakerStatus(int* route) {
  CriticalSectionScoped api(shared_->api_lock());
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "QueryLoudspeakerStatus()");
  if (!CheckInitialized("QueryLoudspeakerStatus()")) return -1;
  if (route == nullptr || shared_->audio_device()->QueryLoudspeakerStatus(route) != 0) {
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "QueryLoudspeakerStatus() failed to query playout");
    return -1;
  }
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "QueryLoudspeakerStatus(route=%d)", *route);
  return 0;
}

void EngineSettings::ClearCodecInternalBuffer() {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "ClearCodecInternalBuffer()");
  // The capture thread encodes under the callback lock: clearing under it
  // keeps a block from being encoded half before and half after the reset.
  CriticalSectionScoped cs(callback_lock_);
  shared_->coding_module()->ClearCodecInternalBuffer();
  shared_->coding_module()->ResetEncoder();
  if (hooks_.codec_cleared) hooks_.codec_cleared();
}

int EngineSettings::NotifyPlayoutDevice(const char* name) {
  std::lock_guard<std::mutex> l(names_lock_);
  playout_device_name_ = name != nullptr ? name : "";
  return 0;
}

int EngineSettings::NotifyRecordingDevice(const char* name) {
  std::lock_guard<std::mutex> l(names_lock_);
  recording_device_name_ = name != nullptr ? name : "";
  return 0;
}

std::string EngineSettings::playout_device_name() const {
  std::lock_guard<std::mutex> l(names_lock_);
  return playout_device_name_;
}

std::string EngineSettings::recording_device_name() const {
  std::lock_guard<std::mutex> l(names_lock_);
  return recording_device_name_;
}

bool EngineSettings::CheckRawRate(int rate) const {
  if (rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000) return true;
  Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "Tavix Engine does NOT support raw sample rate = %d", rate);
  return false;
}

bool EngineSettings::CheckRawChannels(int channels) const {
  if (channels == 1 || channels == 2) return true;
  Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "Tavix Engine does NOT support channel count = %d",
             channels);
  return false;
}

bool EngineSettings::CheckRawMode(int mode) const {
  if (mode >= kRawReadOnly && mode <= kRawReadWrite) return true;
  Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "Tavix Engine does NOT support operation mode = %d", mode);
  return false;
}

bool EngineSettings::CheckRawInterval(int interval) const {
  if (interval >= 80) return true;
  Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "Tavix Engine does NOT support raw report interval = %d",
             interval);
  return false;
}

RawAudioFace* EngineSettings::CaptureHandler() {
  RawAudioFace* face = hooks_.capture_raw ? hooks_.capture_raw() : nullptr;
  if (face == nullptr) NotSupported("capture raw audio");
  return face;
}

int EngineSettings::SetCaptureRawDataFormat(int rate, int channels, int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetCaptureRawDataFormat(rate=%d, channels=%d, mode=%d)",
             rate, channels, mode);
  if (!CheckRawRate(rate) || !CheckRawChannels(channels) || !CheckRawMode(mode)) return -1;
  RawAudioFace* face = CaptureHandler();
  if (face == nullptr) return -1;
  face->SetFormat(rate, channels, mode);
  return 0;
}

int EngineSettings::SetCaptureRawDataInterval(int interval) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetCaptureRawDataInterval(interval=%d)", interval);
  if (!CheckRawInterval(interval)) return -1;
  RawAudioFace* face = CaptureHandler();
  if (face == nullptr) return -1;
  face->SetInterval(interval);
  return 0;
}

int EngineSettings::SetRenderRawDataFormat(int rate, int channels, int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetRenderRawDataFormat(rate=%d, channels=%d, mode=%d)",
             rate, channels, mode);
  if (!CheckRawRate(rate) || !CheckRawChannels(channels) || !CheckRawMode(mode)) return -1;
  PlayoutMixerFace* mixer = Mixer("SetRenderRawDataFormat");
  if (mixer == nullptr) return -1;
  return mixer->SetFarendRawDataFormat(rate, channels, mode);
}

int EngineSettings::SetRenderRawDataInterval(int interval) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetRenderRawDataInterval(interval=%d)", interval);
  if (!CheckRawInterval(interval)) return -1;
  PlayoutMixerFace* mixer = Mixer("SetRenderRawDataInterval");
  if (mixer == nullptr) return -1;
  return mixer->SetFarendRawDataInterval(interval);
}

int EngineSettings::SetMixedRawDataFormat(int rate, int interval) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetMixedRawDataFormat(rate=%d, interval=%d)", rate,
             interval);
  if (!CheckRawRate(rate)) return -1;
  if (!mixed_raw_ && shared_->services().make_raw_audio != nullptr) {
    mixed_raw_ = shared_->services().make_raw_audio(shared_->service_context());
  }
  if (!mixed_raw_) return NotSupported("SetMixedRawDataFormat");
  mixed_raw_->SetFormat(rate, 1, kRawReadOnly);
  mixed_raw_->SetInterval(interval);
  return 0;
}

}  // namespace TavixRTC
