// How the loudness-based gain manager reads and sets the microphone volume
// (0-255).
#pragma once

namespace TavixRTC {

class VolumeCallbacks {
 public:
  virtual ~VolumeCallbacks() {}
  virtual void SetMicVolume(int volume) = 0;
  virtual int GetMicVolume() = 0;
};

}  // namespace TavixRTC
