// Base of the in-place audio effects applied to 10 ms blocks of 16-bit audio.
#ifndef COMMON_AUDIO_EFFECTS_AUDIO_EFFECT_COMPONENT_H_
#define COMMON_AUDIO_EFFECTS_AUDIO_EFFECT_COMPONENT_H_

#include <cstdint>

namespace TavixRTC {

enum AudioEffectType : int32_t {
  kAudioEffectNone = 0,
  kAudioEffectPitchShifter = 1,
};

class AudioEffectComponent {
 public:
  AudioEffectComponent() = default;
  virtual ~AudioEffectComponent() = default;
  AudioEffectComponent(const AudioEffectComponent&) = delete;
  AudioEffectComponent& operator=(const AudioEffectComponent&) = delete;

  virtual int Initialize() = 0;
  virtual int ProcessAudio(short* samples, short count) = 0;
  virtual int ResetSampleRate(int rate) = 0;
  virtual int ResetState() = 0;

  // Turning on runs Initialize(); a failing one leaves the effect off and
  // returns its result.
  int enable_component(bool on) {
    enabled_ = on;
    const int result = Initialize();
    if (result != 0) enabled_ = false;
    return result;
  }
  bool is_component_enabled() const { return enabled_; }
  AudioEffectType effect_type() const { return type_; }

 protected:
  // Kept for the layout the effect owners share; nothing reads it.
  [[maybe_unused]] uint8_t reserved_ = 0;
  bool enabled_ = false;
  AudioEffectType type_ = kAudioEffectNone;
};

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_EFFECTS_AUDIO_EFFECT_COMPONENT_H_
