// Removes low-frequency content from the low band of every capture channel:
// a fixed-point second-order section with a 32-bit split output history.
#pragma once

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace TavixRTC {

class AudioBuffer;

class HighPassFilterImpl : public HighPassFilter, public ProcessingComponent {
 public:
  explicit HighPassFilterImpl(const AudioProcessingImpl* apm);
  ~HighPassFilterImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int ProcessCaptureAudio(AudioBuffer* audio);

  // The filter on one channel: y holds y1 high, y1 low, y2 high, y2 low; x
  // holds x1, x2; ba holds b0, b1, b2, -a1, -a2.
  struct State {
    int16_t y[4];
    int16_t x[2];
    const int16_t* ba;
  };
  static void InitState(State* state, int sample_rate_hz);
  static void Filter(State* state, int16_t* data, int length);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;
};

}  // namespace TavixRTC
