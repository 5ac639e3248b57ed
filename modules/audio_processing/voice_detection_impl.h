// The module's voice activity component: one detector on the low band of each
// block, deciding on 10 ms blocks, or on 20 or 30 ms gathered from two or
// three blocks (the blocks between keep the last decision).
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace TavixRTC {

class AudioBuffer;

class VoiceDetectionImpl : public VoiceDetection, public ProcessingComponent {
 public:
  explicit VoiceDetectionImpl(const AudioProcessingImpl* apm);
  ~VoiceDetectionImpl() override;

  int ProcessCaptureAudio(AudioBuffer* audio, int debug_flag);

  int Enable(bool enable) override;
  bool is_enabled() const override;
  bool stream_has_voice() const override;
  int set_stream_has_voice(bool has_voice) override;
  int set_likelihood(Likelihood likelihood) override;
  Likelihood likelihood() const override;
  int set_frame_size_ms(int size) override;
  int frame_size_ms() const override;

  int Initialize() override;

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  std::atomic<bool> stream_has_voice_{false};
  std::atomic<bool> using_external_vad_{false};
  Likelihood likelihood_ = kLowLikelihood;
  int frame_size_ms_ = 10;
  int frame_size_samples_ = 0;
  // Low-band samples gathered towards a 20 or 30 ms decision.
  int16_t gathered_[480];
  int gathered_samples_ = 0;
};

}  // namespace TavixRTC
