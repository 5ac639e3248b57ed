#include "modules/audio_processing/include/audio_processing.h"

namespace TavixRTC {

// The recorded introduction is voice: suppress noise and let the analog gain
// control level it.
void PrepareProcessingForIntro(AudioProcessing* apm) {
  apm->noise_suppression2()->Enable(true);
  apm->gain_control()->Enable(true);
  apm->gain_control()->set_mode(GainControl::kAdaptiveAnalog);
}

}  // namespace TavixRTC
