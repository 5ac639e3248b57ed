// The stationary-tone remover of the capture path, bound to its module. This
// one removes nothing; the voice engine's own replaces it through the
// factory, and tests install theirs the same way.
#pragma once

#include <functional>
#include <vector>

namespace TavixRTC {

class AudioBuffer;
class AudioProcessingImpl;

class ToneRemover {
 public:
  using Factory = std::function<ToneRemover*(AudioProcessingImpl*)>;

  explicit ToneRemover(AudioProcessingImpl* apm) : apm_(apm) {}
  virtual ~ToneRemover() {}
  virtual void AnalyzeCaptureAudio(std::vector<float> /*noise_estimate*/) {}
  virtual void ProcessCaptureAudio(AudioBuffer* /*audio*/) {}

  // Makes the remover a module installs on every initialisation; an empty
  // factory restores this one.
  static void SetFactory(Factory factory);
  static ToneRemover* Make(AudioProcessingImpl* apm);

 protected:
  AudioProcessingImpl* apm_;
};

}  // namespace TavixRTC
