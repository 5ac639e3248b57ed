// The platform device's utility: it only reports the system at Init.
#pragma once

#include "modules/audio_device/audio_device_generic.h"

namespace TavixRTC {

class CriticalSectionWrapper;

class AudioDeviceUtilityMac : public AudioDeviceUtility {
 public:
  explicit AudioDeviceUtilityMac(int32_t id);
  ~AudioDeviceUtilityMac() override;
  int32_t Init() override;

 private:
  CriticalSectionWrapper& critSect_;
  int32_t id_;
};

// The platform device of layer 0.
AudioDeviceGeneric* CreatePlatformAudioDevice(int32_t id);

}  // namespace TavixRTC
