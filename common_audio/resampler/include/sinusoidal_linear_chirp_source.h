// Test signal source for the sinc resampler: a linear chirp from 5 Hz up to
// a maximum frequency, silent above half the sample rate.
#ifndef COMMON_AUDIO_RESAMPLER_INCLUDE_SINUSOIDAL_LINEAR_CHIRP_SOURCE_H_
#define COMMON_AUDIO_RESAMPLER_INCLUDE_SINUSOIDAL_LINEAR_CHIRP_SOURCE_H_

#include "common_audio/resampler/include/sinc_resampler.h"

namespace TavixRTC {

class SinusoidalLinearChirpSource : public SincResamplerCallback {
 public:
  // delay_samples shifts the chirp's start (the output is 0 before it).
  SinusoidalLinearChirpSource(int sample_rate, int samples, double max_frequency,
                              double delay_samples);
  ~SinusoidalLinearChirpSource() override {}

  void Run(int frames, float* destination) override;
  // Instantaneous frequency at a sample position.
  double Frequency(int position);

 private:
  static constexpr double kMinFrequency = 5;

  double sample_rate_;
  int total_samples_;
  double max_frequency_;
  double k_;
  int current_index_;
  double delay_samples_;
};

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_RESAMPLER_INCLUDE_SINUSOIDAL_LINEAR_CHIRP_SOURCE_H_
