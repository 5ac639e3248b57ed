// A device-event observer that ignores every event.
#pragma once

#include "modules/audio_device/include/audio_device_defines.h"

namespace TavixRTC {
namespace test {

// Gives code that needs an AudioDeviceObserver an object to call: each override has an empty body
// and the class adds no fields, so no event leaves anything behind for a later one.
class QuietDeviceEvents : public AudioDeviceObserver {
 public:
  void OnErrorIsReported(const EventCode) override {}
  void OnWarningIsReported(const EventCode) override {}
  void OnWindowsDeviceChange() override {}
  void OnMacDataSourceChange(RoutingMode) override {}
  void OniOSDeviceMalfunction(int) override {}
  void OniOSAudioRoutingChange(int) override {}
  void OniOSDeviceSampleRateChange(int) override {}
  void OniOSAudioCategoryNotPlayAndRecord() override {}
};

}  // namespace test
}  // namespace TavixRTC
