/*
 * Satisfies the platform factory by returning a new AudioDeviceMac, built with the id.
 */
#include "modules/audio_device/mac/audio_device_mac.h"
#include "modules/audio_device/mac/audio_device_utility_mac.h"

namespace TavixRTC {

AudioDeviceGeneric* CreatePlatformAudioDevice(int32_t id) { return new AudioDeviceMac(id); }

}  // namespace TavixRTC
