// Pitch shifting at unchanged duration: each 10 ms block is stretched in time
// by the factor and the stretched audio resampled back to 10 ms.
#ifndef COMMON_AUDIO_EFFECTS_PITCH_SHIFTER_H_
#define COMMON_AUDIO_EFFECTS_PITCH_SHIFTER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "common_audio/effects/audio_effect_component.h"
#include "common_audio/effects/time_scale_modification.h"
#include "common_audio/resampler/include/push_resampler.h"

namespace TavixRTC {

class PitchShifter : public AudioEffectComponent {
 public:
  PitchShifter(float factor, unsigned rate);
  ~PitchShifter() override;

  int Initialize() override;
  // Shifts |count| samples (10 ms at the rate) in place; 0, or -1 when the
  // block cannot be resampled. The first blocks after a start are silent
  // while the stretched audio accumulates.
  int ProcessAudio(short* samples, short count) override;
  int ResetSampleRate(int rate) override;
  int ResetState() override;
  void UpdateShiftRatio(float factor);

  // True for a whole number of hundredths (float spelling tolerated).
  static bool IsValidFactor(float factor);

  bool initialized() const { return initialized_; }
  bool bypassed() const { return bypassed_; }
  int target_length() const { return target_length_; }
  size_t accumulation_capacity() const { return accumulation_.size(); }
  float factor() const { return factor_; }
  int rate() const { return rate_; }
  const TimeScaleModification& modifier() const { return *modifier_; }

 private:
  void Configure();
  void SizeBuffers();

  std::vector<int16_t> accumulation_;
  std::vector<int16_t> work_;
  int target_length_ = 0;
  int fill_ = 0;
  float factor_;
  int rate_;
  bool initialized_ = false;
  bool bypassed_ = false;
  std::unique_ptr<TimeScaleModification> modifier_;
  std::unique_ptr<PushResampler> resampler_;
};

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_EFFECTS_PITCH_SHIFTER_H_
