#include "voice_engine/device_events.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

EngineDeviceEvents::EngineDeviceEvents(SharedData* shared, CriticalSectionWrapper* callback_lock,
                                       EngineLifecycle* lifecycle)
    : shared_(shared), callback_lock_(callback_lock), lifecycle_(lifecycle) {}

void EngineDeviceEvents::OnErrorIsReported(AudioDeviceObserver::EventCode code) {
  CriticalSectionScoped cs(callback_lock_);
  AudioEngineObserver* observer = lifecycle_->observer();
  if (observer == nullptr) return;
  switch (code) {
    case AudioDeviceObserver::kRecordingError:
      observer->OnEvent(1017, 0);
      break;
    case AudioDeviceObserver::kPlayoutError:
      observer->OnEvent(1015, 0);
      break;
    default:
      observer->OnEvent(0, 0);
      break;
  }
}

int32_t EngineDeviceEvents::PendingKindOf(int32_t input) {
  AudioDeviceModule* adm = shared_->audio_device();
  int32_t kind = 0;
  unsigned int length = sizeof(kind);
  if (adm == nullptr || adm->SoundDeviceControl(kPendingKind, &input, sizeof(input), &kind, &length) != 0) return 0;
  return kind;
}

bool EngineDeviceEvents::ReadInt(unsigned int message, int32_t* value) {
  AudioDeviceModule* adm = shared_->audio_device();
  unsigned int length = sizeof(*value);
  return adm != nullptr && adm->SoundDeviceControl(message, nullptr, 0, value, &length) == 0;
}

void EngineDeviceEvents::OnWarningIsReported(AudioDeviceObserver::EventCode code) {
  CriticalSectionScoped cs(callback_lock_);
  AudioEngineObserver* observer = lifecycle_->observer();
  if (observer == nullptr) return;
  if (code == AudioDeviceObserver::kPlayoutWarning) {
    observer->OnEvent(1014, 0);
    return;
  }
  if (code != AudioDeviceObserver::kRecordingWarning) {
    observer->OnEvent(0, 0);
    return;
  }
  int32_t value = 0;
  switch (PendingKindOf(2)) {
    case kInterruption:
      if (ReadInt(kInterruptionState, &value)) observer->OnCallInterrupted(value != 0);
      break;
    case kRoute:
      if (ReadInt(kRouteValue, &value) && lifecycle_->observer() != nullptr) lifecycle_->observer()->OnError(value);
      break;
    default:
      observer->OnEvent(1016, 0);
      break;
  }
}

int EngineDeviceEvents::HandleChanges(bool recording) {
  AudioDeviceModule* adm = shared_->audio_device();
  int handled = 0;
  for (; handled < kMaxRecordsPerChange; ++handled) {
    ChangeRecord record;
    std::memset(&record, 0, sizeof(record));
    unsigned int length = sizeof(record);
    if (adm->SoundDeviceControl(recording ? kRecordingChangeRecord : kPlayoutChangeRecord, nullptr, 0, &record,
                                &length) != 0) {
      break;
    }
    // The device's name need not be terminated within its field.
    record.name[sizeof(record.name) - 1] = '\0';
    char current[kAdmMaxDeviceNameSize] = {};
    if (recording) {
      adm->StopRecording();
      adm->SetRecordingDevice(AudioDeviceModule::kDefaultDevice);
      if (AudioEngineObserver* o = lifecycle_->observer()) o->OnDeviceStateChange(record.name, record.kind, record.state);
      adm->InitRecording();
      adm->StartRecording();
      if (adm->Recording() && adm->CurrentRecordingDeviceName(current) == 0) {
        current[sizeof(current) - 1] = '\0';
        Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(),
                   "OnWindowsDeviceChange, current recording device name: %s", current);
      }
    } else {
      adm->StopPlayout();
      adm->SetPlayoutDevice(AudioDeviceModule::kDefaultDevice);
      if (AudioEngineObserver* o = lifecycle_->observer()) o->OnDeviceStateChange(record.name, record.kind, record.state);
      adm->InitPlayout();
      adm->StartPlayout();
      if (adm->Playing() && adm->CurrentPlayoutDeviceName(current) == 0) {
        current[sizeof(current) - 1] = '\0';
        Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(),
                   "OnWindowsDeviceChange, current playout device name: %s", current);
      }
    }
  }
  return handled;
}

void EngineDeviceEvents::OnWindowsDeviceChange() {
  if (shared_->audio_device() == nullptr) return;
  int handled = 0;
  if (PendingKindOf(4) == kRecordingDevicesChanged) handled += HandleChanges(true);
  if (PendingKindOf(4) == kPlayoutDevicesChanged) handled += HandleChanges(false);
  if (handled == 0) {
    if (AudioEngineObserver* o = lifecycle_->observer()) o->OnDeviceStateChange("General-device-guid", -1, 0);
  }
}

void EngineDeviceEvents::OnMacDataSourceChange(RoutingMode mode) {
  if (AudioEngineObserver* o = lifecycle_->observer()) o->OnSourceChange(mode);
}

void EngineDeviceEvents::OniOSDeviceMalfunction(int code) {
  AudioEngineObserver* o = lifecycle_->observer();
  if (o == nullptr) return;
  o->OnWarning(code);
  o->OnEvent(110, 0);
}

void EngineDeviceEvents::OniOSAudioRoutingChange(int route) {
  AudioEngineObserver* o = lifecycle_->observer();
  if (o == nullptr) return;
  o->OnEvent(route + 100, 0);
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "ChEBaseImpl, audio routing is changed to %d", route);
}

void EngineDeviceEvents::OniOSDeviceSampleRateChange(int rate) {
  AudioEngineObserver* o = lifecycle_->observer();
  if (o == nullptr) return;
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 44100 && rate != 48000) rate = 48000;
  o->OnWarning(1030);
  o->OnEvent(110, rate);
}

void EngineDeviceEvents::OniOSAudioCategoryNotPlayAndRecord() {
  AudioEngineObserver* o = lifecycle_->observer();
  if (o == nullptr) return;
  o->OnWarning(1029);
  o->OnEvent(110, 0);
}

}  // namespace TavixRTC
