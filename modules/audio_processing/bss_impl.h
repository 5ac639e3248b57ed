// The module's two-microphone separation component: on blocks of exactly two
// capture channels the target direction's talker replaces both channels'
// lower band.
#pragma once

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace TavixRTC {

class AudioBuffer;

class BssImpl : public Bss, public ProcessingComponent {
 public:
  explicit BssImpl(const AudioProcessingImpl* apm);
  ~BssImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_target_angle(float degrees) override;
  int set_microphone_spacing(float cm) override;
  int set_doa_tracking(bool enable) override;
  int set_level(int level) override;
  int level() const override { return level_; }
  bool is_interference_signal() const override;

  int ProcessCaptureAudio(AudioBuffer* audio);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override { return 1; }
  int GetHandleError(void* handle) const override;

  int level_ = 1;
};

}  // namespace TavixRTC
