// The engine's side of the device module's event observer: device errors,
// warnings, device changes and route changes turned into calls of the
// registered AudioEngineObserver.
#pragma once

#include <cstdint>

#include "modules/audio_device/include/audio_device_defines.h"
#include "voice_engine/engine_lifecycle.h"
#include "voice_engine/shared_data.h"

namespace TavixRTC {

class EngineDeviceEvents {
 public:
  // Device control messages of the device module.
  enum ControlMessage : unsigned int {
    kPendingKind = 1,
    kPlayoutChangeRecord = 2,
    kRecordingChangeRecord = 3,
    kInterruptionState = 4,
    kRouteValue = 5,
  };
  // Pending kinds the first message answers.
  enum PendingKind : int32_t { kPlayoutDevicesChanged = 2, kRecordingDevicesChanged = 3, kInterruption = 4, kRoute = 5 };
  // One change record as the device hands it out.
  struct ChangeRecord {
    int32_t kind;
    int32_t state;
    char name[kAdmMaxDeviceNameSize];
  };
  static_assert(sizeof(ChangeRecord) == 136, "a change record is 136 bytes");
  // A device that keeps answering with records would hold the device thread
  // forever; one change never reports more than this many.
  static constexpr int kMaxRecordsPerChange = 64;

  // |lifecycle| holds the registered observer; |callback_lock| is the lock
  // registrations take.
  EngineDeviceEvents(SharedData* shared, CriticalSectionWrapper* callback_lock, EngineLifecycle* lifecycle);

  void OnErrorIsReported(AudioDeviceObserver::EventCode code);
  void OnWarningIsReported(AudioDeviceObserver::EventCode code);
  void OnWindowsDeviceChange();
  void OnMacDataSourceChange(RoutingMode mode);
  void OniOSDeviceMalfunction(int code);
  void OniOSAudioRoutingChange(int route);
  void OniOSDeviceSampleRateChange(int rate);
  void OniOSAudioCategoryNotPlayAndRecord();

 private:
  // 0 when the device does not answer.
  int32_t PendingKindOf(int32_t input);
  bool ReadInt(unsigned int message, int32_t* value);
  // Handles every record of one direction; the number handled.
  int HandleChanges(bool recording);

  SharedData* const shared_;
  CriticalSectionWrapper* const callback_lock_;
  EngineLifecycle* const lifecycle_;
};

}  // namespace TavixRTC
