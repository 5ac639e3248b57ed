// Capture-path gain following the near-end voice probability sample by
// sample: voiced audio passes, the level sinks slowly towards a floor when the
// probability falls, and a near-end onset reported by the echo canceller holds
// it open for ten blocks. Only at work on a speakerphone with echo control.
#pragma once

#include <cstdint>

namespace TavixRTC {

class AudioBuffer;
class AudioProcessing;

class PitchSmoother {
 public:
  explicit PitchSmoother(const AudioProcessing* apm);

  int Initialize() { return 0; }
  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

  // Always 0.
  int ProcessStream(AudioBuffer* audio, float voice_probability, bool aec_enabled,
                    bool nearend_signal);

  float gain() const { return gain_; }
  int32_t hold_count() const { return hold_count_; }

 private:
  const AudioProcessing* const apm_;
  bool enabled_ = false;
  float gain_ = 0.0f;
  float previous_voice_probability_ = 0.0f;
  bool previous_nearend_ = false;
  int32_t hold_count_ = 0;
};

}  // namespace TavixRTC
