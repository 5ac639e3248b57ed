// Components whose processing is not part of the module yet. Each stays
// disabled: Enable(true) answers -4 (unsupported), and every processing call
// returns 0 without touching the audio. They keep the module's component
// order, so the real ones take their places one by one.
#pragma once

#include <vector>

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace TavixRTC {

class AudioBuffer;

class StandInComponent : public ProcessingComponent {
 public:
  explicit StandInComponent(const AudioProcessingImpl* apm) : ProcessingComponent(apm) {}
  int EnableStandIn(bool enable);

 private:
  void* CreateHandle() const override { return nullptr; }
  int InitializeHandle(void*) const override { return AudioProcessing::kNoError; }
  int ConfigureHandle(void*) const override { return AudioProcessing::kNoError; }
  int DestroyHandle(void*) const override { return AudioProcessing::kNoError; }
  int num_handles_required() const override { return 0; }
  int GetHandleError(void*) const override { return AudioProcessing::kUnspecifiedError; }
};

#define KOLVANE_STAND_IN_ENABLE      \
  int Enable(bool enable) override { \
    return EnableStandIn(enable);    \
  }                                  \
  bool is_enabled() const override { \
    return is_component_enabled();   \
  }

#undef KOLVANE_STAND_IN_ENABLE

}  // namespace TavixRTC
