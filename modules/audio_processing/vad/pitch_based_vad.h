// Voicing probability from pitch gain, pitch lag and the first spectral peak:
// a likelihood ratio of two Gaussian mixtures (voice and noise) with a prior
// that follows the recent probabilities.
#pragma once

#include <memory>

#include "modules/audio_processing/vad/common.h"
#include "modules/audio_processing/vad/gmm.h"
#include "modules/audio_processing/vad/vad_circular_buffer.h"

namespace TavixRTC {

class PitchBasedVad {
 public:
  PitchBasedVad();
  ~PitchBasedVad();

  // Refines each frame's probability in |p| in place; -1 when the prior
  // update fails.
  int VoicingProbability(const AudioFeatures& features, double* p);

 private:
  int UpdatePrior(double p);

  static const int kNoError = 0;
  GmmParameters noise_gmm_;
  GmmParameters voice_gmm_;
  double p_prior_;
  std::unique_ptr<VadCircularBuffer> circular_buffer_;
};

}  // namespace TavixRTC
