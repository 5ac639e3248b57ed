// The engine's reports to the media engine layer: device errors and warnings,
// device changes, call interruptions and output-route changes. The engine
// calls some of these with its callback lock held, so an implementation must
// not call back into the engine's registration operations.
#pragma once

#include <cstdint>

#include "modules/audio_device/include/audio_device_defines.h"

namespace TavixRTC {

class AudioEngineObserver {
 public:
  virtual void OnEvent(int event, int value) = 0;
  virtual void OnError(int error) = 0;
  virtual void OnWarning(int warning) = 0;
  virtual void OnDeviceStateChange(const char* device_id, int device_type, int state) = 0;
  virtual void OnCallInterrupted(bool interrupted) = 0;
  virtual void OnStatus(uint32_t, uint32_t) {}
  virtual void OnSourceChange(RoutingMode mode) = 0;
  virtual ~AudioEngineObserver() {}
};

}  // namespace TavixRTC
