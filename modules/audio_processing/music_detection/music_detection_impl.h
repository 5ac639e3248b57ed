// The module's music detection component: per captured block, the
// probability that the capture is music rather than speech.
#pragma once

#include <atomic>

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace TavixRTC {

class AudioBuffer;

class MusicDetectionImpl : public MusicDetection, public ProcessingComponent {
 public:
  explicit MusicDetectionImpl(const AudioProcessingImpl* apm);
  ~MusicDetectionImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  float musicProbability() const override { return music_probability_.load(std::memory_order_relaxed); }

  // The module's re-initialisation at a rate the detector does not take
  // (8 kHz) leaves the detector idle instead of failing the whole module.
  int Initialize() override;
  // The full-band block before processing (channel 0, or the channels'
  // mix); 0, or -1 when the detector refused the block.
  int ProcessAudio(AudioBuffer* audio);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override { return 1; }
  int GetHandleError(void* handle) const override;

  // Written on the capture thread, read lock-free by any thread.
  std::atomic<float> music_probability_{0.f};
};

}  // namespace TavixRTC
