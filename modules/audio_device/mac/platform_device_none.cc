#include "modules/audio_device/mac/audio_device_utility_mac.h"

namespace TavixRTC {

// The hardware device over the platform audio layer is not part of this build
// yet: layer 0 then creates no module, and callers keep the dummy or external
// device.
AudioDeviceGeneric* CreatePlatformAudioDevice(int32_t /*id*/) { return nullptr; }

}  // namespace TavixRTC
