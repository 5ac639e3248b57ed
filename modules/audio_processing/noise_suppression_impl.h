// The module's noise suppression component: one fixed-point suppressor per
// capture output channel. The module makes two: one for the upper split band
// (8-16 kHz) of 32 and 48 kHz audio, one for the lower band (or the whole
// block at 8 and 16 kHz), whose noise estimate feeds the tone remover.
#pragma once

#include <vector>

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace TavixRTC {

class AudioBuffer;

class NoiseSuppressionImpl : public NoiseSuppression, public ProcessingComponent {
 public:
  enum Band { kLowerBand, kUpperBand };

  explicit NoiseSuppressionImpl(const AudioProcessingImpl* apm, Band band = kLowerBand);
  ~NoiseSuppressionImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_level(Level level) override;
  Level level() const override;
  float speech_probability() const override;
  std::vector<float> noise_estimate() override;
  int noise_freq_num() const override;
  int signal2noise_ratio() override;
  int background_noise() override;

  // Lower band, every capture block; a level flag of 0 holds the
  // suppressors at their moderate setting until the next Configure.
  int ProcessCaptureAudio(AudioBuffer* audio, int dump, int level_flag);
  // Upper band of a split block, always at the moderate setting.
  int ProcessHBCaptureAudio(AudioBuffer* audio, int dump);

  int Initialize() override;

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;
  // Delays |band| of |channel| by the suppressors' overlap and scales it by
  // the Q14 gain the suppressor gave its upper band.
  void DelayMiddleBand(int channel, int16_t* band, int length, int gain_q14);

  const Band band_;
  Level level_ = kModerate;
  std::vector<float> noise_estimate_;
  // The upper output of a band another suppressor already processed.
  std::vector<int16_t> discarded_upper_;
  // Per channel, the last samples of the middle band of 48 kHz blocks, which
  // this component delays like the third band while the upper-band component
  // is off.
  std::vector<std::vector<int16_t>> middle_delay_;
};

}  // namespace TavixRTC
