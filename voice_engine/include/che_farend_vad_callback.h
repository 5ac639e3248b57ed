// Told whether the played (far-end) signal carries voice, block by block.
#pragma once

namespace TavixRTC {

class ChEFarendVadCallback {
 public:
  virtual void OnFarendVadChanged(int vad_state) = 0;

 protected:
  virtual ~ChEFarendVadCallback() {}
};

}  // namespace TavixRTC
