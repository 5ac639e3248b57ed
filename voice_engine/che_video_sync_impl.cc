#include "voice_engine/che_video_sync_impl.h"

#include "system_wrappers/interface/trace.h"
#include "modules/audio_device/include/audio_device.h"
#include "voice_engine/engine_errors.h"

namespace TavixRTC {

ChEVideoSyncImpl::ChEVideoSyncImpl(SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "ChEVideoSyncImpl::ChEVideoSyncImpl() - ctor");
}

ChEVideoSyncImpl::~ChEVideoSyncImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "ChEVideoSyncImpl::~ChEVideoSyncImpl() - dtor");
}

bool ChEVideoSyncImpl::CheckInitialized(const char* name) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "%s()", name);
  if (shared_->statistics().Initialized()) return true;
  shared_->SetLastError(VE_NOT_INITED, kTraceError, name);
  return false;
}

PlayoutMixerFace* ChEVideoSyncImpl::Mixer(const char* name) {
  if (!CheckInitialized(name)) return nullptr;
  if (shared_->output_mixer() == nullptr) shared_->SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, name);
  return shared_->output_mixer();
}

int ChEVideoSyncImpl::GetPlayoutBufferSize(int& buffer_ms) {
  if (!CheckInitialized("GetPlayoutBufferSize")) return -1;
  AudioDeviceModule::BufferType type = AudioDeviceModule::kFixedBufferSize;
  uint16_t size_ms = 0;
  if (shared_->audio_device()->PlayoutBuffer(&type, &size_ms) != 0) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceError, "GetPlayoutBufferSize() failed to read buffer size");
    return -1;
  }
  buffer_ms = size_ms;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetPlayoutBufferSize() => bufferMs=%d", buffer_ms);
  return 0;
}

int ChEVideoSyncImpl::SetMinimumPlayoutDelay(unsigned int uid, int delay_ms) {
  PlayoutMixerFace* mixer = Mixer("SetMinimumPlayoutDelay");
  return mixer == nullptr ? -1 : mixer->SetMinimumPlayoutDelay(uid, delay_ms);
}

int ChEVideoSyncImpl::SetInitialPlayoutDelay(unsigned int uid, int delay_ms) {
  PlayoutMixerFace* mixer = Mixer("SetInitialPlayoutDelay");
  return mixer == nullptr ? -1 : mixer->SetInitialPlayoutDelay(uid, delay_ms);
}

int ChEVideoSyncImpl::GetDelayEstimate(unsigned int uid, int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms) {
  if (!CheckInitialized("GetDelayEstimate")) return -1;
  uint16_t delay = 0;
  shared_->audio_device()->PlayoutDelay(&delay);
  if (delay >= kSuspiciousPlayoutDelayMs) {
    Trace::Add(kTraceWarning, kTraceVoice, shared_->trace_id(),
               "GetDelayEstimate(uid=%d) too big audio playout buffer delay(%u), something wrong?", uid,
               static_cast<unsigned>(delay));
    if (delay >= kImplausiblePlayoutDelayMs) delay = kFallbackPlayoutDelayMs;
  }
  if (playout_buffer_delay_ms != nullptr) *playout_buffer_delay_ms = delay;
  if (jitter_buffer_delay_ms != nullptr && shared_->output_mixer() != nullptr) {
    shared_->output_mixer()->GetJitterBufferDelayMs(uid, *jitter_buffer_delay_ms);
  }
  return 0;
}

int ChEVideoSyncImpl::GetLeastRequiredDelayMs(unsigned int) {
  CheckInitialized("GetLeastRequiredDelayMs");
  return -1;
}

int ChEVideoSyncImpl::SetInitTimestamp(unsigned int, unsigned int) {
  CheckInitialized("SetInitTimestamp");
  return -1;
}

int ChEVideoSyncImpl::SetInitSequenceNumber(unsigned int, short) {
  CheckInitialized("SetInitSequenceNumber");
  return -1;
}

int ChEVideoSyncImpl::GetPlayoutTimestamp(unsigned int uid, unsigned int& timestamp) {
  PlayoutMixerFace* mixer = Mixer("GetPlayoutTimestamp");
  return mixer == nullptr ? -1 : mixer->GetPlayoutTimestampNir(uid, &timestamp);
}

int ChEVideoSyncImpl::GetNTP(unsigned int uid, unsigned int& ntp_high, unsigned int& ntp_low) {
  PlayoutMixerFace* mixer = Mixer("GetNTP");
  return mixer == nullptr ? -1 : mixer->GetNTP(uid, ntp_high, ntp_low);
}

int ChEVideoSyncImpl::GetLastReceivedTimestamp(unsigned int uid, unsigned int& timestamp) {
  PlayoutMixerFace* mixer = Mixer("GetLastReceivedTimestamp");
  return mixer == nullptr ? -1 : mixer->GetLastReceivedTimestamp(uid, timestamp);
}

int ChEVideoSyncImpl::GetLastReceivedTimeMs(unsigned int uid, unsigned long long& time_ms) {
  PlayoutMixerFace* mixer = Mixer("GetLastReceivedTimeMs");
  return mixer == nullptr ? -1 : mixer->GetLastReceivedTimeMs(uid, time_ms);
}

}  // namespace TavixRTC
