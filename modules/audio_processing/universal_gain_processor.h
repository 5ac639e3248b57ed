// A user gain with a soft-saturation curve, on a module buffer (the capture
// signal multiplier) or a whole frame (the playout mixer).
#pragma once

#include <atomic>

namespace TavixRTC {

class AudioBuffer;
class AudioFrame;

class UniversalGainProcessor {
 public:
  explicit UniversalGainProcessor(float gain = 1.0f) : gain_(gain) {}
  void set_gain(float gain) { gain_.store(gain); }
  float gain() const { return gain_.load(); }
  // Nothing while the gain is within 0.02 of 1.
  void ProcessAudioBuffer(AudioBuffer* buffer) const;
  void ProcessAudioFrame(AudioFrame* frame) const;
  // The curve on a sample normalised to full scale 1.0.
  static float SoftClip(float x);

 private:
  std::atomic<float> gain_;
};

}  // namespace TavixRTC
